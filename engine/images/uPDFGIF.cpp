/*
 * Reads GIF files and flattens their images onto one bitmap, and writes a bitmap back out as a
 * single-image GIF. LoadFromStream parses the whole input into FBlocks, with pixel data still
 * compressed; Draw then decompresses and paints those blocks under a work budget based on the file
 * size, so loading must come first. For writing, SetBitmap runs the octree quantizer, which builds
 * a palette and maps pixels through the colour lookup, and SaveToStream passes the resulting
 * indexes to the LZW encoder. The encoder's dictionary, bit buffer and sub-block buffer are
 * members shared by its methods, and Encode resets them for each image.
 */
#include "engine/images/uPDFGIF.h"

#include <algorithm>
#include <cstring>

#include "engine/object/uPDFLZW.h"
#include "platform/pfFiles.h"

namespace kavrel {

// --- TPDFGIFDecoder: reading ---

void TPDFGIFDecoder::Clear() {
  *this = TPDFGIFDecoder();
}

// Past the end this gives 0 without moving, which callers read as an empty sub-block or a
// terminator, so truncated input ends their loops.
uint8_t TPDFGIFDecoder::ReadByte() {
  if (FPosition >= FInput.size()) return 0;
  return static_cast<uint8_t>(FInput[FPosition++]);
}

// Little-endian. A single byte left over is consumed and gives 0, so no half-read value gets out.
// FPosition never passes the input's size, which keeps the unsigned subtraction from wrapping.
uint16_t TPDFGIFDecoder::ReadWord() {
  if (FInput.size() - FPosition < 2) {
    FPosition = FInput.size();
    return 0;
  }
  const auto lo = static_cast<uint8_t>(FInput[FPosition]);
  const auto hi = static_cast<uint8_t>(FInput[FPosition + 1]);
  FPosition += 2;
  return static_cast<uint16_t>(lo | (hi << 8));
}

std::string TPDFGIFDecoder::ReadBytes(size_t count) {
  const size_t n = std::min(count, FInput.size() - FPosition);
  std::string bytes = FInput.substr(FPosition, n);
  FPosition += n;
  return bytes;
}

// A zero length byte ends the chain. When the input ends first, the bytes collected so far are
// still returned, so a truncated image can be drawn in part.
std::string TPDFGIFDecoder::ReadSubBlocks() {
  std::string data;
  while (FPosition < FInput.size()) {
    const uint8_t length = ReadByte();
    if (length == 0) break;
    data += ReadBytes(length);
  }
  return data;
}

std::vector<TPDFGIFColor> TPDFGIFDecoder::ReadColorTable(size_t entries) {
  // A table cut short by the end of the file keeps its whole entries.
  const std::string bytes = ReadBytes(entries * 3);
  // The division drops a partial last entry: 8 bytes left give 2 colours, although all 8 are
  // consumed.
  std::vector<TPDFGIFColor> table(bytes.size() / 3);
  for (size_t i = 0; i < table.size(); ++i) {
    table[i].Red = static_cast<uint8_t>(bytes[3 * i]);
    table[i].Green = static_cast<uint8_t>(bytes[3 * i + 1]);
    table[i].Blue = static_cast<uint8_t>(bytes[3 * i + 2]);
  }
  return table;
}

void TPDFGIFDecoder::LoadFromStream(TStream& stream) {
  Clear();
  FInput = stream.ReadAll();
  FFileSize = FInput.size();
  const std::string header = ReadBytes(6);
  // FVersion stays empty when the signature is wrong, so the one test below rejects both a bad
  // signature and an unsupported version.
  if (header.size() == 6 && header.compare(0, 3, "GIF") == 0) FVersion = header.substr(3, 3);
  if (FVersion != "87a" && FVersion != "89a") {
    Clear();
    return;
  }
  FScreenWidth = ReadWord();
  FScreenHeight = ReadWord();
  // Widened before multiplying, since 65535 x 65535 does not fit a 32-bit int.
  const int64_t screen = int64_t{FScreenWidth} * FScreenHeight;
  // The allowance of 64 Mi pixels rules for files up to 4 MiB; above that, 16 pixels per byte
  // gives more, until kMaxBitmapPixels caps it.
  const int64_t screenCap = std::min(
      kMaxBitmapPixels, std::max(kScreenPixelAllowance, kScreenPixelsPerByte * static_cast<int64_t>(FFileSize)));
  if (screen > screenCap) {
    Clear();
    return;
  }
  FValid = true;
  const uint8_t flags = ReadByte();
  FGlobalColorTableFlag = (flags & 0x80) != 0;
  // The three bits hold an exponent: 0 gives 2 and 7 gives 256, which is why the result needs 16
  // bits.
  FColorResolution = static_cast<uint16_t>(2u << ((flags >> 4) & 7));
  FSortFlag = (flags & 0x08) != 0;
  FGlobalColorTableSize = static_cast<uint16_t>(2u << (flags & 7));
  FBackgroundColorIndex = ReadByte();
  const uint8_t aspect = ReadByte();
  FPixelAspectRatio = aspect == 0 ? 1.0 : (aspect + 15) / 64.0;
  if (FGlobalColorTableFlag) FGlobalColorTable = ReadColorTable(FGlobalColorTableSize);

  // A byte that starts no known block is skipped on its own, so stray bytes between blocks do not
  // end the reading. FStop is set by ReadExtension.
  while (!FStop && FPosition < FInput.size()) {
    const uint8_t type = ReadByte();
    if (type == ';') break;
    if (type == '!') {
      ReadExtension();
    } else if (type == ',') {
      ReadImageBlock();
    }
  }
  // The blocks hold their own copies of the data, so the input can be released. FFileSize stays,
  // because Draw computes its budget from it.
  FInput.clear();
  FInput.shrink_to_fit();
  FPosition = 0;
}

// Only the graphic control extension (0xF9) is kept; the others are skipped by reading through
// their sub-blocks. Its values wait in the FPending fields until ReadImageBlock takes them, and a
// second control before the image replaces the first.
void TPDFGIFDecoder::ReadExtension() {
  const uint8_t label = ReadByte();
  if (label != 0xF9) {
    ReadSubBlocks();
    return;
  }
  if (ReadByte() != 4) {
    FStop = true;
    return;
  }
  const uint8_t flags = ReadByte();
  FPendingDisposal = static_cast<uint8_t>((flags >> 2) & 7);
  FPendingUserInput = (flags & 2) != 0;
  FPendingTransparency = (flags & 1) != 0;
  FPendingDelay = ReadWord();
  FPendingTransparentIndex = ReadByte();
  FPendingControl = true;
  if (ReadByte() != 0) FStop = true;
}

void TPDFGIFDecoder::ReadImageBlock() {
  // The reference stays valid because FBlocks does not grow again within this method. The block is
  // in the list before its fields are read, so one cut short by the end of the data is kept too.
  TPDFGIFImageBlock& b = FBlocks.emplace_back();
  b.Left = ReadWord();
  b.Top = ReadWord();
  b.Width = ReadWord();
  b.Height = ReadWord();
  const uint8_t flags = ReadByte();
  b.LocalColorTableFlag = (flags & 0x80) != 0;
  b.InterlaceFlag = (flags & 0x40) != 0;
  b.SortFlag = (flags & 0x20) != 0;
  if (b.LocalColorTableFlag) {
    b.LocalColorTableSize = static_cast<uint16_t>(2u << (flags & 7));
    b.LocalColorTable = ReadColorTable(b.LocalColorTableSize);
  }
  b.LZWMinimumCodeSize = ReadByte();
  b.Data = ReadSubBlocks();
  // A control applies to one image only. Clearing the flag keeps the next block from inheriting
  // this one's transparency.
  if (FPendingControl) {
    b.GraphicControlPresent = true;
    b.DisposalMethod = FPendingDisposal;
    b.UserInputFlag = FPendingUserInput;
    b.TransparencyFlag = FPendingTransparency;
    b.DelayTime = FPendingDelay;
    b.TransparentColorIndex = FPendingTransparentIndex;
    FPendingControl = false;
  }
}

bool TPDFGIFDecoder::HasTransparency() const {
  return std::any_of(FBlocks.begin(), FBlocks.end(),
                     [](const TPDFGIFImageBlock& b) { return b.GraphicControlPresent && b.TransparencyFlag; });
}

// --- TPDFGIFDecoder: drawing ---

namespace {

// The image row of each row of the data: in order, or in the four passes of an interlaced block.
std::vector<uint32_t> RowOrder(uint32_t height, bool interlaced) {
  std::vector<uint32_t> order;
  order.reserve(height);
  if (!interlaced) {
    for (uint32_t y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  // For 10 rows the passes give 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9, so the data's second
  // row lands on image row 8.
  static constexpr uint32_t kStart[4] = {0, 4, 2, 1};
  static constexpr uint32_t kStep[4] = {8, 8, 4, 2};
  for (int p = 0; p < 4; ++p)
    for (uint32_t y = kStart[p]; y < height; y += kStep[p]) order.push_back(y);
  return order;
}

}  // namespace

void TPDFGIFDecoder::Draw(TBitmap& bitmap, TBitmap* alpha) {
  // Both outputs are reset before the validity test, so an empty decoder leaves no earlier picture
  // in them.
  bitmap = TBitmap();
  if (alpha) *alpha = TBitmap();
  if (!FValid || FScreenWidth == 0 || FScreenHeight == 0) return;
  const size_t sw = FScreenWidth;
  const size_t sh = FScreenHeight;
  bitmap.SetSize(FScreenWidth, FScreenHeight);
  // Where blocks painted opaque pixels (non-zero): the alpha bitmap itself when there is one, else a
  // scratch plane, needed only when some block has a transparent index.
  std::vector<uint8_t> scratch;
  if (alpha) {
    alpha->SetPixelFormat(8);
    // A gray ramp in which index v shows as gray v, so the cover values 0 and 255 written below
    // appear as black and white.
    std::vector<TPaletteEntry> gray(256);
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<uint8_t>(i);
      gray[static_cast<size_t>(i)] = TPaletteEntry{v, v, v, 0};
    }
    alpha->Palette() = gray;
    alpha->SetSize(FScreenWidth, FScreenHeight);
    for (size_t y = 0; y < sh; ++y) std::memset(alpha->ScanLine(static_cast<int32_t>(y)), 0, sw);
  } else if (HasTransparency()) {
    scratch.assign(sw * sh, 0);
  }
  // Gives null when no cover is tracked. That happens only without an alpha bitmap and without
  // transparency, where a later block simply overwrites an earlier one.
  auto coverRow = [&](size_t y) -> uint8_t* {
    if (alpha) return alpha->ScanLine(static_cast<int32_t>(y));
    return scratch.empty() ? nullptr : scratch.data() + y * sw;
  };

  TPDFGIFColor background;
  if (FGlobalColorTableFlag && FBackgroundColorIndex < FGlobalColorTable.size())
    background = FGlobalColorTable[FBackgroundColorIndex];

  // One budget for all blocks, charged for both the visible area painted and the indexes decoded.
  // The per-byte share exceeds the allowance once the file is larger than 4 MiB.
  int64_t budget = std::max(kDrawAllowance, kDrawPerByte * static_cast<int64_t>(FFileSize));
  for (const TPDFGIFImageBlock& b : FBlocks) {
    // Blocks starting beyond the screen must be skipped here, because sw - b.Left and sh - b.Top
    // below are unsigned and would wrap.
    if (b.Width == 0 || b.Height == 0 || b.Left >= sw || b.Top >= sh) continue;
    const size_t w = b.Width;
    const size_t visibleWidth = std::min<size_t>(w, sw - b.Left);
    const size_t visibleHeight = std::min<size_t>(b.Height, sh - b.Top);
    const int64_t area = static_cast<int64_t>(visibleWidth * visibleHeight);
    if (area > budget) break;
    budget -= area;

    // Only the rows up to the last one the screen shows need decoding.
    const std::vector<uint32_t> order = RowOrder(b.Height, b.InterlaceFlag);
    // With interlacing, the last visible row may come late in the data. For a block of 10 rows
    // with 5 visible, row 3 is the last one needed and is the seventh in the data, so 7 rows are
    // decoded.
    size_t neededRows = 0;
    for (size_t k = 0; k < order.size(); ++k)
      if (order[k] < visibleHeight) neededRows = k + 1;
    TPDFLZWDecompressor lzw;
    // GIF packs codes from the low bit up and widens them without the early change common in PDF
    // data. The first width is one bit more than the minimum code size, to make room for the clear
    // and end codes.
    lzw.MSBFirst = false;
    lzw.EarlyChange = false;
    lzw.InitialCodeWidth = b.LZWMinimumCodeSize + 1;
    // The limit counts full block rows, not just their visible part, because the data has no row
    // boundaries to skip to.
    lzw.OutputLimit = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(neededRows * w), budget));
    const std::string indexes = lzw.Decode(b.Data);
    budget -= static_cast<int64_t>(indexes.size());

