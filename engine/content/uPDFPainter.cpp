/*
 * Builds a PDF content stream from drawing calls. Setters store each part of the graphics state as
 * ready operator text and raise a pending flag; path calls gather their segments in a separate
 * buffer. A paint or text call then writes the pending state, followed by its own operators, so
 * unchanged state is not repeated. Text and fills share PDF's non-stroking colour, so writing one
 * raises the other's flag again. Set state before the call that uses it, and open a path with a
 * move before adding segments. The whole state can also be saved to tab-separated text and
 * restored from it.
 */
#include "engine/content/uPDFPainter.h"

#include <cmath>
#include <limits>

#include "engine/images/uPDFImage.h"
#include "engine/object/uPDFExtra.h"

namespace kavrel {

// ---- Helpers -------------------------------------------------------------------------------------------

namespace {

// Both comparisons are false for NaN, so NaN comes back unchanged; 1.2 gives 1 and -0.3 gives 0.
double ClampComponent(double x) {
  if (x > 1) return 1;
  if (x < 0) return 0;
  return x;
}

// Round half to even, saturated to 32 bits; 0 for NaN.
int32_t RoundToInt32(double x) {
  // NaN and out-of-range values must be caught before the cast, because converting them to int32_t
  // is undefined. In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (x <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::nearbyint(x));
}

// The field of a tab-separated text starting at pos; pos moves past its tab. Past the end: empty.
std::string_view NextField(std::string_view text, size_t& pos) {
  // A text that ends early keeps yielding empty fields, with pos held at its size, so a caller can
  // read a fixed sequence of fields without checking the length.
  if (pos >= text.size()) {
    pos = text.size();
    return {};
  }
  size_t tab = text.find('\t', pos);
  if (tab == std::string_view::npos) tab = text.size();
  std::string_view field = text.substr(pos, tab - pos);
  // Stepping over the tab keeps empty fields in place: "a", tab, tab, "b" reads as "a", "" and
  // "b". A last field without a tab leaves pos at the end of the text.
  pos = tab < text.size() ? tab + 1 : tab;
  return field;
}

// A state text inside the tab-separated whole-state text: tabs, which would split the field, become
// blanks (the same white space to a PDF reader).
void AppendTextField(std::string& out, const std::string& text) {
  // The scan starts at the newly added bytes, since the tabs before them are the separators of
  // earlier fields.
  size_t start = out.size();
  out += text;
  for (size_t i = start; i < out.size(); ++i)
    if (out[i] == '\t') out[i] = ' ';
  out += '\t';
}

// The next blank-separated token from pos on; false when only blanks are left.
bool ReadToken(std::string_view text, size_t& pos, std::string_view& token) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  size_t start = pos;
  while (pos < text.size() && text[pos] != ' ') ++pos;
  // The token is a view into text, so it is valid no longer than the characters behind it.
  token = text.substr(start, pos - start);
  return !token.empty();
}

}  // namespace

// ---- Construction and content --------------------------------------------------------------------------

TPDFPainter::TPDFPainter() {
  // Clear covers the state and the content but leaves the path buffer, the open-path flag and
  // Kerning alone, so these are set here. A later Clear therefore keeps a path that is still being
  // built.
  Clear();
  FPath.clear();
  FPathOpen = false;
  FLineCap = 0;
  FLineJoin = 0;
  FLineWidth = 1.0;
  Kerning = false;
}

void TPDFPainter::Clear() {
  ResetGraphicsState();
  FFont = nullptr;
  FFontSize = 0;
  State(TPDFPainterState::Font).clear();
  FContent.clear();
  FUnchangedLength = 0;
  // ResetGraphicsState changes the texts without raising flags. With the content emptied, nothing
  // has been written yet, so every state has to count as pending.
  MarkStateChanged();
  NotifyChange();
}

std::string TPDFPainter::GetContent() const {
  std::string result;
  // Room for one more byte lets the closing line feed be added without a second allocation. Empty
  // content is answered as a single line feed.
  result.reserve(FContent.size() + 1);
  result = FContent;
  if (result.empty() || result.back() != '\n') result += '\n';
  return result;
}

void TPDFPainter::SetContent(std::string_view text) {
  // None of the replaced content counts as unchanged any more. The state texts and pending flags
  // stay as they were; nothing is read from the new text.
  FUnchangedLength = 0;
  if (text.empty() || text == " ") {
    FContent.clear();
    return;
  }
  FContent.assign(text);
  // The closing blank keeps the next operator from running into the last token of the given text.
  if (FContent.back() != ' ') FContent += ' ';
}

