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

// Builds one direction of the mapping from the pair list: the forward table takes a PDFDocEncoding
// code to its Windows-1252 code, the inverse table goes the other way. The pair {26, 136} sets
// forward[26] to 136 and inverse[136] to 26. The result is a permutation only because the left and
// right columns of the list hold the same set of 34 codes.
constexpr std::array<uint8_t, 256> MakePermutation(bool inverse) {
  std::array<uint8_t, 256> table{};
  // Starts as the identity, so a code without a pair maps to itself in both directions, as 65, 156
  // and 158 do.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  for (const auto& [pdfDoc, windows] : kPDFDocWindowsPairs) {
    if (inverse)
      table[windows] = pdfDoc;
    else
      table[pdfDoc] = windows;
  }
  return table;
}

// True when the two tables undo one another for all 256 codes, tested from both sides. Two codes
// that share a target fail it, because the inverse can lead back to one of them at most.
constexpr bool IsInversePermutation(const std::array<uint8_t, 256>& a, const std::array<uint8_t, 256>& b) {
  for (int i = 0; i < 256; ++i)
    if (b[a[i]] != i || a[b[i]] != i) return false;
  return true;
}

constexpr std::array<uint8_t, 256> kPDFDocToWindows = MakePermutation(false);
constexpr std::array<uint8_t, 256> kWindowsToPDFDoc = MakePermutation(true);
// Stops the build when an edit of the pairs loses or repeats a code. Without {159, 26}, for
// example, 159 would keep itself as target while 152 also maps to 159, and inverse[159] would give
// 152 instead of 159.
static_assert(IsInversePermutation(kPDFDocToWindows, kWindowsToPDFDoc),
              "the PDFDoc / Windows-1252 pairs must form a permutation");

}  // namespace

// Both public tables are copied from constexpr ones, so they are filled before any dynamic
// initialization runs and the constructors of static objects elsewhere can rely on them.
const std::array<uint8_t, 256> PDFDocToWindows = kPDFDocToWindows;
const std::array<uint8_t, 256> WindowsToPDFDoc = kWindowsToPDFDoc;

// ---- Encodings ----------------------------------------------------------------------------------------------

namespace {

constexpr const char* kNotdef = ".notdef";

// Works in two passes: the glyph table of the encoding first fills a row of 256 name pointers,
// then the codes left null get their substitute name. A kind that matches no case leaves the whole
// row null and so yields .notdef for all 256 codes, which EncodingNames uses for unknown kinds.
TGlyphNames BuildEncoding(int32_t kind) {
  // Row names of every code: the table's name where a row has the code, nullptr elsewhere.
  std::array<const char*, 256> rows{};
  // Skips a code outside 0 to 255, so a table row without a code in this encoding can hold a
  // negative number. When two rows claim the same code, the later one wins.
  auto set = [&rows](int code, const char* name) {
    if (code >= 0 && code <= 255) rows[static_cast<size_t>(code)] = name;
  };
  switch (kind) {
    case ekStandardEncoding:
    case ekMacRomanEncoding:
    case ekWinAnsiEncoding:
    case ekPDFDocEncoding:
      for (const TLatinGlyph& g : LatinGlyphTable) {
        // The columns stand in the order of the enumeration, since kind itself is the index: the
        // four Latin kinds must keep the values 0 to 3 in this order. Renumbering them would read
        // the wrong column or run past the array.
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
      // Reached only for codes that have no row in the table. Code 127, for instance, becomes
      // "bullet", while a control code below 33 stays .notdef.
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
        // Code 202 is the no-break space of the Mac Roman character set; it gets the glyph name,
        // and with it the width, of the ordinary space.
        name = "space";
      }
    }
    names[static_cast<size_t>(code)] = name;
  }
  return names;
}

// Hands out the encodings from one array that is built on the first call and lives until the
// program ends, so the reference stays valid and callers may keep views into its names. The count
// of kinds rests on ekDingbatsEncoding being the last value of the enumeration; a kind added after
// it would be treated as unknown.
const TGlyphNames& EncodingNames(int32_t kind) {
  constexpr int32_t kKinds = ekDingbatsEncoding + 1;
  static const std::array<TGlyphNames, kKinds + 1> encodings = [] {
    std::array<TGlyphNames, kKinds + 1> all;
    // Runs one step past the last kind: the extra slot is built with -1 and holds the encoding
    // that is .notdef throughout.
    for (int32_t k = 0; k <= kKinds; ++k) all[static_cast<size_t>(k)] = BuildEncoding(k < kKinds ? k : -1);
    return all;
  }();
  // A kind that is negative or too large lands in the extra slot, so the index stays inside the
  // array whatever the caller passes.
  return encodings[static_cast<size_t>(kind >= 0 && kind < kKinds ? kind : kKinds)];
}

// The rows of a table sorted by name in byte order, found by binary search; -1 when the name is absent.
template <class Row, size_t N>
int32_t FindSortedName(const std::array<Row, N>& table, std::string_view name) {
  // The search gives right answers only while the table is sorted by the bytes of its names,
  // capitals before small letters. A row put in the wrong place can make its own name, or names
  // near it, look absent.
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const Row& row, std::string_view key) { return std::string_view(row.Name) < key; });
  // lower_bound stops at the first name not below the key, which may be a different name or the
  // end of the table; both count as absent.
  if (it == table.end() || std::string_view(it->Name) != name) return -1;
  return static_cast<int32_t>(it - table.begin());
}

}  // namespace

// Overwrites the caller's whole array with the shared encoding, so it has to run before
// ApplyDifferences, whose changes it would otherwise wipe out. The caller's later changes do not
// reach the shared copy.
void GetEncodingGlyphNames(int32_t Kind, TGlyphNames& Names) {
  Names = EncodingNames(Kind);
}

// Lays a font's Differences array over a base encoding. A number sets the current code, and each
// name after it takes that code and moves on by one: [65 /B /C 200 /x] puts B at 65, C at 66 and x
// at 200. Codes that are not mentioned keep the name they had; a null array changes nothing.
void ApplyDifferences(TGlyphNames& Names, const TPDFArray* Differences) {
  if (!Differences) return;
  // Names that come before the first number are counted from code 0.
  int64_t code = 0;
  for (int32_t i = 0; i < Differences->Count(); ++i) {
    const TPDFObject* item = Differences->GetItem(i);
    if (const auto* number = PDFCast<TPDFNumeric>(item)) {
      // The number is taken as it is, even when negative or above 255; the range is tested at the
      // point where a name is stored.
      code = number->GetAsInteger();
    } else if (const auto* name = PDFCast<TPDFName>(item)) {
      // A name outside the 256 codes is dropped, but the count still goes on, so the names after
      // it keep their places: after -1, the first name is lost and the second lands on code 0. An
      // item that is neither number nor name does not move the count.
      if (code >= 0 && code <= 255) Names[static_cast<size_t>(code)] = name->Value;
      ++code;
    }
  }
}

