// One run of a scenario as the program makes it (run_scenario): the host
// records laid out, the run, and every call checked on its return.
#include <benchmark/benchmark.h>

#include "host_fixture.h"
#include "run/simulation.h"

namespace {

void run_once(benchmark::State& state, const orvext_host::Scenario& s) {
  host_bench::Loaded& l = host_bench::loaded();
  orvext_host::RunResult first = orvext_host::run_scenario(s, *l.host, l.catalogue);
  if (first.message_count != 0 || !first.problems.empty()) state.SkipWithError("the run was not clean");
  for (auto _ : state) {
    orvext_host::RunResult r = orvext_host::run_scenario(s, *l.host, l.catalogue);
    benchmark::DoNotOptimize(r.reports.data());
  }
}

// Runs per second: items_per_second.
void single_run_default(benchmark::State& state) {
  run_once(state, host_bench::default_scenario());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(single_run_default)->Name("single_run/default")->Unit(benchmark::kMillisecond);

// Time per population-step: the run's time over n populations × its steps.
void single_run_populations(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  orvext_host::Scenario s = host_bench::repeated_populations(n);
  run_once(state, s);
  state.counters["per_population_step"] = benchmark::Counter(
      double(n) * double(s.steps), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(single_run_populations)
    ->Name("single_run/populations")
    ->Arg(25)->Arg(50)->Arg(100)->Arg(200)->Arg(400)
    ->Unit(benchmark::kMillisecond);

}  // namespace
