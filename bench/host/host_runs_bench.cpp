// orvext_host_bench: the many-run path of orvext-host on the uncertainty
// example (the default scenario with drawn rates).
//   host_run          one run of one worker, after the first: its draw, the
//                     run between simulation_setup and simulation_shutdown
//                     through the worker's prepared run (the records
//                     checked after the run), and its record as the worker
//                     writes it
//   host_draw         the draw alone: the run's numbers, its scenario, the
//                     check of its values
//   host_runs/jobs:J  a sample of 32 runs per worker spread over J worker
//                     processes of the built program, start to report
// Each reports runs per second ("runs/s").  The library is the double
// build beside the benchmark's directory, found as orvext-host finds it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "run/catalogue.h"
#include "runs/runs.h"
#include "scenario/scenario.h"
#include "runs/shards.h"
#include "run/simulation.h"
#include "testhost.h"

namespace {

using namespace orvext_host;

const Scenario& example() {
  static const Scenario s = [] {
    LoadResult r = load_scenario_file(ORVEXT_UNCERTAINTY_EXAMPLE);
    if (!r.scenario) {
      std::fprintf(stderr, "%s\n", r.error.c_str());
      std::abort();
    }
    return *r.scenario;
  }();
  return s;
}

void host_run(benchmark::State& state) {
  std::string error;
  std::unique_ptr<testhost::Library> lib =
      testhost::Library::load(testhost::default_library_path(testhost::Width::Double), &error);
  if (!lib) {
    state.SkipWithError(error.c_str());
    return;
  }
  testhost::Host host(*lib);
  std::vector<CatalogueEntry> catalogue = read_catalogue(*lib);
  const Scenario& s = example();
  const int64_t runs = 1000000;  // the sample the runs belong to: large enough never to wrap
  int64_t run = 1;
  RunOptions options;
  options.checks = GuardChecks::AfterRun;  // as run_worker
  PreparedRun prepared(s, host, catalogue, options);
  RunResult result;
  auto one = [&] {
    for_each_run(s, runs, run, run, [&](int64_t r, const Scenario& sc, const std::vector<double>& in) {
      if (!prepared.run(sc, result)) result = run_scenario(sc, host, catalogue);
      std::string text = record_text(record_of(result, r, in));
      benchmark::DoNotOptimize(text.data());
    });
    run = run % runs + 1;
  };
  one();  // the first run lays out the library's records
  for (auto _ : state) one();
  state.counters["runs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(host_run)->Unit(benchmark::kMillisecond);

// The draw alone: a run's numbers, its scenario and the check of its values.
void host_draw(benchmark::State& state) {
  const Scenario& s = example();
  int64_t run = 1;
  for (auto _ : state) {
    for_each_run(s, 1000000, run, run, [&](int64_t, const Scenario& sc, const std::vector<double>& in) {
      benchmark::DoNotOptimize(sc.populations.data());
      benchmark::DoNotOptimize(in.data());
    });
    run = run % 1000000 + 1;
  }
}
BENCHMARK(host_draw)->Unit(benchmark::kMicrosecond);

void host_runs(benchmark::State& state) {
  int jobs = static_cast<int>(state.range(0));
  RunsOptions o;
  o.runs = 32 * jobs - 1;  // with the base run, 32 runs for each worker
  o.jobs = jobs;
  o.program = ORVEXT_HOST_PROGRAM;
  o.worker_args = {ORVEXT_UNCERTAINTY_EXAMPLE, "--library", testhost::default_library_path(testhost::Width::Double)};
  std::ifstream in(ORVEXT_UNCERTAINTY_EXAMPLE, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  o.header = sample_header(example(), text, o.runs, {"", "double", 0, 0, ""});  // the fingerprint takes the width
  for (auto _ : state) {
    RunSet set = run_workers(o);
    if (!set.lost.empty()) {
      state.SkipWithError(set.lost.front().c_str());
      return;
    }
  }
  state.counters["runs/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * (o.runs + 1)), benchmark::Counter::kIsRate);
}
BENCHMARK(host_runs)->ArgName("jobs")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
