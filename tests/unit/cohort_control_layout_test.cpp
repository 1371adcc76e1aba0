// The first COHORT CONTROL call of a level: the record replaced by its layout
// and filled, or a prevalence-filled record taken over; what a failure leaves;
// source links made before or across a layout.
#include <cmath>
#include <limits>
#include <memory>

#include "cohort_records.h"

namespace {

using unit::build_record;
using unit::conveyor_of;
using unit::HostVector;
using Vec = std::vector<double>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The fill of 10, 20, 30 over groups of 4, 4 and 10 time steps.
const Vec kProfileFill = {25.0 / 16, 35.0 / 16, 45.0 / 16, 55.0 / 16, 65.0 / 16, 75.0 / 16, 85.0 / 16, 95.0 / 16, 30};

void expect_near(const Vec& actual, const Vec& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-12) << "element " << i;
}

class CohortControlFirstCall : public unit::LibraryTest {
 protected:
  HostVector level{{10, 20, 30}};
  HostVector time_in_group{{4, 4, 10}};
  HostVector inflows{{2, 0, 1}};

  double control(double inflow_at_0, double want_cum, const VectorArg* tig = nullptr, double elmcount = 0) {
    return cohort_control(&level, tig ? tig : &time_in_group, nullptr, nullptr, nullptr, nullptr, inflow_at_0,
                          elmcount, 0, want_cum);
  }
  double transfer(const VectorArg* source, double inflow_at_0) {
    return cohort_control(&level, &time_in_group, nullptr, nullptr, &inflows, source, inflow_at_0, 0, 0, 1);
  }
  // The settings a failed call must not have stored.
  void expect_no_settings(const CohortRecord* rec) {
    EXPECT_EQ(rec->want_cum, 0);
    EXPECT_EQ(rec->inflow_at_0, 0.0);
    EXPECT_EQ(rec->source_key, nullptr);
    for (int32_t k = 0; k < rec->group_count; ++k) EXPECT_EQ(rec->groups[k].inflow, 0.0);
  }
};

// A registered (or failed, laid-out) record is replaced: the new one is the
// registry's head, the old one is gone, the fill and the settings follow.
TEST_F(CohortControlFirstCall, ARegisteredOrLaidOutRecordIsReplacedAndFilled) {
  for (bool after_failed_fill : {false, true}) {
    SCOPED_TRACE(after_failed_fill ? "laid out" : "registered");
    free_run_state();
    HostVector other({1, 2});
    cohort_shift(&level);
    cohort_shift(&other);
    if (after_failed_fill) {
      HostVector bad_tig({4, kNaN, 10});
      EXPECT_EQ(control(0, 1, &bad_tig), NA_VALUE);
      ASSERT_EQ(registry_head()->state, COHORT_LAID_OUT);
      sent().clear();
    }
    AllocStats before = lib_alloc_stats();
    EXPECT_EQ(control(3, 0.5), 10.0);
    EXPECT_EQ(lib_alloc_stats().releases - before.releases, 1);  // the replaced record
    EXPECT_EQ(lib_alloc_stats().allocations - before.allocations, 1);
    ASSERT_EQ(unit::registry_size(), 2);
    CohortRecord* rec = registry_head();
    EXPECT_EQ(rec->key, level.values.data());
    EXPECT_EQ(rec->next->key, other.values.data());
    EXPECT_EQ(rec->state, COHORT_ACTIVE);
    expect_near(conveyor_of(rec), kProfileFill);
    EXPECT_EQ(rec->want_cum, 1);
    EXPECT_EQ(rec->inflow_at_0, 3.0);
    EXPECT_EQ(Vec(level.values.begin(), level.values.end()), (Vec{10, 20, 30}));
    EXPECT_TRUE(sent().empty());
  }
}

// The fill's failure is told to the host directly: nothing is marked, the
// record stays laid out, the settings are not stored.
TEST_F(CohortControlFirstCall, AFailedFillLeavesALaidOutRecordWithoutSettings) {
  cohort_shift(&level);
  watch(std::addressof(level));
  HostVector bad_tig({4, kNaN, 10});
  EXPECT_EQ(control(3, 1, &bad_tig), NA_VALUE);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].code, MESSAGE_ERROR);
  EXPECT_EQ(sent()[0].text, "For COHORT_CONTROL... internal error ");
  EXPECT_EQ(level[0], 10.0);
  ASSERT_EQ(unit::registry_size(), 1);
  EXPECT_EQ(registry_head()->state, COHORT_LAID_OUT);
  expect_no_settings(registry_head());
}

// A layout that refuses its arguments leaves the record as it was.
TEST_F(CohortControlFirstCall, ARefusedLayoutChangesNothing) {
  cohort_shift(&level);
  CohortRecord* rec = registry_head();
  EXPECT_EQ(control(3, 1, nullptr, 1.2), NA_VALUE);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].text, "For COHORT_CONTROL... Level must contain at least 2 groups");
  EXPECT_EQ(level[0], kInf);
  EXPECT_EQ(registry_head(), rec);
  EXPECT_EQ(rec->state, COHORT_REGISTERED);
  EXPECT_EQ(rec->inflow_at_0, 0.0);
}

