/*
 * Turns a Type 1 font program, or a CFF program through TPDFCFFProgram, into glyph shapes that can
 * be drawn and measured. LoadFontFile splits the data into clear text, encrypted part and trailer,
 * then tokenizes the first two for encoding, matrix, subroutines and charstrings; LoadCFF hands
 * its data to the CFF reader. Drawing and measuring both go through CachedGlyph, which decodes a
 * name once into a list of command texts, turns that list into a path and keeps the result.
 * FCommands is the working list shared by the decoding steps, so each decode overwrites it. A
 * program has to be loaded before glyphs are asked for, and the private dictionary must be
 * tokenized before its charstrings can be decrypted, because it holds lenIV.
 */
#include "engine/fonts/uPDFType1.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "engine/fonts/uPDFGlyphCommands.h"
#include "engine/fonts/uPDFType2Charstring.h"
#include "engine/object/uPDFStructure.h"

namespace kavrel {

namespace {

bool IsWhite(unsigned char c) {
  return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

bool IsDelimiter(unsigned char c) {
  return c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}';
}

bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

bool IsLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The other name of an f ligature, as programs made from OpenType fonts call it ("ff" is "f_f"); empty
// for any other name. Only this way round: a program's "ff" does not stand for an asked "f_f".
std::string_view LigatureAlternate(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"ff", "f_f"}, {"fi", "f_i"}, {"fl", "f_l"}, {"ffi", "f_f_i"}, {"ffl", "f_f_l"}};
  for (const auto& [asked, other] : kNames)
    if (asked == name) return other;
  return {};
}

// Returns -1 for a character that is no hexadecimal digit, so callers can use the sign both to
// recognise hexadecimal data and to find its end.
int HexValue(unsigned char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text as an integer; 0 when it is not one.
int64_t AsInteger(std::string_view text) {
  // A result of 0 is ambiguous: callers for which a real 0 matters, such as those reading lenIV or
  // a subroutine index, also compare the text with "0".
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value);
  return r.ec == std::errc() && r.ptr == end ? value : 0;
}