bool TPDFPainter::CutContentEnd(std::string_view text) {
  // Content is cut when it ends with exactly these bytes; otherwise it stays untouched and the
  // answer is false. An empty text matches and removes nothing.
  if (!FContent.ends_with(text)) return false;
  FContent.resize(FContent.size() - text.size());
  // The unchanged part cannot reach past the shortened content.
  FUnchangedLength = std::min(FUnchangedLength, FContent.size());
  return true;
}

void TPDFPainter::EmitLine(std::string_view text) {
  FContent += text;
  FContent += '\n';
}

void TPDFPainter::AppendNumber(std::string& out, double x) const {
  std::string text = FormatPDFNumber(0, Precision, x);
  size_t n = text.size();
  // Trailing zeros are dropped after a decimal point, so "12.5000" becomes "12.5" and "3.0000"
  // becomes "3". Without the test for a point, a whole number such as "100" would shrink to "1".
  if (text.find('.') != std::string::npos) {
    while (n > 0 && text[n - 1] == '0') --n;
    if (n > 0 && text[n - 1] == '.') --n;
  }
  out.append(text, 0, n);
  // The closing blank is relied on throughout: callers put the next number or the operator
  // directly behind it, as in "0.5 " followed by "Tz".
  out += ' ';
}

void TPDFPainter::EmitNumber(double x) {
  AppendNumber(FContent, x);
}

std::string TPDFPainter::FormatNumber(double x) const {
  std::string result;
  AppendNumber(result, x);
  return result;
}

// Writes text as a PDF literal string followed by op and a line feed. Plain bytes are copied in
// runs, and each special byte ends a run and is replaced by a backslash pair. For a(b the run "a"
// is copied, the pair \( is added, and the rest starts at index 2, giving (a\(b). Unescaped
// parentheses or backslashes could end the string early or change its bytes.
void TPDFPainter::EmitString(std::string_view text, std::string_view op) {
  FContent.reserve(FContent.size() + text.size() + op.size() + 8);
  FContent += '(';
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    char escape;
    switch (text[i]) {
      case '\b':
        escape = 'b';
        break;
      case '\t':
        escape = 't';
        break;
      case '\n':
        escape = 'n';
        break;
      case '\f':
        escape = 'f';
        break;
      case '\r':
        escape = 'r';
        break;
      case '(':
        escape = '(';
        break;
      case ')':
        escape = ')';
        break;
      case '\\':
        escape = '\\';
        break;
      default:
        continue;
    }
    FContent.append(text, run, i - run);
    FContent += '\\';
    FContent += escape;
    run = i + 1;
  }
  // Copies what follows the last escaped byte, or the whole text when nothing needed escaping.
  FContent.append(text, run, text.size() - run);
  FContent += ')';
  FContent += op;
  FContent += '\n';
}

// ---- State setters -------------------------------------------------------------------------------------

void TPDFPainter::SetState(TPDFPainterState state, std::string text) {
  // Nothing reaches the content here. The text waits until a drawing call writes its pending
  // states, so of several changes in a row the last one is written.
  State(state) = std::move(text);
  FPending[Index(state)] = true;
}

std::string TPDFPainter::ColorText(double a, double b, double c, std::string_view op) const {
  std::string text;
  AppendNumber(text, ClampComponent(a));
  AppendNumber(text, ClampComponent(b));
  AppendNumber(text, ClampComponent(c));
  text += op;
  return text;
}

std::string TPDFPainter::ColorText(double c, double m, double y, double k, std::string_view op) const {
  std::string text;
  AppendNumber(text, ClampComponent(c));
  AppendNumber(text, ClampComponent(m));
  AppendNumber(text, ClampComponent(y));
  AppendNumber(text, ClampComponent(k));
  text += op;
  return text;
}

// Selects a named colour space and then sets the tint in it, for example "/Name cs 0.4 scn".
// spaceOp brings its own blanks on both sides. The name is written without escaping and the tint
// without clamping, so both must already be valid.
std::string TPDFPainter::SepColorText(std::string_view name, double tint, std::string_view spaceOp,
                                      std::string_view op) const {
  std::string text = "/";
  text += name;
  text += spaceOp;
  AppendNumber(text, tint);
  text += op;
  return text;
}

// Text and fills share the one non-stroking colour, so a change of either makes both pending.
void TPDFPainter::SetNonStrokingColor(TPDFPainterState state, std::string text) {
  State(state) = std::move(text);
  FPending[Index(TPDFPainterState::FillColor)] = true;
  FPending[Index(TPDFPainterState::TextColor)] = true;
}

void TPDFPainter::SetFillColor(double r, double g, double b) {
  SetNonStrokingColor(TPDFPainterState::FillColor, ColorText(r, g, b, "rg"));
}

void TPDFPainter::SetFillColorCMYK(double c, double m, double y, double k) {
  SetNonStrokingColor(TPDFPainterState::FillColor, ColorText(c, m, y, k, "k"));
}

