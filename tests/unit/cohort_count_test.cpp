// COHORT COUNT on records of known layout.  Element j of a chain holds 2^j,
// so every sum names exactly one range of elements.
#include <cfenv>
#include <cmath>

#include "record_builder.h"
#include "unit_support.h"

namespace {

using unit::HostVector;
using unit::RecordShape;

class CohortCount : public unit::LibraryTest {
 protected:
  HostVector level{{0, 0, 0, 0}};

  // A record for level whose element j holds 2^j.
  CohortRecord* chain(const RecordShape& shape) {
    int32_t count = 0;
    for (int32_t n : shape.n_elements) count += n;
    std::vector<double> elements;
    for (int32_t j = 0; j < count; ++j) elements.push_back(std::ldexp(1.0, j));
    return unit::build_record(level.values.data(), shape, COHORT_ACTIVE, elements);
  }
  // The sum of elements first .. end - 1 of such a chain.
  static double range(int32_t first, int32_t end) {
    double s = 0;
    for (int32_t j = first; j < end; ++j) s += std::ldexp(1.0, j);
    return s;
  }
};

// dt 1, durations 5, 5, 10: elements 5, 5 and 1, the chain ends at age 20.
const RecordShape FIVE_FIVE_TEN{{5, 5, 10}, {5, 5, 1}};

TEST_F(CohortCount, CountsTheElementsBetweenTwoAges) {
  chain(FIVE_FIVE_TEN);
  struct Case { double from, to; int32_t first, end; } cases[] = {
      {0, 5, 0, 5},         // the first group's total
      {0, 20, 0, 11},       // the whole chain
      {0, 100, 0, 11},      // beyond the end: to the last element, included
      {10, 14.9, 10, 10},   // the last element counts only from the middle of its group
      {10, 15, 10, 11},
      {2.4, 2.6, 2, 3},     // first half of a step starts, second half ends at the next
      {4.4, 5, 4, 5},
      {4.5, 5, 5, 5},       // half a step rounds up: empty
      {5, 10, 5, 10},       // the group border at 10 belongs to the last group
      {9.6, 12, 10, 10},
      {20, 25, 11, 11},     // from the chain's end: the position after the last element
      {-1.4, 3, 0, 3},      // less than one and a half steps below 0 still rounds to 0
      {-7, 3, 0, 3},        // further below 0: the range starts at element 0
      {-1e300, 1e300, 0, 11},
      {-INFINITY, INFINITY, 0, 11},
      {-10, -3, 0, 0},      // a range wholly below 0 holds nobody
  };
  for (const Case& c : cases)
    EXPECT_EQ(cohort_count(&level, c.from, c.to), range(c.first, c.end)) << c.from << " .. " << c.to;
  EXPECT_TRUE(sent().empty());
}

TEST_F(CohortCount, AnswersNaWhenNoRangeCanBeFound) {
  HostVector other{{1, 2}};
  EXPECT_EQ(cohort_count(&other, 0, 5), NA_VALUE);  // no record at all
  unit::build_registered(other.values.data());
  EXPECT_EQ(cohort_count(&other, 0, 5), NA_VALUE);  // registered only: no groups

  chain(FIVE_FIVE_TEN);
  struct Case { double from, to; } cases[] = {
      {3, 3}, {4, 3}, {NAN, 3}, {3, NAN}, {20.01, 30}, {INFINITY, INFINITY},
  };
  for (const Case& c : cases) EXPECT_EQ(cohort_count(&level, c.from, c.to), NA_VALUE) << c.from << " .. " << c.to;
  EXPECT_TRUE(sent().empty());
}

TEST_F(CohortCount, ReadsEveryStateAndChangesNothing) {
  for (int32_t state : {COHORT_ACTIVE, COHORT_LAID_OUT, COHORT_STEADY_UNREGISTERED, COHORT_STEADY_REGISTERED}) {
    free_run_state();
    CohortRecord* rec = chain(FIVE_FIVE_TEN);
    rec->state = state;
    std::vector<double> before = unit::conveyor_of(rec);
    EXPECT_EQ(cohort_count(&level, 0, 10), range(0, 10)) << state;
    EXPECT_EQ(unit::conveyor_of(rec), before);
    EXPECT_EQ(rec->state, state);
  }
  EXPECT_EQ(level[0], 0.0);
}

// A group of duration 0 spans no age: an age falling to it is placed at its
// first element, without dividing by the duration.  Such a group that is not
// the last has no elements and contributes nothing; a last group of duration
// 0 has its element at the chain's end age.
TEST_F(CohortCount, GroupsOfNoDurationNeitherDivideByZeroNorLeaveTheConveyor) {
  struct Case { double from, to; int32_t first, end; };
  struct Chain { RecordShape shape; std::vector<Case> cases; } chains[] = {
      {{{0, 5, 10}, {0, 5, 1}}, {{0, 3, 0, 3}, {-2, -1, 0, 0}, {-2, 0.2, 0, 0}, {0, 20, 0, 6}}},
      {{{5, 0, 5, 10}, {5, 0, 5, 1}}, {{0, 5, 0, 5}, {5, 10, 5, 10}, {4.9, 5.1, 5, 5}, {4, 20, 4, 11}}},
      {{{5, 5, 0}, {5, 5, 1}}, {{10, 11, 10, 11}, {0, 10, 0, 11}, {0, 9.9, 0, 10}, {9.9, 10, 10, 11}}},
      {{{5, 5, INFINITY}, {5, 5, 1}}, {{12, 1e9, 10, 10}, {11, INFINITY, 10, 11}}},
  };
  for (const Chain& ch : chains) {
    free_run_state();
    chain(ch.shape);
    for (const Case& c : ch.cases) {
      std::feclearexcept(FE_ALL_EXCEPT);
      EXPECT_EQ(cohort_count(&level, c.from, c.to), range(c.first, c.end)) << c.from << " .. " << c.to;
      EXPECT_FALSE(std::fetestexcept(FE_DIVBYZERO)) << c.from << " .. " << c.to;
    }
  }
  // A last group of duration 0 ends the chain where it starts.
  free_run_state();
  chain({{5, 5, 0}, {5, 5, 1}});
  EXPECT_EQ(cohort_count(&level, 10.01, 11), NA_VALUE);
}

}  // namespace
