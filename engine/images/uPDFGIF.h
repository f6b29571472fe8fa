// GIF files: TPDFGIFDecoder reads a GIF 87a or 89a file and draws every image block onto one bitmap of
// the logical screen's size (animation is not played); TPDFGIFWriter writes a bitmap as a single-image
// GIF87a file, reduced to at most 256 colours by an octree quantizer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pfBitmap.h"
#include "platform/pfClasses.h"

namespace kavrel {

struct TPDFGIFColor {
  uint8_t Red = 0, Green = 0, Blue = 0;
};

// One image descriptor with its data and the graphic control extension that preceded it.
struct TPDFGIFImageBlock {
  uint16_t Left = 0, Top = 0, Width = 0, Height = 0;
  bool LocalColorTableFlag = false, InterlaceFlag = false, SortFlag = false;
  uint16_t LocalColorTableSize = 0;  // 2, 4, ... 256 (0 without a local table)
  std::vector<TPDFGIFColor> LocalColorTable;
  uint8_t LZWMinimumCodeSize = 0;
  std::string Data;  // the data sub-blocks joined
  bool GraphicControlPresent = false;
  uint8_t DisposalMethod = 0;
  bool UserInputFlag = false, TransparencyFlag = false;
  uint16_t DelayTime = 0;
  uint8_t TransparentColorIndex = 0;
};

class TPDFGIFDecoder {
 public:
  // Logical screens may hold no more pixels than max(kScreenPixelAllowance, kScreenPixelsPerByte x
  // the file's bytes) (and kMaxBitmapPixels): a few bytes must not claim a screen of a gigabyte.
  static constexpr int64_t kScreenPixelAllowance = int64_t{64} << 20;
  static constexpr int64_t kScreenPixelsPerByte = 16;
  // Draw paints and decodes at most max(kDrawAllowance, kDrawPerByte x the file's bytes) pixels over
  // all blocks; blocks past that are not drawn (only crafted files get there).
  static constexpr int64_t kDrawAllowance = int64_t{256} << 20;
  static constexpr int64_t kDrawPerByte = 64;

  // Reads the whole file from the stream's position. Not a GIF 87a / 89a file, or a logical screen
  // beyond the cap: the decoder stays empty (Valid() false, screen 0 x 0, no blocks). A malformed
  // graphic control extension (block size not 4, or no terminator after it) ends the reading, as does
  // the end of the data; the blocks read before are kept. A block of zero width or height is kept
  // and draws nothing.
  void LoadFromStream(TStream& stream);

  bool Valid() const { return FValid; }
  const std::string& Version() const { return FVersion; }
  uint16_t ScreenWidth() const { return FScreenWidth; }
  uint16_t ScreenHeight() const { return FScreenHeight; }
  bool GlobalColorTableFlag() const { return FGlobalColorTableFlag; }
  uint16_t GlobalColorTableSize() const { return FGlobalColorTableSize; }
  uint16_t ColorResolution() const { return FColorResolution; }
  uint8_t BackgroundColorIndex() const { return FBackgroundColorIndex; }
  // (byte + 15) / 64, or 1.0 when the byte is 0.
  double PixelAspectRatio() const { return FPixelAspectRatio; }
  const std::vector<TPDFGIFColor>& GlobalColorTable() const { return FGlobalColorTable; }
  size_t BlockCount() const { return FBlocks.size(); }
  const TPDFGIFImageBlock& Block(size_t i) const { return FBlocks.at(i); }
  // True when a block's graphic control sets the transparency flag.
  bool HasTransparency() const;

  // The bitmap becomes 24 bits of the screen's size; every block is drawn in order at (left, top),
  // clipped to the screen, later blocks over earlier ones. A pixel's index picks its colour from the
  // block's local table, else the global one. Chosen where the data says nothing sound:
  // - pixels the block's data holds no index for show the background colour (the global table's
  //   entry at the background index, black without one);
  // - an index not below the size of the table in use (or with no table at all) shows black;
  // - a pixel of a block's transparent index (transparency flag set) leaves a pixel that an earlier
  //   block painted opaque as it was, so that frames placed over each other show what a viewer shows
  //   at the end of the animation; disposal and delay are not applied.
  // alpha: when given, an 8-bit gray bitmap of the screen size, 255 where a block painted an opaque
  // pixel, 0 elsewhere (transparent index or not covered); only meaningful when HasTransparency().
  // An empty decoder gives an empty bitmap (0 x 0), and an empty alpha bitmap.
  void Draw(TBitmap& bitmap, TBitmap* alpha = nullptr);

 private:
  void Clear();
  void ReadExtension();
  void ReadImageBlock();

  // Reading state: the file's bytes and the position in them.
  std::string FInput;
  size_t FPosition = 0;
  uint8_t ReadByte();
  uint16_t ReadWord();
  std::string ReadBytes(size_t count);
  std::string ReadSubBlocks();
  std::vector<TPDFGIFColor> ReadColorTable(size_t entries);