// The result is one-based: the row found plus one, so that an absent name (-1) comes out as 0.
int32_t GlyphNameIndex(std::string_view Name) {
  // The rows are in byte order of their names and no name repeats, so a binary search finds the row a
  // scan of GlyphNameList would find.
  return FindSortedName(LatinGlyphTable, Name) + 1;
}

// Gives each code the width of the glyph its name stands for, so Names must hold the final
// encoding, differences included. Numbers 1 to 12 are the Latin fonts, which share one glyph
// table; 13 and 14 are Symbol and ZapfDingbats, at the same one-based places as in
// StandardFontTable. For other numbers Widths stays as the caller passed it.
void GetStandardWidths(int32_t FontNumber, const TGlyphNames& Names, TGlyphWidths& Widths) {
  if (FontNumber >= 1 && FontNumber <= 12) {
    // The width rows run parallel to LatinGlyphTable: the row found for a name is also the index
    // of its width. A glyph inserted into that table therefore needs a width at the same row for
    // each of the twelve fonts, or the glyphs after it take their neighbours' widths.
    const auto& widths = StandardFontWidths[static_cast<size_t>(FontNumber - 1)];
    for (size_t code = 0; code < 256; ++code) {
      int32_t row = FindSortedName(LatinGlyphTable, Names[code]);
      // A name the table does not hold gets 750, so a code with an unknown glyph still advances
      // the text.
      Widths[code] = row >= 0 ? widths[static_cast<size_t>(row)] : 750.0;
    }
  } else if (FontNumber == 13 || FontNumber == 14) {
    // Generic because the two tables may differ in type and length. Here the width is part of the
    // glyph's own row, so no parallel array has to be kept in step.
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

// Tries four sources for the text of a code, in this order: the WinAnsi code of the glyph name,
// the spelled-out f-ligatures, the Unicode characters the name stands for, and last the code
// itself. Each path assigns Texts[code], so nothing of the array's former content survives.
void MapGlyphNamesToWinAnsi(const TGlyphNames& Names, TCodeTexts& Texts) {
  // Each WinAnsi glyph name with its code, sorted by name: of a name with several codes ("bullet" stands
  // at 0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x95 and 0x9D) the one Windows-1252 holds its character at, else the
  // lowest.
  using TEntry = std::pair<std::string_view, uint8_t>;
  // Built on the first call and then shared. The views in it point into the encoding kept by
  // EncodingNames, which lives as long as the program does.
  static const std::vector<TEntry> lowest = [] {
    const TGlyphNames& winAnsi = EncodingNames(ekWinAnsiEncoding);
    std::vector<TEntry> entries;
    for (int code = 0; code < 256; ++code) entries.emplace_back(winAnsi[static_cast<size_t>(code)], code);
    // Sorts by name and, within a name, by code. The first brings equal names together and allows
    // the binary search below; the second puts the lowest code first, which is the default choice.
    std::sort(entries.begin(), entries.end());
    // The code that is the character's own byte goes first among the codes of its name.
    for (size_t at = 0; at < entries.size();) {
      size_t end = at;
      while (end < entries.size() && entries[end].first == entries[at].first) ++end;
      if (end - at > 1) {
        bool lossless = false;
        // Finds the byte that Windows-1252 gives the character of this name. The group of "bullet"
        // starts with 0x7F after sorting; its character U+2022 encodes as 0x95, so those two
        // entries trade places. When the name has no character, or not exactly one byte, the
        // lowest code stays in front. The swap stays inside the group, so the order by name holds.
        const std::string own = WideToAnsi(GlyphNameToText(entries[at].first), &lossless);
        for (size_t i = at; lossless && own.size() == 1 && i < end; ++i)
          if (entries[i].second == static_cast<uint8_t>(own[0])) std::swap(entries[at], entries[i]);
      }
      at = end;
    }
    // unique keeps the first entry of a run of equal names, so the preferred code must have been
    // moved to the front before this.
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const TEntry& a, const TEntry& b) { return a.first == b.first; }),
                  entries.end());
    return entries;
  }();
  for (size_t code = 0; code < 256; ++code) {
    const std::string& name = Names[code];
    auto it = std::lower_bound(lowest.begin(), lowest.end(), std::string_view(name),
                               [](const TEntry& e, std::string_view key) { return e.first < key; });
    // The text is the single Windows-1252 byte of the glyph, whatever code the font uses for it: a
    // font that has "bullet" at code 1 still yields 0x95.
    if (it != lowest.end() && it->first == name) {
      Texts[code].assign(1, static_cast<char>(it->second));
      continue;
    }
    // These ligatures have no WinAnsi code. Their names already are the letters they stand for, so
    // the name itself serves as text.
    if (name == "ff" || name == "fi" || name == "fl" || name == "ffi" || name == "ffl") {
      Texts[code] = name;
      continue;
    }
    // The characters the name stands for (with a suffix, as ligature parts, or "uniXXXX" / "uXXXX").
    if (const std::u16string unicode = GlyphNameToText(name); !unicode.empty()) {
      bool lossless = false;
      // UnicodeToAnsiText writes a question mark for a character it cannot spell, so the result is
      // used as it stands only when it reports no loss.
      std::string text = UnicodeToAnsiText(unicode, &lossless);
      if (!lossless) {
        // The characters that can be spelled, one by one (a surrogate pair is one).
        text.clear();
        // Collects what can be spelled and drops the rest without a placeholder. The name
        // "uni00540141" stands for T and U+0141; the second has no spelling, so the text becomes
        // "T".
        for (size_t at = 0; at < unicode.size(); ++at) {
          // A high surrogate is passed on together with the unit after it, because half a pair can
          // neither be encoded nor looked up.
          const size_t units = unicode[at] >= 0xD800 && unicode[at] <= 0xDBFF && at + 1 < unicode.size() ? 2 : 1;
          std::string one = UnicodeToAnsiText(std::u16string_view(unicode).substr(at, units), &lossless);
          if (lossless) text.append(one);
          at += units - 1;
        }
      }
      // When nothing could be spelled, the code falls through to the last step instead of getting
      // an empty text.
      if (!text.empty()) {
        Texts[code] = std::move(text);
        continue;
      }
    }
    // For a name that says nothing about its character, the code is taken as the byte of the text:
    // a glyph named "g17" at code 65 gives "A".
    Texts[code].assign(1, static_cast<char>(code));
  }
}

