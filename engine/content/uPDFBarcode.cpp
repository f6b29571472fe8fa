/*
 * Turns text into bar sequences for five linear barcodes and into the module grid of a Data Matrix
 * symbol. The linear encoders empty the array given, append width-and-flag elements from pattern
 * tables and return the total width, except Postnet, whose elements have no width and which
 * returns their count. For Data Matrix, Encode makes codewords, picks a size and pads to its
 * capacity. BuildModules then appends the Reed-Solomon codewords, lets the mapping matrix assign
 * bits to modules, and copies the result between finder and alignment patterns. The codewords must
 * be complete before the mapping is built, since their bits are read there.
 */
#include "engine/content/uPDFBarcode.h"

#include <algorithm>

namespace kavrel {

namespace {

// ---- Pattern tables -----------------------------------------------------------------------------------------

struct TCode39Entry {
  char Character;
  const char* Pattern;  // nine letters, bar first: "n" narrow, "w" wide
};

// The star is the start and stop character and is looked up like the others. EncodeCode39 reads
// nine letters from a pattern without checking its length, so an entry must not be shorter.
constexpr TCode39Entry kCode39[] = {
    {'0', "nnnwwnwnn"}, {'1', "wnnwnnnnw"}, {'2', "nnwwnnnnw"}, {'3', "wnwwnnnnn"}, {'4', "nnnwwnnnw"},
    {'5', "wnnwwnnnn"}, {'6', "nnwwwnnnn"}, {'7', "nnnwnnwnw"}, {'8', "wnnwnnwnn"}, {'9', "nnwwnnwnn"},
    {'A', "wnnnnwnnw"}, {'B', "nnwnnwnnw"}, {'C', "wnwnnwnnn"}, {'D', "nnnnwwnnw"}, {'E', "wnnnwwnnn"},
    {'F', "nnwnwwnnn"}, {'G', "nnnnnwwnw"}, {'H', "wnnnnwwnn"}, {'I', "nnwnnwwnn"}, {'J', "nnnnwwwnn"},
    {'K', "wnnnnnnww"}, {'L', "nnwnnnnww"}, {'M', "wnwnnnnwn"}, {'N', "nnnnwnnww"}, {'O', "wnnnwnnwn"},
    {'P', "nnwnwnnwn"}, {'Q', "nnnnnnwww"}, {'R', "wnnnnnwwn"}, {'S', "nnwnnnwwn"}, {'T', "nnnnwnwwn"},
    {'U', "wwnnnnnnw"}, {'V', "nwwnnnnnw"}, {'W', "wwwnnnnnn"}, {'X', "nwnnwnnnw"}, {'Y', "wwnnwnnnn"},
    {'Z', "nwwnwnnnn"}, {'-', "nwnnnnwnw"}, {'.', "wwnnnnwnn"}, {' ', "nwwnnnwnn"}, {'$', "nwnwnwnnn"},
    {'/', "nwnwnnnwn"}, {'+', "nwnnnwnwn"}, {'%', "nnnwnwnwn"}, {'*', "nwnnwnwnn"},
};

// Interleaved 2 of 5: five letters a digit, "N" narrow, "W" wide.
constexpr const char* kInterleaved2of5[10] = {"NNWWN", "WNNNW", "NWNNW", "WWNNN", "NNWNW",
                                              "WNWNN", "NWWNN", "NNNWW", "WNNWN", "NWNWN"};

// EAN number sets as width-and-colour pairs: A (odd parity, left half), B (even parity, left half) and C
// (right half).
constexpr const char* kEANSetA[10] = {"3S2B1S1B", "2S2B2S1B", "2S1B2S2B", "1S4B1S1B", "1S1B3S2B",
                                      "1S2B3S1B", "1S1B1S4B", "1S3B1S2B", "1S2B1S3B", "3S1B1S2B"};
constexpr const char* kEANSetB[10] = {"1S1B2S3B", "1S2B2S2B", "2S2B1S2B", "1S1B4S1B", "2S3B1S1B",
                                      "1S3B2S1B", "4S1B1S1B", "2S1B3S1B", "3S1B2S1B", "2S1B1S3B"};
// Digits of sets A and B begin with a space and end with a bar, those of set C the other way
// round. With the guards between them the colours therefore alternate across the whole symbol.
constexpr const char* kEANSetC[10] = {"3B2S1B1S", "2B2S2B1S", "2B1S2B2S", "1B4S1B1S", "1B1S3B2S",
                                      "1B2S3B1S", "1B1S1B4S", "1B3S1B2S", "1B2S1B3S", "3B1S1B2S"};
// The number sets of the six left-half digits, chosen by the first digit.
constexpr const char* kEANParity[10] = {"AAAAAA", "AABABB", "AABBAB", "AABBBA", "ABAABB",
                                        "ABBAAB", "ABBBAA", "ABABAB", "ABABBA", "ABBABA"};

// Code 128: six module widths, bar first, for the values 0 to 105; 106 is the stop with its final bar.
constexpr const char* kCode128[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312",  "132212", "221213", "221312",
    "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211",  "221132", "221231", "213212",
    "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",  "212123", "212321", "232121",
    "111323", "131123", "131321", "112313", "132113", "132311", "211313", "231113",  "231311", "112133", "112331",
    "132131", "113123", "113321", "133121", "313121", "211331", "231131", "213113",  "213311", "213131", "311123",
    "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",  "111224", "111422", "121124",
    "121421", "141122", "141221", "112214", "112412", "122114", "122411", "142112",  "142211", "241211", "221114",
    "413111", "241112", "134111", "111242", "121142", "121241", "114212", "124112",  "124211", "411212", "421112",
    "421211", "212141", "214121", "412121", "111143", "111341", "131141", "114113",  "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};
// The values from here to the stop serve twice: as indexes into kCode128 and, apart from the stop,
// as terms of the check sum.
constexpr int32_t kCode128CodeC = 99;
constexpr int32_t kCode128CodeB = 100;
constexpr int32_t kCode128StartB = 104;
constexpr int32_t kCode128StartC = 105;
constexpr int32_t kCode128Stop = 106;

// Postnet: five bars a digit, "1" full height, "0" half height.
constexpr const char* kPostnet[10] = {"11000", "00011", "00101", "00110", "01001",
                                      "01010", "01100", "10001", "10010", "10100"};

// Compares characters directly rather than through the C library's isdigit, so a negative char is
// simply no digit and the locale plays no part.
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Other characters are dropped without notice: "12345-6789" gives "123456789".
std::string DigitsOf(std::string_view text) {
  std::string digits;
  digits.reserve(text.size());
  for (char c : text)
    if (IsDigit(c)) digits += c;
  return digits;
}

// Adds in 64 bits and caps the result at INT32_MAX, so a very long text cannot overflow the sum.
int32_t SumOfWidths(const TBarArray& bars) {
  int64_t total = 0;
  for (const TBarElement& e : bars) total += e.Width;
  return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

// Answers nullptr for a character the table lacks; lower case is not found, so the caller raises
// letters first.
const char* Code39Pattern(char c) {
  for (const TCode39Entry& e : kCode39)
    if (e.Character == c) return e.Pattern;
  return nullptr;
}

// Appends the elements of a width-and-colour pattern ("3S2B..."); a pair whose width is no digit above 0
// adds nothing.
void AppendWidthColourPairs(std::string_view pattern, TBarArray& bars) {
  // The bound i + 1 stops before a lone last character, which would have no colour to go with it.
  for (size_t i = 0; i + 1 < pattern.size(); i += 2) {
    const char w = pattern[i];
    if (w < '1' || w > '9') continue;
    bars.push_back({w - '0', pattern[i + 1] == 'B'});
  }
}

// The number of digits at the front of text from pos on.
size_t LeadingDigits(std::string_view text, size_t pos) {
  size_t n = 0;
  while (pos + n < text.size() && IsDigit(text[pos + n])) ++n;
  return n;
}

}  // namespace

// ---- One-dimensional encoders ---------------------------------------------------------------------------------

int32_t EncodeCode39(std::string_view text, TBarArray& bars) {
  bars.clear();
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // A text that already carries its start and stop star is taken as it is; a single "*" counts as both.
  if (upper.empty() || upper.front() != '*' || upper.back() != '*') upper = "*" + upper + "*";
  // Ten elements a character: nine from the pattern and the gap after it.
  bars.reserve(upper.size() * 10);
  for (char c : upper) {
    const char* pattern = Code39Pattern(c);
    // A character without a pattern is left out and the rest of the text is still encoded.
    if (!pattern) continue;
    // Even positions are bars. With three wide and six narrow elements a character takes 3 * 12 +
    // 6 * 4 = 60 units.
    for (int i = 0; i < 9; ++i) bars.push_back({pattern[i] == 'w' ? 12 : 4, i % 2 == 0});
    // The light gap separates the last bar of this character from the first bar of the next. It
    // also follows the final star, so "A", drawn as "*A*", measures 3 * 65 = 195.
    bars.push_back({5, false});
  }
  return SumOfWidths(bars);
}

// Encodes digits in pairs, the first of a pair in the widths of the bars and the second in the
// widths of the spaces between them. A pair is 32 units wide, the start 8 and the stop 9, so
// "123", encoded as "0123", measures 81.
int32_t EncodeInterleaved2of5(std::string_view text, TBarArray& bars) {
  bars.clear();
  std::string digits = DigitsOf(text);
  // Pairs need an even count; a zero in front keeps the numeric value where one at the end would
  // change it.
  if (digits.size() % 2 != 0) digits.insert(digits.begin(), '0');
  bars.reserve(digits.size() * 5 + 7);
  // Start pattern: narrow bar, space, bar, space. It ends in a space so that the first digit can
  // begin with a bar.
  for (int i = 0; i < 4; ++i) bars.push_back({2, i % 2 == 0});
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    const char* first = kInterleaved2of5[digits[i] - '0'];
    const char* second = kInterleaved2of5[digits[i + 1] - '0'];
    for (int k = 0; k < 5; ++k) {
      bars.push_back({first[k] == 'W' ? 5 : 2, true});
      bars.push_back({second[k] == 'W' ? 5 : 2, false});
    }
  }
  // Stop pattern: wide bar, narrow space, narrow bar. It differs from the start, which lets a
  // reader tell the direction.
  bars.push_back({5, true});
  bars.push_back({2, false});
  bars.push_back({2, true});
  return SumOfWidths(bars);
}

// Needs exactly thirteen digits, the check digit included, which is drawn as given. Other input
// leaves the array empty and answers 0.
int32_t EncodeEAN13(std::string_view text, TBarArray& bars) {
  bars.clear();
  if (text.size() != 13 || !std::all_of(text.begin(), text.end(), IsDigit)) return 0;
  std::string pattern = "1B1S1B";
  // The first digit gets no bars of its own; it shows in the choice of sets for the next six. A
  // leading 4 selects "ABAABB", so the second digit comes from set A and the third from set B.
  const char* parity = kEANParity[text[0] - '0'];
  for (int i = 1; i <= 6; ++i) pattern += (parity[i - 1] == 'A' ? kEANSetA : kEANSetB)[text[i] - '0'];
  // The centre guard begins and ends with a space because the left half ends with a bar and the
  // right half starts with one.
  pattern += "1S1B1S1B1S";
  for (int i = 7; i <= 12; ++i) pattern += kEANSetC[text[i] - '0'];
  pattern += "1B1S1B";
  // Elements: 3 + 6 * 4 + 5 + 6 * 4 + 3 = 59. At seven modules a digit the width is 3 + 42 + 5 +
  // 42 + 3 = 95.
  bars.reserve(59);
  AppendWidthColourPairs(pattern, bars);
  return SumOfWidths(bars);
}

// Gives the symbol values from start to stop, switching between set B (one character a symbol) and
// set C (two digits a symbol). "AB12345" gives 104, 33, 34, 17, 99, 23, 45, then the check value 7
// and the stop 106. Characters outside 32 to 126 are dropped beforehand, which keeps set B values
// within 0 to 94.
std::vector<int32_t> Code128Symbols(std::string_view text) {
  std::string rest;
  rest.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 32 && u <= 126) rest += c;
  }
  std::vector<int32_t> symbols;
  symbols.reserve(rest.size() + 8);
  int64_t weighted = 0;
  // The start symbol counts once and a later symbol is weighted by its position, which is the size
  // of the list before it is added. Hence the sum must be updated before push_back. Reducing it at
  // each step keeps it small for any length.
  auto add = [&](int32_t v) {
    weighted += symbols.empty() ? v : static_cast<int64_t>(v) * static_cast<int64_t>(symbols.size());
    weighted %= 103;
    symbols.push_back(v);
  };
  auto addB = [&](char c) { add(static_cast<unsigned char>(c) - 32); };
  size_t pos = 0;
  // Set C pays off at the start from four digits on; a shorter run is written in set B.
  bool setC = LeadingDigits(rest, pos) >= 4;
  add(setC ? kCode128StartC : kCode128StartB);
  while (pos < rest.size()) {
    const size_t digits = LeadingDigits(rest, pos);
    if (setC) {
      if (digits >= 2) {
        add((rest[pos] - '0') * 10 + (rest[pos + 1] - '0'));
        pos += 2;
      } else {
        // Fewer than two digits are left in the run, so the next character goes out in set B.
        // "12345" thus gives 105, 12, 34, 100, 21 before the check value.
        add(kCode128CodeB);
        addB(rest[pos++]);
        setC = false;
      }
    } else if (digits >= 4) {
      // An odd run gives its first digit to set B, so that the rest divides into pairs and no
      // second switch is needed for a leftover digit.
      if (digits % 2 != 0) addB(rest[pos++]);
      add(kCode128CodeC);
      setC = true;
    } else {
      addB(rest[pos++]);
    }
  }
  // The argument is computed before add changes the sum, so the check value covers the symbols up
  // to here and not itself.
  add(static_cast<int32_t>(weighted % 103));
  symbols.push_back(kCode128Stop);
  return symbols;
}