// Unlike AsInteger this accepts a number followed by other text and reads the leading part. Text
// without a number, and a value that is infinite or not a number, give 0, so no such value reaches
// a matrix or a division.
double AsNumber(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end != text.c_str() && std::isfinite(value) ? value : 0;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Each plain byte is the cipher byte XORed with the high byte of a 16-bit running key: with Key
// 55665 (0xD971) the first byte is XORed with 0xD9. The next key depends on the cipher byte, not
// the plain one. Data no longer than SkipCount gives an empty string.
std::string DecryptType1(std::string_view Data, uint16_t Key, uint16_t SkipCount) {
  std::string plain;
  if (Data.size() > SkipCount) plain.reserve(Data.size() - SkipCount);
  uint32_t r = Key;
  for (size_t i = 0; i < Data.size(); ++i) {
    const uint32_t c = static_cast<unsigned char>(Data[i]);
    // The skipped leading bytes are left out of the result but still go through the key update
    // below; without that every later byte would be decrypted with the wrong key.
    if (i >= SkipCount) plain.push_back(static_cast<char>((c ^ (r >> 8)) & 0xFF));
    r = ((c + r) * 52845u + 22719u) & 0xFFFFu;
  }
  return plain;
}

// The table is built once, on the first call. An empty result stands for both a code outside 0 to
// 255 and a code without a glyph, which lets the accent handling in Interpret reject either with
// one test.
std::string StandardEncodingGlyphName(int32_t Code) {
  static const TGlyphNames names = [] {
    TGlyphNames n;
    GetEncodingGlyphNames(ekStandardEncoding, n);
    return n;
  }();
  if (Code < 0 || Code > 255 || names[Code] == ".notdef") return std::string();
  return names[Code];
}

TPDFType1Decoder::TPDFType1Decoder(std::string name) : TPDFFontRasterizer(std::move(name)) {
  FEncoding.fill(std::string());
}

bool TPDFType1Decoder::LoadFontFile(TPDFStream* stream, const std::string* decoded) {
  FKind = TPDFType1FontKind::Type1;
  FCFF.reset();
  FScale = 1.0;
  FMatrix = TFloatMatrix();
  FShapes.clear();
  if (stream == nullptr) return false;
  // A missing, non-numeric or non-finite entry reads as 0, which SplitFontFile refuses for the
  // first two parts. The clamp comes before the rounding because llround has no defined result for
  // a value beyond the integer's range.
  const auto length = [&](std::string_view key) -> int64_t {
    const TPDFDictionary* dict = stream->Dictionary();
    const TPDFNumeric* n = dict ? PDFCast<TPDFNumeric>(Resolve(dict->GetValue(key, false))) : nullptr;
    if (n == nullptr || !std::isfinite(n->GetValue())) return 0;
    return static_cast<int64_t>(std::llround(std::clamp(n->GetValue(), -1e15, 1e15)));
  };
  std::string own;
  // The stream is decoded here only when the caller has not passed the decoded bytes, and the
  // reference below then points at whichever string holds them, without a copy.
  if (!decoded) own = stream->GetDecodedData();
  const std::string& data = decoded ? *decoded : own;
  const int64_t length1 = length("Length1"), length2 = length("Length2"), length3 = length("Length3");
  // Producers get the lengths wrong often enough (PFB segment headers left in the data, a hexadecimal
  // encrypted part, the lengths of another version of the file) that a split the data does not back
  // gives way to the data's own structure.
  const bool split = SplitFontFile(data, length1, length2, length3);
  const bool pfb = !data.empty() && static_cast<unsigned char>(data[0]) == 0x80;
  // A hexadecimal encrypted part may start with the line break after "eexec" when Length1 stops short
  // of it.
  size_t first = 0;
  while (first < FEncrypted.size() && IsWhite(static_cast<unsigned char>(FEncrypted[first]))) ++first;
  // Four hexadecimal digits in a row mark the encrypted part as text. It then has to go through
  // SplitFontProgram, since SplitFontFile copies bytes as they are and decrypting the digits
  // themselves would give noise.
  bool hexEncrypted = FEncrypted.size() >= first + 4;
  for (size_t k = first; hexEncrypted && k < first + 4; ++k)
    hexEncrypted = HexValue(static_cast<unsigned char>(FEncrypted[k])) >= 0;
  if (!split || pfb || hexEncrypted || FClearText.find("eexec") == std::string::npos) {
    // SplitFontProgram empties the three parts before it looks at the data, so when it fails the
    // split by lengths is made again: an incomplete split still leaves something to parse.
    if (!SplitFontProgram(data)) SplitFontFile(data, length1, length2, length3);
  }
  ParseFontDictionary();
  ParsePrivateDictionary();
  return !FGlyphNames.empty();
}

// The font matrix stays at its default here because CachedGlyph takes a matrix for each glyph from
// the CFF program. The built-in encoding is copied so that both kinds of program offer their
// encoding through FEncoding.
bool TPDFType1Decoder::LoadCFF(std::string_view data) {
  FKind = TPDFType1FontKind::CFF;
  FShapes.clear();
  FCFF = std::make_unique<TPDFCFFProgram>();
  FCFF->ReadCFF(data);
  FScale = FCFF->Scale;
  FMatrix = TFloatMatrix();
  for (size_t code = 0; code < FEncoding.size(); ++code) FEncoding[code] = FCFF->BuiltinEncoding[code];
  return !FCFF->GlyphNames.empty();
}

const std::vector<std::string>& TPDFType1Decoder::ProgramGlyphNames() const {
  return FCFF ? FCFF->GlyphNames : FGlyphNames;
}

// Translates an asked name into the one the program uses. In a CID-keyed program "CID:12" becomes
// "GID:12" and other names pass through. Otherwise "GID:3" becomes the name at position 3 of the
// glyph list. An index that is unreadable or out of range leaves the name unchanged, and the
// lookup that follows then decides.
std::string TPDFType1Decoder::ProgramName(const std::string& glyphName) const {
  const bool cid = glyphName.rfind("CID:", 0) == 0, gid = glyphName.rfind("GID:", 0) == 0;
  if (CIDKeyed()) return cid ? "GID:" + glyphName.substr(4) : glyphName;
  if (!gid) return glyphName;
  const std::vector<std::string>& names = ProgramGlyphNames();
  int64_t index = -1;
  const char* first = glyphName.data() + 4;
  const char* last = glyphName.data() + glyphName.size();
  const auto r = std::from_chars(first, last, index);
  if (r.ec != std::errc() || r.ptr != last || index < 0 || static_cast<uint64_t>(index) >= names.size())
    return glyphName;
  int32_t fd = -1;
  // A program may really contain a glyph called "GID:3"; such a glyph wins over the reading of the
  // name as an index.
  const bool named = FCFF ? !FCFF->FindCharString(glyphName, fd).empty() : FGlyphIndex.count(glyphName) != 0;
  return named ? glyphName : names[static_cast<size_t>(index)];
}

// Both kinds of program leave their result in FCommands, so the path building in CachedGlyph needs
// no distinction. Each call replaces the list, so CachedGlyph can try one name after another
// without mixing their commands.
bool TPDFType1Decoder::LoadGlyphProgram(const std::string& glyphName) {
  if (FKind == TPDFType1FontKind::CFF) {
    FCommands.clear();
    FCFFWidth = 0;
    if (!FCFF) return false;
    TPDFType2Glyph glyph;
    const bool found = DecodeType2Glyph(*FCFF, glyphName, glyph);
    FCommands = std::move(glyph.Commands);
    FCFFWidth = glyph.Width;
    return found;
  }
  return DecodeType1Glyph(glyphName);
}

// Tries the program's own name, then the ligature's other name, then, if FByCharacter is set, a
// glyph that stands for the same character. A name that none of these finds is cached too, with
// Found false, so the search is not repeated. The glyph is held by pointer, so the returned
// reference survives the map growing.
const TPDFType1Decoder::TCachedGlyph& TPDFType1Decoder::CachedGlyph(const std::string& glyphName) {
  auto it = FShapes.find(glyphName);
  if (it != FShapes.end()) return *it->second;
  // The entry goes into the cache before the glyph is decoded: should decoding raise, the name keeps an
  // empty shape and is not decoded again.
  TCachedGlyph& glyph = *FShapes.emplace(glyphName, std::make_unique<TCachedGlyph>()).first->second;
  ++FDecodes;
  std::string programName = ProgramName(glyphName);
  bool found = LoadGlyphProgram(programName);
  if (const std::string_view other = LigatureAlternate(glyphName); !found && !other.empty()) {
    programName = other;
    found = LoadGlyphProgram(programName);
  }
  // The table from character to glyph name is built the first time a name needs it. When several
  // glyphs stand for one character the first in program order is kept. Names without a character
  // are left out, so looking up character 0 finds nothing.
  if (!found && FByCharacter) {
    if (!FCharacterGlyphsBuilt) {
      FCharacterGlyphsBuilt = true;
      for (const std::string& name : ProgramGlyphNames())
        if (const char16_t character = GlyphNameToUnicode(name); character != 0)
          FCharacterGlyphs.emplace(character, name);
    }
    const auto same = FCharacterGlyphs.find(GlyphNameToUnicode(glyphName));
    // The comparison avoids decoding again the name that has just failed.
    if (same != FCharacterGlyphs.end() && same->second != programName) {
      programName = same->second;
      found = LoadGlyphProgram(programName);
    }
  }
  if (!found) {
    FCommands.clear();
    return glyph;
  }
  if (FKind == TPDFType1FontKind::CFF) {
    glyph.Width = FCFFWidth;
    int32_t fd = -1;
    // The lookup is repeated only for the font dictionary index it yields, which selects the
    // matrix; in a program with several font dictionaries that matrix can differ from glyph to
    // glyph.
    if (FCFF) FCFF->FindCharString(programName, fd);
    glyph.Matrix = FCFF ? FCFF->MatrixFor(fd) : FMatrix;
  } else {
    // The width of the first hsbw or sbw: an accent's own side bearing command follows the base glyph's.
    for (const std::string& c : FCommands) {
      const bool hsbw = c.rfind("hsbw(", 0) == 0, sbw = c.rfind("sbw(", 0) == 0;
      if (!hsbw && !sbw) continue;
      std::string_view rest(c);
      rest.remove_prefix(rest.find('(') + 1);
      // The width is the second argument of hsbw and the third of sbw. From "hsbw(50,600)" one
      // argument is skipped, leaving "600)", and the cut at the parenthesis gives 600; from
      // "sbw(50,0,600,0)" two are skipped and the cut falls at the comma. The value stays in
      // charstring units: the font matrix is not applied.
      for (int skip = hsbw ? 1 : 2; skip > 0 && !rest.empty(); --skip) {
        const size_t comma = rest.find(',');
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
      }
      glyph.Width = ParsePDFNumber(rest.substr(0, rest.find_first_of(",)")));
      break;
    }
  }
  std::vector<TPDFGlyphPathSegment> path;
  BuildGlyphCommandPath(FCommands, path);
  bool open = false;  // the current subpath has drawn a segment and is not closed
  for (const TPDFGlyphPathSegment& s : path) {
    switch (s.Op) {
      case TPDFGlyphPathOp::MoveTo:
        // A contour the program leaves open is closed before the next one starts, and after the
        // loop for the last one. A move that follows another move closes nothing, as no segment
        // has been drawn.
        if (open) glyph.Shape.ClosePath();
        open = false;
        glyph.Shape.MoveTo(s.X1, s.Y1);
        break;
      case TPDFGlyphPathOp::LineTo:
        glyph.Shape.LineTo(s.X1, s.Y1);
        open = true;
        break;
      case TPDFGlyphPathOp::CurveTo:
        glyph.Shape.CurveTo(s.X1, s.Y1, s.X2, s.Y2, s.X3, s.Y3);
        open = true;
        break;
      case TPDFGlyphPathOp::ClosePath:
        glyph.Shape.ClosePath();
        open = false;
        break;
    }
  }
  if (open) glyph.Shape.ClosePath();
  // Set last, so that an entry whose decoding raised stays marked as not found and is not drawn
  // half built.
  glyph.Found = true;
  FCommands.clear();
  return glyph;
}

// Returns false with the canvas untouched when the glyph is not found. A glyph that exists but has
// no outline, such as a space, counts as found and returns true.
bool TPDFType1Decoder::BuildGlyph(TPDFGenericCanvas& canvas, const TFloatMatrix& matrix, double x, double y,
                                  const std::string& glyphName) {
  const TCachedGlyph& glyph = CachedGlyph(glyphName);
  if (!glyph.Found) return false;
  TFloatMatrix program = FMatrix, scaled;
  if (FKind == TPDFType1FontKind::CFF) program = glyph.Matrix;
  MultiplyMatrix(scaled, program, matrix);
  TFloatMatrix translation, drawing;
  SetMatrix(translation, 1, 0, 0, 1, x, y);
  MultiplyMatrix(drawing, translation, scaled);
  DrawGenericShape(canvas, glyph.Shape, drawing);
  return true;
}

// An empty result means the program has no such glyph, which a caller can thereby tell from a
// glyph whose width is 0.
std::optional<double> TPDFType1Decoder::GlyphWidth(const std::string& glyphName) {
  const TCachedGlyph& glyph = CachedGlyph(glyphName);
  if (!glyph.Found) return std::nullopt;
  return glyph.Width;
}

// Cuts the data by the stated lengths. True means that the data covered them all; a missing third
// length does not count against it. With 1000 bytes and lengths 300, 600 and 200 the trailer gets
// the last 100 bytes and the result is false, but the parts stay filled for a caller with nothing
// better.
bool TPDFType1Decoder::SplitFontFile(std::string_view Data, int64_t Length1, int64_t Length2, int64_t Length3) {
  FClearText.clear();
  FEncrypted.clear();
  FTrailer.clear();
  if (Length1 <= 0 || Length2 <= 0) return false;
  bool complete = true;
  size_t pos = 0;
  for (auto [length, part] : {std::pair{Length1, &FClearText}, {Length2, &FEncrypted}, {Length3, &FTrailer}}) {
    if (length <= 0) continue;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(length), Data.size() - pos));
    if (take < static_cast<uint64_t>(length)) complete = false;
    part->assign(Data.substr(pos, take));
    pos += take;
  }
  return complete;
}

