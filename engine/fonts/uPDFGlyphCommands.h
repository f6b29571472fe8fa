// Glyph command lists: the intermediate form that the Type 1 and Type 2 charstring interpreters write,
// one text per command ("rlineto(200,0)", "rrcurveto(10,0,10,10,0,10) rr", "closepath", "endchar"), and
// the outline they describe in glyph units.
#pragma once

#include <string>
#include <vector>

namespace kavrel {

enum class TPDFGlyphPathOp { MoveTo, LineTo, CurveTo, ClosePath };

// One step of a glyph outline: MoveTo and LineTo use (X1, Y1), CurveTo the control points (X1, Y1),
// (X2, Y2) and the end point (X3, Y3).
struct TPDFGlyphPathSegment {
  TPDFGlyphPathOp Op = TPDFGlyphPathOp::MoveTo;
  double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0, X3 = 0, Y3 = 0;
};

// Walks a glyph command list and appends the outline it draws to Path: side bearings (hsbw, sbw) and
// setcurrentpoint place the current point, rmoveto, rlineto, rrcurveto, flex and t2flex draw relative
// to it, closepath closes the subpath, and a seac(asb,adx,ady) puts the accent's origin at
// (adx + the glyph's own side bearing - asb, ady), from which the accent's own side bearing places it. Hints,
// unknown operators and bare numbers draw nothing. True when the list holds "endchar".
bool BuildGlyphCommandPath(const std::vector<std::string>& commands, std::vector<TPDFGlyphPathSegment>& path);

}  // namespace kavrel
