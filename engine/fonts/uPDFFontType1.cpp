// Type 1 font resources from a program file and its metrics file, and packaged TrueType fonts: the
// readers of PFM, AFM, PFB/PFA and packaged font files, and the builders of their font dictionaries.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "engine/fonts/uPDFFont.h"
#include "engine/fonts/uPDFFontConst.h"
#include "engine/fonts/uPDFType1.h"
#include "engine/object/uPDFStructure.h"
#include "engine/object/uPDFUnicode.h"
#include "platform/pfFiles.h"

namespace kavrel {

namespace {

// Turns Type 1 metrics and program files, and packaged TrueType fonts, into PDF font dictionaries
// with embedded programs. The readers work on a whole file held as bytes and fill plain records:
// the PFM, AFM and PFB/PFA readers answer unusable metrics data with an empty or partly filled
// record, while the packaged reader raises. The two TPDFFont loaders take these records, embed the
// program as an indirect stream, hang it on a descriptor, and put the descriptor into FontDict,
// whose reference ends up in FontReference. Along the way they copy name, code range, widths,
// ascent, descent and box into the font object's own fields.
uint32_t U16At(std::string_view d, size_t at) {
  return static_cast<uint8_t>(d[at]) | static_cast<uint32_t>(static_cast<uint8_t>(d[at + 1])) << 8;
}

// Little-endian like U16At, on which it is built. Neither checks bounds, so a caller must already
// know that bytes at to at + 3 exist.
uint32_t U32At(std::string_view d, size_t at) {
  return U16At(d, at) | U16At(d, at + 2) << 16;
}

// The detour through uint16_t lets the top bit become the sign: the bytes 38 FF read as 65336 and
// come out as -200.
int32_t S16At(std::string_view d, size_t at) {
  return static_cast<int16_t>(static_cast<uint16_t>(U16At(d, at)));
}

// Counts the zero byte as blank, which std::isspace does not. Trimmed, the FontName scan and the
// trailer search in ReadPFBFromBytes all depend on this set.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

// The whole content of a file; false when it cannot be opened.
bool ReadWholeFile(const std::u16string& fileName, std::string& data) {
  if (!FileExistsWide(fileName)) return false;
  // Opening and reading both report failure by raising. Every standard exception becomes false
  // here, so ReadFileWith can answer with an empty result instead of passing the error on.
  try {
    TZeltFileStream file(fileName, 0);
    data = file.ReadAll();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// What a reader of bytes makes of a whole file; the reader's empty result when the file cannot be read.
template <class TResult>
TResult ReadFileWith(const std::u16string& fileName, TResult (*read)(std::string_view)) {
  std::string data;
  return ReadWholeFile(fileName, data) ? read(data) : TResult{};
}

// Reads the integers of a clear-text entry such as "/FontBBox {-210 -299 1032 1075} readonly def": each
// number is found by skipping to the next digit or minus sign; a fraction after a decimal point is
// dropped with its digits, so it is not taken for the next number.
std::array<int32_t, 4> ReadBBoxNumbers(std::string_view text) {
  std::array<int32_t, 4> box{};
  size_t pos = 0;
  // Values that the text does not supply stay 0, because the array starts zeroed and the loop
  // stops at the end of the text.
  for (int32_t& value : box) {
    while (pos < text.size() && text[pos] != '-' && !std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos >= text.size()) break;
    const bool negative = text[pos] == '-';
    if (negative) ++pos;
    int64_t v = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      // Further digits are skipped once v has reached 100000000, so the largest result is
      // 999999999, which fits an int32_t with either sign.
      if (v < 100000000) v = v * 10 + (text[pos] - '0');
      ++pos;
    }
    // For "-210.75 -299" the digits 75 are passed over here; otherwise the box would read -210,
    // 75, -299 and every later value would shift by one place.
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
    }
    value = static_cast<int32_t>(negative ? -v : v);
  }
  return box;
}

// The numbers of an AFM value; 0 for text that is not a number.
int32_t AfmNumber(std::string_view text) {
  // strtod needs a terminated string, which a view into the file is not, hence the copy; 32
  // characters bound its cost on a very long line.
  std::string s(text.substr(0, 32));
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || !std::isfinite(v)) return 0;
  // Converting a double outside the int32_t range is undefined, so the clamp has to come before
  // the cast. "-15.5" gives -15.
  return static_cast<int32_t>(std::clamp(v, -1e9, 1e9));  // truncated toward zero
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The lower-case extension of a file name with its dot ("" when there is none).
size_t ExtensionStart(const std::string& name) {
  // The result is an index, not the text. Without an extension it is the length of the name, so
  // substr(0, index) is the whole name and substr(index) is empty. A dot in a directory does not
  // count: "fonts.d/cmr10" gives 13.
  const size_t dot = name.rfind('.');
  const size_t slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name.size();
  return dot;
}

// A stream of a font program, Flate-compressed when asked.
TPDFStream* NewProgramStream(TPDFStructure& s, const std::string& program, bool compress) {
  TPDFStream* stream = s.NewStream(std::string());
  stream->StoreData(program, compress);
  return stream;
}

// The array carries no codes of its own: entry i belongs to code FirstChar + i, so it must be
// written with the FirstChar that goes with these widths.
TPDFArray* WidthsArray(TPDFStructure& s, const TWidthsArray& widths) {
  TPDFArray* a = s.NewArray();
  a->Reserve(static_cast<int32_t>(widths.size()));
  for (int32_t w : widths) a->Add(s.NewNumeric(w));
  return a;
}

}  // namespace

// ---- Readers ---------------------------------------------------------------------------------------------

TPFMInfo ReadPFMInfoFromBytes(std::string_view d) {
  TPFMInfo info;
  // The fixed header reaches up to the extent table's offset (bytes 123..126).
  if (d.size() < 127) return info;
  // Version, the file's own record of its size, and the type word must all match. Otherwise the
  // record goes back empty, which a caller sees as an empty FontName and no Widths.
  const uint32_t version = U16At(d, 0);
  if ((version != 256 && version != 512) || U32At(d, 2) != d.size() || U16At(d, 66) != 129) return info;
  info.Italic = d[80] == 1;
  info.Symbol = d[85] == 2;
  const uint8_t pitch = static_cast<uint8_t>(d[90]);
  // Bits 16 and 32 are read as a pair: 16 without 32 means serif, both together (48) mean fixed
  // pitch, so one font never gets both flags. Bit 64 is tested independently.
  info.Serif = (pitch & 16) != 0 && (pitch & 32) == 0;
  info.FixedPitch = (pitch & 16) != 0 && (pitch & 32) != 0;
  info.Script = (pitch & 64) != 0;
  info.AvgWidth = static_cast<int32_t>(U16At(d, 91));
  info.MaxWidth = static_cast<int32_t>(U16At(d, 93));
  info.FirstChar = static_cast<uint8_t>(d[95]);
  info.LastChar = static_cast<uint8_t>(d[96]);
  const uint32_t face = U32At(d, 105);
  // The name runs to its terminating zero byte, or to the end of the file when there is none. An
  // offset beyond the file leaves FontName empty.
  if (face < d.size()) {
    const std::string_view rest = d.substr(face);
    info.FontName.assign(rest.substr(0, rest.find('\0')));
  }
  // Held in 64 bits so that the bounds test cannot wrap: an offset of 0xFFFFFFF0 plus 24 would be
  // 8 in 32 bits and pass.
  const uint64_t ext = U32At(d, 119);
  if (ext + 24 <= d.size()) {
    info.CapHeight = S16At(d, ext + 14);
    info.Ascent = S16At(d, ext + 18);
    info.Descent = S16At(d, ext + 20);
    // Descent is kept zero or negative, as a PDF descriptor expects; files that store the depth as
    // a positive number are turned round here, before the range test below.
    if (info.Descent > 0) info.Descent = -info.Descent;
    // The table holds tenths of a degree, and the division truncates: -155 becomes -15.
    info.ItalicAngle = S16At(d, ext + 22) / 10;
    // One implausible value discredits the whole table, so all four fields return to 0 rather than
    // mixing good and bad numbers.
    if (info.CapHeight < 0 || info.CapHeight > 2000 || info.Ascent < 0 || info.Ascent > 2000 || info.Descent < -500)
      info.ItalicAngle = info.CapHeight = info.Ascent = info.Descent = 0;
  }
  const uint64_t extent = U32At(d, 123);
  if (info.LastChar >= info.FirstChar) {
    // One entry per code, both ends included: codes 32 to 255 give 224 widths. The size is fixed
    // before reading, so it agrees with FirstChar and LastChar even when the table is cut short.
    info.Widths.assign(static_cast<size_t>(info.LastChar - info.FirstChar + 1), 0);
    for (size_t i = 0; i < info.Widths.size(); ++i) {
      const uint64_t at = extent + 2 * i;
      if (at + 2 > d.size()) break;  // the rest of a table cut by the end of the file reads 0
      info.Widths[i] = static_cast<int32_t>(U16At(d, static_cast<size_t>(at)));
    }
  }
  return info;
}

TPFMInfo ReadPFMInfo(const std::u16string& fileName) {
  return ReadFileWith(fileName, ReadPFMInfoFromBytes);
}

TPFMInfo ReadAFMInfoFromBytes(std::string_view d) {
  TPFMInfo info;
  if (d.substr(0, 16) != "StartFontMetrics") return info;
  // A glyph with a code of its own. Glyphs without one (code -1) are found only by name, through
  // widthOfName.
  struct TChar {
    int32_t Code;
    int32_t Width;
  };
  std::vector<TChar> byCode;
  std::unordered_map<std::string, int32_t> widthOfName;
  std::array<int32_t, 4> box{};
  bool inMetrics = false;
  size_t pos = 0;
  while (pos < d.size()) {
    // Either line-end character ends a line, so CR, LF and CRLF files all work; a CRLF merely adds
    // an empty line, whose empty key matches nothing.
    size_t end = d.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = d.size();
    std::string_view line = Trimmed(d.substr(pos, end - pos));
    pos = end + 1;
    const size_t gap = line.find_first_of(" \t");
    const std::string_view key = line.substr(0, gap);
    const std::string_view value = gap == std::string_view::npos ? std::string_view() : Trimmed(line.substr(gap));
    if (key == "StartCharMetrics") {
      inMetrics = true;
    } else if (key == "EndCharMetrics") {
      inMetrics = false;
    } else if (inMetrics && key == "C") {
      // C code ; WX width ; N name ; B ... ;
      int32_t code = -1, width = 0;
      std::string name;
      size_t at = 0;
      // Walks the fields between semicolons: "C 65 ; WX 722 ; N A ; B 15 0 706 674 ;" yields code
      // 65, width 722 and name "A", and the box field is ignored. A missing final semicolon is
      // treated as if it stood at the end of the line.
      while (at <= line.size()) {
        size_t semi = line.find(';', at);
        if (semi == std::string_view::npos) semi = line.size();
        const std::string_view item = Trimmed(line.substr(at, semi - at));
        const size_t space = item.find_first_of(" \t");
        const std::string_view k = item.substr(0, space);
        const std::string_view v = space == std::string_view::npos ? std::string_view() : Trimmed(item.substr(space));
        if (k == "C")
          code = AfmNumber(v);
        else if (k == "WX" || k == "W0X")
          width = AfmNumber(v);
        else if (k == "N")
          name.assign(v);
        at = semi + 1;
      }
      // The range test also protects the later indexing of the 256-entry widths table.
      if (code >= 0 && code <= 255) byCode.push_back({code, width});
      // emplace keeps the first width when a name occurs twice.
      if (!name.empty()) widthOfName.emplace(std::move(name), width);
      info.MaxWidth = std::max(info.MaxWidth, width);
    } else if (key == "FontName") {
      info.FontName.assign(value);
    } else if (key == "FontBBox") {
      box = ReadBBoxNumbers(value);
    } else if (key == "ItalicAngle") {
      info.ItalicAngle = AfmNumber(value);
    } else if (key == "CapHeight") {
      info.CapHeight = AfmNumber(value);
    } else if (key == "Ascender") {
      info.Ascent = AfmNumber(value);
    } else if (key == "Descender") {
      // The sign in the file does not matter: 207 and -207 both become -207.
      info.Descent = -std::abs(AfmNumber(value));
    } else if (key == "IsFixedPitch") {
      info.FixedPitch = value == "true";
    } else if (key == "EncodingScheme" || key == "CharacterSet") {
      if (value == "FontSpecific" || value == "Special") info.Symbol = true;
    }
  }
  info.Italic = info.ItalicAngle != 0;
  // Only when both values are missing or zero does the font box stand in: a box of -168 -218 1000
  // 898 gives Ascent 898 and Descent -218.
  if (info.Ascent == 0 && info.Descent == 0) {
    info.Ascent = box[3];
    info.Descent = -std::abs(box[1]);
  }
  std::array<int32_t, 256> widths{};
  // A symbol font keeps its own codes. Others are laid out by glyph name in WinAnsi order,
  // matching the Encoding that LoadType1Font writes: Eacute, often listed with code -1, gets its
  // width at code 201.
  if (info.Symbol) {
    for (const TChar& c : byCode) widths[static_cast<size_t>(c.Code)] = c.Width;
  } else {
    TGlyphNames names;
    GetEncodingGlyphNames(ekWinAnsiEncoding, names);
    for (size_t code = 0; code < 256; ++code) {
      if (names[code].empty()) continue;
      auto it = widthOfName.find(names[code]);
      if (it != widthOfName.end()) widths[code] = it->second;
    }
  }
  // Trims codes without a positive width from both ends; gaps inside the range stay as 0, so the
  // positions in Widths still match the codes.
  int32_t first = 0, last = 255;
  while (first < 255 && widths[static_cast<size_t>(first)] <= 0) ++first;
  while (last > first && widths[static_cast<size_t>(last)] <= 0) --last;
  if (widths[static_cast<size_t>(first)] <= 0) return info;  // no encoded glyph: no widths
  info.FirstChar = first;
  info.LastChar = last;
  info.Widths.assign(widths.begin() + first, widths.begin() + last + 1);
  // Zero entries are gaps, not narrow glyphs, and are left out of the average: 250, 0, 500 gives
  // 375. The sum is 64-bit because AfmNumber allows widths up to 1e9.
  int64_t sum = 0, count = 0;
  for (int32_t w : info.Widths)
    if (w > 0) sum += w, ++count;
  info.AvgWidth = count ? static_cast<int32_t>(sum / count) : 0;
  return info;
}

TPFMInfo ReadAFMInfo(const std::u16string& fileName) {
  return ReadFileWith(fileName, ReadAFMInfoFromBytes);
}

TPFBFile ReadPFBFromBytes(std::string_view d) {
  TPFBFile pfb;
  std::string_view clear;
  // A first byte of 128 marks the segmented PFB form. Each segment starts with that byte, a type
  // byte and, for types 1 and 2, a four-byte length.
  if (!d.empty() && static_cast<uint8_t>(d[0]) == 128) {
    size_t pos = 0;
    bool binarySeen = false;
    while (pos + 2 <= d.size() && static_cast<uint8_t>(d[pos]) == 128) {
      const uint8_t type = static_cast<uint8_t>(d[pos + 1]);
      if (type == 3) break;
      if (type != 1 && type != 2) {
        pos += 2;  // an unknown segment has no length
        continue;
      }
      if (pos + 6 > d.size()) break;
      const uint64_t claimed = U32At(d, pos + 2);
      pos += 6;
      // Limits the copy to the bytes present, so an oversized length can neither read past the
      // data nor move pos beyond it.
      const size_t take = static_cast<size_t>(std::min<uint64_t>(claimed, d.size() - pos));
      pfb.Program.append(d.substr(pos, take));
      // Text counts as Length1 before the first binary segment and as Length3 after it; several
      // segments of one kind add up. Text 5000, binary 30000, text 532 gives exactly those three
      // lengths, and their sum is the size of Program.
      if (type == 2) {
        binarySeen = true;
        pfb.Length2 += static_cast<int64_t>(take);
      } else if (binarySeen) {
        pfb.Length3 += static_cast<int64_t>(take);
      } else {
        pfb.Length1 += static_cast<int64_t>(take);
      }
      pos += take;
      if (take < claimed) break;  // the segment runs past the end: what is there is kept
    }
    // A view into Program, so it is taken only after the last append, which could have moved the
    // buffer.
    clear = std::string_view(pfb.Program).substr(0, static_cast<size_t>(pfb.Length1));
  } else {
    // A PFA program: the clear text up to "eexec", the encrypted part in hexadecimal, the trailer.
    TPDFType1Decoder split;
    if (split.SplitFontProgram(d)) {
      pfb.Program = split.ClearTextPart();
      // The added newline separates the clear text from the encrypted bytes and is counted in
      // Length1, so the three lengths still add up to the program's size.
      pfb.Program.push_back('\n');
      pfb.Length1 = static_cast<int64_t>(pfb.Program.size());
      std::string_view encrypted = split.EncryptedPart();
      std::string_view trailer = split.TrailerPart();
      if (trailer.empty()) {
        // A binary encrypted part runs to the end of the file: the zeros and "cleartomark" that close
        // the program are its trailer.
        const size_t mark = encrypted.rfind("cleartomark");
        if (mark != std::string_view::npos) {
          size_t start = mark, zeros = 0;
          while (start > 0 && (encrypted[start - 1] == '0' || IsBlank(encrypted[start - 1]))) {
            --start;
            if (encrypted[start] == '0') ++zeros;
          }
          // The closing block of a Type 1 program normally has 512 zeros. Asking for at least 64
          // keeps a bare "cleartomark" from cutting the encrypted part; in that case Length3 stays
          // 0.
          if (zeros >= 64) {
            trailer = encrypted.substr(start);
            encrypted = encrypted.substr(0, start);
          }
        }
      }
      pfb.Program += encrypted;
      pfb.Length2 = static_cast<int64_t>(encrypted.size());
      pfb.Program += trailer;
      pfb.Length3 = static_cast<int64_t>(trailer.size());
    } else {
      // With no split to be made, all the data is kept as clear text, so the name and box can
      // still be looked up below.
      pfb.Program.assign(d);
      pfb.Length1 = static_cast<int64_t>(d.size());
    }
    clear = std::string_view(pfb.Program).substr(0, static_cast<size_t>(pfb.Length1));
  }
  if (const size_t at = clear.find("/FontBBox"); at != std::string_view::npos)
    pfb.FontBBox = ReadBBoxNumbers(clear.substr(at + 9, 256));
  if (const size_t at = clear.find("/FontName"); at != std::string_view::npos) {
    // Steps over the nine characters of the key and one more. In "/FontName /CMR10 def" that one
    // is the blank, in "/FontName/CMR10 def" the slash, so both give CMR10.
    size_t pos = at + 9 + 1;
    while (pos < clear.size() && IsBlank(clear[pos])) ++pos;
    size_t end = pos;
    while (end < clear.size() && !IsBlank(clear[end])) ++end;
    // The key may be the last thing in the text, which puts pos one past the end; std::min keeps
    // substr from throwing, and the token is then empty.
    std::string_view token = clear.substr(std::min(pos, clear.size()), end - std::min(pos, clear.size()));
    if (!token.empty() && token.front() == '/') token.remove_prefix(1);
    // 127 bytes is the classic length limit of a PDF name.
    pfb.FontName.assign(token.substr(0, 127));
  }
  return pfb;
}

TPFBFile ReadPFBFile(const std::u16string& fileName) {
  return ReadFileWith(fileName, ReadPFBFromBytes);
}

TPackagedFont ReadPackagedFontFromBytes(std::string_view d) {
  size_t pos = 0;
  // Reads a little-endian 32-bit value and moves pos on. Because pos never passes d.size(), the
  // subtraction here and in the helper below cannot wrap.
  auto integer = [&](const char* what) {
    if (d.size() - pos < 4) throw EPDFFontError(std::string("Packaged font file ends before its ") + what);
    const int32_t v = static_cast<int32_t>(U32At(d, pos));
    pos += 4;
    return v;
  };
  // Reads a length and then that many bytes. A negative length is refused before the unsigned
  // comparison.
  auto bytes = [&](const char* what) {
    const int32_t n = integer(what);
    if (n < 0 || static_cast<uint64_t>(n) > d.size() - pos)
      throw EPDFFontError(std::string("Packaged font file claims a ") + what + " longer than the file");
    std::string out(d.substr(pos, static_cast<size_t>(n)));
    pos += static_cast<size_t>(n);
    return out;
  };
  // The layout has no tags, so the order of these reads is the file format; moving one would
  // misread everything after it.
  TPackagedFont p;
  p.Name = bytes("name");
  p.Program = bytes("program");
  for (int32_t& v : p.FontBBox) v = integer("font box");
  p.ItalicAngle = integer("italic angle");
  p.CapHeight = integer("cap height");
  p.Ascent = integer("ascent");
  p.Descent = integer("descent");
  p.MaxWidth = integer("maximum width");
  p.AvgWidth = integer("average width");
  p.FirstChar = integer("first code");
  p.LastChar = integer("last code");
  const int32_t count = integer("width count");
  // Checked against the remaining bytes, four per width, before reserve, so a false count raises
  // instead of asking for a huge allocation.
  if (count < 0 || static_cast<uint64_t>(count) > (d.size() - pos) / 4)
    throw EPDFFontError("Packaged font file claims more widths than it holds");
  p.Widths.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) p.Widths.push_back(integer("widths"));
  return p;
}

