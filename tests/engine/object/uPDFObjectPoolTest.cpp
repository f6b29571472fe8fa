// The pool that holds the objects of a structure: distinct aligned blocks, reuse of freed blocks by size,
// bounded memory under repeated making and freeing, and freed blocks poisoned under AddressSanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "engine/object/uPDFObjectPool.h"
#include "engine/object/uPDFStructure.h"

using namespace kavrel;

TEST(PDFObjectPool, BlocksAreDistinctAlignedAndReusedBySize) {
  TPDFObjectPool pool;
  struct Case {
    size_t Size;
    size_t SameClassAs;  // another size served from the same blocks
  };
  const Case cases[] = {{1, 16}, {16, 1}, {17, 32}, {40, 48}, {80, 72}, {255, 256}, {256, 241}};
  std::set<uintptr_t> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    std::vector<void*> blocks;
    for (int i = 0; i < 300; ++i) {
      void* b = pool.Allocate(c.Size);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
      EXPECT_TRUE(seen.insert(reinterpret_cast<uintptr_t>(b)).second);
      std::memset(b, 0xAB, c.Size);  // the whole block is usable
      blocks.push_back(b);
    }
    // A freed block serves the next request of its size class, and only of its class.
    void* last = blocks.back();
    pool.Free(last, c.Size);
    EXPECT_EQ(pool.Allocate(c.SameClassAs), last);
    pool.Free(last, c.SameClassAs);
    void* other = pool.Allocate(c.Size + 16 <= TPDFObjectPool::kMaxBlock ? c.Size + 16 : 1);
    EXPECT_NE(other, last);
    EXPECT_EQ(pool.Allocate(c.Size), last);
  }
  EXPECT_THROW(pool.Allocate(0), std::bad_alloc);
  EXPECT_THROW(pool.Allocate(TPDFObjectPool::kMaxBlock + 1), std::bad_alloc);
  pool.Free(nullptr, 16);  // ignored
}

// A document that makes and frees objects again and again holds no more memory than its most objects
// at once took: the blocks of freed objects serve the new ones.
TEST(PDFObjectPool, MakingAndFreeingInALoopStaysBounded) {
  TPDFStructure s;
  s.NewDictionary()->SetValue("Kept", s.NewNumeric(1));
  const int32_t kept = s.Count();
  auto round = [&s](int i) {
    std::vector<TPDFObject*> made;
    TPDFStream* stream = s.NewStream(std::string(100, 'x'));
    made.push_back(stream);
    made.push_back(stream->Dictionary());
    TPDFDictionary* d = s.NewDictionary();
    TPDFArray* a = s.NewArrayOfIntegers({i, i + 1, i + 2});
    d->AddPair(s.NewName("Array"), a);
    d->AddPair(s.NewName("Name" + std::to_string(i)), s.NewString(std::string(40, 'y'), skLiteral));
    d->AddPair(s.NewName("Ref"), s.NewIndRef(i, 0));
    d->AddPair(s.NewName("Bool"), s.NewBoolean(true));
    d->AddPair(s.NewName("Null"), s.NewNull());
    made.push_back(d);
    made.push_back(a);
    for (int32_t k = 0; k < d->Count(); ++k) {
      made.push_back(d->GetPair(k).first);
      if (d->GetPair(k).second != a) made.push_back(d->GetPair(k).second);
    }
    for (int32_t k = 0; k < a->Count(); ++k) made.push_back(a->GetItem(k));
    made.push_back(PDFCast<TPDFDictionary>(stream->Dictionary())->GetValue("Length", false));
    // Containers first, so that nothing still holds what is freed next.
    for (TPDFObject* o : made) s.RemoveObject(o);
  };
  for (int i = 0; i < 100; ++i) round(i);
  ASSERT_EQ(s.Count(), kept + 1);  // the shared name "Length" stays
  const int32_t settled = s.Count();
  const size_t held = s.PoolBytes();
  for (int i = 0; i < 50000; ++i) round(i);
  EXPECT_EQ(s.Count(), settled);
  EXPECT_EQ(s.PoolBytes(), held);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(PDFObjectPoolDeathTest, UseOfAFreedObjectIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TPDFStructure s;
        TPDFNumeric* n = s.NewNumeric(7);
        s.RemoveObject(n);
        volatile double v = n->Value;
        (void)v;
      },
      "use-after-poison");
}
#endif
