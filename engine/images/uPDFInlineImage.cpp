// Inline images: cutting BI ... ID ... EI out of a content text, and loading the decoder from the record.
#include <algorithm>
#include <array>

#include "engine/images/uPDFImageDecoder.h"
#include "engine/object/uPDFStructure.h"

namespace kavrel {

namespace {

bool IsInlineBlank(char c) {
  return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

bool EndsInlineRun(char c) {
  return IsInlineBlank(c) || c == '(' || c == '/' || c == '<' || c == '[' || c == ']';
}

// The tokens of the parameters of an inline image; pos is 0-based.
std::string_view NextInlineToken(std::string_view text, size_t& pos) {
  const size_t n = text.size();
  while (pos < n && IsInlineBlank(text[pos])) ++pos;
  if (pos >= n) return {};
  const size_t start = pos;
  if (start + 1 == n) {
    pos = n;
    return text.substr(start, 1);
  }
  const char c = text[start];
  if (c == '(') {
    int32_t depth = 0;
    size_t i = start;
    for (; i < n; ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == '(') {
        ++depth;
      } else if (text[i] == ')' && --depth == 0) {
        break;
      }
    }
    pos = i < n ? i + 1 : n;
  } else if (c == '<') {
    size_t close = text.find('>', start + 1);
    if (close == std::string_view::npos) {
      pos = n;
    } else {
      while (close + 1 < n && text[close + 1] == '>') ++close;
      pos = close + 1;
    }
  } else if (c == '\'' || c == '[' || c == ']') {
    pos = start + 1;
  } else {
    size_t i = start + 1;
    while (i < n && !EndsInlineRun(text[i])) ++i;
    pos = i;
  }
  return text.substr(start, pos - start);
}

int32_t InlineInteger(std::string_view token) {
  if (token.empty()) return 0;
  size_t i = token[0] == '-' || token[0] == '+' ? 1 : 0;
  if (i == token.size()) return 0;
  int64_t v = 0;
  for (; i < token.size(); ++i) {
    if (token[i] < '0' || token[i] > '9') return 0;
    v = std::min<int64_t>(v * 10 + (token[i] - '0'), INT32_MAX);
  }
  return static_cast<int32_t>(token[0] == '-' ? -v : v);
}

// The value after a key: one token, or the array text up to and including "]" (tokens joined by
// blanks), each token expanded when asked.
std::string InlineValue(std::string_view text, size_t& pos, bool expand) {
  std::string_view token = NextInlineToken(text, pos);
  if (token != "[") return expand ? ExpandInlineAbbreviation(token) : std::string(token);
  std::string result = "[ ";
  for (token = NextInlineToken(text, pos); !token.empty() && token != "]"; token = NextInlineToken(text, pos)) {
    result += expand ? ExpandInlineAbbreviation(token) : std::string(token);
    result += ' ';
  }
  result += ']';
  return result;
}

// How far after ID the start marker of inline JPEG data is looked for.
constexpr size_t kJPEGLeadWindow = 256;

// The 0-based index just after the FF D9 of JPEG data that starts at `start`; npos when the walk does
// not reach it.
size_t WalkJPEG(std::string_view text, size_t start) {
  const size_t n = text.size();
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  if (start + 1 >= n || byte(start) != 0xFF || byte(start + 1) != 0xD8) return std::string_view::npos;
  size_t i = start + 2;
  while (i + 2 < n) {
    if (byte(i) != 0xFF) return std::string_view::npos;
    const uint8_t marker = byte(i + 1);
    if (marker == 0xD9) return i + 2;
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      i += 2;
      continue;
    }
    if (i + 3 >= n) return std::string_view::npos;
    const size_t length = (static_cast<size_t>(byte(i + 2)) << 8) | byte(i + 3);
    if (length < 2) return std::string_view::npos;
    i += 2 + length;
    if (marker == 0xDA) {
      while (i + 1 < n) {
        if (byte(i) == 0xFF) {
          const uint8_t next = byte(i + 1);
          if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) break;
        }
        ++i;
      }
    }
  }
  return std::string_view::npos;
}

