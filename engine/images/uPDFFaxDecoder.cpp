#include "engine/images/uPDFFaxDecoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/pfFaxTIFF.h"

namespace kavrel {

namespace {

// ---- Code tables (ITU-T T.4, tables 2 and 3) -------------------------------------------------------------

struct TRunCode {
  uint16_t Run;
  const char* Bits;
};

constexpr TRunCode kWhiteCodes[] = {
    {0, "00110101"},     {1, "000111"},       {2, "0111"},         {3, "1000"},         {4, "1011"},
    {5, "1100"},         {6, "1110"},         {7, "1111"},         {8, "10011"},        {9, "10100"},
    {10, "00111"},       {11, "01000"},       {12, "001000"},      {13, "000011"},      {14, "110100"},
    {15, "110101"},      {16, "101010"},      {17, "101011"},      {18, "0100111"},     {19, "0001100"},
    {20, "0001000"},     {21, "0010111"},     {22, "0000011"},     {23, "0000100"},     {24, "0101000"},
    {25, "0101011"},     {26, "0010011"},     {27, "0100100"},     {28, "0011000"},     {29, "00000010"},
    {30, "00000011"},    {31, "00011010"},    {32, "00011011"},    {33, "00010010"},    {34, "00010011"},
    {35, "00010100"},    {36, "00010101"},    {37, "00010110"},    {38, "00010111"},    {39, "00101000"},
    {40, "00101001"},    {41, "00101010"},    {42, "00101011"},    {43, "00101100"},    {44, "00101101"},
    {45, "00000100"},    {46, "00000101"},    {47, "00001010"},    {48, "00001011"},    {49, "01010010"},
    {50, "01010011"},    {51, "01010100"},    {52, "01010101"},    {53, "00100100"},    {54, "00100101"},
    {55, "01011000"},    {56, "01011001"},    {57, "01011010"},    {58, "01011011"},    {59, "01001010"},
    {60, "01001011"},    {61, "00110010"},    {62, "00110011"},    {63, "00110100"},    {64, "11011"},
    {128, "10010"},      {192, "010111"},     {256, "0110111"},    {320, "00110110"},   {384, "00110111"},
    {448, "01100100"},   {512, "01100101"},   {576, "01101000"},   {640, "01100111"},   {704, "011001100"},
    {768, "011001101"},  {832, "011010010"},  {896, "011010011"},  {960, "011010100"},  {1024, "011010101"},
    {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"}, {1344, "011011010"},
    {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"}, {1600, "010011010"}, {1664, "011000"},
    {1728, "010011011"},
};

constexpr TRunCode kBlackCodes[] = {
    {0, "0000110111"},
    {1, "010"},
    {2, "11"},
    {3, "10"},
    {4, "011"},
    {5, "0011"},
    {6, "0010"},
    {7, "00011"},
    {8, "000101"},
    {9, "000100"},
    {10, "0000100"},
    {11, "0000101"},
    {12, "0000111"},
    {13, "00000100"},
    {14, "00000111"},
    {15, "000011000"},
    {16, "0000010111"},
    {17, "0000011000"},
    {18, "0000001000"},
    {19, "00001100111"},
    {20, "00001101000"},
    {21, "00001101100"},
    {22, "00000110111"},
    {23, "00000101000"},
    {24, "00000010111"},
    {25, "00000011000"},
    {26, "000011001010"},
    {27, "000011001011"},
    {28, "000011001100"},
    {29, "000011001101"},
    {30, "000001101000"},
    {31, "000001101001"},
    {32, "000001101010"},
    {33, "000001101011"},
    {34, "000011010010"},
    {35, "000011010011"},
    {36, "000011010100"},
    {37, "000011010101"},
    {38, "000011010110"},
    {39, "000011010111"},
    {40, "000001101100"},
    {41, "000001101101"},
    {42, "000011011010"},
    {43, "000011011011"},
    {44, "000001010100"},
    {45, "000001010101"},
    {46, "000001010110"},
    {47, "000001010111"},
    {48, "000001100100"},
    {49, "000001100101"},
    {50, "000001010010"},
    {51, "000001010011"},
    {52, "000000100100"},
    {53, "000000110111"},
    {54, "000000111000"},
    {55, "000000100111"},
    {56, "000000101000"},
    {57, "000001011000"},
    {58, "000001011001"},
    {59, "000000101011"},
    {60, "000000101100"},
    {61, "000001011010"},
    {62, "000001100110"},
    {63, "000001100111"},
    {64, "0000001111"},
    {128, "000011001000"},
    {192, "000011001001"},
    {256, "000001011011"},
    {320, "000000110011"},
    {384, "000000110100"},
    {448, "000000110101"},
    {512, "0000001101100"},
    {576, "0000001101101"},
    {640, "0000001001010"},
    {704, "0000001001011"},
    {768, "0000001001100"},
    {832, "0000001001101"},
    {896, "0000001110010"},
    {960, "0000001110011"},
    {1024, "0000001110100"},
    {1088, "0000001110101"},
    {1152, "0000001110110"},
    {1216, "0000001110111"},
    {1280, "0000001010010"},
    {1344, "0000001010011"},
    {1408, "0000001010100"},
    {1472, "0000001010101"},
    {1536, "0000001011010"},
    {1600, "0000001011011"},
    {1664, "0000001100100"},
    {1728, "0000001100101"},
};

// The make-up codes both colours share (runs of 1792 to 2560 before the terminating code).
constexpr TRunCode kExtendedCodes[] = {
    {1792, "00000001000"},  {1856, "00000001100"},  {1920, "00000001101"},  {1984, "000000010010"},
    {2048, "000000010011"}, {2112, "000000010100"}, {2176, "000000010101"}, {2240, "000000010110"},
    {2304, "000000010111"}, {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};

// Run codes are at most 13 bits: one table entry for every 13-bit prefix.
constexpr int32_t kRunLookBits = 13;

struct TRunEntry {
  uint16_t Run = 0;
  uint8_t Length = 0;  // 0: no code starts with these bits
};

using TRunTable = std::array<TRunEntry, size_t{1} << kRunLookBits>;

void AddCodes(TRunTable& table, const TRunCode* codes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const size_t length = std::strlen(codes[i].Bits);
    uint32_t value = 0;
    for (size_t b = 0; b < length; ++b) value = value << 1 | (codes[i].Bits[b] == '1' ? 1u : 0u);
    const uint32_t first = value << (kRunLookBits - length), last = (value + 1) << (kRunLookBits - length);
    for (uint32_t j = first; j < last; ++j) table[j] = {codes[i].Run, static_cast<uint8_t>(length)};
  }
}

struct TRunTables {
  TRunTable White, Black;
  TRunTables() {
    AddCodes(White, kWhiteCodes, std::size(kWhiteCodes));
    AddCodes(White, kExtendedCodes, std::size(kExtendedCodes));
    AddCodes(Black, kBlackCodes, std::size(kBlackCodes));
    AddCodes(Black, kExtendedCodes, std::size(kExtendedCodes));
  }
};

const TRunTables& RunTables() {
  static const TRunTables tables;
  return tables;
}

// ---- Bits --------------------------------------------------------------------------------------------------

// The data read most significant bit first; bits past the end read as 0, and a read that went past it is
// remembered.
class TFaxBits {
 public:
  explicit TFaxBits(const std::string& data)
      : FData(reinterpret_cast<const uint8_t*>(data.data())), FSize(data.size()), FBits(uint64_t{data.size()} * 8) {}

  // The next n bits, 1 <= n <= 25.
  uint32_t Peek(int32_t n) const {
    const uint64_t byte = FPosition >> 3;
    uint32_t word = 0;
    if (byte + 4 <= FSize) {
      word = uint32_t{FData[byte]} << 24 | uint32_t{FData[byte + 1]} << 16 | uint32_t{FData[byte + 2]} << 8 |
             FData[byte + 3];
    } else {
      for (uint64_t i = 0; i < 4; ++i) word = word << 8 | (byte + i < FSize ? FData[byte + i] : 0u);
    }
    return (word << (FPosition & 7)) >> (32 - n);
  }
  void Skip(int32_t n) { FPosition += static_cast<uint64_t>(n); }
  void Align() { FPosition = (FPosition + 7) & ~uint64_t{7}; }
  uint64_t Position() const { return FPosition; }
  void Seek(uint64_t position) { FPosition = position; }
  bool AtEnd() const { return FPosition >= FBits; }
  bool Overrun() const { return FPosition > FBits; }

 private:
  const uint8_t* FData;
  uint64_t FSize;
  uint64_t FBits;
  uint64_t FPosition = 0;
};

// One run of one colour: make-up codes, then a terminating code. -1 for bits that are no code, or for a
// run longer than limit.
int32_t ReadRun(TFaxBits& bits, const TRunTable& table, int32_t limit) {
  int32_t total = 0;
  for (;;) {
    const TRunEntry e = table[bits.Peek(kRunLookBits)];
    if (e.Length == 0) return -1;
    bits.Skip(e.Length);
    total += e.Run;
    if (total > limit) return -1;
    if (e.Run < 64) return total;
  }
}

// ---- Rows ----------------------------------------------------------------------------------------------

// A row as its changing elements: the positions, rising, where the colour changes (even indexes: to
// black, odd: to white), all below the row's width.
class TChanges {
 public:
  explicit TChanges(int32_t columns) : FColumns(columns) {}
  std::vector<int32_t> Items;

  // A change at x (0 <= x <= columns, at or after the last one): a change at the width ends the row and
  // is not kept; one where the last change is cancels it (a run of no pixels).
  void Add(int32_t x) {
    if (x >= FColumns) return;
    if (!Items.empty() && Items.back() == x)
      Items.pop_back();
    else
      Items.push_back(x);
  }

 private:
  int32_t FColumns;
};

enum class TRowResult { rrDone, rrDamaged };

// Codes that leave a0 where it was (runs of no pixels, a vertical code onto a0) come at most a few at a
// time in real data; more mean damage. This bounds a row's bits by its width.
constexpr int32_t kMostStalls = 4;

TRowResult DecodeRow1D(TFaxBits& bits, const TRunTables& tables, int32_t columns, TChanges& row, int32_t& a0) {
  row.Items.clear();
  a0 = 0;
  bool black = false;
  int32_t stalls = 0;
  while (a0 < columns) {
    const int32_t run = ReadRun(bits, black ? tables.Black : tables.White, columns - a0);
    if (run < 0 || bits.Overrun()) return TRowResult::rrDamaged;
    stalls = run == 0 ? stalls + 1 : 0;
    if (stalls > kMostStalls) return TRowResult::rrDamaged;
    a0 += run;
    row.Add(a0);
    black = !black;
  }
  return TRowResult::rrDone;
}

// ref: the reference row's changes followed by three entries of the width.
TRowResult DecodeRow2D(TFaxBits& bits, const TRunTables& tables, int32_t columns, const std::vector<int32_t>& ref,
                       TChanges& row, int32_t& a0) {
  row.Items.clear();
  a0 = -1;  // before the first pixel: b1 may be pixel 0
  bool black = false;
  size_t bi = 0;
  int32_t stalls = 0, last = a0;
  while (a0 < columns) {
    stalls = a0 == last ? stalls + 1 : 0;
    if (stalls > kMostStalls) return TRowResult::rrDamaged;
    last = a0;
    // b1: the first change of the reference row right of a0 to the colour opposite a0's; b2 the next.
    // Every change left of the last search's b1 but one lies at or left of that search's a0, which a0
    // has not gone back from.
    if (bi > 0) --bi;
    const size_t parity = black ? 1 : 0;
    while (ref[bi] <= a0 || (bi & 1) != parity) ++bi;
    const int32_t b1 = ref[bi], b2 = ref[bi + 1];
    const uint32_t look = bits.Peek(7);
    int32_t a1;
    if (look & 0x40) {  // 1: V0
      bits.Skip(1);
      a1 = b1;
    } else if ((look >> 4) == 0x3) {  // 011: VR1
      bits.Skip(3);
      a1 = b1 + 1;
    } else if ((look >> 4) == 0x2) {  // 010: VL1
      bits.Skip(3);
      a1 = b1 - 1;
    } else if ((look >> 4) == 0x1) {  // 001: horizontal
      bits.Skip(3);
      const int32_t start = std::max(a0, 0);
      const int32_t first = ReadRun(bits, black ? tables.Black : tables.White, columns - start);
      if (first < 0 || bits.Overrun()) return TRowResult::rrDamaged;
      const int32_t second = ReadRun(bits, black ? tables.White : tables.Black, columns - start - first);
      if (second < 0 || bits.Overrun()) return TRowResult::rrDamaged;
      row.Add(start + first);
      row.Add(start + first + second);
      a0 = start + first + second;
      continue;
    } else if ((look >> 3) == 0x1) {  // 0001: pass
      bits.Skip(4);
      if (bits.Overrun()) return TRowResult::rrDamaged;
      a0 = b2;
      continue;
    } else if ((look >> 1) == 0x3) {  // 000011: VR2
      bits.Skip(6);
      a1 = b1 + 2;
    } else if ((look >> 1) == 0x2) {  // 000010: VL2
      bits.Skip(6);
      a1 = b1 - 2;
    } else if (look == 0x3) {  // 0000011: VR3
      bits.Skip(7);
      a1 = b1 + 3;
    } else if (look == 0x2) {  // 0000010: VL3
      bits.Skip(7);
      a1 = b1 - 3;
    } else {
      // An extension (uncompressed mode), an end-of-line code inside the row, or no code.
      return TRowResult::rrDamaged;
    }
    if (bits.Overrun() || a1 > columns || a1 < std::max(a0, 0)) return TRowResult::rrDamaged;
    row.Add(a1);
    a0 = a1;
    black = !black;
  }
  return TRowResult::rrDone;
}

// Pixels [from, to) of a row turned to the other colour.
void FlipSpan(uint8_t* row, int32_t from, int32_t to, uint8_t white) {
  if (from >= to) return;
  const size_t first = static_cast<size_t>(from) >> 3, last = static_cast<size_t>(to - 1) >> 3;
  const uint8_t firstMask = static_cast<uint8_t>(0xFF >> (from & 7));
  const uint8_t lastMask = static_cast<uint8_t>(0xFF << (7 - ((to - 1) & 7)));
  if (first == last) {
    row[first] ^= firstMask & lastMask;
    return;
  }
  row[first] ^= firstMask;
  if (last > first + 1) std::memset(row + first + 1, static_cast<uint8_t>(~white), last - first - 1);
  row[last] ^= lastMask;
}

void WriteRow(uint8_t* out, size_t rowBytes, const std::vector<int32_t>& changes, int32_t columns, uint8_t white) {
  std::memset(out, white, rowBytes);
  for (size_t i = 0; i < changes.size(); i += 2)
    FlipSpan(out, changes[i], i + 1 < changes.size() ? changes[i + 1] : columns, white);
}

constexpr uint32_t kEndOfLine = 0x001;  // eleven 0 bits and a 1

}  // namespace

bool DecodeCCITTFax(const std::string& data, const TFaxParameters& parameters, TBitmap& bitmap, int32_t* rowsDecoded) {
  if (rowsDecoded) *rowsDecoded = 0;
  const int32_t columns = parameters.Columns, rows = parameters.Rows;
  if (columns <= 0 || rows <= 0 || int64_t{columns} * rows > FaxPixelBudget(data.size())) return false;
  const TRunTables& tables = RunTables();
  const int32_t k = parameters.K;
  const bool align = parameters.EncodedByteAlign;
  // With aligned rows and no end-of-line codes expected, the zero fill bits before a row and the row's
  // own leading zeros could read as an end-of-line code: none is looked for before aligning.
  const bool seekEndOfLine = parameters.EndOfLine || !align;
  const bool tolerant = parameters.EndOfLine && k >= 0;
  const uint8_t white = parameters.BlackIs1 ? 0x00 : 0xFF;

  TBitmap result;
  result.SetPixelFormat(1);
  result.Palette() = {TPaletteEntry{0, 0, 0, 0}, TPaletteEntry{255, 255, 255, 0}};
  result.SetSize(columns, rows);
  const size_t rowBytes = (static_cast<size_t>(columns) + 7) / 8;

  TFaxBits bits(data);
  // The row above the first is white.
  std::vector<int32_t> ref = {columns, columns, columns};
  TChanges row(columns);
  int32_t decoded = 0, damaged = 0;
  // Damage seen: within what the data allows, decoding goes on from the next end-of-line code.
  auto goOn = [&] {
    if (!tolerant || ++damaged > parameters.DamagedRowsBeforeError || bits.Overrun()) return false;
    while (!bits.AtEnd() && bits.Peek(12) != kEndOfLine) bits.Skip(1);
    return !bits.AtEnd();
  };
  while (decoded < rows) {
    bool endOfLine = false;
    if (seekEndOfLine) {
      while (!bits.AtEnd() && bits.Peek(12) == 0) bits.Skip(1);
      if (tolerant && decoded > 0 && bits.Peek(12) != kEndOfLine) {
        // Rows that follow end-of-line codes: bits before the next code mean the row above read too
        // few of them, so that row is damaged.
        if (!goOn()) break;
      }
      if (bits.Peek(12) == kEndOfLine) {
        bits.Skip(12);
        endOfLine = true;
      }
    }
    if (align && !endOfLine) {
      bits.Align();
      if (bits.Peek(12) == kEndOfLine) {
        bits.Skip(12);
        endOfLine = true;
      }
    }
    // Two end-of-line codes in a row (the second after its tag bit) end the block: EOFB or RTC.
    if (endOfLine && (k > 0 ? bits.Peek(13) & 0xFFF : bits.Peek(12)) == kEndOfLine) break;
    if (bits.AtEnd()) break;
    bool twoDimensional = k < 0;
    if (k > 0) {
      twoDimensional = bits.Peek(1) == 0;
      bits.Skip(1);
    }
    const uint64_t rowStart = bits.Position();
    int32_t a0 = 0;
    const TRowResult outcome =
        twoDimensional ? DecodeRow2D(bits, tables, columns, ref, row, a0) : DecodeRow1D(bits, tables, columns, row, a0);
    // The pixels after the damage stay white.
    if (outcome == TRowResult::rrDamaged && (row.Items.size() & 1)) row.Add(std::max(a0, row.Items.back()));
    WriteRow(result.ScanLine(decoded), rowBytes, row.Items, columns, white);
    ++decoded;
    if (outcome == TRowResult::rrDamaged) {
      // The end-of-line code after the row may lie under the code that failed: it is looked for from
      // where the row began (no run of valid codes holds one).
      const bool overrun = bits.Overrun();
      bits.Seek(rowStart);
      if (overrun || !goOn()) break;
    }
    ref.swap(row.Items);
    ref.insert(ref.end(), 3, columns);
  }
  if (rowsDecoded) *rowsDecoded = decoded;
  if (decoded == 0) return false;
  bitmap = std::move(result);
  return true;
}

}  // namespace kavrel