    const std::vector<TPDFGIFColor>& table = b.LocalColorTableFlag ? b.LocalColorTable : FGlobalColorTable;
    const bool transparency = b.GraphicControlPresent && b.TransparencyFlag;
    for (size_t k = 0; k < neededRows; ++k) {
      const size_t y = order[k];
      if (y >= visibleHeight) continue;
      uint8_t* line = bitmap.ScanLine(static_cast<int32_t>(b.Top + y)) + 3 * static_cast<size_t>(b.Left);
      uint8_t* cover = coverRow(b.Top + y);
      if (cover) cover += b.Left;
      const size_t rowStart = k * w;
      for (size_t x = 0; x < visibleWidth; ++x) {
        // A pixel with no index in the data keeps these defaults: it is painted in the background
        // colour and counts as opaque.
        TPDFGIFColor c = background;
        bool solid = true;
        if (rowStart + x < indexes.size()) {
          const auto index = static_cast<uint8_t>(indexes[rowStart + x]);
          c = index < table.size() ? table[index] : TPDFGIFColor{};
          // Over an opaque pixel, a transparent one changes nothing. Elsewhere its table colour is
          // painted but the cover stays 0, so the alpha bitmap still marks it transparent and
          // later blocks may paint over it.
          if (transparency && index == b.TransparentColorIndex) {
            if (cover && cover[x]) continue;
            solid = false;
          }
        }
        // Scan lines hold blue, green, red, the reverse of the GIF table's order.
        line[3 * x] = c.Blue;
        line[3 * x + 1] = c.Green;
        line[3 * x + 2] = c.Red;
        if (solid && cover) cover[x] = 255;
      }
    }
  }
}