int32_t EncodeCode128(std::string_view text, TBarArray& bars) {
  bars.clear();
  const std::vector<int32_t> symbols = Code128Symbols(text);
  // The extra element is the seventh width of the stop pattern.
  bars.reserve(symbols.size() * 6 + 1);
  for (int32_t v : symbols) {
    const std::string_view pattern = kCode128[v];
    // Colours restart with a bar at each symbol, which fits because the six-width patterns end in
    // a space. Symbols are 11 modules wide and the stop 13, so "A" (start, A, check, stop)
    // measures 46.
    for (size_t i = 0; i < pattern.size(); ++i) bars.push_back({pattern[i] - '0', i % 2 == 0});
  }
  return SumOfWidths(bars);
}

// The digits are carried by bar height, so the widths are 0 and the flag says full height rather
// than colour. The result is the number of bars: "12345" with its check digit gives 6 * 5 + 2 =
// 32.
int32_t EncodePostnet(std::string_view text, TBarArray& bars) {
  bars.clear();
  std::string digits = DigitsOf(text);
  int32_t sum = 0;
  for (char c : digits) sum = (sum + (c - '0')) % 10;
  // The check digit brings the digit sum to a multiple of ten: 1+2+3+4+5 leaves 5, so 5 is added.
  // The outer modulo turns the 10 of a zero sum into 0.
  digits += static_cast<char>('0' + (10 - sum) % 10);
  bars.reserve(digits.size() * 5 + 2);
  // A full-height bar frames the code at both ends.
  bars.push_back({0, true});
  for (char c : digits) {
    const char* pattern = kPostnet[c - '0'];
    for (int i = 0; i < 5; ++i) bars.push_back({0, pattern[i] == '1'});
  }
  bars.push_back({0, true});
  return static_cast<int32_t>(bars.size());
}