// Splits by the data's own structure: by segment headers when the first byte is 0x80, else at the
// word "eexec". True needs a non-empty encrypted part and, with headers, segments that are not cut
// short.
bool TPDFType1Decoder::SplitFontProgram(std::string_view Data) {
  FClearText.clear();
  FEncrypted.clear();
  FTrailer.clear();
  if (!Data.empty() && static_cast<unsigned char>(Data[0]) == 0x80) {
    size_t pos = 0;
    bool complete = true;
    while (pos + 2 <= Data.size() && static_cast<unsigned char>(Data[pos]) == 0x80) {
      const int type = static_cast<unsigned char>(Data[pos + 1]);
      if (type == 3 || pos + 6 > Data.size()) break;
      uint32_t length = 0;
      // The length is stored lowest byte first, so it is gathered from the last byte back: the
      // bytes 00 02 00 00 give 512.
      for (int k = 3; k >= 0; --k) length = (length << 8) | static_cast<unsigned char>(Data[pos + 2 + k]);
      pos += 6;
      const size_t take = std::min<size_t>(length, Data.size() - pos);
      if (take < length) complete = false;
      // Text before any encrypted segment is clear text and text after one is the trailer.
      // Encrypted segments that follow each other are joined, so that they are decrypted as one
      // run with one key sequence.
      if (type == 1)
        (FEncrypted.empty() ? FClearText : FTrailer).append(Data.substr(pos, take));
      else if (type == 2)
        FEncrypted.append(Data.substr(pos, take));
      else
        break;
      pos += take;
    }
    return complete && !FEncrypted.empty();
  }
  const size_t eexec = Data.find("eexec");
  if (eexec == std::string_view::npos) return false;
  // The word "eexec" itself stays in the clear text; encrypted data begins after it and the white
  // space that follows.
  size_t pos = eexec + 5;
  FClearText.assign(Data.substr(0, pos));
  while (pos < Data.size() && (Data[pos] == ' ' || Data[pos] == '\t' || Data[pos] == '\r' || Data[pos] == '\n')) ++pos;
  bool hex = pos + 4 <= Data.size();
  for (size_t k = pos; hex && k < pos + 4; ++k) hex = HexValue(static_cast<unsigned char>(Data[k])) >= 0;
  if (!hex) {
    // Nothing marks the end of a binary encrypted part here, so everything up to the end of the
    // data goes into it and the trailer stays empty.
    FEncrypted.assign(Data.substr(pos));
    return !FEncrypted.empty();
  }
  // Holds the first digit of a pair, or -1 between pairs: "4" then "1" gives the byte 0x41. White
  // space may fall anywhere, even inside a pair; any other character ends the part, and a digit
  // left without a partner is dropped.
  int high = -1;
  for (; pos < Data.size(); ++pos) {
    const unsigned char c = static_cast<unsigned char>(Data[pos]);
    if (IsWhite(c)) continue;
    const int v = HexValue(c);
    if (v < 0) break;
    if (high < 0) {
      high = v;
    } else {
      FEncrypted.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  FTrailer.assign(Data.substr(pos));
  return !FEncrypted.empty();
}

// Splits program text into tokens. Names written with a slash keep it, while bare words get the
// prefix "/ps:", so "/def" and "def" cannot be confused. Charstring bytes become tokens of their
// own, but subroutines go straight into FSubrs and leave no bytes in the list. Reading stops at a
// byte that can start no token, and what was gathered until then is kept.
void TPDFType1Decoder::TokenizeProgram(std::string_view Text, std::vector<std::string>& Tokens) {
  Tokens.clear();
  FRDName = "RD";
  FNDName = "ND";
  FNPName = "NP";
  bool privateMode = false, subrsMode = false, charStringsMode = false, inProcedure = false;
  // A program that defines Subrs a second time (a synthetic or hybrid font) keeps its first array, as
  // FreeType keeps it: the entries of a later one are read past and dropped.
  bool laterSubrs = false;
  std::string lastName, previous, beforePrevious;
  const size_t n = Text.size();
  size_t pos = 0;
  const auto boundary = [&](size_t at) {
    return at >= n || IsWhite(static_cast<unsigned char>(Text[at])) ||
           IsDelimiter(static_cast<unsigned char>(Text[at]));
  };
  const auto learned = [&](const std::string& name) {
    return !name.empty() && Text.substr(pos, name.size()) == name && boundary(pos + name.size());
  };
  // The byte after the read-string name is skipped; the byte count comes from the token before it and is
  // cut to the data that follows.
  const auto binary = [&]() {
    // Exactly one separator byte is passed over. Skipping all white space would be wrong, as an
    // encrypted charstring may itself begin with such a byte.
    if (pos < n) ++pos;
    const int64_t count = AsInteger(previous);
    const size_t take = count <= 0 ? 0 : static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), n - pos));
    const std::string_view bytes = Text.substr(pos, take);
    pos += take;
    return bytes;
  };
  for (;;) {
    while (pos < n) {
      const unsigned char c = static_cast<unsigned char>(Text[pos]);
      if (IsWhite(c)) {
        ++pos;
      } else if (c == '%') {
        while (pos < n && Text[pos] != '\n' && Text[pos] != '\r') ++pos;
      } else {
        break;
      }
    }
    if (pos >= n) break;
    const unsigned char c = static_cast<unsigned char>(Text[pos]);
    std::string token;
    if (c == '[' || c == ']' || c == '{' || c == '}') {
      token.assign(1, static_cast<char>(c));
      // This test has to come before the one for numbers: many programs call their read procedure
      // "-|", whose first character would otherwise be taken for a number's sign. The boundary
      // check keeps a learned "|" from matching the start of "|-".
      ++pos;
    } else if (learned(FRDName) || learned(FNDName) || learned(FNPName)) {
      token = learned(FRDName) ? FRDName : learned(FNDName) ? FNDName : FNPName;
      pos += token.size();
    } else if (c == '-' || c == '.' || IsDigit(c)) {
      const size_t start = pos;
      bool dot = c == '.';
      ++pos;
      while (pos < n && (IsDigit(static_cast<unsigned char>(Text[pos])) || (Text[pos] == '.' && !dot))) {
        if (Text[pos] == '.') dot = true;
        ++pos;
      }
      token.assign(Text.substr(start, pos - start));
    } else if (c == '(') {
      // The token keeps its outer parentheses, and nested ones are counted so that the string ends
      // at its own closing one. An escaped parenthesis or backslash is passed over without
      // counting. An unterminated string ends the reading.
      const size_t start = pos;
      int32_t depth = 0;
      for (; pos < n; ++pos) {
        if (Text[pos] == '\\' && pos + 1 < n &&
            (Text[pos + 1] == '(' || Text[pos + 1] == ')' || Text[pos + 1] == '\\')) {
          ++pos;
        } else if (Text[pos] == '(') {
          ++depth;
        } else if (Text[pos] == ')' && --depth == 0) {
          break;
        }
      }
      if (pos >= n) break;
      ++pos;
      token.assign(Text.substr(start, pos - start));
    } else if (c == '<') {
      const size_t close = Text.find('>', pos + 1);
      if (close == std::string_view::npos || close == pos + 1) break;
      token.assign(Text.substr(pos + 1, close - pos - 1));
      pos = close + 1;
    } else if (c == '/' || IsLetter(c)) {
      const size_t start = pos;
      ++pos;
      while (!boundary(pos)) ++pos;
      token = c == '/' ? std::string(Text.substr(start, pos - start))
                       : "/ps:" + std::string(Text.substr(start, pos - start));
    } else {
      break;
    }

    if (token == "/Private") {
      privateMode = true;
    } else if (token == "/Subrs") {
      subrsMode = true;
      // Depends on FSubrs being empty when the private part's tokenizing starts;
      // ParsePrivateDictionary clears it for that reason.
      laterSubrs = !FSubrs.empty();
      charStringsMode = false;
    } else if (token == "/CharStrings") {
      charStringsMode = true;
      subrsMode = false;
    }
    // Programs choose their own names for the procedures that read and store binary data, so the
    // names are learned from the bodies. In "/-| {string currentfile exch readstring pop}" the
    // last literal name is "-|" and the body holds readstring, so "-|" becomes FRDName. Finding
    // the put procedure ends the learning.
    if (privateMode) {
      if (token[0] == '/' && !StartsWith(token, "/ps:")) {
        lastName = token.substr(1);
      } else if (token == "{") {
        inProcedure = true;
      } else if (token == "}") {
        inProcedure = false;
      } else if (inProcedure && token == "/ps:readstring") {
        FRDName = lastName;
      } else if (inProcedure && token == "/ps:def") {
        FNDName = lastName;
      } else if (inProcedure && token == "/ps:put") {
        FNPName = lastName;
        privateMode = false;
      }
    }
    if (subrsMode && token == FRDName) {
      // "dup index count RD": the subroutine is numbered by the index it is put under, as a PostScript
      // interpreter would number it; without a readable index, by its place in the file.
      int64_t number = static_cast<int64_t>(FSubrs.size());
      const int64_t index = AsInteger(beforePrevious);
      if (!beforePrevious.empty() && IsDigit(static_cast<unsigned char>(beforePrevious[0])) &&
          (index != 0 || beforePrevious == "0"))
        number = index;
      const std::string_view bytes = binary();
      if (!laterSubrs) {
        FSubrs.emplace_back(bytes);
        FSubrNumbers[number] = FSubrs.size() - 1;
      }
      beforePrevious = std::move(previous);
      previous = token;
      continue;
    }
    // The name that closes the array ends this mode, so that binary data read later is not stored
    // as a subroutine.
    if (subrsMode && token == FNDName) subrsMode = false;
    if (charStringsMode && token == FRDName) {
      // The bytes are pushed right behind the read name, which gives the sequence name, count,
      // read name, bytes that ParsePrivateDictionary relies on.
      Tokens.push_back(token);
      Tokens.emplace_back(binary());
      beforePrevious.clear();
      previous = Tokens.back();
      continue;
    }
    if (charStringsMode && token == "/ps:end") charStringsMode = false;
    Tokens.push_back(token);
    beforePrevious = std::move(previous);
    previous = std::move(token);
  }
}

