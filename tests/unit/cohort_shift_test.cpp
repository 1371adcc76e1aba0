// COHORT SHIFT on records built by hand: registration, the state rules, the
// time gate, and each step of a shift (adjustments, other flows, inflows with
// and without a source, the last group, the move, the write-back).
//
// Most fixtures give group 0 three elements [a, b, x] ahead of a last group
// [c], so that after one shift the conveyor reads [inflow_at_0, a', b' | x'+c']
// with want_cum 1: the spread values a', b' are seen directly.
#include <cmath>
#include <limits>
#include <memory>

#include "cohort_records.h"

namespace {

using unit::build_record;
using unit::conveyor_of;
using unit::GroupLayout;
using unit::HostVector;
using Vec = std::vector<double>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class CohortShift : public unit::LibraryTest {
 protected:
  // Builds an active record at time 0 for level and makes the next shift due.
  CohortRecord* active(HostVector& level, const std::vector<GroupLayout>& groups, int32_t want_cum = 1,
                       double inflow_at_0 = 0) {
    set_time(0);
    CohortRecord* rec = build_record(level, groups);
    rec->want_cum = want_cum;
    rec->inflow_at_0 = inflow_at_0;
    set_time(1);
    return rec;
  }
  Vec values(const HostVector& v) { return Vec(v.values.begin(), v.values.end()); }
};

TEST_F(CohortShift, FirstCallRegistersABlankRecordAndLeavesTheLevelAlone) {
  HostVector level({3, 4, 5});
  set_time(2.5);
  EXPECT_EQ(cohort_shift(&level), 3.0);
  EXPECT_EQ(cohort_shift(&level), 3.0);  // a second call finds the record
  ASSERT_EQ(unit::registry_size(), 1);
  CohortRecord* rec = registry_head();
  EXPECT_EQ(rec->key, level.values.data());
  EXPECT_EQ(rec->state, COHORT_REGISTERED);
  EXPECT_EQ(rec->stamp, static_cast<HostReal>(2.5));
  EXPECT_EQ(rec->adjust_pending, 0);
  EXPECT_EQ(rec->group_count, 0);
  EXPECT_EQ(rec->groups, nullptr);
  EXPECT_EQ(rec->element_count, 0);
  EXPECT_EQ(rec->source_key, nullptr);
  EXPECT_EQ(values(level), (Vec{3, 4, 5}));
  EXPECT_TRUE(sent().empty());
}

TEST_F(CohortShift, RegistrationWithoutMemorySaysSoDirectlyAndCreatesNothing) {
  HostVector level({3, 4});
  watch(std::addressof(level));
  lib_alloc_fail_after(1);
  EXPECT_EQ(cohort_shift(&level), NA_VALUE);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].code, MESSAGE_ERROR);
  EXPECT_EQ(sent()[0].text, "allocation failure in COHORT SHIFT");
  EXPECT_EQ(values(level), (Vec{3, 4}));  // not poisoned
  EXPECT_EQ(registry_head(), nullptr);
  // With memory again the next call registers the level.
  EXPECT_EQ(cohort_shift(&level), 3.0);
  EXPECT_EQ(unit::registry_size(), 1);
}

