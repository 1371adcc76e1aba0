// Hazardous host input that no function's own tests cover.  (The faults the
// host fuzzers found have their regression tests beside the functions, and
// the fuzzers' own inputs are kept in fuzz/regressions.)
#include <cmath>
#include <limits>
#include <string>

#include "stats/stats.h"
#include "unit_support.h"

namespace {

using unit::HostVector;

class Hazards : public unit::LibraryTest {};

// A host's subscript count outside what a DimInfo has room for is held to
// it: below 0 the argument counts as unsubscripted, above 8 as having 8, and
// no dimension entry beyond the record is read.
TEST_F(Hazards, SubscriptCountsOutsideTheRecordAreHeldToIt) {
  for (int16_t n : {int16_t(-1), std::numeric_limits<int16_t>::min()}) {
    SCOPED_TRACE(n);
    free_run_state();
    sent().clear();
    HostVector level({10, 20, 30});
    HostVector time_in_group({4, 4, 10});
    HostVector data({1, 2, 3});
    level.dims.n_subscripts = n;
    cohort_shift(&level);
    EXPECT_EQ(cohort_control(&level, &time_in_group, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0), NA_VALUE);
    EXPECT_EQ(cohort_adjust(&level, &data), NA_VALUE);
    std::vector<std::string> texts;
    for (const unit::Sent& m : sent()) texts.push_back(m.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Must have at least 1 subscripts for level to use this function",
                                                "LHS must be subscripted"}));
  }
  for (int16_t n : {int16_t(9), std::numeric_limits<int16_t>::max()}) {
    SCOPED_TRACE(n);
    sent().clear();
    // Dimension 8, the last there is room for, carries the conditions.
    HostVector prevalence({0.1, 0.2, 0.3});
    prevalence.dims.n_subscripts = n;
    prevalence.dims.extent[7] = 3;
    prevalence.dims.stride[7] = 1;
    prevalence.dims.family_id[7] = 1;
    HostVector codes({1, 1, 1});
    EXPECT_NEAR(compute_coprevalence(&prevalence, &codes, 1.0, 0.2, 0.4), 1.25, 1e-6);  // float inputs in the single build
    EXPECT_TRUE(sent().empty());
  }
}

// A time that is not a number never passes a stamp: a chain laid out at such
// a time, or asked to shift at one, is not aged and its level is left as the
// host integrated it.
TEST_F(Hazards, ATimeThatIsNotANumberNeverShifts) {
  HostVector level({10, 20, 30});
  HostVector time_in_group({4, 4, 10});
  auto start = [&](double t) {
    free_run_state();
    level.values = {10, 20, 30};
    set_time(t);
    cohort_shift(&level);
    ASSERT_EQ(cohort_control(&level, &time_in_group, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0), 10.0);
  };
  start(NAN);
  set_time(1);
  level.values[0] = 12;
  EXPECT_EQ(cohort_shift(&level), 12.0);
  EXPECT_EQ(level[1], 20.0);
  start(0);
  gv.advance_time = NAN;
  level.values[0] = 12;
  EXPECT_EQ(cohort_shift(&level), 12.0);
  EXPECT_EQ(level[1], 20.0);
  set_time(1);
  cohort_shift(&level);
  EXPECT_NE(level[1], 20.0) << "a number again: the chain ages";
  EXPECT_TRUE(sent().empty());
}

}  // namespace