bool TPDFType1Decoder::ParseFontDictionary() {
  // Standard encoding is set first and stays in force when the program names it or has no encoding
  // that can be read.
  GetEncodingGlyphNames(ekStandardEncoding, FEncoding);
  std::vector<std::string> tokens;
  TokenizeProgram(FClearText, tokens);
  ReadFontMatrix(tokens);
  for (size_t i = 0; i + 2 < tokens.size(); ++i) {
    if (tokens[i] != "/Encoding") continue;
    if (tokens[i + 1] == "/ps:StandardEncoding") return true;
    if (tokens[i + 2] != "/ps:array") continue;
    // Passes over the loop that usually fills the array with ".notdef", up to the first "dup".
    // From there a number sets the code and the next literal name goes under it: "dup 65 /A put"
    // stores "A" at 65. A code outside 0 to 255 is ignored.
    size_t j = i + 3;
    while (j < tokens.size() && tokens[j] != "/ps:dup") ++j;
    int64_t code = 0;
    for (; j < tokens.size() && tokens[j] != "/ps:def" && tokens[j] != "/ps:readonly"; ++j) {
      const std::string& t = tokens[j];
      const unsigned char first = static_cast<unsigned char>(t[0]);
      if (IsDigit(first) || first == '-' || first == '.') {
        code = static_cast<int64_t>(std::llround(std::clamp(AsNumber(t), -1e9, 1e9)));
      } else if (first == '/' && !StartsWith(t, "/ps:") && code >= 0 && code <= 255) {
        FEncoding[static_cast<size_t>(code)] = t.substr(1);
      }
    }
    return true;
  }
  return false;
}

