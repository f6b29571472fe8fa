#include "engine/object/uPDFLZW.h"

#include <algorithm>
#include <new>

namespace kavrel {

namespace {

constexpr uint32_t kUnmarked = UINT32_MAX;
constexpr uint32_t kMarked = UINT32_MAX - 1;
// Fresh nodes allowed beyond the live ones before unreachable nodes are dropped.
constexpr size_t kMinNodeSlack = 16384;

}  // namespace

TPDFLZWDecompressor::TPDFLZWDecompressor() = default;

void TPDFLZWDecompressor::SetWidth(uint32_t width) {
  FCodeWidth = width;
  FCodeMask = static_cast<int32_t>((1u << width) - 1);
  FWidthLimit = static_cast<int32_t>((1u << width) - (EarlyChange ? 2u : 1u));
}

void TPDFLZWDecompressor::Reset() {
  FOutput.assign(4096, '\0');
  FOutputLength = 0;
  FInputPosition = 0;
  FBitOffset = 0;
  const uint32_t width = static_cast<uint32_t>(InitialCodeWidth);
  SetWidth(width);
  FClearCode = static_cast<int32_t>(1u << (width - 1));
  FEndCode = FClearCode + 1;
  FNextCode = static_cast<uint32_t>(FClearCode + 2);

  // Every slot starts empty; the codes below the clear code hold their single byte.
  FNodes.clear();
  FNodes.reserve(static_cast<size_t>(FClearCode) + 1 + kMinNodeSlack);
  FNodes.push_back(TNode{0, 0, 0, 0});
  FTable.fill(0);
  for (int32_t code = 0; code < FClearCode; ++code) {
    const auto byte = static_cast<uint8_t>(code);
    FTable[static_cast<size_t>(code)] = static_cast<uint32_t>(FNodes.size());
    FNodes.push_back(TNode{0, 1, byte, byte});
  }
  FNodeLimit = FNodes.size() + kMinNodeSlack;
}

int32_t TPDFLZWDecompressor::ReadCode() {
  return MSBFirst ? ReadCodeMSBFirst() : ReadCodeLSBFirst();
}

// A code whose bits do not all lie inside the data ends the data: zero padding bits after the last
// byte never become codes. The three zero bytes after the data keep the three-byte fetch in bounds.
int32_t TPDFLZWDecompressor::ReadCodeMSBFirst() {
  const uint64_t bitPos = static_cast<uint64_t>(FInputPosition) * 8 + FBitOffset;
  if (bitPos + FCodeWidth > FInputBits) return FEndCode;
  const auto* p = reinterpret_cast<const uint8_t*>(FInput.data()) + FInputPosition;
  const uint32_t v = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
  const auto code = static_cast<int32_t>((v >> (24 - FBitOffset - FCodeWidth)) & static_cast<uint32_t>(FCodeMask));
  FBitOffset += FCodeWidth;
  FInputPosition += FBitOffset >> 3;
  FBitOffset &= 7;
  return code;
}

int32_t TPDFLZWDecompressor::ReadCodeLSBFirst() {
  const uint64_t bitPos = static_cast<uint64_t>(FInputPosition) * 8 + FBitOffset;
  if (bitPos + FCodeWidth > FInputBits) return FEndCode;
  const auto* p = reinterpret_cast<const uint8_t*>(FInput.data()) + FInputPosition;
  const uint32_t v = p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
  const auto code = static_cast<int32_t>((v >> FBitOffset) & static_cast<uint32_t>(FCodeMask));
  FBitOffset += FCodeWidth;
  FInputPosition += FBitOffset >> 3;
  FBitOffset &= 7;
  return code;
}

void TPDFLZWDecompressor::AppendOutput(uint32_t node) {
  const size_t length = FNodes[node].Length;
  if (length == 0) return;
  const size_t needed = FOutputLength + length;
  if (needed > FOutput.size()) {
    // Geometric growth: long outputs cost a logarithmic number of reallocations.
    size_t grown = FOutput.size() <= FOutput.max_size() / 2 ? FOutput.size() * 2 : FOutput.max_size();
    if (needed > FOutput.max_size()) throw std::bad_alloc();
    FOutput.resize(std::max(needed, grown));
  }
  // The chain yields the string from its last byte back to its first.
  auto* out = reinterpret_cast<uint8_t*>(FOutput.data());
  size_t pos = needed;
  while (node != 0) {
    const TNode& n = FNodes[node];
    out[--pos] = n.Byte;
    node = n.Parent;
  }
  FOutputLength = needed;
}

bool TPDFLZWDecompressor::NewNode(uint32_t parent, uint8_t byte, uint32_t& node) {
  const uint32_t length = FNodes[parent].Length;
  if (length == UINT32_MAX || FNodes.size() >= kMarked) return false;
  const uint8_t first = length == 0 ? byte : FNodes[parent].First;
  node = static_cast<uint32_t>(FNodes.size());
  FNodes.push_back(TNode{parent, length + 1, byte, first});
  return true;
}

// Drops the nodes no table slot reaches any more. Parents are always older than their children, so
// one forward pass renumbers every node after its parent.
void TPDFLZWDecompressor::CompactNodes() {
  FRemap.assign(FNodes.size(), kUnmarked);
  FRemap[0] = 0;
  for (uint32_t slot : FTable) {
    for (uint32_t n = slot; n != 0 && FRemap[n] == kUnmarked; n = FNodes[n].Parent) FRemap[n] = kMarked;
  }
  uint32_t count = 1;
  for (size_t i = 1; i < FNodes.size(); ++i) {
    if (FRemap[i] == kUnmarked) continue;
    TNode n = FNodes[i];
    n.Parent = FRemap[n.Parent];
    FRemap[i] = count;
    FNodes[count++] = n;
  }
  FNodes.resize(count);
  for (uint32_t& slot : FTable) slot = FRemap[slot];
  FNodeLimit = FNodes.size() + std::max(FNodes.size(), kMinNodeSlack);
}

std::string TPDFLZWDecompressor::Decode(const std::string& data) {
  if (InitialCodeWidth < 2 || InitialCodeWidth > static_cast<int32_t>(kMaxCodeWidth)) return {};
  FInput.clear();
  FInput.reserve(data.size() + 3);
  FInput.append(data);
  FInput.append(3, '\0');
  FInputBits = static_cast<uint64_t>(data.size()) * 8;
  Reset();

  int32_t prev = ReadCode();
  if (prev == FClearCode) prev = ReadCode();
  // An end code in first place is an empty data set.
  if (prev != FEndCode) {
    AppendOutput(FTable[static_cast<size_t>(prev)]);
    for (;;) {
      if (FOutputLength >= OutputLimit) break;
      if (FNodes.size() >= FNodeLimit) CompactNodes();
      const int32_t c = ReadCode();
      if (c == FEndCode) break;
      if (c == FClearCode) {
        SetWidth(static_cast<uint32_t>(InitialCodeWidth));
        // The entry made from the next code goes into the end code's slot, which is never output.
        FNextCode = static_cast<uint32_t>(FClearCode + 1);
        continue;
      }
      const uint32_t prevNode = FTable[static_cast<size_t>(prev)];
      if (static_cast<uint32_t>(c) < FNextCode) {
        const uint32_t node = FTable[static_cast<size_t>(c)];
        AppendOutput(node);
        if (FNodes[node].Length != 0) {
          uint32_t entry;
          if (!NewNode(prevNode, FNodes[node].First, entry)) break;
          FTable[FNextCode] = entry;
        }
      } else {
        // A code not yet defined: the previous string followed by its own first byte.
        uint32_t entry = 0;
        if (FNodes[prevNode].Length != 0 && !NewNode(prevNode, FNodes[prevNode].First, entry)) break;
        AppendOutput(entry);
        FTable[FNextCode] = entry;
      }
      if (FNextCode == static_cast<uint32_t>(FWidthLimit) && FCodeWidth < kMaxCodeWidth) SetWidth(FCodeWidth + 1);
      if (FNextCode < static_cast<uint32_t>(kTableSize - 1)) ++FNextCode;
      prev = c;
    }
  }

  std::string result = std::move(FOutput);
  result.resize(std::min(FOutputLength, OutputLimit));
  if (result.capacity() > result.size() + result.size() / 4 + (size_t{1} << 20)) result.shrink_to_fit();
  FOutput.clear();
  FOutputLength = 0;
  FInput.clear();
  FInput.shrink_to_fit();
  return result;
}

}  // namespace kavrel
