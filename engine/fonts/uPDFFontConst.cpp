// Font constants: the hand-kept tables (standard font descriptors, the PDFDoc / Windows-1252
// permutation) and the services over all tables. The generated tables are in uPDFFontConstTables.cpp,
// the glyph-name-to-Unicode data in resources/.

#include "engine/fonts/uPDFFontConst.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/fonts/resources/uPDFFontResources.h"
#include "engine/object/uPDFFlate.h"
#include "engine/object/uPDFStructure.h"
#include "platform/pfFiles.h"
#include "platform/pfFontFaces.h"

namespace kavrel {

// ---- Standard fonts ---------------------------------------------------------------------------------------

const std::array<TStandardFont, kStandardFontCount> StandardFontTable = {{
    {"Courier*CourierNew*CourierNewPSMT*", "CourierNew", {-28, -250, 628, 805}, 629, -157},
    {"Courier-Bold*Courier,Bold*CourierNew-Bold*CourierNew,Bold*CourierNewPS-BoldMT*",
     "CourierNew,Bold",
     {-113, -250, 749, 801},
     626,
     -142},
    {"Courier-BoldOblique*Courier,BoldItalic*CourierNew-BoldItalic*CourierNew,BoldItalic*"
     "CourierNewPS-BoldItalicMT*",
     "CourierNew,BoldItalic",
     {-56, -250, 868, 801},
     626,
     -142},
    {"Courier-Oblique*Courier,Italic*CourierNew-Italic*CourierNew,Italic*CourierNewPS-ItalicMT*",
     "CourierNew,Italic",
     {-28, -250, 742, 805},
     629,
     -157},
    {"Helvetica*Arial*ArialMT*", "Arial", {-166, -225, 1000, 931}, 718, -207},
    {"Helvetica-Bold*Helvetica,Bold*Arial-Bold*Arial,Bold*Arial-BoldMT*",
     "Arial,Bold",
     {-170, -228, 1003, 962},
     718,
     -207},
    {"Helvetica-BoldOblique*Helvetica-BoldItalic*Helvetica,BoldItalic*Arial-BoldItalic*Arial,BoldItalic*"
     "Arial-BoldItalicMT*",
     "Arial,BoldItalic",
     {-174, -228, 1114, 962},
     718,
     -207},
    {"Helvetica-Oblique*Helvetica-Italic*Helvetica,Italic*Arial-Italic*Arial,Italic*Arial-ItalicMT*",
     "Arial,Italic",
     {-170, -225, 1116, 931},
     718,
     -207},
    {"Times-Roman*TimesNewRoman*TimesNewRomanPS*TimesNewRomanPSMT*",
     "TimesNewRoman",
     {-168, -218, 1000, 898},
     683,
     -217},
    {"Times-Bold*TimesNewRoman-Bold*TimesNewRoman,Bold*TimesNewRomanPS-Bold*TimesNewRomanPS-BoldMT*",
     "TimesNewRoman,Bold",
     {-168, -218, 1000, 935},
     676,
     -205},
    {"Times-Italic*TimesNewRoman-Italic*TimesNewRoman,Italic*TimesNewRomanPS-Italic*TimesNewRomanPS-ItalicMT*",
     "TimesNewRoman,Italic",
     {-169, -217, 1010, 883},
     683,
     -205},
    {"Times-BoldItalic*TimesNewRoman-BoldItalic*TimesNewRoman,BoldItalic*TimesNewRomanPS-BoldItalic*"
     "TimesNewRomanPS-BoldItalicMT*",
     "TimesNewRoman,BoldItalic",
     {-200, -218, 996, 921},
     699,
     -205},
    {"Symbol*", "Symbol", {-180, -293, 1090, 1010}, 699, -205},
    {"ZapfDingbats*", "ZapfDingbats", {-180, -293, 1090, 1010}, 699, -205},
}};

// ---- PDFDocEncoding <-> Windows-1252 --------------------------------------------------------------------

namespace {

// The codes that differ, as (PDFDocEncoding, Windows-1252). The first 27 pairs are glyphs both encodings
// hold (circumflex, tilde, bullet, dagger, ..., Euro). fraction, minus, fi, fl, Lslash, dotlessi and lslash
// have no Windows code and take the Windows codes 31, 129, 141, 143, 144, 160 and 173, which hold no such
// glyph; the undefined PDFDoc codes 159 and 173 take the Windows codes left over (26 and 157).
constexpr std::array<std::pair<uint8_t, uint8_t>, 34> kPDFDocWindowsPairs = {{
    {26, 136},  {31, 152},  {128, 149}, {129, 134}, {130, 135}, {131, 133}, {132, 151}, {133, 150}, {134, 131},
    {135, 31},  {136, 139}, {137, 155}, {138, 129}, {139, 137}, {140, 132}, {141, 147}, {142, 148}, {143, 145},
    {144, 146}, {145, 130}, {146, 153}, {147, 141}, {148, 143}, {149, 144}, {150, 140}, {151, 138}, {152, 159},
    {153, 142}, {154, 160}, {155, 173}, {157, 154}, {159, 26},  {160, 128}, {173, 157},
}};

constexpr std::array<uint8_t, 256> MakePermutation(bool inverse) {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  for (const auto& [pdfDoc, windows] : kPDFDocWindowsPairs) {
    if (inverse)
      table[windows] = pdfDoc;
    else
      table[pdfDoc] = windows;
  }
  return table;
}

constexpr bool IsInversePermutation(const std::array<uint8_t, 256>& a, const std::array<uint8_t, 256>& b) {
  for (int i = 0; i < 256; ++i)
    if (b[a[i]] != i || a[b[i]] != i) return false;
  return true;
}

constexpr std::array<uint8_t, 256> kPDFDocToWindows = MakePermutation(false);
constexpr std::array<uint8_t, 256> kWindowsToPDFDoc = MakePermutation(true);
static_assert(IsInversePermutation(kPDFDocToWindows, kWindowsToPDFDoc),
              "the PDFDoc / Windows-1252 pairs must form a permutation");

}  // namespace

const std::array<uint8_t, 256> PDFDocToWindows = kPDFDocToWindows;
const std::array<uint8_t, 256> WindowsToPDFDoc = kWindowsToPDFDoc;

// ---- Encodings ----------------------------------------------------------------------------------------------

namespace {

constexpr const char* kNotdef = ".notdef";

TGlyphNames BuildEncoding(int32_t kind) {
  // Row names of every code: the table's name where a row has the code, nullptr elsewhere.
  std::array<const char*, 256> rows{};
  auto set = [&rows](int code, const char* name) {
    if (code >= 0 && code <= 255) rows[static_cast<size_t>(code)] = name;
  };
  switch (kind) {
    case ekStandardEncoding:
    case ekMacRomanEncoding:
    case ekWinAnsiEncoding:
    case ekPDFDocEncoding:
      for (const TLatinGlyph& g : LatinGlyphTable) {
        const int16_t codes[4] = {g.StandardCode, g.MacRomanCode, g.WinAnsiCode, g.PDFDocCode};
        set(codes[kind], g.Name);
      }
      break;
    case ekMacExpertEncoding:
      for (const TMacExpertGlyph& g : MacExpertGlyphTable) set(g.Code, g.Name);
      break;
    case ekSymbolEncoding:
      for (const TSymbolGlyph& g : SymbolGlyphTable) set(g.Code, g.Name);
      break;
    case ekDingbatsEncoding:
      for (const TSymbolGlyph& g : DingbatsGlyphTable) set(g.Code, g.Name);
      break;
    default:
      break;
  }
  TGlyphNames names;
  for (int code = 0; code < 256; ++code) {
    const char* name = rows[static_cast<size_t>(code)];
    if (!name) {
      name = kNotdef;
      if (kind == ekWinAnsiEncoding) {
        // The codes WinAnsiEncoding fills with a glyph it also has elsewhere.
        if (code < 33)
          name = kNotdef;
        else if (code == 160)
          name = "space";
        else if (code == 173)
          name = "hyphen";
        else
          name = "bullet";
      } else if (kind == ekMacRomanEncoding && code == 202) {
        name = "space";
      }
    }
    names[static_cast<size_t>(code)] = name;
  }
  return names;
}

const TGlyphNames& EncodingNames(int32_t kind) {
  constexpr int32_t kKinds = ekDingbatsEncoding + 1;
  static const std::array<TGlyphNames, kKinds + 1> encodings = [] {
    std::array<TGlyphNames, kKinds + 1> all;
    for (int32_t k = 0; k <= kKinds; ++k) all[static_cast<size_t>(k)] = BuildEncoding(k < kKinds ? k : -1);
    return all;
  }();
  return encodings[static_cast<size_t>(kind >= 0 && kind < kKinds ? kind : kKinds)];
}

// The rows of a table sorted by name in byte order, found by binary search; -1 when the name is absent.
template <class Row, size_t N>
int32_t FindSortedName(const std::array<Row, N>& table, std::string_view name) {
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const Row& row, std::string_view key) { return std::string_view(row.Name) < key; });
  if (it == table.end() || std::string_view(it->Name) != name) return -1;
  return static_cast<int32_t>(it - table.begin());
}

}  // namespace

