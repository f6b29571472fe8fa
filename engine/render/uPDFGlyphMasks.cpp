/*
 * Keeps glyph masks in a hash map under a byte budget, and records glyph outlines as canvas path
 * commands. Find answers nullptr until Reserve has entered the key; Reserve stores the box and its
 * owner but rasterizes nothing. The recorder shares no state with the masks: its drawing calls
 * append to Commands and track the current point and whether a figure is open.
 */
#include "engine/render/uPDFGlyphMasks.h"

#include <bit>
#include <functional>

namespace kavrel {

size_t TPDFGlyphMasks::THash::operator()(const TKey& key) const {
  size_t h = std::hash<const void*>()(key.Font);
  auto mix = [&h](uint64_t v) { h ^= std::hash<uint64_t>()(v) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); };
  mix(key.Glyph);
  mix(std::bit_cast<uint64_t>(key.A));
  mix(std::bit_cast<uint64_t>(key.B));
  mix(std::bit_cast<uint64_t>(key.C));
  mix(std::bit_cast<uint64_t>(key.D));
  // The shift keeps the two phases apart: 3 and 2 give 770, 2 and 3 give 515.
  mix(uint64_t{key.PhaseX} << 8 | key.PhaseY);
  return h;
}

const TPDFGlyphMasks::TEntry* TPDFGlyphMasks::Find(const TKey& key) const {
  const auto found = FMasks.find(key);
  return found != FMasks.end() ? &found->second : nullptr;
}

TPDFGlyphMasks::TEntry& TPDFGlyphMasks::Reserve(const TKey& key, TCanvasMask&& box, const void* owner) {
  // Call only after Find answers nullptr: a second call for a kept key would count its bytes
  // again.
  TEntry& entry = FMasks[key];
  // What a mask holds: its coverage and the entry around it.
  const size_t bytes = static_cast<size_t>(box.Width) * static_cast<size_t>(box.Height) + sizeof(TEntry) + sizeof(TKey);
  // The side tests come first, so a negative side, which wraps in the product above, never reaches
  // the budget sum.
  entry.Kept = box.Width > 0 && box.Height > 0 && FBytes + bytes <= kMaxBytes;
  if (!entry.Kept) return entry;
  ++FBuilt;
  FBytes += bytes;
  entry.Mask = std::move(box);
  entry.PendingFor = owner;
  return entry;
}

void TPDFGlyphMasks::Clear() {
  // Ends every pointer from Find and reference from Reserve.
  FMasks.clear();
  FBytes = 0;
}

// ---- The outline recorder ---------------------------------------------------------------------------------

void TGlyphOutlineRecorder::StartFigure() {
  if (FFigureOpen) return;
  // A Move already waiting at the end is used as the start, not doubled; after a Close a new one
  // is added.
  if (Commands.empty() || Commands.back().Kind != TCanvasPathCommand::Move)
    Commands.push_back({TCanvasPathCommand::Move, static_cast<float>(FCurrentX), static_cast<float>(FCurrentY)});
}

void TGlyphOutlineRecorder::MoveTo(double x, double y) {
  Commands.push_back({TCanvasPathCommand::Move, static_cast<float>(x), static_cast<float>(y)});
  FFigureOpen = false;
  FCurrentX = x;
  FCurrentY = y;
}

void TGlyphOutlineRecorder::LineTo(double x, double y) {
  StartFigure();
  Commands.push_back({TCanvasPathCommand::Line, static_cast<float>(x), static_cast<float>(y)});
  FFigureOpen = true;
  FCurrentX = x;
  FCurrentY = y;
}

void TGlyphOutlineRecorder::CurveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  StartFigure();
  Commands.push_back({TCanvasPathCommand::Curve, static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                      static_cast<float>(y2), static_cast<float>(x3), static_cast<float>(y3)});
  FFigureOpen = true;
  FCurrentX = x3;
  FCurrentY = y3;
}

void TGlyphOutlineRecorder::QuadraticCurveTo(double cx, double cy, double x, double y) {
  CurveToForQuadratic(*this, FCurrentX, FCurrentY, cx, cy, x, y);
}

void TGlyphOutlineRecorder::ClosePath() {
  Commands.push_back({TCanvasPathCommand::Close});
  FFigureOpen = false;
}

}  // namespace kavrel
