// A font resource of a document: its font dictionary (an indirect object of the document) together with
// what the content writer needs to measure and encode text in it: the widths, the first and last code,
// ascent, descent, bounding box, kerning pairs and, for composite fonts, the code tables.
//
// The document's font registry creates every font, names it and keeps it. A font is filled once, as one
// of the fourteen standard fonts (CreateStandardFont) or by binding it to a font dictionary the document
// already holds (LoadFromObject); after that only its kerning pairs, Encoding, Name and Flags change.
// Every PDF object the font creates belongs to the document's structure.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fonts/uPDFPainterFont.h"
#include "engine/object/uPDFExtra.h"
#include "platform/pfSysUtils.h"

namespace kavrel {

class TPDFStructure;
class TPDFObject;
class TPDFIndRef;
class TPDFArray;
class TPDFDictionary;

// A font resource was asked for something it cannot be.
class EPDFFontError : public Exception {
 public:
  using Exception::Exception;
};

// Widths in thousandths of the text size.
using TWidthsArray = std::vector<int32_t>;

// A kerning pair: Key = first code * 65536 + second code; Amount in thousandths of the text size, with
// the sign of a number in a TJ array (a positive amount pulls the second glyph towards the first).
struct TKerningPair {
  int32_t Key = 0;
  int32_t Amount = 0;
};

// Kinds of font (FontKind).
enum : uint8_t {
  fkUnclassified = 0,      // a bound font whose Subtype is none of the others
  fkStandard = 1,          // one of the 14 standard fonts (Type1 without FontDescriptor)
  fkTrueType = 2,          // TrueType, program not embedded
  fkTrueTypeEmbedded = 3,  // TrueType with an embedded program (FontFile2)
  fkPackaged = 4,          // TrueType from a packaged font file (embedded)
  fkType1 = 5,             // Type1 other than a standard font
  fkType3Outlines = 6,     // Type3 built from glyph outlines
  fkType3 = 7,             // Type3 (bound)
  fkType0CID0 = 8,         // Type0 with a CIDFontType0 descendant (bound)
  fkType0CID2 = 9,         // Type0 with a CIDFontType2 descendant (bound)
};

// The standard fonts by index 0 to 13 (standard font number - 1): Courier, Courier-Bold,
// Courier-BoldOblique, Courier-Oblique, Helvetica, Helvetica-Bold, Helvetica-BoldOblique, Helvetica-Oblique,
// Times-Roman, Times-Bold, Times-Italic, Times-BoldItalic, Symbol, ZapfDingbats.
extern const std::array<const char*, 14> StandardFontNames;

// The widths of the Symbol and ZapfDingbats fonts at the codes 32 to 254 of their built-in encodings
// (entry i is code 32 + i), 0 where the encoding has no glyph.
constexpr int32_t kSymbolicCodeFirst = 32;
constexpr int32_t kSymbolicCodeLast = 254;
constexpr int32_t kSymbolicCodeCount = kSymbolicCodeLast - kSymbolicCodeFirst + 1;
extern const std::array<int16_t, kSymbolicCodeCount> SymbolCodeWidths;
extern const std::array<int16_t, kSymbolicCodeCount> DingbatsCodeWidths;

// Type 1 metrics and programs, and packaged fonts.

// The numbers of a font descriptor that metrics files and packaged fonts carry, in font units of 1000
// per em.
struct TFontDescriptorMetrics {
  int32_t ItalicAngle = 0;
  int32_t CapHeight = 0;
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t MaxWidth = 0;
  int32_t AvgWidth = 0;
};

// Metrics of a Type 1 font from a printer font metrics file (".pfm") or an Adobe font metrics file
// (".afm"). All zero, the name empty and no widths when the file fails its checks.
struct TPFMInfo : TFontDescriptorMetrics {
  std::string FontName;
  int32_t FirstChar = 0;
  int32_t LastChar = 0;
  // Entry i belongs to code FirstChar + i; LastChar - FirstChar + 1 entries (none for a failed file).
  TWidthsArray Widths;
  bool Italic = false;
  bool Symbol = false;  // symbol character set (font-specific encoding)
  bool Serif = false;
  bool Script = false;
  bool FixedPitch = false;
};

// A Type 1 program as it goes into a FontFile stream: the clear-text, binary encrypted and trailer parts
// in this order, with their lengths; the FontBBox and FontName read from the clear text.
struct TPFBFile {
  std::string Program;
  int64_t Length1 = 0;
  int64_t Length2 = 0;
  int64_t Length3 = 0;
  std::array<int32_t, 4> FontBBox{};  // left, bottom, right, top
  std::string FontName;
};

// The content of a packaged font file: a name, a TrueType program and ready metrics.
struct TPackagedFont : TFontDescriptorMetrics {
  std::string Name;
  std::string Program;
  std::array<int32_t, 4> FontBBox{};  // left, bottom, right, top
  int32_t FirstChar = 0;
  int32_t LastChar = 0;
  TWidthsArray Widths;
};

// Reads the bytes of a ".pfm" file: the version must be 256 or 512, the size field must equal the data's
// size and the type must be 129, else the record stays zero. Offsets are checked against the data: a
// face name or extended metrics outside it stay empty or 0, widths outside it read 0. Implausible
// extended metrics (cap height or ascent outside 0..2000, descent below -500) zero all four of them.
TPFMInfo ReadPFMInfoFromBytes(std::string_view data);
// The same for a file; a missing or unreadable file gives the zero record.
TPFMInfo ReadPFMInfo(const std::u16string& fileName);
// Reads the bytes of an ".afm" file: FontName, FontBBox (its top and bottom stand in for Ascender and
// Descender when both are 0), ItalicAngle, CapHeight, Ascender, Descender, IsFixedPitch, EncodingScheme
// (FontSpecific means the symbol set) and the advance widths of the encoded glyphs. A font that is not
// symbolic is written with WinAnsiEncoding, so its widths are placed by glyph name at the codes of that
// encoding; a symbolic font keeps its own codes. Without a StartFontMetrics line the record stays zero.
TPFMInfo ReadAFMInfoFromBytes(std::string_view data);
TPFMInfo ReadAFMInfo(const std::u16string& fileName);
// Reads a Type 1 program: a PFB file by its segments (type 1 clear text, type 2 binary, type 3 end),
// or a PFA file split at its "eexec" with the hexadecimal part turned into bytes. A segment whose length
// runs past the end of the data is cut to the data and ends the reading. Never raises.
TPFBFile ReadPFBFromBytes(std::string_view data);
// The same for a file; a missing file gives empty results.
TPFBFile ReadPFBFile(const std::u16string& fileName);
// Reads the bytes of a packaged font file. Raises EPDFFontError when a length is negative or larger than
// what remains of the data, or when the data ends before the last width.
TPackagedFont ReadPackagedFontFromBytes(std::string_view data);

class TPDFFont : public TPDFPainterFont {
 public:
  // An empty font: kind 0, no dictionary, no reference, all numbers 0.
  TPDFFont(TPDFStructure& structure, const std::string& resourceName);
  ~TPDFFont() override;
  TPDFFont(const TPDFFont&) = delete;
  TPDFFont& operator=(const TPDFFont&) = delete;