void TPDFPainter::SetFillColorSep(std::string_view name, double tint) {
  SetNonStrokingColor(TPDFPainterState::FillColor, SepColorText(name, tint, " cs ", "scn"));
}

// The text is taken as it stands, so it must be a complete operator with its operands. An empty
// text makes WriteState write nothing.
void TPDFPainter::SetFillColorOperator(std::string_view text) {
  SetNonStrokingColor(TPDFPainterState::FillColor, std::string(text));
}

void TPDFPainter::SetLineColor(double r, double g, double b) {
  SetState(TPDFPainterState::LineColor, ColorText(r, g, b, "RG"));
}

void TPDFPainter::SetLineColorCMYK(double c, double m, double y, double k) {
  SetState(TPDFPainterState::LineColor, ColorText(c, m, y, k, "K"));
}

void TPDFPainter::SetLineColorSep(std::string_view name, double tint) {
  SetState(TPDFPainterState::LineColor, SepColorText(name, tint, " CS ", "SCN"));
}

void TPDFPainter::SetLineColorOperator(std::string_view text) {
  SetState(TPDFPainterState::LineColor, std::string(text));
}

// Width, cap and join share one state text, so a change of one rewrites all three from their
// fields. AppendNumber already adds a blank, so width 2 reads "2  w 0 J 0 j" with two blanks;
// ReadToken skips such runs when the text is read back.
void TPDFPainter::RebuildLineState() {
  std::string text;
  AppendNumber(text, FLineWidth);
  text += " w ";
  text += std::to_string(FLineCap);
  text += " J ";
  text += std::to_string(FLineJoin);
  text += " j";
  SetState(TPDFPainterState::LineState, std::move(text));
}

void TPDFPainter::SetLineWidth(double w) {
  FLineWidth = w;
  RebuildLineState();
}

void TPDFPainter::SetLineCap(int32_t n) {
  FLineCap = n;
  RebuildLineState();
}

void TPDFPainter::SetLineJoin(int32_t n) {
  FLineJoin = n;
  RebuildLineState();
}

void TPDFPainter::SetLineDash(double on, double off) {
  // Written so that NaN lengths also give the solid line (an all-zero dash array is not allowed).
  if (!(on >= 0.1) || !(off >= 0.1)) {
    SetState(TPDFPainterState::Dash, "[] 0 d");
    return;
  }
  std::string text = "[ ";
  AppendNumber(text, on);
  AppendNumber(text, off);
  text += "] 0 d";
  SetState(TPDFPainterState::Dash, std::move(text));
}

void TPDFPainter::SetCustomLineDash(std::string_view pattern) {
  // The pattern must hold both the array and the phase, as in "[3 2] 0", since only the operator
  // is added.
  std::string text(pattern);
  text += " d";
  SetState(TPDFPainterState::Dash, std::move(text));
}

void TPDFPainter::SetLineDashOperator(std::string_view text) {
  SetState(TPDFPainterState::Dash, std::string(text));
}

void TPDFPainter::SetTextColor(double r, double g, double b) {
  SetNonStrokingColor(TPDFPainterState::TextColor, ColorText(r, g, b, "rg"));
  // The underline takes the text colour in its stroking form. An underline colour of its own must
  // therefore be set after the text colour, or it is replaced here.
  FUnderlineColor = ColorText(r, g, b, "RG");
}

void TPDFPainter::SetTextColorCMYK(double c, double m, double y, double k) {
  SetNonStrokingColor(TPDFPainterState::TextColor, ColorText(c, m, y, k, "k"));
  FUnderlineColor = ColorText(c, m, y, k, "K");
}

void TPDFPainter::SetTextColorSep(std::string_view name, double tint) {
  SetNonStrokingColor(TPDFPainterState::TextColor, SepColorText(name, tint, " cs ", "scn"));
  FUnderlineColor = SepColorText(name, tint, " CS ", "SCN");
}

void TPDFPainter::SetTextColorOperator(std::string_view text) {
  SetNonStrokingColor(TPDFPainterState::TextColor, std::string(text));
  FUnderlineColor.assign(text);
}

void TPDFPainter::SetTextHighlightColor(double r, double g, double b) {
  FHighlightColor = ColorText(r, g, b, "rg");
}

void TPDFPainter::SetTextHighlightColorCMYK(double c, double m, double y, double k) {
  FHighlightColor = ColorText(c, m, y, k, "k");
}

void TPDFPainter::SetTextHighlightColorSep(std::string_view name, double tint) {
  FHighlightColor = SepColorText(name, tint, " cs ", "scn");
}

void TPDFPainter::SetTextHighlightColorOperator(std::string_view text) {
  FHighlightColor.assign(text);
}

