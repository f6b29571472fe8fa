// LZW decoding for the LZWDecode filter of PDF streams and inline images, TIFF strips and GIF image
// data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kavrel {

// Decodes one whole LZW data set per Decode call. Set the three switches first:
//   PDF streams / inline images: MSBFirst true, EarlyChange = the EarlyChange entry (1 when absent),
//     InitialCodeWidth 9;
//   TIFF strips: MSBFirst true, EarlyChange true, InitialCodeWidth 9;
//   GIF images: MSBFirst false, EarlyChange false, InitialCodeWidth = the GIF minimum code size + 1.
// Codes are at most 12 bits wide. Decoding ends at the end code, or where the input holds no further
// whole code. Once the table is full every new entry goes into slot 4095.
class TPDFLZWDecompressor {
 public:
  // Codes packed most significant bit first (PDF, TIFF); false: least significant bit first (GIF).
  bool MSBFirst = true;
  // The code width grows one code early (PDF EarlyChange 1, TIFF).
  bool EarlyChange = false;
  // Code width after the start and after every clear code, 2 to 12; the clear code is
  // 2^(InitialCodeWidth - 1). Any other width decodes to the empty result.
  int32_t InitialCodeWidth = 9;
  // Decoding stops once the output reaches this many bytes; the result is cut to it. LZW strings grow
  // by a byte with every code once the table is full, so a small input can claim a huge output.
  size_t OutputLimit = SIZE_MAX;

  TPDFLZWDecompressor();

  // Decodes the whole compressed data; the result is the whole decompressed data. Never reads past
  // the input. Only memory exhaustion raises.
  std::string Decode(const std::string& data);

 private:
  static constexpr int32_t kTableSize = 4096;
  static constexpr uint32_t kMaxCodeWidth = 12;

  // A table entry's string is a chain of nodes, each adding one byte to its parent's string, so a new
  // entry costs one node whatever its length. Node 0 is the empty string.
  struct TNode {
    uint32_t Parent;
    uint32_t Length;
    uint8_t Byte;   // last byte of the string
    uint8_t First;  // first byte of the string
  };

  void Reset();
  void SetWidth(uint32_t width);
  int32_t ReadCode();
  int32_t ReadCodeMSBFirst();
  int32_t ReadCodeLSBFirst();
  void AppendOutput(uint32_t node);
  // A node for the string of `parent` followed by `byte`; false when strings would grow too long.
  bool NewNode(uint32_t parent, uint8_t byte, uint32_t& node);
  void CompactNodes();

  uint32_t FCodeWidth = 9;
  std::string FInput;         // the data followed by three zero bytes
  size_t FInputPosition = 0;  // 0-based index of the byte that holds the next code's first bit
  uint32_t FBitOffset = 0;    // bits of that byte already consumed, 0 to 7
  int32_t FCodeMask = 0;      // 2^width - 1
  uint64_t FInputBits = 0;    // bits of the data proper
  int32_t FEndCode = 0;
  int32_t FClearCode = 0;
  uint32_t FNextCode = 0;  // the slot the next new entry goes to, at most 4095
  std::string FOutput;
  size_t FOutputLength = 0;
  std::array<uint32_t, kTableSize> FTable{};  // node of each code's string
  int32_t FWidthLimit = 0;                    // the slot whose filling makes the width grow
  std::vector<TNode> FNodes;
  std::vector<uint32_t> FRemap;  // scratch of CompactNodes
  size_t FNodeLimit = 0;         // node count that triggers the next compaction
};

}  // namespace kavrel
