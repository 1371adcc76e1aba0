// COMPUTE COPREVALENCE: the blend of least and greatest overlap, its group
// coding, the matching of the condition subscript, its messages and the
// growable scratch.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "stats/stats.h"
#include "unit_support.h"

namespace {

using unit::HostVector;

// A value as the host holds it: rounded to the host's width, widened back.
double held(double x) { return static_cast<HostReal>(x); }

// The closed form of the result: the weight L is 1/4 at r = xfor25 and 3/4 at
// r = xfor75, and the result moves from D towards Q with it.
double blended(double d, double q, double r, double xfor25, double xfor75) {
  double l = 1.0 / (1.0 + std::pow(3.0, (2 * r - xfor25 - xfor75) / (xfor25 - xfor75)));
  return d * (1.0 - l) + l * q;
}

void expect_same_values(const HostVector& v, const std::vector<double>& want) {
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(v[i], held(want[i])) << "element " << i << " changed";
}

class Coprevalence : public unit::LibraryTest {};

struct Case {
  const char* what;
  std::vector<double> prevalence;
  std::vector<double> progre_prob;
  double total_pop;
  double want;  // NaN: the result must be not a number
};

TEST_F(Coprevalence, BlendsLeastAndGreatestOverlapOfTheCodedGroups) {
  const double a = held(0.1), b = held(0.2), c = held(0.3);
  const double below4 = std::nextafter(4.0f, 0.0f), above1 = std::nextafter(1.0f, 2.0f);
  const Case cases[] = {
      // Three one-condition groups: S = 0.6, r = 0.2, Q = 0.6 / 0.3, L = 1/4.
      {"three groups", {0.1, 0.2, 0.3}, {1, 1, 1}, 1.0, blended(1.0, (a + b + c) / c, (a + b + c) / 3, 0.2, 0.4)},
      // One group of all three, above the population: D = r = p = 1.25 / 0.5.
      {"one group", {0.125, 0.25, 0.875}, {2, 2, 1}, 0.5, blended(2.5, 1.0, 2.5, 0.2, 0.4)},
      // The open group after the last 1 adds to S but is not a group.
      {"open group", {0.5, 0.75}, {1, 2}, 1.0, blended(1.25, 1.0, 1.25, 0.2, 0.4)},
      // 0 and negative codes exclude, also -1 and -4, also before a closing code.
      {"excluded", {0.125, 9, 0.25, 7, 0.5, 5}, {2, 0, 1, -1, 4, -4}, 1.0,
       blended(1.0, 0.875 / 0.5, 0.875 / 2, 0.2, 0.4)},
      // 4 closes like 1.
      {"four closes", {0.25, 0.5}, {4, 4}, 1.0, blended(1.0, 0.75 / 0.5, 0.375, 0.2, 0.4)},
      // Just below 4 and just above 1 do not close: one group.
      {"near codes", {0.25, 0.5, 0.125}, {below4, above1, 1}, 1.0, blended(1.0, 1.0, 0.875, 0.2, 0.4)},
      {"nothing closes", {0.25, 0.5}, {2, 3}, 1.0, NAN},
      {"no condition at all", {}, {}, 1.0, NAN},
      // Without a population r = 0 and D = 1.
      {"population 0", {0.1, 0.2, 0.3}, {1, 1, 1}, 0.0, blended(1.0, (a + b + c) / c, 0.0, 0.2, 0.4)},
      {"population negative", {0.1, 0.2, 0.3}, {1, 1, 1}, -5.0, blended(1.0, (a + b + c) / c, 0.0, 0.2, 0.4)},
      {"population NaN", {0.1, 0.2, 0.3}, {1, 1, 1}, NAN, blended(1.0, (a + b + c) / c, 0.0, 0.2, 0.4)},
      {"population 0, nothing closes", {0.25, 0.5}, {2, 3}, 0.0, blended(1.0, 1.0, 0.0, 0.2, 0.4)},
      // Summed prevalence above the population: D = p.
      {"p above 1", {0.5, 0.75, 1.25}, {1, 1, 1}, 1.0, blended(2.5, 2.5 / 1.25, 2.5 / 3, 0.2, 0.4)},
      {"equal sums", {0.375, 0.375, 0.125}, {1, 1, 1}, 1.0, blended(1.0, 0.875 / 0.375, 0.875 / 3, 0.2, 0.4)},
      {"largest first", {0.875, 0.125, 0.25, 0.5}, {1, 1, 2, 1}, 2.0,
       blended(1.0, 1.75 / 0.875, 0.875 / 3, 0.2, 0.4)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    HostVector prevalence(k.prevalence);
    HostVector progre_prob(k.progre_prob);
    double got = compute_coprevalence(&prevalence, &progre_prob, k.total_pop, 0.2, 0.4);
    if (std::isnan(k.want)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else {
      EXPECT_NEAR(got, k.want, 1e-12 * std::fabs(k.want));
    }
    EXPECT_TRUE(sent().empty());
    expect_same_values(prevalence, k.prevalence);
    expect_same_values(progre_prob, k.progre_prob);
  }
}

TEST_F(Coprevalence, WorkedExampleGivesOneAndAQuarter) {
  HostVector prevalence({0.1, 0.2, 0.3});
  HostVector progre_prob({1, 1, 1});
  double tolerance = sizeof(HostReal) == 4 ? 1e-6 : 1e-14;  // the host's 0.1 is a float there
  EXPECT_NEAR(compute_coprevalence(&prevalence, &progre_prob, 1.0, 0.2, 0.4), 1.25, tolerance);
  // At r = xfor75 the weight is 3/4: 0.25 x 1 + 0.75 x 2.
  EXPECT_NEAR(compute_coprevalence(&prevalence, &progre_prob, 1.0, 0.0, 0.2), 1.75, tolerance);
}

// The weight's e^z is the exact one rounded to nearest, so the result is one
// to the bit on every platform.  Eight equal one-condition groups: D = 1,
// Q = 8, r = 0x1.4dp-8 and z = ln 3 / -0.1 x (r - 0.3) = 3.24..; the 32-bit
// C runtime's exp is one unit off in e^z there, which moves this result to
// 0x1.438927ae41e9ep+0.
TEST_F(Coprevalence, WeightTakesTheCorrectlyRoundedExponential) {
  HostVector prevalence(std::vector<double>(8, 0x1.4dp-8));
  HostVector progre_prob(std::vector<double>(8, 1.0));
  double got = compute_coprevalence(&prevalence, &progre_prob, 1.0, 0.2, 0.4);
  EXPECT_EQ(got, 0x1.438927ae41e9fp+0) << std::hexfloat << got;
  EXPECT_TRUE(sent().empty());
}

// The weight is undefined when xfor25 = xfor75 (an infinite or 0/0 slope),
// whichever side of them r lies: the result is then not a number, never D or
// Q.
TEST_F(Coprevalence, EqualBracketsGiveNotANumber) {
  HostVector prevalence({0.125, 0.25, 0.5});
  HostVector progre_prob({1, 1, 1});
  for (double x : {0.0, 0.25, 0.875 / 3, 1.0}) {
    SCOPED_TRACE(x);
    EXPECT_TRUE(std::isnan(compute_coprevalence(&prevalence, &progre_prob, 1.0, x, x)));
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(Coprevalence, ReadsTheConditionsAlongTheMatchingDimension) {
  // prevalence [3 conditions x 2 regions], conditions family 1, regions 7:
  // the conditions are two elements apart; the other region is never read.
  HostVector by_rows({0.125, 100, 0.25, 100, 0.5, 100}, {3, 2}, {1, 7});
  // prevalence [2 regions x 3 conditions]: consecutive conditions.
  HostVector by_columns({0.125, 0.25, 0.5, 100, 100, 100}, {2, 3}, {7, 1});
  // Both dimensions carry the subscript: the last one is taken.
  HostVector both({0.125, 0.25, 0.5, 100, 100, 100, 100, 100, 100}, {3, 3}, {1, 1});
  HostVector progre_prob({1, 1, 1});
  double want = blended(1.0, 0.875 / 0.5, 0.875 / 3, 0.2, 0.4);
  for (const VectorArg* p : {&by_rows, &by_columns, &both})
    EXPECT_NEAR(compute_coprevalence(p, &progre_prob, 1.0, 0.2, 0.4), want, 1e-12);
  EXPECT_TRUE(sent().empty());
}

// Settled bound: the conditions used are the fewer of progre_prob's last
// extent and prevalence's extent along the matching dimension; nothing past
// either is read.
TEST_F(Coprevalence, UsesNoMoreConditionsThanEitherArgumentHolds) {
  HostVector short_prevalence({0.25, 0.5, 1000}, {2});  // a third value lies behind the extent
  HostVector progre_prob({1, 1, 1});
  EXPECT_NEAR(compute_coprevalence(&short_prevalence, &progre_prob, 1.0, 0.2, 0.4),
              blended(1.0, 0.75 / 0.5, 0.375, 0.2, 0.4), 1e-12);
  HostVector prevalence({0.25, 0.5, 1000});
  HostVector short_progre({1, 1, 1}, {2});
  EXPECT_NEAR(compute_coprevalence(&prevalence, &short_progre, 1.0, 0.2, 0.4),
              blended(1.0, 0.75 / 0.5, 0.375, 0.2, 0.4), 1e-12);
  // Along a leading dimension the bound is that dimension's extent.
  HostVector rows({0.25, 100, 0.5, 100}, {2, 2}, {1, 7});
  EXPECT_NEAR(compute_coprevalence(&rows, &progre_prob, 1.0, 0.2, 0.4), blended(1.0, 0.75 / 0.5, 0.375, 0.2, 0.4),
              1e-12);
  EXPECT_TRUE(sent().empty());
}

TEST_F(Coprevalence, RejectsUnusableArgumentsWithoutTouchingThem) {
  const char* unsubscripted = "COMPUTE_COPREVALENCE prevalence and condition_relationship must be subscritped";
  const char* unmatched = "COMPUTE_COPREVALENCE last condition_relationship subscript must be in prevalence";
  struct Reject {
    const char* what;
    int16_t prevalence_subscripts;
    int16_t progre_subscripts;
    int32_t progre_family;
    const char* text;
  } rejects[] = {
      {"prevalence unsubscripted", 0, 1, 1, unsubscripted},
      {"progre_prob unsubscripted", 2, 0, 1, unsubscripted},
      {"both unsubscripted", 0, 0, 1, unsubscripted},
      {"no dimension matches", 2, 1, 9, unmatched},
  };
  for (const Reject& r : rejects) {
    SCOPED_TRACE(r.what);
    sent().clear();
    HostVector prevalence({0.25, 0.5, 0.125, 0.5}, {2, 2}, {1, 7});
    HostVector progre_prob({1, 1}, {2}, {r.progre_family});
    prevalence.dims.n_subscripts = r.prevalence_subscripts;
    progre_prob.dims.n_subscripts = r.progre_subscripts;
    EXPECT_EQ(compute_coprevalence(&prevalence, &progre_prob, 1.0, 0.2, 0.4), NA_VALUE);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].code, MESSAGE_ERROR);
    EXPECT_EQ(sent()[0].text, r.text);
    expect_same_values(prevalence, {0.25, 0.5, 0.125, 0.5});
    expect_same_values(progre_prob, {1, 1});
  }
}

TEST_F(Coprevalence, ScratchGrowsIsReusedAndIsReleasedAtShutdown) {
  HostVector p3({0.25, 0.5, 0.125});
  HostVector g3({2, 2, 2});  // one open group: leaves a sum in the scratch
  HostVector p2({0.25, 0.5});
  HostVector g2({1, 1});
  HostVector p5({0.25, 0.5, 0.125, 0.5, 0.25});
  HostVector g5({1, 1, 1, 1, 1});
  double want2 = blended(1.0, 0.75 / 0.5, 0.375, 0.2, 0.4);
  AllocStats start = lib_alloc_stats();

  compute_coprevalence(&p3, &g3, 1.0, 0.2, 0.4);
  EXPECT_EQ(lib_alloc_stats().allocations, start.allocations + 1);
  // Smaller: the same block, zeroed first, so the earlier open sum is gone.
  EXPECT_NEAR(compute_coprevalence(&p2, &g2, 1.0, 0.2, 0.4), want2, 1e-12);
  EXPECT_EQ(lib_alloc_stats().allocations, start.allocations + 1);
  EXPECT_EQ(lib_alloc_stats().releases, start.releases);
  // Larger: the old block goes, a new one comes.
  compute_coprevalence(&p5, &g5, 1.0, 0.2, 0.4);
  EXPECT_EQ(lib_alloc_stats().allocations, start.allocations + 2);
  EXPECT_EQ(lib_alloc_stats().releases, start.releases + 1);
  compute_coprevalence(&p3, &g3, 1.0, 0.2, 0.4);
  EXPECT_EQ(lib_alloc_stats().allocations, start.allocations + 2);

  free_run_state();
  EXPECT_EQ(lib_alloc_stats().releases, start.releases + 2);
  free_run_state();  // nothing left to release
  EXPECT_EQ(lib_alloc_stats().releases, start.releases + 2);
  // After shutdown even the smallest call allocates afresh.
  EXPECT_NEAR(compute_coprevalence(&p2, &g2, 1.0, 0.2, 0.4), want2, 1e-12);
  EXPECT_EQ(lib_alloc_stats().allocations, start.allocations + 3);
  EXPECT_TRUE(sent().empty());
}

TEST_F(Coprevalence, FailedGrowthLeavesNoScratchAndTheNextCallAllocates) {
  HostVector p2({0.25, 0.5});
  HostVector g2({1, 1});
  HostVector p3({0.25, 0.5, 0.125});
  HostVector g3({1, 1, 1});
  compute_coprevalence(&p2, &g2, 1.0, 0.2, 0.4);
  AllocStats before = lib_alloc_stats();

  lib_alloc_fail_after(1);
  EXPECT_EQ(compute_coprevalence(&p3, &g3, 1.0, 0.2, 0.4), NA_VALUE);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].code, MESSAGE_ERROR);
  EXPECT_EQ(sent()[0].text, "COMPUTE_COPREVALENCE allocation failure");
  // The too-small block was released before the attempt; none is held now.
  EXPECT_EQ(lib_alloc_stats().releases, before.releases + 1);
  EXPECT_EQ(lib_alloc_stats().allocations, before.allocations);
  expect_same_values(p3, {0.25, 0.5, 0.125});
  release_coprevalence_scratch();
  EXPECT_EQ(lib_alloc_stats().releases, before.releases + 1);

  // Capacity 0: a call smaller than the old block allocates again, and works.
  EXPECT_NEAR(compute_coprevalence(&p2, &g2, 1.0, 0.2, 0.4), blended(1.0, 0.75 / 0.5, 0.375, 0.2, 0.4), 1e-12);
  EXPECT_EQ(lib_alloc_stats().allocations, before.allocations + 1);
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(Coprevalence, NoConditionsNeedNoScratch) {
  HostVector none({}, {0});
  AllocStats start = lib_alloc_stats();
  EXPECT_DOUBLE_EQ(compute_coprevalence(&none, &none, 0.0, 0.2, 0.4), 1.0);
  EXPECT_EQ(lib_alloc_stats().allocations, start.allocations);
}

// 2^30 conditions need 2^33 bytes, more than a 32-bit size can count: that is
// a failed growth, not a small block written far beyond its end.
TEST_F(Coprevalence, ScratchBeyondTheAddressSpaceIsAnAllocationFailure) {
  HostVector prevalence({0.25}, {1 << 30});
  HostVector progre_prob({1}, {1 << 30});
  EXPECT_EQ(compute_coprevalence(&prevalence, &progre_prob, 1.0, 0.2, 0.4), NA_VALUE);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].text, "COMPUTE_COPREVALENCE allocation failure");
}

}  // namespace