  std::string GetResourceName() const override { return ResourceName; }

  // Builds the dictionary of standard font number 1..14 under the base font name and makes it an indirect
  // object. The widths serve only the content writer; the dictionary carries no Widths. Raises
  // EPDFFontError for a number outside 1..14.
  void CreateStandardFont(const std::string& name, int32_t number);
  // Binds the font to the font dictionary the reference names (the reference is kept as FontReference).
  // A reference that does not name a dictionary leaves kind 0 and no dictionary.
  void LoadFromObject(TPDFIndRef* reference);
  // Ascent, descent and bounding box of the standard font number (1..14).
  void SetStandardMetrics(int32_t number);
  // Widths entries for the codes 24..255 from the standard widths of font 1..14, the codes taken in the
  // encoding kind's column of LatinGlyphTable (0 Standard, 1 MacRoman, 2 WinAnsi, 3 PDFDoc).
  void BuildStandardWidths(int32_t encodingKind, int32_t number);

  // The width of a code in thousandths of the text size, 0 when the font has none. For composite fonts
  // (kinds 8 and 9) the width of the CID that EncodeText writes for the byte.
  int32_t GetCharWidth(int32_t code) const;
  // The bytes to write into a text-showing operator for 8-bit text.
  std::string EncodeText(std::string_view text) const;
  // The codes of a font built from glyph outlines (kind 6) for wide text; for other kinds the text in
  // the 8-bit code page.
  std::string GetSubsetString(std::u16string_view text) const;

  // The amount of a pair, 0 when it is not stored.
  int32_t GetKerning(uint8_t first, uint8_t second) const;
  // Stores an amount, keeping KerningPairs in ascending key order.
  void SetKerning(uint8_t first, uint8_t second, int32_t amount);
  bool HasKerning() const { return !KerningPairs.empty(); }

