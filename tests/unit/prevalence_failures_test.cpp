// The refusals of the prevalence routine on hand-built records: every
// message verbatim, the result it gives, and that nothing is changed but the
// poisoned first value of the target.
#include <cmath>
#include <limits>
#include <memory>

#include "prevalence_support.h"

namespace {

using unit::build_record;
using unit::HostVector;
using unit::Row;

// Each text must match the sent message exactly, so rewording a message in the library means
// changing it here too. The SSMC prefix marks the refusals about the prior row; the length
// refusals further down carry the SS name even when the target is a condition row.
const char* const FAILURE1 = "COHORT SS PREVALENCE COMP failure1 - check COHORT SHIFT usage";
const char* const NO_POPULATION = "COHORT SS PREVALENCE COMP can't find population";
const char* const POPULATION_TOO_SHORT =
    "COHORT SS PREVALENCE COMP on_pop has fewer groups or age steps than target - check grouplen and elmcount";
const char* const LOST_PRIOR = "COHORT SSMC PREVALENCE COMP lost prior condition vector";
const char* const PRIOR_NOT_ALIKE =
    "COHORT SSMC PREVALENCE COMP prior condition vector is not laid out like target - check grouplen";
const char* const PRIOR_IS_POPULATION = "COHORT SSMC PREVALENCE COMP prior condition vector is on_pop";

// The poison a refused call leaves in the target's first value, typed as HostReal so that it
// compares exactly with the host's arrays.
constexpr HostReal INF = std::numeric_limits<HostReal>::infinity();

// What a refused call may not change: every record's elements, totals and
// state, and the host's arrays but for the target's first value.
struct Snapshot {
  std::vector<std::vector<double>> elements, totals;
  std::vector<int32_t> states;
  // Everything is copied out while the constructor runs, so a snapshot taken before a call does
  // not follow the records as they change.
  explicit Snapshot(std::vector<CohortRecord*> recs) {
    for (CohortRecord* r : recs) {
      // A record without groups has no conveyor to read. It is kept as an empty vector, so a
      // refused call that laid the record out would show as a difference.
      elements.push_back(r->groups ? unit::conveyor_of(r) : std::vector<double>{});
      totals.push_back(unit::totals_of(r));
      states.push_back(r->state);
    }
  }
  // Member-wise comparison goes by position, so both snapshots must list the same records in the
  // same order. Elements compare by value: 0.0 equals -0.0, and a NaN would make a snapshot differ
  // from its own copy.
  bool operator==(const Snapshot&) const = default;
};

class PrevalenceFailure : public unit::PrevalenceTest {
 protected:
  // The one message a refused call sent, with the target's first value still
  // as it was when the message came.
  void expect_one_message(const char* text) {
    // A fatal assertion here leaves only this helper, which keeps sent()[0] from being read when
    // nothing was sent; the calling test goes on. Since exactly one message is expected, a loop
    // has to clear sent() before each case.
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].text, text);
    EXPECT_EQ(sent()[0].code, MESSAGE_ERROR);
  }
};

TEST_F(PrevalenceFailure, TargetInAStateNotOwnedByThisFunctionIsRefused) {
  population();
  for (int32_t state : {COHORT_ACTIVE, COHORT_LAID_OUT, COHORT_STEADY_UNREGISTERED}) {
    // Each state starts from an empty registry, because the same target address is registered
    // again. Record pointers from the previous pass are dead after this, so both records are built
    // anew.
    free_run_state();
    sent().clear();
    CohortRecord* pop_rec = population();
    // Seven distinct non-zero elements, so a shift, a drain or a swap among them cannot go
    // unnoticed in the snapshot.
    CohortRecord* rec = build_record(target.values.data(), unit::EXAMPLE_SHAPE, state, {1, 2, 3, 4, 5, 6, 7});
    Snapshot before({rec, pop_rec});
    target.values = {-1, -2, -3};
    // The watch has to be in place before the call, as it is what lets the message carry the
    // target's first value at the moment of sending: -1 if the poison comes later, infinity if it
    // came first.
    watch(std::addressof(target));
    EXPECT_EQ(ss(target), NA_VALUE) << state;
    expect_one_message(FAILURE1);
    EXPECT_EQ(sent()[0].first, -1.0);  // the message comes before the poisoning
    EXPECT_EQ(target.values, (std::vector<HostReal>{INF, -2, -3}));
    EXPECT_EQ(Snapshot({rec, pop_rec}), before);
  }
}

