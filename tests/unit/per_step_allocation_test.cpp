// No call of a time step allocates, in a model large enough that the
// registry's index has grown onto the heap, each call checked on its own:
// the shift, every COHORT CONTROL function on an active record, COHORT COUNT,
// COHORT ADJUST, both prevalence functions on steady records (their
// profiles reused and refreshed, backing off while an incidence rate changes
// at every step and coming back once it stays), and the
// statistics functions once the coprevalence scratch has grown (also when a
// later call needs less of it).  A model whose index could not grow runs
// the same, bit for bit, on list walks, and allocates nothing per step
// either: look-ups never try to grow the index again.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "prevalence/prevalence.h"
#include "prevalence/prevalence_internal.h"
#include "stats/stats.h"
#include "unit_support.h"

namespace {

using unit::HostVector;

VectorArg row_of(const HostVector& v, int32_t row, int32_t length) {
  VectorArg a = v.arg;
  a.values += row * length;
  return a;
}

// Runs each call and notes the names of those that changed the allocator's
// counts while armed.
struct Watch {
  bool armed = false;
  std::set<std::string> allocating;
  template <typename Call>
  void operator()(const char* name, Call call) {
    AllocStats before = lib_alloc_stats();
    call();
    AllocStats after = lib_alloc_stats();
    if (armed && (after.allocations != before.allocations || after.releases != before.releases))
      allocating.insert(name);
  }
};

// R rows of a level POP[row, group] of three groups (4, 2 and 1 elements at
// dt 0.25), driven in turn by COHORT CONTROL, COHORT CONTROL INFLOW and
// COHORT CONTROL TRANSFER (from the row before); a level driven by
// COHORT CONTROL INIT; R prevalence rows PREV[row, group] over the rows of
// POP; a chain of two conditions COND over row 0; and filler levels that
// only COHORT SHIFT has registered.
struct WideModel {
  static constexpr int32_t G = 3;
  int32_t rows;
  int32_t steps = 0;
  bool rates_move = true;  // an incidence rate changes at every step
  HostVector pop, prev, cond, fillers;
  HostVector grouplen{{1, 0.5, 1}};
  HostVector flow{{2, 1, 0.5}};
  HostVector data{{NA_VALUE, 120, NA_VALUE}};
  HostVector init{{30, 20, 50}};
  HostVector init_lev{{10, 12, 6, 5, 50}, {}, {2}};
  HostVector init_tig{{0.5, 0.5, 0.25, 0.25, 1}, {}, {2}};
  HostVector inc{{0.3, 0.5, 0.2}}, rem{{0.1, 0.05, 0.02}}, mort{{0.01, 0.02, 0.1}};
  HostVector cond_inc{{0.3, 0.5, 0.2, 0, 0, 0}, {2, G}, {3, 1}};
  HostVector cond_rem{{0.1, 0.05, 0.02, 0.2, 0.1, 0.05}, {2, G}, {3, 1}};
  HostVector cond_prog{{0.2, 0.3, 0.1, 0, 0, 0}, {2, G}, {3, 1}};
  HostVector cond_mort{{0.01, 0.02, 0.1, 0.05, 0.06, 0.3}, {2, G}, {3, 1}};
  HostVector prevalences{{0.1, 0.2, 0.3, 0.15, 0.05}, {}, {4}};
  HostVector codes{{1, 2, 1, 4, 1}, {}, {4}};
  HostVector life_mort{{0.01, 0.02, 0.05, 0.1}};
  HostVector life_tig{{20, 20, 20, 10}};
  std::vector<VectorArg> pops, prevs, conds, filler_rows;