// Every state but COHORT_ACTIVE is left alone, apart from the one step from
// COHORT_STEADY_UNREGISTERED to COHORT_STEADY_REGISTERED.
TEST_F(CohortShift, OnlyAnActiveRecordIsShifted) {
  struct Case { int32_t before, after; bool shifted; } cases[] = {
      {COHORT_ACTIVE, COHORT_ACTIVE, true},
      {COHORT_LAID_OUT, COHORT_LAID_OUT, false},
      {COHORT_STEADY_UNREGISTERED, COHORT_STEADY_REGISTERED, false},
      {COHORT_STEADY_REGISTERED, COHORT_STEADY_REGISTERED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    free_run_state();
    HostVector level({3, 10});
    set_time(0);
    CohortRecord* rec = build_record(level, {{{1, 2}, 2}, {{10}, 10}}, c.before);
    rec->want_cum = 1;
    set_time(1);
    EXPECT_EQ(cohort_shift(&level), c.shifted ? 1.0 : 3.0);
    EXPECT_EQ(rec->state, c.after);
    EXPECT_EQ(conveyor_of(rec), c.shifted ? (Vec{0, 1, 12}) : (Vec{1, 2, 10}));
    EXPECT_EQ(rec->stamp, static_cast<HostReal>(c.shifted ? 1 : 0));
    EXPECT_EQ(values(level), c.shifted ? (Vec{1, 12}) : (Vec{3, 10}));
    EXPECT_EQ(unit::registry_size(), 1);
  }
}

TEST_F(CohortShift, ARegisteredRecordStaysBlank) {
  HostVector level({3, 4});
  set_time(0);
  cohort_shift(&level);
  set_time(1);
  EXPECT_EQ(cohort_shift(&level), 3.0);
  EXPECT_EQ(registry_head()->state, COHORT_REGISTERED);
  EXPECT_EQ(registry_head()->stamp, static_cast<HostReal>(0));
}

// The gate: advance_time strictly above the stamp, in the host's width.
TEST_F(CohortShift, ShiftsOnlyWhenAdvanceTimeHasPassedTheStamp) {
  struct Case { double stamp, advance; bool due; } cases[] = {
      {0, 1, true}, {1, 1, false}, {2, 1, false}, {kNaN, 1, false}, {0, kNaN, false}, {-1, 0, true},
      {0.1, 0.1, false},  // the same host value, whatever its width
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stamp << " vs " << c.advance);
    free_run_state();
    HostVector level({3, 10});
    CohortRecord* rec = build_record(level, {{{1, 2}, 2}, {{10}, 10}});
    rec->want_cum = 1;
    rec->stamp = static_cast<HostReal>(c.stamp);
    gv.advance_time = static_cast<HostReal>(c.advance);
    gv.current_time = 7;
    cohort_shift(&level);
    EXPECT_EQ(conveyor_of(rec), c.due ? (Vec{0, 1, 12}) : (Vec{1, 2, 10}));
    if (c.due) {
      EXPECT_EQ(rec->stamp, static_cast<HostReal>(7));  // current_time, not advance_time
    } else {
      EXPECT_EQ(values(level), (Vec{3, 10}));
    }
  }
}

TEST_F(CohortShift, SeveralCallsAtOneTimeShiftOnce) {
  HostVector level({3, 10});
  CohortRecord* rec = active(level, {{{1, 2}, 2}, {{10}, 10}}, 1, 0.5);
  level.values[0] = 3.5;  // the host integrated the births of the step
  EXPECT_EQ(cohort_shift(&level), 1.5);
  EXPECT_EQ(cohort_shift(&level), 1.5);
  EXPECT_EQ(cohort_shift(&level), 1.5);
  EXPECT_EQ(conveyor_of(rec), (Vec{0.5, 1, 12}));
  set_time(2);
  level.values[0] = 2;
  EXPECT_EQ(cohort_shift(&level), 1.0);
  EXPECT_EQ(conveyor_of(rec), (Vec{0.5, 0.5, 13}));
}

// Without host flows the elements only age: group totals change by what
// crosses group borders, the last group's merge and the new youngest element.
TEST_F(CohortShift, WithoutFlowsTheElementsAgeByOnePosition) {
  HostVector level({10.5, 26, 30});  // group 0 holds the step's births, 0.5
  CohortRecord* rec = active(level, {{{1, 2, 3, 4}, 4}, {{5, 6, 7, 8}, 4}, {{30}, 10}}, 1, 0.5);
  EXPECT_EQ(cohort_shift(&level), 6.5);
  EXPECT_EQ(conveyor_of(rec), (Vec{0.5, 1, 2, 3, 4, 5, 6, 7, 38}));
  EXPECT_EQ(values(level), (Vec{6.5, 22, 38}));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(rec->groups[k].other_flow, 0.0);
  EXPECT_EQ(rec->groups[0].total, 6.5);
}