void TPDFPainter::SetTextUnderlineColor(double r, double g, double b) {
  FUnderlineColor = ColorText(r, g, b, "RG");
}

void TPDFPainter::SetTextUnderlineColorCMYK(double c, double m, double y, double k) {
  FUnderlineColor = ColorText(c, m, y, k, "K");
}

void TPDFPainter::SetTextUnderlineColorSep(std::string_view name, double tint) {
  FUnderlineColor = SepColorText(name, tint, " CS ", "SCN");
}

void TPDFPainter::SetTextUnderlineColorOperator(std::string_view text) {
  FUnderlineColor.assign(text);
}

void TPDFPainter::SetTextScaling(double percent) {
  FTextScaling = percent;
  SetState(TPDFPainterState::Scaling, FormatNumber(percent) + "Tz");
}

void TPDFPainter::SetTextRise(double x) {
  FTextRise = x;
  SetState(TPDFPainterState::Rise, FormatNumber(x) + "Ts");
}

// Character and word spacing share one state text, so either setter writes both values from their
// fields.
void TPDFPainter::RebuildSpacingState() {
  std::string text;
  AppendNumber(text, FCharSpacing);
  text += "Tc ";
  AppendNumber(text, FWordSpacing);
  text += "Tw";
  SetState(TPDFPainterState::Spacing, std::move(text));
}

void TPDFPainter::SetTextWordSpacing(double spacing) {
  FWordSpacing = spacing;
  RebuildSpacingState();
}

void TPDFPainter::SetTextCharSpacing(double spacing) {
  FCharSpacing = spacing;
  RebuildSpacingState();
}

void TPDFPainter::SetTextMode(int32_t n) {
  // PDF defines the text rendering modes 0 to 7; a number outside them falls back to 0, plain
  // filled text.
  FTextMode = n >= 0 && n <= 7 ? n : 0;
  SetState(TPDFPainterState::TextMode, std::to_string(FTextMode) + " Tr");
}

void TPDFPainter::SetTextSpacing(double x) {
  // Line spacing has no state text here, so it raises no pending flag. The same holds for the
  // underline dash, width and distance set below.
  FLineSpacing = x;
}

void TPDFPainter::SetTextUnderlineDash(double on, double off) {
  FUnderlineDashOn = on;
  FUnderlineDashOff = off;
}

void TPDFPainter::SetTextUnderlineWidth(double w) {
  FUnderlineWidth = w;
}

void TPDFPainter::SetTextUnderlineDistance(double d) {
  FUnderlineDistance = d;
}

void TPDFPainter::SelectFont(TPDFPainterFont* font, double size) {
  if (!(size > 0)) size = 1;  // also NaN
  FFont = font;
  FFontSize = size;
  // The underline measures follow the font: size 12 gives a width of 0.75 and a distance of 0.
  // Widths and distances set earlier are lost, so they must be set after the font.
  FUnderlineWidth = size * 6.25 / 100;
  FUnderlineDistance = 0;
  std::string text;
  // Without a font the state text stays empty, and WriteState then writes no font operator.
  if (font) {
    text = "/";
    text += font->GetResourceName();
    text += ' ';
    AppendNumber(text, size);
    text += "Tf";
  }
  SetState(TPDFPainterState::Font, std::move(text));
  FPending[Index(TPDFPainterState::TextColor)] = true;
  FPending[Index(TPDFPainterState::FillColor)] = true;
}

// ---- Queries -------------------------------------------------------------------------------------------

int32_t TPDFPainter::GetLineWidthThousandths() const {
  return RoundToInt32(FLineWidth * 1000);
}

// ---- Paths ---------------------------------------------------------------------------------------------

void TPDFPainter::StartPath(double x, double y) {
  // Starting a path drops segments that were not painted; MovePath instead adds a subpath to an
  // open path. Segments are kept out of the content until painting because PDF does not allow
  // colour or line state operators between path construction and the painting operator.
  FPath.clear();
  FPathOpen = true;
  AppendNumber(FPath, x);
  AppendNumber(FPath, y);
  FPath += "m\n";
  FCurrentX = x;
  FCurrentY = y;
}

void TPDFPainter::MovePath(double x, double y) {
  // Segments added while no path was open would come before the first "m" and make the path invalid.
  if (!FPathOpen) FPath.clear();
  FPathOpen = true;
  AppendNumber(FPath, x);
  AppendNumber(FPath, y);
  FPath += "m\n";
  FCurrentX = x;
  FCurrentY = y;
}

// Does not open a path by itself. Segments added while none is open are not painted: the next
// StartPath or MovePath clears them.
void TPDFPainter::AddLineToPath(double x, double y) {
  AppendNumber(FPath, x);
  AppendNumber(FPath, y);
  FPath += "l\n";
  FCurrentX = x;
  FCurrentY = y;
}

