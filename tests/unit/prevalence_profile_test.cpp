// A prevalence target's profile never changes a result: the same model run
// twice side by side, once through the library as it is and once with every
// target refused its profile (its allocation failed, so each call walks the
// whole conveyor), for thousands of steps, every value written compared bit
// for bit.  The rates stay for many steps, change at random steps, in a
// single group or everywhere, turn NaN (of several payloads), infinite or
// large enough to push p above 1 or below 0, flip the sign of a zero, and
// come back to earlier values; the time step changes too; a condition row
// moves between the incidence and the progression computation (whose last
// group is kept too); and the run is shut down and laid out again part way.
// Rates that change at every call for a long stretch and then stay make a
// profile back off and come back, compared the same way.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "prevalence/prevalence.h"
#include "prevalence/prevalence_internal.h"
#include "record_builder.h"
#include "unit_support.h"

namespace {

using unit::HostVector;

constexpr int32_t G = 8;
// At dt 0.25 the groups have 0, 1, 2, 3, 5, 8 and 1 elements, then the last.
const std::vector<double> DURATIONS{0.1, 0.25, 0.5, 0.75, 1.25, 2.0, 0.25, 1.0};
const unit::RecordShape SHAPE{DURATIONS, {0, 1, 2, 3, 5, 8, 1, 1}};
constexpr int32_t ELEMENTS = 21;

template <typename T>
std::vector<unsigned char> bytes_of(const T* v, size_t n) {
  std::vector<unsigned char> b(n * sizeof(T));
  std::memcpy(b.data(), v, b.size());
  return b;
}

HostReal real_with_bits(uint64_t bits) {
  HostReal x;
  if constexpr (sizeof(HostReal) == 8) {
    std::memcpy(&x, &bits, 8);
  } else {
    uint32_t b = static_cast<uint32_t>(bits);
    std::memcpy(&x, &b, 4);
  }
  return x;
}

// NaNs of different signs and payloads: an operation on two of them passes
// one of them on, so a walk that took other operands would show.
std::vector<HostReal> nans() {
  if constexpr (sizeof(HostReal) == 8)
    return {std::numeric_limits<HostReal>::quiet_NaN(), real_with_bits(0xFFF8000000000000ull),
            real_with_bits(0x7FF8000000012345ull), real_with_bits(0xFFF80000ABCD0000ull)};
  else
    return {std::numeric_limits<HostReal>::quiet_NaN(), real_with_bits(0xFFC00000u), real_with_bits(0x7FC12345u),
            real_with_bits(0xFFC0ABCDu)};
}

// The rates of both models: one row for the steady-state target, two
// condition rows for the chain of conditions.
struct Rates {
  HostVector inc{std::vector<double>(G, 0.2)}, rem{std::vector<double>(G, 0.05)}, mort{std::vector<double>(G, 0.01)};
  HostVector inc2{std::vector<double>(2 * G, 0.1), {2, G}, {7, 1}};
  HostVector rem2{std::vector<double>(2 * G, 0.05), {2, G}, {7, 1}};
  HostVector prog2{std::vector<double>(2 * G, 0.3), {2, G}, {7, 1}};
  HostVector mort2{std::vector<double>(2 * G, 0.02), {2, G}, {7, 1}};
  HostVector grouplen{DURATIONS};
  std::vector<HostVector*> all() {
    return {std::addressof(inc),  std::addressof(rem),   std::addressof(mort), std::addressof(inc2),
            std::addressof(rem2), std::addressof(prog2), std::addressof(mort2)};
  }
};

// One model: a population, a steady-state target and a target of two
// condition rows over it.
struct Model {
  HostVector pop{std::vector<double>(G, 0)};
  HostVector ss{std::vector<double>(G, 0)};
  HostVector rows{std::vector<double>(2 * G, 0), {2, G}, {7, 1}};
  std::vector<double> results;

  VectorArg row(const HostVector& v, int r) const {
    VectorArg a = v.arg;
    a.values += r * G;
    return a;
  }
  CohortRecord* population() { return find_cohort(pop.arg.values); }
  std::vector<CohortRecord*> targets() {
    return {find_cohort(ss.arg.values), find_cohort(rows.arg.values), find_cohort(rows.arg.values + G)};
  }

  // Registers the targets and lays them out; without profiles when refused.
  void start(const std::vector<double>& people, bool refuse_profiles, Rates& r) {
    unit::build_record(pop.arg.values, SHAPE, COHORT_ACTIVE, people);
    VectorArg row1 = row(rows, 1);
    cohort_shift(&ss);
    cohort_shift(&rows);
    cohort_shift(&row1);
    evaluate(r, refuse_profiles);
  }

