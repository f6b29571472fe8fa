#include "engine/graphics/uPDFContentStreamProcessor.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/object/uPDFLexer.h"

namespace kavrel {

namespace {

// The bytes that end a plain token (besides white space): the delimiters that open a token, and "]".
// This is deliberately fewer than the delimiters: ")", ">", "{" and "}" stay inside a plain token.
bool EndsPlainToken(unsigned char c) {
  return c == '(' || c == '/' || c == '<' || c == '[' || c == ']' || c == '%';
}

// The position just after the hex string that opens at pos (its first ">").
size_t SkipHexString(std::string_view data, size_t pos) {
  const size_t close = data.find('>', pos + 1);
  return close == std::string_view::npos ? data.size() : close + 1;
}

// The position just after the dictionary that opens at pos: nested "<< >>" are counted, and strings inside
// it (which may hold "<", ">" or parentheses) are stepped over whole.
size_t SkipDictionary(std::string_view data, size_t pos) {
  const size_t size = data.size();
  int64_t depth = 0;
  while (pos < size) {
    const char c = data[pos];
    if (c == '(') {
      pos = SkipPDFLiteralString(data, pos);
    } else if (c == '<') {
      if (pos + 1 < size && data[pos + 1] == '<') {
        ++depth;
        pos += 2;
      } else {
        pos = SkipHexString(data, pos);
      }
    } else if (c == '>') {
      if (pos + 1 < size && data[pos + 1] == '>') {
        pos += 2;
        if (--depth == 0) break;
      } else {
        ++pos;
      }
    } else if (c == '%') {
      // A comment may hold anything up to the end of its line.
      while (pos < size && data[pos] != '\n' && data[pos] != '\r') ++pos;
    } else {
      ++pos;
    }
  }
  return pos;
}

// Moves the position past white space and comments.
void SkipWhite(std::string_view data, size_t& pos) {
  const size_t size = data.size();
  while (pos < size) {
    const auto c = static_cast<unsigned char>(data[pos]);
    if (IsPDFWhiteSpace(c)) {
      ++pos;
    } else if (c == '%') {
      while (pos < size && data[pos] != '\n' && data[pos] != '\r') ++pos;
    } else {
      break;
    }
  }
}

// The token at the position (moved past it); empty at the end of the data.
std::string_view ReadToken(std::string_view data, size_t& pos) {
  SkipWhite(data, pos);
  const size_t size = data.size();
  if (pos >= size) return {};
  const size_t start = pos;
  const char c = data[pos];
  if (c == '(') {
    pos = SkipPDFLiteralString(data, pos);
  } else if (c == '<') {
    pos = pos + 1 < size && data[pos + 1] == '<' ? SkipDictionary(data, pos) : SkipHexString(data, pos);
  } else if (c == '[' || c == ']' || c == '\'') {
    ++pos;
  } else {
    ++pos;
    while (pos < size) {
      const auto d = static_cast<unsigned char>(data[pos]);
      if (IsPDFWhiteSpace(d) || EndsPlainToken(d)) break;
      ++pos;
    }
  }
  return data.substr(start, pos - start);
}

// ---- Inline images ------------------------------------------------------------------------------------

// The full name of an abbreviated colour space or filter name.
std::string_view ExpandAbbreviation(std::string_view token) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"/G", "/DeviceGray"},       {"/RGB", "/DeviceRGB"},      {"/CMYK", "/DeviceCMYK"}, {"/I", "/Indexed"},
      {"/AHx", "/ASCIIHexDecode"}, {"/A85", "/ASCII85Decode"},  {"/LZW", "/LZWDecode"},   {"/Fl", "/FlateDecode"},
      {"/RL", "/RunLengthDecode"}, {"/CCF", "/CCITTFaxDecode"}, {"/DCT", "/DCTDecode"}};
  for (const auto& [shortName, fullName] : kNames)
    if (token == shortName) return fullName;
  return token;
}

int64_t TokenToInteger(std::string_view token) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || end != token.data() + token.size() || value < 0) return 0;
  return value;
}

