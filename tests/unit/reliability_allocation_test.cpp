// The library's memory over whole runs: a model that uses every function
// allocates only while its chains are first laid out, and every allocation
// that fails is reported once, leaves the registry consistent, leaks nothing,
// and the run goes on.  The single-call failure paths of COHORT SHIFT, the
// layout behind COHORT CONTROL and the coprevalence scratch have tests of
// their own beside those functions; here are the prevalence functions' path
// and the failures met in a running model.
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "prevalence/prevalence.h"
#include "stats/stats.h"
#include "unit_support.h"

namespace {

using unit::HostVector;

const char* const SHIFT_FAILURE = "allocation failure in COHORT SHIFT";
const char* const LAYOUT_FAILURE = "allocation failure in COHORT_CONTROL...";
const char* const SCRATCH_FAILURE = "COMPUTE_COPREVALENCE allocation failure";
const char* const FAILURE2 = "COHORT SS PREVALENCE COMP failure2 - check COHORT SHIFT usage";

// What every record in the registry must satisfy between calls; returns the
// first broken rule, or an empty text.
std::string registry_fault() {
  std::set<const HostReal*> keys;
  int walked = 0;
  for (CohortRecord* r = registry_head(); r != nullptr; r = r->next) {
    if (++walked > 1000) return "the registry does not end";
    if (!keys.insert(r->key).second) return "two records for one key";
    if (r->state < COHORT_ACTIVE || r->state > COHORT_STEADY_REGISTERED) return "state out of range";
    if (r->state == COHORT_REGISTERED) {
      if (r->groups != nullptr || r->group_count != 0 || r->element_count != 0) return "registered record with groups";
      continue;
    }
    if (r->group_count < 2 || r->groups == nullptr) return "laid-out record without groups";
    const double* at = cohort_conveyor(r);
    for (int32_t k = 0; k < r->group_count; ++k) {
      if (r->groups[k].first != at) return "groups do not tile the conveyor";
      at += r->groups[k].n_elements;
    }
    if (at != cohort_conveyor(r) + r->element_count) return "groups do not cover the conveyor";
    if (r->groups[r->group_count - 1].n_elements != 1) return "last group without exactly one element";
  }
  return "";
}

long live_blocks() {
  AllocStats a = lib_alloc_stats();
  return a.allocations - a.releases;
}

// A model that uses every function: a population chain with an inflow, a
// second chain fed by a transfer from it, one driven by an initial profile,
// a steady-state prevalence target, a condition chain of two rows, a
// coprevalence and a life expectancy.  dt 0.25.
struct Model {
  HostVector pop{{340, 110, 400}};
  HostVector grouplen{{1, 0.5, 1}};
  HostVector src{{30, 60, 90}};
  HostVector flow{{2, 1, 0.5}};
  HostVector init{{30, 20, 50}};
  HostVector init_lev{{10, 12, 6, 5, 50}, {}, {2}};
  HostVector init_tig{{0.5, 0.5, 0.25, 0.25, 1}, {}, {2}};
  HostVector target{{0, 0, 0}};
  HostVector inc{{0.3, 0.5, 0.2}};
  HostVector rem{{0.1, 0.05, 0.02}};
  HostVector mort{{0.01, 0.02, 0.1}};
  HostVector data{{NA_VALUE, 120, NA_VALUE}};
  HostVector pp{{1, 2, 1}};
  // Two condition rows over the three groups: row 1 has no incidence and is
  // reached by progression from row 0.
  HostVector rows{{0, 0, 0, 0, 0, 0}, {2, 3}, {3, 1}};
  HostVector rows_inc{{0.3, 0.5, 0.2, 0, 0, 0}, {2, 3}, {3, 1}};
  HostVector rows_rem{{0.1, 0.05, 0.02, 0.2, 0.1, 0.05}, {2, 3}, {3, 1}};
  HostVector rows_prog{{0.2, 0.3, 0.1, 0, 0, 0}, {2, 3}, {3, 1}};
  HostVector rows_mort{{0.01, 0.02, 0.1, 0.05, 0.06, 0.3}, {2, 3}, {3, 1}};
  VectorArg row1 = row_of(rows), inc1 = row_of(rows_inc), rem1 = row_of(rows_rem);
  VectorArg prog1 = row_of(rows_prog), mort1 = row_of(rows_mort);

  static VectorArg row_of(HostVector& v) {
    VectorArg a = v.arg;
    a.values += 3;
    return a;
  }