  // One evaluation of the three targets; each call whose target is laid out
  // in it has its second allocation, the profile, fail when refused.
  void evaluate(Rates& r, bool refuse_profiles = false) {
    results.clear();
    auto call = [&](auto f) {
      if (refuse_profiles) lib_alloc_fail_after(2);
      results.push_back(f());
      lib_alloc_fail_after(0);
    };
    call([&] { return prevalence_comp(&ss, &pop, &r.inc, &r.rem, nullptr, &r.mort, &r.grouplen, 0); });
    for (int k = 0; k < 2; ++k) {
      VectorArg t = row(rows, k), i = row(r.inc2, k), m = row(r.rem2, k), p = row(r.prog2, k), d = row(r.mort2, k);
      call([&] { return prevalence_comp(&t, &pop, &i, &m, &p, &d, &r.grouplen, 0); });
    }
  }

  // Every value the calls wrote or keep: the results, the host's rows, and
  // each target record's elements and totals.
  std::vector<unsigned char> written() {
    std::vector<unsigned char> b = bytes_of(results.data(), results.size());
    for (const HostVector* v : {std::addressof(ss), std::addressof(rows)}) {
      auto more = bytes_of(v->values.data(), v->values.size());
      b.insert(b.end(), more.begin(), more.end());
    }
    for (CohortRecord* t : targets()) {
      auto e = bytes_of(cohort_conveyor(t), t->element_count);
      b.insert(b.end(), e.begin(), e.end());
      for (int32_t k = 0; k < t->group_count; ++k) {
        auto total = bytes_of(&t->groups[k].total, 1);
        b.insert(b.end(), total.begin(), total.end());
      }
    }
    return b;
  }
};

class ProfileIdentity : public unit::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    set_dt(0.25);
  }

  std::mt19937_64 random{20261223};
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); }
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); }

  // A rate as models have them, or one of the values at the edges of the
  // walk: zeros of both signs, NaNs, infinities, shares above 1 per step
  // (p above 1), negative retentions (p below 0).
  HostReal rate() {
    switch (pick(10)) {
      case 0: return pick(2) ? 0.0f : -0.0f;
      case 1: return nans()[pick(nans().size())];
      case 2: return pick(2) ? INFINITY : -INFINITY;
      case 3: return static_cast<HostReal>(uniform(4.5, 9.0));
      case 4: return static_cast<HostReal>(-uniform(0.0, 0.2));
      default: return static_cast<HostReal>(uniform(0.0, 0.6));
    }
  }

  std::vector<double> people() {
    std::vector<double> v;
    for (int32_t k = 0; k < ELEMENTS; ++k) v.push_back(pick(40) == 0 ? 0.0 : uniform(0.0, 500.0));
    return v;
  }

  // The host's changes before one step, the same for both models.
  void change(Rates& r, std::vector<std::vector<HostReal>>& saved) {
    std::vector<HostVector*> all = r.all();
    switch (pick(40)) {
      case 0:  // every rate of one argument
        for (HostReal& v : all[pick(all.size())]->values) v = rate();
        break;
      case 1:
      case 2:
      case 3:  // one group of one argument
      case 4: {
        HostVector* v = all[pick(all.size())];
        v->values[pick(v->values.size())] = rate();
        break;
      }
      case 5: {  // the sign of a zero, somewhere
        HostVector* v = all[pick(all.size())];
        HostReal& x = v->values[pick(v->values.size())];
        x = x == 0 ? -x : static_cast<HostReal>(0.0);
        break;
      }
      case 6:  // back to rates seen before
        for (size_t k = 0; k < all.size(); ++k) all[k]->values = saved[k];
        break;
      case 7:
        for (size_t k = 0; k < all.size(); ++k) saved[k] = all[k]->values;
        break;
      case 8:  // the second condition row between its two computations
        for (int32_t j = G; j < 2 * G; ++j) r.inc2.values[j] = pick(2) ? 0.0f : static_cast<HostReal>(uniform(0, 0.3));
        break;
      case 9:
        set_dt(std::vector<double>{0.25, 0.125, 0.5, 0.3, 1.0 / 3}[pick(5)]);
        break;
      default:  // the rates stay
        break;
    }
  }
};

// A change of the host's before one evaluation: rate argument `arg` (an
// index into Rates::all(), or DT for the time step) of group `group` takes
// `value`.
constexpr int DT = -1;
struct Change {
  int arg;
  int32_t group;
  double value;
};

