/*
 * Asks outside programs what a PDF page shows, as a second opinion on the engine's own drawing.
 * Each function runs a command on the quoted file path and parses its text output: Ghostscript for
 * the bounding box, pdftotext for words and layout, pdftoppm followed by zbarimg for bar codes. A
 * failed box or bar code command gives no value, while the two text functions give an empty
 * result.
 */
#include "tests/support/DrawingProbe.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/TestUtil.h"

namespace kavrel::test {

namespace {

// The value of the attribute name="..." in the tag text, or nothing.
std::optional<double> AttributeNumber(const std::string& tag, const std::string& name) {
  // The key ends with the opening quote, so strtod starts at the number and stops at the closing
  // quote.
  const std::string key = name + "=\"";
  const size_t at = tag.find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(tag.c_str() + at + key.size(), nullptr);
}

// The few entities pdftotext writes into its XHTML output.
std::string Unescape(const std::string& text) {
  std::string out;
  // One pass from left to right decodes each entity once: "&amp;lt;" becomes "&lt;", not "<". An
  // unknown entity is copied as it stands.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      static const std::pair<const char*, char> kEntities[] = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
      bool done = false;
      for (const auto& [entity, c] : kEntities) {
        if (text.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
          out += c;
          // One less than the entity's length, since the loop's own ++i adds the last step.
          i += std::char_traits<char>::length(entity) - 1;
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace

std::optional<TToolBox> GhostscriptBBox(const std::string& pdfFile, int page) {
  // The bbox device writes its result to standard error; the parentheses keep it in the output when
  // RunCommand sends the command's own standard error away.
  const TCommandResult r =
      RunCommand("(gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=bbox -dFirstPage=" + std::to_string(page) +
                 " -dLastPage=" + std::to_string(page) + " " + ShellQuote(pdfFile) + " 2>&1)");
  if (r.ExitCode != 0) return std::nullopt;
  const size_t at = r.Output.find("%%HiResBoundingBox:");
  if (at == std::string::npos) return std::nullopt;
  // 19 is the length of "%%HiResBoundingBox:"; the numbers follow as left, bottom, right, top.
  std::istringstream in(r.Output.substr(at + 19));
  TToolBox box;
  if (!(in >> box.Left >> box.Bottom >> box.Right >> box.Top)) return std::nullopt;
  // A box flat in both directions means nothing was drawn. One flat in a single direction, such as
  // a thin rule, is kept.
  if (box.Right <= box.Left && box.Top <= box.Bottom) return std::nullopt;
  return box;
}

std::vector<TToolWord> ToolWords(const std::string& pdfFile, int page) {
  std::vector<TToolWord> words;
  const std::string p = std::to_string(page);
  const TCommandResult r =
      RunCommand("pdftotext -q -bbox -f " + p + " -l " + p + " " + ShellQuote(pdfFile) + " - 2>/dev/null");
  if (r.ExitCode != 0) return words;
  const std::string& out = r.Output;
  size_t at = 0;
  while ((at = out.find("<word ", at)) != std::string::npos) {
    const size_t tagEnd = out.find('>', at);
    const size_t close = out.find("</word>", at);
    // Output cut off inside a word ends the search, and the words read so far are returned.
    if (tagEnd == std::string::npos || close == std::string::npos || close < tagEnd) break;
    const std::string tag = out.substr(at, tagEnd - at);
    TToolWord w;
    w.Text = Unescape(out.substr(tagEnd + 1, close - tagEnd - 1));
    w.XMin = AttributeNumber(tag, "xMin").value_or(0);
    // pdftotext measures y downwards from the top of the page, so yMin is the word's upper edge,
    // unlike Bottom in TToolBox.
    w.YMin = AttributeNumber(tag, "yMin").value_or(0);
    w.XMax = AttributeNumber(tag, "xMax").value_or(0);
    w.YMax = AttributeNumber(tag, "yMax").value_or(0);
    words.push_back(std::move(w));
    at = close + 7;
  }
  return words;
}

std::string ToolLayoutText(const std::string& pdfFile, int page) {
  const std::string p = std::to_string(page);
  const TCommandResult r =
      RunCommand("pdftotext -q -layout -f " + p + " -l " + p + " " + ShellQuote(pdfFile) + " - 2>/dev/null");
  // An empty string can mean a failed command or a page without text.
  return r.ExitCode == 0 ? r.Output : std::string();
}

std::optional<std::vector<std::string>> ZbarSymbols(const std::string& pdfFile, int resolution,
                                                    const std::optional<TToolBox>& area, double pageHeight) {
  TTempDir dir;
  const std::string image = dir.File("page");
  std::string crop;
  if (area) {
    // Points become whole pixels, rounded towards zero: 100 points at 150 dpi are 208.
    const auto pixels = [&](double points) { return std::to_string(static_cast<long>(points * resolution / 72)); };
    // pdftoppm crops from the upper left corner, so y is flipped: a top of 700 on a page 792 high
    // starts 92 points down.
    crop = " -x " + pixels(area->Left) + " -y " + pixels(pageHeight - area->Top) + " -W " +
           pixels(area->Right - area->Left) + " -H " + pixels(area->Top - area->Bottom);
  }
  // With -singlefile the output is exactly "page.png", without a page number, which is the name
  // zbarimg is given below.
  if (RunCommand("pdftoppm -q -r " + std::to_string(resolution) + crop + " -f 1 -l 1 -singlefile -png " +
                 ShellQuote(pdfFile) + " " + ShellQuote(image))
          .ExitCode != 0)
    return std::nullopt;
  // zbarimg exits 4 when it finds no symbol: an answer, not a failure.
  const TCommandResult r = RunCommand("zbarimg -q " + ShellQuote(image + ".png"));
  if (r.ExitCode != 0 && r.ExitCode != 4) return std::nullopt;
  // An empty list therefore means the page was scanned and held no symbol, while no value means a
  // tool failed.
  std::vector<std::string> symbols;
  std::istringstream in(r.Output);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) symbols.push_back(line);
  return symbols;
}

}  // namespace kavrel::test
