#include "tests/support/PdftotextWords.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "platform/pfFiles.h"
#include "tests/support/TestUtil.h"

namespace kavrel::test {

namespace {

// The value of attribute name="..." in the tag, as a number.
double Attribute(const std::string& tag, const std::string& name) {
  const size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return 0;
  return std::strtod(tag.c_str() + at + name.size() + 3, nullptr);
}

std::string DecodeEntities(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const size_t end = text.find(';', i);
    if (end == std::string::npos) {
      out += text[i];
      continue;
    }
    const std::string name = text.substr(i + 1, end - i - 1);
    if (name == "amp")
      out += '&';
    else if (name == "lt")
      out += '<';
    else if (name == "gt")
      out += '>';
    else if (name == "quot")
      out += '"';
    else if (name == "apos")
      out += '\'';
    else if (!name.empty() && name[0] == '#')
      out += WideToUtf8(std::u16string(1, static_cast<char16_t>(std::strtol(name.c_str() + 1, nullptr, 10))));
    else
      out += text.substr(i, end - i + 1);
    i = end;
  }
  return out;
}

bool Comparable(const std::string& word) {
  for (const char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || byte >= 0xC0) return true;
  }
  return false;
}

}  // namespace

std::optional<TPdftotextPage> PdftotextWords(const std::string& path, int page, const std::string& password) {
  if (PopplerLoopsOn(path)) return std::nullopt;
  std::string command =
      "timeout 15 pdftotext -bbox -cropbox -f " + std::to_string(page) + " -l " + std::to_string(page) + " ";
  if (!password.empty()) command += "-upw " + ShellQuote(password) + " ";
  command += ShellQuote(path) + " - 2>/dev/null";
  std::string out;
  if (!RunCapture(command, out)) return std::nullopt;
  TPdftotextPage result;
  const size_t pageTag = out.find("<page ");
  if (pageTag == std::string::npos) return std::nullopt;
  const std::string tag = out.substr(pageTag, out.find('>', pageTag) - pageTag);
  result.Width = Attribute(tag, "width");
  result.Height = Attribute(tag, "height");
  for (size_t at = out.find("<word ", pageTag); at != std::string::npos; at = out.find("<word ", at + 1)) {
    const size_t close = out.find('>', at);
    const size_t end = out.find("</word>", close);
    if (close == std::string::npos || end == std::string::npos) break;
    const std::string wordTag = out.substr(at, close - at);
    TPdftotextWord word;
    word.XMin = Attribute(wordTag, "xMin");
    word.YMin = Attribute(wordTag, "yMin");
    word.XMax = Attribute(wordTag, "xMax");
    word.YMax = Attribute(wordTag, "yMax");
    word.Text = WideToAnsi(Utf8ToWide(DecodeEntities(out.substr(close + 1, end - close - 1))));
    result.Words.push_back(std::move(word));
  }
  return result;
}

namespace {

std::optional<std::string> PdftotextText(const std::string& path, int page, const std::string& password, bool raw) {
  if (PopplerLoopsOn(path)) return std::nullopt;
  std::string command = std::string("timeout 15 pdftotext ") + (raw ? "-raw " : "") + "-f " + std::to_string(page) +
                        " -l " + std::to_string(page) + " ";
  if (!password.empty()) command += "-upw " + ShellQuote(password) + " ";
  command += ShellQuote(path) + " - 2>/dev/null";
  std::string out;
  if (!RunCapture(command, out)) return std::nullopt;
  // A soft hyphen (U+00AD, where the font's own text says so) stays one on both sides: 0xAD.
  return WideToAnsi(Utf8ToWide(out));
}

}  // namespace

std::optional<std::string> PdftotextRawText(const std::string& path, int page, const std::string& password) {
  return PdftotextText(path, page, password, true);
}

std::optional<std::string> PdftotextReadingOrderText(const std::string& path, int page) {
  return PdftotextText(path, page, "", false);
}

std::vector<std::string> ComparableWords(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    // A character the code page lacks ("?": a right-to-left mark, an Arabic letter) ends a part.
    size_t from = 0;
    for (size_t at = 0; at <= word.size(); ++at) {
      if (at < word.size() && word[at] != '?') continue;
      // Without the punctuation at either end, which the two texts may set apart from the word.
      size_t first = from, last = at;
      while (first < last && std::ispunct(static_cast<unsigned char>(word[first]))) ++first;
      while (last > first && std::ispunct(static_cast<unsigned char>(word[last - 1]))) --last;
      std::string part = word.substr(first, last - first);
      if (Comparable(part)) words.push_back(std::move(part));
      from = at + 1;
    }
  }
  return words;
}

size_t WordsInOrder(const std::vector<std::string>& words, const std::string& text) {
  // Near enough that a word found beyond a stretch that differs does not leap over what follows it.
  constexpr size_t kWindow = 300;
  size_t position = 0, found = 0;
  for (const std::string& word : words) {
    // Where a word of the text begins with it (so "compress" is not found inside "uncompress").
    size_t at = text.find(word, position);
    while (at != std::string::npos && at > 0 && std::isalnum(static_cast<unsigned char>(text[at - 1])) &&
           at <= position + kWindow)
      at = text.find(word, at + 1);
    if (at == std::string::npos || at > position + kWindow) continue;
    ++found;
    position = at + word.size();
  }
  return found;
}

TPositionAgreement CompareWordPositions(const TPdftotextPage& page, const std::vector<TPDFTextFunnelBlock>& blocks,
                                        double tolerance, int32_t rotation) {
  const double height = rotation == 90 || rotation == 270 ? page.Width : page.Height;
  // Our blocks by text, each with the lower-left corner of its bounding box, Y turned downwards.
  struct TCorner {
    double X, Y;
    bool Used = false;
  };
  std::map<std::string, std::vector<TCorner>> corners;
  for (const TPDFTextFunnelBlock& b : blocks) {
    const double left = std::min({b.P1.X, b.P2.X, b.P3.X, b.P4.X});
    const double low = height - std::min({b.P1.Y, b.P2.Y, b.P3.Y, b.P4.Y});
    corners[b.Text].push_back({left, low});
  }
  TPositionAgreement agreement;
  double worst = -1;
  for (const TPdftotextWord& word : page.Words) {
    if (!Comparable(word.Text)) continue;
    ++agreement.Words;
    auto found = corners.find(word.Text);
    if (found == corners.end()) continue;
    // The nearest of our blocks of the same text not matched yet; one farther than kReach is another
    // instance of the text (this word's own block was cut into words otherwise).
    TCorner* best = nullptr;
    double off = 0;
    for (TCorner& c : found->second) {
      if (c.Used) continue;
      const double d = std::max(std::fabs(c.X - word.XMin), std::fabs(c.Y - word.YMax));
      if (!best || d < off) {
        best = &c;
        off = d;
      }
    }
    if (!best || off > kReach) continue;
    best->Used = true;
    ++agreement.Matched;
    if (off <= tolerance) ++agreement.Within;
    if (off > worst) {
      worst = off;
      std::ostringstream s;
      s << "\"" << word.Text << "\" ours (" << best->X << ", " << best->Y << ") pdftotext (" << word.XMin << ", "
        << word.YMax << ")";
      agreement.Worst = s.str();
    }
  }
  return agreement;
}

}  // namespace kavrel::test
