// COHORT SHIFT per element, beside its floor: a tight loop over a plain array
// of the same length that does the arithmetic a shift's results require and
// no more.  Per element a shift must change the element by its group's flow
// (a gain spread evenly: one add; a loss taken in proportion: one multiply,
// one divide and one add), add it into its group's total, and move it one
// place older.  The floor does exactly that: one loop of the change and the
// sum (group by group, see FloorArray), and one move of the array by one
// element.
//
// The shift's iteration also contains the host's part of a time step: it
// advances time and changes the level's G values (G adds or multiplies, G at
// most 101 against 381 to 100,001 elements).  That part is measured alone
// (host_part) and taken off the shift's time in the ratio.
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cohort/cohort_record.h"
#include "runtime/host_runtime.h"

namespace {

using bench::ChainShape;

enum class Flow { Gain, Loss };

// The chain lengths: a row of the whole-model benchmark (20 groups of one
// year with dt 0.25, 4 elements a group, where the per-group work weighs
// most); 20 groups of 5 years with dt 0.25; 100 single years with dt 1/12;
// 101 groups of 1000 steps.
ChainShape shape_for(int64_t elements) {
  if (elements == 77) return bench::chain_shape(20, 1.0, 0.25);
  if (elements == 381) return bench::chain_shape(20, 5.0, 0.25);
  if (elements == 1189) return bench::chain_shape(100, 1.0, 1.0 / 12.0);
  return bench::chain_shape(101, 1.0, 0.001);
}

constexpr double GAIN_PER_GROUP = 0.5;  // people per time step added to every group
constexpr double LOSS_FRACTION = 1e-3;  // share of every group lost per time step
constexpr double BIRTHS = 40.0;         // per time unit, the chain's inflow_at_0

void per_element(benchmark::State& state, int32_t elements) {
  state.counters["elements"] = elements;
  state.counters["per_element"] =
      benchmark::Counter(elements, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void run_shift(benchmark::State& state, Flow flow, int64_t elements, bool with_shift) {
  ChainShape s = shape_for(elements);
  bench::BenchGv g;
  g.install(s.dt);
  bench::ActiveLevel chain(s, BIRTHS);
  HostReal* values = chain.level.values.data();
  double births = BIRTHS * s.dt;
  // Without the shift nothing writes the totals back, and the values would
  // drift into the subnormal range: they are put back now and then.
  std::vector<HostReal> start(values, values + s.groups);
  int32_t since_start = 0;
  if (bench::skip_on_message(state)) return;
  for (auto _ : state) {
    if (!with_shift && ++since_start == 1024) {
      std::memcpy(values, start.data(), sizeof(HostReal) * s.groups);
      since_start = 0;
    }
    g.advance();
    if (flow == Flow::Gain)
      bench::host_integrates(values, s.groups, GAIN_PER_GROUP, births);
    else
      bench::host_integrates_loss(values, s.groups, LOSS_FRACTION, births);
    if (with_shift) benchmark::DoNotOptimize(cohort_shift(chain.level.arg()));
    benchmark::ClobberMemory();
  }
  bench::skip_on_message(state);
  per_element(state, s.elements);
  free_run_state();
}

void shift(benchmark::State& state, Flow flow, int64_t elements) { run_shift(state, flow, elements, true); }

// The host's part of the shift benchmark alone, subtracted from it: time,
// and the change of the G level values.
void host_part(benchmark::State& state, Flow flow, int64_t elements) { run_shift(state, flow, elements, false); }

// The floor's array has the chain's groups: G − 1 groups of m elements and
// the last group's one.  The totals the results need are per group, so the
// floor sums per group too; one running sum over the whole array would be a
// single chain of dependent adds, slower than the independent per-group
// chains a shift has, and would flatter the shift.
struct FloorArray {
  std::vector<double> c;       // the elements
  std::vector<double> totals;  // one per group
  int32_t m;                   // elements per group but the last
  explicit FloorArray(const ChainShape& s)
      : c(s.elements, 10.0), totals(s.groups), m(steps(s.duration, s.dt)) {}
};

// One move of the whole array by one element; the newborn enter at 0.
inline void move_by_one(std::vector<double>& c, double newborn) {
  std::memmove(c.data() + 1, c.data(), (c.size() - 1) * sizeof(double));
  c[0] = newborn;
}

// A gain spread evenly: one add per element, then its group's sum.
__attribute__((noinline)) void floor_gain(FloorArray& a, double add, double newborn) {
  double* e = a.c.data();
  int32_t n = static_cast<int32_t>(a.c.size());
  for (int32_t start = 0, k = 0; start < n; start += a.m, ++k) {
    int32_t len = n - start < a.m ? n - start : a.m;
    double total = 0.0;
    for (int32_t i = start; i < start + len; ++i) {
      double x = e[i] + add;
      e[i] = x;
      total = x + total;
    }
    a.totals[k] = total;
  }
  move_by_one(a.c, newborn);
}

// A loss taken in proportion: one multiply, divide and add per element
// (element + flow × element / group total), then its group's sum.
__attribute__((noinline)) void floor_loss(FloorArray& a, double flow, double group_total, double newborn) {
  double* e = a.c.data();
  int32_t n = static_cast<int32_t>(a.c.size());
  for (int32_t start = 0, k = 0; start < n; start += a.m, ++k) {
    int32_t len = n - start < a.m ? n - start : a.m;
    double total = 0.0;
    for (int32_t i = start; i < start + len; ++i) {
      double x = e[i] + (flow * e[i]) / group_total;
      e[i] = x;
      total = x + total;
    }
    a.totals[k] = total;
  }
  move_by_one(a.c, newborn);
}

void floor_kernel(benchmark::State& state, Flow flow, int64_t elements) {
  ChainShape s = shape_for(elements);
  FloorArray a(s);
  double group_total = 10.0 * a.m;
  double newborn = BIRTHS * s.dt;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.c.data());
    if (flow == Flow::Gain)
      floor_gain(a, GAIN_PER_GROUP / a.m, newborn);
    else
      floor_loss(a, -LOSS_FRACTION * group_total, group_total, newborn);
    benchmark::ClobberMemory();
  }
  per_element(state, s.elements);
}

// Each shift benchmark is registered right before its floor of the same
// length, so that the two run side by side.
const bool registered = [] {
  for (Flow flow : {Flow::Gain, Flow::Loss}) {
    const char* name = flow == Flow::Gain ? "gain" : "loss";
    for (int64_t elements : {77, 381, 1189, 100001}) {
      std::string size = std::string(name) + "/" + std::to_string(elements);
      benchmark::RegisterBenchmark(("shift/" + size).c_str(), shift, flow, elements);
      benchmark::RegisterBenchmark(("floor/" + size).c_str(), floor_kernel, flow, elements);
      benchmark::RegisterBenchmark(("host_part/" + size).c_str(), host_part, flow, elements);
    }
  }
  return true;
}();

}  // namespace