// ---- Glyph names to Unicode ---------------------------------------------------------------------------------

namespace {

// Inflates built-in data, which must come out at its recorded size.
std::string InflateResource(const resources::TFontResource& resource) {
  // The buffer has exactly the recorded size, so data that would inflate to more makes uncompress
  // fail instead of growing the output.
  std::string out(resource.InflatedSize, '\0');
  uLongf length = static_cast<uLongf>(out.size());
  int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &length, resource.Data, static_cast<uLong>(resource.Size));
  // uncompress sets length to the bytes it really wrote. Data that ends early can still return
  // Z_OK, which is why the length is compared too and such a mismatch is reported as a data error.
  if (rc != Z_OK || length != out.size()) throw EZLibError(ZLibErrorMessage(rc == Z_OK ? Z_DATA_ERROR : rc));
  return out;
}

// The index in front of the glyph records: one entry of three bytes for each first character from
// 'A' (65) to 'z' (122), which makes 58 entries or 174 bytes.
constexpr size_t kGlyphIndexSize = 58 * 3;

// Accepts both letter cases; -1 marks a character that is no hexadecimal digit.
int32_t HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of hexadecimal digits (at most six), -1 when one is no digit.
int32_t HexValue(std::string_view digits) {
  // Six digits give at most 0xFFFFFF, which fits; the callers check the length before they call,
  // as a longer run could overflow. Empty input gives 0, not -1.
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
  // The value stays -1 when the name has neither form, and the range test at the end turns that
  // into 0.
  int32_t value = -1;
  if (name.size() >= 7 && name.substr(0, 3) == "uni" && (name.size() - 3) % 4 == 0) {
    // All groups must be hexadecimal although just the first one is returned: "uni00410042" gives
    // U+0041, while "uni0041zzzz" gives 0.
    for (size_t at = 3; at < name.size(); at += 4)
      if (HexValue(name.substr(at, 4)) < 0) return 0;
    value = HexValue(name.substr(3, 4));
  } else if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u') {
    // Ordinary names that begin with u come here as well, such as "uacute"; their letters are not
    // all hexadecimal, so the value is -1 and the name counts as unknown.
    value = HexValue(name.substr(1));
  }
  // 0 is the answer for "no character", so a name that spells out the value 0 is refused too. A
  // value such as 0x1F600 does not fit the one 16-bit unit returned here; GlyphNameToText handles
  // those.
  if (value <= 0 || value > 0xFFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return static_cast<char16_t>(value);
}

// Looks a name up in the inflated glyph table. The index gives the position of the first record
// for the name's first character, and the records from there on are scanned until the name matches
// or a record with another first character begins. The records must therefore be grouped by first
// character. Returns 0 for a name that is not listed.
char16_t ListedGlyphUnicode(std::string_view Name) {
  if (Name.empty()) return 0;
  const auto first = static_cast<unsigned char>(Name[0]);
  // The index covers just this span of characters. Taken as unsigned, a byte above 127 is larger
  // than 'z' and is turned away here instead of becoming a negative index.
  if (first < 'A' || first > 'z') return 0;
  const std::string& table = GlyphUnicodeTable();
  const auto* data = reinterpret_cast<const unsigned char*>(table.data());
  const size_t size = table.size();
  if (size < kGlyphIndexSize) return 0;
  const size_t entry = static_cast<size_t>(first - 'A') * 3;
  // Three bytes, lowest first. The bytes AF 00 00 make 175, which is position 174 after the step
  // back by one: the first byte behind the index.
  size_t pos = static_cast<size_t>(data[entry]) | static_cast<size_t>(data[entry + 1]) << 8 |
               static_cast<size_t>(data[entry + 2]) << 16;
  // Zero means that no listed name starts with this character, which is why the stored positions
  // count from 1.
  if (pos == 0) return 0;
  --pos;  // the index holds 1-based positions
  while (pos < size) {
    const size_t length = data[pos];
    // A record is a length byte, the name, and two bytes for the character. The size test comes
    // before the look at the name's first byte and covers the whole record, so the reads below
    // stay inside the table. A length of 0 would hold no name and ends the scan.
    if (length == 0 || pos + 1 + length + 2 > size || data[pos + 1] != first) break;
    if (length == Name.size() && std::memcmp(data + pos + 1, Name.data(), length) == 0)
      return static_cast<char16_t>(data[pos + 1 + length] | data[pos + 2 + length] << 8);
    // Steps over the length byte, the name and the two character bytes: a record with a name of
    // one letter takes four bytes.
    pos += length + 3;
  }
  return 0;
}

}  // namespace

// Inflated on first use and kept. If inflating throws, the static stays uninitialized, so the
// exception reaches the caller and the next call tries again.
const std::string& GlyphUnicodeTable() {
  static const std::string table = InflateResource(resources::GlyphUnicodeResource());
  return table;
}

// One 16-bit character for the whole name, or 0. The list goes first, so a listed name is not read
// as a "uni" or "u" number. Unlike GlyphNameToText it does not cut off a suffix or split at
// underscores.
char16_t GlyphNameToUnicode(std::string_view Name) {
  const char16_t listed = ListedGlyphUnicode(Name);
  return listed != 0 ? listed : UnicodeOfUniName(Name);
}