struct TInlineImageHeader {
  int64_t Width = 0;
  int64_t Height = 0;
  int64_t BitsPerComponent = 0;
  std::string ColorSpace;            // the name, expanded; empty for an array or none
  std::vector<std::string> Filters;  // expanded, in the order they were written
};

// Reads the value of /CS or /F: a name, or the names of an array.
void ReadNames(std::string_view data, size_t& pos, std::vector<std::string>& names) {
  std::string_view token = ReadToken(data, pos);
  if (token != "[") {
    if (!token.empty()) names.emplace_back(ExpandAbbreviation(token));
    return;
  }
  for (;;) {
    token = ReadToken(data, pos);
    if (token.empty() || token == "]") return;
    names.emplace_back(ExpandAbbreviation(token));
  }
}

// The position just after "EI" at or after from, where "EI" is followed by white space or the end of the
// data and, when asked, preceded by white space; npos when there is none.
size_t FindEI(std::string_view data, size_t from, bool needWhiteBefore) {
  const size_t size = data.size();
  for (size_t p = data.find("EI", from); p != std::string_view::npos; p = data.find("EI", p + 1)) {
    if (p + 2 < size && !IsPDFWhiteSpace(data[p + 2])) continue;
    if (needWhiteBefore && (p == 0 || !IsPDFWhiteSpace(data[p - 1]))) continue;
    return p + 2;
  }
  return std::string_view::npos;
}

// The end of JPEG data starting at pos: the position just after its end-of-image marker, npos when the
// markers do not lead there.
size_t JpegEnd(std::string_view data, size_t pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
  const size_t size = data.size();
  if (pos + 1 >= size || byte(pos) != 0xFF || byte(pos + 1) != 0xD8) return std::string_view::npos;
  pos += 2;
  while (pos + 1 < size) {
    if (byte(pos) != 0xFF) return std::string_view::npos;
    const unsigned char marker = byte(pos + 1);
    if (marker == 0xD9) return pos + 2;
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      pos += 2;
      continue;
    }
    if (pos + 3 >= size) return std::string_view::npos;
    const size_t length = (static_cast<size_t>(byte(pos + 2)) << 8) | byte(pos + 3);
    if (length < 2) return std::string_view::npos;
    pos += 2 + length;
    if (marker == 0xDA) {
      // Entropy-coded data up to the next marker that is neither a stuffed 00 nor a restart marker.
      while (pos + 1 < size) {
        if (byte(pos) == 0xFF) {
          const unsigned char next = byte(pos + 1);
          if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) break;
          pos += 2;
        } else {
          ++pos;
        }
      }
    }
  }
  return std::string_view::npos;
}

