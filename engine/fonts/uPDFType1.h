// The Type 1 font program reader and charstring interpreter: splits a font file into its clear-text,
// encrypted and trailer parts, reads the built-in encoding, decrypts the Private part and collects its
// Subrs and CharStrings, and turns a glyph's charstring into a glyph command list
// (engine/fonts/uPDFGlyphCommands.h).
//
// Damaged programs never crash, hang or make allocations the data does not back: every byte count of a
// Subrs or CharStrings entry and every PFB segment length is cut to the data present, subroutine and
// accent nesting is limited to kMaxType1Nesting levels and every glyph to kMaxType1Operations
// interpreted bytes, so subroutines or accented glyphs that call each other end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/fonts/uPDFCFF.h"
#include "engine/fonts/uPDFFontConst.h"
#include "engine/fonts/uPDFFontRasterizer.h"
#include "engine/graphics/uPDFGenericCanvas.h"

namespace kavrel {

// How deep callsubr and seac components nest; a call below that depth interprets nothing.
inline constexpr int32_t kMaxType1Nesting = 10;
// How many charstring bytes one glyph may interpret, its subroutines and components included; the
// glyph's interpretation ends there.
inline constexpr int64_t kMaxType1Operations = 1 << 18;
// How many arguments one callothersubr takes off the charstring stack at most.
inline constexpr int64_t kMaxOtherSubrArguments = 32;

// The Type 1 cipher: r starts as Key; each cipher byte c gives c xor (r >> 8) and moves r to
// ((c + r) * 52845 + 22719) mod 65536. The first SkipCount plain bytes are dropped.
std::string DecryptType1(std::string_view Data, uint16_t Key, uint16_t SkipCount);

// The glyph name the standard encoding gives the code; empty for a code without a glyph.
std::string StandardEncodingGlyphName(int32_t Code);

class TPDFStream;

// The kind of program a decoder has loaded.
enum class TPDFType1FontKind { Type1 = 1, CFF = 2 };

// Also the rasterizer of Type 1 and CFF fonts: it draws the glyphs of the program it loaded.
//
// Each glyph name is decoded and turned into a shape once; later requests replay the cached shape. The
// command list of a glyph is not kept beside its shape: the shape is all that later requests need.
class TPDFType1Decoder : public TPDFFontRasterizer {
 public:
  explicit TPDFType1Decoder(std::string name = "Type1");

  // ---- As a rasterizer ----
  // Loads a FontFile stream: its decoded data split by Length1, Length2 and Length3 (resolved through
  // Resolve when indirect), or, when those lengths do not give a clear-text and an encrypted part or
  // come out short, by the data's own PFB segments or its "eexec"; then the font dictionary and the
  // Private part. The font kind becomes Type 1. False for a null stream or when no glyph was found.
  // Decoded, when given, is the stream's decoded data, so that it is not decoded again.
  bool LoadFontFile(TPDFStream* stream, const std::string* decoded = nullptr);
  // Loads a bare CFF program (a FontFile3 stream's decoded data): the font kind becomes CFF, the scale
  // is the FontMatrix's first element times 1000 (1 without a FontMatrix or for a first element 0),
  // the built-in encoding is the program's. CID-keyed programs name their glyphs "GID:" and the CID.
  // False when the data holds no glyph.
  bool LoadCFF(std::string_view data);
  // Draws the glyph: its outline in glyph units translated by (x, y), mapped by the FontMatrix times 1000
  // (of a CID-keyed CFF glyph, its Font DICT's matrix, TPDFCFFProgram::MatrixFor), then by the matrix, replayed onto
  // the canvas without starting or painting a path. Every open subpath of the outline is closed. Besides the glyph
  // names of the program, a CID-keyed CFF program takes "CID:" and the CID for "GID:" and the CID, and any other
  // program "GID:" and a glyph index for the glyph at that index when no glyph has that name. False, drawing nothing,
  // when the font lacks the glyph.
  bool BuildGlyph(TPDFGenericCanvas& canvas, const TFloatMatrix& matrix, double x, double y,
                  const std::string& glyphName) override;
  double GetScale() const override { return FScale; }
  // The advance width of the glyph in glyph units (hsbw or sbw of a Type 1 glyph; the charstring width
  // or defaultWidthX of a CFF glyph), or nothing when the font lacks the glyph.
  std::optional<double> GlyphWidth(const std::string& glyphName);
  TPDFType1FontKind FontKind() const { return FKind; }
  bool CIDKeyed() const { return FCFF != nullptr && FCFF->CIDKeyed; }
  // The glyph names, in glyph order, of whichever program is loaded.
  const std::vector<std::string>& ProgramGlyphNames() const;
  // How many glyphs have been decoded into shapes so far.
  size_t DecodedGlyphCount() const { return FDecodes; }
  // Set for a program that stands in for a font it is not (an installed face drawing a standard font
  // that a file does not embed): a glyph name the program lacks finds the program's glyph of the same
  // character (GlyphNameToUnicode of both names; "uni0416" finds "afii10017"), as a face's character map
  // would. Off by default: an embedded program's glyphs are found by their names alone.
  void FindGlyphsByCharacter(bool on) { FByCharacter = on; }
  // Fills the glyph command list of the glyph by the interpreter of the font kind; false when the font
  // lacks the glyph.
  bool LoadGlyphProgram(const std::string& glyphName);