void GetEncodingGlyphNames(int32_t Kind, TGlyphNames& Names) {
  Names = EncodingNames(Kind);
}

void ApplyDifferences(TGlyphNames& Names, const TPDFArray* Differences) {
  if (!Differences) return;
  int64_t code = 0;
  for (int32_t i = 0; i < Differences->Count(); ++i) {
    const TPDFObject* item = Differences->GetItem(i);
    if (const auto* number = PDFCast<TPDFNumeric>(item)) {
      code = number->GetAsInteger();
    } else if (const auto* name = PDFCast<TPDFName>(item)) {
      if (code >= 0 && code <= 255) Names[static_cast<size_t>(code)] = name->Value;
      ++code;
    }
  }
}

int32_t GlyphNameIndex(std::string_view Name) {
  // The rows are in byte order of their names and no name repeats, so a binary search finds the row a
  // scan of GlyphNameList would find.
  return FindSortedName(LatinGlyphTable, Name) + 1;
}

void GetStandardWidths(int32_t FontNumber, const TGlyphNames& Names, TGlyphWidths& Widths) {
  if (FontNumber >= 1 && FontNumber <= 12) {
    const auto& widths = StandardFontWidths[static_cast<size_t>(FontNumber - 1)];
    for (size_t code = 0; code < 256; ++code) {
      int32_t row = FindSortedName(LatinGlyphTable, Names[code]);
      Widths[code] = row >= 0 ? widths[static_cast<size_t>(row)] : 750.0;
    }
  } else if (FontNumber == 13 || FontNumber == 14) {
    const auto widthsOf = [&](const auto& table) {
      for (size_t code = 0; code < 256; ++code) {
        int32_t row = FindSortedName(table, Names[code]);
        Widths[code] = row >= 0 ? table[static_cast<size_t>(row)].Width : 750.0;
      }
    };
    if (FontNumber == 13)
      widthsOf(SymbolGlyphTable);
    else
      widthsOf(DingbatsGlyphTable);
  }
}

