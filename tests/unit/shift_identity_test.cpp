// COHORT SHIFT gives the same bits as the straightforward sequence of passes
// it was first written as: a long randomised run over chains of every shape
// (groups without elements, a chain of one element, sources of every kind,
// adjustments, gains, losses, empty and negative groups) is hashed over every
// value the shift leaves (result, level values, every conveyor element and
// group entry) and compared with the hash that sequence gave.  A change that
// alters a single bit of a single element changes the hash.
//
// If the shift's results are meant to change, the test prints the new hash;
// the constants below are then updated together with the reason.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "unit_support.h"

namespace {

using unit::HostVector;

// splitmix64: the same numbers on every platform and compiler.
struct Random {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }  // [0, 1)
  double between(double a, double b) { return a + (b - a) * unit(); }
  bool chance(double p) { return unit() < p; }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

// FNV-1a over the raw bytes of every value.
struct Hash {
  uint64_t h = 0xCBF29CE484222325ull;
  void bytes(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
  }
  template <typename T>
  void value(T v) {
    bytes(&v, sizeof v);
  }
};

constexpr double DT = 0.25;

struct Chain {
  std::unique_ptr<HostVector> level;
  std::unique_ptr<HostVector> time_in_group;
  CohortRecord* rec = nullptr;
};

class ShiftIdentity : public unit::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    set_dt(DT);
    set_time(0);
  }

  // Lays a chain out with COHORT CONTROL, then gives it random contents.
  void add_chain(std::vector<double> durations) {
    Chain c;
    c.level = std::make_unique<HostVector>(std::vector<double>(durations.size(), 10.0));
    c.time_in_group = std::make_unique<HostVector>(durations);
    cohort_shift(&*c.level);
    cohort_control(&*c.level, &*c.time_in_group, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
    c.rec = find_cohort(c.level->arg.values);
    ASSERT_NE(c.rec, nullptr);
    ASSERT_EQ(c.rec->state, COHORT_ACTIVE);
    double* e = cohort_conveyor(c.rec);
    for (int32_t j = 0; j < c.rec->element_count; ++j) e[j] = rng.chance(0.1) ? -0.0 : rng.between(0, 20);
    for (int32_t k = 0; k < c.rec->group_count; ++k) {
      GroupEntry* g = &c.rec->groups[k];
      double t = 0;
      for (int32_t i = 0; i < g->n_elements; ++i) t = g->first[i] + t;
      g->total = t;
      c.level->values[k] = static_cast<HostReal>(t);
    }
    chains.push_back(std::move(c));
  }

  // What the host integrates into one group's value between two shifts.
  double host_change(double v) {
    uint32_t kind = rng.below(20);
    if (kind < 6) return v;                                        // nothing
    if (kind < 11) return v + rng.between(0, 5);                   // a gain
    if (kind < 16) return v - rng.between(0, 0.3) * std::fabs(v);  // a loss in proportion
    if (kind < 17) return v - 1.5 * std::fabs(v) - 1;              // more than the group holds
    if (kind < 18) return 0.0;                                     // emptied
    if (kind < 19) return -0.0;
    return v + rng.between(-1e-9, 1e-9);                           // a rounding's worth
  }

  // The settings a COHORT CONTROL call or COHORT ADJUST would leave.
  void randomise_settings(Chain& c) {
    CohortRecord* r = c.rec;
    r->inflow_at_0 = rng.chance(0.3) ? 0.0 : rng.between(0, 4);
    for (int32_t k = 0; k < r->group_count; ++k)
      r->groups[k].inflow = rng.chance(0.5) ? 0.0 : rng.between(-1, 3);
    r->want_cum = rng.chance(0.3) ? 1 : 0;
    uint32_t s = rng.below(10);
    r->source_key = s < 4 ? nullptr : s < 5 ? r->key : chains[rng.below(chains.size())].level->arg.values;
    if (rng.chance(0.1)) {
      for (int32_t k = 0; k < r->group_count; ++k)
        r->groups[k].adjust = rng.chance(0.3) ? 0.0 : rng.between(-5, 5);
      r->adjust_pending = 1;
    }
  }

  void hash_chain(const Chain& c, double result) {
    hash.value(result);
    const CohortRecord* r = c.rec;
    for (int32_t k = 0; k < r->group_count; ++k) hash.value(c.level->values[k]);
    hash.bytes(cohort_conveyor(const_cast<CohortRecord*>(r)), sizeof(double) * r->element_count);
    for (int32_t k = 0; k < r->group_count; ++k) {
      hash.value(r->groups[k].total);
      hash.value(r->groups[k].other_flow);
    }
    hash.value(r->adjust_pending);
  }

  // One time step: the host's changes and settings, then the shifts in a
  // random order, now and then one more call at the same time.
  void step(int n) {
    for (Chain& c : chains) {
      for (int32_t k = 0; k < c.rec->group_count; ++k)
        c.level->values[k] = static_cast<HostReal>(host_change(c.level->values[k]));
      randomise_settings(c);
    }
    if (!rng.chance(0.05)) set_time(n * DT);  // now and then the time stands still
    std::vector<size_t> order(chains.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng.below(i)]);
    for (size_t i : order) {
      hash_chain(chains[i], cohort_shift(&*chains[i].level));
      if (rng.chance(0.05)) hash_chain(chains[i], cohort_shift(&*chains[i].level));
    }
  }

  Random rng{20261222};
  Hash hash;
  std::vector<Chain> chains;
};

TEST_F(ShiftIdentity, ALongRandomisedRunGivesTheRecordedBits) {
  add_chain({1, 0.5, 2, 0.1, 3});        // a group without elements
  add_chain({1, 0.5, 2, 0.1, 3});        // the same shape: a source that shapes every group
  add_chain({1, 1, 1});
  add_chain({0.1, 5});                   // a chain of one element
  add_chain({0.75, 0.25, 1.5, 2});       // a group of one element
  add_chain({3, 3, 3, 3, 3, 3, 3, 3, 10});
  add_chain({2, 2});                     // fewer elements than the others' groups: sources that cannot shape
  for (int n = 1; n <= 3000; ++n) step(n);
  EXPECT_TRUE(sent().empty());

  int finite = 0, all = 0;
  for (const Chain& c : chains)
    for (int32_t j = 0; j < c.rec->element_count; ++j, ++all) finite += std::isfinite(cohort_conveyor(c.rec)[j]);
  EXPECT_GT(finite, all * 9 / 10) << "the run should stay in finite numbers to test anything";

#ifdef ORVEXT_SINGLE
  const uint64_t recorded = 0x0daf84b871bf13ccull;
#else
  const uint64_t recorded = 0x21b25c9079ddc34aull;
#endif
  EXPECT_EQ(hash.h, recorded) << std::hex << "hash of this run: 0x" << hash.h;
}

}  // namespace
