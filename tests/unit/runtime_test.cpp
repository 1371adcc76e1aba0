// The shared rules of the host layer: saturating conversions and the counts
// taken from reals.
#include <cmath>
#include <limits>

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

}  // namespace
