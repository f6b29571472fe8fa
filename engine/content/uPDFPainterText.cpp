// Text runs of the content writer: measuring text in the selected font, single runs with alignment,
// highlight boxes, kerning and underlines, rotated runs and text set along a circle.
#include <cmath>
#include <numbers>

#include "engine/content/uPDFPainter.h"
#include "engine/fonts/uPDFFont.h"

namespace kavrel {

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

// Puts a value back when the scope ends, also when drawing raises.
template <typename T>
class TRestore {
 public:
  // The old value is copied in the initialiser list, before the body overwrites the target. The
  // target is kept by reference, so it must outlive the guard.
  TRestore(T& target, T value) : FTarget(target), FOld(target) { FTarget = value; }
  ~TRestore() { FTarget = FOld; }
  TRestore(const TRestore&) = delete;
  TRestore& operator=(const TRestore&) = delete;

 private:
  T& FTarget;
  T FOld;
};

}  // namespace

// ---- Measures ------------------------------------------------------------------------------------------

const TPDFFont* TPDFPainter::MetricsFont() const {
  // Null when no font is selected or the selected one is not a TPDFFont; the measures below then
  // count the glyphs as 0 instead of failing.
  return dynamic_cast<const TPDFFont*>(FFont);
}

// Each blank starts a new part, so "a  b" has three and an empty text one. GetTextWidth takes 1
// off again to get the number of blanks.
int32_t TPDFPainter::CountSpaceSeparatedParts(std::string_view text) {
  int32_t n = 1;
  for (char c : text)
    if (c == ' ') ++n;
  return n;
}

// Glyph units are thousandths of the font size, and the scaling is a percentage that also covers
// both spacings. 2500 units at size 12 give 30; five characters spaced by 0.5 make 32.5, and a
// scaling of 50 leaves 16.25.
double TPDFPainter::RunWidth(int64_t units, size_t chars, size_t blanks) const {
  double sum = MetricsFont() ? static_cast<double>(units) * FFontSize / 1000.0 : 0;
  if (FCharSpacing != 0) sum += FCharSpacing * static_cast<double>(chars);
  if (FWordSpacing != 0) sum += static_cast<double>(blanks) * FWordSpacing;
  return sum * FTextScaling / 100.0;
}

double TPDFPainter::GetTextWidth(std::string_view text) const {
  int64_t units = 0;
  if (const TPDFFont* font = MetricsFont()) {
    // The cast keeps codes above 127 from becoming negative where char is signed.
    for (char c : text) units += font->GetCharWidth(static_cast<uint8_t>(c));
    // A kerned run is written with its pairs' displacements ("TJ"), which move the glyphs after them:
    // the run is as long as drawn only when they count.
    if (Kerning)
      for (size_t i = 1; i < text.size(); ++i)
        units -= font->GetKerning(static_cast<uint8_t>(text[i - 1]), static_cast<uint8_t>(text[i]));
  }
  return RunWidth(units, text.size(), static_cast<size_t>(CountSpaceSeparatedParts(text) - 1));
}

double TPDFPainter::GetVisibleTextWidth(std::string_view text) const {
  // Character spacing also follows the last character. That trailing gap, scaled as in RunWidth,
  // is taken off so that alignment, highlight and underline fit the glyphs.
  return GetTextWidth(text) - FTextScaling / 100.0 * FCharSpacing;
}

double TPDFPainter::GetTextAscent() const {
  const TPDFFont* font = MetricsFont();
  return font ? font->Ascent * FFontSize / 1000.0 : 0;
}

double TPDFPainter::GetTextDescent() const {
  const TPDFFont* font = MetricsFont();
  return font ? font->Descent * FFontSize / 1000.0 : 0;
}

double TPDFPainter::GetTextHeight() const {
  const TPDFFont* font = MetricsFont();
  return font ? (font->BBoxTop - font->BBoxBottom) * FFontSize / 1000.0 : 0;
}

double TPDFPainter::GetTextBound(int32_t n) const {
  const TPDFFont* font = MetricsFont();
  if (!font) return 0;
  switch (n) {
    case 1:
      return font->BBoxLeft * FFontSize / 1000.0;
    case 2:
      return font->BBoxTop * FFontSize / 1000.0;
    case 3:
      return font->BBoxRight * FFontSize / 1000.0;
    case 4:
      return font->BBoxBottom * FFontSize / 1000.0;
    default:
      return 0;
  }
}