  // One time step in the order a host evaluates the model's equations; a
  // callback runs after every call.
  template <typename After>
  void step(After after) {
    for (const VectorArg* level : {&pop.arg, &src.arg, &init.arg, &target.arg, &rows.arg, &row1}) {
      cohort_shift(level);
      after();
    }
    cohort_control(&pop, &grouplen, nullptr, nullptr, nullptr, nullptr, 4.0, 0, 0, 0);
    after();
    cohort_control(&src, &grouplen, nullptr, nullptr, &flow, &pop, 0.0, 0, 0, 0);
    after();
    cohort_control(&init, &grouplen, &init_lev, &init_tig, nullptr, nullptr, 1.0, 0, 0, 1);
    after();
    prevalence_comp(&target, &pop, &inc, &rem, nullptr, &mort, &grouplen, 0);
    after();
    prevalence_comp(&rows, &pop, &rows_inc, &rows_rem, &prog1, &rows_mort, &grouplen, 0);
    after();
    prevalence_comp(&row1, &pop, &inc1, &rem1, &prog1, &mort1, &grouplen, 0);
    after();
    cohort_adjust(&pop, &data);
    after();
    cohort_count(&pop, 0.5, 2.0);
    compute_coprevalence(&inc, &pp, 1.0, 0.2, 0.4);
    after();
    compute_life_expectancy(&mort, &grouplen, 3.0);
  }
  void step() {
    step([] {});
  }

  // Every value the model's arrays hold.
  std::vector<HostReal> values() const {
    std::vector<HostReal> v;
    for (const HostVector* a :
         {std::addressof(pop), std::addressof(src), std::addressof(init), std::addressof(target), std::addressof(rows)})
      v.insert(v.end(), a->values.begin(), a->values.end());
    return v;
  }

  // Prevalence targets laid out without their profile.
  int targets_without_profile() const {
    int n = 0;
    for (const HostReal* key : {target.arg.values, rows.arg.values, row1.values}) {
      CohortRecord* r = find_cohort(key);
      if (r != nullptr && r->profile == nullptr) ++n;
    }
    return n;
  }
};

class RunMemory : public unit::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    set_dt(0.25);
  }
  void advance(int step) { set_time(0.25 * step); }
};

TEST_F(RunMemory, AModelAllocatesOnlyWhileItsChainsAreFirstLaidOut) {
  Model m;
  long start = live_blocks();
  AllocStats before = lib_alloc_stats();
  advance(0);
  m.step();
  EXPECT_TRUE(sent().empty()) << sent()[0].text;
  AllocStats laid_out = lib_alloc_stats();
  EXPECT_GT(laid_out.allocations, before.allocations);
  for (int step = 1; step <= 400; ++step) {
    advance(step);
    m.step();
  }
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(lib_alloc_stats().allocations, laid_out.allocations) << "an allocation in a time step";
  EXPECT_EQ(lib_alloc_stats().releases, laid_out.releases);
  free_run_state();
  EXPECT_EQ(live_blocks(), start);
}

// A prevalence target whose layout finds no memory: the layout's message,
// then failure2, the target's first value poisoned, no record; the registered
// record it was to replace is gone too, so the next evaluation lays the
// target out as one without COHORT SHIFT, until COHORT SHIFT registers it.
TEST_F(RunMemory, APrevalenceTargetWithoutMemoryForItsLayoutIsLeftWithoutARecord) {
  Model m;
  cohort_shift(&m.pop);
  cohort_control(&m.pop, &m.grouplen, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
  cohort_shift(&m.target);
  long live = live_blocks();
  watch(std::addressof(m.target));
  lib_alloc_fail_after(1);
  EXPECT_EQ(prevalence_comp(&m.target, &m.pop, &m.inc, &m.rem, nullptr, &m.mort, &m.grouplen, 0), NA_VALUE);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0].text, LAYOUT_FAILURE);
  EXPECT_EQ(sent()[0].first, 0.0) << "the message comes before the mark";
  EXPECT_EQ(sent()[1].text, FAILURE2);
  EXPECT_EQ(sent()[1].code, MESSAGE_ERROR);
  EXPECT_EQ(m.target[0], INFINITY);
  EXPECT_EQ(m.target[1], 0.0);
  EXPECT_EQ(find_cohort(m.target.arg.values), nullptr);
  EXPECT_EQ(live_blocks(), live - 1) << "the registered record was released";
  EXPECT_EQ(registry_fault(), "");

  // Memory again: a fresh layout, as for a target never seen.
  sent().clear();
  double r = prevalence_comp(&m.target, &m.pop, &m.inc, &m.rem, nullptr, &m.mort, &m.grouplen, 0);
  EXPECT_TRUE(std::isfinite(r));
  EXPECT_TRUE(sent().empty());
  CohortRecord* rec = find_cohort(m.target.arg.values);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->state, COHORT_STEADY_UNREGISTERED);
  cohort_shift(&m.target);
  EXPECT_EQ(rec->state, COHORT_STEADY_REGISTERED);
  EXPECT_EQ(prevalence_comp(&m.target, &m.pop, &m.inc, &m.rem, nullptr, &m.mort, &m.grouplen, 0), r);
  free_run_state();
  EXPECT_EQ(live_blocks(), live - 2);
}

