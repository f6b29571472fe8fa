/*
 * Decodes a bare CFF font program once into plain fields, after which glyphs are found by name.
 * ReadCFF drives the parse: it walks the leading INDEXes, then follows the Top DICT's offsets to
 * the charstrings, charset, encoding and Private DICTs. The order matters, since the charset needs
 * the charstring count and the strings, while the encoding and FDSelect need the glyph names. The
 * steps share Data, a view of the caller's bytes that is set only while ReadCFF runs.
 */
#include "engine/fonts/uPDFCFF.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "engine/fonts/uPDFFontConst.h"

namespace kavrel {

namespace {

// Reads a real number in nibbles from Pos on; Pos moves past its last byte. The exponent counts.
double ReadReal(std::string_view d, size_t& pos) {
  // The nibbles are spelled out as decimal text for strtod: bytes 1A 5F become "1.5", the final F
  // ending the number. Nibble 13 adds nothing.
  std::string text;
  bool done = false;
  while (!done && pos < d.size()) {
    const auto b = static_cast<uint8_t>(d[pos++]);
    for (const int nibble : {b >> 4, b & 15}) {
      if (nibble <= 9)
        text += static_cast<char>('0' + nibble);
      else if (nibble == 10)
        text += '.';
      else if (nibble == 11)
        text += 'E';
      else if (nibble == 12)
        text += "E-";
      else if (nibble == 14)
        text += '-';
      else if (nibble == 15) {
        // The break leaves only the nibble loop, so done is needed to stop the byte loop as well.
        done = true;
        break;
      }
    }
  }
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // An exponent too large for a double makes strtod return infinity; 0 keeps later arithmetic on
  // operands finite.
  return std::isfinite(v) ? v : 0;
}

// Operands past this count are dropped, so a long run of numbers without an operator cannot grow
// the list further.
constexpr size_t kMaxDictOperands = 513;

}  // namespace

// The shared empty list lets callers take a reference without testing Subrs for null.
const std::vector<std::string>& TPDFCFFPrivate::SubrList() const {
  static const std::vector<std::string> none;
  return Subrs ? *Subrs : none;
}

// The pointer aims into Entries, so it holds only while the DICT lives unchanged.
const std::vector<double>* TPDFCFFDict::Find(int32_t op) const {
  for (auto it = Entries.rbegin(); it != Entries.rend(); ++it)
    if (it->Operator == op) return &it->Operands;
  return nullptr;
}

double TPDFCFFDict::Number(int32_t op, double Default) const {
  const std::vector<double>* v = Find(op);
  // An operator that appears without operands also gives Default.
  return v && !v->empty() ? v->front() : Default;
}

// Operands pile up until an operator byte (0 to 21) takes them all. Numbers after the last
// operator are dropped, and bytes with no meaning here (22 to 27, 31, 255) are skipped without
// clearing the pile.
TPDFCFFDict TPDFCFFProgram::ParseCFFDict(std::string_view d) {
  TPDFCFFDict dict;
  std::vector<double> operands;
  size_t pos = 0;
  // Reads past the end give 0, so a number cut short is completed with zero bytes and the loop
  // then ends.
  auto byte = [&](size_t at) -> int32_t { return at < d.size() ? static_cast<uint8_t>(d[at]) : 0; };
  auto push = [&](double v) {
    if (operands.size() < kMaxDictOperands) operands.push_back(v);
  };
  while (pos < d.size()) {
    const int32_t b = byte(pos++);
    if (b >= 32 && b <= 246) {
      push(b - 139);
    } else if (b >= 247 && b <= 250) {
      // Covers 108 (bytes 247, 0) to 1131 (bytes 250, 255: 3 * 256 + 255 + 108); the next branch
      // mirrors it from -108 to -1131.
      push((b - 247) * 256 + byte(pos) + 108);
      ++pos;
    } else if (b >= 251 && b <= 254) {
      push(-(b - 251) * 256 - byte(pos) - 108);
      ++pos;
    } else if (b == 28) {
      // The narrowing to 16 bits restores the sign: bytes FF FE give -2, not 65534.
      push(static_cast<int16_t>(static_cast<uint16_t>(byte(pos) << 8 | byte(pos + 1))));
      pos += 2;
    } else if (b == 29) {
      const uint32_t u = static_cast<uint32_t>(byte(pos)) << 24 | static_cast<uint32_t>(byte(pos + 1)) << 16 |
                         static_cast<uint32_t>(byte(pos + 2)) << 8 | static_cast<uint32_t>(byte(pos + 3));
      push(static_cast<int32_t>(u));
      pos += 4;
    } else if (b == 30) {
      push(ReadReal(d, pos));
    } else if (b <= 21) {
      int32_t op = b;
      // The escape byte 12 takes one more byte: 12 7 becomes 1207, kOpFontMatrix.
      if (b == 12) op = 1200 + byte(pos++);
      dict.Entries.push_back({op, std::move(operands)});
      // A moved-from vector has unspecified contents, so it is cleared before the next operands
      // arrive.
      operands.clear();
    }
  }
  return dict;
}

// Reads Size bytes, highest first: 01 02 gives 258. Bytes beyond the data count as 0, and the test
// against Pos catches an index that wrapped around. Size must not exceed 4, the width of the
// result.
uint32_t TPDFCFFProgram::Card(size_t Pos, int32_t Size) const {
  uint32_t v = 0;
  for (int32_t i = 0; i < Size; ++i) {
    const size_t at = Pos + static_cast<size_t>(i);
    v = v << 8 | (at < Data.size() && at >= Pos ? static_cast<uint8_t>(Data[at]) : 0u);
  }
  return v;
}

std::vector<std::string> TPDFCFFProgram::ReadCFFIndex(size_t& Pos) const {
  std::vector<std::string> entries;
  if (Pos >= Data.size()) return entries;
  const uint32_t count = Card(Pos, 2);
  Pos += 2;
  // An empty INDEX is just its two-byte count, with no offset size after it, so Pos already stands
  // behind it.
  if (count == 0) return entries;
  const int32_t offSize = static_cast<int32_t>(Card(Pos, 1));
  Pos += 1;
  if (offSize < 1 || offSize > 4) return entries;
  const uint64_t arrayBytes = (static_cast<uint64_t>(count) + 1) * static_cast<uint64_t>(offSize);
  // The whole offset array must be present before reserve runs, which ties the entry count to the
  // data size. Otherwise Pos goes to the end, and an INDEX read from there is empty.
  if (Pos > Data.size() || arrayBytes > Data.size() - Pos) {
    Pos = Data.size();
    return entries;
  }
  // With Pos 3, two entries and one-byte offsets 1, 3, 4, the array fills bytes 3 to 5 and base is
  // 5; the entries are bytes 6 to 7 and byte 8, and Pos ends at 9.
  const size_t base = Pos + static_cast<size_t>(arrayBytes) - 1;  // offsets count from 1
  const size_t offsets = Pos;
  // Starting here moves Pos past the offset array even when no entry has usable offsets.
  size_t end = base + 1;
  entries.reserve(count);
  uint64_t prev = Card(offsets, offSize);
  for (uint32_t i = 1; i <= count; ++i) {
    const uint64_t next = Card(offsets + static_cast<size_t>(i) * static_cast<size_t>(offSize), offSize);
    std::string entry;
    // Entries follow one another: an offset below one already passed gives an empty entry and does
    // not move back, so the entries together never hold more than the data.
    if (next > prev && prev >= 1) {
      const uint64_t from = base + prev;
      const uint64_t to = std::min<uint64_t>(base + next, Data.size());
      if (from < to) entry.assign(Data.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
      end = std::max<size_t>(end, static_cast<size_t>(std::min<uint64_t>(base + next, Data.size())));
    }
    entries.push_back(std::move(entry));
    // Offsets 1, 5, 3, 7 thus give entries of 4, 0 and 2 bytes.
    prev = std::max(prev, next);
  }
  Pos = end;
  return entries;
}

std::string TPDFCFFProgram::CFFStringForSID(int64_t SID) const {
  if (SID < 0) return {};
  if (SID < kCFFStandardStringCount) return FontProgramGlyphNames[static_cast<size_t>(SID)];
  // String INDEX entries are numbered after the standard strings, so SID 391 is Strings[0].
  const uint64_t i = static_cast<uint64_t>(SID - kCFFStandardStringCount);
  return i < Strings.size() ? Strings[static_cast<size_t>(i)] : std::string();
}

void TPDFCFFProgram::ReadCFFCharset(size_t Pos) {
  const size_t n = CharStrings.size();
  // Glyph 0 is not stored in a charset, so the loops start at glyph 1. Glyphs the data does not
  // reach keep SID 0.
  std::vector<uint32_t> sids(n, 0);
  const uint32_t format = Card(Pos, 1);
  size_t p = Pos + 1;
  if (format == 0) {
    for (size_t g = 1; g < n && p + 2 <= Data.size(); ++g, p += 2) sids[g] = Card(p, 2);
  } else if (format == 1 || format == 2) {
    const int32_t leftSize = format == 1 ? 1 : 2;
    size_t g = 1;
    while (g < n && p + 2 + static_cast<size_t>(leftSize) <= Data.size()) {
      const uint32_t first = Card(p, 2);
      const uint32_t left = Card(p + 2, leftSize);
      p += 2 + static_cast<size_t>(leftSize);
      // left counts the glyphs after the first: first 34 with left 2 names three glyphs, 34, 35
      // and 36.
      for (uint32_t k = 0; k <= left && g < n; ++k) sids[g++] = first + k;
    }
  }
  GlyphNames.clear();
  GlyphNames.reserve(n);
  // A damaged charset may name many glyphs after one long string: the names together stay within a
  // bound that the data backs, and glyphs beyond it get empty names.
  uint64_t nameBytes = 0;
  const uint64_t maxNameBytes = 4 * static_cast<uint64_t>(Data.size()) + 65536;
  for (size_t g = 0; g < n; ++g) {
    // In a CID-keyed program the charset holds CIDs, not string numbers, so they must not be
    // looked up as strings.
    std::string name = CIDKeyed ? "GID:" + std::to_string(sids[g]) : CFFStringForSID(sids[g]);
    nameBytes += name.size();
    if (nameBytes > maxNameBytes) name.clear();
    GlyphNames.push_back(std::move(name));
  }
}

void TPDFCFFProgram::SetPredefinedCFFCharset(int32_t Offset) {
  GlyphNames.clear();
  std::vector<std::string> kept;
  if (Offset != 0 && !CharStrings.empty()) {
    // the Expert charsets: the same names without the .notdef entry
    kept.assign(CharStrings.begin() + 1, CharStrings.end());
    CharStrings = std::move(kept);
    for (size_t k = 1; k <= CharStrings.size(); ++k) GlyphNames.push_back(CFFStringForSID(static_cast<int64_t>(k)));
    return;
  }
  for (size_t k = 0; k < CharStrings.size(); ++k) GlyphNames.push_back(CFFStringForSID(static_cast<int64_t>(k)));
}

void TPDFCFFProgram::ReadCFFEncoding(size_t Pos) {
  BuiltinEncoding.fill(".notdef");
  // The top bit is a flag rather than part of the format number: 0x81 is format 1.
  const uint32_t format = Card(Pos, 1) & 0x7f;
  const uint32_t count = Card(Pos + 1, 1);
  size_t p = Pos + 2;
  size_t glyph = 1;
  auto assign = [&](uint32_t code) {
    if (code <= 255 && glyph < GlyphNames.size()) BuiltinEncoding[code] = GlyphNames[glyph];
    // The glyph advances even when its code is out of range (first 250 with left 10 runs to 260),
    // so that the codes that follow still meet their own glyphs.
    ++glyph;
  };
  if (format == 1) {
    for (uint32_t r = 0; r < count && p + 2 <= Data.size(); ++r, p += 2) {
      const uint32_t first = Card(p, 1), left = Card(p + 1, 1);
      for (uint32_t c = first; c <= first + left; ++c) assign(c);
    }
  } else {
    for (uint32_t i = 0; i < count && p < Data.size(); ++i, ++p) assign(Card(p, 1));
  }
}

void TPDFCFFProgram::SetStandardCFFEncoding(int32_t Offset) {
  if (Offset != 0) return;
  TGlyphNames names;
  GetEncodingGlyphNames(ekStandardEncoding, names);
  for (size_t c = 0; c < 256; ++c) BuiltinEncoding[c] = names[c];
}

// Usable only during ReadCFF: once Data is emptied, no offset lies inside it and the result is
// false.
bool TPDFCFFProgram::ReadCFFPrivate(const TPDFCFFDict& Dict, TPDFCFFPrivate& Private) {
  const std::vector<double>* v = Dict.Find(kOpPrivate);
  if (!v || v->size() < 2) return false;
  // The operands are the size, then the offset from the start of the program.
  const double size = (*v)[v->size() - 2], offset = (*v)[v->size() - 1];
  if (!(size > 0) || !(offset >= 0) || offset >= static_cast<double>(Data.size())) return false;
  const auto at = static_cast<size_t>(offset);
  const size_t length = static_cast<size_t>(std::min(size, static_cast<double>(Data.size() - at)));
  const TPDFCFFDict priv = ParseCFFDict(Data.substr(at, length));
  Private.DefaultWidthX = priv.Number(kOpDefaultWidthX, 0);
  Private.NominalWidthX = priv.Number(kOpNominalWidthX, 0);
  const double subrs = priv.Number(kOpSubrs, -1);
  if (subrs >= 0 && subrs < static_cast<double>(Data.size())) {
    // Font DICTs that share a subroutine INDEX share its entries.
    const size_t p = at + static_cast<size_t>(subrs);
    auto& cached = SubrsCache[p];
    if (!cached) {
      size_t q = p;
      cached = std::make_shared<const std::vector<std::string>>(ReadCFFIndex(q));
    }
    Private.Subrs = cached;
  }
  return true;
}

void TPDFCFFProgram::ReadFDSelect(size_t Pos) {
  const size_t n = GlyphNames.size();
  // Glyphs that the table does not cover stay with Font DICT 0.
  FDSelect.assign(n, 0);
  const uint32_t format = Card(Pos, 1);
  if (format == 0) {
    for (size_t g = 0; g < n && Pos + 1 + g < Data.size(); ++g)
      FDSelect[g] = static_cast<uint8_t>(Card(Pos + 1 + g, 1));
  } else if (format == 3) {
    const uint32_t ranges = Card(Pos + 1, 2);
    size_t p = Pos + 3;
    uint32_t first = Card(p, 2);
    p += 2;
    for (uint32_t r = 0; r < ranges && p + 3 <= Data.size(); ++r, p += 3) {
      const auto fd = static_cast<uint8_t>(Card(p, 1));
      // A range ends where the next begins, and a closing glyph number ends the last one. Starts 0
      // and 10 with closing 25 cover glyphs 0 to 9 and 10 to 24.
      const uint32_t next = Card(p + 1, 2);
      for (uint32_t g = first; g < next && g < n; ++g) FDSelect[g] = fd;
      first = next;
    }
  }
}

void TPDFCFFProgram::IndexNames() {
  NameIndex.clear();
  // Both bounds keep each stored index valid for CharStrings, which FindCharString uses unchecked.
  // emplace leaves an existing name alone, so the first of several equal names wins.
  for (size_t g = 0; g < GlyphNames.size() && g < CharStrings.size(); ++g)
    NameIndex.emplace(GlyphNames[g], static_cast<int32_t>(g));
}

// The view points into CharStrings and lasts only as long as that list is unchanged.
std::string_view TPDFCFFProgram::FindCharString(const std::string& Name, int32_t& FD) const {
  FD = -1;
  const auto it = NameIndex.find(Name);
  if (it == NameIndex.end()) return {};
  const auto g = static_cast<size_t>(it->second);
  if (CIDKeyed && !FDPrivates.empty()) FD = g < FDSelect.size() ? FDSelect[g] : 0;
  return CharStrings[g];
}

const TPDFCFFPrivate& TPDFCFFProgram::PrivateFor(int32_t FD) const {
  if (FD >= 0 && static_cast<size_t>(FD) < FDPrivates.size()) return FDPrivates[static_cast<size_t>(FD)];
  return TopPrivate;
}

const TFloatMatrix& TPDFCFFProgram::MatrixFor(int32_t FD) const {
  if (FD >= 0 && static_cast<size_t>(FD) < FDMatrices.size()) return FDMatrices[static_cast<size_t>(FD)];
  return Matrix;
}

bool TPDFCFFProgram::ReadCFF(std::string_view data) {
  Data = data;
  size_t pos = Card(2, 1);  // header size
  if (pos < 4) pos = 4;
  // Read only to move pos to the Top DICT INDEX; the names are discarded.
  ReadCFFIndex(pos);  // Name INDEX
  const std::vector<std::string> topDicts = ReadCFFIndex(pos);
  Strings = ReadCFFIndex(pos);
  GlobalSubrs = ReadCFFIndex(pos);
  // A program normally has one Top DICT; of several, the last one is read.
  if (!topDicts.empty()) {
    const TPDFCFFDict top = ParseCFFDict(topDicts.back());
    // Must be set before the charset is read, because ReadCFFCharset picks the form of the names
    // by it.
    CIDKeyed = top.Find(kOpROS) != nullptr;
    // A DICT's FontMatrix (six numbers that keep an area), or nothing.
    auto fontMatrix = [](const TPDFCFFDict& dict) -> std::optional<TFloatMatrix> {
      const std::vector<double>* m = dict.Find(kOpFontMatrix);
      if (!m || m->size() < 6) return std::nullopt;
      const TFloatMatrix matrix = MakeMatrix((*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]);
      const double det = matrix.A * matrix.D - matrix.B * matrix.C;
      if (!IsFiniteMatrix(matrix) || !std::isfinite(det) || std::fabs(det) < 1e-18) return std::nullopt;
      return matrix;
    };
    const TFloatMatrix thousand = MakeMatrix(1000, 0, 0, 1000, 0, 0);
    const std::optional<TFloatMatrix> topMatrix = fontMatrix(top);
    Matrix = TFloatMatrix();
    // The usual 0.001 becomes 1, and 1/2048 becomes about 0.488.
    if (topMatrix) MultiplyMatrix(Matrix, *topMatrix, thousand);
    // A matrix that turns glyphs by a quarter has A equal to 0; Scale is then 1 rather than 0.
    Scale = Matrix.A != 0 ? Matrix.A : 1;
    auto offset = [&](int32_t op, double Default) -> int64_t {
      const double v = top.Number(op, Default);
      return v >= 0 && v < static_cast<double>(Data.size()) ? static_cast<int64_t>(v) : -1;
    };
    const int64_t charStrings = offset(kOpCharStrings, -1);
    if (charStrings >= 0) {
      size_t p = static_cast<size_t>(charStrings);
      CharStrings = ReadCFFIndex(p);
    }
    if (!CharStrings.empty()) {
      // Values 0 to 2 select a predefined charset instead of an offset. An offset outside the data
      // is replaced by Data.size(), where ReadCFFCharset finds nothing and leaves SID 0 for each
      // glyph.
      const double charset = top.Number(kOpCharset, 0);
      if (charset >= 0 && charset < 3)
        SetPredefinedCFFCharset(static_cast<int32_t>(charset));
      else
        ReadCFFCharset(offset(kOpCharset, 0) >= 0 ? static_cast<size_t>(offset(kOpCharset, 0)) : Data.size());
      const double encoding = top.Number(kOpEncoding, 0);
      if (encoding >= 0 && encoding < 2)
        SetStandardCFFEncoding(static_cast<int32_t>(encoding));
      else
        ReadCFFEncoding(offset(kOpEncoding, 0) >= 0 ? static_cast<size_t>(offset(kOpEncoding, 0)) : Data.size());
    }
    if (CIDKeyed) {
      if (const int64_t fdSelect = offset(kOpFDSelect, -1); fdSelect >= 0) ReadFDSelect(static_cast<size_t>(fdSelect));
      FDPrivates.clear();
      FDMatrices.clear();
      if (const int64_t fdArray = offset(kOpFDArray, -1); fdArray >= 0) {
        size_t p = static_cast<size_t>(fdArray);
        for (const std::string& fd : ReadCFFIndex(p)) {
          const TPDFCFFDict dict = ParseCFFDict(fd);
          // Added even if the Font DICT has no usable Private DICT, so that FDPrivates and
          // FDMatrices keep the indexes FDSelect refers to.
          FDPrivates.emplace_back();
          ReadCFFPrivate(dict, FDPrivates.back());
          // A Font DICT's own matrix (often 1/2048 for glyphs drawn on a 2048-unit grid) maps its glyphs;
          // a Top DICT that gives a matrix maps them further, as FreeType maps them (so a unit Top
          // matrix over a Font DICT of 0.001 draws as 0.001, and 0.001 over 0.001 draws a millionth).
          const std::optional<TFloatMatrix> own = fontMatrix(dict);
          TFloatMatrix matrix = Matrix;
          if (own) {
            TFloatMatrix both;
            MultiplyMatrix(both, *own, topMatrix ? *topMatrix : TFloatMatrix());
            MultiplyMatrix(matrix, both, thousand);
            if (!IsFiniteMatrix(matrix)) matrix = Matrix;
          }
          FDMatrices.push_back(matrix);
        }
      }
    }
    TopPrivate = TPDFCFFPrivate();
    ReadCFFPrivate(top, TopPrivate);
  }
  if (GlyphNames.size() > CharStrings.size()) GlyphNames.resize(CharStrings.size());
  // Has to follow the last change to GlyphNames and CharStrings, since the index stores positions
  // in them.
  IndexNames();
  SubrsCache.clear();
  // The fields hold copies, so the caller's buffer may go once this returns; dropping the view
  // keeps it from dangling.
  Data = {};
  return true;
}

}  // namespace kavrel