// --- TColorQuantizer ---

TColorQuantizer::TColorQuantizer(int32_t maxColors, int32_t colorBits)
    : FMaxColors(std::max(1, maxColors)), FColorBits(std::clamp(colorBits, 1, 8)) {}

// Nodes are named by pool index rather than by pointer, since growing FNodes may move them. A node
// at level FColorBits is a leaf from the start; one above it is listed in FReducible under its
// level, so that ReduceTree can find it.
int32_t TColorQuantizer::NewNode(int32_t level) {
  int32_t index;
  if (!FFree.empty()) {
    index = FFree.back();
    FFree.pop_back();
    FNodes[static_cast<size_t>(index)] = TOctreeNode();
  } else {
    index = static_cast<int32_t>(FNodes.size());
    FNodes.emplace_back();
  }
  if (level == FColorBits) {
    FNodes[static_cast<size_t>(index)].Leaf = true;
    ++FLeafCount;
  } else {
    FReducible[static_cast<size_t>(level)].push_back(index);
  }
  return index;
}

void TColorQuantizer::AddColor(uint8_t r, uint8_t g, uint8_t b) {
  if (FRoot < 0) FRoot = NewNode(0);
  int32_t node = FRoot;
  for (int32_t level = 0;; ++level) {
    TOctreeNode& n = FNodes[static_cast<size_t>(node)];
    // Tested before going down, because folding can turn a node at any level into a leaf, and all
    // colours below it must then add to its sums.
    if (n.Leaf) {
      ++n.PixelCount;
      n.RedSum += r;
      n.GreenSum += g;
      n.BlueSum += b;
      return;
    }
    const unsigned mask = 128u >> level;
    // One bit of each channel, highest first, picks the child. For (200, 100, 50), level 0 tests
    // 128 and gives child 4; level 1 tests 64 and gives 4 + 2 = 6.
    const size_t child = ((r & mask) ? 4 : 0) + ((g & mask) ? 2 : 0) + ((b & mask) ? 1 : 0);
    int32_t next = n.Children[child];
    if (next < 0) {
      next = NewNode(level + 1);  // may move the pool: n is not used after this
      FNodes[static_cast<size_t>(node)].Children[child] = next;
    }
    node = next;
  }
}

