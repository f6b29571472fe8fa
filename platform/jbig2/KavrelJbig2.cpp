// libKavrel.jbig2.so: the engine's JBIG2 decoder library over jbig2dec. It decodes embedded JBIG2
// streams (the segments of a PDF JBIG2Decode stream, with or without a JBIG2Globals stream) and writes
// the first page as a binary PBM (P4, 1 is black). Only the five functions below are exported.
//
// Every allocation of jbig2dec goes through a counting allocator capped at min(256 MiB, max(16 MiB,
// 128 x the input's length)), so a page size or region claimed by damaged data can neither exhaust
// memory nor make the decoder work through billions of pixels it was given no data for (arithmetic
// decoding goes on past the end of its data). Messages of the decoder are dropped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Last: jbig2.h needs the fixed-width types declared first, and defines `inline` away when it is not a
// macro, which it never is in C++.
#include <jbig2.h>
#undef inline

namespace {

constexpr size_t kMemoryCap = size_t{256} << 20;
constexpr size_t kMinMemoryCap = size_t{16} << 20;
constexpr size_t kInputCap = size_t{256} << 20;

struct TCappedAllocator {
  Jbig2Allocator Base;  // first: jbig2dec hands back this address
  size_t Used = 0;
  size_t Cap = kMinMemoryCap;
};

// Each block carries its size in a header of 16 bytes (keeps the alignment of malloc).
constexpr size_t kHeader = 16;

void* CappedAlloc(Jbig2Allocator* allocator, size_t size) {
  auto* a = reinterpret_cast<TCappedAllocator*>(allocator);
  if (size > a->Cap - a->Used) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof(size));
  a->Used += size;
  return block + kHeader;
}

void CappedFree(Jbig2Allocator* allocator, void* p) {
  if (!p) return;
  auto* a = reinterpret_cast<TCappedAllocator*>(allocator);
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  size_t size;
  std::memcpy(&size, block, sizeof(size));
  a->Used -= size;
  std::free(block);
}

void* CappedRealloc(Jbig2Allocator* allocator, void* p, size_t size) {
  if (!p) return CappedAlloc(allocator, size);
  auto* a = reinterpret_cast<TCappedAllocator*>(allocator);
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  size_t old;
  std::memcpy(&old, block, sizeof(old));
  if (size > old && size - old > a->Cap - a->Used) return nullptr;
  auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
  if (!grown) return nullptr;
  std::memcpy(grown, &size, sizeof(size));
  a->Used = a->Used - old + size;
  return grown + kHeader;
}

void QuietError(void*, const char*, Jbig2Severity, uint32_t) {}

// Decodes the embedded stream (after the globals, when given) into a P4 file image; false when no
// page comes out.
bool Decode(const std::string& globals, const std::string& data, std::string& pbm) {
  const size_t input = globals.size() + data.size();
  const size_t cap = input > kMemoryCap / 128 ? kMemoryCap : std::max(kMinMemoryCap, 128 * input);
  TCappedAllocator allocator{{CappedAlloc, CappedFree, CappedRealloc}, 0, cap};
  Jbig2GlobalCtx* globalContext = nullptr;
  if (!globals.empty()) {
    Jbig2Ctx* g = jbig2_ctx_new(&allocator.Base, JBIG2_OPTIONS_EMBEDDED, nullptr, QuietError, nullptr);
    if (!g) return false;
    jbig2_data_in(g, reinterpret_cast<const unsigned char*>(globals.data()), globals.size());
    globalContext = jbig2_make_global_ctx(g);
  }
  Jbig2Ctx* ctx = jbig2_ctx_new(&allocator.Base, JBIG2_OPTIONS_EMBEDDED, globalContext, QuietError, nullptr);
  bool ok = false;
  if (ctx) {
    jbig2_data_in(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    jbig2_complete_page(ctx);
    if (Jbig2Image* image = jbig2_page_out(ctx)) {
      const size_t rowBytes = (size_t{image->width} + 7) / 8;
      if (image->width > 0 && image->height > 0 && rowBytes <= image->stride &&
          uint64_t{rowBytes} * image->height <= kMemoryCap) {
        char header[64];
        const int n = std::snprintf(header, sizeof(header), "P4\n%u %u\n", image->width, image->height);
        pbm.assign(header, static_cast<size_t>(n));
        pbm.reserve(pbm.size() + rowBytes * image->height);
        for (uint32_t y = 0; y < image->height; ++y)
          pbm.append(reinterpret_cast<const char*>(image->data) + size_t{y} * image->stride, rowBytes);
        // Bits past the width are padding: keep them clear.
        if (image->width % 8) {
          const auto mask = static_cast<unsigned char>(0xFF << (8 - image->width % 8));
          for (uint32_t y = 0; y < image->height; ++y) {
            const size_t last = static_cast<size_t>(n) + (size_t{y} + 1) * rowBytes - 1;
            pbm[last] = static_cast<char>(static_cast<unsigned char>(pbm[last]) & mask);
          }
        }
        ok = true;
      }
      jbig2_release_page(ctx, image);
    }
    jbig2_ctx_free(ctx);
  }
  if (globalContext) jbig2_global_ctx_free(globalContext);
  return ok;
}

bool ReadFile(const char* name, std::string& bytes) {
  std::FILE* f = std::fopen(name, "rb");
  if (!f) return false;
  char buffer[65536];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
    if (bytes.size() + n > kInputCap) {
      ok = false;
      break;
    }
    bytes.append(buffer, n);
  }
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  return ok;
}

