// Barcode symbologies: the one-dimensional encoders (Code 39, Interleaved 2 of 5, EAN-13, Code 128 and
// Postnet), which turn a text into a list of bars and spaces, and the Data Matrix (ECC 200) symbol with its
// Reed-Solomon error correction and codeword placement. Nothing here draws; the content writer scales the
// lists and module matrices onto the page.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel {

// ---- One-dimensional barcodes -----------------------------------------------------------------------------

// One element of a barcode, left to right. Width is in the symbology's own units (Code 39: narrow 4, wide
// 12, character gap 5; Interleaved 2 of 5: narrow 2, wide 5; EAN-13 and Code 128: modules 1 to 4; Postnet:
// always 0). IsBar tells a dark bar from a light space; for Postnet every element is a bar and IsBar means
// full height (true) or half height (false).
struct TBarElement {
  int32_t Width = 0;
  bool IsBar = false;
};
using TBarArray = std::vector<TBarElement>;

// Every encoder clears the list first, fills it in drawing order and answers the total width of the list
// (Postnet: the number of bars). Input outside what an encoder accepts never reads outside its tables:
// - EncodeCode39: any text; letters are taken in upper case, "*" is put before and after the text unless
//   it starts and ends with one, characters without a Code 39 pattern are dropped. No check character.
// - EncodeInterleaved2of5: the digits of the text (other characters are dropped), "0" put in front of an
//   odd count; start and stop patterns added, no check digit.
// - EncodeEAN13: exactly 13 digits (the last the check digit, not verified here); any other text gives an
//   empty list and 0. 59 elements, 95 modules.
// - EncodeCode128: the characters with codes 32 to 126 (others are dropped), in code sets B and C, with
//   start, check and stop symbols.
// - EncodePostnet: the digits of the text (others dropped); the check digit is appended; frame bars at
//   both ends: 5 x (digits + 1) + 2 bars.
int32_t EncodeCode39(std::string_view text, TBarArray& bars);
int32_t EncodeInterleaved2of5(std::string_view text, TBarArray& bars);
int32_t EncodeEAN13(std::string_view text, TBarArray& bars);
int32_t EncodeCode128(std::string_view text, TBarArray& bars);
int32_t EncodePostnet(std::string_view text, TBarArray& bars);

// The Code 128 symbol values EncodeCode128 writes for the text, start, check and stop included (a view of
// the code set choices for callers that want to see them).
std::vector<int32_t> Code128Symbols(std::string_view text);

// ---- Data Matrix ------------------------------------------------------------------------------------------

// A two-dimensional symbol as a module matrix (true = dark). RowCount and ColCount include a light border
// of one module on every side.
class TPDF2DBarcode {
 public:
  virtual ~TPDF2DBarcode() = default;

  std::vector<std::vector<bool>> Modules;
  int32_t RowCount = 0;
  int32_t ColCount = 0;
};

// The Reed-Solomon coder of ECC 200 over GF(256) with the polynomial x^8 + x^5 + x^3 + x^2 + 1 (301) and
// the generator (x + 2^1)(x + 2^2) ... (x + 2^n) for n error codewords.
class TReedSolomon {
 public:
  // errorCount is the number of error codewords (0 or more); dataCount the data codewords a block holds.
  TReedSolomon(int32_t dataCount, int32_t errorCount);

  // The error codewords of the first DataCount bytes of data (fewer when data is shorter).
  std::string Encode(std::string_view data) const;
  // The generator's coefficients from x^0 up to the leading 1.
  const std::vector<int32_t>& Generator() const { return FGenerator; }
  // The product of two field elements (0..255).
  int32_t Multiply(int32_t a, int32_t b) const;
  int32_t DataCount() const { return FDataCount; }
  int32_t ErrorCount() const { return FErrorCount; }

 private:
  int32_t FDataCount = 0;
  int32_t FErrorCount = 0;
  std::array<int32_t, 256> FLog{};
  std::array<int32_t, 256> FAntiLog{};
  std::vector<int32_t> FGenerator;
};

