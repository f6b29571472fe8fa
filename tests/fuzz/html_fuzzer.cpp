// HTML-styled text: any markup lays out without hanging or crashing, in a column and box chosen by the
// first two bytes; the text handed back is never longer than what it continues plus its format stack,
// and handing it on from box to box ends.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/content/uPDFHTMLRender.h"
#include "engine/content/uPDFPainter.h"
#include "engine/document/uPDFDocument.h"
#include "engine/document/uPDFPageTree.h"

using namespace kavrel;

namespace {

TPDFDocument& Document() {
  static std::unique_ptr<TPDFDocument> document = [] {
    auto d = std::make_unique<TPDFDocument>();
    d->NewDocument();
    d->PrepareHTMLFonts();
    return d;
  }();
  return *document;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  TPDFPainter& painter = Document().PageTree()->Painter();
  THTMLSettings s;
  s.NormalFont = painter.GetHTMLNormalFont();
  s.BoldFont = painter.GetHTMLBoldFont();
  s.ItalicFont = painter.GetHTMLItalicFont();
  s.BoldItalicFont = painter.GetHTMLBoldItalicFont();
  s.Left = 10;
  s.Top = 700;
  s.Width = data[0] * 2.0;
  const double limit = data[1] / 4.0;
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  for (int box = 0; box < 64 && !text.empty(); ++box) {
    painter.Clear();
    THTMLRenderer renderer(painter);
    std::string rest;
    const double height = renderer.Render(text, s, rest, limit, box % 2 == 1);
    if (!(height >= 0)) __builtin_trap();
    // The stack text takes 41 characters a level, and a level needs at least one tag of the text.
    if (rest.size() > 64 + 48 * (text.size() + 1)) __builtin_trap();
    text = std::move(rest);
  }
  return 0;
}
