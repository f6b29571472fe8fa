// The fonts of one rendering or extraction run: each font dictionary read once into the widths, texts,
// glyph names and metrics the content interpreter needs, with the rasterizer that draws its glyphs (an
// embedded TrueType, Type 1, CFF or Type 3 program, else an installed face that stands in).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/fonts/uPDFEncodingCMap.h"
#include "engine/fonts/uPDFFontConst.h"
#include "engine/fonts/uPDFFontRasterizer.h"
#include "platform/pfFontFaces.h"

namespace kavrel {

class TPDFDictionary;
class TPDFObject;

// Everything the content interpreter needs of one font: widths, texts and glyph names per code, metrics,
// the CID widths and ToUnicode data of composite fonts, and the rasterizer that draws its glyphs.
struct TPDFFontCollectionData {
  // Of the font's indirect reference; -1 when the font was given as a direct dictionary.
  int32_t ObjectNumber = -1;
  // Thousandths of the text size, by code.
  TGlyphWidths Widths{};
  // The text each code stands for, handed to the caller of SelectFont.
  TCodeTexts CodeTexts;
  // BaseFont, or the name the factory chose.
  std::string FontName;
  // Null when none was built.
  std::unique_ptr<TPDFFontRasterizer> Rasterizer;
  TGlyphNames GlyphNames;
  // The entry belongs to the descendant of a Type0 font.
  bool IsDescendant = false;
  // Null for simple fonts.
  std::unique_ptr<TPDFCIDWidths> CIDWidths;
  // Thousandths of the text size: the descriptor's, the standard font's, or (where those give no box: a
  // descent of 0, missing or above the baseline, no ascent) the font box's bottom and common ones; a Type
  // 3 font's from its FontBBox through its FontMatrix. Ascent lies above Descent.
  double Ascent = 0, Descent = 0;
  // The text per code that text extraction uses.
  TCodeTexts UnicodeTexts;
  TPDFCMap ToUnicode;
  // The ToUnicode ranges come from the glyphs' characters in a CIDFontType2 font's own program (the
  // font has no ToUnicode map, its program a Unicode cmap): a code they do not hold has no text.
  bool ToUnicodeFromProgram = false;
  // FirstChar and LastChar (LastChar cut to 255); 0 when absent.
  int32_t FirstChar = 0, LastChar = 0;
  // The decoded CIDToGIDMap stream of a CIDFontType2 font (at most 65536 two-byte entries).
  std::string CIDToGIDMap;
  // The text strings of this font are read as two-byte codes.
  bool TwoByte = false;
  // The encoding CMap of a Type0 font whose Encoding is neither Identity-H nor Identity-V (those read two
  // bytes a code, the code its own CID, as do fonts whose CMap cannot be found or read); null otherwise.
  std::shared_ptr<const TPDFEncodingCMap> Encoding;
  // Set for a Type0 font written in columns (Identity-V, a CMap of WMode 1): its vertical metrics.
  std::unique_ptr<TPDFCIDVerticalMetrics> Vertical;
  // For a Type0 font without a ToUnicode map whose character collection has a Unicode map installed (as
  // Adobe-Japan1 has): the Unicode text of each CID.
  std::shared_ptr<const TPDFCMap> CIDUnicode;
  // The font has no program of its own: an installed face draws it.
  bool InstalledFace = false;
  // A composite font drawn by an installed face: the character of each CID (by index; 0 for none) whose
  // glyph of the face draws it, from the collection's Unicode map (a CJK collection), else the ToUnicode
  // map. Empty for every other font: its CIDs are the face's glyph indexes.
  std::vector<char16_t> CIDGlyphUnicode;
  // The horizontal scale of the glyphs: below 1 for a simple font drawn by an installed face that is much
  // wider than the font (its "m" under 0.9 of the face's, as for a condensed face that is not installed),
  // the two widths' ratio, as other readers narrow the face; 1 for every other font.
  double GlyphStretch = 1;

  // The next code of a string of a composite font from At on, with its length and CID; At moves past it.
  // False when no whole code is left (a two-byte code needs two bytes; a CMap reads whatever is left).
  bool NextCode(std::string_view bytes, size_t& at, uint32_t& code, size_t& length, uint32_t& cid) const {
    if (at >= bytes.size()) return false;
    if (Encoding) {
      length = Encoding->ReadCode(bytes, at, code);
      at += length;
      cid = Encoding->CID(code, length);
      return true;
    }
    length = TwoByte ? 2 : 1;
    if (bytes.size() - at < length) return false;
    code = static_cast<uint8_t>(bytes[at]);
    if (length == 2) code = code << 8 | static_cast<uint8_t>(bytes[at + 1]);
    at += length;
    cid = code;
    return true;
  }
};

// The fonts of one rendering or extraction run, each built once from its font dictionary by the font
// factory (LoadFont) and kept until the collection ends. Reads PDF objects only; never writes.
//
// Unlike GDI, the installed faces are read straight from their font files, so the collection keeps no
// temporary font files.
class TPDFFontCollection {
 public:
  // How many bytes of a CIDToGIDMap are kept: two for each of the 65536 CIDs.
  static constexpr size_t kMaxCIDToGIDMapBytes = 2 * 65536;

