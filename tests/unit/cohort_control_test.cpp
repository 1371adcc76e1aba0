// The COHORT CONTROL routine: its two look-ups and their messages, and the
// per-call settings of an active record.  The first call's layout and fill
// are in cohort_control_layout_test.cpp.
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

class CohortControl : public unit::LibraryTest {
 protected:
  HostVector level{{10, 20, 30}};
  HostVector time_in_group{{4, 4, 10}};

  // COHORT CONTROL TRANSFER's argument set; null where a call has none.
  double control(const VectorArg* inflow_everywhere, const VectorArg* source_lev, double inflow_at_0,
                 double want_cum, const VectorArg* tig = nullptr) {
    return cohort_control(&level, tig ? tig : &time_in_group, nullptr, nullptr, inflow_everywhere, source_lev,
                          inflow_at_0, 0, 0, want_cum);
  }
  CohortRecord* active_record() {
    return build_record(level, {{{1, 2, 3, 4}, 4}, {{5, 5, 5, 5}, 4}, {{30}, 10}});
  }
  Vec values(const HostVector& v) { return Vec(v.values.begin(), v.values.end()); }
};

// Both look-ups fail the same way: the message, then the level's first value
// poisoned, NA_VALUE, and nothing created or changed.
TEST_F(CohortControl, ALevelOrSourceWithoutCohortShiftIsRefused) {
  struct Case { const char* what; bool level_record; int32_t level_state; bool source_record; int32_t source_state;
                const char* text; } cases[] = {
      {"no record", false, 0, false, 0, "You must have a COHORT SHIFT function for the shifting level"},
      {"steady, no shift", true, COHORT_STEADY_UNREGISTERED, false, 0,
       "You must have a COHORT SHIFT function for the shifting level"},
      {"source without record", true, COHORT_ACTIVE, false, 0,
       "You must have a COHORT SHIFT function for the source level"},
      {"source steady, no shift", true, COHORT_ACTIVE, true, COHORT_STEADY_UNREGISTERED,
       "You must have a COHORT SHIFT function for the source level"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    free_run_state();
    sent().clear();
    level.values = {10, 20, 30};
    HostVector source({7, 8, 9});
    HostVector inflow({1, 1, 1});
    watch(std::addressof(level));
    CohortRecord* rec = nullptr;
    if (c.level_record) {
      rec = build_record(level, {{{1, 2, 3, 4}, 4}, {{5, 5, 5, 5}, 4}, {{30}, 10}}, c.level_state);
      rec->inflow_at_0 = 0.75;
      rec->source_key = time_in_group.values.data();  // any earlier link
    }
    if (c.source_record) build_record(source, {{{7}, 1}, {{8}, 1}, {{9}, 1}}, c.source_state);
    int before = unit::registry_size();
    EXPECT_EQ(control(&inflow, &source, 5, 1), NA_VALUE);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].code, MESSAGE_ERROR);
    EXPECT_EQ(sent()[0].text, c.text);
    EXPECT_EQ(sent()[0].first, 10.0);  // the message comes before the mark
    EXPECT_EQ(level[0], kInf);
    EXPECT_EQ(level[1], 20.0);
    EXPECT_EQ(values(source), (Vec{7, 8, 9}));
    EXPECT_EQ(unit::registry_size(), before);
    if (rec != nullptr) {
      EXPECT_EQ(rec->state, c.level_state);
      EXPECT_EQ(rec->inflow_at_0, 0.75);  // no settings
      EXPECT_EQ(rec->want_cum, 0);
      EXPECT_EQ(rec->source_key, time_in_group.values.data());
      EXPECT_EQ(rec->groups[0].inflow, 0.0);
    }
  }
}

TEST_F(CohortControl, WantCumIsOneOnlyAboveZero) {
  CohortRecord* rec = active_record();
  struct Case { double arg; int32_t stored; } cases[] = {{0.5, 1}, {1, 1}, {0, 0}, {-2, 0}, {kNaN, 0}, {kInf, 1}};
  for (const auto& c : cases) {
    rec->want_cum = 1 - c.stored;
    control(nullptr, nullptr, 0, c.arg);
    EXPECT_EQ(rec->want_cum, c.stored) << c.arg;
  }
}

