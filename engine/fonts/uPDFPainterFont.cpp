#include "engine/fonts/uPDFPainterFont.h"

#include <limits>
#include <mutex>
#include <unordered_map>

namespace kavrel {

// ---- Font identifiers ----------------------------------------------------------------------------------

namespace {

// The live font objects by identifier. Identifiers count up from 1 and skip any still in use after a
// wrap-around, so an identifier names at most one live font.
struct TFontObjectRegistry {
  std::mutex Lock;
  std::unordered_map<int32_t, TPDFPainterFont*> Fonts;
  int32_t Last = 0;
};

TFontObjectRegistry& FontObjects() {
  static TFontObjectRegistry registry;
  return registry;
}

int32_t RegisterFontObject(TPDFPainterFont* font) {
  TFontObjectRegistry& registry = FontObjects();
  std::lock_guard<std::mutex> guard(registry.Lock);
  do {
    registry.Last = registry.Last == std::numeric_limits<int32_t>::max() ? 1 : registry.Last + 1;
  } while (registry.Fonts.count(registry.Last) != 0);
  registry.Fonts.emplace(registry.Last, font);
  return registry.Last;
}

}  // namespace

TPDFPainterFont::TPDFPainterFont() : FFontObjectId(RegisterFontObject(this)) {}

TPDFPainterFont::TPDFPainterFont(const TPDFPainterFont&) : FFontObjectId(RegisterFontObject(this)) {}

TPDFPainterFont& TPDFPainterFont::operator=(const TPDFPainterFont&) {
  return *this;  // the identifier belongs to the object, not to its value
}

TPDFPainterFont::~TPDFPainterFont() {
  TFontObjectRegistry& registry = FontObjects();
  std::lock_guard<std::mutex> guard(registry.Lock);
  registry.Fonts.erase(FFontObjectId);
}

TPDFPainterFont* TPDFPainterFont::FindFontObject(int32_t id) {
  if (id <= 0) return nullptr;
  TFontObjectRegistry& registry = FontObjects();
  std::lock_guard<std::mutex> guard(registry.Lock);
  auto found = registry.Fonts.find(id);
  return found == registry.Fonts.end() ? nullptr : found->second;
}

}  // namespace kavrel
