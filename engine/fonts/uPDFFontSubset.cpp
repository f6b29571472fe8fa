// Type 3 font resources drawn from the glyph outlines of an installed face: one filled-path glyph
// procedure for each character asked for, the one-byte codes through an Encoding with a Differences
// array, and a ToUnicode CMap so that the text can be extracted again.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <variant>

#include "engine/fonts/uPDFFont.h"
#include "engine/fonts/uPDFTTFVector.h"
#include "engine/object/uPDFExtra.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfFiles.h"
#include "platform/pfFontFaces.h"

namespace kavrel {

namespace {

// Writes path operators as the page painter writes them: each number cut to Precision decimals without
// trailing fraction zeros, followed by a blank, one operator per line.
class TGlyphPathWriter {
 public:
  // Two decimals give a hundredth of a glyph unit, where 1000 units make one em.
  static constexpr int32_t Precision = 2;

  // Begins a fresh path and drops operators that were never filled. DrawCurves calls it for the
  // first contour only, since a second call would erase the contours collected so far.
  void StartPath(double x, double y) {
    FPath.clear();
    FOpen = true;
    Point(x, y);
    FPath += "m\n";
  }
  // Adds a further contour to the open path, so that one fill covers them all and inner contours
  // can cut holes. With no path open it behaves like StartPath.
  void MovePath(double x, double y) {
    if (!FOpen) FPath.clear();
    FOpen = true;
    Point(x, y);
    FPath += "m\n";
  }
  void AddLineToPath(double x, double y) {
    Point(x, y);
    FPath += "l\n";
  }
  void AddCurveToPath(double x1, double y1, double x2, double y2, double x3, double y3) {
    Point(x1, y1);
    Point(x2, y2);
    Point(x3, y3);
    FPath += "c\n";
  }
  void ClosePath() {
    if (FOpen) FPath += "h\n";
  }
  // Fills the open path with the nonzero winding rule; nothing without one.
  void FillPath() {
    if (!FOpen) return;
    // FPath collects operators and only a fill moves them to FContent, so a path that is never
    // filled leaves no trace in the content.
    FContent += FPath;
    FContent += "f\n";
    FPath.clear();
    FOpen = false;
  }
  // The content, ending with a line feed (a single line feed when empty).
  std::string GetContent() const {
    std::string result = FContent;
    if (result.empty() || result.back() != '\n') result += '\n';
    return result;
  }

 private:
  void Number(double v) {
    std::string text = FormatPDFNumber(0, Precision, v);
    size_t n = text.size();
    // Zeros are cut only behind a decimal point: "12.50" becomes "12.5" and "3.00" becomes "3",
    // while "100" without a point must keep its zeros.
    if (text.find('.') != std::string::npos) {
      while (n > 0 && text[n - 1] == '0') --n;
      if (n > 0 && text[n - 1] == '.') --n;
    }
    FPath.append(text, 0, n);
    FPath += ' ';
  }
  void Point(double x, double y) {
    Number(x);
    Number(y);
  }

