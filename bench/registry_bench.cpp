// The cost of finding records: one COHORT SHIFT call (not due: the look-up,
// the time test and the result) and one COHORT SS PREVALENCE COMP call (two
// look-ups and a chain of 77 elements) with 1, 100, 1,000 and 10,000 levels
// registered.  The measured levels are registered first, so that a walk of
// the newest-first list would reach them last; the others are rows of one
// subscripted level, registered by their COHORT SHIFT only.
#include <memory>
#include <string>

#include "bench_support.h"
#include "cohort/cohort_record.h"
#include "prevalence/prevalence.h"

namespace {

constexpr int32_t ROW = 20;  // groups per row of the other levels

struct Others {
  bench::HostArray rows;
  explicit Others(int64_t count)
      : rows(std::vector<double>(static_cast<size_t>(count > 0 ? count : 1) * ROW, 1.0),
             bench::shape({static_cast<int32_t>(count > 0 ? count : 1), ROW}, {7, 1}), ROW) {
    for (int64_t r = 0; r < count; ++r) cohort_shift(rows.arg(r));
  }
};

void shift_lookup(benchmark::State& state, int64_t levels) {
  bench::ChainShape s = bench::chain_shape(20, 1.0, 0.25);
  bench::BenchGv g;
  g.install(s.dt);
  bench::ActiveLevel chain(s, 40.0);
  Others others(levels - 1);
  for (auto _ : state) benchmark::DoNotOptimize(cohort_shift(chain.level.arg()));
  bench::skip_on_message(state);
  state.counters["levels"] = levels;
  free_run_state();
}

void prevalence_lookup(benchmark::State& state, int64_t levels) {
  bench::ChainShape s = bench::chain_shape(20, 1.0, 0.25);
  bench::BenchGv g;
  g.install(s.dt);
  bench::ActiveLevel chain(s, 40.0);
  bench::HostArray target(std::vector<double>(s.groups, 0.0));
  bench::HostArray incidence(std::vector<double>(s.groups, 0.02));
  bench::HostArray remission(std::vector<double>(s.groups, 0.05));
  bench::HostArray mortality(std::vector<double>(s.groups, 0.01));
  auto call = [&] {
    return prevalence_comp(target.arg(), chain.level.arg(), incidence.arg(), remission.arg(), nullptr,
                           mortality.arg(), chain.time_in_group.arg(), 0.0);
  };
  cohort_shift(target.arg());
  call();
  Others others(levels - 1);
  for (auto _ : state) benchmark::DoNotOptimize(call());
  bench::skip_on_message(state);
  state.counters["levels"] = levels;
  free_run_state();
}

const bool registered = [] {
  for (int64_t levels : {1, 100, 1000, 10000}) {
    std::string n = "/" + std::to_string(levels);
    benchmark::RegisterBenchmark(("registry_shift" + n).c_str(), shift_lookup, levels);
    benchmark::RegisterBenchmark(("registry_prevalence" + n).c_str(), prevalence_lookup, levels);
  }
  return true;
}();

}  // namespace