// ---- Reed-Solomon ---------------------------------------------------------------------------------------------

TReedSolomon::TReedSolomon(int32_t dataCount, int32_t errorCount)
    : FDataCount(std::max(dataCount, 0)), FErrorCount(std::max(errorCount, 0)) {
  // Builds the tables of the 256-element field: FAntiLog holds the powers of 2 and FLog the
  // exponents. Multiply reads both, so they must be ready before the generator is computed.
  FAntiLog[0] = 1;
  for (int i = 1; i < 256; ++i) {
    int32_t v = FAntiLog[i - 1] * 2;
    // The XOR clears bit 8 and brings the value back into a byte: 128 doubled is 256, and 256 ^
    // 301 is 45.
    if (v > 255) v ^= 301;
    FAntiLog[i] = v;
  }
  // antilog[255] is 1 again; the logarithm of 1 stays 0.
  for (int i = 1; i < 255; ++i) FLog[FAntiLog[i]] = i;
  FLog[1] = 0;
  // (x + 2^1)(x + 2^2) ... (x + 2^n), coefficients from x^0 up.
  FGenerator.assign(1, 1);
  for (int32_t i = 1; i <= FErrorCount; ++i) {
    const int32_t root = FAntiLog[i % 255];
    // Multiplies the polynomial so far by (x + root): the shifted copy goes one place up, the copy
    // times root stays, and XOR adds them. From {1}, root 2 gives {2, 1} and root 4 then gives {8,
    // 6, 1}.
    std::vector<int32_t> next(FGenerator.size() + 1, 0);
    for (size_t j = 0; j < FGenerator.size(); ++j) {
      next[j + 1] ^= FGenerator[j];
      next[j] ^= Multiply(FGenerator[j], root);
    }
    FGenerator = std::move(next);
  }
}