// The edges of the walk one at a time, each a run of a few evaluations
// (the changes before each).  Arguments: 0 incidence, 1 remission,
// 2 mortality of the steady-state target; 3 incidence, 4 remission,
// 5 progression, 6 mortality of the two condition rows (group j of row 1 is
// index G + j).
struct Script {
  const char* what;
  std::vector<std::vector<Change>> evaluations;
};
const Script SCRIPTS[] = {
    // a < 0 and b = -0.0 make p -0.0 on the path; b = +0.0 makes it +0.0.
    {"the sign of a zero on the path",
     {{{2, 1, 8.0}, {0, 1, -0.0}}, {{0, 1, 0.0}}, {{0, 1, -0.0}}, {{0, 1, -0.0}}, {{0, 1, 0.0}}}},
    // No incidence before group 5: p is a zero all along; a < 0 from group 5
    // on makes each step flip the sign of that zero when b = -0.0 and makes
    // it +0.0 when b = +0.0 (the last group's steps start from -0.0).
    {"the signs of zeros along a group and the last",
     {{{0, 0, 0.0}, {0, 1, 0.0}, {0, 2, 0.0}, {0, 3, 0.0}, {0, 4, 0.0}, {0, 5, -0.0}, {2, 5, 8.0}, {0, 6, -0.0},
       {2, 6, 8.0}, {0, 7, -0.0}, {2, 7, 8.0}},
      {{0, 5, 0.0}},
      {{0, 7, 0.0}},
      {{0, 5, -0.0}, {0, 7, -0.0}},
      {{0, 7, 0.0}}}},
    {"NaNs of other payloads meeting in one step",
     {{{0, 3, nans()[2]}, {2, 3, nans()[3]}}, {{0, 3, nans()[3]}, {2, 3, nans()[2]}}, {}, {{0, 3, 0.2}}}},
    // Row 1 without incidence takes the progression; then each input of
    // its last group's steps changes alone: c (row 0's progression rate),
    // d (row 1's mortality, its remission), r (row 0's last group, through
    // what it leaves in the prior record), and t (row 1's earlier groups;
    // with steps that keep it, as the steps' fixed point does not depend on
    // it).
    {"the progression's last group, one input at a time",
     {{{3, 8, 0.0}, {3, 9, 0.0}, {3, 10, 0.0}, {3, 11, 0.0}, {3, 12, 0.0}, {3, 13, 0.0}, {3, 14, 0.0}, {3, 15, 0.0}},
      {},
      {{5, 7, 0.5}},
      {{6, 15, 0.2}},
      {{4, 15, 0.3}},
      {{3, 7, 0.3}},
      {{6, 13, 0.1}},
      {},
      // c = 0 and d = 1: the steps keep the t they start from (below r)
      {{5, 7, 0.0}, {6, 15, 0.0}, {4, 15, 0.0}},
      {{6, 13, 0.2}},
      {}}},
    {"p above 1, then clamped", {{{0, 2, 6.0}}, {}, {{0, 2, 0.2}}, {{0, 2, 6.0}}}},
    {"a rate back to its earlier value", {{{0, 4, 0.3}}, {{0, 4, 0.4}}, {{0, 4, 0.3}}, {}}},
    {"the time step alone", {{}, {{DT, 0, 0.5}}, {{DT, 0, 0.25}}, {}}},
    {"the last group's rates one by one", {{}, {{0, 7, 0.3}}, {{1, 7, 0.3}}, {{2, 7, 0.3}}, {{2, 7, 0.01}}, {}}},
    {"an infinite rate", {{{2, 5, INFINITY}}, {}, {{2, 5, 0.01}}, {{1, 5, -INFINITY}}}},
};

TEST_F(ProfileIdentity, EachEdgeOfTheWalkWritesTheSameBits) {
  for (const Script& script : SCRIPTS) {
    SCOPED_TRACE(script.what);
    Rates r;
    auto a = std::make_unique<Model>(), b = std::make_unique<Model>();
    std::vector<double> p = people();
    a->start(p, false, r);
    b->start(p, true, r);
    ASSERT_EQ(a->written(), b->written());
    for (const std::vector<Change>& changes : script.evaluations) {
      for (const Change& c : changes) {
        if (c.arg == DT)
          set_dt(c.value);
        else
          r.all()[c.arg]->values[c.group] = static_cast<HostReal>(c.value);
      }
      a->evaluate(r);
      b->evaluate(r);
      ASSERT_EQ(a->written(), b->written());
    }
    free_run_state();
    set_dt(0.25);
  }
}

