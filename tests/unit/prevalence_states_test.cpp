// The states the prevalence routine leaves its target's record in, with the
// real layout: a hand-built running population, a target seen in each state.
#include <cmath>
#include <limits>
#include <memory>

#include "prevalence_support.h"

namespace {

using unit::HostVector;

// Tests compare whole message texts. In the cases below, failure1 answers a target whose record
// exists but is in a state that is not recomputed, and failure2 answers a target whose layout
// could not be made.
const char* const FAILURE1 = "COHORT SS PREVALENCE COMP failure1 - check COHORT SHIFT usage";
const char* const FAILURE2 = "COHORT SS PREVALENCE COMP failure2 - check COHORT SHIFT usage";
const char* const NO_POPULATION = "COHORT SS PREVALENCE COMP can't find population";
constexpr HostReal INF = std::numeric_limits<HostReal>::infinity();

class PrevalenceStates : public unit::PrevalenceTest {
 protected:
  void SetUp() override {
    PrevalenceTest::SetUp();
    // Has to follow the base SetUp, which prepares the library and sets dt to 0.25; the active
    // population record lets the tests get past the population look-up.
    population();
  }
  std::vector<std::string> texts() {
    std::vector<std::string> t;
    for (const unit::Sent& s : sent()) t.push_back(s.text);
    return t;
  }
};

TEST_F(PrevalenceStates, ATargetWithoutRecordIsLaidOutAndComputedOnce) {
  // The sum of the three group totals: about 32.4 + 32.8 + 255.
  EXPECT_NEAR(ss(target), 320, 0.5);
  CohortRecord* rec = find_cohort(target.values.data());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec, registry_head());
  EXPECT_EQ(rec->state, COHORT_STEADY_UNREGISTERED);
  EXPECT_EQ(rec->group_count, 3);
  // At dt 0.25 the durations 1 and 0.5 give 4 and 2 elements, and the last group always has one: 4
  // + 2 + 1 = 7.
  EXPECT_EQ(rec->element_count, 7);

  watch(std::addressof(target));
  EXPECT_EQ(ss(target), NA_VALUE);  // no COHORT SHIFT on the target: once per run
  EXPECT_EQ(texts(), (std::vector<std::string>{FAILURE1}));
  // The first value as it stood when the message went out: still the computed 32.4, so the
  // infinity checked next is written after the message.
  EXPECT_NEAR(sent()[0].first, 32.4, 0.05);
  EXPECT_EQ(target[0], INF);
  EXPECT_EQ(rec->state, COHORT_STEADY_UNREGISTERED);
}

TEST_F(PrevalenceStates, WithACohortShiftTheTargetIsRecomputedAtEveryEvaluation) {
  cohort_shift(&target);  // registered before the first evaluation
  double first = ss(target);
  CohortRecord* rec = find_cohort(target.values.data());
  EXPECT_EQ(rec->state, COHORT_STEADY_REGISTERED);
  // Up from 0.3, so a result merely repeated from the first evaluation would fail the comparison.
  incidence.values[0] = 0.4;
  EXPECT_GT(ss(target), first);
  EXPECT_EQ(find_cohort(target.values.data()), rec);  // in place, no new layout
  EXPECT_EQ(rec->state, COHORT_STEADY_REGISTERED);

  HostVector later{{0, 0, 0}};
  ss(later);
  cohort_shift(&later);  // registered after it: 3 becomes 4
  EXPECT_EQ(find_cohort(later.values.data())->state, COHORT_STEADY_REGISTERED);
  // Exact equality holds because both targets now use the same inputs, the raised incidence
  // included.
  EXPECT_EQ(ss(later), ss(target));
  EXPECT_TRUE(sent().empty());
}

TEST_F(PrevalenceStates, ALayoutFailureIsReportedTwiceAndMarksTheTargetTwice) {
  watch(std::addressof(target));
  EXPECT_EQ(ss(target, 1.4), NA_VALUE);
  EXPECT_EQ(texts(), (std::vector<std::string>{"For COHORT_CONTROL... Level must contain at least 2 groups", FAILURE2}));
  // The fixture's own first value is still there at the first message; the infinity at the second
  // shows that the target was marked between the two.
  EXPECT_EQ(sent()[0].first, -1.0);
  EXPECT_EQ(sent()[1].first, INF);
  EXPECT_EQ(find_cohort(target.values.data()), nullptr);

  sent().clear();
  HostVector flat{{0, 0, 0}};
  flat.dims.n_subscripts = 0;
  EXPECT_EQ(ss(flat), NA_VALUE);
  EXPECT_EQ(texts(), (std::vector<std::string>{"Must have at least 1 subscripts for level to use this function", FAILURE2}));
  EXPECT_EQ(find_cohort(flat.values.data()), nullptr);

  sent().clear();
  // Three lengths as required, but under subscript family 4 where the target has family 1, so only
  // the family differs.
  HostVector wrong_lengths{{1, 0.5, 1}, {3}, {4}};
  EXPECT_EQ(prevalence_comp(&target, &pop, &incidence, &remission, nullptr, &mortality, &wrong_lengths, 0), NA_VALUE);
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "For COHORT_CONTROL... time_in_group must have same final(0) subscript as Level", FAILURE2}));
}

TEST_F(PrevalenceStates, FailuresAfterTheLayoutLeaveItUnfinished) {
  // The expected result also selects the setup in the loop: NA_VALUE stands for the population
  // case, 0.0 for the mismatched incidence.
  struct Case { const char* text; double result; } cases[] = {
      {NO_POPULATION, NA_VALUE},
      {"For COHORT_CONTROL... incidence_rate must have same final(0) subscript as Level", 0.0},
  };
  for (const Case& c : cases) {
    // Drops the records of SetUp and of the previous case, which are keyed by the same addresses.
    free_run_state();
    sent().clear();
    cohort_shift(&target);  // registered: the layout replaces the record
    // A population that is laid out but not active counts as not found.
    if (c.result == NA_VALUE)
      unit::build_record(pop.values.data(), unit::EXAMPLE_SHAPE, COHORT_LAID_OUT, unit::EXAMPLE_POPULATION);
    else
      population();
    incidence.dims.family_id[0] = c.result == NA_VALUE ? 1 : 9;
    EXPECT_EQ(ss(target), c.result);
    incidence.dims.family_id[0] = 1;
    EXPECT_EQ(texts(), (std::vector<std::string>{c.text}));
    CohortRecord* rec = find_cohort(target.values.data());
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->state, COHORT_LAID_OUT);
    sent().clear();
    // The incidence family is valid again by now, so this failure comes from the unfinished record
    // alone.
    EXPECT_EQ(ss(target), NA_VALUE);
    EXPECT_EQ(texts(), (std::vector<std::string>{FAILURE1}));
  }
}

TEST_F(PrevalenceStates, SsmcRowsAreLaidOutByTheWholeRow) {
  EXPECT_NEAR(ssmc(0), 320, 0.5);
  // Row 1 has no incidence and draws on row 0 by progression, so row 0 must be evaluated first.
  EXPECT_NEAR(ssmc(1), 61.8, 0.05);
  for (int row = 0; row < 2; ++row) {
    CohortRecord* rec = find_cohort(row_key(row));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->group_count, 3);
    EXPECT_EQ(rec->state, COHORT_STEADY_UNREGISTERED);
  }
  // The prior row's state is neither looked at nor changed, so a second
  // evaluation of row 1 fails on its own state only.
  EXPECT_EQ(ssmc(1), NA_VALUE);
  EXPECT_EQ(texts(), (std::vector<std::string>{FAILURE1}));
}

}  // namespace