// Turns a glyph name into the characters it stands for: the part from the first dot on is dropped,
// the rest is split at underscores, and the texts of the parts are joined. "uni0066_uni0069.alt"
// gives "fi". A part that is not understood adds nothing, so the result may be empty or cover just
// some of the parts.
std::u16string GlyphNameToText(std::string_view Name) {
  std::u16string text;
  // A name that starts with a dot, such as ".notdef", becomes empty here and has no text. Without
  // a dot, find gives npos and the name stays whole.
  Name = Name.substr(0, Name.find('.'));
  for (;;) {
    const size_t cut = Name.find('_');
    const std::string_view part = Name.substr(0, cut);
    if (const char16_t listed = ListedGlyphUnicode(part); listed != 0) {
      text.push_back(listed);
    } else if (part.size() >= 7 && part.starts_with("uni") && (part.size() - 3) % 4 == 0) {
      // The groups are gathered apart from the result so that one bad group discards the entire
      // part: "uni0041D800" adds nothing, although its first group would be valid alone.
      std::u16string groups;
      for (size_t at = 3; at < part.size(); at += 4) {
        const int32_t value = HexValue(part.substr(at, 4));
        if (value < 0 || (value >= 0xD800 && value <= 0xDFFF)) {
          groups.clear();
          break;
        }
        groups.push_back(static_cast<char16_t>(value));
      }
      text.append(groups);
    } else if (part.size() >= 5 && part.size() <= 7 && part[0] == 'u') {
      const int32_t value = HexValue(part.substr(1));
      if (value > 0xFFFF && value <= 0x10FFFF) {
        // Values beyond 16 bits become a surrogate pair. For "u1F600" the remainder is 0xF600: its
        // upper bits give 0xD83D, its lower ten bits 0xDE00.
        text.push_back(static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10)));
        text.push_back(static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
      } else if (value >= 0 && (value < 0xD800 || value > 0xDFFF) && value <= 0xFFFF) {
        text.push_back(static_cast<char16_t>(value));
      }
    }
    // Ends after the last part. Two underscores in a row give an empty part, which has no listing
    // and no number and is passed over.
    if (cut == std::string_view::npos) break;
    Name.remove_prefix(cut + 1);
  }
  return text;
}

// The names are added in the order of the table's rows, which is what ties this list to
// GlyphNameIndex: an entry's position plus one is the number that function returns. Sorting the
// list differently would break that.
const TCaseSensitiveStringList& GlyphNameList() {
  static const TCaseSensitiveStringList list = [] {
    TCaseSensitiveStringList names;
    names.SetCapacity(kLatinGlyphCount);
    for (const TLatinGlyph& g : LatinGlyphTable) names.Add(g.Name);
    return names;
  }();
  return list;
}

// ---- Unicode text as extracted 8-bit text -------------------------------------------------------------------

