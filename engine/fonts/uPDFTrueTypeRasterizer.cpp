#include "engine/fonts/uPDFTrueTypeRasterizer.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <list>
#include <mutex>

#include "engine/fonts/uPDFFontConst.h"

namespace kavrel {

namespace {

// The decimal number of the text; 0 when it is not one.
int64_t DecimalOrZero(std::string_view text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// The installed faces already parsed, by file, face and the file's size and time, so that a file
// changed on disk is read again. A handful is kept: a document's fonts fall back to a few faces.
class TInstalledParsers {
 public:
  std::shared_ptr<const TPDFTrueTypeParser> Get(const TFontFace& face) {
    TKey key{face.Path, face.Index, 0, 0};
    if (!FileStamp(face.Path, key.Size, key.Time)) return nullptr;
    std::lock_guard<std::mutex> lock(FLock);
    for (auto it = FItems.begin(); it != FItems.end(); ++it) {
      if (it->first == key) {
        FItems.splice(FItems.begin(), FItems, it);
        return FItems.front().second;
      }
    }
    return nullptr;
  }
  void Put(const TFontFace& face, std::shared_ptr<const TPDFTrueTypeParser> parser) {
    TKey key{face.Path, face.Index, 0, 0};
    if (!FileStamp(face.Path, key.Size, key.Time)) return;
    std::lock_guard<std::mutex> lock(FLock);
    FItems.emplace_front(std::move(key), std::move(parser));
    if (FItems.size() > kKept) FItems.pop_back();
  }

 private:
  static constexpr size_t kKept = 8;
  struct TKey {
    std::string Path;
    int32_t Index;
    int64_t Size, Time;
    bool operator==(const TKey&) const = default;
  };
  static bool FileStamp(const std::string& path, int64_t& size, int64_t& time) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    size = static_cast<int64_t>(st.st_size);
    time = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
  }
  std::mutex FLock;
  std::list<std::pair<TKey, std::shared_ptr<const TPDFTrueTypeParser>>> FItems;  // most recent first
};

TInstalledParsers& InstalledParsers() {
  static TInstalledParsers parsers;
  return parsers;
}

}  // namespace

TPDFTrueTypeRasterizer2::TPDFTrueTypeRasterizer2(std::string name)
    : TPDFFontRasterizer(std::move(name)), FParser(std::make_shared<TPDFTrueTypeParser>()) {
  FFont.Family = "Arial";
}

bool TPDFTrueTypeRasterizer2::LoadFromData(std::string_view data, uint32_t faceIndex) {
  auto parser = std::make_shared<TPDFTrueTypeParser>();
  const bool loaded = parser->LoadFromString(data, faceIndex);
  Use(std::move(parser));
  return loaded;
}

void TPDFTrueTypeRasterizer2::Use(std::shared_ptr<const TPDFTrueTypeParser> parser) {
  FCache.clear();
  FCacheBytes = 0;
  FParser = std::move(parser);
  const auto bytes = static_cast<int64_t>(std::min<size_t>(FParser->ProgramSize(), size_t{1} << 40));
  FPointsLeft = kMinOutlinePoints + kOutlinePointsPerByte * bytes;
  PrepareSubtables();
}

bool TPDFTrueTypeRasterizer2::LoadInstalledFont() {
  auto load = [this]() {
    TFontFace face;
    if (!FindFontFace(FFont, face)) return LoadFromData({});
    if (auto known = InstalledParsers().Get(face)) {
      Use(std::move(known));
      return FParser->GlyphCount() != 0;
    }
    // The whole collection first, so that the face is read with the collection's shared tables; then
    // the face alone.
    std::string data = ReadFontFileData(face, true, kMaxInstalledFontBytes);
    bool loaded = !data.empty() && LoadFromData(data, face.InCollection ? static_cast<uint32_t>(face.Index) : 0);
    if (data.empty()) loaded = LoadFromData(ReadFontFileData(face, false, kMaxInstalledFontBytes));
    if (loaded) InstalledParsers().Put(face, FParser);
    return loaded;
  };
  if (load()) return true;
  if (FFont.Family == "Arial") return false;
  FFont.Family = "Arial";
  return load();
}

void TPDFTrueTypeRasterizer2::PrepareSubtables() {
  // A subtable that maps no code (unknown format, or dropped as damaged) counts as missing, so that the
  // next one stands in for it.
  auto prepare = [this](uint16_t platform, uint16_t encoding, TSubtable& t) {
    t = TSubtable();
    const int32_t index = FParser->FindEncoding(platform, encoding);
    if (index < 0) return;
    const TPDFTTEncodingRecord record = FParser->GetEncodingRecord(index);
    const size_t count = std::min(record.Codes.size(), record.GlyphIDs.size());
    if (count == 0) return;
    t.Present = true;
    t.Map.reserve(count);
    // The first entry of a code wins, as a lookup that stops at the first match would have it.
    for (size_t k = 0; k < count; ++k) t.Map.emplace(record.Codes[k], record.GlyphIDs[k]);
  };
  prepare(3, 0, F30);
  prepare(1, 0, F10);
  // The Unicode subtable: (3,1), else the full-repertoire (3,10) or one of the Unicode platform.
  static constexpr std::pair<uint16_t, uint16_t> kUnicode[] = {{3, 1}, {3, 10}, {0, 4}, {0, 3},
                                                               {0, 6}, {0, 2},  {0, 1}, {0, 0}};
  for (const auto& [platform, encoding] : kUnicode) {
    prepare(platform, encoding, F31);
    if (F31.Present) break;
  }
}

void TPDFTrueTypeRasterizer2::SetCodeNames(const TGlyphNames& names) {
  FCodeNames = names;
  FNameCodes.clear();
  for (size_t code = 0; code < names.size(); ++code)
    if (!names[code].empty()) FNameCodes.emplace(names[code], static_cast<uint16_t>(code));
  FCache.clear();
  FCacheBytes = 0;
}

void TPDFTrueTypeRasterizer2::GetWidthsByGlyphName(const TGlyphNames& names, TGlyphWidths& widths) const {
  if (FParser->PostNameCount() == 0) return;
  for (size_t code = 0; code < names.size(); ++code) {
    const int32_t index = FParser->FindPostName(names[code]);
    if (index >= 0) widths[code] = FParser->GetAdvanceWidth(index);
  }
}

bool TPDFTrueTypeRasterizer2::TSubtable::Find(uint32_t code, int32_t& index) const {
  if (!Present || code > 0xFFFF) return false;
  const auto found = Map.find(static_cast<uint16_t>(code));
  if (found == Map.end()) return false;
  index = found->second;
  return true;
}

bool TPDFTrueTypeRasterizer2::CodeLookup(const TSubtable& t, uint32_t code, int32_t& index) {
  if (t.Find(code, index)) return true;
  // Symbol fonts put their one-byte codes in the private use area, most at 0xF000 and some at 0xF100
  // or 0xF200.
  if (code > 0xFF) return false;
  for (const uint32_t base : {0xF000u, 0xF100u, 0xF200u})
    if (t.Find(base + code, index)) return true;
  return false;
}

int32_t TPDFTrueTypeRasterizer2::FindGlyphIndex(const std::string& glyphName) const {
  const std::string_view name = glyphName;
  // A glyph index names its glyph whatever the font's cmap says.
  if (name.starts_with("GID:")) {
    const int64_t value = DecimalOrZero(name.substr(4));
    return value >= 0 && value <= INT32_MAX ? static_cast<int32_t>(value) : 0;
  }
  int32_t index = -1;
  if (FSymbolic) {
    // The code itself in the symbol subtable, else the Macintosh one, else the Unicode one; then the
    // post name the font's encoding gives the code. A name that is no code is looked up as any other.
    int64_t value = -1;
    if (name.size() > 4) {
      const std::string_view digits = name.substr(4);
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (error != std::errc() || end != digits.data() + digits.size()) value = -1;
    }
    if (value >= 0 && value <= 0xFFFF) {
      const auto code = static_cast<uint32_t>(value);
      for (const TSubtable* t : {&F30, &F10, &F31})
        if (CodeLookup(*t, code, index)) return index;
      if (code < FCodeNames.size() && !FCodeNames[code].empty() && FParser->PostNameCount() > 0) {
        index = FParser->FindPostName(FCodeNames[code]);
        if (index >= 0) return index;
      }
      return 0;
    }
  }
  if (F31.Present) {
    const char16_t unicode = GlyphNameToUnicode(name);
    if (unicode != 0 && F31.Find(unicode, index)) return index;
  }
  if (F10.Present) {
    // Only a Latin glyph name has a MacRoman code; other names go on.
    const int32_t row = GlyphNameIndex(name);
    if (row > 0 && row <= kLatinGlyphCount) {
      const int32_t code = LatinGlyphTable[static_cast<size_t>(row - 1)].MacRomanCode;
      if (code >= 0 && F10.Find(static_cast<uint32_t>(code), index)) return index;
    }
  }
  if (FParser->PostNameCount() > 0) {
    index = FParser->FindPostName(glyphName);
    if (index >= 0) return index;
  }
  // A name none of these finds (one of no glyph list, "g12", or a font whose only subtable is the
  // symbol one) is looked up by the code the encoding gives it.
  if (const auto found = FNameCodes.find(glyphName); found != FNameCodes.end())
    for (const TSubtable* t : {&F31, &F30, &F10})
      if (CodeLookup(*t, found->second, index)) return index;
  return 0;
}

void TPDFTrueTypeRasterizer2::BuildShape(int32_t glyphIndex, TPDFGenericShape& shape) const {
  BuildShape(FParser->GetGlyphOutline(glyphIndex), shape);
}

void TPDFTrueTypeRasterizer2::BuildShape(const TPDFTTOutline& outline, TPDFGenericShape& shape) const {
  const uint16_t unitsPerEm = FParser->GetHeader().UnitsPerEm;
  const double scale = 1000.0 / (unitsPerEm == 0 ? 2048 : unitsPerEm);
  size_t start = 0;
  for (const int32_t endPoint : outline.EndPoints) {
    const auto end = static_cast<size_t>(endPoint);
    if (end < start || end >= outline.Points.size()) continue;
    const size_t n = end - start + 1;
    auto point = [&](size_t k) -> const TPDFTTOutlinePoint& { return outline.Points[start + (k % n)]; };
    // Start at the first on-curve point; a contour without one starts midway between its last and first
    // points, and all its points are controls.
    size_t first = n;
    for (size_t k = 0; k < n; ++k)
      if (point(k).OnCurve) {
        first = k;
        break;
      }
    double startX, startY;
    size_t from, count;
    if (first < n) {
      startX = point(first).X * scale;
      startY = point(first).Y * scale;
      from = first + 1;
      count = n - 1;
    } else {
      startX = (point(n - 1).X + point(0).X) / 2 * scale;
      startY = (point(n - 1).Y + point(0).Y) / 2 * scale;
      from = 0;
      count = n;
    }
    shape.MoveTo(startX, startY);
    bool pending = false;
    double cx = 0, cy = 0;
    for (size_t k = 0; k < count; ++k) {
      const TPDFTTOutlinePoint& p = point(from + k);
      const double px = p.X * scale, py = p.Y * scale;
      if (p.OnCurve) {
        if (pending)
          shape.QuadraticCurveTo(cx, cy, px, py);
        else
          shape.LineTo(px, py);
        pending = false;
      } else {
        if (pending) shape.QuadraticCurveTo(cx, cy, (cx + px) / 2, (cy + py) / 2);
        cx = px;
        cy = py;
        pending = true;
      }
    }
    if (pending) shape.QuadraticCurveTo(cx, cy, startX, startY);
    shape.ClosePath();
    start = end + 1;
  }
}

bool TPDFTrueTypeRasterizer2::BuildGlyph(TPDFGenericCanvas& canvas, const TFloatMatrix& matrix, double x, double y,
                                         const std::string& glyphName) {
  if (FParser->GlyphCount() == 0) return false;
  auto found = FCache.find(glyphName);
  if (found == FCache.end()) {
    auto shape = std::make_unique<TPDFGenericShape>();
    if (FPointsLeft > 0) {
      const TPDFTTOutline outline = FParser->GetGlyphOutline(FindGlyphIndex(glyphName));
      const auto points = static_cast<int64_t>(outline.Points.size());
      if (points <= FPointsLeft) {
        FPointsLeft -= points;
        BuildShape(outline, *shape);
      } else {
        FPointsLeft = 0;
      }
    }
    const size_t bytes = static_cast<size_t>(shape->Capacity()) * sizeof(TPDFPathCommand) + glyphName.size() +
                         sizeof(TPDFGenericShape) + 64;
    if (FCacheBytes + bytes > kMaxShapeCacheBytes) {
      FCache.clear();
      FCacheBytes = 0;
    }
    FCacheBytes += bytes;
    found = FCache.emplace(glyphName, std::move(shape)).first;
  }
  TFloatMatrix translation;
  translation.E = x;
  translation.F = y;
  TFloatMatrix drawing;
  MultiplyMatrix(drawing, translation, matrix);
  DrawGenericShape(canvas, *found->second, drawing);
  return true;
}

}  // namespace kavrel