// Multiplies by adding logarithms, modulo 255 because the powers of 2 repeat after 255 steps. Zero
// has no logarithm and must be answered first.
int32_t TReedSolomon::Multiply(int32_t a, int32_t b) const {
  if (a == 0 || b == 0) return 0;
  return FAntiLog[(FLog[a & 255] + FLog[b & 255]) % 255];
}

// Computes the error codewords as the remainder of dividing the data by the generator, one byte at
// a time through a shift register. Data beyond FDataCount is ignored. For the byte 1 and two error
// codewords, k is 1 and the register becomes {8, 6}, answered as 6, 8.
std::string TReedSolomon::Encode(std::string_view data) const {
  if (FErrorCount == 0) return {};
  std::vector<int32_t> reg(static_cast<size_t>(FErrorCount), 0);
  const size_t count = std::min(data.size(), static_cast<size_t>(FDataCount));
  const size_t last = reg.size() - 1;
  for (size_t i = 0; i < count; ++i) {
    const int32_t k = static_cast<unsigned char>(data[i]) ^ reg[last];
    // Runs from the top down so that reg[j - 1] still holds its value from before this byte. The
    // generator's leading coefficient is 1 and needs no step of its own.
    for (size_t j = last; j >= 1; --j) reg[j] = reg[j - 1] ^ Multiply(FGenerator[j], k);
    reg[0] = Multiply(FGenerator[0], k);
  }
  std::string out(reg.size(), '\0');
  // The register keeps the lowest power first, whereas the codewords are written highest power
  // first.
  for (size_t i = 0; i < reg.size(); ++i) out[i] = static_cast<char>(reg[last - i]);
  return out;
}