void TPDFPainter::AddCurveToPath(double x1, double y1, double x2, double y2, double x3, double y3) {
  AppendNumber(FPath, x1);
  AppendNumber(FPath, y1);
  AppendNumber(FPath, x2);
  AppendNumber(FPath, y2);
  AppendNumber(FPath, x3);
  AppendNumber(FPath, y3);
  FPath += "c\n";
  // The current point moves to the curve's end; the two control points before it shape the curve.
  FCurrentX = x3;
  FCurrentY = y3;
}

void TPDFPainter::ClosePath() {
  if (FPathOpen) FPath += "h\n";
}

// The three operators let the nonzero and even-odd variants share one sequence: pending state,
// gathered path, painting operator. The state must come first, since it may not stand inside a
// path.
void TPDFPainter::PaintPath(bool fill, bool stroke, std::string_view fillOp, std::string_view strokeOp,
                            std::string_view bothOp) {
  if (!FPathOpen) {
    FinishShapeState();
    return;
  }
  WritePendingShapeState();
  FContent += FPath;
  // With neither fill nor stroke "n" ends the path, so that the stream stays valid.
  EmitLine(fill && stroke ? bothOp : fill ? fillOp : stroke ? strokeOp : std::string_view("n"));
  FPath.clear();
  // The painting operator ends the path in the content, so a second paint needs a new StartPath or
  // MovePath.
  FPathOpen = false;
  NotifyChange();
}

void TPDFPainter::DrawPath(bool fill, bool stroke) {
  PaintPath(fill, stroke, "f", "S", "B");
}

// The even-odd rule changes the fill and the combined operator; stroking does not depend on a fill
// rule, so it keeps "S".
void TPDFPainter::DrawPathEvenOdd(bool fill, bool stroke) {
  PaintPath(fill, stroke, "f*", "S", "B*");
}

// Intersects the clip with the gathered path and paints nothing, the "n" in op ending the path. No
// state is written, so pending flags stay raised for the next drawing. In PDF the clip can be
// widened again by restoring a saved state, so a temporary clip belongs between SaveState and
// LoadState.
void TPDFPainter::ClipPath(std::string_view op) {
  if (!FPathOpen) return;
  FContent += FPath;
  EmitLine(op);
  FPath.clear();
  FPathOpen = false;
  NotifyChange();
}

void TPDFPainter::SetClippingPath() {
  ClipPath("W n");
}

void TPDFPainter::SetClippingPathEvenOdd() {
  ClipPath("W* n");
}

// ---- Graphics state ------------------------------------------------------------------------------------

void TPDFPainter::SaveState() {
  // Saving changes no state in the reader, so the pending flags stay as they are.
  EmitLine("q");
  NotifyChange();
}

void TPDFPainter::LoadState() {
  EmitLine("Q");
  // "Q" brings back the reader's older state, while the texts here keep their latest values.
  // Marking everything pending makes later drawing write those values again instead of relying on
  // what was set before the "Q".
  MarkStateChanged();
  NotifyChange();
}

void TPDFPainter::SetExtGState(std::string_view name) {
  FContent += '/';
  FContent += name;
  FContent += " gs\n";
}

void TPDFPainter::DrawXObject(std::string_view name) {
  FContent += '/';
  FContent += name;
  FContent += " Do\n";
  NotifyChange();
}

// ---- Placed images ----------------------------------------------------------------------------------------

void TPDFPainter::BeginPlacedImage(const TPDFImage* image) {
  EmitLine("q");
  // An image of mask kind 1 is given the pending fill colour. The flag stays raised on purpose of
  // the surrounding "q" and "Q": the colour is undone by the "Q", so the next fill outside still
  // has to write it.
  if (image->GetMaskKind() == 1 && IsStatePending(TPDFPainterState::FillColor)) WriteState(TPDFPainterState::FillColor);
}

// Scales and places the unit square that a PDF image fills, using the matrix a 0 0 d e f, then
// draws it and closes the "q" from BeginPlacedImage. The two calls must stay paired, or saved
// states would be left unbalanced.
void TPDFPainter::EndPlacedImage(const TPDFImage* image, double a, double d, double e, double f) {
  EmitNumber(a);
  EmitNumber(0);
  EmitNumber(0);
  EmitNumber(d);
  EmitNumber(e);
  EmitNumber(f);
  EmitLine("cm");
  EmitLine("/" + image->ResourceName + " Do");
  EmitLine("Q");
  NotifyChange();
}