namespace {

// Characters Windows-1252 lacks that stand for letters, digits and signs it holds: each range of code
// points with the text of its compatibility decomposition. A stepping range gives the first code point
// its one-character text and each following one the next character; any other range gives all its
// code points the same text. Ligatures, Latin digraphs, modifier letters, blanks, superscripts and
// subscripts, letterlike symbols, Roman numerals, enclosed alphanumerics, small and fullwidth forms and
// the mathematical letters and digits; sorted by first code point.
struct TCompatibilityRange {
  // Both ends belong to the range, and ranges must not overlap: CompatibilityText looks at a
  // single candidate, the last range that starts at or before the code point.
  uint32_t First, Last;
  // For a stepping range Text must be one character, because the code point's offset is added to
  // its first byte and the rest is ignored.
  bool Steps;
  // Bytes of Windows-1252, written as octal escapes above 127: "\260C" is the degree sign and C.
  const char* Text;
};
// A run is split where stepping cannot express it. The circled digits 1 to 9 are one stepping
// range from "1", but the circled 10 needs two characters and so starts a row of its own. Code
// points with no entry inside a block split the run as well, such as U+1D455 among the
// mathematical letters.
constexpr TCompatibilityRange kCompatibilityRanges[] = {
    {0x132, 0x132, false, "IJ"},         {0x133, 0x133, false, "ij"},      {0x13F, 0x13F, false, "L\267"},
    {0x140, 0x140, false, "l\267"},      {0x17F, 0x17F, false, "s"},       {0x1C4, 0x1C4, false, "D\216"},
    {0x1C5, 0x1C5, false, "D\236"},      {0x1C6, 0x1C6, false, "d\236"},   {0x1C7, 0x1C7, false, "LJ"},
    {0x1C8, 0x1C8, false, "Lj"},         {0x1C9, 0x1C9, false, "lj"},      {0x1CA, 0x1CA, false, "NJ"},
    {0x1CB, 0x1CB, false, "Nj"},         {0x1CC, 0x1CC, false, "nj"},      {0x1F1, 0x1F1, false, "DZ"},
    {0x1F2, 0x1F2, false, "Dz"},         {0x1F3, 0x1F3, false, "dz"},      {0x2B0, 0x2B0, false, "h"},
    {0x2B2, 0x2B2, false, "j"},          {0x2B3, 0x2B3, false, "r"},       {0x2B7, 0x2B7, false, "w"},
    {0x2B8, 0x2B8, false, "y"},          {0x2E1, 0x2E1, false, "l"},       {0x2E2, 0x2E2, false, "s"},
    {0x2E3, 0x2E3, false, "x"},          {0x2000, 0x200A, false, " "},     {0x2024, 0x2024, false, "."},
    {0x2025, 0x2025, false, ".."},       {0x202F, 0x202F, false, " "},     {0x203C, 0x203C, false, "!!"},
    {0x2047, 0x2047, false, "\077\077"}, {0x2048, 0x2048, false, "\077!"}, {0x2049, 0x2049, false, "!\077"},
    {0x205F, 0x205F, false, " "},        {0x2070, 0x2070, false, "0"},     {0x2071, 0x2071, false, "i"},
    {0x2074, 0x2079, true, "4"},         {0x207A, 0x207A, false, "+"},     {0x207C, 0x207C, false, "="},
    {0x207D, 0x207E, true, "("},         {0x207F, 0x207F, false, "n"},     {0x2080, 0x2089, true, "0"},
    {0x208A, 0x208A, false, "+"},        {0x208C, 0x208C, false, "="},     {0x208D, 0x208E, true, "("},
    {0x2090, 0x2090, false, "a"},        {0x2091, 0x2091, false, "e"},     {0x2092, 0x2092, false, "o"},
    {0x2093, 0x2093, false, "x"},        {0x2095, 0x2095, false, "h"},     {0x2096, 0x2099, true, "k"},
    {0x209A, 0x209A, false, "p"},        {0x209B, 0x209C, true, "s"},      {0x2100, 0x2100, false, "a/c"},
    {0x2101, 0x2101, false, "a/s"},      {0x2102, 0x2102, false, "C"},     {0x2103, 0x2103, false, "\260C"},
    {0x2105, 0x2105, false, "c/o"},      {0x2106, 0x2106, false, "c/u"},   {0x2109, 0x2109, false, "\260F"},
    {0x210A, 0x210A, false, "g"},        {0x210B, 0x210D, false, "H"},     {0x210E, 0x210E, false, "h"},
    {0x2110, 0x2111, false, "I"},        {0x2112, 0x2112, false, "L"},     {0x2113, 0x2113, false, "l"},
    {0x2115, 0x2115, false, "N"},        {0x2116, 0x2116, false, "No"},    {0x2119, 0x211B, true, "P"},
    {0x211C, 0x211D, false, "R"},        {0x2120, 0x2120, false, "SM"},    {0x2121, 0x2121, false, "TEL"},
    {0x2124, 0x2124, false, "Z"},        {0x2128, 0x2128, false, "Z"},     {0x212A, 0x212A, false, "K"},
    {0x212B, 0x212B, false, "\305"},     {0x212C, 0x212D, true, "B"},      {0x212F, 0x212F, false, "e"},
    {0x2130, 0x2131, true, "E"},         {0x2133, 0x2133, false, "M"},     {0x2134, 0x2134, false, "o"},
    {0x2139, 0x2139, false, "i"},        {0x213B, 0x213B, false, "FAX"},   {0x2145, 0x2145, false, "D"},
    {0x2146, 0x2147, true, "d"},         {0x2148, 0x2149, true, "i"},      {0x2160, 0x2160, false, "I"},
    {0x2161, 0x2161, false, "II"},       {0x2162, 0x2162, false, "III"},   {0x2163, 0x2163, false, "IV"},
    {0x2164, 0x2164, false, "V"},        {0x2165, 0x2165, false, "VI"},    {0x2166, 0x2166, false, "VII"},
    {0x2167, 0x2167, false, "VIII"},     {0x2168, 0x2168, false, "IX"},    {0x2169, 0x2169, false, "X"},
    {0x216A, 0x216A, false, "XI"},       {0x216B, 0x216B, false, "XII"},   {0x216C, 0x216C, false, "L"},
    {0x216D, 0x216E, true, "C"},         {0x216F, 0x216F, false, "M"},     {0x2170, 0x2170, false, "i"},
    {0x2171, 0x2171, false, "ii"},       {0x2172, 0x2172, false, "iii"},   {0x2173, 0x2173, false, "iv"},
    {0x2174, 0x2174, false, "v"},        {0x2175, 0x2175, false, "vi"},    {0x2176, 0x2176, false, "vii"},
    {0x2177, 0x2177, false, "viii"},     {0x2178, 0x2178, false, "ix"},    {0x2179, 0x2179, false, "x"},
    {0x217A, 0x217A, false, "xi"},       {0x217B, 0x217B, false, "xii"},   {0x217C, 0x217C, false, "l"},
    {0x217D, 0x217E, true, "c"},         {0x217F, 0x217F, false, "m"},     {0x2460, 0x2468, true, "1"},
    {0x2469, 0x2469, false, "10"},       {0x246A, 0x246A, false, "11"},    {0x246B, 0x246B, false, "12"},
    {0x246C, 0x246C, false, "13"},       {0x246D, 0x246D, false, "14"},    {0x246E, 0x246E, false, "15"},
    {0x246F, 0x246F, false, "16"},       {0x2470, 0x2470, false, "17"},    {0x2471, 0x2471, false, "18"},
    {0x2472, 0x2472, false, "19"},       {0x2473, 0x2473, false, "20"},    {0x2474, 0x2474, false, "(1)"},
    {0x2475, 0x2475, false, "(2)"},      {0x2476, 0x2476, false, "(3)"},   {0x2477, 0x2477, false, "(4)"},
    {0x2478, 0x2478, false, "(5)"},      {0x2479, 0x2479, false, "(6)"},   {0x247A, 0x247A, false, "(7)"},
    {0x247B, 0x247B, false, "(8)"},      {0x247C, 0x247C, false, "(9)"},   {0x247D, 0x247D, false, "(10)"},
    {0x247E, 0x247E, false, "(11)"},     {0x247F, 0x247F, false, "(12)"},  {0x2480, 0x2480, false, "(13)"},
    {0x2481, 0x2481, false, "(14)"},     {0x2482, 0x2482, false, "(15)"},  {0x2483, 0x2483, false, "(16)"},
    {0x2484, 0x2484, false, "(17)"},     {0x2485, 0x2485, false, "(18)"},  {0x2486, 0x2486, false, "(19)"},
    {0x2487, 0x2487, false, "(20)"},     {0x2488, 0x2488, false, "1."},    {0x2489, 0x2489, false, "2."},
    {0x248A, 0x248A, false, "3."},       {0x248B, 0x248B, false, "4."},    {0x248C, 0x248C, false, "5."},
    {0x248D, 0x248D, false, "6."},       {0x248E, 0x248E, false, "7."},    {0x248F, 0x248F, false, "8."},
    {0x2490, 0x2490, false, "9."},       {0x2491, 0x2491, false, "10."},   {0x2492, 0x2492, false, "11."},
    {0x2493, 0x2493, false, "12."},      {0x2494, 0x2494, false, "13."},   {0x2495, 0x2495, false, "14."},
    {0x2496, 0x2496, false, "15."},      {0x2497, 0x2497, false, "16."},   {0x2498, 0x2498, false, "17."},
    {0x2499, 0x2499, false, "18."},      {0x249A, 0x249A, false, "19."},   {0x249B, 0x249B, false, "20."},
    {0x249C, 0x249C, false, "(a)"},      {0x249D, 0x249D, false, "(b)"},   {0x249E, 0x249E, false, "(c)"},
    {0x249F, 0x249F, false, "(d)"},      {0x24A0, 0x24A0, false, "(e)"},   {0x24A1, 0x24A1, false, "(f)"},
    {0x24A2, 0x24A2, false, "(g)"},      {0x24A3, 0x24A3, false, "(h)"},   {0x24A4, 0x24A4, false, "(i)"},
    {0x24A5, 0x24A5, false, "(j)"},      {0x24A6, 0x24A6, false, "(k)"},   {0x24A7, 0x24A7, false, "(l)"},
    {0x24A8, 0x24A8, false, "(m)"},      {0x24A9, 0x24A9, false, "(n)"},   {0x24AA, 0x24AA, false, "(o)"},
    {0x24AB, 0x24AB, false, "(p)"},      {0x24AC, 0x24AC, false, "(q)"},   {0x24AD, 0x24AD, false, "(r)"},
    {0x24AE, 0x24AE, false, "(s)"},      {0x24AF, 0x24AF, false, "(t)"},   {0x24B0, 0x24B0, false, "(u)"},
    {0x24B1, 0x24B1, false, "(v)"},      {0x24B2, 0x24B2, false, "(w)"},   {0x24B3, 0x24B3, false, "(x)"},
    {0x24B4, 0x24B4, false, "(y)"},      {0x24B5, 0x24B5, false, "(z)"},   {0x24B6, 0x24CF, true, "A"},
    {0x24D0, 0x24E9, true, "a"},         {0x24EA, 0x24EA, false, "0"},     {0x3000, 0x3000, false, " "},
    {0xFB00, 0xFB00, false, "ff"},       {0xFB01, 0xFB01, false, "fi"},    {0xFB02, 0xFB02, false, "fl"},
    {0xFB03, 0xFB03, false, "ffi"},      {0xFB04, 0xFB04, false, "ffl"},   {0xFB05, 0xFB06, false, "st"},
    {0xFE50, 0xFE50, false, ","},        {0xFE52, 0xFE52, false, "."},     {0xFE54, 0xFE54, false, ";"},
    {0xFE55, 0xFE55, false, ":"},        {0xFE56, 0xFE56, false, "\077"},  {0xFE57, 0xFE57, false, "!"},
    {0xFE58, 0xFE58, false, "\227"},     {0xFE59, 0xFE5A, true, "("},      {0xFE5B, 0xFE5B, false, "{"},
    {0xFE5C, 0xFE5C, false, "}"},        {0xFE5F, 0xFE5F, false, "#"},     {0xFE60, 0xFE60, false, "&"},
    {0xFE61, 0xFE62, true, "*"},         {0xFE63, 0xFE63, false, "-"},     {0xFE64, 0xFE64, false, "<"},
    {0xFE65, 0xFE65, false, ">"},        {0xFE66, 0xFE66, false, "="},     {0xFE68, 0xFE68, false, "\134"},
    {0xFE69, 0xFE6A, true, "$"},         {0xFE6B, 0xFE6B, false, "@"},     {0xFF01, 0xFF5E, true, "!"},
    {0xFFE0, 0xFFE1, true, "\242"},      {0xFFE2, 0xFFE2, false, "\254"},  {0xFFE4, 0xFFE4, false, "\246"},
    {0xFFE5, 0xFFE5, false, "\245"},     {0x1D400, 0x1D419, true, "A"},    {0x1D41A, 0x1D433, true, "a"},
    {0x1D434, 0x1D44D, true, "A"},       {0x1D44E, 0x1D454, true, "a"},    {0x1D456, 0x1D467, true, "i"},
    {0x1D468, 0x1D481, true, "A"},       {0x1D482, 0x1D49B, true, "a"},    {0x1D49C, 0x1D49C, false, "A"},
    {0x1D49E, 0x1D49F, true, "C"},       {0x1D4A2, 0x1D4A2, false, "G"},   {0x1D4A5, 0x1D4A6, true, "J"},
    {0x1D4A9, 0x1D4AC, true, "N"},       {0x1D4AE, 0x1D4B5, true, "S"},    {0x1D4B6, 0x1D4B9, true, "a"},
    {0x1D4BB, 0x1D4BB, false, "f"},      {0x1D4BD, 0x1D4C3, true, "h"},    {0x1D4C5, 0x1D4CF, true, "p"},
    {0x1D4D0, 0x1D4E9, true, "A"},       {0x1D4EA, 0x1D503, true, "a"},    {0x1D504, 0x1D505, true, "A"},
    {0x1D507, 0x1D50A, true, "D"},       {0x1D50D, 0x1D514, true, "J"},    {0x1D516, 0x1D51C, true, "S"},
    {0x1D51E, 0x1D537, true, "a"},       {0x1D538, 0x1D539, true, "A"},    {0x1D53B, 0x1D53E, true, "D"},
    {0x1D540, 0x1D544, true, "I"},       {0x1D546, 0x1D546, false, "O"},   {0x1D54A, 0x1D550, true, "S"},
    {0x1D552, 0x1D56B, true, "a"},       {0x1D56C, 0x1D585, true, "A"},    {0x1D586, 0x1D59F, true, "a"},
    {0x1D5A0, 0x1D5B9, true, "A"},       {0x1D5BA, 0x1D5D3, true, "a"},    {0x1D5D4, 0x1D5ED, true, "A"},
    {0x1D5EE, 0x1D607, true, "a"},       {0x1D608, 0x1D621, true, "A"},    {0x1D622, 0x1D63B, true, "a"},
    {0x1D63C, 0x1D655, true, "A"},       {0x1D656, 0x1D66F, true, "a"},    {0x1D670, 0x1D689, true, "A"},
    {0x1D68A, 0x1D6A3, true, "a"},       {0x1D7CE, 0x1D7D7, true, "0"},    {0x1D7D8, 0x1D7E1, true, "0"},
    {0x1D7E2, 0x1D7EB, true, "0"},       {0x1D7EC, 0x1D7F5, true, "0"},    {0x1D7F6, 0x1D7FF, true, "0"},
    {0x1F100, 0x1F100, false, "0."},     {0x1F101, 0x1F101, false, "0,"},  {0x1F102, 0x1F102, false, "1,"},
    {0x1F103, 0x1F103, false, "2,"},     {0x1F104, 0x1F104, false, "3,"},  {0x1F105, 0x1F105, false, "4,"},
    {0x1F106, 0x1F106, false, "5,"},     {0x1F107, 0x1F107, false, "6,"},  {0x1F108, 0x1F108, false, "7,"},
    {0x1F109, 0x1F109, false, "8,"},     {0x1F10A, 0x1F10A, false, "9,"},  {0x1F110, 0x1F110, false, "(A)"},
    {0x1F111, 0x1F111, false, "(B)"},    {0x1F112, 0x1F112, false, "(C)"}, {0x1F113, 0x1F113, false, "(D)"},
    {0x1F114, 0x1F114, false, "(E)"},    {0x1F115, 0x1F115, false, "(F)"}, {0x1F116, 0x1F116, false, "(G)"},
    {0x1F117, 0x1F117, false, "(H)"},    {0x1F118, 0x1F118, false, "(I)"}, {0x1F119, 0x1F119, false, "(J)"},
    {0x1F11A, 0x1F11A, false, "(K)"},    {0x1F11B, 0x1F11B, false, "(L)"}, {0x1F11C, 0x1F11C, false, "(M)"},
    {0x1F11D, 0x1F11D, false, "(N)"},    {0x1F11E, 0x1F11E, false, "(O)"}, {0x1F11F, 0x1F11F, false, "(P)"},
    {0x1F120, 0x1F120, false, "(Q)"},    {0x1F121, 0x1F121, false, "(R)"}, {0x1F122, 0x1F122, false, "(S)"},
    {0x1F123, 0x1F123, false, "(T)"},    {0x1F124, 0x1F124, false, "(U)"}, {0x1F125, 0x1F125, false, "(V)"},
    {0x1F126, 0x1F126, false, "(W)"},    {0x1F127, 0x1F127, false, "(X)"}, {0x1F128, 0x1F128, false, "(Y)"},
    {0x1F129, 0x1F129, false, "(Z)"},    {0x1F12B, 0x1F12B, false, "C"},   {0x1F12C, 0x1F12C, false, "R"},
    {0x1F12D, 0x1F12D, false, "CD"},     {0x1F12E, 0x1F12E, false, "WZ"},  {0x1F130, 0x1F149, true, "A"},
    {0x1F14A, 0x1F14A, false, "HV"},     {0x1F14B, 0x1F14B, false, "MV"},  {0x1F14C, 0x1F14C, false, "SD"},
    {0x1F14D, 0x1F14D, false, "SS"},     {0x1F14E, 0x1F14E, false, "PPV"}, {0x1F14F, 0x1F14F, false, "WC"},
    {0x1F16A, 0x1F16A, false, "MC"},     {0x1F16B, 0x1F16B, false, "MD"},  {0x1F16C, 0x1F16C, false, "MR"},
    {0x1F190, 0x1F190, false, "DJ"},
};

// The letters of Windows-1252 made of an ASCII letter and one combining accent, sorted by letter and accent.
struct TComposition {
  char Base;
  char16_t Mark;
  // The Windows-1252 byte of the composed letter; for the accents that give a letter outside
  // Latin-1, as in {'S', 0x30C, 0x8A}, it differs from the Unicode value.
  uint8_t Composed;
};
// UnicodeToAnsiText searches this table by halves, so a new row must go to its place: by letter in
// byte order, capitals first, then by accent.
constexpr TComposition kCompositions[] = {
    {'A', 0x300, 0xC0}, {'A', 0x301, 0xC1}, {'A', 0x302, 0xC2}, {'A', 0x303, 0xC3}, {'A', 0x308, 0xC4},
    {'A', 0x30A, 0xC5}, {'C', 0x327, 0xC7}, {'E', 0x300, 0xC8}, {'E', 0x301, 0xC9}, {'E', 0x302, 0xCA},
    {'E', 0x308, 0xCB}, {'I', 0x300, 0xCC}, {'I', 0x301, 0xCD}, {'I', 0x302, 0xCE}, {'I', 0x308, 0xCF},
    {'N', 0x303, 0xD1}, {'O', 0x300, 0xD2}, {'O', 0x301, 0xD3}, {'O', 0x302, 0xD4}, {'O', 0x303, 0xD5},
    {'O', 0x308, 0xD6}, {'S', 0x30C, 0x8A}, {'U', 0x300, 0xD9}, {'U', 0x301, 0xDA}, {'U', 0x302, 0xDB},
    {'U', 0x308, 0xDC}, {'Y', 0x301, 0xDD}, {'Y', 0x308, 0x9F}, {'Z', 0x30C, 0x8E}, {'a', 0x300, 0xE0},
    {'a', 0x301, 0xE1}, {'a', 0x302, 0xE2}, {'a', 0x303, 0xE3}, {'a', 0x308, 0xE4}, {'a', 0x30A, 0xE5},
    {'c', 0x327, 0xE7}, {'e', 0x300, 0xE8}, {'e', 0x301, 0xE9}, {'e', 0x302, 0xEA}, {'e', 0x308, 0xEB},
    {'i', 0x300, 0xEC}, {'i', 0x301, 0xED}, {'i', 0x302, 0xEE}, {'i', 0x308, 0xEF}, {'n', 0x303, 0xF1},
    {'o', 0x300, 0xF2}, {'o', 0x301, 0xF3}, {'o', 0x302, 0xF4}, {'o', 0x303, 0xF5}, {'o', 0x308, 0xF6},
    {'s', 0x30C, 0x9A}, {'u', 0x300, 0xF9}, {'u', 0x301, 0xFA}, {'u', 0x302, 0xFB}, {'u', 0x308, 0xFC},
    {'y', 0x301, 0xFD}, {'y', 0x308, 0xFF}, {'z', 0x30C, 0x9E},
};

// The text of a code point outside Windows-1252 from the table; empty when it has none.
std::string_view CompatibilityText(uint32_t point, char& stepped) {
  // For a stepping range the returned view points at the caller's stepped, which must live as long
  // as the view is used; for the others it points at the table's literal and stepped is left
  // alone.
  const auto* end = std::end(kCompatibilityRanges);
  // Finds the first range that starts after the code point. The one before it is the only range
  // that can contain the point.
  const auto* it = std::upper_bound(std::begin(kCompatibilityRanges), end, point,
                                    [](uint32_t p, const TCompatibilityRange& r) { return p < r.First; });
  // The code point lies before the first range, so there is no range to step back to.
  if (it == std::begin(kCompatibilityRanges)) return {};
  --it;
  // The point falls into a gap between two ranges.
  if (point > it->Last) return {};
  if (!it->Steps) return it->Text;
  // The fullwidth A, U+FF21, lies 0x20 past the start of the range that begins at U+FF01 with "!"
  // (0x21), which gives 0x41, "A".
  stepped = static_cast<char>(static_cast<uint8_t>(it->Text[0]) + (point - it->First));
  return std::string_view(&stepped, 1);
}

// Covers the block of combining diacritical marks. It merely selects candidates; whether a letter
// and its mark compose is decided by kCompositions.
bool IsCombiningMark(char16_t c) {
  return c >= 0x0300 && c <= 0x036F;
}

}  // namespace