// The state of the stream run.
struct TRun {
  bool Started = false;
  bool Decoded = false;
  bool Overflow = false;
  std::string Input;
  std::string Output;
  size_t OutputPosition = 0;
};

TRun& Run() {
  static TRun run;
  return run;
}

}  // namespace

#define KAVREL_JBIG2_EXPORT extern "C" __attribute__((visibility("default")))

KAVREL_JBIG2_EXPORT int32_t jbig2decodeglobals(const char* globalsFile, const char* dataFile, const char* outputFile) {
  if (!globalsFile || !dataFile || !outputFile) return 1;
  try {
    std::string globals, data, pbm;
    if (!ReadFile(globalsFile, globals) || !ReadFile(dataFile, data)) return 1;
    if (!Decode(globals, data, pbm)) return 1;
    std::FILE* f = std::fopen(outputFile, "wb");
    if (!f) return 1;
    const bool written = std::fwrite(pbm.data(), 1, pbm.size(), f) == pbm.size();
    return std::fclose(f) == 0 && written ? 0 : 1;
  } catch (...) {
    return 1;
  }
}

KAVREL_JBIG2_EXPORT int32_t jbig2image_init() {
  Run() = TRun();
  Run().Started = true;
  return 0;
}

KAVREL_JBIG2_EXPORT int32_t jbig2image_write(const void* data, int32_t size) {
  TRun& run = Run();
  if (!run.Started || !data || size <= 0) return 1;
  if (static_cast<size_t>(size) > kInputCap - run.Input.size()) {
    run.Overflow = true;
    return 1;
  }
  try {
    run.Input.append(static_cast<const char*>(data), static_cast<size_t>(size));
  } catch (...) {
    run.Overflow = true;
    return 1;
  }
  return 0;
}

KAVREL_JBIG2_EXPORT int32_t jbig2image_read(void* buffer, int32_t size) {
  TRun& run = Run();
  if (!run.Started || run.Overflow || !buffer || size <= 0) return 0;
  if (!run.Decoded) {
    run.Decoded = true;
    try {
      if (!Decode(std::string(), run.Input, run.Output)) run.Output.clear();
    } catch (...) {
      run.Output.clear();
    }
    std::string().swap(run.Input);
  }
  const size_t n = std::min(static_cast<size_t>(size), run.Output.size() - run.OutputPosition);
  std::memcpy(buffer, run.Output.data() + run.OutputPosition, n);
  run.OutputPosition += n;
  return static_cast<int32_t>(n);
}

KAVREL_JBIG2_EXPORT int32_t jbig2image_close() {
  Run() = TRun();
  return 0;
}