// The last group: want_cum 1 keeps everybody; want_cum 0 drains at 1 / D(G-1)
// and takes in the leaving element scaled by D(G-2) / D(G-1).
TEST_F(CohortShift, TheLastGroupAccumulatesOrDrains) {
  struct Case { int32_t want_cum; double d_prev, d_last, last; } cases[] = {
      {1, 2, 2, 24},            // 4 + 20
      {0, 2, 2, 14},            // 4 × 2/2 + (1 − 1/2) × 20: receives exactly c[P]
      {0, 2, 4, 17},            // 4 × 2/4 + (1 − 1/4) × 20
      {1, 2, 4, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.want_cum << " " << c.d_prev << " " << c.d_last);
    free_run_state();
    HostVector level({3, 7, 20});
    CohortRecord* rec = active(level, {{{1, 2}, 2}, {{3, 4}, c.d_prev}, {{20}, c.d_last}}, c.want_cum);
    cohort_shift(&level);
    EXPECT_EQ(conveyor_of(rec), (Vec{0, 1, 2, 3, c.last}));
    EXPECT_EQ(values(level), (Vec{1, 5, c.last}));
  }
}

TEST_F(CohortShift, HostFlowsAreTakenInProportionWhenLostAndEvenlyWhenGained) {
  struct Case { const char* what; Vec group0; double v0; Vec after; } cases[] = {
      {"loss in proportion", {1, 2, 5}, 4, {0, 0.5, 1, 12.5}},
      {"gain evenly", {1, 2, 5}, 11, {0, 2, 3, 16}},
      {"loss from an empty group, evenly", {0, 0, 0}, -3, {0, -1, -1, 9}},
      {"loss from a negative total, evenly", {1, -4, 0}, -6, {0, 0, -5, 9}},
      {"a loss beyond the total is not clamped", {1, 2, 5}, -8, {0, -1, -2, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    free_run_state();
    HostVector level({c.v0, 10});
    CohortRecord* rec = active(level, {{c.group0, 3}, {{10}, 10}});
    cohort_shift(&level);
    EXPECT_EQ(conveyor_of(rec), c.after);
    EXPECT_EQ(rec->groups[0].other_flow, c.v0 - (c.group0[0] + c.group0[1] + c.group0[2]));
  }
}

// The library's own inflows are part of the host's change and are not taken
// as other flow; the other flow is spread first, from the last shift's total.
TEST_F(CohortShift, OwnInflowsAreRemovedFromTheChangeAndSpreadAfterIt) {
  HostVector level({7, 10 + 2 + 0.5});
  CohortRecord* rec = active(level, {{{1, 2, 5}, 3}, {{10}, 10}}, 1, 0.25);
  rec->groups[0].inflow = 3;
  rec->groups[1].inflow = 2;
  level.values[0] = 8 - 4 + 3 + 0.25;  // a loss of 4, the group inflow and the births
  cohort_shift(&level);
  EXPECT_EQ(rec->groups[0].other_flow, -4.0);
  EXPECT_EQ(rec->groups[1].other_flow, 0.5);
  // [0.5, 1, 2.5] after the loss, then 1 each; the last group 10 + 0.5 + 2.
  EXPECT_EQ(conveyor_of(rec), (Vec{0.25, 1.5, 2, 3.5 + 12.5}));
}

class CohortShiftSource : public CohortShift {
 protected:
  // A level of four groups whose group 2 receives an inflow of 3; the
  // elements of group 2 after the shift tell how it was spread: evenly
  // gives [2, 3, 6], the profile [0, 1, 2] gives [1, 3, 7].
  HostVector level{{8, 2, 11, 10}};
  CohortRecord* rec = nullptr;
  void SetUp() override {
    CohortShift::SetUp();
    reset();
  }
  void reset() {
    free_run_state();
    level.values = {8, 2, 11, 10};
    rec = active(level, {{{1, 2, 5}, 3}, {{1, 1}, 2}, {{1, 2, 5}, 3}, {{10}, 10}});
    rec->groups[2].inflow = 3;
  }
  Vec group2_after_shift() {
    cohort_shift(&level);
    // Aged by one: group 2's first two elements moved to positions 6 and 7
    // and its oldest merged into the last group.
    double* c = cohort_conveyor(rec);
    return Vec{c[6], c[7], level.values[2]};
  }
  // [spread e0, e1, e2] as seen after ageing: e0, e1 and the group total.
  static Vec seen(Vec e) { return Vec{e[0], e[1], e[0] + e[1] + 1}; }  // + the element from group 1
};

TEST_F(CohortShiftSource, TheInflowTakesTheSourcesProfileWithinTheGroup) {
  HostVector source_level({4, 2, 3, 10});
  build_record(source_level, {{{2, 1, 1}, 3}, {{1, 1}, 2}, {{0, 1, 2}, 3}, {{10}, 10}});
  rec->source_key = source_level.values.data();
  EXPECT_EQ(group2_after_shift(), seen({1, 3, 7}));
  EXPECT_EQ(Vec(source_level.values.begin(), source_level.values.end()), (Vec{4, 2, 3, 10}));
}

TEST_F(CohortShiftSource, WithoutAUsableProfileTheInflowIsSpreadEvenly) {
  struct Case { const char* what; std::vector<GroupLayout> source; int32_t state; int32_t group_count; } cases[] = {
      {"source total 0", {{{1}, 3}, {{1, 1}, 2}, {{0, 0, 0}, 3}, {{10}, 10}}, COHORT_ACTIVE, 4},
      {"source total negative", {{{1}, 3}, {{1, 1}, 2}, {{1, -2, 0}, 3}, {{10}, 10}}, COHORT_ACTIVE, 4},
      {"fewer elements in the group", {{{1}, 3}, {{1, 1}, 2}, {{0, 1}, 3}, {{0}, 3}, {{10}, 10}}, COHORT_ACTIVE, 5},
      // The block has a group 2, but the record says two groups only.
      {"fewer groups", {{{1}, 3}, {{1, 1}, 2}, {{0, 1, 2}, 3}, {{10}, 10}}, COHORT_ACTIVE, 2},
      {"a layout whose fill failed", {{{1}, 3}, {{1, 1}, 2}, {{0, 1, 2}, 3}, {{10}, 10}}, COHORT_LAID_OUT, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    HostVector source_level({1, 2, 3, 4, 5});
    CohortRecord* src = build_record(source_level, c.source, c.state);
    src->group_count = c.group_count;
    rec->source_key = source_level.values.data();
    EXPECT_EQ(group2_after_shift(), seen({2, 3, 6}));
  }
}

TEST_F(CohortShiftSource, ASourceWithoutRecordOrOnlyRegisteredSpreadsEvenly) {
  HostVector source_level({1, 2, 3, 4});
  rec->source_key = source_level.values.data();
  EXPECT_EQ(group2_after_shift(), seen({2, 3, 6}));  // no record at all
  cohort_shift(&source_level);                      // registered: no groups
  set_time(2);
  level.values[2] = 6 + 3;
  cohort_shift(&level);
  double* c = cohort_conveyor(rec);  // [1, 2, 3] + 1 each, aged by one
  EXPECT_EQ(c[6], 2.0);
  EXPECT_EQ(c[7], 3.0);
}

// A source group with more elements than the level's: the profile is the
// first n elements, and exactly the inflow is added.
TEST_F(CohortShiftSource, ALongerSourceGroupShapesByTheElementsRead) {
  HostVector source_level({4, 2, 3, 10});
  build_record(source_level, {{{2}, 3}, {{1, 1}, 2}, {{0, 1, 2, 99}, 3}, {{10}, 10}});
  rec->source_key = source_level.values.data();
  EXPECT_EQ(group2_after_shift(), seen({1, 3, 7}));
}

// A level as its own source: the profile is the group as it stands after its
// other flow, and exactly the inflow is added.
TEST_F(CohortShiftSource, ALevelCanShapeItsOwnInflow) {
  rec->source_key = level.values.data();
  level.values[2] = 8 - 4 + 3;  // a loss of 4 and the inflow of 3
  // [0.5, 1, 2.5] after the loss, then × (1 + 3/4).
  EXPECT_EQ(group2_after_shift(), seen({0.875, 1.75, 4.375}));
}

// The link is held by key: a source record replaced since the link was set
// is found anew, never the freed one.
TEST_F(CohortShiftSource, AReplacedSourceIsFoundByItsKey) {
  HostVector source_level({4, 2, 3, 10});
  CohortRecord* old_src = build_record(source_level, {{{2, 1, 1}, 3}, {{1, 1}, 2}, {{2, 0, 1}, 3}, {{10}, 10}});
  rec->source_key = source_level.values.data();
  unlink_cohort(old_src);
  lib_free(old_src);
  build_record(source_level, {{{2, 1, 1}, 3}, {{1, 1}, 2}, {{0, 1, 2}, 3}, {{10}, 10}});
  EXPECT_EQ(group2_after_shift(), seen({1, 3, 7}));
}

TEST_F(CohortShift, PendingAdjustmentsAreAppliedOnce) {
  HostVector level({8, 0, 10});
  CohortRecord* rec = active(level, {{{1, 2, 5}, 3}, {{0, 0}, 2}, {{10}, 10}});
  rec->groups[0].adjust = 8;   // doubles every element
  rec->groups[1].adjust = 4;   // into an empty group: evenly
  rec->groups[2].adjust = -5;  // halves the last group
  rec->adjust_pending = 1;
  cohort_shift(&level);
  EXPECT_EQ(rec->adjust_pending, 0);
  // [2, 4, 10 | 2, 2 | 5], no other flow, then aged.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(rec->groups[k].other_flow, 0.0) << k;
  EXPECT_EQ(conveyor_of(rec), (Vec{0, 2, 4, 10, 2, 2 + 5}));
  EXPECT_EQ(values(level), (Vec{6, 12, 7}));
  EXPECT_EQ(rec->groups[0].adjust, 8.0);  // the values stay, only the flag is cleared
  // The next shift does not apply them again.
  set_time(2);
  cohort_shift(&level);
  EXPECT_EQ(conveyor_of(rec), (Vec{0, 0, 2, 4, 10, 9}));
}

// The adjusted level value is stored in the host's width, and the other flow
// is taken from what was stored.
TEST_F(CohortShift, TheAdjustedLevelValueIsRoundedToTheHostsWidth) {
  HostVector level({8, 10});
  CohortRecord* rec = active(level, {{{1, 2, 5}, 3}, {{10}, 10}});
  rec->groups[0].adjust = 0.1;
  rec->adjust_pending = 1;
  cohort_shift(&level);
  double stored = static_cast<HostReal>(8.1);
  EXPECT_EQ(rec->groups[0].other_flow, (stored - (0.1 + 8.0)) - 0.0);
}

// A group shorter than half a time step has no elements: its flows are
// dropped and its level value comes back as 0.
TEST_F(CohortShift, AGroupWithoutElementsTakesNothing) {
  HostVector level({3, 7 + 3, 10, 10});
  CohortRecord* rec = active(level, {{{1, 2}, 2}, {{}, 0.25}, {{5, 5}, 2}, {{10}, 10}});
  rec->groups[1].inflow = 3;
  rec->groups[1].adjust = 2;
  rec->adjust_pending = 1;
  cohort_shift(&level);
  EXPECT_EQ(conveyor_of(rec), (Vec{0, 1, 2, 5, 15}));
  EXPECT_EQ(values(level), (Vec{1, 0, 7, 15}));
  EXPECT_EQ(rec->groups[1].total, 0.0);
}

// All groups but the last without elements: nothing to age, so the shift
// only spreads the last group's flows.
TEST_F(CohortShift, AChainOfOneElementOnlyKeepsItsLastGroup) {
  for (int32_t want_cum : {0, 1}) {
    SCOPED_TRACE(want_cum);
    free_run_state();
    HostVector level({4, 25});
    CohortRecord* rec = active(level, {{{}, 0.25}, {{20}, 10}}, want_cum, 3);
    EXPECT_EQ(rec->element_count, 1);
    EXPECT_EQ(cohort_shift(&level), 0.0);
    EXPECT_EQ(conveyor_of(rec), (Vec{25}));
    EXPECT_EQ(values(level), (Vec{0, 25}));
    EXPECT_EQ(rec->inflow_at_0, 3.0);
  }
}

TEST_F(CohortShift, ShutdownFreesEveryRecordAndAnEmptyRegistryIsFine) {
  HostVector a({1, 2}), b({3, 4});
  cohort_shift(&a);
  build_record(b, {{{1}, 1}, {{3}, 1}});
  AllocStats before = lib_alloc_stats();
  free_run_state();
  EXPECT_EQ(lib_alloc_stats().releases - before.releases, 2);
  EXPECT_EQ(registry_head(), nullptr);
  free_run_state();
  free_run_state();
  EXPECT_EQ(lib_alloc_stats().releases - before.releases, 2);
}

}  // namespace