void MapGlyphNamesToWinAnsi(const TGlyphNames& Names, TCodeTexts& Texts) {
  // Each WinAnsi glyph name with its lowest code, sorted by name.
  using TEntry = std::pair<std::string_view, uint8_t>;
  static const std::vector<TEntry> lowest = [] {
    const TGlyphNames& winAnsi = EncodingNames(ekWinAnsiEncoding);
    std::vector<TEntry> entries;
    for (int code = 0; code < 256; ++code) entries.emplace_back(winAnsi[static_cast<size_t>(code)], code);
    // Sorted on (name, code), so the lowest code of a name comes first and is the one kept.
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const TEntry& a, const TEntry& b) { return a.first == b.first; }),
                  entries.end());
    return entries;
  }();
  for (size_t code = 0; code < 256; ++code) {
    const std::string& name = Names[code];
    auto it = std::lower_bound(lowest.begin(), lowest.end(), std::string_view(name),
                               [](const TEntry& e, std::string_view key) { return e.first < key; });
    if (it != lowest.end() && it->first == name) {
      Texts[code].assign(1, static_cast<char>(it->second));
      continue;
    }
    if (name == "ff" || name == "fi" || name == "fl" || name == "ffi" || name == "ffl") {
      Texts[code] = name;
      continue;
    }
    // A name the glyph list (or its "uniXXXX" / "uXXXX" form) gives a character of code page 1252.
    if (const char16_t unicode = GlyphNameToUnicode(name); unicode != 0) {
      bool lossless = false;
      std::string text = WideToAnsi(std::u16string_view(&unicode, 1), &lossless);
      if (lossless && text.size() == 1) {
        Texts[code] = std::move(text);
        continue;
      }
    }
    Texts[code].assign(1, static_cast<char>(code));
  }
}