// Folds one node into a leaf that carries the sums of its children. Because the deepest non-empty
// level is chosen, the children are all leaves, so no subtree is lost. False means that even the
// root has been folded.
bool TColorQuantizer::ReduceTree() {
  int32_t level = FColorBits - 1;
  while (level > 0 && FReducible[static_cast<size_t>(level)].empty()) --level;
  auto& list = FReducible[static_cast<size_t>(level)];
  if (list.empty()) return false;
  const int32_t index = list.back();
  list.pop_back();
  TOctreeNode& n = FNodes[static_cast<size_t>(index)];
  int32_t children = 0;
  for (int32_t& c : n.Children) {
    if (c < 0) continue;
    const TOctreeNode& child = FNodes[static_cast<size_t>(c)];
    n.PixelCount += child.PixelCount;
    n.RedSum += child.RedSum;
    n.GreenSum += child.GreenSum;
    n.BlueSum += child.BlueSum;
    FFree.push_back(c);
    c = -1;
    ++children;
  }
  n.Leaf = true;
  // Folding 5 children removes 4 leaves, but folding a single child removes none, so the caller
  // may have to fold several times to get under its limit.
  FLeafCount += 1 - children;
  return true;
}

// Walks the tree depth first and gives each leaf the next index, its colour being the average of
// the pixels that ended there.
void TColorQuantizer::FillPalette(int32_t node, std::vector<TPaletteEntry>& palette, int32_t& next) {
  TOctreeNode& n = FNodes[static_cast<size_t>(node)];
  if (n.Leaf) {
    if (next < 256 && n.PixelCount > 0) {
      palette[static_cast<size_t>(next)] =
          TPaletteEntry{static_cast<uint8_t>(n.RedSum / n.PixelCount), static_cast<uint8_t>(n.GreenSum / n.PixelCount),
                        static_cast<uint8_t>(n.BlueSum / n.PixelCount), 0};
    }
    n.PaletteIndex = next++;
    return;
  }
  for (int32_t c : n.Children)
    if (c >= 0) FillPalette(c, palette, next);
}

