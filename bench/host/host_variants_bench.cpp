// The runs of a scenario with variants, as a worker of an uncertainty run
// makes them: the base and every variant, each a full run on one prepared
// run (run_variants), the library's records checked once after each run.
//   variants/base_only      the default scenario, no variant: one model run
//   variants/two_variants   the same with two variants, a change phased in
//                           over 20 steps and one from a time on: three
//                           model runs
// Each reports drawn runs per second (items_per_second): the target is the
// second at least 0.8 / 3 of the first, a variant costing no more than a
// run of the base and a fifth more.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host_fixture.h"
#include "run/simulation.h"
#include "scenario/scenario.h"

namespace {

using namespace orvext_host;

const char* const TWO_VARIANTS = R"(,
  "variants": [
    {"name": "prevention", "changes": [
      {"field": "conditions[0].incidence", "multiply": 0.7, "from": 2030, "phase_in": 5}]},
    {"name": "kidney care", "changes": [
      {"field": "chains[0].stages[0].progression", "multiply": [1, 1, 1, 1, 0.5, 0.5, 0.5], "from": 2025}]}
  ]
})";

// The default scenario with TWO_VARIANTS written in before its closing brace.
const Scenario& with_two_variants() {
  static const Scenario s = [] {
    std::string text = default_scenario_text;
    text.erase(text.rfind('}'));
    text += TWO_VARIANTS;
    LoadResult r = parse_scenario(text, "default.json with two variants");
    if (!r.scenario) {
      std::fprintf(stderr, "%s\n", r.error.c_str());
      std::abort();
    }
    return *r.scenario;
  }();
  return s;
}

void run_all_variants(benchmark::State& state, const Scenario& s) {
  host_bench::Loaded& l = host_bench::loaded();
  RunOptions options;
  options.checks = GuardChecks::AfterRun;  // as run_worker
  PreparedRun prepared(s, *l.host, l.catalogue, options);
  std::vector<RunResult> results;
  run_variants(prepared, s, results);  // the first run lays out the library's records
  for (const RunResult& r : results)
    if (r.message_count != 0 || !r.problems.empty()) state.SkipWithError("the run was not clean");
  for (auto _ : state) {
    run_variants(prepared, s, results);
    benchmark::DoNotOptimize(results.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void variants_base_only(benchmark::State& state) { run_all_variants(state, host_bench::default_scenario()); }
void variants_two(benchmark::State& state) { run_all_variants(state, with_two_variants()); }

BENCHMARK(variants_base_only)->Name("variants/base_only")->Unit(benchmark::kMillisecond);
BENCHMARK(variants_two)->Name("variants/two_variants")->Unit(benchmark::kMillisecond);

}  // namespace