// ---- Codeword placement ---------------------------------------------------------------------------------------

void TECC200MappingMatrix::Place(int32_t row, int32_t column, int32_t codeword, int32_t bit) {
  // A position above or left of the matrix re-enters at the opposite side, shifted along the other
  // axis by an amount that depends on the size. With 10 rows, row -1 becomes row 9 and the column
  // moves by 4 - 14 % 8 = -2.
  if (row < 0) {
    row += FRows;
    column += 4 - ((FRows + 4) % 8);
  }
  if (column < 0) {
    column += FColumns;
    row += 4 - ((FColumns + 4) % 8);
  }
  if (row < 0 || row >= FRows || column < 0 || column >= FColumns) return;
  // Codeword numbers start at 1 and bits run from 1 to 8, so the smallest entry is 11. That leaves
  // 0 for a free module and 1 for a fixed dark one.
  FAssignment[static_cast<size_t>(row) * FColumns + column] = 10 * codeword + bit;
}

// Places the eight bits of one codeword in rows of two, three and three modules, with bit 8 at the
// given position. Parts that stick out above or to the left are wrapped by Place.
void TECC200MappingMatrix::Utah(int32_t row, int32_t column, int32_t codeword) {
  Place(row - 2, column - 2, codeword, 1);
  Place(row - 2, column - 1, codeword, 2);
  Place(row - 1, column - 2, codeword, 3);
  Place(row - 1, column - 1, codeword, 4);
  Place(row - 1, column, codeword, 5);
  Place(row, column - 2, codeword, 6);
  Place(row, column - 1, codeword, 7);
  Place(row, column, codeword, 8);
}

// This and the next three place a codeword split between corners of the matrix, where the usual
// shape does not fit. Here three bits lie along the bottom left, the others around the top right
// corner.
void TECC200MappingMatrix::Corner1(int32_t codeword) {
  Place(FRows - 1, 0, codeword, 1);
  Place(FRows - 1, 1, codeword, 2);
  Place(FRows - 1, 2, codeword, 3);
  Place(0, FColumns - 2, codeword, 4);
  Place(0, FColumns - 1, codeword, 5);
  Place(1, FColumns - 1, codeword, 6);
  Place(2, FColumns - 1, codeword, 7);
  Place(3, FColumns - 1, codeword, 8);
}

void TECC200MappingMatrix::Corner2(int32_t codeword) {
  Place(FRows - 3, 0, codeword, 1);
  Place(FRows - 2, 0, codeword, 2);
  Place(FRows - 1, 0, codeword, 3);
  Place(0, FColumns - 4, codeword, 4);
  Place(0, FColumns - 3, codeword, 5);
  Place(0, FColumns - 2, codeword, 6);
  Place(0, FColumns - 1, codeword, 7);
  Place(1, FColumns - 1, codeword, 8);
}

void TECC200MappingMatrix::Corner3(int32_t codeword) {
  Place(FRows - 3, 0, codeword, 1);
  Place(FRows - 2, 0, codeword, 2);
  Place(FRows - 1, 0, codeword, 3);
  Place(0, FColumns - 2, codeword, 4);
  Place(0, FColumns - 1, codeword, 5);
  Place(1, FColumns - 1, codeword, 6);
  Place(2, FColumns - 1, codeword, 7);
  Place(3, FColumns - 1, codeword, 8);
}

void TECC200MappingMatrix::Corner4(int32_t codeword) {
  Place(FRows - 1, 0, codeword, 1);
  Place(FRows - 1, FColumns - 1, codeword, 2);
  Place(0, FColumns - 3, codeword, 3);
  Place(0, FColumns - 2, codeword, 4);
  Place(0, FColumns - 1, codeword, 5);
  Place(1, FColumns - 3, codeword, 6);
  Place(1, FColumns - 2, codeword, 7);
  Place(1, FColumns - 1, codeword, 8);
}

