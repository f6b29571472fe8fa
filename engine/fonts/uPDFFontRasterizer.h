// The base of the glyph rasterizers, and the readers that turn font data of a PDF file into lookup
// tables for the content interpreter: the ToUnicode CMap of a font (the Unicode text of each character
// code) and the W array of a CID font (the width of each CID).
//
// Both readers take damaged input in their stride: they never raise, skip what they cannot use and keep
// what they have read. Their work and memory grow with the size of the input, never with the sizes,
// counts or code ranges the input claims.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fonts/uPDFFontConst.h"
#include "engine/object/uPDFExtra.h"
#include "engine/object/uPDFMatrix.h"
#include "platform/pfFontFaces.h"

namespace kavrel {

class TPDFArray;
class TPDFDictionary;
class TPDFIndRef;
class TPDFObject;
class TPDFStream;
class TPDFGenericCanvas;

// ---- Rasterizers -----------------------------------------------------------------------------------------

// Resolves an indirect reference to its object (nullptr when it names nothing).
using TPDFResolverEvent = std::function<TPDFObject*(TPDFIndRef* reference)>;

// A font's glyphs drawn as paths. Glyphs are named by their glyph names, or by the pseudo-names "CID:"
// and "GID:" followed by a decimal number.
class TPDFFontRasterizer {
 public:
  // Raises EAssertionFailed ("Font name cannot be empty") for an empty name.
  explicit TPDFFontRasterizer(std::string name);
  virtual ~TPDFFontRasterizer() = default;
  TPDFFontRasterizer(const TPDFFontRasterizer&) = delete;
  TPDFFontRasterizer& operator=(const TPDFFontRasterizer&) = delete;

  // Draws the glyph on the canvas under the matrix after a translation by (x, y) in glyph space; true
  // when the font has the glyph.
  virtual bool BuildGlyph(TPDFGenericCanvas& canvas, const TFloatMatrix& matrix, double x, double y,
                          const std::string& glyphName) = 0;
  // The factor from glyph space to text space.
  virtual double GetScale() const = 0;

  // The object a reference names: through the resolver event when one is set, else through the
  // reference itself. Any other object is answered as it is.
  TPDFObject* Resolve(TPDFObject* object) const;

  const std::string& FontName() const { return FFontName; }
  TPDFResolverEvent OnResolve;

 private:
  std::string FFontName;
};

// ---- ToUnicode CMaps -------------------------------------------------------------------------------------

// The codes FirstCode..LastCode of a CMap. Code c stands for Unicode with its last code unit raised by
// c - FirstCode (in 16 bits); Unicode holds one or more UTF-16 code units (a surrogate pair, or several
// characters for a ligature).
struct TPDFCMapRange {
  uint32_t FirstCode = 0;
  uint32_t LastCode = 0;
  std::u16string Unicode;
};

// The ranges of a CMap, sorted by first code, ascending; a range whose first code equals that of another
// comes after it.
using TPDFCMap = std::vector<TPDFCMapRange>;

// The longest destination a CMap entry may give, in UTF-16 code units; longer ones are skipped.
inline constexpr size_t kMaxCMapDestinationUnits = 256;
// How deep "usecmap" references are followed; a deeper (or circular) chain is cut off there.
inline constexpr int32_t kMaxUseCMapDepth = 8;

// Answers a "usecmap" reference: the text of the CMap of that name, or nothing when it is not known.
using TCMapResolver = std::function<std::optional<std::string>(std::string_view Name)>;

// One hexadecimal string token "<...>" at the front of Text, after blanks and comments. On success Text
// is moved past the token and Digits holds its hexadecimal digits (blanks inside dropped, upper case);
// false, with Text unchanged, when the next token is not a hexadecimal string or holds another character
// than a digit or a blank.
bool ReadHexToken(std::string_view& Text, std::string& Digits);

// Reads the text of a ToUnicode CMap into Ranges (emptied first). The text is taken as PDF tokens:
// line breaks, blanks and comments separate them anywhere. The sections codespacerange, bfrange and bfchar
// are read; the first "usecmap" reads the named CMap (through Resolver, when there is one) in front of the
// entries that follow, to kMaxUseCMapDepth levels (a CMap names at most one that it builds on). TwoByte is raised
// (never cleared) when the CMap's codes are two bytes long: a codespace range, bfrange or bfchar source of four
// hexadecimal digits.
void ParseToUnicodeCMap(std::string_view Text, TPDFCMap& Ranges, bool& TwoByte,
                        const TCMapResolver& Resolver = nullptr);

// The CMap of a ToUnicode stream: its decoded data, after the CMap its UseCMap entry names when that is a
// stream (followed to kMaxUseCMapDepth levels, each stream once). A null stream gives no ranges.
void ReadToUnicodeStream(const TPDFStream* Stream, TPDFCMap& Ranges, bool& TwoByte);

// Reads the entries of one section (Kind 1 codespacerange, 2 bfrange, 3 bfchar) from the text between its
// begin and end words and adds them to Ranges, which stay sorted. Entries that cannot be used are skipped:
// a source code of more than four bytes, a range whose last code is below its first, a destination of an
// odd number of digits, with more than kMaxCMapDestinationUnits code units, or a glyph name. A bfrange
// whose destinations are an array maps one code per element present, however many codes it claims.
void ParseCMapSection(int32_t Kind, std::string_view Section, TPDFCMap& Ranges, bool& TwoByte);

// Inserts a range after every range whose first code is not greater than FirstCode.
void AddCMapRange(uint32_t FirstCode, uint32_t LastCode, std::u16string Unicode, TPDFCMap& Ranges);

// The Unicode text of a code: from the enclosing range with the greatest first code (a single code
// entered inside a wider range wins); empty when no range holds the code.
std::u16string CMapLookup(const TPDFCMap& Ranges, uint32_t Code);

// The 8-bit (Windows-1252) text of the codes 0 to 255 as UnicodeToAnsiText spells it; an empty text for
// codes no range holds.
std::array<std::string, 256> CMapRangesToTexts(const TPDFCMap& Ranges);

// ---- CID widths ------------------------------------------------------------------------------------------

// The widths of a CID font in thousandths of the text size: the ones its W array gives for CIDs 0..65535
// and the default (DW) for all others.
class TPDFCIDWidths {
 public:
  static constexpr uint32_t kMaxCID = 65535;