// ---- Builders --------------------------------------------------------------------------------------------

namespace {

// The descriptor entries ItalicAngle, CapHeight, Ascent, Descent, MaxWidth and AvgWidth, in this order.
void SetDescriptorMetrics(TPDFStructure& s, TPDFDictionary* descriptor, const TFontDescriptorMetrics& m) {
  descriptor->SetValue("ItalicAngle", s.NewNumeric(m.ItalicAngle));
  descriptor->SetValue("CapHeight", s.NewNumeric(m.CapHeight));
  descriptor->SetValue("Ascent", s.NewNumeric(m.Ascent));
  descriptor->SetValue("Descent", s.NewNumeric(m.Descent));
  descriptor->SetValue("MaxWidth", s.NewNumeric(m.MaxWidth));
  descriptor->SetValue("AvgWidth", s.NewNumeric(m.AvgWidth));
}

}  // namespace

int32_t TPDFFont::LoadPackagedFont(const std::u16string& fileName) {
  TZeltFileStream file(fileName, 0);  // raises when the file cannot be opened
  // The font object is untouched until the file has been parsed completely, so a malformed file
  // raises without leaving half-set fields.
  const TPackagedFont p = ReadPackagedFontFromBytes(file.ReadAll());
  TPDFStructure& s = Structure;

  TPDFStream* program = NewProgramStream(s, p.Program, CompressEmbedded);
  TPDFIndRef* programRef = MakeIndirect(program);
  // Length1 is the size of the font program before compression, as PDF defines it, whether or not
  // the stream is stored compressed.
  program->Dictionary()->SetValue("Length1", s.NewNumeric(static_cast<double>(p.Program.size())));

  TPDFDictionary* descriptor = s.NewDictionary();
  descriptor->SetValue("Type", s.SharedName("FontDescriptor"));
  descriptor->SetValue("FontName", s.NewName(p.Name));
  descriptor->SetValue("FontBBox", s.NewArrayOfIntegers({p.FontBBox[0], p.FontBBox[1], p.FontBBox[2], p.FontBBox[3]}));
  BBoxLeft = p.FontBBox[0];
  BBoxBottom = p.FontBBox[1];
  BBoxRight = p.FontBBox[2];
  BBoxTop = p.FontBBox[3];
  // 34 is 2 (serif) plus 32 (nonsymbolic), set for every packaged font and consistent with the
  // WinAnsiEncoding written below.
  descriptor->SetValue("Flags", s.NewNumeric(34));
  descriptor->SetValue("MissingWidth", s.NewNumeric(750));
  descriptor->SetValue("StemV", s.NewNumeric(0));
  SetDescriptorMetrics(s, descriptor, p);
  // PDF streams have to be indirect objects, so the descriptor holds the reference. FontFile2 is
  // the key for TrueType programs; LoadType1Font uses FontFile.
  descriptor->SetValue("FontFile2", programRef);
  Ascent = p.Ascent;
  Descent = p.Descent;
  TPDFIndRef* descriptorRef = MakeIndirect(descriptor);

  FontDict = s.NewDictionary();
  FontDict->SetValue("Type", s.SharedName("Font"));
  FontDict->SetValue("Subtype", s.SharedName("TrueType"));
  FontDict->SetValue("BaseFont", s.NewName(p.Name));
  FontDict->SetValue("Encoding", s.SharedName("WinAnsiEncoding"));
  FontDict->SetValue("FirstChar", s.NewNumeric(p.FirstChar));
  FontDict->SetValue("LastChar", s.NewNumeric(p.LastChar));
  FirstChar = p.FirstChar;
  LastChar = p.LastChar;
  Widths = p.Widths;
  FontDict->SetValue("Widths", WidthsArray(s, Widths));
  FontDict->SetValue("FontDescriptor", descriptorRef);
  FontName = p.Name;
  FontKind = fkPackaged;
  FontReference = MakeIndirect(FontDict);
  return 1;
}

