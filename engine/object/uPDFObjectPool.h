// The memory of the objects of one structure: blocks of a few sizes carved from large chunks, so that
// making an object costs no heap allocation of its own, with a list of free blocks per size, so that
// the block of a freed object serves the next object of its size and a structure that makes and frees
// objects again and again holds no more than its most objects at once took.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace kavrel {

class TPDFObjectPool {
 public:
  // The largest block the pool hands out; blocks come in steps of kBlockStep bytes.
  static constexpr size_t kMaxBlock = 256;
  static constexpr size_t kBlockStep = 16;

  TPDFObjectPool() = default;
  TPDFObjectPool(const TPDFObjectPool&) = delete;
  TPDFObjectPool& operator=(const TPDFObjectPool&) = delete;
  ~TPDFObjectPool();

  // A block of at least size bytes (1 to kMaxBlock), aligned for any object; throws std::bad_alloc.
  void* Allocate(size_t size);
  // Takes back a block that Allocate gave for the same size. Never allocates and never throws.
  void Free(void* block, size_t size) noexcept;
  // The bytes of the chunks the pool holds.
  size_t HeldBytes() const { return FHeldBytes; }

 private:
  static constexpr size_t kClasses = kMaxBlock / kBlockStep;
  struct TClass {
    // Room for every block ever carved of this size, so that Free never has to grow it.
    std::vector<void*> Free;
    size_t Carved = 0;
  };
  std::array<TClass, kClasses> FClasses;
  std::vector<std::unique_ptr<std::byte[]>> FChunks;
  std::byte* FCursor = nullptr;
  size_t FLeft = 0;
  size_t FLastChunk = 0;
  size_t FHeldBytes = 0;
};

}  // namespace kavrel
