// The metafile reader and player: any bytes either fail to load or give a sized metafile whose record walk
// hands over records that lie inside the data (EMF) or are bounded by their source (WMF), whose field
// readers answer within the record, and whose playback keeps its content in proportion to the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/content/uPDFMetafile.h"
#include "platform/pfMetafile.h"

using namespace kavrel;

namespace {

struct TState {
  size_t Size = 0;
  size_t Records = 0;
  uint64_t Bytes = 0;
  bool Enhanced = false;
};

bool Check(const TMetafileRecord& r, void* context) {
  auto* s = static_cast<TState*>(context);
  ++s->Records;
  s->Bytes += r.Size();
  if (s->Enhanced && (r.Size() < 8 || s->Bytes > s->Size)) __builtin_trap();
  if (r.Size() > s->Size + 4096 + 2 * s->Size) __builtin_trap();
  std::vector<TMetafilePoint> points;
  if (r.ReadPolyPoints(false, points) && points.size() * 4 > r.Size()) __builtin_trap();
  if (r.ReadPolyPoints(true, points) && points.size() * 8 > r.Size()) __builtin_trap();
  std::vector<std::vector<TMetafilePoint>> polygons;
  if (r.ReadPolyPolygon(polygons)) {
    size_t total = 0;
    for (const auto& p : polygons) total += p.size();
    if (total * 4 > r.Size()) __builtin_trap();
  }
  TMetafilePoint reference;
  std::u16string wide;
  if (r.ReadTextOut(reference, wide) && wide.size() * 2 > r.Size()) __builtin_trap();
  std::string ansi;
  // A surrogate pair becomes one byte.
  if (r.ReadTextOutAnsi(reference, ansi) && ansi.size() > wide.size()) __builtin_trap();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMetafile mf;
  if (!mf.LoadFromBytes(std::string(reinterpret_cast<const char*>(data), size))) {
    if (!mf.Empty()) __builtin_trap();
    return 0;
  }
  if (mf.Width() <= 0 || mf.Height() <= 0) __builtin_trap();
  TState s;
  s.Size = size;
  s.Enhanced = mf.Kind() == TMetafileKind::Enhanced;
  mf.Enumerate(&Check, &s);
  // A WMF adds a header and an end record to its own.
  if (s.Records > size / 4 + 3) __builtin_trap();
  TPDFMetafile player;
  const std::string content = player.Play(mf);
  if (content.size() > 64 * size + 4096) __builtin_trap();
  return 0;
}
