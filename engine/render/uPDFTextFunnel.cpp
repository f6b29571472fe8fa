#include "engine/render/uPDFTextFunnel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/object/uPDFExtra.h"

namespace kavrel {

namespace {

// Cells beyond this many sides from the origin are folded onto the last one (their neighbours stay
// neighbours, so no block within reach is missed).
constexpr double kMaxCell = 4611686018427387904.0;  // 2^62

// The text with line breaks and TABs as blanks and the other control characters dropped; a double quote
// gets a backslash before it where `quoted` (the CSV forms, whose fields are written in quotes), and stays
// as it is in plain text, which has no quotes to close.
void AppendEscaped(std::string& out, std::string_view text, bool quoted = true) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 13 || byte == 10 || byte == 9) {
      out.push_back(' ');
    } else if (byte < 32) {
      continue;
    } else if (c == '"' && quoted) {
      out.append("\\\"");
    } else {
      out.push_back(c);
    }
  }
}

void AppendNumber(std::string& out, double value, int32_t decimals) {
  out.append(FormatPDFNumber(0, decimals, value));
}

// How far the piece from p1 to p2 starts after the block's end, along the direction it is written in
// (the block's, for a piece without length); the distance itself when neither has a direction.
double AlongLine(const TPDFTextFunnelBlock& b, const TFloatPoint& p1, const TFloatPoint& p2) {
  double ux = p2.X - p1.X, uy = p2.Y - p1.Y;
  if (ux == 0 && uy == 0) {
    ux = b.P2.X - b.P1.X;
    uy = b.P2.Y - b.P1.Y;
  }
  const double dx = p1.X - b.P2.X, dy = p1.Y - b.P2.Y;
  const double length = std::hypot(ux, uy);
  if (!(length > 0) || !std::isfinite(length)) return std::hypot(dx, dy);
  return (dx * ux + dy * uy) / length;
}

// Whether the runs from a1 to a2 and from b1 to b2 lie on lines more than about 15 degrees apart (a run
// without length lies any way; one that runs back, a glyph of negative advance, lies on its line).
bool Turned(const TFloatPoint& a1, const TFloatPoint& a2, const TFloatPoint& b1, const TFloatPoint& b2) {
  const double ax = a2.X - a1.X, ay = a2.Y - a1.Y, bx = b2.X - b1.X, by = b2.Y - b1.Y;
  const double squares = (ax * ax + ay * ay) * (bx * bx + by * by), dot = ax * bx + ay * by;
  if (!(squares > 0) || !std::isfinite(squares)) return false;
  return dot * dot < 0.933 * squares;  // the cosine's square: cos 15 degrees is 0.966
}

}  // namespace

