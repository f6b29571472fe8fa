// The content writer's entry points of HTML-styled text: each call lays out the text with a renderer of
// its own, in the four HTML fonts and the extra line spacing of the moment.
#include <string>

#include "engine/content/uPDFHTMLRender.h"
#include "engine/content/uPDFPainter.h"

namespace kavrel {

namespace {

THTMLSettings HTMLSettingsOf(const TPDFPainter& painter) {
  THTMLSettings s;
  s.NormalFont = painter.GetHTMLNormalFont();
  s.BoldFont = painter.GetHTMLBoldFont();
  s.ItalicFont = painter.GetHTMLItalicFont();
  s.BoldItalicFont = painter.GetHTMLBoldItalicFont();
  s.Top = painter.HTMLTop;
  s.Left = painter.HTMLLeft;
  s.Width = painter.HTMLWidth;
  s.LineSpacing = painter.HTMLLineSpacing;
  return s;
}

}  // namespace

void TPDFPainter::DrawHTMLText(std::string_view text, double x, double y, double width) {
  std::string rest;
  DrawHTMLTextBox(text, x, y, width, 0, rest);
}

double TPDFPainter::GetHTMLTextHeight(std::string_view text, double width) {
  HTMLLeft = 0;
  HTMLTop = 0;
  HTMLWidth = width;
  HTMLLineSpacing = FLineSpacing;
  THTMLRenderer renderer(*this);
  std::string rest;
  return renderer.Render(text, HTMLSettingsOf(*this), rest, 0, true);
}

void TPDFPainter::DrawHTMLTextBox(std::string_view text, double x, double y, double width, double height,
                                  std::string& rest) {
  HTMLLeft = x;
  HTMLTop = y;
  HTMLWidth = width;
  HTMLLineSpacing = FLineSpacing;
  THTMLRenderer renderer(*this);
  renderer.Render(text, HTMLSettingsOf(*this), rest, height, false);
}

}  // namespace kavrel