  TPDFFontCollection() = default;
  TPDFFontCollection(const TPDFFontCollection&) = delete;
  TPDFFontCollection& operator=(const TPDFFontCollection&) = delete;

  // Makes the font current, loading it first unless it was loaded before (a reference found by its object
  // number, a direct dictionary by its PDF text, so that equal dictionaries share one entry), and copies
  // its widths and code texts to the caller. So a font is loaded once however often it is selected, and
  // the collection holds at most one entry (two for a Type0 font) per distinct font met. When the factory adds no entry
  // (a Type0 font without exactly one usable descendant) the caller's arrays and the current font stay as they were.
  void SelectFont(TPDFObject* font, TGlyphWidths& widths, TCodeTexts& codeTexts);
  // The font factory: reads the font dictionary (or reference) and appends its entry; a Type0 font
  // appends the entry of its descendant instead, a Type0 font whose descendant is itself a Type0 font
  // (or the font itself) appends none. Damaged font programs never raise out of here: a program that
  // cannot be loaded is treated as not embedded.
  void LoadFont(TPDFObject* font);
  // Through OnResolve when it is set, else through the reference itself; other objects as they are.
  TPDFObject* Resolve(TPDFObject* object) const;

  int32_t Count() const { return static_cast<int32_t>(FFonts.size()); }
  const TPDFFontCollectionData& Font(int32_t index) const { return *FFonts[static_cast<size_t>(index)]; }
  // The entry SelectFont chose last; null before the first choice. Valid for the collection's life.
  const TPDFFontCollectionData* CurrentFont() const { return FCurrent; }

  // Used for every lookup of the factory and handed to the Type 1 and Type 3 rasterizers.
  TPDFResolverEvent OnResolve;
  // No rasterizer is built while this is false.
  bool BuildRasterizers = false;
  // Set while BuildRasterizers is false: embedded Type 1 and CFF programs are still read for their
  // built-in encodings (the entry keeps no rasterizer, so nothing of the objects read).
  bool ReadProgramEncodings = false;
  // Set: the fonts serve text extraction only. A CID-keyed CFF program (CIDFontType0), whose glyphs text
  // never needs, is not read, nor an installed face put in its place; its entry has widths and no
  // rasterizer.
  bool TextOnly = false;

 private:
  void LoadFontAt(TPDFObject* font, bool asDescendant);
  void Choose(const TPDFFontCollectionData& entry, TGlyphWidths& widths, TCodeTexts& codeTexts);
  // Ascent and descent for a font whose descriptor gives none that measure a box: a Type 3 font's from
  // its FontBBox through its FontMatrix.
  void FixMetrics(TPDFFontCollectionData& e, const TPDFDictionary* dictionary, bool type3) const;
  TPDFObject* Value(const TPDFDictionary* dictionary, std::string_view key) const;
  // The descriptor's MissingWidth; 0 without one.
  double MissingWidth(const TPDFDictionary* font) const;
  // The character collection of a CID font, "Registry-Ordering", when that is a plain name; else empty.
  std::string CollectionOf(const TPDFDictionary* cidFont) const;
  // The encoding of a Type0 font: its CMap, its writing mode, two-byte codes without a CMap.
  void ReadEncoding(TPDFObject* encoding, const std::string& collection, TPDFFontCollectionData& font) const;

  std::vector<std::unique_ptr<TPDFFontCollectionData>> FFonts;
  const TPDFFontCollectionData* FCurrent = nullptr;
  // What SelectFont loaded, to the entry it chose: by object number, and direct dictionaries by text.
  std::unordered_map<int32_t, size_t> FByNumber;
  std::unordered_map<std::string, size_t> FByText;
};

// Chooses the installed face and style for a font that is not embedded: the name without "MT", subset
// tag and "+..." tail, a standard font's substitute face, the style from ",Bold", ",Italic" and
// ",BoldItalic" (also written "-Bold", "-Oblique", ...), and the installed family whose name without
// spaces equals the rest; else "Arial" ("Courier" for FixedPitch, "Times New Roman" for Serif flags),
// italic for the Italic flag. Sets font's Family, Bold and Italic.
void NormalizeFontName(TFontFaceRequest& font, std::string_view fontName, int32_t flags);

}  // namespace kavrel