void TPDFPainter::DrawImage(const TPDFImage* image, double x, double y, double w, double h) {
  if (!image) return;
  BeginPlacedImage(image);
  // y is the top edge, while the matrix needs the lower left corner. With y 700 and h 100 the
  // image covers 600 to 700.
  EndPlacedImage(image, w, h, x, y - h);
}

void TPDFPainter::DrawRotatedImage(const TPDFImage* image, double x, double y, double w, double h, double angle) {
  if (!image) return;
  BeginPlacedImage(image);
  // The rotation line has to come before the image matrix, because each "cm" works within the
  // coordinates set by the one before. The position is already in that line, so EndPlacedImage
  // gets an offset of 0, 0.
  WriteRotationLine(x, y, angle);
  EndPlacedImage(image, w, h, 0, 0);
}

void TPDFPainter::WriteRotationLine(double x, double y, double angle) {
  EmitLine(RotationText(x, y, angle) + "cm");
}

// Puts default texts and values in place without raising pending flags; Clear raises them
// afterwards. The texts and their matching fields must be changed together, because later setters
// rebuild the texts from the fields.
void TPDFPainter::ResetGraphicsState() {
  State(TPDFPainterState::TextColor) = "0 0 0 rg";
  State(TPDFPainterState::FillColor) = "1 1 1 rg";
  State(TPDFPainterState::LineColor) = "0 0 0 RG";
  // The width, cap and join follow the line state, so that a later width, cap or join setter does not
  // bring back values the reset state no longer shows.
  FLineWidth = 1.0;
  FLineCap = 0;
  FLineJoin = 0;
  State(TPDFPainterState::LineState) = "1 w";
  State(TPDFPainterState::Dash) = "[] 0 d";
  FTextScaling = 100;
  State(TPDFPainterState::Scaling) = "100 Tz";
  FTextRise = 0;
  State(TPDFPainterState::Rise) = "0 Ts";
  FCharSpacing = 0;
  FWordSpacing = 0;
  State(TPDFPainterState::Spacing) = "0 Tw 0 Tc";
  FHighlightColor = "0.5 0.5 0.5 rg";
  FUnderlineColor = "0 0 0 RG";
  FUnderlineDashOn = 0;
  FUnderlineDashOff = 0;
  FTextMode = 0;
  State(TPDFPainterState::TextMode) = "0 Tr";
  TextAlignment = 0;
  FLineSpacing = 0;
  UnderlineStyle = 0;
  HighlightStyle = 0;
}

void TPDFPainter::MarkStateChanged() {
  FPending.fill(true);
}

void TPDFPainter::ClearPendingState() {
  FPending.fill(false);
}

// Resets text settings through SetState so that they are written again. Font, fill and line states
// stay as they are, and so do the underline's width and distance. The text colour raises just its
// own flag; WritePendingTextState raises the fill's when it writes the colour.
void TPDFPainter::ClearTextFormatting() {
  SetState(TPDFPainterState::TextColor, "0 0 0 rg");
  FTextScaling = 100;
  SetState(TPDFPainterState::Scaling, "100 Tz");
  FCharSpacing = 0;
  FWordSpacing = 0;
  SetState(TPDFPainterState::Spacing, "0 Tc 0 Tw");
  FTextRise = 0;
  SetState(TPDFPainterState::Rise, "0 Ts");
  FTextMode = 0;
  SetState(TPDFPainterState::TextMode, "0 Tr");
  FUnderlineDashOn = 0;
  FUnderlineDashOff = 0;
  FHighlightColor = "0.5 0.5 0.5 rg";
  FUnderlineColor = "0 0 0 RG";
  TextAlignment = 0;
  FLineSpacing = 0;
  UnderlineStyle = 0;
  HighlightStyle = 0;
}

// The order of these fields is the format: RestoreStateFromString reads them by position, so a
// change here needs the same change there. Numbers are rounded to Precision decimals. The path,
// the content and the pending flags are not part of the text.
std::string TPDFPainter::SaveStateToString() const {
  auto number = [this](std::string& out, double x) {
    out += FormatPDFNumber(0, Precision, x);
    out += '\t';
  };
  auto integer = [](std::string& out, int32_t n) {
    out += std::to_string(n);
    out += '\t';
  };
  std::string text;
  text.reserve(256);
  // A missing font is stored as id 0.
  integer(text, FFont ? FFont->GetFontObjectId() : 0);
  number(text, FFontSize);
  AppendTextField(text, FStates[Index(TPDFPainterState::TextColor)]);
  AppendTextField(text, FStates[Index(TPDFPainterState::FillColor)]);
  AppendTextField(text, FStates[Index(TPDFPainterState::LineColor)]);
  AppendTextField(text, FStates[Index(TPDFPainterState::LineState)]);
  AppendTextField(text, FStates[Index(TPDFPainterState::Dash)]);
  number(text, FTextScaling);
  AppendTextField(text, FStates[Index(TPDFPainterState::Scaling)]);
  number(text, FCharSpacing);
  number(text, FWordSpacing);
  AppendTextField(text, FStates[Index(TPDFPainterState::Spacing)]);
  AppendTextField(text, FHighlightColor);
  AppendTextField(text, FUnderlineColor);
  number(text, FUnderlineDashOn);
  number(text, FUnderlineDashOff);
  integer(text, FTextMode);
  integer(text, TextAlignment);
  number(text, FLineSpacing);
  integer(text, UnderlineStyle);
  integer(text, HighlightStyle);
  number(text, FTextRise);
  number(text, FUnderlineWidth);
  number(text, FUnderlineDistance);
  return text;
}