TEST_F(PrevalenceFailure, PopulationMustBeARunningCohort) {
  CohortRecord* rec = steady(target.values.data());
  EXPECT_EQ(ss(target), NA_VALUE);  // no record for on_pop at all
  expect_one_message(NO_POPULATION);
  // A population record that exists but is not active counts as no population at all, hence the
  // same message as for a missing record.
  for (int32_t state : {COHORT_LAID_OUT, COHORT_STEADY_UNREGISTERED, COHORT_STEADY_REGISTERED}) {
    free_run_state();
    sent().clear();
    rec = steady(target.values.data());
    build_record(pop.values.data(), unit::EXAMPLE_SHAPE, state, unit::EXAMPLE_POPULATION);
    target.values = {-1, -2, -3};
    EXPECT_EQ(ss(target), NA_VALUE) << state;
    expect_one_message(NO_POPULATION);
    EXPECT_EQ(target.values, (std::vector<HostReal>{INF, -2, -3}));
    // The refusal must not move the target on to another state, although the target itself was in
    // order.
    EXPECT_EQ(rec->state, COHORT_STEADY_REGISTERED);
  }
  free_run_state();
  sent().clear();
  steady(target.values.data());
  // The remaining case: a population that has been registered but never laid out.
  unit::build_registered(pop.values.data());
  EXPECT_EQ(ss(target), NA_VALUE);
  expect_one_message(NO_POPULATION);
}

// A failed final-subscript check returns 0.0, after the check's own message.
TEST_F(PrevalenceFailure, SubscriptMismatchesReturnZero) {
  // k is the one-based subscript whose family is altered, while the number in the message counts
  // back from the last subscript. For a two-subscript rate, k = 1 alters family_id[0] and gives
  // final(1), and k = 2 alters family_id[1] and gives final(0); with a single subscript, k = 1 is
  // already final(0).
  struct Case { bool ssmc; HostVector* arg; int k; int32_t family; const char* text; } cases[] = {
      {false, std::addressof(pop), 1, 9, "For COHORT_CONTROL... on_pop must have same final(0) subscript as Level"},
      {false, std::addressof(incidence), 1, 9, "For COHORT_CONTROL... incidence_rate must have same final(0) subscript as Level"},
      {false, std::addressof(remission), 1, 9, "For COHORT_CONTROL... remission_rate must have same final(0) subscript as Level"},
      {false, std::addressof(mortality), 1, 9, "For COHORT_CONTROL... mortality rate must have same final(0) subscript as Level"},
      {true, std::addressof(incidence2), 1, 9, "For COHORT_CONTROL... incidence_rate must have same final(1) subscript as Level"},
      {true, std::addressof(remission2), 2, 9, "For COHORT_CONTROL... remission_rate must have same final(0) subscript as Level"},
      {true, std::addressof(progression2), 1, 9, "For COHORT_CONTROL... progression_rate must have same final(1) subscript as Level"},
      {true, std::addressof(mortality2), 1, 9, "For COHORT_CONTROL... mortality rate must have same final(1) subscript as Level"},
  };
  for (const Case& c : cases) {
    free_run_state();
    sent().clear();
    CohortRecord* pop_rec = population();
    CohortRecord* rec = steady(c.ssmc ? row_key(1) : target.values.data());
    // With a fitting prior row present, a condition call cannot be refused for want of one, so the
    // message has to come from the subscript check.
    CohortRecord* prior = steady(row_key(0));
    Snapshot before({rec, pop_rec, prior});
    int32_t kept = c.arg->dims.family_id[c.k - 1];
    c.arg->dims.family_id[c.k - 1] = c.family;
    EXPECT_EQ(c.ssmc ? ssmc(1) : ss(target), 0.0) << c.text;
    // The arguments belong to the fixture and are shared by the cases, so the family is put back
    // at once; otherwise the next case would start with two mismatches.
    c.arg->dims.family_id[c.k - 1] = kept;
    expect_one_message(c.text);
    // Rows hold three values, so condition[3] is the first value of row 1, the target of the ssmc
    // cases.
    EXPECT_EQ(c.ssmc ? condition[3] : target[0], INF);
    EXPECT_EQ(Snapshot({rec, pop_rec, prior}), before);
  }
}