  // Splits a font file by the lengths of its clear-text, encrypted and trailer parts (Length1, Length2
  // and Length3 of a FontFile stream). Only when Length1 and Length2 are positive; the parts are cut to
  // the data, and the result is false when one came out short.
  bool SplitFontFile(std::string_view Data, int64_t Length1, int64_t Length2, int64_t Length3);
  // Splits an installed font file: a PFB file by its segments (each length checked against the data),
  // else a PFA file at its "eexec", with a hexadecimal encrypted part turned into bytes. False when no
  // encrypted part is found.
  bool SplitFontProgram(std::string_view Data);

  // Reads the built-in encoding from the clear-text part: StandardEncoding, or the entries
  // "dup code /name put" of an Encoding array over the standard encoding; and the FontMatrix, which
  // maps the glyphs (their scale, GetScale, is its first element times 1000). True when an Encoding is
  // found.
  bool ParseFontDictionary();
  // Decrypts and reads the encrypted part: lenIV, the RD, ND and NP names, the Subrs by their indices
  // and the glyph names with their charstrings. Always true.
  bool ParsePrivateDictionary();

  void GetEncoding(TGlyphNames& Names) const { Names = FEncoding; }
  // The still encrypted charstring of the glyph of that name (its last definition when the program
  // defines it twice, as a PostScript interpreter would read it); empty when there is none.
  std::string FindCharString(std::string_view GlyphName) const;
  // Subroutine Number (the index the program puts it under; its ordinal in file order when it gives
  // none), decrypted; empty when there is none.
  std::string GetType1Subr(int64_t Number) const;
  // A charstring or subroutine in plain bytes: decrypted with lenIV bytes dropped, or as it is for a
  // negative lenIV (a program whose charstrings are not encrypted).
  std::string PlainCharString(std::string_view Encrypted) const;
  // Fills the glyph command list from the glyph's charstring; false, with an empty list, when the glyph
  // is missing or its charstring is empty after decryption.
  bool DecodeType1Glyph(std::string_view GlyphName);
  const std::vector<std::string>& GlyphCommands() const { return FCommands; }

  // Splits program text into tokens; fills the Subrs and learns the RD, ND and NP names on the way.
  void TokenizeProgram(std::string_view Text, std::vector<std::string>& Tokens);

  const std::string& ClearTextPart() const { return FClearText; }
  const std::string& EncryptedPart() const { return FEncrypted; }
  const std::string& TrailerPart() const { return FTrailer; }
  const std::vector<std::string>& GlyphNames() const { return FGlyphNames; }
  size_t SubrCount() const { return FSubrs.size(); }
  int16_t LenIV() const { return FLenIV; }
  const std::string& RDName() const { return FRDName; }
  const std::string& NDName() const { return FNDName; }
  const std::string& NPName() const { return FNPName; }

 private:
  struct TFlexState {
    bool On = false;
    int32_t Counter = 0;
    std::string Points[14];
  };
  void Interpret(std::string_view Bytes, int32_t Depth);
  // Reads the FontMatrix of the clear-text tokens into FMatrix and FScale; a missing, unreadable or
  // degenerate one leaves the identity and 1.
  void ReadFontMatrix(const std::vector<std::string>& tokens);
  // A cached glyph: its shape (empty when the font lacks it or its decoding failed) and width.
  struct TCachedGlyph {
    TPDFGenericShape Shape;
    double Width = 0;
    TFloatMatrix Matrix;  // of a CFF glyph: that of the Font DICT serving it
    bool Found = false;
  };
  // The cached glyph of the name, decoded and built on first use.
  const TCachedGlyph& CachedGlyph(const std::string& glyphName);
  // The name the program knows the glyph by: the name itself, or what a "CID:" or "GID:" name stands for.
  std::string ProgramName(const std::string& glyphName) const;

  std::string FClearText, FEncrypted, FTrailer;
  std::vector<std::string> FSubrs;                   // in file order
  std::unordered_map<int64_t, size_t> FSubrNumbers;  // subroutine number -> place in FSubrs
  std::vector<std::string> FGlyphNames;
  std::vector<std::string> FCharStrings;
  std::unordered_map<std::string, size_t> FGlyphIndex;
  std::string FRDName = "RD", FNDName = "ND", FNPName = "NP";
  TGlyphNames FEncoding;
  int16_t FLenIV = 4;

  // Per glyph being decoded.
  std::vector<std::string> FCommands;
  std::vector<std::string> FPSStack;
  std::vector<std::string> FOtherSubrArguments;  // of the callothersubr being interpreted
  TFlexState FFlex;
  int64_t FBudget = 0;
  bool FStopped = false;

  double FScale = 1.0;
  // A Type 1 program's FontMatrix times 1000: from glyph units to thousandths of the text size.
  TFloatMatrix FMatrix;
  TPDFType1FontKind FKind = TPDFType1FontKind::Type1;
  std::unique_ptr<TPDFCFFProgram> FCFF;  // the loaded CFF program; null for a Type 1 program
  double FCFFWidth = 0;                  // the width of the CFF glyph decoded last
  std::unordered_map<std::string, std::unique_ptr<TCachedGlyph>> FShapes;
  size_t FDecodes = 0;
  bool FByCharacter = false;
  // The first program glyph of each character, built on the first name the program lacks.
  std::unordered_map<char16_t, std::string> FCharacterGlyphs;
  bool FCharacterGlyphsBuilt = false;
};

}  // namespace kavrel
