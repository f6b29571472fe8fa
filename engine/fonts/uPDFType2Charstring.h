// The Type 2 charstring interpreter: turns the charstring of one glyph of a CFF program into the glyph
// command list that BuildGlyphCommandPath draws ("hsbw(0,0)", "rmoveto(10,20)", "rrcurveto(...) rr",
// "t2flex(...)", "hstem(...)", "hintmask(1,0)", "endchar").
//
// Hints are read only as far as needed to skip hint masks and take the width. Subroutine calls and the
// components of an accented character nest at most kMaxType2Depth deep, and every glyph has an
// operation budget, so subroutines that call each other end; the operand stack holds at most
// kMaxType2Stack entries and operators read missing operands as 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fonts/uPDFCFF.h"

namespace kavrel {

constexpr int32_t kMaxType2Depth = 10;
constexpr size_t kMaxType2Stack = 513;
constexpr int64_t kType2OperationBudget = 1 << 18;

// The result of one glyph.
struct TPDFType2Glyph {
  std::vector<std::string> Commands;
  double Width = 0;             // advance width in glyph units: nominalWidthX plus the charstring's, or defaultWidthX
  int64_t Operations = 0;       // the part of the operation budget spent
  bool BudgetExceeded = false;  // the glyph stopped at its operation budget or its nesting limit
};

// Interprets the charstring of a glyph name: Commands starts with "hsbw(0,0)". False when the font lacks
// the name (Commands then holds only "hsbw(0,0)").
bool DecodeType2Glyph(const TPDFCFFProgram& Program, const std::string& Name, TPDFType2Glyph& Glyph);

// The bias of a subroutine list of Count entries: 107, 1131 or 32768.
int32_t Type2SubrBias(size_t Count);

// A number as the command list writes it: an integer in decimal, otherwise six decimals with ".".
std::string FormatType2Number(double Value);

}  // namespace kavrel