// Converts text to Windows-1252, trying for each character an accent composition, the blank for a
// no-break space, the character's own byte and the compatibility spelling, and writing a question
// mark when none applies. Lossless turns false just for such question marks: the ligature U+FB01
// spelled "fi" still counts as lossless. Lossless may be null.
std::string UnicodeToAnsiText(std::u16string_view Text, bool* Lossless) {
  std::string out;
  out.reserve(Text.size());
  bool all = true;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char16_t c = Text[i];
    // An ASCII letter with a combining accent after it.
    if (c < 0x80 && i + 1 < Text.size() && IsCombiningMark(Text[i + 1])) {
      // Below 0x80 the cast to char keeps the value positive, so the comparison follows the order
      // of the table.
      const TComposition key{static_cast<char>(c), Text[i + 1], 0};
      const auto* found = std::lower_bound(std::begin(kCompositions), std::end(kCompositions), key,
                                           [](const TComposition& a, const TComposition& b) {
                                             return a.Base != b.Base ? a.Base < b.Base : a.Mark < b.Mark;
                                           });
      // The search may stop at a neighbouring row, so both parts are compared. If the pair has no
      // composed letter, the base letter goes on alone below and the mark is converted on its own
      // in the next round.
      if (found != std::end(kCompositions) && found->Base == key.Base && found->Mark == key.Mark) {
        out.push_back(static_cast<char>(found->Composed));
        // Skips the mark, which the composed letter already contains: e and U+0301 together give
        // the one byte 0xE9.
        ++i;
        continue;
      }
    }
    // A no-break space is a blank; a soft hyphen stays one (Windows-1252 holds it at 0xAD), as readers
    // keep it.
    if (c == 0x00A0) {
      // Must come before WideToAnsi: Windows-1252 holds this character at 0xA0, so it would
      // otherwise stay in the text as that byte.
      out.push_back(' ');
      continue;
    }
    bool held = false;
    // Converts a single unit, so held tells whether just this character has a byte, not whether
    // the text around it does.
    const std::string one = WideToAnsi(std::u16string_view(&c, 1), &held);
    if (held) {
      out.append(one);
      continue;
    }
    uint32_t point = c;
    size_t units = 1;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair into its code point: D835 DC00 gives 0x10000 + 0xD400 + 0 =
      // 0x1D400, which the table spells "A". A surrogate without its partner keeps its own value,
      // lies in no range and ends as a question mark.
      point = 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
      units = 2;
    }
    // Holds the character a stepping range produces; it is declared outside the call because
    // spelled may point at it until it is appended.
    char stepped = 0;
    const std::string_view spelled = CompatibilityText(point, stepped);
    if (!spelled.empty()) {
      out.append(spelled);
    } else {
      out.push_back('?');
      all = false;
    }
    // The loop itself moves past the first unit; this adds the second one of a pair, so a pair
    // that cannot be spelled gives one question mark, not two.
    i += units - 1;
  }
  if (Lossless) *Lossless = all;
  return out;
}