TEST_F(PrevalenceFailure, ProgressionNeedsTwoSubscriptsEverywhere) {
  population();
  steady(row_key(1));
  condition.dims.n_subscripts = 1;  // the target itself: on_pop passes, incidence_rate does not
  condition.dims.family_id[0] = 1;
  EXPECT_EQ(ssmc(1), 0.0);
  expect_one_message("Must have at least 2 subscripts for level to use this function");

  // Both fields go back to the two-subscript layout first, so that the next refusal can only be
  // due to the incidence argument.
  condition.dims.n_subscripts = 2;
  condition.dims.family_id[0] = 7;
  sent().clear();
  // Three values, one for each group, so the length is right and only the number of subscripts is
  // wrong.
  HostVector flat_incidence{{0, 0, 0}};
  Row t(condition, 1), r(remission2, 1), p(progression2, 1), m(mortality2, 1);
  EXPECT_EQ(prevalence_comp(&t, &pop, &flat_incidence, &r, &p, &m, &grouplen, 0.0), 0.0);
  expect_one_message("For COHORT_CONTROL... incidence_rate must have at elast 2 subscripts");
}

// The target's row and every rate are used at each of the target's groups.
TEST_F(PrevalenceFailure, ArgumentsShorterThanTheGroupsAreRefused) {
  struct Case { bool ssmc; HostVector* arg; const char* text; } cases[] = {
      {false, std::addressof(target), "COHORT SS PREVALENCE COMP target must have at least 3 values in its last subscript"},
      {false, std::addressof(incidence), "COHORT SS PREVALENCE COMP incidence_rate must have at least 3 values in its last subscript"},
      {false, std::addressof(remission), "COHORT SS PREVALENCE COMP remission_rate must have at least 3 values in its last subscript"},
      {false, std::addressof(mortality), "COHORT SS PREVALENCE COMP mortality_rate must have at least 3 values in its last subscript"},
      {true, std::addressof(progression2),
       "COHORT SS PREVALENCE COMP progression_rate must have at least 3 values in its last subscript"},
      {true, std::addressof(incidence2), "COHORT SS PREVALENCE COMP incidence_rate must have at least 3 values in its last subscript"},
  };
  for (const Case& c : cases) {
    free_run_state();
    sent().clear();
    CohortRecord* pop_rec = population();
    CohortRecord* rec = steady(c.ssmc ? row_key(1) : target.values.data());
    CohortRecord* prior = steady(row_key(0));
    Snapshot before({rec, pop_rec, prior});
    std::vector<HostReal> rows = condition.values;
    int last = c.arg->dims.n_subscripts - 1;
    // Only the declared extent shrinks from 3 to 2; the three values stay in memory. The check
    // therefore has to go by the dimensions.
    c.arg->dims.extent[last] = 2;
    EXPECT_EQ(c.ssmc ? ssmc(1) : ss(target), NA_VALUE) << c.text;
    c.arg->dims.extent[last] = 3;
    expect_one_message(c.text);
    EXPECT_EQ(Snapshot({rec, pop_rec, prior}), before);
    // Only row 0 is compared, because a refused condition call poisons the first value of row 1.
    EXPECT_EQ(unit::widened(condition.values, 0, 3), unit::widened(rows, 0, 3));
  }
}

TEST_F(PrevalenceFailure, PopulationWithFewerGroupsOrAgeStepsIsRefused) {
  // The third pair shows that totals are not enough: the population has three groups against two
  // and five elements (4 + 0 + 1) against five (4 + 1), yet its group 1 is empty where the
  // target's has one. The comparison must be made group by group.
  struct Case { unit::RecordShape pop_shape, target_shape; } cases[] = {
      {{{1, 0.5}, {4, 1}}, unit::EXAMPLE_SHAPE},                  // fewer groups
      {{{1, 0.25, 1}, {4, 1, 1}}, unit::EXAMPLE_SHAPE},           // fewer age steps in group 1
      {{{1, 0.1, 1}, {4, 0, 1}}, {{1, 0.1}, {4, 1}}},             // the target's last group has none to read
  };
  for (const Case& c : cases) {
    free_run_state();
    sent().clear();
    int32_t count = 0;
    for (int32_t n : c.pop_shape.n_elements) count += n;
    CohortRecord* pop_rec = build_record(pop.values.data(), c.pop_shape, COHORT_ACTIVE, std::vector<double>(count, 5));
    CohortRecord* rec = build_record(target.values.data(), c.target_shape, COHORT_STEADY_REGISTERED);
    Snapshot before({rec, pop_rec});
    target.values = {-1, -2, -3};
    EXPECT_EQ(ss(target), NA_VALUE);
    expect_one_message(POPULATION_TOO_SHORT);
    EXPECT_EQ(target.values, (std::vector<HostReal>{INF, -2, -3}));
    EXPECT_EQ(Snapshot({rec, pop_rec}), before);
  }
}

