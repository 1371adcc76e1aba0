// Many runs of one prepared scenario, as a worker of an uncertainty run
// makes them (PreparedRun): the records laid out once, then run after run,
// with the library's records checked after every call or once after each
// run (GuardChecks), and the same with the inputs as series (series_run).
// Every benchmark makes one run before it measures, so that what is
// measured is a run after the first.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>

#include "host_fixture.h"
#include "run/simulation.h"

namespace {

using orvext_host::GuardChecks;

const char* checks_name(GuardChecks c) { return c == GuardChecks::EveryCall ? "every_call" : "after_run"; }

// Runs s with the checks, one run per iteration, after a first one.
void run_prepared(benchmark::State& state, const orvext_host::Scenario& s, GuardChecks checks) {
  host_bench::Loaded& l = host_bench::loaded();
  orvext_host::RunOptions options;
  options.checks = checks;
  orvext_host::PreparedRun prepared(s, *l.host, l.catalogue, options);
  orvext_host::RunResult r;
  prepared.run(r);
  if (r.message_count != 0 || !r.problems.empty()) state.SkipWithError("the run was not clean");
  for (auto _ : state) {
    prepared.run(r);
    benchmark::DoNotOptimize(r.reports.data());
  }
}

// Runs per second of the default scenario: items_per_second.
void prepared_default(benchmark::State& state, GuardChecks checks) {
  run_prepared(state, host_bench::default_scenario(), checks);
  state.SetItemsProcessed(state.iterations());
}

// The same scenario without its steps: the records loaded with the run's
// values, simulation_setup, the equations of the initial time (where the
// library lays out every record), its report, simulation_shutdown.  What a
// run costs besides its steps is this less one step.
void prepared_without_steps(benchmark::State& state, GuardChecks checks) {
  static const orvext_host::Scenario s = host_bench::without_steps(host_bench::default_scenario());
  run_prepared(state, s, checks);
}

// Time per population-step: the run's time over n populations × its steps;
// with `series`, their births, mortality and migration as linear series.
void prepared_populations(benchmark::State& state, GuardChecks checks, bool series) {
  int n = static_cast<int>(state.range(0));
  orvext_host::Scenario s = host_bench::repeated_populations(n);
  if (series) s = host_bench::with_linear_series(s);
  run_prepared(state, s, checks);
  state.counters["per_population_step"] = benchmark::Counter(
      double(n) * double(s.steps), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Inputs that change over time, as a worker runs them (after_run): the
// default scenario with every input a linear series (host_fixture.h:
// with_linear_series), so that every rate changes at every step
// (series_run/linear), or with every input a series of equal values, which
// the library sees as the constants (series_run/flat: the host's part of
// the series' cost).  Their runs per second against
// prepared_run/default/checks:after_run are what the series cost.
void series_run(benchmark::State& state, double to) {
  orvext_host::Scenario s = host_bench::with_linear_series(host_bench::default_scenario(), to == 1 ? 1 : 0.9, to);
  run_prepared(state, s, GuardChecks::AfterRun);
  state.SetItemsProcessed(state.iterations());
}

const int register_all = [] {
  for (GuardChecks c : {GuardChecks::EveryCall, GuardChecks::AfterRun}) {
    std::string tail = std::string("/checks:") + checks_name(c);
    benchmark::RegisterBenchmark(("prepared_run/default" + tail).c_str(), prepared_default, c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("prepared_run/without_steps" + tail).c_str(), prepared_without_steps, c)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("prepared_run/populations" + tail).c_str(), prepared_populations, c, false)
        ->ArgName("n")->Arg(25)->Arg(50)->Arg(100)->Arg(200)->Arg(400)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("series_run/linear", series_run, 1.1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("series_run/flat", series_run, 1.0)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("series_run/populations", prepared_populations, GuardChecks::AfterRun, true)
      ->ArgName("n")->Arg(25)->Arg(50)->Arg(100)->Arg(200)->Arg(400)
      ->Unit(benchmark::kMillisecond);
  return 0;
}();

}  // namespace