void TECC200MappingMatrix::Build(int32_t rows, int32_t columns, std::string_view codewords) {
  // Emptied before the size check, so a refused size leaves no rows or columns and GetModule
  // answers false everywhere.
  FAssignment.clear();
  FBits.clear();
  FRows = FColumns = 0;
  if (rows < 6 || columns < 6 || rows > 144 || columns > 144) return;
  FRows = rows;
  FColumns = columns;
  // Cut or filled with zero bytes to the number of codewords the modules can touch, rounded up: 10
  // by 10 gives 13.
  FCodewords.assign(codewords.substr(0, (static_cast<size_t>(rows) * columns + 7) / 8));
  FCodewords.resize((static_cast<size_t>(rows) * columns + 7) / 8, '\0');
  FAssignment.assign(static_cast<size_t>(rows) * columns, 0);
  auto at = [&](int32_t r, int32_t c) { return FAssignment[static_cast<size_t>(r) * FColumns + c]; };
  int32_t chr = 1;
  int32_t row = 4;
  int32_t col = 0;
  do {
    // The corner cases are tested at the start of an upward sweep, on the position the last
    // downward sweep left. They come before the sweep so that it finds their modules taken.
    if (row == FRows && col == 0) Corner1(chr++);
    if (row == FRows - 2 && col == 0 && FColumns % 4 != 0) Corner2(chr++);
    if (row == FRows - 2 && col == 0 && FColumns % 8 == 4) Corner3(chr++);
    if (row == FRows + 4 && col == 2 && FColumns % 8 == 0) Corner4(chr++);
    // Up and to the right.
    do {
      // Skips a position that already belongs to a codeword. The walk begins at 4,0, then goes to
      // 2,2 and 0,4; in an 8 by 8 matrix it leaves at -2,6 and turns to -1,9 for the way down.
      if (row < FRows && col >= 0 && at(row, col) == 0) Utah(row, col, chr++);
      row -= 2;
      col += 2;
    } while (row >= 0 && col < FColumns);
    row += 1;
    col += 3;
    // Down and to the left.
    do {
      if (row >= 0 && col < FColumns && at(row, col) == 0) Utah(row, col, chr++);
      row += 2;
      col -= 2;
    } while (row < FRows && col >= 0);
    row += 3;
    col += 1;
  } while (row < FRows || col < FColumns);
  // An unfilled lower right corner gets two fixed dark modules.
  if (at(FRows - 1, FColumns - 1) == 0) {
    // The two modules lie diagonally, the corner itself and the one up and left of it. In a 10 by
    // 10 matrix 12 codewords fill 96 modules and leave four, of which the other two stay light.
    FAssignment[static_cast<size_t>(FRows) * FColumns - 1] = 1;
    FAssignment[static_cast<size_t>(FRows - 1) * FColumns - 2] = 1;
  }
  FBits.assign(static_cast<size_t>(FRows), std::vector<bool>(static_cast<size_t>(FColumns), false));
  for (int32_t r = 0; r < FRows; ++r)
    for (int32_t c = 0; c < FColumns; ++c) {
      const int32_t v = at(r, c);
      if (v == 1) {
        FBits[r][c] = true;
      } else if (v >= 11) {
        // Takes the entry apart again: 38 is codeword 3, bit 8, so index 2 and a shift of 0. Bit 1
        // is the most significant.
        const size_t index = static_cast<size_t>(v / 10 - 1);
        const int32_t bit = v % 10;
        if (index < FCodewords.size())
          FBits[r][c] = ((static_cast<unsigned char>(FCodewords[index]) >> (8 - bit)) & 1) != 0;
      }
    }
}

// Counts from 0, unlike TPDFDataMatrix::GetModule, which counts from 1.
bool TECC200MappingMatrix::GetModule(int32_t row, int32_t column) const {
  if (row < 0 || column < 0 || row >= FRows || column >= FColumns) return false;
  return FBits[row][column];
}

// ---- Data Matrix ----------------------------------------------------------------------------------------------