// Returns 0, with the font unchanged, when the metrics file or a program beside it is missing, and
// 1 on success; a font without any name raises.
int32_t TPDFFont::LoadType1Font(const std::string& metricsFileName) {
  const size_t ext = ExtensionStart(metricsFileName);
  std::string extension = metricsFileName.substr(ext);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!FileExistsUtf8(metricsFileName)) return 0;
  // The program beside the metrics: a PFB file, else the ".t1" file of a Linux installation.
  std::string programFile;
  // The order is the preference: for "cmr10.afm" it tries "cmr10.pfb" and then "cmr10.t1".
  for (const char* candidate : {".pfb", ".t1"}) {
    const std::string name = metricsFileName.substr(0, ext) + candidate;
    if (FileExistsUtf8(name)) {
      programFile = name;
      break;
    }
  }
  if (programFile.empty()) return 0;

  const std::u16string wideMetrics = Utf8ToWide(metricsFileName);
  // The extension alone picks the reader, and anything other than .afm is read as PFM. Unreadable
  // metrics do not stop the load as long as the program supplies a name.
  const TPFMInfo metrics = extension == ".afm" ? ReadAFMInfo(wideMetrics) : ReadPFMInfo(wideMetrics);
  const TPFBFile pfb = ReadPFBFile(Utf8ToWide(programFile));
  // The name inside the embedded program comes first, so that BaseFont and the descriptor's
  // FontName agree with it; the metrics name is the fallback.
  FontName = !pfb.FontName.empty() ? pfb.FontName : metrics.FontName;
  if (FontName.empty()) throw EPDFFontError("The Type 1 font " + metricsFileName + " has no font name");
  FirstChar = metrics.FirstChar;
  LastChar = metrics.LastChar;
  TPDFStructure& s = Structure;

  TPDFStream* program = NewProgramStream(s, pfb.Program, CompressEmbedded);
  TPDFIndRef* programRef = MakeIndirect(program);
  // The three lengths tell a PDF reader where the clear text, the encrypted part and the trailer
  // meet. They count bytes before compression.
  program->Dictionary()->SetValue("Length1", s.NewNumeric(static_cast<double>(pfb.Length1)));
  program->Dictionary()->SetValue("Length2", s.NewNumeric(static_cast<double>(pfb.Length2)));
  program->Dictionary()->SetValue("Length3", s.NewNumeric(static_cast<double>(pfb.Length3)));

  // The built-in encoding decides whether the font is symbolic.
  bool symbolic = metrics.Symbol;
  {
    // Splits the program by the same lengths that were written to the stream, then reads the
    // encoding from its font dictionary.
    TPDFType1Decoder decoder(FontName);
    decoder.SplitFontFile(pfb.Program, pfb.Length1, pfb.Length2, pfb.Length3);
    decoder.ParseFontDictionary();
    TGlyphNames builtIn, standard;
    decoder.GetEncoding(builtIn);
    GetEncodingGlyphNames(ekStandardEncoding, standard);
    // One named glyph at a code where StandardEncoding has another name is enough: "alpha" at code
    // 65, where "A" belongs, makes the font symbolic. Empty and .notdef codes do not count, and a
    // symbol mark from the metrics skips the loop.
    for (size_t c = 0; c < 256 && !symbolic; ++c)
      if (!builtIn[c].empty() && builtIn[c] != ".notdef" && builtIn[c] != standard[c]) symbolic = true;
  }

  TPDFDictionary* descriptor = s.NewDictionary();
  descriptor->SetValue("Type", s.SharedName("FontDescriptor"));
  descriptor->SetValue("FontName", s.NewName(FontName));
  descriptor->SetValue("FontBBox",
                       s.NewArrayOfIntegers({pfb.FontBBox[0], pfb.FontBBox[1], pfb.FontBBox[2], pfb.FontBBox[3]}));
  // Each term is a separate bit, so adding is the same as combining them, and exactly one of 4
  // (symbolic) and 32 (nonsymbolic) is set. A nonsymbolic italic serif font gets 2 + 32 + 64 = 98.
  const int32_t flags = (metrics.FixedPitch ? 1 : 0) + (metrics.Serif ? 2 : 0) + (symbolic ? 4 : 32) +
                        (metrics.Script ? 8 : 0) + (metrics.Italic ? 64 : 0);
  descriptor->SetValue("Flags", s.NewNumeric(flags));
  descriptor->SetValue("MissingWidth", s.NewNumeric(750));
  descriptor->SetValue("StemV", s.NewNumeric(0));
  SetDescriptorMetrics(s, descriptor, metrics);
  descriptor->SetValue("FontFile", programRef);
  TPDFIndRef* descriptorRef = MakeIndirect(descriptor);

  FontDict = s.NewDictionary();
  FontDict->SetValue("Type", s.SharedName("Font"));
  FontDict->SetValue("Subtype", s.SharedName("Type1"));
  FontDict->SetValue("BaseFont", s.NewName(FontName));
  // Without an Encoding entry a PDF reader uses the encoding built into the program, which a
  // symbolic font needs; WinAnsi names would select the wrong glyphs or none.
  if (!symbolic) FontDict->SetValue("Encoding", s.SharedName("WinAnsiEncoding"));
  FontDict->SetValue("FirstChar", s.NewNumeric(FirstChar));
  FontDict->SetValue("LastChar", s.NewNumeric(LastChar));
  Widths = metrics.Widths;
  FontDict->SetValue("Widths", WidthsArray(s, Widths));
  FontDict->SetValue("FontDescriptor", descriptorRef);

  FontKind = fkType1;
  Ascent = metrics.Ascent;
  Descent = metrics.Descent;
  BBoxLeft = pfb.FontBBox[0];
  BBoxBottom = pfb.FontBBox[1];
  BBoxRight = pfb.FontBBox[2];
  BBoxTop = pfb.FontBBox[3];
  FontReference = MakeIndirect(FontDict);
  return 1;
}

}  // namespace kavrel