  WideModel(int32_t r, int32_t n_fillers)
      : rows(r),
        pop(std::vector<double>(G * r, 0), {r, G}, {7, 1}),
        prev(std::vector<double>(G * r, 0), {r, G}, {8, 1}),
        cond(std::vector<double>(2 * G, 0), {2, G}, {3, 1}),
        fillers(std::vector<double>(G * (n_fillers + 1), 1), {n_fillers + 1, G}, {9, 1}) {
    for (int32_t i = 0; i < r; ++i) {
      for (int32_t k = 0; k < G; ++k) pop.values[i * G + k] = static_cast<HostReal>(300 + 10 * k + i % 7);
      pops.push_back(row_of(pop, i, G));
      prevs.push_back(row_of(prev, i, G));
    }
    conds = {row_of(cond, 0, G), row_of(cond, 1, G)};
    for (int32_t i = 0; i <= n_fillers; ++i) filler_rows.push_back(row_of(fillers, i, G));
  }

  // The fillers but the last, registered once before the model's first step.
  void register_fillers() {
    for (size_t i = 0; i + 1 < filler_rows.size(); ++i) cohort_shift(&filler_rows[i]);
  }
  const VectorArg* last_filler() const { return &filler_rows.back(); }

  // One time step in the order a host evaluates the model's equations.  An
  // incidence rate changes at every step while rates_move, so that the
  // prevalence targets' profiles are refreshed, and back off, as well as
  // reused.
  void step(Watch& w) {
    if (rates_move) inc.values[steps % G] = static_cast<HostReal>(0.3 + 0.01 * (steps % 5));
    ++steps;
    for (int32_t i = 0; i < rows; ++i) w("COHORT SHIFT", [&] { cohort_shift(&pops[i]); });
    w("COHORT SHIFT", [&] { cohort_shift(&init); });
    for (int32_t i = 0; i < rows; ++i) {
      const VectorArg* p = &pops[i];
      if (i % 3 == 0)
        w("COHORT CONTROL", [&] { cohort_control(p, &grouplen, nullptr, nullptr, nullptr, nullptr, 4, 0, 0, 0); });
      else if (i % 3 == 1)
        w("COHORT CONTROL INFLOW", [&] { cohort_control(p, &grouplen, nullptr, nullptr, &flow, nullptr, 0, 0, 0, 0); });
      else
        w("COHORT CONTROL TRANSFER",
          [&] { cohort_control(p, &grouplen, nullptr, nullptr, &flow, &pops[i - 1], 0, 0, 0, 1); });
    }
    w("COHORT CONTROL INIT", [&] { cohort_control(&init, &grouplen, &init_lev, &init_tig, nullptr, nullptr, 1, 0, 0, 1); });
    for (int32_t i = 0; i < rows; ++i) {
      w("COHORT SHIFT", [&] { cohort_shift(&prevs[i]); });
      w("COHORT SS PREVALENCE COMP",
        [&] { prevalence_comp(&prevs[i], &pops[i], &inc, &rem, nullptr, &mort, &grouplen, 0); });
    }
    for (int32_t c = 0; c < 2; ++c) {
      VectorArg ci = row_of(cond_inc, c, G), cr = row_of(cond_rem, c, G), cp = row_of(cond_prog, c, G);
      VectorArg cm = row_of(cond_mort, c, G);
      w("COHORT SHIFT", [&] { cohort_shift(&conds[c]); });
      w("COHORT SSMC PREVALENCE COMP",
        [&] { prevalence_comp(&conds[c], &pops[0], &ci, &cr, &cp, &cm, &grouplen, 0); });
    }
    for (int32_t i = 0; i < rows; ++i) {
      w("COHORT ADJUST", [&] { cohort_adjust(&pops[i], &data); });
      w("COHORT COUNT", [&] { cohort_count(&pops[i], 0.5, 2.0); });
    }
    VectorArg fewer = prevalences.arg;  // three of the five conditions: less scratch than the first call
    DimInfo fewer_dims = *fewer.dims;
    fewer_dims.extent[0] = 3;
    fewer.dims = &fewer_dims;
    VectorArg fewer_codes = codes.arg;
    fewer_codes.dims = &fewer_dims;
    w("COMPUTE COPREVALENCE", [&] { compute_coprevalence(&prevalences, &codes, 1.0, 0.2, 0.4); });
    w("COMPUTE COPREVALENCE", [&] { compute_coprevalence(&fewer, &fewer_codes, 1.0, 0.2, 0.4); });
    w("COMPUTE LIFE EXPECTANCY", [&] { compute_life_expectancy(&life_mort, &life_tig, 4); });
  }