// Settings are amounts per time step; a call without inflow_everywhere
// leaves the groups' inflows alone, one without source_lev clears the link.
TEST_F(CohortControl, SettingsAreStoredPerTimeStepAtEveryCall) {
  set_dt(0.5);
  CohortRecord* rec = active_record();
  HostVector inflow({2, 0, 1});
  HostVector source({7, 8, 9});
  build_record(source, {{{7}, 1}, {{8}, 1}, {{9}, 1}}, COHORT_REGISTERED);
  EXPECT_EQ(control(&inflow, &source, 3, 1), 10.0);
  EXPECT_EQ(rec->inflow_at_0, 1.5);
  EXPECT_EQ(rec->groups[0].inflow, 1.0);
  EXPECT_EQ(rec->groups[1].inflow, 0.0);
  EXPECT_EQ(rec->groups[2].inflow, 0.5);
  EXPECT_EQ(rec->source_key, source.values.data());
  EXPECT_EQ(rec->want_cum, 1);

  EXPECT_EQ(control(nullptr, nullptr, -1, 0), 10.0);
  EXPECT_EQ(rec->inflow_at_0, -0.5);
  EXPECT_EQ(rec->groups[2].inflow, 0.5);
  EXPECT_EQ(rec->source_key, nullptr);
  EXPECT_EQ(rec->want_cum, 0);
}

// An active record is neither checked nor rebuilt: the result is the first
// group's total, not the level's current value.
TEST_F(CohortControl, AnActiveRecordOnlyTakesTheSettings) {
  CohortRecord* rec = active_record();
  rec->groups[0].total = 12.5;
  level.values = {99, 98, 97};
  HostVector other_lengths({1, 2});
  HostVector unsubscripted({5}, {}, {});
  unsubscripted.dims.n_subscripts = 0;
  AllocStats before = lib_alloc_stats();
  EXPECT_EQ(control(nullptr, nullptr, 1, 1, &other_lengths), 12.5);
  EXPECT_EQ(control(nullptr, nullptr, 1, 1, &unsubscripted), 12.5);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(lib_alloc_stats().allocations, before.allocations);
  EXPECT_EQ(registry_head(), rec);
  EXPECT_EQ(conveyor_of(rec), (Vec{1, 2, 3, 4, 5, 5, 5, 5, 30}));
  EXPECT_EQ(values(level), (Vec{99, 98, 97}));
}

// Unchecked, an inflow argument may be shorter than the chain: only its own
// values are read, the groups beyond it get no inflow.
TEST_F(CohortControl, AShortInflowArgumentIsReadOnlyAsFarAsItReaches) {
  CohortRecord* rec = active_record();
  rec->groups[2].inflow = 9;
  HostVector inflow({2, 4});
  control(&inflow, nullptr, 0, 1);
  EXPECT_EQ(rec->groups[0].inflow, 2.0);
  EXPECT_EQ(rec->groups[1].inflow, 4.0);
  EXPECT_EQ(rec->groups[2].inflow, 0.0);
}

// Any state of the source but COHORT_STEADY_UNREGISTERED is accepted; the
// link is its key.
TEST_F(CohortControl, AnySourceWithACohortShiftIsLinked) {
  CohortRecord* rec = active_record();
  for (int32_t state : {COHORT_ACTIVE, COHORT_REGISTERED, COHORT_LAID_OUT, COHORT_STEADY_REGISTERED}) {
    HostVector source({7, 8, 9});
    CohortRecord* src = build_record(source, {{{7}, 1}, {{8}, 1}, {{9}, 1}}, state);
    rec->source_key = nullptr;
    EXPECT_EQ(control(nullptr, &source, 0, 1), 10.0) << state;
    EXPECT_EQ(rec->source_key, source.values.data()) << state;
    EXPECT_TRUE(sent().empty());
    unlink_cohort(src);
    lib_free(src);
  }
}

}  // namespace
