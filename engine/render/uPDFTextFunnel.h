// The text funnel: the positioned pieces of text that the renderer finds while it interprets a page for
// its text, joined into blocks and written as CSV lines with the four corners of every block, as short
// CSV lines, or as plain text with line breaks.
//
// A piece arrives with the matrix that maps its own coordinates onto the page, its text, an extra text
// (the renderer gives the fill colour as "#RRGGBB"), its font name and size, and its box (x, y, width,
// height) in the piece's coordinates. A piece continues a block when the block has the same font name,
// the same extra (both case-sensitive) and exactly the same size, runs in the piece's direction (within
// about 15 degrees), and the block's end (P2) lies at most kWordGap x size from the piece's start (P1):
// the text is appended directly. With word mode off, the
// block the previous piece went into also takes it with a blank between (none beside a blank either text
// has at that end, nor when the piece starts at most kWordGap x size after the end along the line it is
// written in: a raised or lowered piece that touches) when its end lies less than size / 5 from the
// start, or on exactly the same Y less than size from it (a block made earlier never takes a piece across
// a word gap: the next column's line on the same baseline starts a block of its own). Of the blocks that
// could take a piece, the one made first takes it; but when the block the previous piece went into ends
// less than size from the new start, only that block may take it (so a word of another font or colour
// within a line keeps its place in the line instead of the line's block taking what follows it). The
// blocks are indexed by font, extra, size and where they end, so a piece costs the blocks that end within
// its size of its start, not all blocks.
//
// Outputs: coordinates are scaled by Scale and mirrored by Origin (0 none, 1 Y, 2 X and Y, 3 X, against
// PageWidth and PageHeight), written with four decimals (cut, not rounded), sizes with two. In texts and
// font names a carriage return, a line feed and a TAB become a blank, other characters below 32 are
// dropped; in the CSV forms a double quote gets a backslash before it (plain text keeps it as it is).
// Each output costs time linear in what it writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/object/uPDFMatrix.h"

namespace kavrel {

// One block of joined pieces: P1 the start of its lower edge, P2 its end, P3 the corner above P2, P4 the
// corner above P1 (page space, as the matrices of its pieces mapped them).
struct TPDFTextFunnelBlock {
  TFloatPoint P1, P2, P3, P4;
  // Where the first piece's baseline starts (page space).
  TFloatPoint Base;
  std::string Text, FontName, Extra;
  double Size = 0;
};

class TPDFTextFunnel {
 public:
  // Pieces whose start lies farther than this many sizes from a block's end are words of their own.
  static constexpr double kWordGap = 0.15;
  // How far back (in sizes) a block may start behind the previous one's end and still be on its line.
  static constexpr double kLineOverlap = 0.2;

  // The corner output coordinates are measured from: 0 none mirrored, 1 Y mirrored, 2 X and Y, 3 X.
  int32_t Origin = 0;
  // Page units to output units.
  double Scale = 1.0;
  // In output units: what the mirrored coordinates are measured against, unless the funnel has bounds:
  // then their right and top edges (scaled), the box the coordinates are measured in.
  double PageWidth = 0, PageHeight = 0;
  // Set: every word arrives as a piece of its own, and pieces are never joined with a blank.
  bool WordMode = false;

  // Adds one piece (nothing for an empty text). A height of exactly 0 becomes size x 1.3 x 72. The
  // piece's corners (x, y), (x + width, y), (x + width, y + height), (x, y + height) are mapped through
  // the matrix. A piece whose start or size is not finite starts a block of its own.
  void AddText(const TFloatMatrix& matrix, std::string_view text, std::string_view extra, std::string_view fontName,
               double size, double x, double y, double width, double height) {
    AddText(matrix, text, extra, fontName, size, x, y, width, height, y);
  }
  // The same, with the Y of the piece's baseline (its own coordinates) apart from the lower edge's.
  void AddText(const TFloatMatrix& matrix, std::string_view text, std::string_view extra, std::string_view fontName,
               double size, double x, double y, double width, double height, double baseline);
  // Set: only what lies in the rectangle (page space) is shown, and Shows tells whether a character does.
  void SetBounds(const TFloatRect& bounds) {
    FBounds = bounds;
    FBounded = true;
  }
  void ClearBounds() { FBounded = false; }
  // Whether a character whose baseline runs from (x0, y) to (x1, y) in the matrix's coordinates touches
  // the bounds (always without bounds).
  bool Shows(const TFloatMatrix& matrix, double x0, double x1, double y) const;
  // An output coordinate of a page-space point: scaled, and mirrored as Origin says.
  TFloatPoint OutputPoint(const TFloatPoint& p) const;
  // The next piece starts a block of its own, however near it lies (the renderer calls this in word mode
  // after a blank, so that words set with a narrow blank are not joined).
  void BreakBlock() { FBreak = true; }
  // Removes all blocks (the settings stay).
  void Clear();
  // One line per block: "font",extra,size,P1.X,P1.Y,P2.X,P2.Y,P3.X,P3.Y,P4.X,P4.Y,"text" and CR LF.
  void GetCSVText(std::string& text) const;
  // One line per block: P1.X,P1.Y,extra,"font",size,"text" and CR LF.
  void GetShortCSVText(std::string& text) const;
  // The blocks' texts in order, a line of text per line of the page: a block whose baseline lies half the
  // previous block's size or more from the previous block's, or that starts kLineOverlap x that size or
  // more behind its P2.X, starts a new line (CR LF); on the same line a blank goes before it when it
  // starts more than kWordGap x that size after the previous block's P2.X (unless a blank is there; the
  // pieces of a word in other fonts stay one word, and so does a raised one; text after a small
  // superscript lies a line below it). Two blocks that both run down the page (columns of vertical
  // writing) are measured turned: a column is a line. A block that runs in another direction than the
  // previous one (more than about 15 degrees apart) starts a new line. Ends with CR LF, also when there
  // are no blocks.
  void GetPlainText(std::string& text) const;
  const std::vector<TPDFTextFunnelBlock>& Blocks() const { return FBlocks; }

  // The blocks AddText has weighed as candidates so far (a measure of its work; Clear sets it to 0).
  uint64_t Comparisons() const { return FComparisons; }

 private:
  // Where a block ends: its key (font, extra, size) and the cell of the grid of side size that holds P2.
  struct TCell {
    uint32_t Key = 0;
    int64_t X = 0, Y = 0;
    bool operator==(const TCell& other) const = default;
  };
  struct TCellHash {
    size_t operator()(const TCell& c) const;
  };
  // Where each block stands in the index (its cell, and its place in the cell's list).
  struct TIndexed {
    TCell Cell;
    uint32_t Slot = 0;
    bool Listed = false;
  };
  bool CellOf(uint32_t key, double size, const TFloatPoint& p, TCell& cell) const;
  void Place(uint32_t block, const TCell& cell);
  void Unplace(uint32_t block);

  std::vector<TPDFTextFunnelBlock> FBlocks;
  std::vector<TIndexed> FIndexed;                   // by block
  std::unordered_map<std::string, uint32_t> FKeys;  // font name, extra and size bits to a key
  std::unordered_map<TCell, std::vector<uint32_t>, TCellHash> FCells;
  std::string FKeyText;  // reused
  uint64_t FComparisons = 0;
  TFloatRect FBounds;
  bool FBounded = false;
  bool FBreak = false;
  uint32_t FLast = UINT32_MAX;  // the block the last piece went into
};

}  // namespace kavrel