  explicit TPDFCIDWidths(int32_t DefaultWidth = 1000) : FDefault(DefaultWidth) {}

  int32_t Default() const { return FDefault; }
  // The width the W array gives the CID (the first one when it gives several), else the default.
  int32_t Width(uint32_t CID) const;
  // Whether the W array gives the CID a width.
  bool Listed(uint32_t CID) const;
  // How many CIDs the W array gives a width.
  size_t ListedCount() const { return FListed; }

  // Gives the CIDs First..Last (cut to kMaxCID) the width, each CID that has none yet. The work is that of
  // the CIDs newly given a width, so that overlapping ranges cost nothing twice.
  void SetRange(uint32_t First, uint32_t Last, int32_t Width);

 private:
  uint32_t NextFree(uint32_t CID);

  int32_t FDefault;
  size_t FListed = 0;
  std::vector<int32_t> FWidths;  // per CID below its size; kUnset where none is given
  std::vector<uint32_t> FNext;   // union-find of the next CID without a width, grown with FWidths
  static constexpr int32_t kUnset = INT32_MIN;
};

// The one rounding of the font readers: to the nearest integer, halves to even, saturated to 32 bits;
// 0 for NaN.
int32_t RoundedNumber(double value);

// Reads the W array of a CID font with its DW (1000 when the font has none): the forms
// "c [w1 w2 ...]" (CIDs c, c + 1, ...) and "c_first c_last w". Numbers are rounded to integers. Reading
// stops at the first element that fits neither form; CIDs outside 0..65535 and ranges whose last CID is
// below the first are skipped. A null array gives the default alone.
TPDFCIDWidths ReadCIDWidths(const TPDFArray* W, double DW = 1000);

// The vertical metrics of a CID font written in columns, in thousandths of the text size: each CID's
// vertical advance w1y and position vector (vx, vy), the vector from the glyph's origin to where the pen
// stands. W2 gives them per CID; the others take DW2's (vy, w1y), [880 -1000] by default, and half their
// horizontal width for vx.
struct TPDFCIDVerticalMetrics {
  TPDFCIDWidths Advance{-1000};
  TPDFCIDWidths OriginY{880};
  TPDFCIDWidths OriginX{0};  // only the CIDs W2 lists
};

// Reads W2 ("c [w1y vx vy w1y vx vy ...]" and "c_first c_last w1y vx vy") and DW2 ([vy w1y]); numbers are
// rounded to integers. Reading W2 stops at the first element that fits neither form, as for W; a DW2 that
// is not two numbers leaves the defaults.
TPDFCIDVerticalMetrics ReadCIDVerticalMetrics(const TPDFArray* W2, const TPDFArray* DW2);

// Descriptor flag bits.
inline constexpr int32_t kFontFlagFixedPitch = 1;
inline constexpr int32_t kFontFlagSerif = 2;
inline constexpr int32_t kFontFlagSymbolic = 4;
inline constexpr int32_t kFontFlagItalic = 64;

}  // namespace kavrel
