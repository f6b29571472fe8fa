// The installed font faces, through fontconfig and FreeType: the family list, finding a face by family,
// style and character set, the face's font file, its metrics, kerning pairs and advance widths at 1000
// pixels per em, and glyph outlines in the face's native quadratic form.
//
// Only faces with TrueType outlines (a glyf table) count as installed TrueType faces. The families
// "Arial", "Times New Roman" and "Courier New" resolve to Liberation Sans, Liberation Serif and
// Liberation Mono when those are installed. Font files registered with AddFontResourceUtf8 (pfFonts.h)
// join the installed faces. All values come from the font's own tables: OS/2 (ascender, descender,
// xAvgCharWidth, fsType, character set), head (bounding box, units per em), post (italic angle, fixed
// pitch), hhea (advanceWidthMax) and kern (pairs); a unitsPerEm of 0 is read as 2048. The screen's
// LOGPIXELSX is kLogPixelsX.
//
// Every read of a font file is bounds-checked; a damaged file gives false or empty results, never a crash.
// The functions may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel {

constexpr int32_t kLogPixelsX = 96;

// What a caller asks for: a family name (case-insensitive), a style and a Windows character set
// (0 ANSI, 1 default, 2 symbol, 238 Eastern Europe, ...; it only prefers faces that cover the set).
struct TFontFaceRequest {
  std::string Family;
  bool Bold = false;
  bool Italic = false;
  uint8_t CharSet = 1;
};

// One face of one font file.
struct TFontFace {
  std::string Path;    // the font file
  int32_t Index = 0;   // the face within a collection file (0 for a single font)
  std::string Family;  // the family as the caller names it ("Arial" for Liberation Sans when asked so)
  bool Bold = false;
  bool Italic = false;
  bool InCollection = false;  // the file is a TrueType collection ("ttcf")
};

// The list of installed families with TrueType outlines, each once (compared ignoring case),
// plus "Arial", "Times New Roman" and "Courier New" when they resolve. Built anew when the registered
// private fonts change.
std::vector<std::string> InstalledFontFamilies();

// The installed face for the request: the face of that family with the style nearest to the one asked,
// else the platform's substitute face (what fontconfig answers, with TrueType outlines; Liberation Sans
// when nothing else). Exact is set when the family itself was found. False only when no face with
// TrueType outlines is installed at all.
bool FindFontFace(const TFontFaceRequest& request, TFontFace& face, bool* exact = nullptr);

// The face of a font file itself (face index 0 of a collection), its family and style read with
// FreeType; false when the file is no TrueType font with glyf outlines.
bool OpenFontFile(const std::string& path, TFontFace& face);

// The bytes of the face's font file: the whole file when wholeCollection is set or the file is a
// single font; for one face of a collection, the face as a single font (its own table directory and
// tables). Empty when the file cannot be read or is at least maxSize bytes.
std::string ReadFontFileData(const TFontFace& face, bool wholeCollection, size_t maxSize = 0x6400000);

// The bytes of an installed Type 1 font file (PFA or PFB) of the family (compared ignoring case), for
// fonts drawn with a Type 1 face such as the standard font Symbol; empty when no such file is installed
// or the file is at least maxSize bytes. Of several files the one first by path is read.
std::string ReadType1FontFileData(std::string_view family, size_t maxSize = 0x1000000);

// The bytes of one of URW's base 35 font programs, which draw the standard fonts that a PDF file names
// without embedding them (as other Linux readers draw them), by the program's file name without its
// extension ("NimbusSans-Regular"): the OpenType file (.otf) in the first URW folder that holds one,
// else the Type 1 file (.t1, .pfb or .pfa) likewise. Found by file name alone: fontconfig is not started.
// Null when no folder holds the program, the file is at least maxSize bytes, or the name is anything
// but letters, digits and hyphens. A program is read once and shared: later calls answer with the same
// bytes, which stay valid for as long as a caller holds them (SetURWFontFolders only lets go of its own
// share).
std::shared_ptr<const std::string> ReadURWFontProgram(std::string_view name, size_t maxSize = 0x1000000);
// The folders searched for URW's programs, in order: Debian's Type 1 and OpenType folders and the one
// other distributions use.
std::vector<std::string> URWFontFolders();
// Replaces the folders searched (an empty list finds no program) and forgets the programs read.
void SetURWFontFolders(std::vector<std::string> folders);

// Whether fontconfig has been started in this process (its configuration and font list loaded, which
// costs more than drawing a page of text): the first question about installed faces starts it. Loading
// the library alone (cairo links it) does not.
bool FontconfigStarted();

// The metrics of a face set to one em = 1000 pixels, in the fields of the Windows outline text metrics.
struct TOutlineTextMetrics {
  int32_t Ascent = 0;       // otmAscent (OS/2 typo or hhea ascender, positive)
  int32_t Descent = 0;      // otmDescent (negative or 0)
  int32_t ItalicAngle = 0;  // otmItalicAngle, tenths of a degree
  uint32_t fsType = 0;      // embedding rights as GDI gives them: bit 0 (value 1) set when the OS/2
                            // fsType restricts embedding (its value 2 set); bit 1 when it is read-only (4)
  int32_t FontBoxLeft = 0, FontBoxTop = 0, FontBoxRight = 0, FontBoxBottom = 0;  // head box
  int32_t MaxCharWidth = 0;  // tmMaxCharWidth (hhea advanceWidthMax)
  int32_t AveCharWidth = 0;  // tmAveCharWidth (OS/2 xAvgCharWidth)
  uint8_t CharSet = 0;       // tmCharSet: 2 for a symbol font (a (3,0) cmap), else 0
  bool FixedPitch = false;   // post isFixedPitch
  uint8_t FirstChar = 0;     // tmFirstChar, tmLastChar: the 8-bit codes the face covers
  uint8_t LastChar = 255;
};
bool GetOutlineTextMetrics(const TFontFace& face, TOutlineTextMetrics& metrics);