// A stretch of calls whose rates change at every call, then rates that stay:
// a path that keeps failing backs off to its longest back-off, and comes back
// once the rates stay; one that still spares most of the walk never backs
// off.  Every call writes what it writes without a profile.
TEST_F(ProfileIdentity, APathThatKeepsFailingBacksOffAndComesBack) {
  const int LONGEST = (FIRST_BACKOFF << MAX_BACKOFF_DOUBLINGS) + 1;  // a back-off's calls and its refresh
  const struct {
    const char* what;
    std::function<void(Rates&, int)> move;  // the host's change before call k of the stretch
    bool backs_off;
  } stretches[] = {
      {"every incidence a little different at every call",
       [](Rates& r, int k) {
         for (HostReal& v : r.inc.values) v = static_cast<HostReal>(0.2 + 0.001 * (k % 7));
         for (HostReal& v : r.inc2.values) v = static_cast<HostReal>(0.1 + 0.001 * (k % 5));
       },
       true},
      // Groups 0 and 1 (one element) still on the path: too little to pay.
      // Three values in turn: the call that ends a back-off now and then
      // meets the start of the last group stored before it.
      {"the remission of group 2 among three values",
       [](Rates& r, int k) {
         r.rem.values[2] = r.rem2.values[2] = r.rem2.values[G + 2] = static_cast<HostReal>(0.05 + 0.01 * (k % 3));
       },
       true},
      {"the time step", [this](Rates&, int k) { set_dt(k % 3 == 0 ? 0.25 : k % 3 == 1 ? 0.125 : 0.2); }, true},
      // Every group before the last is still taken from the path.
      {"the last group's incidence",
       [](Rates& r, int k) {
         r.inc.values[G - 1] = r.inc2.values[G - 1] = r.inc2.values[2 * G - 1] = static_cast<HostReal>(0.2 + 0.01 * (k % 3));
       },
       false},
  };
  for (const auto& stretch : stretches) {
    SCOPED_TRACE(stretch.what);
    Rates r;
    auto a = std::make_unique<Model>(), b = std::make_unique<Model>();
    std::vector<double> p = people();
    a->start(p, false, r);
    b->start(p, true, r);
    std::vector<int> longest(3, 0);  // each target's longest back-off seen
    for (int k = 0; k < 400 + LONGEST + 2; ++k) {
      if (k < 400) stretch.move(r, k);
      a->evaluate(r);
      b->evaluate(r);
      ASSERT_EQ(a->written(), b->written()) << "call " << k;
      std::vector<CohortRecord*> targets = a->targets();
      for (size_t t = 0; t < targets.size(); ++t) longest[t] = std::max<int>(longest[t], targets[t]->profile->skip);
      if (k == 399) {
        EXPECT_EQ(longest, std::vector<int>(3, stretch.backs_off ? LONGEST : 0));
      }
    }
    for (CohortRecord* t : a->targets()) {  // back on the path, every back-off forgotten
      EXPECT_EQ(t->profile->skip, 0);
      EXPECT_EQ(t->profile->misses, 0);
      EXPECT_EQ(t->profile->doublings, 0);
    }
    free_run_state();
    set_dt(0.25);
  }
  EXPECT_TRUE(sent().empty()) << sent()[0].text;
}

TEST_F(ProfileIdentity, TargetsWithAndWithoutProfilesWriteTheSameBits) {
  Rates r;
  std::vector<std::vector<HostReal>> saved;
  for (HostVector* v : r.all()) saved.push_back(v->values);
  auto a = std::make_unique<Model>(), b = std::make_unique<Model>();
  auto start = [&] {
    set_dt(0.25);  // the layout's time step: the populations are built for it
    std::vector<double> p = people();
    a->start(p, false, r);
    b->start(p, true, r);
    for (CohortRecord* t : a->targets()) ASSERT_NE(t->profile, nullptr);
    for (CohortRecord* t : b->targets()) ASSERT_EQ(t->profile, nullptr);
  };
  start();
  for (int step = 1; step <= 6000; ++step) {
    if (step == 3000) {  // a new run: every record laid out again
      free_run_state();
      a = std::make_unique<Model>();
      b = std::make_unique<Model>();
      start();
    }
    change(r, saved);
    if (pick(4) == 0) {
      std::vector<double> p = people();
      std::memcpy(cohort_conveyor(a->population()), p.data(), p.size() * sizeof(double));
      std::memcpy(cohort_conveyor(b->population()), p.data(), p.size() * sizeof(double));
    }
    a->evaluate(r);
    b->evaluate(r);
    ASSERT_EQ(a->written(), b->written()) << "step " << step;
  }
  EXPECT_TRUE(sent().empty()) << sent()[0].text;
}

}  // namespace
