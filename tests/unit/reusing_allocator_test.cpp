#include "platform/reusing_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace quizora::platform {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// One sequence, as the kept block is the process's own. A kept block stays allocated, so a
// fresh block can never have its address: comparing addresses tells a reuse apart.
TEST(ReusingAllocator, TheLastLargeBlockFreedServesTheNextThatFits) {
  void* a = allocate_reusing(8 * kMiB);
  std::memset(a, 0x5a, 8 * kMiB);
  release_reusing(a, 8 * kMiB);

  void* b = allocate_reusing(4 * kMiB);  // fits, and not four times too big
  EXPECT_EQ(b, a);
  EXPECT_EQ(static_cast<unsigned char*>(b)[4 * kMiB - 1], 0x5a);  // the same pages, as they were
  void* c = allocate_reusing(4 * kMiB);                           // handed out once only
  EXPECT_NE(c, b);
  release_reusing(c, 4 * kMiB);  // kept, until b's larger block comes back
  release_reusing(b, 4 * kMiB);  // gives back all 8 MiB of its block, which is kept instead

  void* small = allocate_reusing(kMiB);  // more than four times smaller: a block of its own
  EXPECT_NE(small, a);
  release_reusing(small, kMiB);
  void* tiny = allocate_reusing(100);  // small blocks are never kept
  release_reusing(tiny, 100);
  void* too_big = allocate_reusing(kLargestKept + kMiB);  // nor those past the largest kept
  EXPECT_NE(too_big, a);
  release_reusing(too_big, kLargestKept + kMiB);
  void* again = allocate_reusing(8 * kMiB);
  EXPECT_EQ(again, a);

  // A larger block freed takes the place of the kept one.
  void* larger = allocate_reusing(16 * kMiB);
  release_reusing(again, 8 * kMiB);
  release_reusing(larger, 16 * kMiB);
  void* reused = allocate_reusing(16 * kMiB);
  EXPECT_EQ(reused, larger);
  release_reusing(reused, 16 * kMiB);

  // Kept, a block keeps its pages up to kKeptResident only: past that it reads zeros.
  const std::size_t size = kKeptResident + 16 * kMiB;
  auto* big = static_cast<unsigned char*>(allocate_reusing(size));
  std::memset(big, 0x5a, size);
  release_reusing(big, size);
  auto* back = static_cast<unsigned char*>(allocate_reusing(size));
  ASSERT_EQ(back, big);
  EXPECT_EQ(back[kKeptResident - 1], 0x5a);
  EXPECT_EQ(back[kKeptResident + 8 * kMiB], 0);
  EXPECT_EQ(back[size - kMiB], 0);  // (the last part page stays as it is)
  release_reusing(back, size);
}

TEST(ReusingAllocator, ByteVectorsOneAfterAnotherShareTheirMemory) {
  using Bytes = std::vector<std::uint8_t, ReusingAllocator<std::uint8_t>>;
  const std::uint8_t* first;
  {
    Bytes body(32 * kMiB, 1);
    first = body.data();
  }
  Bytes next;
  next.reserve(32 * kMiB);
  EXPECT_EQ(next.data(), first);
  next.assign({1, 2, 3});
  EXPECT_EQ(next, (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace quizora::platform