// The first pass builds the tree and the second maps each pixel to its nearest palette entry. The
// tree outlives the call, and a second call would mix in the first bitmap's colours, so SetBitmap
// makes a new quantizer each time.
TBitmap TColorQuantizer::Quantize(const TBitmap& source) {
  TBitmap rgb(source);
  rgb.SetPixelFormat(24);
  const int32_t width = rgb.Width();
  const int32_t height = rgb.Height();
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* line = rgb.ScanLine(y);
    for (int32_t x = 0; x < width; ++x) {
      const size_t at = 3 * static_cast<size_t>(x);
      AddColor(line[at + 2], line[at + 1], line[at]);
    }
    // Checked once per row, so the leaves may exceed the limit by up to one per pixel of the row
    // in between.
    while (FLeafCount > FMaxColors)
      if (!ReduceTree()) break;
  }
  std::vector<TPaletteEntry> palette(256);
  int32_t next = 0;
  if (FRoot >= 0) FillPalette(FRoot, palette, next);

  TBitmap result;
  result.SetPixelFormat(8);
  result.Palette() = palette;
  result.SetSize(width, height);
  TFastColorLookup lookup(palette);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* from = rgb.ScanLine(y);
    uint8_t* to = result.ScanLine(y);
    for (int32_t x = 0; x < width; ++x) {
      const size_t at = 3 * static_cast<size_t>(x);
      to[x] = lookup.Lookup(from[at + 2], from[at + 1], from[at]);
    }
  }
  return result;
}

