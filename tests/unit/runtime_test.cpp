// The shared rules of the host layer: saturating conversions, the counts
// taken from reals, and the allocator's blocks.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "unit_support.h"

namespace {

TEST(SaturatingInt, TruncatesTowardZeroAndSaturates) {
  struct Case { double x; int32_t want; } cases[] = {
      {2.9, 2}, {-2.9, -2}, {0.0, 0}, {NAN, 0}, {1e300, INT32_MAX}, {-1e300, INT32_MIN},
      {INFINITY, INT32_MAX}, {-INFINITY, INT32_MIN}, {2147483647.0, INT32_MAX}, {2147483646.5, 2147483646},
      {-2147483648.0, INT32_MIN}, {-2147483648.5, INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(saturating_int(c.x), c.want) << c.x;
}

TEST(Counts, StepsRoundHalfUpAndCountsAddAHalf) {
  EXPECT_EQ(steps(1.0, 0.25), 4);
  EXPECT_EQ(steps(0.1, 0.25), 0);   // shorter than half a step
  EXPECT_EQ(steps(0.125, 0.25), 1);  // exactly half a step rounds up
  EXPECT_EQ(steps(NAN, 1.0), 0);
  EXPECT_EQ(rounded_count(2.5), 3);
  EXPECT_EQ(rounded_count(2.49), 2);
  EXPECT_EQ(rounded_count(-0.7), 0);
  EXPECT_EQ(rounded_count(1e12), INT32_MAX);
}


// Every block is zero-filled and 16-byte aligned on every platform (the
// kernels move doubles two at a time), and is counted once; a block can be
// written to its last byte and freed.
TEST(Allocator, BlocksAreZeroedAlignedAndCounted) {
  AllocStats start = lib_alloc_stats();
  std::vector<unsigned char*> blocks;
  for (size_t bytes : {1u, 8u, 15u, 16u, 17u, 100u, 616u, 1600u, 65537u}) {
    for (int k = 0; k < 8; ++k) {  // the heap's blocks start where they may
      auto* b = static_cast<unsigned char*>(lib_alloc_zeroed(bytes));
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u) << bytes << " bytes";
      for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(b[i], 0) << bytes << " bytes, byte " << i;
      b[bytes - 1] = 0xFF;
      blocks.push_back(b);
    }
  }
  for (unsigned char* b : blocks) lib_free(b);
  lib_free(nullptr);
  AllocStats end = lib_alloc_stats();
  EXPECT_EQ(end.allocations - start.allocations, static_cast<long>(blocks.size()));
  EXPECT_EQ(end.releases - start.releases, static_cast<long>(blocks.size()));
}

}  // namespace
