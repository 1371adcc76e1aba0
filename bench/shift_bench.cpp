// COHORT SHIFT per element, beside its floor: a tight loop over a plain array
// of the same length that does the arithmetic a shift's results require and
// no more.  Per element a shift must change the element by its group's flow
// (a gain spread evenly: one add; a loss taken in proportion: one multiply,
// one divide and one add), add it into its group's total, and move it one
// place older.  The floor does exactly that: one loop of the change and the
// sum, and one move of the array by one element.
//
// The shift's iteration also contains the host's part of a time step: it
// advances time and changes the level's G values (G adds or multiplies, G at
// most 101 against 381 to 100,001 elements).
#include <cstring>
#include <string>

#include "bench_support.h"
#include "cohort/cohort_record.h"

namespace {

using bench::ChainShape;

enum class Flow { Gain, Loss };

// The three chain lengths: 20 groups of 5 years with dt 0.25; 100 single
// years with dt 1/12; 101 groups of 1000 steps.
ChainShape shape_for(int64_t elements) {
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

void shift(benchmark::State& state, Flow flow, int64_t elements) {
  ChainShape s = shape_for(elements);
  bench::BenchGv g;
  g.install(s.dt);
  bench::ActiveLevel chain(s, BIRTHS);
  HostReal* values = chain.level.values.data();
  double births = BIRTHS * s.dt;
  if (bench::skip_on_message(state)) return;
  for (auto _ : state) {
    g.advance();
    if (flow == Flow::Gain)
      bench::host_integrates(values, s.groups, GAIN_PER_GROUP, births);
    else
      bench::host_integrates_loss(values, s.groups, LOSS_FRACTION, births);
    benchmark::DoNotOptimize(cohort_shift(chain.level.arg()));
  }
  bench::skip_on_message(state);
  per_element(state, s.elements);
  free_run_state();
}

// One gain: each element gets the same amount (the group's flow / n).
__attribute__((noinline)) double floor_gain(double* c, int32_t n, double add, double newborn) {
  double total = 0.0;
  for (int32_t j = 0; j < n; ++j) {
    double e = c[j] + add;
    c[j] = e;
    total = e + total;
  }
  std::memmove(c + 1, c, (n - 1) * sizeof(double));
  c[0] = newborn;
  return total;
}

// One loss: each element loses flow × element / total.
__attribute__((noinline)) double floor_loss(double* c, int32_t n, double flow, double group_total,
                                            double newborn) {
  double total = 0.0;
  for (int32_t j = 0; j < n; ++j) {
    double e = c[j] + (flow * c[j]) / group_total;
    c[j] = e;
    total = e + total;
  }
  std::memmove(c + 1, c, (n - 1) * sizeof(double));
  c[0] = newborn;
  return total;
}

void floor_kernel(benchmark::State& state, Flow flow, int64_t elements) {
  ChainShape s = shape_for(elements);
  std::vector<double> c(s.elements, 10.0);
  double group_total = 10.0 * s.elements;
  double newborn = BIRTHS * s.dt;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.data());
    double total = flow == Flow::Gain
                       ? floor_gain(c.data(), s.elements, GAIN_PER_GROUP / s.elements, newborn)
                       : floor_loss(c.data(), s.elements, -LOSS_FRACTION * group_total, group_total, newborn);
    benchmark::DoNotOptimize(total);
    benchmark::ClobberMemory();
  }
  per_element(state, s.elements);
}

// Each shift benchmark is registered right before its floor of the same
// length, so that the two run side by side.
const bool registered = [] {
  for (Flow flow : {Flow::Gain, Flow::Loss}) {
    const char* name = flow == Flow::Gain ? "gain" : "loss";
    for (int64_t elements : {381, 1189, 100001}) {
      std::string size = std::string(name) + "/" + std::to_string(elements);
      benchmark::RegisterBenchmark(("shift/" + size).c_str(), shift, flow, elements);
      benchmark::RegisterBenchmark(("floor/" + size).c_str(), floor_kernel, flow, elements);
    }
  }
  return true;
}();

}  // namespace