// --- TFastColorLookup ---

namespace {
// Keeps the top 5 bits of each channel, red lowest: (255, 0, 0) is cell 31 and (0, 8, 0) is cell
// 32. Colours that differ only in the low 3 bits share a cell.
size_t CellOf(uint8_t r, uint8_t g, uint8_t b) {
  return (static_cast<size_t>(b >> 3) << 10) | (static_cast<size_t>(g >> 3) << 5) | static_cast<size_t>(r >> 3);
}
}  // namespace

TFastColorLookup::TFastColorLookup(const std::vector<TPaletteEntry>& palette)
    : FPalette(palette.begin(), palette.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(palette.size(), 256))),
      FInverse(32768, -1) {
  for (size_t i = 0; i < FPalette.size(); ++i) {
    int16_t& cell = FInverse[CellOf(FPalette[i].Red, FPalette[i].Green, FPalette[i].Blue)];
    // Only an empty cell is filled, so of several entries in one cell the first wins.
    if (cell < 0) cell = static_cast<int16_t>(i);
  }
}

// A miss is searched once and stored, so the first colour asked for in a cell decides the answer
// for the whole cell. An empty palette gives 0.
uint8_t TFastColorLookup::Lookup(uint8_t red, uint8_t green, uint8_t blue) {
  int16_t& cell = FInverse[CellOf(red, green, blue)];
  if (cell >= 0) return static_cast<uint8_t>(cell);
  int best = -1;
  int bestIndex = 0;
  for (size_t i = 0; i < FPalette.size(); ++i) {
    const TPaletteEntry& e = FPalette[i];
    const int d = std::abs(e.Red - red) + std::abs(e.Green - green) + std::abs(e.Blue - blue);
    if (best < 0 || d < best) {
      best = d;
      bestIndex = static_cast<int>(i);
    }
  }
  cell = static_cast<int16_t>(bestIndex);
  return static_cast<uint8_t>(bestIndex);
}

// --- TGIFEncoder ---

void TGIFEncoder::PutByte(uint8_t b) {
  FPending.push_back(static_cast<char>(b));
  // A sub-block's length must fit one byte, so 255 bytes is the most it may hold.
  if (FPending.size() == 255) FlushBlock();
}

void TGIFEncoder::FlushBlock() {
  // Writing an empty block would put out a zero length, which readers take as the end of the image
  // data.
  if (FPending.empty()) return;
  FOut->push_back(static_cast<char>(FPending.size()));
  *FOut += FPending;
  FPending.clear();
}