// A kerning pair in 8-bit codes (Windows-1252, or the symbol font's own codes) and the amount at 1000
// pixels per em, with the sign of the font's kern table (negative pulls the glyphs together).
struct TFontKerningPair {
  uint16_t First = 0;
  uint16_t Second = 0;
  int32_t Amount = 0;
};
std::vector<TFontKerningPair> GetKerningPairs(const TFontFace& face);

// The advance widths at 1000 pixels per em of the 8-bit codes first..last (Windows-1252 codes taken as
// their Unicode values; a symbol face's codes through 0xF000 + code); a code without a glyph gets the
// width of the face's missing glyph. False when the face cannot be read.
bool GetCharWidths(const TFontFace& face, int32_t first, int32_t last, std::vector<int32_t>& widths);
// The advance width at 1000 pixels per em of one UTF-16 unit; -1 when the face cannot be read.
int32_t GetCharWidthW(const TFontFace& face, char16_t ch);

// A glyph outline in the native form of TrueType outlines at the face's em of emPixels pixels, y up: one
// polygon per contour, a start point and records of straight lines (each point a line end) and quadratic
// splines (the points are B-spline control points, the last one on the curve; consecutive controls
// have an implied on-curve point midway).
struct TGlyphOutlinePoint {
  double X = 0, Y = 0;
};
struct TGlyphOutlineRecord {
  bool QSpline = false;
  std::vector<TGlyphOutlinePoint> Points;
};
struct TGlyphOutlinePolygon {
  TGlyphOutlinePoint Start;
  std::vector<TGlyphOutlineRecord> Records;
};
struct TGlyphOutline {
  int32_t CellIncX = 0;  // the advance width in pixels
  std::vector<TGlyphOutlinePolygon> Polygons;
};
// The outline of the character (a UTF-16 unit, through the face's Unicode cmap, or for a symbol face its
// (3,0) cmap at the code and at 0xF000 + code). False when the face cannot be read; a character
// without outline (a blank) gives true with no polygons and its advance.
bool GetGlyphOutline(const TFontFace& face, char16_t ch, double emPixels, TGlyphOutline& outline);

// Converts 8-bit text in a Windows code page to UTF-16: 1252 (and 0) by the table of pfFiles, 437, 850,
// 852, 1250, 1251, 1253, 1255 and others through iconv ("CP1250", ...). A byte the code page lacks
// becomes U+FFFD; an unknown code page is taken as 1252.
std::u16string CodePageToWide(std::string_view text, int32_t codePage);

// ---- The same readings over the bytes of a font file ---------------------------------------------------
// The functions above read the face's file and pass its bytes here. fontData is a single sfnt font or a
// "ttcf" collection (then faceIndex picks the face; table offsets are taken from the start of the data).
// Every offset, count and length read is checked against the data; damaged data gives false, an empty
// result or -1.

// Whether the face has a 'glyf' table (TrueType outlines) in its table directory.
bool HasGlyfOutlines(std::string_view fontData, int32_t faceIndex);
// One face of a collection as a single font: a table directory of its own and a copy of each of its
// tables (4-byte aligned; checksums kept as in the source). The tables of a single font are copied the
// same way. Empty when the directory cannot be read or the result would be at least maxSize bytes.
std::string ExtractFontFace(std::string_view fontData, int32_t faceIndex, size_t maxSize = 0x6400000);
// The metrics as GetOutlineTextMetrics gives them; false without a readable 'head' table.
bool ReadOutlineTextMetrics(std::string_view fontData, int32_t faceIndex, TOutlineTextMetrics& metrics);
// The kerning pairs as GetKerningPairs gives them: the horizontal format 0 subtables of a version 0
// 'kern' table (amounts of the same glyph pair in several subtables add up), each glyph pair once per
// pair of 8-bit codes mapped to those glyphs, sorted by first then second code.
std::vector<TFontKerningPair> ReadKerningPairs(std::string_view fontData, int32_t faceIndex);
// The widths as GetCharWidths gives them; false unless 0 <= first <= last <= 255 and the face's
// 'head', 'hhea' and 'hmtx' tables can be read.
bool ReadCharWidths(std::string_view fontData, int32_t faceIndex, int32_t first, int32_t last,
                    std::vector<int32_t>& widths);
// The width as GetCharWidthW gives it; -1 when the tables cannot be read.
int32_t ReadCharWidthW(std::string_view fontData, int32_t faceIndex, char16_t ch);
// The outline as GetGlyphOutline gives it, read with FreeType from the bytes.
bool ReadGlyphOutline(std::string_view fontData, int32_t faceIndex, char16_t ch, double emPixels,
                      TGlyphOutline& outline);

// One point of a TrueType contour, on or off the curve.
struct TGlyphContourPoint {
  double X = 0, Y = 0;
  bool OnCurve = true;
};
// Appends the native polygons of TrueType contours: contourEnds holds the index of each contour's last
// point, ascending. A polygon starts at the contour's first on-curve point (the midpoint of its last and
// first points when it has none); a run of on-curve points gives a line record, a run of off-curve
// points a spline record ending at the on-curve point after it (the start point when the run closes the
// contour). Contours of fewer than two points and ends outside the points are skipped.
void AppendNativePolygons(const std::vector<TGlyphContourPoint>& points, const std::vector<int32_t>& contourEnds,
                          TGlyphOutline& outline);

}  // namespace kavrel