// ---- PDF text strings ---------------------------------------------------------------------------------------

std::string PDFTextToAnsi(const std::string& Text) {
  if (Text.size() >= 2 && static_cast<unsigned char>(Text[0]) == 0xFE && static_cast<unsigned char>(Text[1]) == 0xFF) {
    // The two marker bytes are not counted, and an odd last byte is left out: a string of 5 bytes
    // holds one unit.
    const size_t units = (Text.size() - 2) / 2;
    std::u16string wide(units, u'\0');
    const auto* bytes = reinterpret_cast<const unsigned char*>(Text.data()) + 2;
    // The bytes 20 AC make U+20AC, the Euro sign. Reading them as unsigned matters, as a negative
    // low byte would overwrite the high one.
    for (size_t i = 0; i < units; ++i) wide[i] = static_cast<char16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    // Goes straight to WideToAnsi, not through UnicodeToAnsiText, so the compatibility spellings
    // and the blank for a no-break space, which belong to extracted text, are not applied here.
    return WideToAnsi(wide);
  }
  std::string out(Text.size(), '\0');
  // One byte in gives one byte out, so the length is kept. The Euro sign moves from 160 to 128.
  // The index is cast to unsigned because a plain char above 127 could be negative.
  for (size_t i = 0; i < Text.size(); ++i)
    out[i] = static_cast<char>(PDFDocToWindows[static_cast<unsigned char>(Text[i])]);
  return out;
}

