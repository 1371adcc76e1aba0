// orvext_bench_compare: the whole model step (model.h), also with every
// prevalence rate changing at every step, one steady prevalence call and
// the cheapest call, against two builds of the library in one run, side by
// side, and the after build again in a host floating-point environment that
// is not the library's.  Each build is a double-precision module loaded by
// path, with its own registry, and is called through its exports as a host
// calls it.
//
//   orvext_bench_compare --before=PATH --after=PATH [benchmark flags]
//
// The paths default to the environment variables ORVEXT_BENCH_BEFORE and
// ORVEXT_BENCH_AFTER.  tools/bench-compare builds both modules and runs this.
#include <cstdio>
#include <string>
#include <vector>

#include "modules.h"
#include "ratio_reporter.h"

namespace {

using bench::calls_of;
using bench::HostFp;
using bench::InHostFp;
using bench::LIBRARY_FP;
using bench::SWITCHING_FP;

void shift_not_due(benchmark::State& state, int m, HostFp fp) {
  bench::NotDueShift shift(m);
  InHostFp in(fp);
  for (auto _ : state) benchmark::DoNotOptimize(shift.call());
}

void model_step(benchmark::State& state, int m, int32_t rows, bench::RateMoves moves, HostFp fp) {
  bench::SubscriptedModel model(rows, calls_of(m), 0, moves);
  {
    InHostFp in(fp);
    for (auto _ : state) model.step();
  }
  if (model.messages() != 0) state.SkipWithError("the library sent a message");
  state.counters["levels"] = rows;
  state.counters["per_level"] =
      benchmark::Counter(rows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One COHORT SS PREVALENCE COMP call on a steady target of the given chain
// (20 groups of 5 at dt 0.25: 381 elements; 100 of 1 at dt 1/12: 1,189).
void ss_prevalence(benchmark::State& state, int m, int64_t elements) {
  bench::SteadyTarget target(elements == 381 ? 20 : 100, elements == 381 ? 5.0 : 1.0,
                             elements == 381 ? 0.25 : 1.0 / 12.0, calls_of(m));
  for (auto _ : state) benchmark::DoNotOptimize(target.call());
  if (target.messages() != 0) state.SkipWithError("the library sent a message");
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::take_module_paths(argc, argv)) {
    std::fprintf(stderr, "usage: %s --before=MODULE --after=MODULE [benchmark flags]\n", argv[0]);
    return 2;
  }
  if (!bench::load_module(0) || !bench::load_module(1) || !bench::same_results()) return 1;
  std::vector<bench::Ratio> ratios;
  for (int rows : {50, 500, 5000}) {
    std::string l = std::to_string(rows);
    benchmark::RegisterBenchmark(("model_step/before/" + l).c_str(), model_step, 0, rows, bench::RateMoves::NONE, LIBRARY_FP)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("model_step/after/" + l).c_str(), model_step, 1, rows, bench::RateMoves::NONE, LIBRARY_FP)
        ->Unit(benchmark::kMicrosecond);
  }
  // The same model with every prevalence rate changing at every step.
  benchmark::RegisterBenchmark("model_step_rates_changing/before/50", model_step, 0, 50,
                               bench::RateMoves::EVERY_STEP, LIBRARY_FP)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("model_step_rates_changing/after/50", model_step, 1, 50,
                               bench::RateMoves::EVERY_STEP, LIBRARY_FP)
      ->Unit(benchmark::kMicrosecond);
  // The after build in a host environment that makes every call switch
  // (the before build would trap in it), and the cheapest call.
  benchmark::RegisterBenchmark("model_step/after_switching/500", model_step, 1, 500, bench::RateMoves::NONE,
                               SWITCHING_FP)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("shift_not_due/before", shift_not_due, 0, LIBRARY_FP);
  benchmark::RegisterBenchmark("shift_not_due/after", shift_not_due, 1, LIBRARY_FP);
  benchmark::RegisterBenchmark("shift_not_due/after_switching", shift_not_due, 1, SWITCHING_FP);
  for (int64_t elements : {381, 1189}) {
    std::string n = std::to_string(elements);
    benchmark::RegisterBenchmark(("ss_prevalence/before/" + n).c_str(), ss_prevalence, 0, elements);
    benchmark::RegisterBenchmark(("ss_prevalence/after/" + n).c_str(), ss_prevalence, 1, elements);
  }
  for (int rows : {50, 500, 5000}) {
    std::string l = std::to_string(rows);
    ratios.push_back({"model step before / after, L=" + l, "model_step/before/" + l, "", 1.0,
                      "model_step/after/" + l, 1.0, 0.0});
  }
  for (const char* n : {"381", "1189"})
    ratios.push_back({std::string("COHORT SS PREVALENCE COMP after / before, ") + n + " elements",
                      std::string("ss_prevalence/after/") + n, "", 1.0, std::string("ss_prevalence/before/") + n, 1.0,
                      0.35});
  ratios.push_back({"model step after / before, L=50", "model_step/after/50", "", 1.0, "model_step/before/50", 1.0,
                    0.35});
  ratios.push_back({"model step, rates changing, after / before, L=50", "model_step_rates_changing/after/50", "", 1.0,
                    "model_step_rates_changing/before/50", 1.0, 1.05});
  for (const char* l : {"500", "5000"})
    ratios.push_back({std::string("model step after / before, L=") + l, std::string("model_step/after/") + l, "",
                      1.0, std::string("model_step/before/") + l, 1.0, 1.03});
  ratios.push_back({"shift not due, after / before", "shift_not_due/after", "", 1.0, "shift_not_due/before", 1.0,
                    1.15});
  ratios.push_back({"shift not due, switching / not", "shift_not_due/after_switching", "", 1.0,
                    "shift_not_due/after", 1.0, 0.0});
  ratios.push_back({"model step, switching / not, L=500", "model_step/after_switching/500", "", 1.0,
                    "model_step/after/500", 1.0, 0.0});
  for (const char* side : {"before", "after"})
    ratios.push_back({std::string("model step per level, ") + side + ", L=5000 / L=50",
                      std::string("model_step/") + side + "/5000", "", 5000.0,
                      std::string("model_step/") + side + "/50", 50.0, std::string(side) == "after" ? 1.5 : 0.0});
  return bench::run_with_ratios(argc, argv, ratios);
}