size_t TPDFTextFunnel::TCellHash::operator()(const TCell& c) const {
  uint64_t h = c.Key * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<uint64_t>(c.X) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
  h ^= static_cast<uint64_t>(c.Y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
  return static_cast<size_t>(h);
}

bool TPDFTextFunnel::CellOf(uint32_t key, double size, const TFloatPoint& p, TCell& cell) const {
  if (!(size > 0) || !std::isfinite(size) || !std::isfinite(p.X) || !std::isfinite(p.Y)) return false;
  auto side = [size](double v) {
    double c = std::floor(v / size);
    if (!std::isfinite(c) || c > kMaxCell) c = v < 0 ? -kMaxCell : kMaxCell;
    if (c < -kMaxCell) c = -kMaxCell;
    return static_cast<int64_t>(c);
  };
  cell.Key = key;
  cell.X = side(p.X);
  cell.Y = side(p.Y);
  return true;
}

void TPDFTextFunnel::Place(uint32_t block, const TCell& cell) {
  std::vector<uint32_t>& list = FCells[cell];
  TIndexed& indexed = FIndexed[block];
  indexed.Cell = cell;
  indexed.Slot = static_cast<uint32_t>(list.size());
  indexed.Listed = true;
  list.push_back(block);
}

void TPDFTextFunnel::Unplace(uint32_t block) {
  TIndexed& indexed = FIndexed[block];
  if (!indexed.Listed) return;
  indexed.Listed = false;
  auto found = FCells.find(indexed.Cell);
  if (found == FCells.end()) return;
  std::vector<uint32_t>& list = found->second;
  const uint32_t last = list.back();
  list[indexed.Slot] = last;
  FIndexed[last].Slot = indexed.Slot;
  list.pop_back();
  if (list.empty()) FCells.erase(found);
}

bool TPDFTextFunnel::Shows(const TFloatMatrix& matrix, double x0, double x1, double y) const {
  if (!FBounded) return true;
  const double ax = matrix.A * x0 + matrix.C * y + matrix.E, ay = matrix.B * x0 + matrix.D * y + matrix.F;
  const double bx = matrix.A * x1 + matrix.C * y + matrix.E, by = matrix.B * x1 + matrix.D * y + matrix.F;
  const double left = std::min(FBounds.X1, FBounds.X2), right = std::max(FBounds.X1, FBounds.X2);
  const double bottom = std::min(FBounds.Y1, FBounds.Y2), top = std::max(FBounds.Y1, FBounds.Y2);
  return std::max(ax, bx) >= left && std::min(ax, bx) <= right && std::max(ay, by) >= bottom && std::min(ay, by) <= top;
}

void TPDFTextFunnel::AddText(const TFloatMatrix& matrix, std::string_view text, std::string_view extra,
                             std::string_view fontName, double size, double x, double y, double width, double height,
                             double baseline) {
  if (text.empty()) return;
  if (height == 0) height = size * 1.3 * 72;
  auto map = [&matrix](double px, double py) {
    TFloatPoint p;
    p.X = matrix.A * px + matrix.C * py + matrix.E;
    p.Y = matrix.B * px + matrix.D * py + matrix.F;
    return p;
  };
  const TFloatPoint p1 = map(x, y), p2 = map(x + width, y), p3 = map(x + width, y + height), p4 = map(x, y + height);

  FKeyText.assign(fontName);
  FKeyText.push_back('\0');
  FKeyText.append(extra);
  FKeyText.push_back('\0');
  char bits[sizeof(double)];
  std::memcpy(bits, &size, sizeof bits);
  FKeyText.append(bits, sizeof bits);
  auto key = FKeys.find(FKeyText);

  // Only a block ending less than size from the new start can take the text (size / 5 < size): those
  // are in the nine cells around the start. Of the ones that take it, the first made wins.
  TCell start;
  const bool search = !FBreak;
  FBreak = false;
  // The block the previous piece went into, when it ends near this start, stands between this piece and
  // any earlier block: only it may take the text (a word of another font within a line keeps its place).
  bool onlyLast = false;
  if (FLast < FBlocks.size()) {
    const TFloatPoint& end = FBlocks[FLast].P2;
    onlyLast = std::hypot(end.X - p1.X, end.Y - p1.Y) < std::fabs(size);
  }
  if (search && key != FKeys.end() && CellOf(key->second, size, p1, start)) {
    uint32_t best = UINT32_MAX;
    bool blank = false;
    for (int64_t dx = -1; dx <= 1; ++dx) {
      for (int64_t dy = -1; dy <= 1; ++dy) {
        TCell cell = start;
        cell.X += dx;
        cell.Y += dy;
        auto found = FCells.find(cell);
        if (found == FCells.end()) continue;
        for (const uint32_t candidate : found->second) {
          ++FComparisons;
          if (candidate >= best || (onlyLast && candidate != FLast)) continue;
          const TPDFTextFunnelBlock& b = FBlocks[candidate];
          const double d = std::hypot(b.P2.X - p1.X, b.P2.Y - p1.Y);
          bool takes = false, apart = false;
          if (d <= size * kWordGap) {
            takes = true;
          } else if (!WordMode && candidate == FLast && (d < size / 5 || (p1.Y == b.P2.Y && d < size))) {
            takes = true;
            // A piece raised or lowered a little that starts where the block ends along the line (an
            // asterisk set below a name) continues the word: the gap along the line decides.
            apart = AlongLine(b, p1, p2) > size * kWordGap;
          }
          // A block is one straight run: a piece turned against it starts another.
          if (!takes || Turned(b.P1, b.P2, p1, p2)) continue;
          best = candidate;
          blank = apart;
        }
      }
    }
    if (best != UINT32_MAX) {
      TPDFTextFunnelBlock& b = FBlocks[best];
      // One blank between: none more beside one the texts hold.
      if (blank && b.Text.back() != ' ' && text.front() != ' ') b.Text.push_back(' ');
      b.Text.append(text);
      b.P2 = p2;
      b.P3 = p3;
      Unplace(best);
      TCell end;
      if (CellOf(key->second, size, p2, end)) Place(best, end);
      FLast = best;
      return;
    }
  }

  if (FBlocks.size() >= UINT32_MAX - 1) return;  // beyond what the index numbers
  const auto index = static_cast<uint32_t>(FBlocks.size());
  TPDFTextFunnelBlock& b = FBlocks.emplace_back();
  b.P1 = p1;
  b.P2 = p2;
  b.P3 = p3;
  b.P4 = p4;
  b.Base = map(x, baseline);
  b.Text.assign(text);
  b.FontName.assign(fontName);
  b.Extra.assign(extra);
  b.Size = size;
  FIndexed.emplace_back();
  if (key == FKeys.end()) key = FKeys.emplace(FKeyText, static_cast<uint32_t>(FKeys.size())).first;
  TCell end;
  if (CellOf(key->second, size, p2, end)) Place(index, end);
  FLast = index;
}

void TPDFTextFunnel::Clear() {
  FBlocks.clear();
  FIndexed.clear();
  FKeys.clear();
  FCells.clear();
  FComparisons = 0;
  FBreak = false;
  FLast = UINT32_MAX;
}

TFloatPoint TPDFTextFunnel::OutputPoint(const TFloatPoint& p) const {
  const double width = FBounded ? std::max(FBounds.X1, FBounds.X2) * Scale : PageWidth;
  const double height = FBounded ? std::max(FBounds.Y1, FBounds.Y2) * Scale : PageHeight;
  TFloatPoint out;
  out.X = p.X * Scale;
  out.Y = p.Y * Scale;
  if (Origin == 2 || Origin == 3) out.X = width - out.X;
  if (Origin == 1 || Origin == 2) out.Y = height - out.Y;
  return out;
}

void TPDFTextFunnel::GetCSVText(std::string& text) const {
  text.clear();
  auto point = [this, &text](const TFloatPoint& p) {
    const TFloatPoint out = OutputPoint(p);
    text.push_back(',');
    AppendNumber(text, out.X, 4);
    text.push_back(',');
    AppendNumber(text, out.Y, 4);
  };
  for (const TPDFTextFunnelBlock& b : FBlocks) {
    text.push_back('"');
    AppendEscaped(text, b.FontName);
    text.append("\",");
    text.append(b.Extra);
    text.push_back(',');
    AppendNumber(text, b.Size, 2);
    point(b.P1);
    point(b.P2);
    point(b.P3);
    point(b.P4);
    text.append(",\"");
    AppendEscaped(text, b.Text);
    text.append("\"\r\n");
  }
}

void TPDFTextFunnel::GetShortCSVText(std::string& text) const {
  text.clear();
  for (const TPDFTextFunnelBlock& b : FBlocks) {
    const TFloatPoint out = OutputPoint(b.P1);
    AppendNumber(text, out.X, 4);
    text.push_back(',');
    AppendNumber(text, out.Y, 4);
    text.push_back(',');
    text.append(b.Extra);
    text.append(",\"");
    AppendEscaped(text, b.FontName);
    text.append("\",");
    AppendNumber(text, b.Size, 2);
    text.append(",\"");
    AppendEscaped(text, b.Text);
    text.append("\"\r\n");
  }
}

namespace {

// Whether the block's lower edge runs down the page more than across it.
bool RunsDown(const TPDFTextFunnelBlock& b) {
  return b.P1.Y - b.P2.Y > std::fabs(b.P2.X - b.P1.X);
}

}  // namespace

void TPDFTextFunnel::GetPlainText(std::string& text) const {
  text.clear();
  const TPDFTextFunnelBlock* previous = nullptr;
  for (const TPDFTextFunnelBlock& b : FBlocks) {
    if (previous) {
      // One line: the baselines lie within half the previous block's size of each other (blocks of other
      // fonts and raised or lowered text stay on their line) and the block does not go back across the
      // previous one. A blank goes between blocks apart by more than a word gap. Blocks that both run down
      // the page (a column of vertical writing) are measured the same way turned: their line is their
      // column. A block turned against the previous one starts a line of its own.
      const double size = std::fabs(previous->Size);
      const bool column = RunsDown(b) && RunsDown(*previous);
      const double gap = column ? previous->P2.Y - b.P1.Y : b.P1.X - previous->P2.X;
      const double across = column ? b.P1.X - previous->P1.X : b.Base.Y - previous->Base.Y;
      if (!(std::fabs(across) < size / 2) || !(gap > -size * kLineOverlap) ||
          Turned(previous->P1, previous->P2, b.P1, b.P2))
        text.append("\r\n");
      else if (gap > size * kWordGap && (text.empty() || text.back() != ' ') && b.Text.front() != ' ')
        text.push_back(' ');
    }
    AppendEscaped(text, b.Text, false);
    previous = &b;
  }
  text.append("\r\n");
}

}  // namespace kavrel