// Appends the code above the bits already waiting and sends out whole bytes from the bottom. At 9
// bits, clear code 256 sends 0x00 and leaves one set bit; code 5 after it sends 0x0B and leaves
// two bits. At most 7 waiting bits plus 12 new ones fit the buffer.
void TGIFEncoder::Output(int32_t code) {
  FBitBuffer |= static_cast<uint32_t>(code) << FBitCount;
  FBitCount += FCodeWidth;
  while (FBitCount >= 8) {
    PutByte(static_cast<uint8_t>(FBitBuffer & 0xFF));
    FBitBuffer >>= 8;
    FBitCount -= 8;
  }
  // The end code is the last one, so its leftover bits go out in a final byte padded with zeros.
  if (code == FEndCode) {
    if (FBitCount > 0) PutByte(static_cast<uint8_t>(FBitBuffer & 0xFF));
    FBitBuffer = 0;
    FBitCount = 0;
  }
  // The width returns to its start only after the clear code has gone out at the old width, which
  // is the width the reader still expects.
  if (FClearPending) {
    FCodeWidth = FInitialCodeWidth;
    FMaxCode = (1 << FCodeWidth) - 1;
    FClearPending = false;
  } else if (FNextCode > FMaxCode) {
    ++FCodeWidth;
    // Codes stay at 12 bits from here: FNextCode goes no higher than 4095, so it cannot pass 4096
    // and start a 13th bit.
    FMaxCode = FCodeWidth == 12 ? 4096 : (1 << FCodeWidth) - 1;
  }
}

void TGIFEncoder::ClearTable() {
  // Must be set before Output, which resets the width in the same call; otherwise the old
  // FNextCode would still be compared with FMaxCode.
  FClearPending = true;
  Output(FClearCode);
  std::fill(FHash.begin(), FHash.end(), 0xFFFFFFFFu);
  FNextCode = FClearCode + 2;
}

namespace {
uint32_t HashKey(uint32_t key) {
  return ((key >> 4) ^ key) % 8009;
}
// Doubles the slot modulo 8009: 100 leads to 200, and 8000 to 7991. Slot 0 would lead back to
// itself, so it goes to 8008 instead.
uint32_t NextProbe(uint32_t h) {
  const int32_t d = h == 0 ? 1 : 8009 - static_cast<int32_t>(h);
  int32_t n = static_cast<int32_t>(h) - d;
  if (n < 0) n += 8009;
  return static_cast<uint32_t>(n);
}
}  // namespace

// A slot holds the 20-bit key above the 12-bit code. Values from 0xFFFFF000 up mean empty; no real
// key reaches them, as prefixes end at 4094. A miss gives 0xFFFF, which is no possible code.
uint32_t TGIFEncoder::HashLookup(uint32_t key) const {
  uint32_t h = HashKey(key);
  while (FHash[h] < 0xFFFFF000u) {
    if ((FHash[h] >> 12) == key) return FHash[h] & 0xFFF;
    h = NextProbe(h);
  }
  return 0xFFFF;
}

// Does not look for a duplicate: Compress calls it only after HashLookup has missed the same key.
void TGIFEncoder::HashInsert(uint32_t key, uint32_t code) {
  uint32_t h = HashKey(key);
  while (FHash[h] < 0xFFFFF000u) h = NextProbe(h);
  FHash[h] = (key << 12) | (code & 0xFFF);
}

// Extends prefix while the table knows the string, else writes its code and adds the longer
// string. With code size 8, pixels 7 7 7 7 give 256 (clear), 7, 258, 7, where 258 stands for 7 7.
// Needs at least one pixel, which Encode checks.
void TGIFEncoder::Compress() {
  FHash.assign(kHashSize, 0xFFFFFFFFu);
  ClearTable();
  uint32_t prefix = FPixels[0];
  for (size_t i = 1; i < FPixelCount; ++i) {
    const uint32_t c = FPixels[i];
    const uint32_t key = (prefix << 8) | c;
    const uint32_t code = HashLookup(key);
    if (code != 0xFFFF) {
      prefix = code;
      continue;
    }
    Output(static_cast<int32_t>(prefix));
    prefix = c;
    // With the table full, the new string is dropped and the table cleared. The prefix is then a
    // single pixel, so it remains valid in the new table.
    if (FNextCode > 4094) {
      ClearTable();
    } else {
      HashInsert(key, static_cast<uint32_t>(FNextCode));
      ++FNextCode;
    }
  }
  Output(static_cast<int32_t>(prefix));
  FHash.clear();
}