// The ECC 200 placement of codewords into the mapping matrix (the symbol without finder and alignment
// patterns): eight modules a codeword in the Utah shape, the wrap-around at the edges, the four corner
// shapes, and the two dark modules of an unfilled lower right corner.
class TECC200MappingMatrix {
 public:
  // Places the codewords (missing ones read as 0) into a rows x columns matrix. Sizes below 6 or above
  // 144 give an empty matrix.
  void Build(int32_t rows, int32_t columns, std::string_view codewords);
  // 0-based; false outside the matrix.
  bool GetModule(int32_t row, int32_t column) const;
  int32_t RowCount() const { return FRows; }
  int32_t ColCount() const { return FColumns; }
  // Per module, row by row: 0 not placed, 1 the fixed dark corner, else 10 x codeword number + bit number
  // (codewords counted from 1, bit 1 the most significant).
  const std::vector<int32_t>& Assignment() const { return FAssignment; }

 private:
  void Place(int32_t row, int32_t column, int32_t codeword, int32_t bit);
  void Utah(int32_t row, int32_t column, int32_t codeword);
  void Corner1(int32_t codeword);
  void Corner2(int32_t codeword);
  void Corner3(int32_t codeword);
  void Corner4(int32_t codeword);

  int32_t FRows = 0;
  int32_t FColumns = 0;
  std::vector<int32_t> FAssignment;
  std::string FCodewords;
  std::vector<std::vector<bool>> FBits;
};

// One row of the ECC 200 size table.
struct TDataMatrixSize {
  int32_t Rows;            // symbol rows
  int32_t Columns;         // symbol columns
  int32_t DataCapacity;    // data codewords
  int32_t ErrorCount;      // error codewords, all blocks together
  int32_t Blocks;          // interleaved blocks
  int32_t MappingRows;     // mapping matrix rows
  int32_t MappingColumns;  // mapping matrix columns
  int32_t Regions;         // data regions (1, 2, 4, 16 or 36)
};
inline constexpr int32_t kDataMatrixSizeCount = 30;
// The size of index 1..30; the table row of index 1 for any other index.
const TDataMatrixSize& DataMatrixSize(int32_t index);

// A Data Matrix symbol of error-correction type ECC 200, ASCII encodation only.
class TPDFDataMatrix : public TPDF2DBarcode {
 public:
  // Size index 0 (automatic), an empty module matrix.
  TPDFDataMatrix() = default;

  // 0 chooses the smallest size that holds the text (an automatic Encode sets it back to 0); 1 to 30 a row
  // of the size table. Encode treats a value above 30 as 0.
  uint8_t SizeIndex = 0;

  // Encodes the text and fills Modules, RowCount and ColCount. Codewords beyond the chosen size's capacity
  // are cut off; CodewordsCut tells when that happened.
  void Encode(std::string_view text);
  // 1-based; true for a dark module, false outside the matrix.
  bool GetModule(int32_t row, int32_t column) const;

  // The ASCII codewords of a text: digit pairs 130 + value, codes 0..127 as code + 1, codes 128..255 as 235
  // and code - 127.
  static std::string EncodeASCII(std::string_view text);
  // Whether the last Encode dropped codewords that did not fit.
  bool CodewordsCut() const { return FCodewordsCut; }
  // The last Encode's codewords: data (padded to the capacity), then the interleaved error codewords.
  const std::string& Codewords() const { return FCodewords; }
  // Whether the last Encode chose the size itself, and the size index it used (1..30; 0 before Encode).
  bool AutomaticSize() const { return FAutomaticSize; }
  int32_t UsedSizeIndex() const { return FUsedSizeIndex; }

 private:
  int32_t SelectSize(size_t codewordCount);
  void BuildModules(const TDataMatrixSize& size);

  bool FAutomaticSize = false;
  bool FCodewordsCut = false;
  int32_t FUsedSizeIndex = 0;
  std::string FCodewords;
};

}  // namespace kavrel
