#include "engine/object/uPDFObjectPool.h"

#include <algorithm>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KAVREL_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVREL_POOL_ASAN 1
#endif
#endif

#ifdef KAVREL_POOL_ASAN
#include <sanitizer/asan_interface.h>
// Under AddressSanitizer the blocks not handed out are poisoned, so that a use of a freed object is
// reported as it is with the heap.
#define KAVREL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KAVREL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KAVREL_POISON(p, n) ((void)(p), (void)(n))
#define KAVREL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace kavrel {

namespace {

// The first chunk is small (scratch structures that parse one trailer or header are common); each next
// one doubles, up to a size whose tail left unused costs little.
constexpr size_t kFirstChunk = size_t{4} << 10;
constexpr size_t kLargestChunk = size_t{256} << 10;

}  // namespace

TPDFObjectPool::~TPDFObjectPool() {
  // The chunks go back to the heap unpoisoned.
  size_t size = kFirstChunk;
  for (const auto& chunk : FChunks) {
    KAVREL_UNPOISON(chunk.get(), size);
    size = std::min(2 * size, kLargestChunk);
  }
}

void* TPDFObjectPool::Allocate(size_t size) {
  if (size == 0 || size > kMaxBlock) throw std::bad_alloc();
  const size_t index = (size - 1) / kBlockStep;
  const size_t blockSize = (index + 1) * kBlockStep;
  TClass& c = FClasses[index];
  if (!c.Free.empty()) {
    void* block = c.Free.back();
    c.Free.pop_back();
    KAVREL_UNPOISON(block, blockSize);
    return block;
  }
  if (c.Free.capacity() < c.Carved + 1) c.Free.reserve(std::max<size_t>(64, 2 * c.Free.capacity()));
  if (FLeft < blockSize) {
    const size_t chunkSize = FChunks.empty() ? kFirstChunk : std::min(2 * FLastChunk, kLargestChunk);
    if (FChunks.size() == FChunks.capacity()) FChunks.reserve(std::max<size_t>(8, 2 * FChunks.capacity()));
    auto chunk = std::make_unique_for_overwrite<std::byte[]>(chunkSize);
    FLastChunk = chunkSize;
    FCursor = chunk.get();
    FLeft = chunkSize;
    FHeldBytes += chunkSize;
    KAVREL_POISON(FCursor, FLeft);
    FChunks.push_back(std::move(chunk));
  }
  void* block = FCursor;
  FCursor += blockSize;
  FLeft -= blockSize;
  ++c.Carved;
  KAVREL_UNPOISON(block, blockSize);
  return block;
}

void TPDFObjectPool::Free(void* block, size_t size) noexcept {
  if (!block || size == 0 || size > kMaxBlock) return;
  const size_t index = (size - 1) / kBlockStep;
  TClass& c = FClasses[index];
  KAVREL_POISON(block, (index + 1) * kBlockStep);
  c.Free.push_back(block);  // within the capacity reserved when the block was carved
}

}  // namespace kavrel