// The 0-based index of "EI" followed by a delimiter (or the end of the text) from `from`; npos when
// there is none.
size_t FindDelimitedEI(std::string_view text, size_t from, bool spaceOnly) {
  for (size_t i = text.find("EI", from); i != std::string_view::npos; i = text.find("EI", i + 1)) {
    if (i + 2 == text.size()) return i;
    const char d = text[i + 2];
    if (spaceOnly ? d == ' ' : IsInlineBlank(d)) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string ExpandInlineAbbreviation(std::string_view token) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kNames = {{
      {"/G", "/DeviceGray"},
      {"/RGB", "/DeviceRGB"},
      {"/CMYK", "/DeviceCMYK"},
      {"/I", "/Indexed"},
      {"/AHx", "/ASCIIHexDecode"},
      {"/A85", "/ASCII85Decode"},
      {"/LZW", "/LZWDecode"},
      {"/Fl", "/FlateDecode"},
      {"/RL", "/RunLengthDecode"},
      {"/CCF", "/CCITTFaxDecode"},
      {"/DCT", "/DCTDecode"},
  }};
  if (!token.empty() && token[0] == '/')
    for (const auto& [shortName, fullName] : kNames)
      if (token == shortName) return std::string(fullName);
  return std::string(token);
}

bool ParseInlineImage(std::string_view content, int32_t& position, TPDFInlineImage& image) {
  image = TPDFInlineImage();
  if (content.size() >= static_cast<size_t>(INT32_MAX) || position < 1) return false;
  size_t pos = static_cast<size_t>(position) - 1;
  bool sawID = false;
  for (std::string_view token = NextInlineToken(content, pos); !token.empty(); token = NextInlineToken(content, pos)) {
    if (token == "ID") {
      sawID = true;
      break;
    }
    if (token == "/W" || token == "/Width") {
      image.Width = InlineInteger(NextInlineToken(content, pos));
    } else if (token == "/H" || token == "/Height") {
      image.Height = InlineInteger(NextInlineToken(content, pos));
    } else if (token == "/BPC" || token == "/BitsPerComponent") {
      image.BitsPerComponent = InlineInteger(NextInlineToken(content, pos));
    } else if (token == "/IM" || token == "/ImageMask") {
      if (NextInlineToken(content, pos) == "true") {
        image.ImageMask = true;
        image.ColorSpace = "/G";
      }
    } else if (token == "/I" || token == "/Interpolate") {
      image.Interpolate = NextInlineToken(content, pos) == "true";
    } else if (token == "/CS" || token == "/ColorSpace") {
      image.ColorSpace = InlineValue(content, pos, true);
    } else if (token == "/F" || token == "/Filter") {
      image.Filter = InlineValue(content, pos, true);
    } else if (token == "/D" || token == "/Decode") {
      image.Decode = InlineValue(content, pos, false);
    } else if (token == "/DP" || token == "/DecodeParms") {
      const std::string value = InlineValue(content, pos, false);
      image.DecodeParms = value.starts_with("[") ? value : "[ " + value + " ]";
    }
  }
  // "ID" and the one blank after it.
  if (!sawID || pos >= content.size()) return false;
  const size_t dataStart = pos + 1;  // 0-based index of the first data byte
  image.DataStart = static_cast<int32_t>(pos + 1);
  size_t dataEnd = std::string_view::npos;  // 0-based index after the last data byte
  size_t after = std::string_view::npos;    // 0-based index after "EI"
  if (image.Filter == "/DCTDecode") {
    // Bytes before the JPEG's start marker stay in the data (the decoder skips them); the walk starts
    // at the marker.
    size_t jpegStart = dataStart;
    if (content.substr(dataStart, 2) != "\xFF\xD8") {
      const size_t marker = content.substr(dataStart, kJPEGLeadWindow).find("\xFF\xD8\xFF");
      if (marker != std::string_view::npos) jpegStart = dataStart + marker;
    }
    const size_t end = WalkJPEG(content, jpegStart);
    if (end != std::string_view::npos) {
      dataEnd = std::min(end + 1, content.size());
      size_t p = dataEnd;
      for (std::string_view token = NextInlineToken(content, p); !token.empty(); token = NextInlineToken(content, p))
        if (token == "EI") {
          after = p;
          break;
        }
      if (after == std::string_view::npos) return false;
    }
  } else if (image.Filter.empty()) {
    int64_t components = 1;
    if (image.ColorSpace == "/DeviceRGB") components = 3;
    if (image.ColorSpace == "/DeviceCMYK") components = 4;
    const int64_t rowBytes =
        (static_cast<int64_t>(std::max(image.Width, 0)) * std::max(image.BitsPerComponent, 0) + 7) / 8;
    const int64_t expected =
        std::min<int64_t>(rowBytes * std::max(image.Height, 0) * components, static_cast<int64_t>(content.size()));
    const size_t from = std::min(content.size(), dataStart + static_cast<size_t>(expected));
    const size_t found = content.find("EI", from);
    if (found == std::string_view::npos) return false;
    dataEnd = found;
    after = found + 2;
  }
  if (dataEnd == std::string_view::npos &&
      (image.Filter == "/ASCII85Decode" || image.Filter.starts_with("[ /ASCII85Decode "))) {
    // ASCII85 text ends at "~>": the EI after it ends the image, whatever blank follows it (a line
    // end too). Before "~>", "EI" and a line end may be part of the text.
    const size_t tilde = content.find("~>", dataStart);
    if (tilde != std::string_view::npos) {
      const size_t found = FindDelimitedEI(content, tilde + 2, false);
      if (found != std::string_view::npos) {
        dataEnd = found;
        after = found + 2;
      }
    }
  }
  if (dataEnd == std::string_view::npos) {
    const size_t found = FindDelimitedEI(content, dataStart, image.Filter.find("/ASCII85Decode") != std::string::npos);
    if (found == std::string_view::npos) return false;
    dataEnd = found;
    after = found + 2;
  }
  dataEnd = std::max(dataEnd, dataStart);
  image.DataEnd = static_cast<int32_t>(dataEnd);
  image.ImageBytes.assign(content.substr(dataStart, dataEnd - dataStart));
  position = static_cast<int32_t>(after + 1);
  return true;
}

void TPDFImageDecoder::LoadInlineImage(const TPDFInlineImage& image) {
  FImageObject = nullptr;
  FFailure.clear();
  FDataRefused = false;
  FWidth = image.Width;
  FHeight = image.Height;
  FBitsPerComponent = image.BitsPerComponent;
  FFilter = image.Filter;
  FData = image.ImageBytes;
  FStoredSize = FData.size();
  FDecodeParms = image.DecodeParms;
  FDecode = image.Decode;
  FInterpolate = image.Interpolate;
  if (image.ImageMask) {
    FMaskKind = mkStencil;
    if (FBitsPerComponent == 0) FBitsPerComponent = 1;
  }
  // The colour space: the text read as a PDF object (a name or an array; a resource name reads as a
  // space no case converts).
  if (!FInlineStructure) FInlineStructure = std::make_unique<TPDFStructure>();
  FInlineStructure->SetObjectLimit(4096);
  if (!image.ImageMask && !image.ColorSpace.empty()) {
    std::string text = image.ColorSpace;
    FColorSpace = GetColorSpaceName(FInlineStructure->ParseObject(text));
  } else {
    FSpace.reset();
    FColorSpace = image.ColorSpace;
  }
  std::erase(FColorSpace, '/');
  // A single name still in short form.
  if (FFilter.find('[') == std::string::npos) {
    FFilter = ExpandInlineAbbreviation(FFilter);
    if (FFilter == "/JPEGDecode") FFilter = "/DCTDecode";
  }
  DecodeFilters();
}

}  // namespace kavrel