namespace {

// Ordered by data capacity, which SelectSize relies on to find the smallest fit; of two equal
// capacities the first listed wins. Size indexes are positions in this table counted from 1, so
// reordering would change what a given SizeIndex means.
constexpr TDataMatrixSize kDataMatrixSizes[kDataMatrixSizeCount] = {
    {10, 10, 3, 5, 1, 8, 8, 1},
    {12, 12, 5, 7, 1, 10, 10, 1},
    {8, 18, 5, 7, 1, 6, 16, 1},
    {14, 14, 8, 10, 1, 12, 12, 1},
    {8, 32, 10, 11, 1, 6, 28, 2},
    {16, 16, 12, 12, 1, 14, 14, 1},
    {12, 26, 16, 14, 1, 10, 24, 1},
    {18, 18, 18, 14, 1, 16, 16, 1},
    {20, 20, 22, 18, 1, 18, 18, 1},
    {12, 36, 22, 18, 1, 10, 32, 2},
    {22, 22, 30, 20, 1, 20, 20, 1},
    {16, 36, 32, 24, 1, 14, 32, 2},
    {24, 24, 36, 24, 1, 22, 22, 1},
    {26, 26, 44, 28, 1, 24, 24, 1},
    {16, 48, 49, 28, 1, 14, 44, 2},
    {32, 32, 62, 36, 1, 28, 28, 4},
    {36, 36, 86, 42, 1, 32, 32, 4},
    {40, 40, 114, 48, 1, 36, 36, 4},
    {44, 44, 144, 56, 1, 40, 40, 4},
    {48, 48, 174, 68, 1, 44, 44, 4},
    {52, 52, 204, 84, 2, 48, 48, 4},
    {64, 64, 280, 112, 2, 56, 56, 16},
    {72, 72, 368, 144, 4, 64, 64, 16},
    {80, 80, 456, 192, 4, 72, 72, 16},
    {88, 88, 576, 224, 4, 80, 80, 16},
    {96, 96, 696, 272, 4, 88, 88, 16},
    {104, 104, 816, 336, 6, 96, 96, 16},
    {120, 120, 1050, 408, 6, 108, 108, 36},
    {132, 132, 1304, 496, 8, 120, 120, 36},
    {144, 144, 1558, 620, 10, 132, 132, 36},
};

// Regions down and across for a region count.
void RegionLayout(int32_t regions, int32_t& down, int32_t& across) {
  // Two regions lie side by side; the larger counts form squares.
  switch (regions) {
    case 2:
      down = 1, across = 2;
      break;
    case 4:
      down = 2, across = 2;
      break;
    case 16:
      down = 4, across = 4;
      break;
    case 36:
      down = 6, across = 6;
      break;
    default:
      down = 1, across = 1;
      break;
  }
}

}  // namespace

const TDataMatrixSize& DataMatrixSize(int32_t index) {
  // An index out of range falls back to the first size, so the reference answered is always a
  // table entry.
  if (index < 1 || index > kDataMatrixSizeCount) index = 1;
  return kDataMatrixSizes[index - 1];
}

// Packs two digits into one codeword, pairing from the left: "123" gives 142 and 52. Other
// characters below 128 take one codeword, their value plus 1.
std::string TPDFDataMatrix::EncodeASCII(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (IsDigit(text[i]) && i + 1 < text.size() && IsDigit(text[i + 1])) {
      out += static_cast<char>(130 + (c - '0') * 10 + (text[i + 1] - '0'));
      ++i;
    } else if (c < 128) {
      out += static_cast<char>(c + 1);
    } else {
      // Characters from 128 up need two codewords, a shift and then the character less 128, plus
      // 1: 233 becomes 235, 106.
      out += static_cast<char>(235);
      out += static_cast<char>(c - 127);
    }
  }
  return out;
}

// A valid SizeIndex is honoured even if the data is too long for it. Otherwise the first size that
// holds the data is taken, or the largest when none does; Encode cuts the excess in both cases.
int32_t TPDFDataMatrix::SelectSize(size_t codewordCount) {
  if (SizeIndex >= 1 && SizeIndex <= kDataMatrixSizeCount) {
    FAutomaticSize = false;
    return SizeIndex;
  }
  FAutomaticSize = true;
  for (int32_t i = 1; i <= kDataMatrixSizeCount; ++i)
    if (static_cast<size_t>(kDataMatrixSizes[i - 1].DataCapacity) >= codewordCount) return i;
  return kDataMatrixSizeCount;
}

void TPDFDataMatrix::Encode(std::string_view text) {
  std::string data = EncodeASCII(text);
  FUsedSizeIndex = SelectSize(data.size());
  const TDataMatrixSize& size = DataMatrixSize(FUsedSizeIndex);
  const auto capacity = static_cast<size_t>(size.DataCapacity);
  FCodewordsCut = data.size() > capacity;
  if (FCodewordsCut) data.resize(capacity);
  // The first pad is 129, every further one the 253-state randomised pad of its position.
  if (data.size() < capacity) data += static_cast<char>(129);
  while (data.size() < capacity) {
    // The position counts from 1 and belongs to the codeword about to be added. For "A" in the 10
    // by 10 size the third codeword has p = 3, r = 447 % 253 + 1 = 195, and is 70.
    const auto p = static_cast<int32_t>(data.size() + 1);
    const int32_t r = ((149 * p) % 253) + 1;
    data += static_cast<char>(r <= 125 ? r + 129 : r - 125);
  }
  FCodewords = std::move(data);
  BuildModules(size);
  // Leaves the setting on automatic so that a later Encode chooses again; the size in use stays in
  // FUsedSizeIndex.
  if (FAutomaticSize) SizeIndex = 0;
}