// The prior condition record is found by the address one row back; it is
// used only when it is laid out exactly like the target.  Until then
// neither row nor any record changes.
TEST_F(PrevalenceFailure, PriorConditionMustExistAndBeLaidOutAlike) {
  // REGISTERED is a prior known to the registry but not laid out; the three after it are laid out
  // with another shape. MORE_ELEMENTS is refused too, so a prior that is merely long enough will
  // not do.
  enum Prior { NONE, REGISTERED, FEWER_GROUPS, OTHER_ELEMENTS, MORE_ELEMENTS };
  struct Case { Prior prior; const char* text; } cases[] = {
      {NONE, LOST_PRIOR},
      {REGISTERED, PRIOR_NOT_ALIKE},
      {FEWER_GROUPS, PRIOR_NOT_ALIKE},
      {OTHER_ELEMENTS, PRIOR_NOT_ALIKE},
      {MORE_ELEMENTS, PRIOR_NOT_ALIKE},
  };
  for (const Case& c : cases) {
    free_run_state();
    sent().clear();
    CohortRecord* pop_rec = population();
    CohortRecord* rec = steady(row_key(1));
    // The snapshot covers the prior as well whenever the case builds one; for NONE the list stays
    // at two records.
    std::vector<CohortRecord*> recs{rec, pop_rec};
    if (c.prior == REGISTERED) recs.push_back(unit::build_registered(row_key(0)));
    if (c.prior == FEWER_GROUPS) recs.push_back(build_record(row_key(0), {{1, 0.5}, {4, 1}}, COHORT_STEADY_REGISTERED));
    if (c.prior == OTHER_ELEMENTS)
      recs.push_back(build_record(row_key(0), {{1, 0.25, 1}, {4, 1, 1}}, COHORT_STEADY_REGISTERED));
    if (c.prior == MORE_ELEMENTS)
      recs.push_back(build_record(row_key(0), {{1, 1, 1}, {4, 4, 1}}, COHORT_STEADY_REGISTERED));
    Snapshot before(recs);
    condition.values = {-1, -2, -3, -4, -5, -6};
    EXPECT_EQ(ssmc(1), NA_VALUE) << c.prior;
    expect_one_message(c.text);
    // The poison lands at index 3, the start of the target's row; the prior row in front of it
    // keeps its values.
    EXPECT_EQ(condition.values, (std::vector<HostReal>{-1, -2, -3, INF, -5, -6}));
    EXPECT_EQ(Snapshot(recs), before);
  }
}

TEST_F(PrevalenceFailure, TheFirstRowWithoutIncidenceHasNoPriorRow) {
  population();
  CohortRecord* rec = steady(row_key(0));
  // A row whose incidence is zero throughout is computed from the progression out of the row
  // before it. Row 0 has none, and the look-up one row back finds no record.
  for (int k = 0; k < 3; ++k) incidence2.values[k] = 0;
  EXPECT_EQ(ssmc(0), NA_VALUE);
  expect_one_message(LOST_PRIOR);
  EXPECT_EQ(rec->state, COHORT_STEADY_REGISTERED);
}

// A population array lying just before the target's row would be found as
// the prior condition; it is never drained.
TEST_F(PrevalenceFailure, ThePopulationIsNeverUsedAsThePriorCondition) {
  // Row 0 serves as the population's level and row 1 as the target. The population's key is thus
  // exactly three values before the target's, where the prior condition is looked for.
  HostVector both{{400, 110, 400, -4, -5, -6}, {2, 3}, {7, 1}};
  VectorArg on_pop{both.values.data(), 0, &pop.dims};  // one subscript, the group family
  Row t(both, 1), i(incidence2, 1), r(remission2, 1), p(progression2, 1), m(mortality2, 1);
  // The population is active and has the target's shape, so it would pass both the running-cohort
  // check and the layout check on a prior. Only comparing the prior with on_pop itself can refuse
  // it.
  CohortRecord* pop_rec = build_record(both.values.data(), unit::EXAMPLE_SHAPE, COHORT_ACTIVE, unit::EXAMPLE_POPULATION);
  CohortRecord* rec = build_record(both.values.data() + 3, unit::EXAMPLE_SHAPE, COHORT_STEADY_REGISTERED);
  Snapshot before({rec, pop_rec});
  EXPECT_EQ(prevalence_comp(&t, &on_pop, &i, &r, &p, &m, &grouplen, 0.0), NA_VALUE);
  expect_one_message(PRIOR_IS_POPULATION);
  EXPECT_EQ(both.values, (std::vector<HostReal>{400, 110, 400, INF, -5, -6}));
  EXPECT_EQ(Snapshot({rec, pop_rec}), before);
}

}  // namespace