bool TPDFType1Decoder::ParsePrivateDictionary() {
  // The old subroutines must go before the tokenizer runs: it appends to this list, and takes a
  // filled list as a sign that the array has already been read.
  FSubrs.clear();
  FSubrNumbers.clear();
  std::vector<std::string> tokens;
  TokenizeProgram(DecryptType1(FEncrypted, 55665, 4), tokens);
  FLenIV = 4;
  const auto lenIV = std::find(tokens.begin(), tokens.end(), "/lenIV");
  if (lenIV != tokens.end() && lenIV + 1 != tokens.end()) {
    const std::string& t = *(lenIV + 1);
    const int64_t v = AsInteger(t);
    // The text is compared with "0" because an unreadable value also converts to 0 and should
    // leave the default of 4. A value of -1 is masked to 0xFFFF and comes back as -1, the sign
    // PlainCharString tests.
    if (v != 0 || t == "0") FLenIV = static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF));
  }
  const auto charStrings = std::find(tokens.begin(), tokens.end(), "/CharStrings");
  // The token may not be the first one, since the loop below starts by looking at the token before
  // it.
  if (charStrings != tokens.end() && charStrings != tokens.begin()) {
    FGlyphNames.clear();
    FCharStrings.clear();
    FGlyphIndex.clear();
    const size_t p = static_cast<size_t>(charStrings - tokens.begin());
    int64_t count = p + 1 < tokens.size() ? AsInteger(tokens[p + 1]) : 0;
    for (size_t i = p; count != 0 && i + 2 < tokens.size(); ++i) {
      // With the read name at i + 1, the token at i is the byte count, i - 1 the glyph name and i
      // + 2 the encrypted bytes. The loop ends when the declared number of glyphs has been read or
      // the tokens run out.
      if (tokens[i + 1] != FRDName) continue;
      const std::string& name = tokens[i - 1];
      FGlyphNames.push_back(name.substr(std::min<size_t>(1, name.size())));
      FCharStrings.push_back(std::move(tokens[i + 2]));
      // A name defined twice takes its last definition, as the PostScript dictionary would.
      FGlyphIndex[FGlyphNames.back()] = FGlyphNames.size() - 1;
      --count;
    }
  }
  return true;
}

