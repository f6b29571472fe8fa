// The facade's text output: single runs, spaced, rotated and arc text, multi-line and wrapped text, text
// boxes that wrap, align or shrink their text, text measures, and the text state of the content writer of
// the selected page.
#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/fonts/uPDFFont.h"

namespace kavrel {

namespace {

// Draws and measures text by passing it to the selected page's painter, after encoding it for the
// selected font and converting document units to points. The usual order is TextFontGuard, then
// the checks on width and scaling, then EncodeForFont or EncodeWithBreaks, then the painter call;
// the guard comes first because measuring and encoding depend on a font. Measured lengths return
// through the document's UnitFactor. Colours and text state are set on the same painter, while the
// break text is kept in the document.
bool ValidBoxCode(int32_t code) {
  return code >= 0 && code <= 5;
}

// The fitting boxes take two groups of codes, 0 to 2 and 100 to 102; 3 to 5, valid for the plain
// boxes, are refused here.
bool ValidFitCode(int32_t code) {
  return (code >= 0 && code <= 2) || (code >= 100 && code <= 102);
}

}  // namespace

// ---- Common steps ----------------------------------------------------------------------------------------

void TKavrel::TextFontGuard() {
  // Only a document without any font gets one, so a font the caller has already added is not
  // replaced.
  if (Document().FontCount() == 0) AddStandardFont(4);
}

// Without a selected font the bytes pass through unchanged.
std::string TKavrel::EncodeForFont(std::string_view text) const {
  return FSelectedFont ? FSelectedFont->EncodeText(text) : std::string(text);
}

// Encodes the pieces between breaks one by one and copies each break as it is, so that the
// painter, which is given the same break text, can still find it. With the break "|", "ab|cd"
// becomes the encoded "ab", a plain "|" and the encoded "cd".
std::string TKavrel::EncodeWithBreaks(std::string_view text, std::string_view breakText) const {
  // An empty break text would be found at every position without moving pos on, and the loop below
  // would not end.
  if (breakText.empty()) return EncodeForFont(text);
  std::string result;
  size_t pos = 0;
  for (;;) {
    const size_t at = text.find(breakText, pos);
    if (at == std::string_view::npos) {
      result += EncodeForFont(text.substr(pos));
      return result;
    }
    // A break at the start, or two in a row, leaves no piece between them; only the break is
    // copied.
    if (at > pos) result += EncodeForFont(text.substr(pos, at - pos));
    result += breakText;
    pos = at + breakText.size();
  }
}

// The width of one "W" in document units, which the wrapping and box methods compare with the
// caller's width as the least they accept. It depends on the current font and size, so it is
// measured anew at each call.
double TKavrel::WidthOfW() {
  return PagePainter().GetTextWidth(EncodeForFont("W")) * Document().UnitFactor;
}

// A text scaling of 0 cannot be combined with the alignments 3 to 5; the drawing methods that ask
// this return 0 before anything is drawn.
bool TKavrel::ScalingRefused() {
  const TPDFPainter& p = PagePainter();
  return p.GetTextScaling() == 0 && p.TextAlignment >= 3 && p.TextAlignment <= 5;
}

// Looks up a separation colour by name and adds its colour space to the page's resources, so that
// the painter can refer to it by resource name. On false, resourceName is left unchanged.
bool TKavrel::RegisterSeparation(const std::string& colorName, std::string& resourceName) {
  TPDFDocument& d = Document();
  const TPDFDocument::TPDFSeparationColor color = d.FindSeparationColor(colorName);
  // A lookup that finds nothing is recognised by a name that differs from the one asked for, or by
  // an empty resource name.
  if (color.Name != colorName || color.ResourceName.empty()) return false;
  d.PageTree()->AddColorSpaceResource(color.ResourceName, color.Reference);
  resourceName = color.ResourceName;
  return true;
}

// ---- Runs ------------------------------------------------------------------------------------------------

int32_t TKavrel::DrawText(const std::string& text, double x, double y) {
  // Nothing to draw counts as success, and the document gets no font for it.
  if (text.empty()) return 1;
  TextFontGuard();
  PagePainter().DrawText(EncodeForFont(text), XToPoints(x), YToPoints(y));
  return 1;
}

int32_t TKavrel::AppendText(const std::string& text) {
  if (text.empty()) return 1;
  TextFontGuard();
  PagePainter().AppendText(EncodeForFont(text));
  return 1;
}

int32_t TKavrel::AppendSpace(double count) {
  TPDFPainter& p = PagePainter();
  // The count is in multiples of the text height, not in characters: 0.5 at a height of 12 moves
  // the position on by 6.
  p.AdvanceTextPosition(count * p.GetTextHeight());
  return 1;
}

int32_t TKavrel::DrawSpacedText(const std::string& text, double x, double y, double spacing) {
  TextFontGuard();
  // Each position is worked out from x, not from the width of what was drawn: "ABC" at x 10 with
  // spacing 5 lands at 10, 15 and 20. Units are converted inside DrawText, so they must not be
  // converted here too.
  for (size_t i = 0; i < text.size(); ++i) DrawText(text.substr(i, 1), x + spacing * static_cast<double>(i), y);
  return 1;
}

int32_t TKavrel::DrawRotatedText(const std::string& text, double x, double y, double angle) {
  // Written as a negated range so that an angle that is not a number is refused as well; 0 and 360
  // are both accepted. Unlike in DrawText, empty text answers 0.
  if (text.empty() || !(angle >= 0 && angle <= 360)) return 0;
  TextFontGuard();
  PagePainter().DrawRotatedText(EncodeForFont(text), XToPoints(x), YToPoints(y), angle);
  return 1;
}

int32_t TKavrel::DrawTextArc(const std::string& text, double x, double y, double radius, double startAngle,
                             int32_t inside) {
  if (text.empty() || inside < 0 || inside > 1) return 0;
  TextFontGuard();
  const bool drawn = PagePainter().DrawTextArc(EncodeForFont(text), inside, XToPoints(x), YToPoints(y),
                                               UnitsToPoints(radius), startAngle);
  return drawn ? 1 : 0;
}

// ---- Lines and wrapped text ------------------------------------------------------------------------------

int32_t TKavrel::DrawMultiLineText(const std::string& separator, const std::string& text, double x, double y) {
  if (text.empty()) return 1;
  TextFontGuard();
  // The caller's separator is the break here, not the document's BreakText, and it must be the
  // same in both arguments for the painter to find the lines.
  PagePainter().DrawMultiLineText(separator, EncodeWithBreaks(text, separator), XToPoints(x), YToPoints(y), 0);
  return 1;
}

int32_t TKavrel::DrawWrappedText(const std::string& text, double x, double y, double width) {
  TextFontGuard();
  // This comes before the test for empty text, so a width below one "W" answers 0 even when there
  // is nothing to draw. A width of exactly one "W" is accepted here.
  if (WidthOfW() > width || ScalingRefused()) return 0;
  if (text.empty()) return 1;
  TPDFDocument& d = Document();
  PagePainter().DrawWrappedText(EncodeWithBreaks(text, d.BreakText), d.BreakText, XToPoints(x), YToPoints(y),
                                UnitsToPoints(width));
  return 1;
}

void TKavrel::GetWrappedText(const std::string& separator, const std::string& text, double width, std::string& result) {
  result.clear();
  TextFontGuard();
  // Stricter than the drawing methods: a width equal to one "W" is refused too, and the result
  // stays empty.
  if (WidthOfW() >= width) return;
  TPDFDocument& d = Document();
  // BreakText marks the line ends in the incoming text, while the separator is handed on
  // separately and is not encoded.
  result =
      PagePainter().GetWrappedText(EncodeWithBreaks(text, d.BreakText), separator, UnitsToPoints(width), d.BreakText);
}

void TKavrel::GetWrappedTextBreakString(const std::string& separator, const std::string& text, double width,
                                        std::string& result) {
  result.clear();
  TextFontGuard();
  if (WidthOfW() >= width) return;
  TPDFDocument& d = Document();
  result = PagePainter().GetWrappedTextBreakString(EncodeWithBreaks(text, d.BreakText), separator, UnitsToPoints(width),
                                                   d.BreakText);
}

double TKavrel::GetWrappedTextHeight(const std::string& text, double width) {
  TextFontGuard();
  // The answer 0 also stands for a width too narrow to wrap in, not just for text without height.
  if (WidthOfW() >= width) return 0.0;
  TPDFDocument& d = Document();
  // The width goes to the painter in points and the height comes back in points, so it is
  // multiplied by UnitFactor to return to document units.
  return PagePainter().GetWrappedTextHeight(EncodeWithBreaks(text, d.BreakText), d.BreakText, UnitsToPoints(width)) *
         d.UnitFactor;
}

int32_t TKavrel::GetWrappedTextLineCount(const std::string& text, double width) {
  TextFontGuard();
  if (WidthOfW() >= width) return 0;
  TPDFDocument& d = Document();
  return PagePainter().GetWrappedTextLineCount(EncodeWithBreaks(text, d.BreakText), d.BreakText, UnitsToPoints(width));
}

// ---- Boxes -----------------------------------------------------------------------------------------------

int32_t TKavrel::DrawTextBox(const std::string& text, double x, double y, double width, double height,
                             int32_t boxCode) {
  // The negated test refuses a negative height and one that is not a number; 0 passes.
  if (!ValidBoxCode(boxCode) || !(height >= 0)) return 0;
  TextFontGuard();
  if (WidthOfW() > width || ScalingRefused()) return 0;
  TPDFDocument& d = Document();
  // The painter's own answer is returned, so a nonzero result need not be 1 as it is for the
  // fitting boxes.
  return PagePainter().DrawTextBox(EncodeWithBreaks(text, d.BreakText), boxCode, XToPoints(x), YToPoints(y),
                                   UnitsToPoints(width), UnitsToPoints(height), d.BreakText);
}

int32_t TKavrel::DrawRotatedTextBox(const std::string& text, double x, double y, double width, double height,
                                    double angle, int32_t boxCode) {
  if (!ValidBoxCode(boxCode) || !(height >= 0)) return 0;
  TextFontGuard();
  if (WidthOfW() > width || ScalingRefused()) return 0;
  TPDFDocument& d = Document();
  return PagePainter().DrawRotatedTextBox(EncodeWithBreaks(text, d.BreakText), boxCode, XToPoints(x), YToPoints(y),
                                          UnitsToPoints(width), UnitsToPoints(height), angle, d.BreakText);
}

int32_t TKavrel::FitTextBox(const std::string& text, double x, double y, double width, double height, int32_t boxCode) {
  if (!ValidFitCode(boxCode) || !(height >= 0)) return 0;
  TextFontGuard();
  // There is no comparison with the width of a "W" here, so a box narrower than that still reaches
  // the painter to be fitted.
  if (ScalingRefused()) return 0;
  TPDFDocument& d = Document();
  PagePainter().FitTextBox(EncodeWithBreaks(text, d.BreakText), boxCode, XToPoints(x), YToPoints(y),
                           UnitsToPoints(width), UnitsToPoints(height), d.BreakText);
  return 1;
}

int32_t TKavrel::FitRotatedTextBox(const std::string& text, double x, double y, double width, double height,
                                   double angle, int32_t boxCode) {
  if (!ValidFitCode(boxCode) || !(height >= 0)) return 0;
  TextFontGuard();
  if (ScalingRefused()) return 0;
  TPDFDocument& d = Document();
  PagePainter().FitRotatedTextBox(EncodeWithBreaks(text, d.BreakText), boxCode, XToPoints(x), YToPoints(y),
                                  UnitsToPoints(width), UnitsToPoints(height), angle, d.BreakText);
  return 1;
}

// ---- Measures --------------------------------------------------------------------------------------------

double TKavrel::GetTextWidth(const std::string& text) {
  TextFontGuard();
  // Cleared after the guard, so that an error code left by adding the font does not outlast a
  // successful measure.
  FLastErrorCode = 0;
  return PagePainter().GetTextWidth(EncodeForFont(text)) * Document().UnitFactor;
}

double TKavrel::GetTextHeight() {
  TextFontGuard();
  FLastErrorCode = 0;
  return PagePainter().GetTextHeight() * Document().UnitFactor;
}

double TKavrel::GetTextAscent() {
  TextFontGuard();
  FLastErrorCode = 0;
  return PagePainter().GetTextAscent() * Document().UnitFactor;
}

double TKavrel::GetTextDescent() {
  TextFontGuard();
  FLastErrorCode = 0;
  return PagePainter().GetTextDescent() * Document().UnitFactor;
}

double TKavrel::GetTextBound(int32_t which) {
  TextFontGuard();
  FLastErrorCode = 0;
  return PagePainter().GetTextBound(which) * Document().UnitFactor;
}

double TKavrel::GetTextSize() {
  // The font size is returned as the painter holds it, without UnitFactor, so it matches what
  // SetTextSize takes.
  return PagePainter().GetFontSize();
}

int32_t TKavrel::SetTextSize(double size) {
  TextFontGuard();
  if (!FSelectedFont) return 0;
  // The size is changed by selecting the same font again; it is not converted from document units.
  PagePainter().SelectFont(FSelectedFont, size);
  return 1;
}

// ---- Colours ---------------------------------------------------------------------------------------------

int32_t TKavrel::SetTextColor(double red, double green, double blue) {
  PagePainter().SetTextColor(red, green, blue);
  return 1;
}

int32_t TKavrel::SetTextColorCMYK(double c, double m, double y, double k) {
  PagePainter().SetTextColorCMYK(c, m, y, k);
  return 1;
}

int32_t TKavrel::SetTextColorSep(const std::string& colorName, double tint) {
  std::string resource;
  // An unknown colour name answers 0 and leaves the painter's text colour as it was.
  if (!RegisterSeparation(colorName, resource)) return 0;
  PagePainter().SetTextColorSep(resource, tint);
  return 1;
}

int32_t TKavrel::SetTextHighlightColorSep(const std::string& colorName, double tint) {
  std::string resource;
  if (!RegisterSeparation(colorName, resource)) return 0;
  PagePainter().SetTextHighlightColorSep(resource, tint);
  return 1;
}

int32_t TKavrel::SetTextUnderlineColorSep(const std::string& colorName, double tint) {
  std::string resource;
  if (!RegisterSeparation(colorName, resource)) return 0;
  PagePainter().SetTextUnderlineColorSep(resource, tint);
  return 1;
}

int32_t TKavrel::SetTextHighlightColor(double red, double green, double blue) {
  PagePainter().SetTextHighlightColor(red, green, blue);
  return 1;
}

int32_t TKavrel::SetTextUnderlineColor(double red, double green, double blue) {
  PagePainter().SetTextUnderlineColor(red, green, blue);
  return 1;
}

int32_t TKavrel::SetTextHighlightColorCMYK(double c, double m, double y, double k) {
  PagePainter().SetTextHighlightColorCMYK(c, m, y, k);
  return 1;
}

int32_t TKavrel::SetTextUnderlineColorCMYK(double c, double m, double y, double k) {
  PagePainter().SetTextUnderlineColorCMYK(c, m, y, k);
  return 1;
}

// ---- Text state ------------------------------------------------------------------------------------------

int32_t TKavrel::SetTextHighlight(int32_t style) {
  // A style other than 1 or 2 switches the highlight off instead of being refused, so the answer
  // is 1 either way.
  PagePainter().HighlightStyle = style == 1 || style == 2 ? static_cast<uint8_t>(style) : 0;
  return 1;
}

int32_t TKavrel::SetTextUnderline(int32_t style) {
  // Styles 1 to 4 are kept and any other becomes 0: 5 and -1 both switch the underline off.
  PagePainter().UnderlineStyle = style >= 1 && style <= 4 ? static_cast<uint8_t>(style) : 0;
  return 1;
}

int32_t TKavrel::SetTextUnderlineDash(double dashOn, double dashOff) {
  // The dash lengths are passed on unconverted, unlike the spacings below, which are given in
  // document units.
  PagePainter().SetTextUnderlineDash(dashOn, dashOff);
  return 1;
}

int32_t TKavrel::SetTextAlign(int32_t align) {
  // The range test comes before the cast: 257 would otherwise be cut to 1 in eight bits, but
  // becomes 0.
  PagePainter().TextAlignment = align >= 1 && align <= 5 ? static_cast<uint8_t>(align) : 0;
  return 1;
}

int32_t TKavrel::SetTextMode(int32_t mode) {
  PagePainter().SetTextMode(mode);
  return 1;
}

int32_t TKavrel::SetTextScaling(double percent) {
  PagePainter().SetTextScaling(percent);
  return 1;
}

int32_t TKavrel::SetTextRise(double rise) {
  PagePainter().SetTextRise(rise);
  return 1;
}

int32_t TKavrel::SetTextSpacing(double spacing) {
  PagePainter().SetTextSpacing(UnitsToPoints(spacing));
  return 1;
}

int32_t TKavrel::SetTextWordSpacing(double spacing) {
  PagePainter().SetTextWordSpacing(UnitsToPoints(spacing));
  return 1;
}

int32_t TKavrel::SetTextCharSpacing(double spacing) {
  PagePainter().SetTextCharSpacing(UnitsToPoints(spacing));
  return 1;
}

int32_t TKavrel::ClearTextFormatting() {
  PagePainter().ClearTextFormatting();
  return 1;
}

int32_t TKavrel::SetBreakString(const std::string& breakText) {
  // The break text belongs to the document and applies to later wrapping and box calls, not to
  // DrawMultiLineText. An empty one makes EncodeWithBreaks encode the text as a single piece.
  Document().BreakText = breakText;
  return 1;
}

}  // namespace kavrel