  // Replaces Encoding by a name object, or removes it for an empty name.
  void SetEncoding(const std::string& name);
  // Sets Name of the font dictionary.
  void SetName(const std::string& name);
  // Stores the FontDescriptor's Flags computed from the switches; without a descriptor nothing happens.
  void SetFlags(bool fixedPitch, bool serif, bool symbolic, bool script, bool italic, bool allCap, bool smallCap,
                bool forceBold);
  // The stored (still encoded) length of the embedded TrueType program, 0 without one.
  int32_t GetFontFileSize() const;
  // Writes the decoded embedded program (FontFile2 of a TrueType font, FontFile of a Type1 font) into
  // the file through a temporary beside it, so that a failure leaves an existing file as it was: 1 on
  // success, 0 otherwise. Never raises.
  int32_t SaveToFile(const std::u16string& fileName) const;

  // ---- Fonts whose program comes from outside the PDF file ----
  // A TrueType face installed on the system, named "Face [Bold] {1250}" (style suffix and code page
  // optional); a name the platform does not know takes its substitute face. Embed embeds the whole font
  // program (for a face of a collection, that face as a single font). False, with nothing built, when
  // embedding was asked for a face that may not be embedded (GDI fsType bit 0) and ForceEmbed is off,
  // when the program to embed is no TrueType program with glyf outlines, or when no face can be read.
  bool CreateTrueTypeFont(const std::string& name, bool embed, bool forceEmbed, bool kerning);
  // The same for the face of a font file itself, bound by its path, never by its family name: FontName
  // is the file's family with the style suffix of its style (" [Bold]", " [Italic]", " [BoldItalic]").
  // False as above, and when the file is no TrueType font with glyf outlines.
  bool CreateTrueTypeFontFromFile(const std::string& path, bool embed, bool forceEmbed, bool kerning);
  // A packaged font file (name, TrueType program, ready metrics). Raises when the file cannot be read
  // or does not hold what its lengths claim. 1 on success.
  int32_t LoadPackagedFont(const std::u16string& fileName);
  // A Type 1 font from a metrics file (".pfm", or ".afm") and the program of the same name (".pfb",
  // or ".t1"). 0 when either file is missing, 1 on success.
  int32_t LoadType1Font(const std::string& metricsFileName);
  // A Type 3 font whose glyphs are the outlines of the characters of an installed face ("Face [Bold]"
  // and the other style suffixes), drawn as filled paths at 1000 units per em, with a ToUnicode map.
  // Codes: a character up to U+00FF takes its WinAnsi byte ('?' without one), others 255; a taken code
  // gives the highest free code from 255 down to 1; beyond that the glyph is drawn but has no code. A
  // character given twice is drawn once. Always true.
  bool CreateSubsettedFont(const std::string& faceName, uint8_t charSet, std::u16string_view characters);

  // Turns a newly built object into an indirect object of the document and gives a new reference to
  // it (object number and generation 0 when the structure has no OnAddIndirect handler).
  TPDFIndRef* MakeIndirect(TPDFObject* object);

  TPDFStructure& Structure;
  bool CompressEmbedded = false;
  std::string ResourceName;
  std::string FontName;
  TPDFIndRef* FontReference = nullptr;
  uint8_t FontKind = fkUnclassified;
  // Entry i belongs to code FirstChar + i; for kinds 8 and 9 entry c belongs to CID c.
  TWidthsArray Widths;
  int32_t FirstChar = 0;
  int32_t LastChar = 0;
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t BBoxLeft = 0;
  int32_t BBoxTop = 0;
  int32_t BBoxRight = 0;
  int32_t BBoxBottom = 0;
  // The font dictionary; for a bound Type0 font its descendant CIDFont dictionary.
  TPDFDictionary* FontDict = nullptr;
  // Kinds 8 and 9: two-byte big-endian Unicode values, each with the index of its CodeStrings entry as
  // object (sorted once filled); CodeStrings holds the bytes written for each code.
  TCaseSensitiveStringList UnicodeKeys;
  TCaseSensitiveStringList CodeStrings;
  // Ascending by Key.
  std::vector<TKerningPair> KerningPairs;

 private:
  void ReadToUnicode(const std::string& cmap);
  void ReadCIDWidths(const TPDFArray* w);
  // The CID a composite font writes for a byte, -1 when it writes none.
  int32_t CIDOfByte(uint8_t b) const;
};

}  // namespace kavrel
