// fill_cohort: the three methods and their choice, element by element, on a
// record laid out by layout_cohort as COHORT CONTROL would have it; the one
// failure; and the groups without elements or without initial contents.
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "unit_support.h"

namespace {

using unit::HostVector;
using Groups = std::vector<std::vector<double>>;  // expected elements, group by group, youngest first

// Kept apart from 0, which is a case of its own in the table: a source record that exists but has
// no groups yet.
constexpr int NO_SOURCE = -1;

// One row of the table. The defaulted members let a row stop as soon as the rest is absent, so
// their order is the order in which rows must give them. Expected has one inner vector for each
// level group, an empty one where the group gets no elements, because its size is compared with
// the group count.
struct FillCase {
  const char* what;
  double dt;
  std::vector<double> level, time_in_group;
  Groups expected;
  // Absent means that a null pointer is passed, which is different from an argument holding zeros.
  std::optional<std::vector<double>> inflow_everywhere = {};
  double inflow_at_0 = 0;
  int source_groups = NO_SOURCE;  // group_count of the source record, when there is one
  // Either both are given or neither, and the two have equal lengths: one duration and one content
  // for each initial group.
  std::optional<std::vector<double>> init_time_in_group = {}, init_lev = {};
};

std::vector<double> repeat(double v, int n) { return std::vector<double>(n, v); }

// Each value is computed from k rather than by adding up, so rounding does not build along the
// row. For example, ramp(0.75, 1.0 / 7, 8) ends at 0.75 + 7/7 = 1.75 and sums to 8 * 1.25 = 10.
std::vector<double> ramp(double from, double step, int n) {
  std::vector<double> v;
  for (int k = 0; k < n; ++k) v.push_back(from + k * step);
  return v;
}

// The groups hold 10/4 = 2.5 and 20/4 = 5 per element. The line crosses their border at the mean,
// 3.75 = 60/16, halfway between 55/16 and 65/16. The sums stay 160/16 = 10 and 320/16 = 20, and
// the last group keeps its 30 in a single element.
const Groups FIRST_EXAMPLE = {{25.0 / 16, 35.0 / 16, 45.0 / 16, 55.0 / 16},
                              {65.0 / 16, 75.0 / 16, 85.0 / 16, 95.0 / 16},
                              {30}};
// From the youngest to the oldest element a group rises by its inflow per time step, centred on
// its mean. Group 0 has mean 2.5 and inflow 2, so it runs from 1.5 to 3.5 in three steps of 2/3.
// Group 1 has no inflow and is flat at 5. At dt 0.5 the same inflow is 1 per step over 8 elements
// of mean 1.25, hence 0.75 to 1.75.
const Groups RAMP_EXAMPLE = {{1.5, 13.0 / 6, 17.0 / 6, 3.5}, repeat(5, 4), {30}};
const std::vector<double> FIRST_V = {10, 20, 30}, FIRST_T = {4, 4, 10};

// The rows that test the choice of method share one level and one set of durations, so only the
// choice can change their result. With initial groups, the contents are scaled to the level's
// value: 20 over initial contents of 8 + 8 gives the factor 20/16 = 1.25, and elements of 8 become
// 10.
const FillCase CASES[] = {
    // Profile over the level's own groups.
    {"profile", 1, FIRST_V, FIRST_T, FIRST_EXAMPLE},
    {"two groups: the older end uses the last group per step", 1, {10, 30}, {4, 10},
     {{37.0 / 16, 39.0 / 16, 41.0 / 16, 43.0 / 16}, {30}}},
    {"triangle, oldest end held at 0", 1, {12, 30, 6, 40}, {3, 3, 3, 10},
     {{2, 4, 6}, {8, 44.0 / 3, 22.0 / 3}, {4, 2, 0}, {40}}},
    {"youngest end lifted to 0", 1, {5, 50, 20}, {4, 5, 6},
     {{0, 5.0 / 6, 5.0 / 3, 2.5}, {6.5, 8.25, 10, 11.75, 13.5}, {20}}},
    {"flat because of a dip", 1, {30, 3, 30, 50}, {3, 3, 3, 10}, {{13, 10, 7}, {1, 1, 1}, {7, 10, 13}, {50}}},
    {"flat by the even-count rule", 1, {24, 8, 24, 50}, {4, 4, 4, 10},
     {{7.5, 6.5, 5.5, 4.5}, {2, 2, 2, 2}, {4.5, 5.5, 6.5, 7.5}, {50}}},
    // Ramp, and what takes precedence over it.
    {"ramp", 1, FIRST_V, FIRST_T, RAMP_EXAMPLE, std::vector<double>{2, 0, 1}},
    {"ramp at dt 0.5", 0.5, FIRST_V, FIRST_T, {ramp(0.75, 1.0 / 7, 8), repeat(2.5, 8), {30}},
     std::vector<double>{2, 0, 1}},
    {"inflow at 0 gives the profile", 1, FIRST_V, FIRST_T, FIRST_EXAMPLE, std::vector<double>{2, 0, 1}, 1},
    {"source of as many groups: even", 1, FIRST_V, FIRST_T, {repeat(2.5, 4), repeat(5, 4), {30}},
     std::vector<double>{2, 0, 1}, 0, 3},
    {"source only registered: ramp", 1, FIRST_V, FIRST_T, RAMP_EXAMPLE, std::vector<double>{2, 0, 1}, 0, 0},
    {"source of other groups: ramp", 1, FIRST_V, FIRST_T, RAMP_EXAMPLE, std::vector<double>{2, 0, 1}, 0, 4},
    {"source of other groups, inflow at 0: profile", 1, FIRST_V, FIRST_T, FIRST_EXAMPLE,
     std::vector<double>{2, 0, 1}, 1, 4},
    // Profile over initial groups.
    {"initial groups, factors 1 and 1.25", 1, {10, 20, 50}, {2, 2, 10}, {{4, 6}, {10, 10}, {50}}, {}, 0, NO_SOURCE,
     std::vector<double>{1, 1, 1, 1, 10}, std::vector<double>{4, 6, 8, 8, 50}},
    {"initial groups, factors 1 and 1.5", 1, {30, 60, 100}, {6, 6, 10},
     {{20.0 / 9, 10.0 / 3, 40.0 / 9, 50.0 / 9, 20.0 / 3, 70.0 / 9}, {80.0 / 9, 100.0 / 9, 10, 10, 10, 10}, {100}},
     {}, 0, NO_SOURCE, std::vector<double>{3, 3, 3, 3, 10}, std::vector<double>{10, 20, 20, 20, 100}},
    {"initial groups, the last filled one looks at the next", 1, {30, 60, 100}, {6, 6, 10},
     {{20.0 / 9, 10.0 / 3, 40.0 / 9, 50.0 / 9, 20.0 / 3, 70.0 / 9},
      {80.0 / 9, 100.0 / 9, 10, 10, 25.0 / 3, 35.0 / 3},
      {100}},
     {}, 0, NO_SOURCE, std::vector<double>{3, 3, 3, 3, 4, 6}, std::vector<double>{10, 20, 20, 20, 40, 60}},
    {"initial groups, a level group of value 0", 1, {10, 0, 50}, {2, 2, 10}, {{4, 6}, {0, 0}, {50}}, {}, 0,
     NO_SOURCE, std::vector<double>{1, 1, 1, 1, 10}, std::vector<double>{4, 6, 8, 8, 50}},
    {"initial groups, value 0 over contents summing to 0", 1, {10, 0, 50}, {2, 2, 10}, {{4, 6}, {0, 0}, {50}}, {},
     0, NO_SOURCE, std::vector<double>{1, 1, 1, 1, 10}, std::vector<double>{4, 6, 0, 0, 50}},
    // Groups without elements take no room and are no neighbours.
    {"own group without elements", 1, {10, 5, 20, 30}, {4, 0.25, 4, 10},
     {FIRST_EXAMPLE[0], {}, FIRST_EXAMPLE[1], {30}}},
    {"own group of negative duration", 1, {10, 5, 20, 30}, {4, -3, 4, 10},
     {FIRST_EXAMPLE[0], {}, FIRST_EXAMPLE[1], {30}}},
    {"first own group without elements", 1, {5, 10, 20, 30}, {0.25, 4, 4, 10},
     {{}, FIRST_EXAMPLE[0], FIRST_EXAMPLE[1], {30}}},
    {"last group shorter than half a step: no neighbour on either side", 1, {10, 30}, {4, 0.25},
     {repeat(2.5, 4), {30}}},
    {"initial group without elements gives none of its group's value", 1, {10, 20, 50}, {2, 2, 10},
     {{4, 6}, {10, 10}, {50}}, {}, 0, NO_SOURCE, std::vector<double>{1, 0.0625, 1, 1, 1, 10},
     std::vector<double>{4, 2, 6, 8, 8, 50}},
    {"initial group without elements after the walk is skipped", 1, {30, 60, 100}, {6, 6, 10},
     {{20.0 / 9, 10.0 / 3, 40.0 / 9, 50.0 / 9, 20.0 / 3, 70.0 / 9},
      {80.0 / 9, 100.0 / 9, 10, 10, 25.0 / 3, 35.0 / 3},
      {100}},
     {}, 0, NO_SOURCE, std::vector<double>{3, 3, 3, 3, 0.0625, 4, 6}, std::vector<double>{10, 20, 20, 20, 7, 40, 60}},
    // A level group with a value over initial contents that sum to 0 is
    // filled evenly, and is its neighbours' neighbour with that even value.
    {"initial contents summing to 0 under a value", 1, {30, 20, 50}, {6, 4, 10},
     {{20.0 / 9, 30.0 / 9, 40.0 / 9, 50.0 / 9, 25.0 / 3, 55.0 / 9}, {5, 5, 5, 5}, {50}}, {}, 0, NO_SOURCE,
     std::vector<double>{3, 3, 2, 2, 10}, std::vector<double>{10, 20, 3, -3, 50}},
    {"no neighbour past the walk when the group before it fills evenly without elements", 1, {30, 20, 50},
     {6, 0.0625, 10}, {ramp(20.0 / 9, 10.0 / 9, 6), {}, {50}}, {}, 0, NO_SOURCE,
     std::vector<double>{3, 3, 0.0625, 4, 6}, std::vector<double>{10, 20, 5, 40, 60}},
};

class Fill : public unit::LibraryTest {
 protected:
  // The record after layout_cohort and fill_cohort, as COHORT CONTROL makes
  // them (fails the test if either fails).
  CohortRecord* laid_out_and_filled(const FillCase& c, const HostVector& level, const HostVector& t) {
    // Both calls below receive addresses inside these objects, so they have to live until the fill
    // has returned.
    std::optional<HostVector> inflow, init_t, init_lev;
    if (c.inflow_everywhere) inflow.emplace(*c.inflow_everywhere);
    if (c.init_time_in_group) init_t.emplace(*c.init_time_in_group, std::vector<int32_t>{}, std::vector<int32_t>{9});
    if (c.init_lev) init_lev.emplace(*c.init_lev, std::vector<int32_t>{}, std::vector<int32_t>{9});
    const VectorArg* inflow_arg = inflow ? &inflow->arg : nullptr;
    const VectorArg* init_t_arg = init_t ? &init_t->arg : nullptr;
    const VectorArg* init_lev_arg = init_lev ? &init_lev->arg : nullptr;
    // The initial contents come before the initial durations here and in fill_cohort, the reverse
    // of their order in FillCase. Both have the same type, so the compiler does not notice a swap.
    CohortRecord* rec = layout_cohort(nullptr, &level, &t, init_lev_arg, init_t_arg, inflow_arg, nullptr, 0, 0);
    // The message list is tested before its first entry is read, so that a null record without a
    // message is still reported as a failure.
    if (rec == nullptr) {
      ADD_FAILURE() << "layout refused: " << (sent().empty() ? "" : sent()[0].text);
      return nullptr;
    }
    // The fill reads nothing of the source but its group count.
    CohortRecord source{};
    // With NO_SOURCE this stores -1, which the fill does not see because it is given a null source
    // instead.
    source.group_count = c.source_groups;
    bool ok = fill_cohort(rec, &level, &t, init_lev_arg, init_t_arg, inflow_arg,
                          c.source_groups == NO_SOURCE ? nullptr : &source, static_cast<HostReal>(c.inflow_at_0));
    // An ASSERT macro cannot be used in a function that returns a value, so the failure is
    // recorded here and the caller is told by null.
    EXPECT_TRUE(ok);
    return ok ? rec : nullptr;
  }
};

TEST_F(Fill, EveryMethodElementByElement) {
  for (const FillCase& c : CASES) {
    SCOPED_TRACE(c.what);
    // Records are found by the address of the level's values, and a later row's level may be
    // placed at the same address, so the previous row's record must go first.
    free_run_state();
    // This has to precede the layout, which derives the element counts from dt: a duration of 4
    // gives 4 elements at dt 1 and 8 at dt 0.5.
    set_dt(c.dt);
    HostVector level(c.level), t(c.time_in_group);
    CohortRecord* rec = laid_out_and_filled(c, level, t);
    // The helper has already recorded the failure, so the remaining rows can still run.
    if (rec == nullptr) continue;
    EXPECT_TRUE(sent().empty());
    // A mismatch ends the whole test, later rows included, because the loop below indexes the
    // expected groups by the record's count.
    ASSERT_EQ(rec->group_count, static_cast<int32_t>(c.expected.size()));
    for (int32_t g = 0; g < rec->group_count; ++g) {
      const GroupEntry& group = rec->groups[g];
      const std::vector<double>& want = c.expected[g];
      ASSERT_EQ(group.n_elements, static_cast<int32_t>(want.size())) << "group " << g;
      double sum = 0;
      for (int32_t k = 0; k < group.n_elements; ++k) {
        // The tolerance is relative above 1 and absolute below it: 3e-11 for an expected 30, but
        // still 1e-12 for an expected 0.
        EXPECT_NEAR(group.first[k], want[k], 1e-12 * std::max(1.0, std::fabs(want[k])))
            << "group " << g << " element " << k;
        EXPECT_TRUE(std::isfinite(group.first[k]));
        sum += group.first[k];
      }
      // The total is compared exactly because it is the level's value itself, not a sum of rounded
      // elements. It is kept even by a group without elements, such as the one of value 5 and
      // duration 0.25.
      EXPECT_EQ(group.total, c.level[g]) << "group " << g;
      // A group without elements sums to 0 whatever its value, so only its total can be checked.
      if (group.n_elements > 0) {
        EXPECT_NEAR(sum, c.level[g], 1e-12 * std::max(1.0, c.level[g])) << "group " << g;
      }
    }
    for (size_t g = 0; g < c.level.size(); ++g) EXPECT_EQ(level[g], c.level[g]) << "the level is only read";
  }
}

// The layout accepts the NaN and the fill refuses it, so the failure comes when a record already
// exists. The NaN is tried in the first and in the middle group.
TEST_F(Fill, DurationThatIsNotANumberFailsWithoutPoisoning) {
  for (int bad : {0, 1}) {
    SCOPED_TRACE(bad);
    free_run_state();
    // Each pass expects exactly one message, so the previous pass's message must be removed.
    sent().clear();
    std::vector<double> durations = {4, 4, 10};
    durations[bad] = NAN;
    HostVector level({10, 20, 30}), t(durations);
    watch(std::addressof(level));
    CohortRecord* rec = layout_cohort(nullptr, &level, &t, nullptr, nullptr, nullptr, nullptr, 0, 0);
    ASSERT_NE(rec, nullptr) << "a NaN duration is a group of no elements to the layout";
    EXPECT_EQ(rec->groups[bad].n_elements, 0);
    EXPECT_FALSE(fill_cohort(rec, &level, &t, nullptr, nullptr, nullptr, nullptr, 0));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].text, "For COHORT_CONTROL... internal error ");
    EXPECT_EQ(sent()[0].code, MESSAGE_ERROR);
    EXPECT_EQ(level[0], 10) << "this message does not poison the level";
    EXPECT_EQ(level[1], 20);
    EXPECT_EQ(level[2], 30);
    // The next COHORT CONTROL call replaces a record left in this state, so a failed fill can be
    // tried again.
    EXPECT_EQ(rec->state, COHORT_LAID_OUT);
  }
}