// Stores the matrix multiplied by 1000, so the usual 0.001 becomes 1 and glyph units count as
// thousandths; a program with 0.0005 gets 0.5. The defaults are set first, so each early return
// leaves a usable matrix and a scale of 1.
void TPDFType1Decoder::ReadFontMatrix(const std::vector<std::string>& tokens) {
  FMatrix = TFloatMatrix();
  FScale = 1.0;
  const auto at = std::find(tokens.begin(), tokens.end(), "/FontMatrix");
  if (at == tokens.end()) return;
  const size_t p = static_cast<size_t>(at - tokens.begin());
  if (p + 8 > tokens.size() || (tokens[p + 1] != "[" && tokens[p + 1] != "{")) return;
  double m[6];
  for (size_t k = 0; k < 6; ++k) {
    const std::string& t = tokens[p + 2 + k];
    const unsigned char first = static_cast<unsigned char>(t[0]);
    if (!IsDigit(first) && first != '-' && first != '.') return;
    m[k] = AsNumber(t);
  }
  // A matrix that maps every glyph onto a line (or beyond the doubles) draws nothing sensible: the
  // program's units are then taken as thousandths, as for a program without a FontMatrix.
  const double det = m[0] * m[3] - m[1] * m[2];
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return;
  for (double& v : m) v *= 1000;
  SetMatrix(FMatrix, m[0], m[1], m[2], m[3], m[4], m[5]);
  // A matrix that turns glyphs by a right angle has 0 here; the scale then stays 1 rather than
  // becoming 0.
  if (m[0] != 0) FScale = m[0];
}

std::string TPDFType1Decoder::FindCharString(std::string_view GlyphName) const {
  const auto it = FGlyphIndex.find(std::string(GlyphName));
  return it == FGlyphIndex.end() ? std::string() : FCharStrings[it->second];
}

// An unknown number gives an empty string, which Interpret runs as nothing, so a call to a missing
// subroutine only uses up its operand.
std::string TPDFType1Decoder::GetType1Subr(int64_t Number) const {
  const auto it = FSubrNumbers.find(Number);
  return it == FSubrNumbers.end() ? std::string() : PlainCharString(FSubrs[it->second]);
}

std::string TPDFType1Decoder::PlainCharString(std::string_view Encrypted) const {
  // A negative lenIV marks charstrings that are not encrypted at all.
  if (FLenIV < 0) return std::string(Encrypted);
  return DecryptType1(Encrypted, 4330, static_cast<uint16_t>(FLenIV));
}

// Resets everything the interpreter carries between steps, so nothing from an earlier glyph leaks
// in. A missing glyph and one with an empty charstring both return false, which sends CachedGlyph
// on to its other names.
bool TPDFType1Decoder::DecodeType1Glyph(std::string_view GlyphName) {
  FCommands.clear();
  FPSStack.clear();
  FFlex = TFlexState();
  // The budget is set once per glyph and shared by all nested calls. The nesting limit alone would
  // not do, since subroutines that call each other repeatedly multiply the work at every level.
  FBudget = kMaxType1Operations;
  FStopped = false;
  const std::string charString = PlainCharString(FindCharString(GlyphName));
  if (charString.empty()) return false;
  Interpret(charString, 0);
  return true;
}

