// Runs whose inputs change over time, as a worker of an uncertainty run
// makes them (a PreparedRun, the records checked once after each run): the
// default scenario with its constant rates, and with every input a linear
// series, so that every rate changes at every step; and time per
// population-step of the default population repeated n times, its births,
// mortality and migration as series.  The ratio of series/linear to
// series/constant in runs per second is what the series cost.
#include <benchmark/benchmark.h>

#include "host_fixture.h"
#include "run/simulation.h"

namespace {

void run_prepared(benchmark::State& state, const orvext_host::Scenario& s) {
  host_bench::Loaded& l = host_bench::loaded();
  orvext_host::RunOptions options;
  options.checks = orvext_host::GuardChecks::AfterRun;  // as a worker
  orvext_host::PreparedRun prepared(s, *l.host, l.catalogue, options);
  orvext_host::RunResult r;
  prepared.run(r);
  if (r.message_count != 0 || !r.problems.empty()) state.SkipWithError("the run was not clean");
  for (auto _ : state) {
    prepared.run(r);
    benchmark::DoNotOptimize(r.reports.data());
  }
}

// Runs per second: items_per_second.
void series_constant(benchmark::State& state) {
  run_prepared(state, host_bench::default_scenario());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(series_constant)->Name("series_run/constant")->Unit(benchmark::kMillisecond);

void series_linear(benchmark::State& state) {
  static const orvext_host::Scenario s = host_bench::with_linear_series(host_bench::default_scenario());
  run_prepared(state, s);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(series_linear)->Name("series_run/linear")->Unit(benchmark::kMillisecond);

// Time per population-step: the run's time over n populations × its steps.
void series_populations(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  orvext_host::Scenario s = host_bench::with_linear_series(host_bench::repeated_populations(n));
  run_prepared(state, s);
  state.counters["per_population_step"] = benchmark::Counter(
      double(n) * double(s.steps), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(series_populations)
    ->Name("series_run/populations")
    ->ArgName("n")->Arg(25)->Arg(50)->Arg(100)->Arg(200)->Arg(400)
    ->Unit(benchmark::kMillisecond);

}  // namespace