// ---- Glyph names to Unicode ---------------------------------------------------------------------------------

namespace {

// Inflates built-in data, which must come out at its recorded size.
std::string InflateResource(const resources::TFontResource& resource) {
  std::string out(resource.InflatedSize, '\0');
  uLongf length = static_cast<uLongf>(out.size());
  int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &length, resource.Data, static_cast<uLong>(resource.Size));
  if (rc != Z_OK || length != out.size()) throw EZLibError(ZLibErrorMessage(rc == Z_OK ? Z_DATA_ERROR : rc));
  return out;
}

constexpr size_t kGlyphIndexSize = 58 * 3;

int32_t HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of hexadecimal digits (at most six), -1 when one is no digit.
int32_t HexValue(std::string_view digits) {
  int32_t value = 0;
  for (const char c : digits) {
    const int32_t d = HexDigitValue(c);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

// The character a name "uniXXXX[XXXX...]" (its first group) or "uXXXX" to "uXXXXXX" stands for; 0 when
// the name has neither form or the value lies outside the 16-bit range or among the surrogates.
char16_t UnicodeOfUniName(std::string_view name) {
  int32_t value = -1;
  if (name.size() >= 7 && name.substr(0, 3) == "uni" && (name.size() - 3) % 4 == 0) {
    for (size_t at = 3; at < name.size(); at += 4)
      if (HexValue(name.substr(at, 4)) < 0) return 0;
    value = HexValue(name.substr(3, 4));
  } else if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u') {
    value = HexValue(name.substr(1));
  }
  if (value <= 0 || value > 0xFFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return static_cast<char16_t>(value);
}

char16_t ListedGlyphUnicode(std::string_view Name) {
  if (Name.empty()) return 0;
  const auto first = static_cast<unsigned char>(Name[0]);
  if (first < 'A' || first > 'z') return 0;
  const std::string& table = GlyphUnicodeTable();
  const auto* data = reinterpret_cast<const unsigned char*>(table.data());
  const size_t size = table.size();
  if (size < kGlyphIndexSize) return 0;
  const size_t entry = static_cast<size_t>(first - 'A') * 3;
  size_t pos = static_cast<size_t>(data[entry]) | static_cast<size_t>(data[entry + 1]) << 8 |
               static_cast<size_t>(data[entry + 2]) << 16;
  if (pos == 0) return 0;
  --pos;  // the index holds 1-based positions
  while (pos < size) {
    const size_t length = data[pos];
    if (length == 0 || pos + 1 + length + 2 > size || data[pos + 1] != first) break;
    if (length == Name.size() && std::memcmp(data + pos + 1, Name.data(), length) == 0)
      return static_cast<char16_t>(data[pos + 1 + length] | data[pos + 2 + length] << 8);
    pos += length + 3;
  }
  return 0;
}

}  // namespace

const std::string& GlyphUnicodeTable() {
  static const std::string table = InflateResource(resources::GlyphUnicodeResource());
  return table;
}

char16_t GlyphNameToUnicode(std::string_view Name) {
  const char16_t listed = ListedGlyphUnicode(Name);
  return listed != 0 ? listed : UnicodeOfUniName(Name);
}

const TCaseSensitiveStringList& GlyphNameList() {
  static const TCaseSensitiveStringList list = [] {
    TCaseSensitiveStringList names;
    names.SetCapacity(kLatinGlyphCount);
    for (const TLatinGlyph& g : LatinGlyphTable) names.Add(g.Name);
    return names;
  }();
  return list;
}

// ---- PDF text strings ---------------------------------------------------------------------------------------

std::string PDFTextToAnsi(const std::string& Text) {
  if (Text.size() >= 2 && static_cast<unsigned char>(Text[0]) == 0xFE && static_cast<unsigned char>(Text[1]) == 0xFF) {
    const size_t units = (Text.size() - 2) / 2;
    std::u16string wide(units, u'\0');
    const auto* bytes = reinterpret_cast<const unsigned char*>(Text.data()) + 2;
    for (size_t i = 0; i < units; ++i) wide[i] = static_cast<char16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    return WideToAnsi(wide);
  }
  std::string out(Text.size(), '\0');
  for (size_t i = 0; i < Text.size(); ++i)
    out[i] = static_cast<char>(PDFDocToWindows[static_cast<unsigned char>(Text[i])]);
  return out;
}

std::string AnsiToPDFText(const std::string& Text) {
  if (Text.size() >= 2 && static_cast<unsigned char>(Text[0]) == 0xFE && static_cast<unsigned char>(Text[1]) == 0xFF)
    return Text;
  std::string out(Text.size(), '\0');
  for (size_t i = 0; i < Text.size(); ++i)
    out[i] = static_cast<char>(WindowsToPDFDoc[static_cast<unsigned char>(Text[i])]);
  return out;
}

// ---- Installed font families and the Dingbats font --------------------------------------------------------

namespace {

// The family names of the installed fonts with TrueType outlines, with "Arial", "Times New Roman" and
// "Courier New" where their stand-ins are installed.
std::vector<std::string> InstalledFontFamilyNames() {
  return InstalledFontFamilies();
}

// Face names are kept to the length the font enumeration reports (31 characters and the terminator).
constexpr size_t kMaxFaceNameLength = 31;

}  // namespace

const TCaseSensitiveStringList& GetSystemFontFamilies() {
  static const TCaseSensitiveStringList families = [] {
    TCaseSensitiveStringList list;
    list.Add("Default");
    for (std::string& name : InstalledFontFamilyNames()) {
      if (name.size() > kMaxFaceNameLength) name.resize(kMaxFaceNameLength);
      // Enumeration reports a family once per character set, one after the other.
      if (CompareStringsIgnoreCase(name, list.StringRef(list.Count() - 1)) != 0) list.Add(std::move(name));
    }
    list.SetCaseSensitive(false);
    list.Sort();
    return list;
  }();
  return families;
}

bool DingbatsFontAvailable() {
  return resources::DingbatsFontResource() != nullptr;
}

const std::string& GetDingbatsFontData() {
  static const std::string data = [] {
    const resources::TFontResource* resource = resources::DingbatsFontResource();
    return resource ? InflateResource(*resource) : std::string();
  }();
  return data;
}

}  // namespace kavrel