// The position just after the "EI" of the inline image whose dictionary begins at pos (just after "BI");
// the end of the data when the image cannot be delimited.
size_t InlineImageEnd(std::string_view data, size_t pos) {
  const size_t size = data.size();
  TInlineImageHeader header;
  std::vector<std::string> colorSpaces;
  bool foundID = false;
  for (;;) {
    std::string_view key = ReadToken(data, pos);
    if (key.empty()) break;
    if (key == "ID") {
      foundID = true;
      break;
    }
    if (key == "/W" || key == "/Width") {
      header.Width = TokenToInteger(ReadToken(data, pos));
    } else if (key == "/H" || key == "/Height") {
      header.Height = TokenToInteger(ReadToken(data, pos));
    } else if (key == "/BPC" || key == "/BitsPerComponent") {
      header.BitsPerComponent = TokenToInteger(ReadToken(data, pos));
    } else if (key == "/CS" || key == "/ColorSpace") {
      colorSpaces.clear();
      ReadNames(data, pos, colorSpaces);
      header.ColorSpace = colorSpaces.size() == 1 ? colorSpaces[0] : std::string();
    } else if (key == "/F" || key == "/Filter") {
      header.Filters.clear();
      ReadNames(data, pos, header.Filters);
    }
  }
  // "ID" is followed by one white-space byte, then the image bytes.
  if (!foundID || pos >= size) return size;
  const size_t dataStart = pos + 1;

  size_t end = std::string_view::npos;
  const std::string first = header.Filters.empty() ? std::string() : header.Filters.front();
  if (header.Filters.empty()) {
    // Unfiltered samples have a known length; "EI" follows them.
    const int64_t components = header.ColorSpace == "/DeviceRGB" ? 3 : header.ColorSpace == "/DeviceCMYK" ? 4 : 1;
    const auto available = static_cast<int64_t>(size - dataStart);
    const int64_t w = std::min<int64_t>(header.Width, available * 8 + 8);
    const int64_t bpc = std::min<int64_t>(header.BitsPerComponent, 64);
    const int64_t rowBytes = (w * bpc + 7) / 8;
    if (rowBytes > 0 && header.Height > 0 && header.Height <= available / rowBytes &&
        header.Height * rowBytes <= available / components) {
      const size_t skip = dataStart + static_cast<size_t>(header.Height * rowBytes * components);
      const size_t p = data.find("EI", skip);
      if (p != std::string_view::npos) end = p + 2;
    }
  } else if (first == "/ASCII85Decode" || first == "/ASCIIHexDecode") {
    // Text data ends with its end-of-data marker, which the data cannot hold otherwise.
    const size_t marker = data.find(first == "/ASCII85Decode" ? "~>" : ">", dataStart);
    if (marker != std::string_view::npos) end = FindEI(data, marker, false);
  } else if (first == "/DCTDecode" && header.Filters.size() == 1) {
    const size_t jpegEnd = JpegEnd(data, dataStart);
    if (jpegEnd != std::string_view::npos) end = FindEI(data, jpegEnd, false);
  }
  // Binary data of unknown length: the first "EI" standing alone between white space, else the first one
  // followed by white space.
  if (end == std::string_view::npos) end = FindEI(data, dataStart, true);
  if (end == std::string_view::npos) end = FindEI(data, dataStart, false);
  return end == std::string_view::npos ? size : end;
}

bool IsPathPaintingOperator(std::string_view token) {
  static constexpr std::string_view kOperators[] = {"S", "s", "f", "F", "f*", "B", "B*", "b", "b*"};
  for (std::string_view op : kOperators)
    if (token == op) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// TPDFContentStreamProcessor

void TPDFContentStreamProcessor::Process(std::string content) {
  FData = std::move(content);
  FSize = FData.size();
  FPosition = 0;
  if (FSize == 0) return;
  const std::string_view data(FData);
  for (;;) {
    std::string_view token = NextToken();
    if (token == "BI") {
      HandleToken(token);
      const size_t start = FPosition;
      FPosition = InlineImageEnd(data, FPosition);
      token = data.substr(start, FPosition - start);
    }
    HandleToken(token);
    if (token.empty()) break;
  }
}

void TPDFContentStreamProcessor::HandleToken(std::string_view token) {
  if (OnToken) OnToken(token);
}

std::string_view TPDFContentStreamProcessor::NextToken() {
  return ReadToken(std::string_view(FData.data(), FSize), FPosition);
}

// ---------------------------------------------------------------------------------------------------
// TPDFContentStreamTextSplitter

void TPDFContentStreamTextSplitter::HandleToken(std::string_view token) {
  std::string_view graphics = token;
  std::string_view text = token;

  if (token == "BT") FInTextObject = true;
  // Shown strings are emptied; a dictionary (a marked-content property list) is an operand, not text.
  if (FInTextObject && !token.empty() &&
      (token[0] == '(' || (token[0] == '<' && !(token.size() > 1 && token[1] == '<'))))
    graphics = "()";
  if (token == "ET") FInTextObject = false;

  if (FSkipNext) {
    // The inline image's own text.
    text = {};
    FSkipNext = false;
  } else if (IsPathPaintingOperator(token)) {
    text = "n";
  } else if (token == "Do") {
    // The XObject's name went in with the previous token.
    FTextPart.resize(FLastLength);
    text = {};
  } else if (token == "BI") {
    text = {};
    FSkipNext = true;
  } else if (token == "EI") {
    text = {};
  }

  FLastLength = FTextPart.size();
  FTextPart.append(text);
  FTextPart += ' ';
  FGraphicsPart.append(graphics);
  FGraphicsPart += ' ';
}

}  // namespace kavrel
