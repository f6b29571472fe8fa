// The facade's HTML-styled text: drawing into a column or a box, measuring, and the document's four HTML
// fonts.
#include <functional>

#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"
#include "engine/facade/uKavrel.h"
#include "engine/fonts/uPDFFont.h"

namespace kavrel {

// Runs HTML drawing and measuring through one wrapper that captures the painter's state, resets it
// and then calls the caller's lambda. The keeper must exist before the resets, or it would hold
// the reset state; it lives until the wrapper returns. The public methods convert to points first
// and prepare the HTML fonts inside the lambda, just before the painter needs them. The four font
// setters share one routine and differ only in kind number.
void TKavrel::WithHTMLState(bool clearFormatting, const std::function<void(TPDFPainter&)>& draw) {
  TPDFPainter& painter = PagePainter();
  const TPDFPainterStateKeeper keep(painter);
  painter.ResetGraphicsState();
  if (clearFormatting) painter.ClearTextFormatting();
  draw(painter);
}

int32_t TKavrel::DrawHTMLText(const std::string& text, double x, double y, double width) {
  // Written as a negation so that a NaN width is refused along with zero and negative ones.
  if (!(width > 0)) return 0;
  TPDFDocument& d = Document();
  if (!FSelectedFont || d.FontCount() == 0) AddStandardFont(4);
  const double left = XToPoints(x);
  const double top = YToPoints(y);
  const double columnWidth = UnitsToPoints(width);
  WithHTMLState(true, [&](TPDFPainter& painter) {
    // Empty text still counts as success: nothing is drawn, but 1 is returned.
    if (text.empty()) return;
    d.PrepareHTMLFonts();
    painter.DrawHTMLText(text, left, top, columnWidth);
  });
  return 1;
}

int32_t TKavrel::DrawHTMLTextBox(const std::string& text, double x, double y, double width, double height,
                                 std::string& rest) {
  // Cleared before the checks, so a refused width or empty text leaves no old remainder.
  rest.clear();
  if (!(width > 0)) return 0;
  TPDFDocument& d = Document();
  if (d.FontCount() == 0) AddStandardFont(4);
  const double left = XToPoints(x);
  const double top = YToPoints(y);
  const double columnWidth = UnitsToPoints(width);
  const double boxHeight = UnitsToPoints(height);
  WithHTMLState(true, [&](TPDFPainter& painter) {
    if (text.empty()) return;
    d.PrepareHTMLFonts();
    painter.DrawHTMLTextBox(text, left, top, columnWidth, boxHeight, rest);
  });
  return 1;
}

double TKavrel::GetHTMLTextHeight(const std::string& text, double width) {
  if (!(width > 0) || text.empty()) return 0;
  TPDFDocument& d = Document();
  if (d.FontCount() == 0) AddStandardFont(4);
  const double columnWidth = UnitsToPoints(width);
  const std::string encoded = FSelectedFont ? FSelectedFont->EncodeText(text) : text;
  double height = 0;
  // Passing false skips ClearTextFormatting, unlike the drawing methods.
  WithHTMLState(false, [&](TPDFPainter& painter) {
    d.PrepareHTMLFonts();
    height = painter.GetHTMLTextHeight(encoded, columnWidth);
  });
  // The painter measures in points; with a UnitFactor of 0.5, 72 points become 36.
  return height * d.UnitFactor;
}

int32_t TKavrel::SetHTMLFontOfKind(int32_t kind, TKavrelHandle font) {
  TPDFFont* f = FindFont(font);
  // The font must belong to the selected document.
  if (!f || !Document().IsFont(f)) return 0;
  Document().SetHTMLFont(kind, f);
  return 1;
}

int32_t TKavrel::SetHTMLNormalFont(int32_t /*reserved*/, TKavrelHandle font) {
  return SetHTMLFontOfKind(1, font);
}

int32_t TKavrel::SetHTMLBoldFont(int32_t /*reserved*/, TKavrelHandle font) {
  return SetHTMLFontOfKind(2, font);
}

int32_t TKavrel::SetHTMLItalicFont(int32_t /*reserved*/, TKavrelHandle font) {
  return SetHTMLFontOfKind(3, font);
}

int32_t TKavrel::SetHTMLBoldItalicFont(int32_t /*reserved*/, TKavrelHandle font) {
  return SetHTMLFontOfKind(4, font);
}

}  // namespace kavrel
