/*
 * Converts between bytes and base-85 text, in both cases by way of a 32-bit value with the first
 * byte or digit most significant. Decoding runs in one pass over the text: digits collect in a
 * group of five, SumAscii85Group turns it into a value, and AppendBigEndian adds its bytes to the
 * result. Encoding reads the source in blocks, carries incomplete groups over to the next read,
 * and passes each value to TAscii85Writer, whose Finish must come last because it writes the end
 * mark and whatever is still buffered.
 */
#include "engine/object/uPDFAscii85.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kavrel {

namespace {

const char* const kZInGroup = "A \"z\" character cannot apear in the middle of a group.";
const char* const kOneCharGroup = "A final partial group cannot contain only one character.";
const char* const kInvalidCharacter = "Invalid Ascii85 character sequence";
const char* const kGroupTooLarge = "The value represented by a CCCCC group cannot be greater than 2^32 - 1.";

void AppendBigEndian(std::string& out, uint32_t value, size_t count) {
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                         static_cast<char>(value)};
  out.append(bytes, count);
}

// Writes the first `count` base-85 digits of value, as characters, at out.
void PutDigits(char* out, uint32_t value, size_t count) {
  char digits[5];
  // Digits come out least significant first, so all five are computed even when only the leading
  // ones are copied. The single byte 01 has the value 0x01000000, digits 0, 27 and three more, and
  // is written as "!<".
  for (int i = 4; i >= 0; --i) {
    digits[i] = static_cast<char>(value % 85 + '!');
    value /= 85;
  }
  std::memcpy(out, digits, count);
}

uint32_t BigEndianGroup(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Collects encoded lines and hands them to the target in large pieces.
class TAscii85Writer {
 public:
  explicit TAscii85Writer(TStream& target) : FTarget(target) { FBuffer.reserve(kFlushSize + 80); }

  void Group(uint32_t value, size_t bytes) {
    // Only a full group may become "z"; a final group of two zero bytes is written as "!!!", which
    // keeps its length.
    if (bytes == 4 && value == 0) {
      FBuffer.push_back('z');
    } else {
      const size_t at = FBuffer.size();
      FBuffer.resize(at + bytes + 1);
      PutDigits(FBuffer.data() + at, value, bytes + 1);
    }
    // A line has at most 70 characters before a group, so it never grows past 75. Flushing only at
    // a line break lets FLineStart restart at 0.
    if (FBuffer.size() - FLineStart > 70) {
      FBuffer.append("\r\n");
      FLineStart = FBuffer.size();
      if (FBuffer.size() >= kFlushSize) Flush();
    }
  }

  void Finish() {
    FBuffer.append("~>");
    Flush();
  }

 private:
  static constexpr size_t kFlushSize = 65536;

  void Flush() {
    FTarget.WriteString(FBuffer);
    FBuffer.clear();
    FLineStart = 0;
  }

  TStream& FTarget;
  std::string FBuffer;
  size_t FLineStart = 0;  // where the current line begins in FBuffer
};

}  // namespace

uint32_t SumAscii85Group(const std::array<uint8_t, 5>& digits) {
  // Five digits of 84 give 85^5 - 1, which is 4437053124 and does not fit in 32 bits, hence the
  // 64-bit sum.
  uint64_t value = 0;
  for (uint8_t d : digits) value = value * 85 + d;
  if (value > UINT32_MAX) throw EAscii85Error(kGroupTooLarge);
  return static_cast<uint32_t>(value);
}

std::array<uint8_t, 4> DecodeAscii85Group(const std::array<uint8_t, 5>& digits) {
  const uint32_t value = SumAscii85Group(digits);
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value)};
}

std::string DecodeAscii85(std::string_view text, size_t limit) {
  try {
    std::string out;
    out.reserve(std::min(text.size() / 5 * 4 + 4, limit));
    // Past the limit the text is still read to its end, so that malformed text gives the empty result
    // whatever the limit, but nothing more is kept.
    auto cut = [&out, limit] {
      // A group is added whole, so the result can overshoot by up to three bytes: with limit 6 the
      // second group makes 8 and is cut back.
      if (out.size() > limit) out.resize(limit);
    };
    std::array<uint8_t, 5> group{};
    size_t count = 0;
    for (const char ch : text) {
      // Unsigned, so that bytes from 128 up are refused as invalid rather than taken for negative
      // values and skipped.
      const auto c = static_cast<unsigned char>(ch);
      if (c < '!') continue;  // white space and control bytes
      if (c <= 'u') {
        group[count++] = static_cast<uint8_t>(c - '!');
        if (count == 5) {
          const uint32_t value = SumAscii85Group(group);
          if (out.size() < limit) {
            AppendBigEndian(out, value, 4);
            cut();
          }
          count = 0;
        }
      } else if (c == 'z') {
        if (count > 0) throw EAscii85Error(kZInGroup);
        if (out.size() < limit) out.append(std::min<size_t>(4, limit - out.size()), '\0');
      } else if (c == '~') {
        if (count == 1) throw EAscii85Error(kOneCharGroup);
        if (count > 1) {
          // Taken before the fill below changes count. Filling with the highest digit makes up for
          // the digits the encoder cut off: "!<" becomes 0, 27, 84, 84, 84, whose top byte is 01
          // again; filling with 0 would give 00.
          const size_t bytes = count - 1;
          while (count < 5) group[count++] = 84;
          const uint32_t value = SumAscii85Group(group);
          if (out.size() < limit) {
            AppendBigEndian(out, value, bytes);
            cut();
          }
        }
        return out;
      } else {
        throw EAscii85Error(kInvalidCharacter);
      }
    }
    // Reached without "~", where even a single leftover digit raises no error.
    return out;
  } catch (...) {
    return {};
  }
}

std::string EncodeAscii85(const std::string& data) {
  TMemoryStream source(data);
  TMemoryStream target;
  EncodeAscii85Stream(source, target);
  return std::move(target.Data());
}

void EncodeAscii85Stream(TStream& source, TStream& target) {
  source.SetPosition(0);
  TAscii85Writer writer(target);
  std::vector<uint8_t> buffer(65536);
  size_t carried = 0;  // bytes of an incomplete group kept at the buffer's start
  for (;;) {
    const int64_t n = source.Read(buffer.data() + carried, static_cast<int64_t>(buffer.size() - carried));
    if (n <= 0) break;
    const size_t have = carried + static_cast<size_t>(n);
    size_t pos = 0;
    for (; pos + 4 <= have; pos += 4) writer.Group(BigEndianGroup(buffer.data() + pos), 4);
    // At most three bytes remain, and a read may return any number of bytes without breaking a
    // group.
    carried = have - pos;
    std::memmove(buffer.data(), buffer.data() + pos, carried);
  }
  if (carried > 0) {
    uint8_t last[4] = {0, 0, 0, 0};
    std::memcpy(last, buffer.data(), carried);
    writer.Group(BigEndianGroup(last), carried);
  }
  writer.Finish();
}

}  // namespace kavrel