// ---- Runs ----------------------------------------------------------------------------------------------

void TPDFPainter::WriteTextMatrixLine(double x, double y) {
  FContent += "1 0 0 1 ";
  EmitNumber(x);
  EmitNumber(y);
  EmitLine("Tm");
}

void TPDFPainter::OpenTextObject() {
  // A run directly after another one drops the previous "ET" and continues in the same text
  // object; a new "BT" is written only when the content ends otherwise.
  if (!CutContentEnd("ET\n")) EmitLine("BT");
}

void TPDFPainter::DrawUnderlineOfRun(double x, double y, double p) {
  double yu = y;
  switch (UnderlineStyle) {
    case 1:
    case 2:
      yu = y - FFontSize * 12.5 / 100 - FUnderlineDistance;
      break;
    case 3:
      yu = y + FFontSize * 0.3 + FUnderlineDistance;
      break;
    case 4:
      yu = y + GetTextAscent() + FFontSize * 12.5 / 100 + FUnderlineDistance;
      break;
    default:
      return;
  }
  DrawLine(x, yu, x + p, yu);
  if (UnderlineStyle == 2) {
    yu = y - FFontSize * 25 / 100 - 2 * FUnderlineDistance;
    DrawLine(x, yu, x + p, yu);
  }
}

void TPDFPainter::DrawText(std::string_view text, double x, double y) {
  // The width is worked out only when alignment, highlight or underline needs it; p stays 0
  // otherwise and is not used.
  const bool measure = HighlightStyle == 1 || HighlightStyle == 2 || (UnderlineStyle >= 1 && UnderlineStyle <= 4) ||
                       TextAlignment == 1 || TextAlignment == 2;
  const double p = measure ? GetVisibleTextWidth(text) : 0;
  if (TextAlignment == 1)
    x -= p / 2;
  else if (TextAlignment == 2)
    x -= p;

  // The box goes out before the text, since later painting covers earlier painting.
  if (HighlightStyle == 1 || HighlightStyle == 2) {
    const std::string kept = State(TPDFPainterState::FillColor);
    SetState(TPDFPainterState::FillColor, FHighlightColor);
    const double top = y + GetTextBound(2) + FTextRise;
    if (HighlightStyle == 1)
      DrawBox(true, false, x - 0.5, top, p + 1, GetTextHeight());
    else
      DrawRoundedBox(true, false, x - 0.5, top, p + 1, GetTextHeight(), GetTextHeight() / 4);
    SetState(TPDFPainterState::FillColor, kept);
    // Text and fills share the stream's non-stroking colour, which the box has just set, so the
    // text colour has to be written again.
    FPending[Index(TPDFPainterState::TextColor)] = true;
  }

  WritePendingTextState(TPDFTextStateOrder::RiseBeforeSpacing);
  OpenTextObject();
  WriteTextMatrixLine(x, y);
  const TPDFFont* font = MetricsFont();
  if (!Kerning || text.empty()) {
    EmitString(text, "Tj");
  } else {
    // The run is split only at pairs with a displacement: "AVE" with 70 between A and V becomes A,
    // 70, VE. "TJ" subtracts its numbers, so a positive value pulls the glyphs together, matching
    // the subtraction in GetTextWidth. Without font metrics the text stays in one piece.
    EmitLine("[");
    size_t pieceStart = 0;
    for (size_t i = 1; i < text.size(); ++i) {
      const int32_t k = font ? font->GetKerning(static_cast<uint8_t>(text[i - 1]), static_cast<uint8_t>(text[i])) : 0;
      if (k == 0) continue;
      EmitString(text.substr(pieceStart, i - pieceStart), "");
      EmitNumber(k);
      pieceStart = i;
    }
    EmitString(text.substr(pieceStart), "] TJ");
  }
  EmitLine("ET");
  // Here the full width counts, trailing character spacing included, because AppendText continues
  // from this point. x is already the aligned left end.
  LastTextEndX = x + GetTextWidth(text);
  LastTextY = y;
  LowerTextStateFlags();

  if (UnderlineStyle >= 1 && UnderlineStyle <= 4) {
    const std::string keptLine = State(TPDFPainterState::LineColor);
    const std::string keptDash = State(TPDFPainterState::Dash);
    const double keptWidth = FLineWidth;
    SetState(TPDFPainterState::LineColor, FUnderlineColor);
    SetLineWidth(FUnderlineWidth);
    // Dash lengths are multiples of the line width, so the underline's width must be set first. If
    // either length is 0 the line is solid.
    if (FUnderlineDashOn != 0 && FUnderlineDashOff != 0)
      SetLineDash(FUnderlineDashOn * FLineWidth, FUnderlineDashOff * FLineWidth);
    else
      SetState(TPDFPainterState::Dash, "[] 0 d");
    DrawUnderlineOfRun(x, y, p);
    // DrawLine writes the pending line state, so the caller's width, dash and colour may come back
    // only after the underline is drawn.
    SetLineWidth(keptWidth);
    SetState(TPDFPainterState::Dash, keptDash);
    SetState(TPDFPainterState::LineColor, keptLine);
  }
  NotifyChange();
}

