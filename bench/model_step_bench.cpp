// The whole model step of a subscripted model (model.h) with L = 50, 500 and
// 5,000 rows, against the library's routines linked in, and at L = 50 with
// every prevalence rate changing at every step.  The cost per level
// (per row: its shift, its control and its prevalence row) should not grow
// with L: the registry finds each record in constant time.
#include <cstdlib>
#include <vector>

#include "bench_support.h"
#include "cohort/cohort_record.h"
#include "model.h"
#include "prevalence/prevalence.h"
#include "prevalence/prevalence_internal.h"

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

// The memory floor of the model step: the bytes a step of the model moves
// per level, in heap blocks of the sizes and the order of the model's
// (each row's population record; each target's record and its profile; the
// host's rows of POP, PREV and the three rates), touched in the step's
// order with no computation: pass 1, each row's shift, reads the population
// record and writes its conveyor, totals and host row; pass 2, each
// prevalence row, reads the population record, the rates and the profile
// and writes the target's conveyor, totals and host row.  One load (or one
// store) per 64-byte line.  What L = 5,000 adds to a level of this against
// L = 50 is what the step's memory costs on this machine, whatever its
// arithmetic.
constexpr size_t LINE = 64;
struct FloorRow {
  char* pop;     // population record: header, conveyor, groups
  char* target;  // target record, the same layout
  char* profile; // its profile: header and path
};
size_t record_bytes() {
  const size_t elements = (bench::SubscriptedModel::GROUPS - 1) * 4 + 1;
  return sizeof(CohortRecord) + elements * sizeof(double) + bench::SubscriptedModel::GROUPS * sizeof(GroupEntry);
}
size_t profile_bytes() {
  return sizeof(PrevalenceProfile) + ((bench::SubscriptedModel::GROUPS - 1) * 4 + 1) * sizeof(double);
}
double read_lines(const char* p, size_t bytes) {
  double sum = 0;
  for (size_t k = 0; k < bytes; k += LINE) sum += *reinterpret_cast<const double*>(p + k);
  return sum;
}
void write_lines(char* p, size_t bytes, double v) {
  for (size_t k = 0; k < bytes; k += LINE) *reinterpret_cast<double*>(p + k) = v;
}

void model_memory_floor(benchmark::State& state) {
  const int32_t rows = static_cast<int32_t>(state.range(0));
  const size_t record = record_bytes(), conveyor = sizeof(CohortRecord) + ((20 - 1) * 4 + 1) * sizeof(double);
  const size_t row = bench::SubscriptedModel::GROUPS * sizeof(HostReal);
  std::vector<FloorRow> r(rows);
  for (FloorRow& f : r) f.pop = static_cast<char*>(std::calloc(1, record));
  for (FloorRow& f : r) {
    f.target = static_cast<char*>(std::calloc(1, record));
    f.profile = static_cast<char*>(std::calloc(1, profile_bytes()));
  }
  std::vector<HostReal> pop(rows * row), prev(rows * row), inc(rows * row), rem(rows * row), mort(rows * row);
  auto host = [&](std::vector<HostReal>& v, int32_t k) { return reinterpret_cast<char*>(v.data()) + k * row; };
  double sum = 0;
  for (auto _ : state) {
    for (int32_t k = 0; k < rows; ++k) {  // each row's shift and control
      sum += read_lines(r[k].pop, record) + read_lines(host(pop, k), row);
      write_lines(r[k].pop, conveyor, sum);
      write_lines(host(pop, k), row, sum);
    }
    for (int32_t k = 0; k < rows; ++k) {  // each prevalence row
      sum += read_lines(r[k].pop, record) + read_lines(r[k].profile, profile_bytes());
      sum += read_lines(host(inc, k), row) + read_lines(host(rem, k), row) + read_lines(host(mort, k), row);
      write_lines(r[k].target, record, sum);
      write_lines(host(prev, k), row, sum);
    }
    benchmark::DoNotOptimize(sum);
  }
  for (FloorRow& f : r) {
    std::free(f.pop);
    std::free(f.target);
    std::free(f.profile);
  }
  state.counters["per_level"] =
      benchmark::Counter(rows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(model_memory_floor)->Arg(50)->Arg(5000)->Unit(benchmark::kMicrosecond);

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
