// Font constants and the small services built on them: the glyph names of the built-in simple-font
// encodings, the widths and descriptors of the fourteen standard fonts, glyph names to Unicode, the
// conversion between PDF text strings and 8-bit text, the installed font families and the built-in
// Dingbats font.
//
// 8-bit text is Windows code page 1252, the engine's ANSI code page. All tables are constants; the
// cached items (glyph name list, glyph-to-Unicode table, the installed font families read through the
// platform's font configuration, Dingbats font) are built once on first use and kept for the life of
// the process.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/object/uPDFExtra.h"

namespace kavrel {

class TPDFArray;

// ---- Tables ----------------------------------------------------------------------------------------------

constexpr int32_t kLatinGlyphCount = 229;
constexpr int32_t kMacExpertGlyphCount = 93;
constexpr int32_t kSymbolGlyphCount = 189;
constexpr int32_t kDingbatsGlyphCount = 202;
constexpr int32_t kStandardFontCount = 14;

// One glyph of the Latin character set with its code in each Latin encoding, -1 where the encoding lacks
// it. Codes that an encoding gives a glyph a second time (WinAnsi 160 "space", 173 "hyphen" and the
// "bullet" fill, MacRoman 202 "space") are not in the rows; GetEncodingGlyphNames adds them.
struct TLatinGlyph {
  const char* Name;
  int16_t StandardCode;
  int16_t MacRomanCode;
  int16_t WinAnsiCode;
  int16_t PDFDocCode;
};

struct TMacExpertGlyph {
  const char* Name;
  int16_t Code;
};

// A glyph of the Symbol or the ZapfDingbats font: its code in the font's built-in encoding and its width
// in thousandths of the text size.
struct TSymbolGlyph {
  const char* Name;
  int16_t Code;
  int16_t Width;
};

// A standard font: alias names (each followed by "*"), the installed face that replaces it when it is
// not embedded, its font bounding box, ascent and descent (thousandths of the text size).
struct TStandardFont {
  const char* Aliases;
  const char* SubstituteFace;
  std::array<int16_t, 4> FontBBox;
  int16_t Ascent;
  int16_t Descent;
};

// The Latin character set, rows in byte order of the glyph name ("A" to "zero").
extern const std::array<TLatinGlyph, kLatinGlyphCount> LatinGlyphTable;
// The MacExpertEncoding glyphs known by name, in byte order of the name.
extern const std::array<TMacExpertGlyph, kMacExpertGlyphCount> MacExpertGlyphTable;
// Every glyph of the Symbol font's encoding, in byte order of the name ("Alpha" to "zeta").
extern const std::array<TSymbolGlyph, kSymbolGlyphCount> SymbolGlyphTable;
// Every glyph of the ZapfDingbats font's built-in encoding (the space and a1 to a191), in byte order of
// the name.
extern const std::array<TSymbolGlyph, kDingbatsGlyphCount> DingbatsGlyphTable;
// The widths of the Latin standard fonts 1 to 12 (index 0 to 11, order of StandardFontTable), one for each
// row of LatinGlyphTable.
extern const std::array<std::array<int16_t, kLatinGlyphCount>, 12> StandardFontWidths;

// The glyph names of the built-in lists of font programs, each name written once: the 391 standard
// strings of CFF programs in SID order (".notdef" to "Semibold"), then the names of the standard
// Macintosh glyph order of TrueType post tables that those lack.
constexpr int32_t kCFFStandardStringCount = 391;
constexpr int32_t kMacGlyphNameCount = 258;
constexpr int32_t kFontProgramGlyphNameCount = 420;
extern const std::array<const char*, kFontProgramGlyphNameCount> FontProgramGlyphNames;
// The 258 standard Macintosh glyph names in their published order (".notdef", ".null",
// "nonmarkingreturn", "space", ... "dcroat"), as places in FontProgramGlyphNames.
extern const std::array<uint16_t, kMacGlyphNameCount> MacGlyphNameIndex;
// The standard Macintosh glyph name at a place of that order (below kMacGlyphNameCount).
inline const char* MacGlyphName(size_t index) {
  return FontProgramGlyphNames[MacGlyphNameIndex[index]];
}
// The fourteen standard fonts, numbered 1 to 14 (index 0 to 13): Courier, Courier-Bold,
// Courier-BoldOblique, Courier-Oblique, Helvetica, Helvetica-Bold, Helvetica-BoldOblique,
// Helvetica-Oblique, Times-Roman, Times-Bold, Times-Italic, Times-BoldItalic, Symbol, ZapfDingbats.
extern const std::array<TStandardFont, kStandardFontCount> StandardFontTable;

// PDFDocEncoding to Windows-1252 and back: inverse permutations of 0..255. Glyphs both encodings hold map
// to each other; the PDFDocEncoding glyphs that Windows-1252 lacks are parked on codes that are unused
// there, so PDFDoc -> Windows -> PDFDoc is exact for every byte.
extern const std::array<uint8_t, 256> PDFDocToWindows;
extern const std::array<uint8_t, 256> WindowsToPDFDoc;

// ---- Encodings and widths --------------------------------------------------------------------------------

// Encoding kinds of GetEncodingGlyphNames.
enum : int32_t {
  ekStandardEncoding = 0,
  ekMacRomanEncoding = 1,
  ekWinAnsiEncoding = 2,
  ekPDFDocEncoding = 3,
  ekMacExpertEncoding = 4,
  ekSymbolEncoding = 5,
  ekDingbatsEncoding = 6,
};

// A glyph name, a width (thousandths of the text size) or a short text for each code 0..255.
using TGlyphNames = std::array<std::string, 256>;
using TGlyphWidths = std::array<double, 256>;
using TCodeTexts = std::array<std::string, 256>;

// The glyph name of every code of an encoding kind (ekSymbolEncoding and ekDingbatsEncoding are the
// built-in encodings of the Symbol and ZapfDingbats fonts); ".notdef" where the encoding has no glyph. WinAnsi
// also has "space" at 160, "hyphen" at 173 and "bullet" at its other unused codes from 127 on; MacRoman
// has "space" at 202. An unknown kind gives ".notdef" everywhere.
void GetEncodingGlyphNames(int32_t Kind, TGlyphNames& Names);

// Overlays a Differences array: a number sets the current code (rounded, halves to even; it starts at
// 0), a name is stored at the current code, which then goes up by one. Names at codes outside 0..255 are
// skipped; other elements are ignored. A null array changes nothing.
void ApplyDifferences(TGlyphNames& Names, const TPDFArray* Differences);

// The standard widths of font 1 to 12 (Latin, by LatinGlyphTable), 13 (Symbol) or 14 (ZapfDingbats) for
// every code's glyph name; 750 for names the font's table lacks. Any other font number leaves Widths
// untouched.
void GetStandardWidths(int32_t FontNumber, const TGlyphNames& Names, TGlyphWidths& Widths);

// The 1-based row of a name in GlyphNameList (case-sensitive), 0 when it is not there.
int32_t GlyphNameIndex(std::string_view Name);

// The 1252 text of every code's glyph name: the character of the lowest WinAnsi code with that name
// (".notdef" gives character 0, "bullet" character 127); the ligatures "ff", "fi", "fl", "ffi" and
// "ffl" give their letters; else the text of the characters the name stands for (GlyphNameToText) as
// UnicodeToAnsiText spells them, without those it cannot spell; a name none of whose characters can be
// spelled (an empty one too) gives the code's own character.
void MapGlyphNamesToWinAnsi(const TGlyphNames& Names, TCodeTexts& Texts);

// The characters a glyph name stands for, by the Adobe Glyph List's rules: the name is cut before its
// first period ("one.os", "a.sc"), the rest split at underscores ("f_f_i"), and each part gives the
// list's character, the characters of a "uniXXXX[XXXX...]" name (every group outside the surrogates),
// or the one character of "uXXXX" to "uXXXXXX" (up to 10FFFF, outside the surrogates; beyond FFFF as
// a surrogate pair); a part of none of these forms gives nothing. Empty when no part gives anything.
std::u16string GlyphNameToText(std::string_view Name);

// Unicode text as 8-bit (Windows-1252) text for text extraction: a no-break space is a blank and a soft
// hyphen (a shown one) "-"; any other character the code page holds is its byte; a letter followed by a combining
// accent is the accented letter where the code page holds it; a compatibility character it lacks (a ligature such as
// U+FB01, a fullwidth, small, circled or mathematical form, a Roman numeral, a typographic blank ...) is spelled by its
// compatibility decomposition where the code page holds all of that; any other character is "?" (a surrogate pair one
// "?"). When lossless is given it tells whether no "?" stood in for a character.
std::string UnicodeToAnsiText(std::u16string_view Text, bool* Lossless = nullptr);

// The glyph's Unicode value from the Adobe Glyph List (the first code point where the list gives
// several); for a name the list does not hold, the value a name "uniXXXX" (four hexadecimal digits, the
// first of several groups) or "uXXXX" to "uXXXXXX" gives, when it lies in the 16-bit range outside the
// surrogates; else 0.
char16_t GlyphNameToUnicode(std::string_view Name);

// ---- PDF text strings ------------------------------------------------------------------------------------

// A PDF text string as 8-bit text. After the bytes FE FF the text is UTF-16BE: (length - 2) div 2 code
// units, an odd last byte ignored; each character becomes its Windows-1252 byte, a character without one
// becomes "?" (a surrogate pair gives one "?", an unpaired surrogate one "?" as well). Any other string is
// mapped byte by byte through PDFDocToWindows.
std::string PDFTextToAnsi(const std::string& Text);

// 8-bit text as a PDF text string: every byte mapped through WindowsToPDFDoc, except that a text beginning
// with the bytes FE FF is returned unchanged. Never writes UTF-16.
std::string AnsiToPDFText(const std::string& Text);

// ---- Cached items ----------------------------------------------------------------------------------------

// The 229 names of LatinGlyphTable in row order (unsorted, case-sensitive).
const TCaseSensitiveStringList& GlyphNameList();

// The inflated glyph-name-to-Unicode table: 58 index entries of 3 bytes (little-endian, 1-based position of
// the first record for each initial character "A" to "z"), then records sorted by name, each a length
// byte, the name and 2 bytes (little-endian) of Unicode value. Raises EZLibError when the built-in data
// does not inflate to its recorded size.
const std::string& GlyphUnicodeTable();

// The installed font families (those with TrueType outlines, as the platform's font configuration
// lists them) plus "Default", sorted ignoring case (Windows-1252 case folding).
const TCaseSensitiveStringList& GetSystemFontFamilies();

// The bytes of the built-in Dingbats TrueType font (the glyphs of ZapfDingbats under its codes); empty
// while the engine is built without that font (DingbatsFontAvailable false). Raises EZLibError when the
// built-in data does not inflate to its recorded size.
const std::string& GetDingbatsFontData();
bool DingbatsFontAvailable();

}  // namespace kavrel
