// The CFF font program reader: the header, the Name, Top DICT, String and Global Subr INDEXes, the
// charset, the encoding, the Private DICTs with their local subroutines and, for CID-keyed programs, the
// FDArray and FDSelect, read into plain fields from which the Type 2 interpreter draws glyphs by name.
//
// Every count, offset size, offset and length read from the program is checked against the data: damaged
// programs never crash, hang or make allocations the data does not back. A missing or misplaced entry
// leaves the fields it would have filled empty.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/fonts/uPDFFontConst.h"
#include "engine/object/uPDFMatrix.h"

namespace kavrel {

// One DICT entry: the operator (a two-byte operator 12 x is 1200 + x) and its operands.
struct TPDFCFFDictEntry {
  int32_t Operator = 0;
  std::vector<double> Operands;
};

// A parsed DICT: the entries in their order of appearance.
struct TPDFCFFDict {
  std::vector<TPDFCFFDictEntry> Entries;
  // The operands of the last entry with the operator, or nullptr.
  const std::vector<double>* Find(int32_t op) const;
  // The first operand of the operator as a number, or Default when missing.
  double Number(int32_t op, double Default) const;
};

// The Private DICT values the interpreter uses.
struct TPDFCFFPrivate {
  std::shared_ptr<const std::vector<std::string>> Subrs;  // local subroutines; null when none
  const std::vector<std::string>& SubrList() const;
  double DefaultWidthX = 0;
  double NominalWidthX = 0;
};

class TPDFCFFProgram {
 public:
  // DICT operators the reader uses.
  static constexpr int32_t kOpCharset = 15, kOpEncoding = 16, kOpCharStrings = 17, kOpPrivate = 18, kOpSubrs = 19,
                           kOpDefaultWidthX = 20, kOpNominalWidthX = 21, kOpFontMatrix = 1207, kOpROS = 1230,
                           kOpFDArray = 1236, kOpFDSelect = 1237;

  // Reads a bare CFF program. Always True: what cannot be read is left empty.
  bool ReadCFF(std::string_view data);

  // The entries of the INDEX at Pos; Pos moves past it. Offsets outside the data end the INDEX; its
  // entries are cut to the data present.
  std::vector<std::string> ReadCFFIndex(size_t& Pos) const;
  // A standard string, a String INDEX entry (SID 391 on) or empty.
  std::string CFFStringForSID(int64_t SID) const;
  // Parses DICT data: integers, reals (with their exponent) and operators; operands of an operator go
  // with it.
  static TPDFCFFDict ParseCFFDict(std::string_view data);

  void ReadCFFCharset(size_t Pos);
  void SetPredefinedCFFCharset(int32_t Offset);
  void ReadCFFEncoding(size_t Pos);
  void SetStandardCFFEncoding(int32_t Offset);
  // The Private DICT a Top or Font DICT names, or false when it names none that the data holds.
  bool ReadCFFPrivate(const TPDFCFFDict& Dict, TPDFCFFPrivate& Private);
  void ReadFDSelect(size_t Pos);

  // The charstring of a glyph name and the Font DICT index that serves it (-1 when not CID-keyed);
  // empty when the font lacks the name.
  std::string_view FindCharString(const std::string& Name, int32_t& FD) const;
  // The Private DICT of a Font DICT index, or the Top DICT's for -1 or an index beyond the FDArray.
  const TPDFCFFPrivate& PrivateFor(int32_t FD) const;
  // The matrix of the glyphs a Font DICT serves, from glyph units to thousandths of the text size: its
  // own FontMatrix followed by the Top DICT's when the Top DICT gives one (whatever its values, the
  // default ones too), its own alone when the Top DICT gives none, the Top DICT's when it has none of
  // its own; Matrix for -1 or an index beyond the FDArray.
  const TFloatMatrix& MatrixFor(int32_t FD) const;
  // The horizontal scale of MatrixFor.
  double ScaleFor(int32_t FD) const { return MatrixFor(FD).A; }

  std::vector<std::string> GlobalSubrs;
  TPDFCFFPrivate TopPrivate;
  std::vector<TPDFCFFPrivate> FDPrivates;  // one per Font DICT
  std::vector<TFloatMatrix> FDMatrices;    // one per Font DICT
  std::vector<uint8_t> FDSelect;           // one per glyph
  std::vector<std::string> GlyphNames;     // one per glyph; "GID:" and the CID in CID-keyed programs
  std::vector<std::string> CharStrings;    // one per glyph
  std::array<std::string, 256> BuiltinEncoding;
  // The Top DICT's FontMatrix times 1000 (the identity without a usable one) and its first element.
  TFloatMatrix Matrix;
  double Scale = 1.0;
  bool CIDKeyed = false;

 private:
  uint32_t Card(size_t Pos, int32_t Size) const;
  void IndexNames();

  std::string_view Data;
  std::vector<std::string> Strings;
  std::unordered_map<std::string, int32_t> NameIndex;                            // glyph name to its first glyph
  std::map<size_t, std::shared_ptr<const std::vector<std::string>>> SubrsCache;  // by offset, while reading
};

}  // namespace kavrel