namespace {

// An entry of the command list that is a number rather than a command.
bool IsNumberText(const std::string& entry) {
  if (entry.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(entry[0]);
  return IsDigit(first) || first == '-' || first == '.';
}

}  // namespace

// FCommands serves as operand stack and output at once. Numbers are appended as text, and a
// command takes its operands off the end and appends its own text. The bytes 239, 189, 21 first
// add "100" and "50", then replace them with "rmoveto(100,50)". Since the last operand comes off
// first, operands are read in reverse and written back in order.
void TPDFType1Decoder::Interpret(std::string_view Bytes, int32_t Depth) {
  // An operand is the last entry of the command list, or an empty text when the list is empty. An entry
  // that is a command rather than a number enters an argument as "0", so that commands never nest into
  // ever longer texts.
  const auto operand = [this]() {
    if (FCommands.empty()) return std::string();
    std::string text = std::move(FCommands.back());
    FCommands.pop_back();
    if (text.find('(') != std::string::npos || text.size() > 32) return std::string("0");
    return text;
  };
  const auto command = [this](const char* name, std::initializer_list<const std::string*> args, const char* label) {
    std::string c = name;
    c += '(';
    bool first = true;
    for (const std::string* a : args) {
      if (!first) c += ',';
      c += *a;
      first = false;
    }
    c += ')';
    if (label) {
      c += ' ';
      c += label;
    }
    FCommands.push_back(std::move(c));
  };
  const std::string zero = "0";
  const auto moveTo = [&](const std::string& dx, const std::string& dy) {
    // During a flex the moves only deliver points: with Counter at 3 the pair goes into entries 6
    // and 7. Emitting them as moves would break the contour apart. Outside a flex, or beyond the
    // seventh point, the move is written as usual.
    if (FFlex.On && FFlex.Counter >= 0 && FFlex.Counter <= 6) {
      FFlex.Points[FFlex.Counter * 2] = dx;
      FFlex.Points[FFlex.Counter * 2 + 1] = dy;
    } else {
      command("rmoveto", {&dx, &dy}, nullptr);
    }
  };
  const auto component = [&](int64_t code) {
    // Clamping before narrowing keeps an oversized code from wrapping round to a valid one; -1 and
    // 256 both give an empty name.
    const std::string name = StandardEncodingGlyphName(static_cast<int32_t>(std::clamp<int64_t>(code, -1, 256)));
    return name.empty() ? std::string() : PlainCharString(FindCharString(name));
  };

  const size_t n = Bytes.size();
  size_t i = 0;
  while (i < n && !FStopped) {
    if (--FBudget < 0) {
      FStopped = true;
      break;
    }
    const int v = static_cast<unsigned char>(Bytes[i]);
    if (v >= 32) {
      int64_t number = 0;
      if (v <= 246) {
        // One byte covers -107 to 107.
        number = v - 139;
        i += 1;
      } else if (v <= 254) {
        if (i + 1 >= n) {
          ++i;
          continue;
        }
        const int w = static_cast<unsigned char>(Bytes[i + 1]);
        // Two bytes cover 108 to 1131 and the same range below zero: 248 followed by 236 gives 256
        // + 236 + 108 = 600, and 251 followed by 0 gives -108.
        number = v <= 250 ? (v - 247) * 256 + w + 108 : -(v - 251) * 256 - w - 108;
        i += 2;
      } else {
        if (i + 5 >= n) {
          ++i;
          continue;
        }
        uint32_t u = 0;
        for (size_t k = 1; k <= 4; ++k) u = (u << 8) | static_cast<unsigned char>(Bytes[i + k]);
        // The four bytes, highest first, are a signed whole number; fractions come only from the
        // division command.
        number = static_cast<int32_t>(u);
        i += 5;
      }
      FCommands.push_back(std::to_string(number));
      continue;
    }
    ++i;
    switch (v) {
      case 1:
      case 3: {
        const std::string d = operand(), a = operand();
        command(v == 1 ? "hstem" : "vstem", {&a, &d}, nullptr);
        break;
      }
      case 4: {
        const std::string dy = operand();
        moveTo(zero, dy);
        break;
      }
      case 5: {
        const std::string dy = operand(), dx = operand();
        command("rlineto", {&dx, &dy}, nullptr);
        break;
      }
      case 6: {
        const std::string dx = operand();
        command("rlineto", {&dx, &zero}, nullptr);
        break;
      }
      case 7: {
        const std::string dy = operand();
        command("rlineto", {&zero, &dy}, nullptr);
        break;
      }
      case 8: {
        const std::string dy3 = operand(), dx3 = operand(), dy2 = operand(), dx2 = operand(), dy1 = operand(),
                          dx1 = operand();
        command("rrcurveto", {&dx1, &dy1, &dx2, &dy2, &dx3, &dy3}, "rr");
        break;
      }
      case 9:
        FCommands.emplace_back("closepath");
        break;
      case 10: {
        if (FCommands.empty()) {
          // No subroutine number: the glyph ends here.
          FStopped = true;
          break;
        }
        const int64_t number = AsInteger(operand());
        // Beyond the nesting limit the call is left out and the charstring goes on, so a
        // subroutine that calls itself comes to an end.
        if (Depth < kMaxType1Nesting) Interpret(GetType1Subr(number), Depth + 1);
        break;
      }
      case 12: {
        if (i >= n) return;
        const int e = static_cast<unsigned char>(Bytes[i]);
        ++i;
        switch (e) {
          case 0:
            FCommands.emplace_back("dotsection");
            break;
          case 1:
            FCommands.emplace_back("vstem3");
            break;
          case 2:
            FCommands.emplace_back("hstem3");
            break;
          case 6: {
            // The operands come off the list as accent code, base code, then the accent's offset
            // and side bearing. They are taken before the checks, so a rejected accent command
            // does not leave them behind for the next command.
            const int64_t achar = AsInteger(operand()), bchar = AsInteger(operand());
            const std::string ady = operand(), adx = operand(), asb = operand();
            if (StandardEncodingGlyphName(static_cast<int32_t>(std::clamp<int64_t>(bchar, -1, 256))).empty() ||
                StandardEncodingGlyphName(static_cast<int32_t>(std::clamp<int64_t>(achar, -1, 256))).empty() ||
                Depth >= kMaxType1Nesting)
              break;
            // The base glyph's commands are written first, then the offset, then the accent's
            // commands, so that whoever reads the list meets the offset just before the outline it
            // applies to.
            Interpret(component(bchar), Depth + 1);
            command("seac", {&asb, &adx, &ady}, nullptr);
            Interpret(component(achar), Depth + 1);
            break;
          }
          case 7: {
            const std::string wy = operand(), wx = operand(), sby = operand(), sbx = operand();
            command("sbw", {&sbx, &sby, &wx, &wy}, nullptr);
            break;
          }
          case 12: {
            const double num2 = AsNumber(operand()), num1 = AsNumber(operand());
            char text[64];
            // A division by 0 gives 0. The clamp bounds the length of the text, which keeps it
            // within the buffer and below the 32 characters above which an operand is read as "0".
            std::snprintf(text, sizeof text, "%.6f", num2 == 0 ? 0.0 : std::clamp(num1 / num2, -1e15, 1e15));
            FCommands.emplace_back(text);
            break;
          }
          case 16: {
            // othersubr# and the count of its arguments, then the arguments, the last one first: numbers
            // only (a count beyond them takes no command off the list).
            const int64_t othersubr = AsInteger(operand());
            const int64_t count = std::clamp<int64_t>(AsInteger(operand()), 0, kMaxOtherSubrArguments);
            FOtherSubrArguments.clear();
            for (int64_t k = 0; k < count && !FCommands.empty() && IsNumberText(FCommands.back()); ++k)
              FOtherSubrArguments.push_back(operand());
            const auto argument = [&](size_t k) {
              return k < FOtherSubrArguments.size() ? FOtherSubrArguments[k] : std::string();
            };
            if (othersubr == 0) {
              // The end of a flex: the final point comes back for setcurrentpoint, x first.
              if (FFlex.Counter == 7) {
                const std::string* p = FFlex.Points;
                command("flex",
                        {&p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7], &p[8], &p[9], &p[10], &p[11], &p[12],
                         &p[13]},
                        nullptr);
              }
              FFlex = TFlexState();
              // Arguments were collected last first, so argument 0 is y and argument 1 is x.
              // Pushing y and then x makes the first pop give x and the second y, the order
              // setcurrentpoint expects.
              FPSStack.push_back(argument(0));
              FPSStack.push_back(argument(1));
            } else if (othersubr == 1) {
              FFlex.On = true;
              FFlex.Counter = 0;
            } else if (othersubr == 2) {
              // Each call closes one point, so the moves fill entries 0 to 6 and a complete flex
              // leaves 7. The limit keeps a long run of calls from overflowing the counter.
              if (FFlex.Counter < INT32_MAX) ++FFlex.Counter;
            } else if (othersubr == 12 || othersubr == 13) {
              // Counter control: its arguments are hints only.
            } else {
              // Hint replacement (3) gives back the number of the subroutine that holds the new hints,
              // which the charstring then calls ("subr# 1 3 callothersubr pop callsubr"); any other
              // othersubr gives back its arguments, the first one first, as FreeType gives them.
              for (std::string& a : FOtherSubrArguments) FPSStack.push_back(std::move(a));
            }
            break;
          }
          case 17:
            if (FPSStack.empty()) {
              // A pop with nothing to give still supplies a number, so the command after it does
              // not take an earlier entry as its operand.
              FCommands.emplace_back("0");
            } else {
              FCommands.push_back(std::move(FPSStack.back()));
              FPSStack.pop_back();
            }
            break;
          case 33: {
            const std::string y = operand(), x = operand();
            command("setcurrentpoint", {&x, &y}, nullptr);
            break;
          }
          default:
            break;
        }
        break;
      }
      case 13: {
        const std::string wx = operand(), sbx = operand();
        command("hsbw", {&sbx, &wx}, nullptr);
        break;
      }
      case 14:
        FCommands.emplace_back("endchar");
        break;
      case 21: {
        const std::string dy = operand(), dx = operand();
        moveTo(dx, dy);
        break;
      }
      case 22: {
        const std::string dx = operand();
        moveTo(dx, zero);
        break;
      }
      case 30: {
        // This curve starts vertically and ends horizontally, so only four numbers are stored and
        // the two missing ones are written as 0; the next command is its mirror image.
        const std::string dx3 = operand(), dy2 = operand(), dx2 = operand(), dy1 = operand();
        command("rrcurveto", {&zero, &dy1, &dx2, &dy2, &dx3, &zero}, "vh");
        break;
      }
      case 31: {
        const std::string dy3 = operand(), dy2 = operand(), dx2 = operand(), dx1 = operand();
        command("rrcurveto", {&dx1, &zero, &dx2, &dy2, &zero, &dy3}, "hv");
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace kavrel
