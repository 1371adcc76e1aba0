// The whole model step of a subscripted model (model.h) with L = 50, 500 and
// 5,000 rows, against the library's routines linked in, and at L = 50 with
// every prevalence rate changing at every step.  The cost per level
// (per row: its shift, its control and its prevalence row) should not grow
// with L: the registry finds each record in constant time.
#include "bench_support.h"
#include "cohort/cohort_record.h"
#include "model.h"
#include "prevalence/prevalence.h"

namespace {

const bench::ModelCalls linked_calls = {
    [](GV* gv) -> int32_t {
      current_gv = gv;
      return 1;
    },
    [](const VectorArg* level) { return cohort_shift(level); },
    [](const VectorArg* level, const VectorArg* time_in_group, double inflow_at_0, double elmcount,
       double want_cum) {
      return cohort_control(level, time_in_group, nullptr, nullptr, nullptr, nullptr, inflow_at_0, elmcount, 0.0,
                            want_cum);
    },
    [](const VectorArg* target, const VectorArg* on_pop, const VectorArg* incidence, const VectorArg* remission,
       const VectorArg* mortality, const VectorArg* grouplen, double elmcount) {
      return prevalence_comp(target, on_pop, incidence, remission, nullptr, mortality, grouplen, elmcount);
    },
    free_run_state,
};

void model_step(benchmark::State& state, bench::RateMoves moves) {
  int32_t rows = static_cast<int32_t>(state.range(0));
  bench::SubscriptedModel model(rows, linked_calls, 0, moves);
  for (auto _ : state) model.step();
  if (model.messages() != 0) state.SkipWithError("the library sent a message");
  state.counters["levels"] = rows;
  state.counters["per_level"] =
      benchmark::Counter(rows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(model_step, steady, bench::RateMoves::NONE)
    ->Name("model_step")
    ->Arg(50)
    ->Arg(500)
    ->Arg(5000)
    ->Unit(benchmark::kMicrosecond);
// Every prevalence rate of every row changing at every step.
BENCHMARK_CAPTURE(model_step, rates_changing, bench::RateMoves::EVERY_STEP)
    ->Name("model_step_rates_changing")
    ->Arg(50)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