  std::string FContent;
  std::string FPath;
  bool FOpen = false;
};

// The nearest integer, halves to the even neighbour, saturated to 32 bits.
int32_t RoundCoordinate(double v) {
  if (!std::isfinite(v)) return 0;
  const double r = std::nearbyint(v);
  // The limits are tested before the cast because converting a double outside the 32-bit range is
  // undefined in C++.
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(r);
}

// The start values lie the wrong way round, so the first Widen replaces those a glyph point
// exceeds. A glyph without curves keeps 1000 1000 0 0, and taking such a box leaves the overall
// box unchanged.
struct TBox {
  int32_t MinX = 1000, MinY = 1000, MaxX = 0, MaxY = 0;
  void Widen(double x, double y) {
    const int32_t ix = RoundCoordinate(x), iy = RoundCoordinate(y);
    MinX = std::min(MinX, ix);
    MinY = std::min(MinY, iy);
    MaxX = std::max(MaxX, ix);
    MaxY = std::max(MaxY, iy);
  }
  void Take(const TBox& other) {
    MinX = std::min(MinX, other.MinX);
    MinY = std::min(MinY, other.MinY);
    MaxX = std::max(MaxX, other.MaxX);
    MaxY = std::max(MaxY, other.MaxY);
  }
};

// Upper-case hex, padded with zeros to at least the given digits: 65 gives "41" with two and
// "0041" with four.
std::string HexDigits(uint32_t value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
  return buffer;
}

// Draws the curves into the writer and widens the box by every start and end point (control points are
// not counted).
void DrawCurves(const TFontCurveCollection& curves, TGlyphPathWriter& writer, TBox& box) {
  const auto& starts = curves.StartPoints();
  const auto& parts = curves.Parts();
  for (size_t c = 0; c < starts.size() && c < parts.size(); ++c) {
    box.Widen(starts[c].X, starts[c].Y);
    if (c == 0)
      writer.StartPath(starts[c].X, starts[c].Y);
    else
      writer.MovePath(starts[c].X, starts[c].Y);
    for (const TFontCurvePart& part : parts[c]) {
      if (const auto* line = std::get_if<TFontLine>(&part)) {
        box.Widen(line->X, line->Y);
        writer.AddLineToPath(line->X, line->Y);
      } else if (const auto* spline = std::get_if<TFontSpline>(&part)) {
        box.Widen(spline->X3, spline->Y3);
        writer.AddCurveToPath(spline->X1, spline->Y1, spline->X2, spline->Y2, spline->X3, spline->Y3);
      }
    }
    writer.ClosePath();
  }
}

// The size test comes first, as the unsigned subtraction would wrap around for a text shorter than
// the suffix.
bool EndsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Stays under the 100 entries that one beginbfchar block of a CMap may hold; 120 mappings come out
// as blocks of 50, 50 and 20.
constexpr size_t kLinesPerBlock = 50;

void WriteBlock(std::string& out, const std::string& lines, size_t count) {
  out += std::to_string(count);
  out += " beginbfchar\n";
  out += lines;
  out += "endbfchar\n";
}

}  // namespace

// Draws each distinct character, gives it a one-byte code, then trims the code range and builds
// Widths, Differences and the CMap from the same slots, which keeps the three in step. An empty
// character list ends with the range 255 to 255 and a single zero width.
bool TPDFFont::CreateSubsettedFont(const std::string& faceName, uint8_t charSet, std::u16string_view characters) {
  TPDFStructure& s = Structure;
  FontDict = s.NewDictionary();
  TPDFDictionary* encoding = s.NewDictionary();
  encoding->SetValue("Type", s.SharedName("Encoding"));
  TPDFArray* differences = s.NewArray();
  encoding->SetValue("Differences", differences);
  TPDFDictionary* charProcs = s.NewDictionary();
  FirstChar = 0;
  LastChar = 255;
  FontKind = fkType3Outlines;

  TFontFaceRequest request;
  request.Family = faceName;
  // The three tests run one after another on the already shortened name, and a later match
  // overrides the style flags of an earlier one. The numbers cut off are the suffix lengths
  // including the leading blank.
  if (EndsWith(request.Family, " [Bold]")) {
    request.Bold = true;
    request.Family.resize(request.Family.size() - 7);
  }
  if (EndsWith(request.Family, " [Italic]")) {
    request.Bold = false;
    request.Italic = true;
    request.Family.resize(request.Family.size() - 9);
  }
  if (EndsWith(request.Family, " [BoldItalic]")) {
    request.Bold = true;
    request.Italic = true;
    request.Family.resize(request.Family.size() - 13);
  }
  request.CharSet = charSet;
  // The face at the size where one em is 1000 device pixels.
  TTTFVectorFont vectorFont;
  vectorFont.Face = request;
  // The point size that yields 1000 pixels per em: at 96 pixels per inch 72000 / 96 = 750 points,
  // and 750 * 96 / 72 = 1000. FontMatrix below relies on this scale.
  vectorFont.Size = kLogPixelsX > 0 ? static_cast<int32_t>(std::lround(72000.0 / kLogPixelsX)) : 750;

  std::array<std::string, 256> slots;
  std::array<int32_t, 256> widths{};
  TBox overall;
  for (const char16_t ch : characters) {
    // The name doubles as data: its four hex digits after the prefix are read back for the
    // ToUnicode lines, so the prefix must stay four characters long.
    const std::string glyphName = "cKVL" + HexDigits(ch, 4);
    // A character named twice is drawn once; its code stays the one it got first.
    if (charProcs->IndexOf(glyphName) >= 0) continue;
    TTTFToVectorConverter converter;
    converter.SetFont(vectorFont);
    converter.Convert(ch);
    TGlyphPathWriter writer;
    TBox box;
    DrawCurves(converter.Curves(), writer, box);
    // The glyph's box goes into its d1 operator, the overall box into FontBBox.
    overall.Take(box);
    writer.FillPath();
    const int32_t advance = converter.CharWidth();
    std::string content = std::to_string(advance);
    // The d1 operands are the advance, a vertical advance of 0 and the box, for example "722 0 15
    // 0 706 674 d1". The operator must come first in a glyph procedure.
    for (const int32_t v : {0, box.MinX, box.MinY, box.MaxX, box.MaxY}) {
      content += ' ';
      content += std::to_string(v);
    }
    content += " d1\n";
    content += writer.GetContent();
    TPDFStream* stream = s.NewStream(std::string());
    stream->StoreData(content, true);
    charProcs->SetValue(glyphName, MakeIndirect(stream));

    // Characters up to 255 ask for their ANSI code, or that of '?' when the conversion yields
    // nothing. Others start at 255 and search downwards: 'A', U+0416 and U+0417 get 65, 255 and
    // 254.
    int32_t code = 255;
    if (ch <= 255) {
      const std::string ansi = WideToAnsi(std::u16string_view(&ch, 1));
      code = ansi.empty() ? '?' : static_cast<uint8_t>(ansi[0]);
    }
    // A code already taken, perhaps by a character placed from the top, sends this one on the same
    // downward search. Code 0 is never handed out by it.
    if (!slots[static_cast<size_t>(code)].empty()) {
      code = 255;
      while (code >= 1 && !slots[static_cast<size_t>(code)].empty()) --code;
      if (code < 1) continue;  // no free code: the glyph stays in CharProcs without one
    }
    slots[static_cast<size_t>(code)] = glyphName;
    widths[static_cast<size_t>(code)] = advance;
  }

  while (slots[static_cast<size_t>(FirstChar)].empty() && FirstChar < LastChar) ++FirstChar;
  while (slots[static_cast<size_t>(LastChar)].empty() && LastChar > FirstChar) --LastChar;
  // Moves the used range to the front, so that index i stands for code FirstChar + i from here on,
  // as the Widths array requires.
  const size_t shift = static_cast<size_t>(FirstChar);
  for (size_t i = 0; i < 256; ++i) {
    if (i + shift < 256) {
      slots[i] = std::move(slots[i + shift]);
      widths[i] = widths[i + shift];
    } else {
      slots[i].clear();
    }
  }
  Widths.assign(widths.begin(), widths.begin() + (LastChar - FirstChar + 1));

  std::string blocks, lines;
  size_t lineCount = 0;
  for (size_t i = 0; i < 256; ++i) {
    if (slots[i].empty()) continue;
    const int32_t code = FirstChar + static_cast<int32_t>(i);
    lines += '<';
    lines += HexDigits(static_cast<uint32_t>(code), 2);
    lines += "> <";
    // Skips the prefix: code 65 with "cKVL0041" gives the line "<41> <0041>".
    lines.append(slots[i], 4, std::string::npos);
    lines += ">\n";
    if (++lineCount == kLinesPerBlock) {
      WriteBlock(blocks, lines, lineCount);
      lines.clear();
      lineCount = 0;
    }
    // A number is written only where a run of codes starts, since each following name takes the
    // next code: 65, 66 and 70 give [65 /cKVL0041 /cKVL0042 70 /cKVL0046].
    if (i == 0 || slots[i - 1].empty()) differences->Add(s.NewNumeric(code));
    differences->Add(s.NewName(slots[i]));
  }
  if (lineCount > 0) WriteBlock(blocks, lines, lineCount);

  TFontFace face;
  TOutlineTextMetrics m;
  // The face is looked up here for its metrics alone. If that fails, Ascent and Descent keep their
  // former values and the font is still made.
  if (FindFontFace(request, face) && GetOutlineTextMetrics(face, m)) {
    Ascent = m.Ascent;
    Descent = -std::abs(m.Descent);
  }
  BBoxLeft = overall.MinX;
  BBoxBottom = overall.MinY;
  BBoxRight = overall.MaxX;
  BBoxTop = overall.MaxY;

  FontDict->SetValue("Type", s.SharedName("Font"));
  FontDict->SetValue("Subtype", s.SharedName("Type3"));
  FontDict->SetValue("FontBBox", s.NewArrayOfIntegers({overall.MinX, overall.MinY, overall.MaxX, overall.MaxY}));
  // Scales glyph space, 1000 units to the em, down to text space.
  FontDict->SetValue("FontMatrix", s.NewArrayOfDoubles({0.001, 0, 0, 0.001, 0, 0}));
  FontDict->SetValue("Encoding", encoding);
  FontDict->SetValue("CharProcs", charProcs);
  FontDict->SetValue("FirstChar", s.NewNumeric(FirstChar));
  FontDict->SetValue("LastChar", s.NewNumeric(LastChar));
  TPDFArray* widthArray = s.NewArray();
  widthArray->Reserve(static_cast<int32_t>(Widths.size()));
  for (int32_t w : Widths) widthArray->Add(s.NewNumeric(w));
  FontDict->SetValue("Widths", widthArray);

  // The codespace covers single bytes 00 to FF, matching the two-digit codes in the mapping lines.
  std::string cmap =
      "%!PS-Adobe-3.0 Resource-CMap\r/CIDInit /ProcSet findresource begin\n12 dict begin\n\nbegincmap\n"
      "/CIDSystemInfo 3 dict dup begin\n/Registry (Adobe) def\n/Ordering () def\n/Supplement 0 def\nend def\n\n"
      "/CMapName /Adobe--000 def\n/CMapType 2 def\n\nWMode 0 def\n\n1 begincodespacerange\n<00> <FF>\n"
      "endcodespacerange\n";
  cmap += blocks;
  cmap += "\nendcmap\nCMapName currentdict /CMap\ndefineresource pop\nend\nend";
  TPDFStream* toUnicode = s.NewStream(std::string());
  toUnicode->StoreData(cmap, true);
  TPDFDictionary* cmapDict = toUnicode->Dictionary();
  cmapDict->SetValue("Type", s.ParseObject("/CMap"));
  cmapDict->SetValue("CMapName", s.ParseObject("/Adobe--000"));
  cmapDict->SetValue("CIDSystemInfo", s.ParseObject("<< /Registry (Adobe) /Ordering () /Supplement 0 >>"));
  cmapDict->SetValue("WMode", s.NewNumeric(0));
  FontDict->SetValue("ToUnicode", MakeIndirect(toUnicode));

  FontReference = MakeIndirect(FontDict);
  return true;
}

}  // namespace kavrel