void TPDFPainter::TakeLineStateValues() {
  // Our line states read "<width> w" or "<width> w <cap> J <join> j".
  std::string_view text = FStates[Index(TPDFPainterState::LineState)];
  size_t pos = 0;
  std::string_view width, w, cap, capOp, join, joinOp;
  // A text in another form, such as one set by an operator string, leaves width, cap and join
  // untouched.
  if (!ReadToken(text, pos, width) || !ReadToken(text, pos, w) || w != "w" || !IsPDFNumber(width)) return;
  double lineWidth = ParsePDFNumber(width);
  int32_t lineCap = 0, lineJoin = 0;
  // "3 w" gives width 3 with cap and join 0, while "2  w 1 J 0 j" gives 2, 1 and 0. The results
  // stay in locals until the whole text has been checked, so a malformed tail changes nothing.
  if (ReadToken(text, pos, cap)) {
    if (!ReadToken(text, pos, capOp) || capOp != "J" || !ReadToken(text, pos, join) || !ReadToken(text, pos, joinOp) ||
        joinOp != "j" || !IsPDFNumber(cap) || !IsPDFNumber(join))
      return;
    lineCap = RoundToInt32(ParsePDFNumber(cap));
    lineJoin = RoundToInt32(ParsePDFNumber(join));
  }
  FLineWidth = lineWidth;
  FLineCap = lineCap;
  FLineJoin = lineJoin;
}

// Reads the fields in the order SaveStateToString writes them. Each read moves pos, so the
// statements must not be reordered or merged into expressions with an open order of evaluation.
void TPDFPainter::RestoreStateFromString(std::string_view text) {
  size_t pos = 0;
  auto number = [&]() { return ParsePDFNumber(NextField(text, pos)); };
  auto integer = [&]() { return RoundToInt32(number()); };
  auto field = [&]() { return std::string(NextField(text, pos)); };
  // A byte field outside its range reads as 0.
  auto small = [&](int32_t highest) {
    int32_t n = integer();
    return static_cast<uint8_t>(n >= 0 && n <= highest ? n : 0);
  };

  TPDFPainterFont* font = TPDFPainterFont::FindFontObject(integer());
  double size = number();
  // SelectFont also sets the underline width and distance, so the saved ones are read after it, at
  // the end. It turns a size of 0 into 1.
  SelectFont(font, size);
  State(TPDFPainterState::TextColor) = field();
  State(TPDFPainterState::FillColor) = field();
  State(TPDFPainterState::LineColor) = field();
  State(TPDFPainterState::LineState) = field();
  // Brings the width, cap and join fields in line with the restored text; otherwise a later
  // SetLineCap would rebuild the line state with the old width.
  TakeLineStateValues();
  State(TPDFPainterState::Dash) = field();
  FTextScaling = number();
  State(TPDFPainterState::Scaling) = field();
  FCharSpacing = number();
  FWordSpacing = number();
  State(TPDFPainterState::Spacing) = field();
  FHighlightColor = field();
  FUnderlineColor = field();
  FUnderlineDashOn = number();
  FUnderlineDashOff = number();
  int32_t mode = integer();
  FTextMode = mode >= 0 && mode <= 7 ? mode : 0;
  State(TPDFPainterState::TextMode) = std::to_string(FTextMode) + " Tr";
  TextAlignment = small(5);
  FLineSpacing = number();
  UnderlineStyle = small(4);
  HighlightStyle = small(2);
  // The text holds the rise but not its operator; the operator is rebuilt so that both agree.
  FTextRise = number();
  State(TPDFPainterState::Rise) = FormatNumber(FTextRise) + "Ts";
  FUnderlineWidth = number();
  FUnderlineDistance = number();
  // The texts were assigned directly, without raising flags. Marking them all makes the next
  // drawing write the restored state.
  MarkStateChanged();
}

// ---- Pending state emission ----------------------------------------------------------------------------

void TPDFPainter::NotifyChange() {
  if (OnChange) OnChange(this);
}