void TPDFDataMatrix::BuildModules(const TDataMatrixSize& size) {
  // Two more than the symbol: a light border one module wide on all sides. The symbol itself
  // occupies indexes 1 to Rows and 1 to Columns.
  RowCount = size.Rows + 2;
  ColCount = size.Columns + 2;
  Modules.assign(static_cast<size_t>(RowCount), std::vector<bool>(static_cast<size_t>(ColCount), false));
  const int32_t R = RowCount;
  const int32_t C = ColCount;
  // Finder: solid left and bottom edges, alternating top and right edges.
  for (int32_t r = 1; r <= R - 2; ++r) Modules[r][1] = true;
  for (int32_t c = 1; c <= C - 2; ++c) Modules[R - 2][c] = true;
  // Stops before the top right corner, which stays light. The right edge below starts at 2 and
  // ends dark in the bottom row, since the row counts are even.
  for (int32_t c = 1; c <= C - 3; c += 2) Modules[1][c] = true;
  for (int32_t r = 2; r <= R - 2; r += 2) Modules[r][C - 2] = true;

  // Error correction per block, data dealt out to the blocks in turn.
  const int32_t blocks = std::max(size.Blocks, 1);
  const int32_t errorsPerBlock = size.ErrorCount / blocks;
  std::vector<std::string> blockData(static_cast<size_t>(blocks));
  // Blocks can differ in length by one: 1558 codewords over 10 blocks give eight of 156 and two of
  // 155. Each coder is therefore made with its own block's length.
  for (size_t i = 0; i < FCodewords.size(); ++i) blockData[i % blocks] += FCodewords[i];
  std::vector<std::string> blockErrors(static_cast<size_t>(blocks));
  for (int32_t b = 0; b < blocks; ++b) {
    const TReedSolomon rs(static_cast<int32_t>(blockData[b].size()), errorsPerBlock);
    blockErrors[b] = rs.Encode(blockData[b]);
  }
  std::string all = FCodewords;
  all.reserve(FCodewords.size() + static_cast<size_t>(size.ErrorCount));
  // The error codewords are interleaved as the data was: the first of each block, then the second
  // of each.
  for (int32_t k = 0; k < errorsPerBlock; ++k)
    for (int32_t b = 0; b < blocks; ++b) all += blockErrors[b][k];
  FCodewords = std::move(all);

  TECC200MappingMatrix mapping;
  mapping.Build(size.MappingRows, size.MappingColumns, FCodewords);
  int32_t down = 1, across = 1;
  RegionLayout(size.Regions, down, across);
  const int32_t regionRows = size.MappingRows / down;
  const int32_t regionCols = size.MappingColumns / across;
  // The offset of 2 passes the border and the finder edge, and each region crossed adds 2 for the
  // alignment lines. In the 32 by 32 size regions are 14 modules high, so mapping row 14 lands on
  // row 14 + 2 + 2 = 18.
  for (int32_t k = 0; k < size.MappingRows; ++k)
    for (int32_t m = 0; m < size.MappingColumns; ++m)
      Modules[k + 2 + 2 * (k / regionRows)][m + 2 + 2 * (m / regionCols)] = mapping.GetModule(k, m);

  // Alignment patterns: columns between side-by-side regions, then rows between stacked ones.
  for (int32_t j = 1; j < across; ++j) {
    // The left of the two columns continues the alternating right edge of one region, the other is
    // the solid left edge of the next. For 14-column regions they are columns 16 and 17.
    const int32_t first = j * (regionCols + 2);
    for (int32_t r = 2; r <= R - 2; ++r) {
      Modules[r][first] = r % 2 == 0;
      Modules[r][first + 1] = true;
    }
  }
  for (int32_t j = 1; j < down; ++j) {
    // The upper row is the solid bottom edge of the region above, the lower one the alternating
    // top edge of the region below.
    const int32_t first = j * (regionRows + 2);
    for (int32_t c = 2; c <= C - 2; ++c) {
      Modules[first][c] = true;
      Modules[first + 1][c] = c % 2 != 0;
    }
  }
}

// Rows and columns count from 1 and include the light border, so 1,1 is a border module. Positions
// outside the grid answer false, and the second check goes by the size the grid really has.
bool TPDFDataMatrix::GetModule(int32_t row, int32_t column) const {
  if (row < 1 || column < 1 || row > RowCount || column > ColCount) return false;
  const auto r = static_cast<size_t>(row - 1);
  const auto c = static_cast<size_t>(column - 1);
  if (r >= Modules.size() || c >= Modules[r].size()) return false;
  return Modules[r][c];
}

}  // namespace kavrel