// The counterpart of PDFTextToAnsi for single-byte text. The two tables are inverse permutations,
// so text that does not begin with FE FF comes back unchanged after both conversions.
std::string AnsiToPDFText(const std::string& Text) {
  // Text that carries the UTF-16 marker is taken as a finished PDF string, since mapping its bytes
  // would garble the units. The codes 254 and 255 map to themselves, so the conversion below
  // cannot produce a marker that the input did not have.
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

// The list is built on the first call and kept, so fonts installed while the program runs do not
// appear in it.
const TCaseSensitiveStringList& GetSystemFontFamilies() {
  static const TCaseSensitiveStringList families = [] {
    TCaseSensitiveStringList list;
    // Added before the loop, so there is a last entry to compare with when the first family
    // arrives. Sorting then places it among the other names.
    list.Add("Default");
    for (std::string& name : InstalledFontFamilyNames()) {
      // Cut before the comparison below, so neighbouring names that agree in their first 31 bytes
      // become one entry.
      if (name.size() > kMaxFaceNameLength) name.resize(kMaxFaceNameLength);
      // Enumeration reports a family once per character set, one after the other.
      if (CompareStringsIgnoreCase(name, list.StringRef(list.Count() - 1)) != 0) list.Add(std::move(name));
    }
    // Set before Sort, so that the order is made under the same rule for letter case that the
    // finished list keeps.
    list.SetCaseSensitive(false);
    list.Sort();
    return list;
  }();
  return families;
}

// Tests only whether the font data is built in, without inflating it, so it is cheap to call.
bool DingbatsFontAvailable() {
  return resources::DingbatsFontResource() != nullptr;
}

// The font program, inflated on the first call and kept for the life of the program. Empty when no
// font is built in, which DingbatsFontAvailable tells beforehand; data that does not inflate to
// its recorded size throws EZLibError.
const std::string& GetDingbatsFontData() {
  static const std::string data = [] {
    const resources::TFontResource* resource = resources::DingbatsFontResource();
    return resource ? InflateResource(*resource) : std::string();
  }();
  return data;
}

}  // namespace kavrel