  // Every value the host can see of the model, bit for bit.
  std::vector<HostReal> values() const {
    std::vector<HostReal> v;
    for (const HostVector* a : {std::addressof(pop), std::addressof(prev), std::addressof(cond), std::addressof(init)})
      v.insert(v.end(), a->values.begin(), a->values.end());
    return v;
  }
};

int registry_size() {
  int n = 0;
  for (CohortRecord* r = registry_head(); r != nullptr; r = r->next) ++n;
  return n;
}

class PerStepAllocation : public unit::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    set_dt(0.25);
  }
  // Steps 0 and 1 lay the chains out; the steps after them are watched.
  std::vector<std::vector<HostReal>> run(WideModel& m, Watch& w, int steps, int first = 0) {
    std::vector<std::vector<HostReal>> seen;
    for (int n = first; n < first + steps; ++n) {
      set_time(0.25 * n);
      w.armed = n >= 2;
      m.step(w);
      seen.push_back(m.values());
    }
    return seen;
  }
};

TEST_F(PerStepAllocation, NoCallOfALargeModelsTimeStepAllocates) {
  WideModel m(300, 0);  // 603 records: the index has grown onto the heap
  Watch w;
  run(m, w, 40);
  EXPECT_EQ(registry_size(), 2 * 300 + 3);
  for (const VectorArg& row : m.prevs) {
    ASSERT_NE(find_cohort(row.values)->profile, nullptr);
    EXPECT_GT(find_cohort(row.values)->profile->doublings, 0);  // backing off
  }
  m.rates_move = false;  // the longest back-off ends, the path is refreshed and holds
  run(m, w, (FIRST_BACKOFF << MAX_BACKOFF_DOUBLINGS) + 3, 40);
  for (const VectorArg& row : m.prevs) {
    const PrevalenceProfile* profile = find_cohort(row.values)->profile;
    EXPECT_EQ(profile->skip + profile->misses + profile->doublings, 0);
  }
  EXPECT_EQ(w.allocating, std::set<std::string>{});
  EXPECT_TRUE(sent().empty()) << sent()[0].text;
}

TEST_F(PerStepAllocation, AModelWhoseIndexCouldNotGrowRunsAlikeOnListWalks) {
  // 1,024 records fill the index to half; the 1,025th needs a larger one.
  const int32_t rows = 500, fillers = 1024 - (2 * rows + 3);
  std::vector<std::vector<HostReal>> indexed, walked;
  {
    WideModel m(rows, fillers);
    m.register_fillers();
    cohort_shift(m.last_filler());
    Watch w;
    indexed = run(m, w, 12);
    EXPECT_EQ(w.allocating, std::set<std::string>{});
    free_run_state();
  }
  {
    WideModel m(rows, fillers);
    m.register_fillers();
    Watch w;
    run(m, w, 1);  // the initial time lays everything out
    ASSERT_EQ(registry_size(), 1024);
    AllocStats before = lib_alloc_stats();
    lib_alloc_fail_after(2);  // the new record is allocated, the larger index is not
    cohort_shift(m.last_filler());
    lib_alloc_fail_after(0);
    EXPECT_EQ(lib_alloc_stats().allocations - before.allocations, 1);
    ASSERT_EQ(registry_size(), 1025);
    walked.push_back(m.values());
    for (int n = 1; n < 12; ++n) {  // every step after the failure is watched
      set_time(0.25 * n);
      w.armed = true;
      m.step(w);
      walked.push_back(m.values());
    }
    EXPECT_EQ(w.allocating, std::set<std::string>{});
    EXPECT_NE(find_cohort(m.last_filler()->values), nullptr);
  }
  ASSERT_EQ(walked.size(), indexed.size());
  for (size_t n = 0; n < indexed.size(); ++n) EXPECT_EQ(walked[n], indexed[n]) << "step " << n;
  EXPECT_TRUE(sent().empty()) << sent()[0].text;
}

}  // namespace
