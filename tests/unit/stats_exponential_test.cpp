// The library's exponential: e^z rounded to nearest, held to reference
// values computed at arbitrary precision (tools/exp-check sample): arguments
// constructed to lie closest to a midpoint between two doubles (near 0, the
// subnormal results, the overflow and underflow thresholds and 0 itself,
// each with its neighbours), then random arguments from every range.  The
// same cases run on both platforms and both widths.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "exponential_arguments.h"
#include "stats/exponential.h"
#include "stats/stats.h"

namespace {

struct Reference {
  uint64_t z;     // the argument's bits
  uint64_t want;  // e^z rounded to nearest, its bits
};

const Reference kCases[] = {
#include "exponential_cases.inc"
};

double of(uint64_t b) { return std::bit_cast<double>(b); }

bool in_evaluated_range(double z) { return std::fabs(z) > 0x1p-54 && z >= -745.2 && z <= 710.0; }

// Bit-identical results; a not-a-number argument gives a not-a-number.
void expect_result(double z, double got, double want, const char* path) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << path << " z=" << std::hexfloat << z << " got " << got;
  } else {
    EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want))
        << path << " z=" << std::hexfloat << z << " got " << got << " want " << want;
  }
}

TEST(Exponential, IsCorrectlyRoundedOnTheReferenceCases) {
  ASSERT_GT(sizeof(kCases) / sizeof(kCases[0]), 5000u);
  for (const Reference& c : kCases) expect_result(of(c.z), exponential(of(c.z)), of(c.want), "exponential");
}

// The first 2^20 arguments of the sweep with seed 1, drawn from every range
// (exponential_arguments.h): `exp-check sweep 1048576 1` finds each of
// their results correctly rounded, and prints this digest of them.
TEST(Exponential, GivesTheCheckedResultsOnTheSweepsFirstMillionArguments) {
  uint64_t d = exp_arguments::digest_of_chunks(1, 0, 1, exp_arguments::kChunk, [](double z) { return exponential(z); });
  EXPECT_EQ(d, 0xd17a6ab4ad0852d9ull);
}

// The fixed-point evaluation decides the rounding alone for the arguments
// the fast estimate cannot: held to every case, at its first precision and
// through the whole sequence of precisions.
TEST(Exponential, FixedPointEvaluationDecidesRightOrDeclines) {
  int declined = 0;
  for (const Reference& c : kCases) {
    double z = of(c.z);
    if (!in_evaluated_range(z)) continue;
    double got = 0;
    if (exponential_at_precision(z, 5, &got)) {
      expect_result(z, got, of(c.want), "5 limbs");
    } else {
      ++declined;
    }
    expect_result(z, exponential_exact(z), of(c.want), "exact");
  }
  EXPECT_EQ(declined, 0) << "160 bits no longer decide every constructed case";
}

// Every greater precision decides as the first does, on a spread of the
// cases (every 97th in range; the greatest costs about 1 ms an argument):
// more bits narrow the bound, never move the result.
TEST(Exponential, EveryPrecisionDecidesRight) {
  int checked = 0;
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); i += 97) {
    double z = of(kCases[i].z);
    if (!in_evaluated_range(z)) continue;
    for (int32_t limbs : {10, 20, 40, kMaxFractionLimbs}) {
      double got = 0;
      EXPECT_TRUE(exponential_at_precision(z, limbs, &got)) << limbs << " limbs, z=" << std::hexfloat << z;
      expect_result(z, got, of(kCases[i].want), "more limbs");
    }
    ++checked;
  }
  EXPECT_GT(checked, 40);
}

// Scaling by a power of two rounds once: into the subnormal range, to the
// largest double and beyond it.
TEST(Exponential, ScalesByAPowerOfTwoWithOneRounding) {
  struct Case {
    double y;
    int32_t m;
    double want;
  };
  const Case cases[] = {
      {1.5, -1074, 0x1p-1073},                       // half way: to even (2 x 2^-1074)
      {1.25, -1074, 0x1p-1074},                      // below half way
      {0x1.fffffffffffffp0, -1023, 0x1p-1022},       // rounds up into the normal range
      {0x1.fffffffffffffp0, 1023, 0x1.fffffffffffffp1023},
      {1.0, 1024, INFINITY},
      {0x1.8p0, -1078, 0.0},                         // below half the least subnormal
      {0x1.0000000000001p0, -1075, 0x1p-1074},       // just above half of it
  };
  for (const Case& c : cases) EXPECT_EQ(scale_by_power_of_two(c.y, c.m), c.want) << c.y << " x 2^" << c.m;
}

}  // namespace