  std::string FVersion;
  bool FValid = false;
  uint16_t FScreenWidth = 0, FScreenHeight = 0;
  bool FGlobalColorTableFlag = false;
  uint16_t FColorResolution = 0;
  bool FSortFlag = false;
  uint16_t FGlobalColorTableSize = 0;
  uint8_t FBackgroundColorIndex = 0;
  double FPixelAspectRatio = 1.0;
  std::vector<TPDFGIFColor> FGlobalColorTable;
  std::vector<TPDFGIFImageBlock> FBlocks;
  bool FStop = false;
  size_t FFileSize = 0;
  // The graphic control waiting for the next image block.
  bool FPendingControl = false;
  uint8_t FPendingDisposal = 0;
  bool FPendingUserInput = false, FPendingTransparency = false;
  uint16_t FPendingDelay = 0;
  uint8_t FPendingTransparentIndex = 0;
};

// --- the writer's parts ---

// An octree colour quantizer: every colour of the bitmap goes into a tree of 8 levels; after each row,
// the most recently made reducible node of the deepest level is folded into a leaf while there are
// more leaves than colours allowed. Nodes live in a pool owned by the tree.
class TColorQuantizer {
 public:
  TColorQuantizer(int32_t maxColors, int32_t colorBits);
  // A new 8-bit bitmap of the source's size (the source made 24 bits first): a palette of 256
  // entries (one per leaf, depth-first order, then black) and each pixel's nearest entry.
  TBitmap Quantize(const TBitmap& source);

 private:
  struct TOctreeNode {
    bool Leaf = false;
    int32_t PixelCount = 0;
    int64_t RedSum = 0, GreenSum = 0, BlueSum = 0;
    std::array<int32_t, 8> Children{-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t PaletteIndex = -1;
  };
  int32_t NewNode(int32_t level);
  void AddColor(uint8_t r, uint8_t g, uint8_t b);
  bool ReduceTree();
  void FillPalette(int32_t node, std::vector<TPaletteEntry>& palette, int32_t& next);

  std::vector<TOctreeNode> FNodes;
  std::vector<int32_t> FFree;  // pool slots of folded nodes, used again
  int32_t FRoot = -1;
  int32_t FLeafCount = 0;
  std::array<std::vector<int32_t>, 8> FReducible;
  int32_t FMaxColors;
  int32_t FColorBits;
};

// Nearest palette entry of a colour (sum of the absolute differences, the first entry wins ties),
// remembered per 5-5-5 colour cell: each cell is searched once, and later colours of the cell get the
// same answer. An entry's own cell answers the first entry that lies in it.
class TFastColorLookup {
 public:
  explicit TFastColorLookup(const std::vector<TPaletteEntry>& palette);
  uint8_t Lookup(uint8_t red, uint8_t green, uint8_t blue);

 private:
  std::vector<TPaletteEntry> FPalette;  // at most 256 entries
  std::vector<int16_t> FInverse;        // 32768 cells, -1 unknown
};

// GIF LZW compression of a row of pixel indexes into data sub-blocks of up to 255 bytes, with a
// clear code once codes up to 4094 are used.
class TGIFEncoder {
 public:
  // Writes the initial code size (at least 2), the compressed pixels (width x height indexes; none
  // when width or height is 0: only the end code) and the block terminator 0.
  void Encode(std::string& out, int32_t initialCodeSize, int32_t width, int32_t height, const uint8_t* pixels);

 private:
  static constexpr int32_t kHashSize = 8009;
  void Output(int32_t code);
  void ClearTable();
  void Compress();
  void PutByte(uint8_t b);
  void FlushBlock();
  uint32_t HashLookup(uint32_t key) const;
  void HashInsert(uint32_t key, uint32_t code);

  std::string* FOut = nullptr;
  std::string FPending;
  const uint8_t* FPixels = nullptr;
  size_t FPixelCount = 0;
  uint32_t FBitBuffer = 0;
  int32_t FBitCount = 0;
  int32_t FCodeWidth = 0, FInitialCodeWidth = 0, FMaxCode = 0;
  int32_t FClearCode = 0, FEndCode = 0, FNextCode = 0;
  bool FClearPending = false;
  std::vector<uint32_t> FHash;
};

class TPDFGIFWriter {
 public:
  // Makes the bitmap 24 bits (the caller's bitmap is changed) and quantizes it to at most 256 colours.
  void SetBitmap(TBitmap& bitmap);
  // The GIF87a file: no global table, one image at (0, 0) with a local table of 256 entries, LZW
  // minimum code size 8. False, with nothing written, without a bitmap or for a width or height above
  // 65535 (the format's 16-bit fields).
  bool SaveToStream(TStream& stream);
  // SaveToStream into the named file, replaced atomically; false when it could not be written.
  bool SaveToFile(const std::u16string& name);

 private:
  int32_t FWidth = 0, FHeight = 0;
  std::unique_ptr<TBitmap> FBitmap;
  std::array<TPaletteEntry, 256> FPalette{};
};

}  // namespace kavrel