// The second condition row without memory for its layout: row 0 keeps what
// its own evaluation wrote (the progression never ran), and row 1 recovers
// at the next evaluation.
TEST_F(RunMemory, AConditionRowWithoutMemoryLeavesItsPriorRowAlone) {
  Model m;
  cohort_shift(&m.pop);
  cohort_control(&m.pop, &m.grouplen, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
  double row0 = prevalence_comp(&m.rows, &m.pop, &m.rows_inc, &m.rows_rem, &m.prog1, &m.rows_mort, &m.grouplen, 0);
  std::vector<HostReal> before(m.rows.values.begin(), m.rows.values.begin() + 3);
  lib_alloc_fail_after(1);
  EXPECT_EQ(prevalence_comp(&m.row1, &m.pop, &m.inc1, &m.rem1, &m.prog1, &m.mort1, &m.grouplen, 0), NA_VALUE);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0].text, LAYOUT_FAILURE);
  EXPECT_EQ(sent()[1].text, FAILURE2);
  EXPECT_EQ(m.rows[3], INFINITY);
  EXPECT_EQ(std::vector<HostReal>(m.rows.values.begin(), m.rows.values.begin() + 3), before);
  EXPECT_EQ(find_cohort(m.row1.values), nullptr);
  EXPECT_EQ(registry_fault(), "");

  sent().clear();
  m.rows.values[3] = 0;
  double row1 = prevalence_comp(&m.row1, &m.pop, &m.inc1, &m.rem1, &m.prog1, &m.mort1, &m.grouplen, 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_GT(row1, 0.0);
  EXPECT_LT(m.rows[0] + m.rows[1] + m.rows[2], row0) << "row 1 took its people from row 0";
}

// Every allocation a model's first two steps make, failed in turn: each
// failure is reported exactly once with its own text, the registry stays
// consistent after every call, nothing leaks, the steps after it make no
// further allocation failure, and the population chain (which depends on
// nothing else) runs again from the next step on.  The exception is a
// prevalence target's profile: its failure sends nothing, leaves that one
// target without a profile, and every value of the run is what it is with
// all the memory, bit for bit.
TEST_F(RunMemory, EveryAllocationOfAModelFailedInTurn) {
  long allocations;
  std::vector<HostReal> unfailed;
  {
    Model m;
    AllocStats before = lib_alloc_stats();
    for (int step = 0; step < 6; ++step) {
      advance(step);
      m.step();
      if (step == 1) allocations = lib_alloc_stats().allocations - before.allocations;
    }
    unfailed = m.values();
    free_run_state();
  }
  ASSERT_GE(allocations, 8);
  int profile_failures = 0;
  for (long n = 1; n <= allocations; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    free_run_state();
    sent().clear();
    long start = live_blocks();
    Model m;
    lib_alloc_fail_after(n);
    std::string fault;
    for (int step = 0; step < 6; ++step) {
      advance(step);
      m.step([&] {
        if (fault.empty()) fault = registry_fault();
      });
    }
    EXPECT_EQ(fault, "");
    int failures = 0;
    for (const unit::Sent& s : sent()) {
      EXPECT_EQ(s.code, MESSAGE_ERROR);
      if (s.text == SHIFT_FAILURE || s.text == LAYOUT_FAILURE || s.text == SCRATCH_FAILURE) ++failures;
    }
    if (sent().empty()) {
      ++profile_failures;
      EXPECT_EQ(m.targets_without_profile(), 1);
      EXPECT_EQ(m.values(), unfailed) << "a target without its profile computed other bits";
    } else {
      EXPECT_EQ(failures, 1);
    }
    CohortRecord* pop = find_cohort(m.pop.arg.values);
    ASSERT_NE(pop, nullptr);
    EXPECT_EQ(pop->state, COHORT_ACTIVE);
    // The last step of the chain: shifted, its values its totals.
    // (Values poisoned by a failure's message may have turned the chain's
    // numbers into infinities and NaNs; they still agree.)
    for (int32_t k = 0; k < pop->group_count; ++k) {
      HostReal total = static_cast<HostReal>(pop->groups[k].total);
      EXPECT_TRUE(m.pop[k] == total || (std::isnan(m.pop[k]) && std::isnan(total))) << k;
    }
    free_run_state();
    EXPECT_EQ(live_blocks(), start);
  }
  EXPECT_EQ(profile_failures, 3) << "one for each prevalence target";
}

}  // namespace