TEST_F(Fill, InputThatWouldOverrunTheConveyorFailsInsideIt) {
  // Durations other than the layout's would take more elements than the
  // conveyor has: the fill stops at the conveyor's end.
  HostVector level({10, 20, 30}), t({4, 4, 10}), longer({8, 8, 10});
  // The layout sizes the conveyor from t: 4 + 4 + 1 = 9 elements. The longer durations ask for 8 +
  // 8 + 1 = 17, so group 1 would run past the end after its first element.
  CohortRecord* rec = layout_cohort(nullptr, &level, &t, nullptr, nullptr, nullptr, nullptr, 0, 0);
  ASSERT_NE(rec, nullptr);
  EXPECT_FALSE(fill_cohort(rec, &level, &longer, nullptr, nullptr, nullptr, nullptr, 0));
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].text, "For COHORT_CONTROL... internal error ");
  // The layout's own figures must survive the failed fill. Had the longer durations been written
  // into the record, group 0 would have 8 elements and the last group would start at 16 instead of
  // 4 + 4 = 8.
  EXPECT_EQ(rec->groups[0].n_elements, 4);
  EXPECT_EQ(first_index(rec, &rec->groups[2]), 8);
  EXPECT_EQ(rec->groups[2].duration, HostReal(10));
}

}  // namespace