void TGIFEncoder::Encode(std::string& out, int32_t initialCodeSize, int32_t width, int32_t height,
                         const uint8_t* pixels) {
  initialCodeSize = std::clamp(initialCodeSize, 2, 8);
  out.push_back(static_cast<char>(initialCodeSize));
  FOut = &out;
  FPending.clear();
  FInitialCodeWidth = initialCodeSize + 1;
  FCodeWidth = FInitialCodeWidth;
  FMaxCode = (1 << FCodeWidth) - 1;
  // Pixels must be below this value, since the clear code, the end code and the table's strings
  // are numbered from here up.
  FClearCode = 1 << initialCodeSize;
  FEndCode = FClearCode + 1;
  FNextCode = FClearCode + 2;
  FBitBuffer = 0;
  FBitCount = 0;
  FClearPending = false;
  FPixels = pixels;
  FPixelCount = width > 0 && height > 0 ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
  if (pixels != nullptr && FPixelCount > 0) Compress();
  Output(FEndCode);
  // The partial block has to go out before the terminator, or its bytes would follow the end of
  // the data.
  FlushBlock();
  out.push_back('\0');
  FOut = nullptr;
}

// --- TPDFGIFWriter ---

void TPDFGIFWriter::SetBitmap(TBitmap& bitmap) {
  bitmap.SetPixelFormat(24);
  TColorQuantizer quantizer(256, 8);
  FBitmap = std::make_unique<TBitmap>(quantizer.Quantize(bitmap));
  FWidth = FBitmap->Width();
  FHeight = FBitmap->Height();
  const auto& palette = FBitmap->Palette();
  // The palette is padded to 256 entries, because the table size SaveToStream declares is fixed.
  for (size_t i = 0; i < FPalette.size(); ++i) FPalette[i] = i < palette.size() ? palette[i] : TPaletteEntry{};
}

namespace {
void AppendWord(std::string& out, int32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
}  // namespace

bool TPDFGIFWriter::SaveToStream(TStream& stream) {
  if (!FBitmap || FWidth > 65535 || FHeight > 65535) return false;
  std::string file = "GIF87a";
  AppendWord(file, FWidth);
  AppendWord(file, FHeight);
  // 0x70 leaves the global table bit clear; background index and aspect ratio are 0, and 0x2C
  // opens the image descriptor. The braces build the string character by character, so the zero
  // bytes are kept.
  file += std::string{'\x70', '\0', '\0', '\x2C'};
  AppendWord(file, 0);
  AppendWord(file, 0);
  AppendWord(file, FWidth);
  AppendWord(file, FHeight);
  // The top bit announces a local table and the low three bits, 7, give its size: 2 << 7 = 256.
  // The interlace bit is clear, so rows go out from top to bottom.
  file.push_back('\x87');
  for (const TPaletteEntry& e : FPalette) {
    file.push_back(static_cast<char>(e.Red));
    file.push_back(static_cast<char>(e.Green));
    file.push_back(static_cast<char>(e.Blue));
  }
  std::string pixels;
  pixels.reserve(static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight));
  // The encoder needs the indexes without gaps, so exactly FWidth bytes are taken from each scan
  // line.
  for (int32_t y = 0; y < FHeight; ++y)
    pixels.append(reinterpret_cast<const char*>(FBitmap->ScanLine(y)), static_cast<size_t>(FWidth));
  TGIFEncoder encoder;
  encoder.Encode(file, 8, FWidth, FHeight, reinterpret_cast<const uint8_t*>(pixels.data()));
  file.push_back(';');
  // The file is built in memory and written in one call; a short write counts as failure.
  return stream.Write(file.data(), static_cast<int64_t>(file.size())) == static_cast<int64_t>(file.size());
}

bool TPDFGIFWriter::SaveToFile(const std::u16string& name) {
  return WriteFileAtomically(WideToUtf8(name), [this](TStream& s) { return SaveToStream(s); });
}

}  // namespace kavrel
