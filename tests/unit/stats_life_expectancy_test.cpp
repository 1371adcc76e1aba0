// COMPUTE LIFE EXPECTANCY: the walk through the groups one time unit at a
// time, the closing term of the open last group, the bounds on what it reads
// and the walks it refuses.
#include <cmath>
#include <limits>
#include <vector>

#include "stats/stats.h"
#include "unit_support.h"

namespace {

using unit::HostVector;

// A value as the host holds it: rounded to the host's width, widened back.
double held(double x) { return static_cast<HostReal>(x); }

const double INF = std::numeric_limits<double>::infinity();

class LifeExpectancy : public unit::LibraryTest {};

struct Case {
  const char* what;
  double elmcount;
  std::vector<double> lengths;
  std::vector<double> mortality;
  double want;  // NaN: the result must be not a number
};

// Deaths at the middles 0.5, 1.5, .. of the five units of m0, then the
// survivors live 5 + 1 / m1.
double worked_example() {
  double m0 = held(0.1), m1 = held(0.2), s = 1 - m0;
  double e = m0 * (0.5 + 1.5 * s + 2.5 * s * s + 3.5 * s * s * s + 4.5 * s * s * s * s);
  return e + std::pow(s, 5) * (5 + 1 / m1);
}

TEST_F(LifeExpectancy, WalksTheGroupsAndClosesWithTheLastGroup) {
  const Case cases[] = {
      {"worked example", 2, {5}, {0.1, 0.2}, worked_example()},
      // n of 1 or less: 1 / m[0], whatever the lengths hold.
      {"one group", 1, {1e9}, {0.25, 0.5}, 4.0},
      {"elmcount 0", 0, {1e9}, {0.25, 0.5}, 4.0},
      {"elmcount -0.7", -0.7, {1e9}, {0.25, 0.5}, 4.0},
      {"elmcount 1.49", 1.49, {1e9}, {0.25, 0.5}, 4.0},
      {"elmcount NaN", NAN, {1e9}, {0.25, 0.5}, 4.0},
      {"last length not read", 1, {NAN}, {0.25}, 4.0},
      // 2.5 rounds to 3 groups: 0.5 x 0.5 + 1.5 x 0.25 x 0.5, then 0.375 x (8 + 2).
      {"elmcount 2.5", 2.5, {1, 1}, {0.5, 0.25, 0.125}, 0.4375 + 0.375 * 10},
      {"elmcount 2.49", 2.49, {1, 1}, {0.5, 0.25, 0.125}, 0.25 + 0.5 * 5},
      // A length of 0 or less takes no unit and its mortality is never used.
      {"zero length", 3, {0, 2}, {0.75, 0.5, 0.25}, 0.625 + 0.25 * 6},
      {"negative length", 3, {-1, 3}, {0.75, 0.5, 0.25}, 0.625 + 0.25 * 6},
      // Middles 0.5, 1.5, 2.5 lie before 3.0; the last group starts at 2.5.
      {"fractional length", 2, {2.5}, {0.5, 0.25}, 0.5 * (0.5 + 0.75 + 0.625) + 0.125 * 6.5},
      // A middle on a group's shifted end belongs to the next group.
      {"middle on the end", 2, {2}, {0.5, 0.25}, 0.5 * (0.5 + 0.75) + 0.25 * 6},
      {"mortality above 1", 2, {2}, {1.5, 0.5}, (0.75 - 1.125) + 0.25 * 4},
      {"last mortality 0", 2, {2}, {0.5, 0}, INF},
      {"nobody left, last mortality 0", 2, {2}, {1.0, 0}, NAN},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    HostVector lengths(k.lengths);
    HostVector mortality(k.mortality);
    double got = compute_life_expectancy(&mortality, &lengths, k.elmcount);
    if (std::isnan(k.want)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else if (std::isinf(k.want)) {
      EXPECT_EQ(got, k.want);
    } else {
      EXPECT_NEAR(got, k.want, 1e-12 * std::fabs(k.want));
    }
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(LifeExpectancy, WorkedExampleIsAboutSixPointEightFour) {
  HostVector lengths({5});
  HostVector mortality({0.1, 0.2});
  EXPECT_NEAR(compute_life_expectancy(&mortality, &lengths, 2), 6.84, 0.005);
}

// Settled bounds: n is held to mortality's last extent and n - 1 to
// time_in_group's, an unsubscripted argument counting as one value.  The
// values behind each extent would change the result if they were read.
TEST_F(LifeExpectancy, ReadsNoValueBeyondTheArguments) {
  struct Bound {
    const char* what;
    double elmcount;
    std::vector<double> lengths;
    int32_t lengths_extent;  // -1: unsubscripted
    std::vector<double> mortality;
    int32_t mortality_extent;
    double want;
  } bounds[] = {
      {"mortality holds 2 of 5", 5, {1, 1, 1, 1}, 4, {0.5, 0.25, 0}, 2, 0.25 + 0.5 * 5},
      {"time_in_group holds 1 of 2", 3, {1, INF}, 1, {0.5, 0.25, 0.125}, 3, 0.25 + 0.5 * 5},
      {"time_in_group holds none", 3, {INF}, 0, {0.5, 0.25, 0.125}, 3, 2.0},
      {"mortality unsubscripted", 3, {1, 1}, 2, {0.25, 0}, -1, 4.0},
      {"time_in_group unsubscripted", 3, {1, INF}, -1, {0.5, 0.25, 0.125}, 3, 0.25 + 0.5 * 5},
  };
  for (const Bound& b : bounds) {
    SCOPED_TRACE(b.what);
    HostVector lengths(b.lengths, {b.lengths_extent < 0 ? 1 : b.lengths_extent});
    HostVector mortality(b.mortality, {b.mortality_extent < 0 ? 1 : b.mortality_extent});
    if (b.lengths_extent < 0) lengths.dims.n_subscripts = 0;
    if (b.mortality_extent < 0) mortality.dims.n_subscripts = 0;
    EXPECT_NEAR(compute_life_expectancy(&mortality, &lengths, b.elmcount), b.want, 1e-12);
  }
  EXPECT_TRUE(sent().empty());
}

// The walk ends for every input: a length that is not finite, or groups
// reaching beyond a million time units, are refused with a message.
TEST_F(LifeExpectancy, RefusesWalksThatWouldNotEnd) {
  const char* not_finite = "COMPUTE_LIFE_EXPECTANCY time_in_group lengths must be finite";
  const char* too_long = "COMPUTE_LIFE_EXPECTANCY time_in_group lengths add up to more than 1000000 time units";
  const char* empty = "COMPUTE_LIFE_EXPECTANCY mortality must have at least one element";
  struct Refusal {
    const char* what;
    double elmcount;
    std::vector<double> lengths;
    std::vector<double> mortality;
    const char* text;
  } refusals[] = {
      {"infinite length", 2, {INF}, {0.5, 0.25}, not_finite},
      {"minus infinite length", 2, {-INF}, {0.5, 0.25}, not_finite},
      {"NaN length", 2, {NAN}, {0.5, 0.25}, not_finite},
      {"NaN in the second group", 3, {1, NAN}, {0.5, 0.25, 0.125}, not_finite},
      {"one long group", 2, {1e30}, {0.5, 0.25}, too_long},
      {"a unit beyond the limit", 3, {600000, 400000.5}, {0, 0, 0.5}, too_long},
      {"no mortality", 2, {1}, {}, empty},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    sent().clear();
    HostVector lengths(r.lengths);
    HostVector mortality(r.mortality);
    EXPECT_EQ(compute_life_expectancy(&mortality, &lengths, r.elmcount), NA_VALUE);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].code, MESSAGE_ERROR);
    EXPECT_EQ(sent()[0].text, r.text);
  }
}

TEST_F(LifeExpectancy, WalksUpToAMillionTimeUnits) {
  // Nobody dies before the last group: P stays 1, E 0, and the survivors
  // start the last group at age 1000000.
  HostVector lengths({600000, 400000});
  HostVector mortality({0, 0, 0.5});
  EXPECT_EQ(compute_life_expectancy(&mortality, &lengths, 3), 1000002.0);
  EXPECT_TRUE(sent().empty());
}

}  // namespace