TEST_F(CohortControlFirstCall, WithoutMemoryForTheLayoutTheLevelLosesItsRecord) {
  cohort_shift(&level);
  lib_alloc_fail_after(1);
  EXPECT_EQ(control(3, 1), NA_VALUE);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].text, "allocation failure in COHORT_CONTROL...");
  EXPECT_EQ(level[0], kInf);
  EXPECT_EQ(registry_head(), nullptr);
  // COHORT SHIFT registers it again; the next call builds the chain.
  level.values[0] = 10;
  cohort_shift(&level);
  sent().clear();
  EXPECT_EQ(control(3, 1), 10.0);
  EXPECT_TRUE(sent().empty());
}

// init_time_in_group missing beside init_lev cannot come through the
// catalogue, only from a caller of the routine.
TEST_F(CohortControlFirstCall, InitLevWithoutInitTimeInGroupIsAnInternalError) {
  cohort_shift(&level);
  HostVector init_lev({4, 6, 8, 8, 50});
  watch(std::addressof(level));
  EXPECT_EQ(cohort_control(&level, &time_in_group, &init_lev, nullptr, nullptr, nullptr, 0, 0, 0, 1), NA_VALUE);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].text, "For COHORT_CONTROL... internal error 1");
  EXPECT_EQ(sent()[0].first, 10.0);
  EXPECT_EQ(level[0], kInf);
}

// A record a prevalence function filled, with a COHORT SHIFT, is taken over
// as it stands when the group counts agree; otherwise it is left alone.
TEST_F(CohortControlFirstCall, ASteadyRecordIsTakenOverInPlace) {
  HostVector other({1, 2});
  CohortRecord* rec = build_record(level, {{{1, 2, 3, 5}, 4}, {{5, 5, 5, 5}, 4}, {{7}, 10}},
                                   COHORT_STEADY_REGISTERED);
  cohort_shift(&other);
  EXPECT_EQ(control(3, 1), 11.0);  // its own total of group 0, not the level's value
  EXPECT_EQ(rec->state, COHORT_ACTIVE);
  EXPECT_EQ(conveyor_of(rec), (Vec{1, 2, 3, 5, 5, 5, 5, 5, 7}));
  EXPECT_EQ(rec->inflow_at_0, 3.0);
  EXPECT_EQ(registry_head()->next, rec);  // its place in the registry stays

  free_run_state();
  watch(std::addressof(level));
  rec = build_record(level, {{{1, 2, 3, 4}, 4}, {{7}, 10}}, COHORT_STEADY_REGISTERED);
  EXPECT_EQ(control(3, 1), NA_VALUE);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].text, "Check elmcount matches in COHORT CONTROL... and COMP SS PREVALENCE");
  EXPECT_EQ(level[0], kInf);
  EXPECT_EQ(rec->state, COHORT_STEADY_REGISTERED);
  EXPECT_EQ(conveyor_of(rec), (Vec{1, 2, 3, 4, 7}));
  expect_no_settings(rec);
}

// A level that is its own source: the fill's source is the level's new
// record (so the even fill), and the link names the level itself.
TEST_F(CohortControlFirstCall, ALevelIsItsOwnSourceThroughItsNewRecord) {
  cohort_shift(&level);
  EXPECT_EQ(transfer(&level, 0), 10.0);
  ASSERT_EQ(unit::registry_size(), 1);
  CohortRecord* rec = registry_head();
  EXPECT_EQ(conveyor_of(rec), (Vec{2.5, 2.5, 2.5, 2.5, 5, 5, 5, 5, 30}));
  EXPECT_EQ(rec->source_key, level.values.data());
  EXPECT_EQ(find_cohort(rec->source_key), rec);
}

// The source's own first call comes after the linking call in the same time
// step and replaces the record the link was made to: the shift uses the new
// record.
TEST_F(CohortControlFirstCall, TheShiftFollowsASourceReplacedAfterTheLink) {
  HostVector source({10, 20, 30});
  cohort_shift(&level);
  cohort_shift(&source);
  EXPECT_EQ(transfer(&source, 1), 10.0);
  EXPECT_EQ(cohort_control(&source, &time_in_group, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 1), 10.0);
  CohortRecord* new_source = find_cohort(source.values.data());
  ASSERT_NE(new_source, nullptr);
  EXPECT_EQ(new_source->state, COHORT_ACTIVE);
  for (CohortRecord* r = registry_head(); r != nullptr; r = r->next) {
    if (r != new_source) {
      EXPECT_NE(r->key, source.values.data());  // the registered one is gone
    }
  }
  // A profile only the new record has: everything in group 0's oldest element.
  double* s = new_source->groups[0].first;
  s[0] = s[1] = s[2] = 0;
  s[3] = 10;
  CohortRecord* rec = find_cohort(level.values.data());
  Vec before = conveyor_of(rec);
  set_time(1);
  level.values[0] = 10 + 1 + 2;  // births and the group inflow of the step
  level.values[2] = 30 + 1;
  cohort_shift(&level);
  // The whole inflow of 2 went to the oldest element of group 0, which moved
  // into group 1.
  Vec c = conveyor_of(rec);
  EXPECT_DOUBLE_EQ(c[4], before[3] + 2);
  EXPECT_DOUBLE_EQ(c[1] + c[2] + c[3], before[0] + before[1] + before[2]);
}

}  // namespace
