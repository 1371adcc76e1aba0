// The partial rank correlations of a large sample: 10,000 runs x 20 drawn
// inputs x 500 quantities (what a scenario of 10 quantities reported at
// 50 times gives), on one thread and on every processor.  The quantities
// depend on a few inputs each, smoothly or in steps (ties), with noise of
// their own, as a model's results do; the cost does not depend on the
// values beyond their ties.  Compare with the time of orvext-host merge of
// the same sample (docs/performance.md gives the command).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "report/sensitivity.h"

namespace {

constexpr size_t RUNS = 10000, INPUTS = 20, QUANTITIES = 500;

// splitmix64, as uniform numbers in (0, 1): the same sample every time.
double uniform(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  return (static_cast<double>(z >> 11) + 0.5) * 0x1p-53;
}

// The runs' values, a row of QUANTITIES per run, as the runs' records hold
// them; the sample points at each row.
std::vector<double> run_values;

const orvext_host::SensitivitySample& sample() {
  static const orvext_host::SensitivitySample s = [] {
    orvext_host::SensitivitySample out;
    out.inputs = INPUTS;
    out.quantities = QUANTITIES;
    uint64_t state = 22;
    for (size_t i = 0; i < RUNS; ++i) {
      out.runs.push_back(static_cast<int64_t>(i + 1));
      for (size_t j = 0; j < INPUTS; ++j) out.drawn.push_back(uniform(state));
    }
    for (size_t i = 0; i < RUNS; ++i) {
      const double* x = &out.drawn[i * INPUTS];
      for (size_t q = 0; q < QUANTITIES; ++q) {
        double v = std::exp(x[q % INPUTS]) + 0.5 * x[(q * 7 + 3) % INPUTS] * x[(q * 3 + 1) % INPUTS] +
                   0.1 * uniform(state);
        run_values.push_back(q % 10 == 9 ? std::floor(20 * v) : v);
      }
    }
    for (size_t i = 0; i < RUNS; ++i) out.values.push_back(&run_values[i * QUANTITIES]);
    return out;
  }();
  return s;
}

// Seconds per whole sample (every coefficient and p-value).
void prcc(benchmark::State& state) {
  const orvext_host::SensitivitySample& s = sample();
  int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<orvext_host::Prcc> r = orvext_host::partial_rank_correlations(s, threads);
    benchmark::DoNotOptimize(r.data());
  }
  state.counters["quantities"] = benchmark::Counter(double(QUANTITIES), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(prcc)
    ->Name("sensitivity/prcc/runs:10000/inputs:20/quantities:500")
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(4)
    ->Arg(static_cast<int>(std::thread::hardware_concurrency() > 0 ? std::thread::hardware_concurrency() : 1))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