void TPDFPainter::AppendText(std::string_view text) {
  // LastTextEndX is a left edge; centring or right alignment would shift the run back over the
  // text before it.
  TRestore<uint8_t> left(TextAlignment, 0);
  DrawText(text, LastTextEndX, LastTextY);
}

void TPDFPainter::AdvanceTextPosition(double dx) {
  LastTextEndX += dx;
}

void TPDFPainter::DrawRotatedText(std::string_view text, double x, double y, double angle) {
  // The turn and its reversal must cancel out. Coarsely rounded sines and cosines would leave a
  // small turn on everything drawn afterwards.
  TRestore<int32_t> precision(Precision, 8);
  WriteRotationLine(x, y, angle);
  // The turn is taken back also when the run fails, so that what follows is not drawn turned.
  const auto turnBack = [&] {
    // "cm" applies the newest matrix first, so the turn is undone before the shift; the other
    // order would not lead back to the starting coordinates.
    WriteRotationLine(0, 0, -angle);
    FContent += "1 0 0 1 ";
    EmitNumber(-x);
    EmitNumber(-y);
    EmitLine("cm");
  };
  try {
    DrawText(text, 0, 0);
  } catch (...) {
    turnBack();
    throw;
  }
  turnBack();
  NotifyChange();
}

// Angles are degrees clockwise from the top of the circle. Mode 1 runs counterclockwise with the
// letters' tops towards the centre, so it reads upright at the bottom; other modes run clockwise
// with the tops outward.
bool TPDFPainter::DrawTextArc(std::string_view text, int32_t mode, double cx, double cy, double r, double start) {
  if (!(r > 0) || !std::isfinite(r)) return false;
  if (text.empty()) return true;
  const double d = mode == 1 ? -1 : 1;
  const double u = 2 * std::numbers::pi * r;
  // The angle the whole text covers, negative in mode 1. With r = 100 the circumference is about
  // 628.3, so a width of 157.08 covers 90 degrees, and centring on 0 starts at -45.
  const double g = GetTextWidth(text) * 360 / u * d;
  if (TextAlignment == 1)
    start -= g / 2;
  else if (TextAlignment == 2)
    start -= g;
  // The start point of each character is its left end: the characters themselves are drawn left aligned,
  // or each would move again by its own width.
  TRestore<uint8_t> left(TextAlignment, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string_view code = text.substr(i, 1);
    const double w = GetTextWidth(code);
    const double l = w * 360 / u * d;
    const double m = start + l / 2;
    const double sm = std::sin(m * kDegree), cm = std::cos(m * kDegree);
    // The middle of the character's baseline touches the circle at angle m. Its left end is
    // therefore half a width back along the tangent, whose direction is reversed in mode 1.
    if (mode == 1)
      DrawRotatedText(code, cx + r * sm + w / 2 * cm, cy + r * cm - w / 2 * sm, 180 - m);
    else
      DrawRotatedText(code, cx + r * sm - w / 2 * cm, cy + r * cm + w / 2 * sm, -m);
    start += l;
  }
  return true;
}

}  // namespace kavrel