void TPDFPainter::WriteState(TPDFPainterState state) {
  const std::string& text = FStates[Index(state)];
  if (!text.empty()) EmitLine(text);
}

// The flag is lowered even when the state text is empty and nothing is written.
void TPDFPainter::WriteStateIfPending(TPDFPainterState state) {
  if (!FPending[Index(state)]) return;
  WriteState(state);
  FPending[Index(state)] = false;
}

void TPDFPainter::WritePendingLineState() {
  WriteStateIfPending(TPDFPainterState::LineColor);
  WriteStateIfPending(TPDFPainterState::LineState);
  WriteStateIfPending(TPDFPainterState::Dash);
}

void TPDFPainter::WritePendingShapeState() {
  // Writes all the pending shape states whether or not the path is filled or stroked, which is why
  // FinishShapeState may lower all their flags.
  WriteStateIfPending(TPDFPainterState::LineColor);
  WriteStateIfPending(TPDFPainterState::FillColor);
  WriteStateIfPending(TPDFPainterState::LineState);
  WriteStateIfPending(TPDFPainterState::Dash);
  FinishShapeState();
}

// Writes just the states the fill or stroke uses; the others keep their flags for a later shape.
// After a fill the non-stroking colour is the fill's, so the text colour becomes pending.
void TPDFPainter::WritePendingCircleState(bool fill, bool stroke) {
  if (stroke) WriteStateIfPending(TPDFPainterState::LineColor);
  if (fill) WriteStateIfPending(TPDFPainterState::FillColor);
  if (stroke) {
    WriteStateIfPending(TPDFPainterState::LineState);
    WriteStateIfPending(TPDFPainterState::Dash);
  }
  if (fill) FPending[Index(TPDFPainterState::TextColor)] = true;
}

// Colours and line state are written even when not pending, and their flags stay unchanged; the
// dash is written when pending.
void TPDFPainter::WriteRoundedBoxState() {
  WriteState(TPDFPainterState::LineColor);
  WriteState(TPDFPainterState::FillColor);
  WriteState(TPDFPainterState::LineState);
  WriteStateIfPending(TPDFPainterState::Dash);
  FPending[Index(TPDFPainterState::TextColor)] = true;
}

void TPDFPainter::WritePendingTextState(TPDFTextStateOrder order) {
  if (FPending[Index(TPDFPainterState::TextMode)]) WriteState(TPDFPainterState::TextMode);
  // Modes 1, 2, 5 and 6 stroke the glyph outlines, so they also need the line colour, line state
  // and dash.
  if (FTextMode == 1 || FTextMode == 2 || FTextMode == 5 || FTextMode == 6) WritePendingLineState();
  // LowerTextStateFlags does not cover the text mode, so its flag is lowered here. The font, text
  // colour, scaling, rise and spacing flags stay raised until that method is called.
  FPending[Index(TPDFPainterState::TextMode)] = false;
  if (FPending[Index(TPDFPainterState::Font)]) WriteState(TPDFPainterState::Font);
  if (FPending[Index(TPDFPainterState::TextColor)]) {
    WriteState(TPDFPainterState::TextColor);
    // The non-stroking colour now is the text colour; the next fill must set its own again.
    FPending[Index(TPDFPainterState::FillColor)] = true;
  }
  if (FPending[Index(TPDFPainterState::Scaling)]) WriteState(TPDFPainterState::Scaling);
  const TPDFPainterState second =
      order == TPDFTextStateOrder::RiseBeforeSpacing ? TPDFPainterState::Rise : TPDFPainterState::Spacing;
  const TPDFPainterState third =
      order == TPDFTextStateOrder::RiseBeforeSpacing ? TPDFPainterState::Spacing : TPDFPainterState::Rise;
  if (FPending[Index(second)]) WriteState(second);
  if (FPending[Index(third)]) WriteState(third);
}

void TPDFPainter::LowerTextStateFlags() {
  FPending[Index(TPDFPainterState::Font)] = false;
  FPending[Index(TPDFPainterState::TextColor)] = false;
  FPending[Index(TPDFPainterState::Scaling)] = false;
  FPending[Index(TPDFPainterState::Rise)] = false;
  FPending[Index(TPDFPainterState::Spacing)] = false;
}

// Marks the shape states as written. The text colour becomes pending, because the fill colour now
// occupies the non-stroking colour that text would use.
void TPDFPainter::FinishShapeState() {
  FPending[Index(TPDFPainterState::FillColor)] = false;
  FPending[Index(TPDFPainterState::LineColor)] = false;
  FPending[Index(TPDFPainterState::LineState)] = false;
  FPending[Index(TPDFPainterState::Dash)] = false;
  FPending[Index(TPDFPainterState::TextColor)] = true;
}

}  // namespace kavrel
