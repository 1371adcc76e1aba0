// The per-step calls other than the shift, per call, on the two model-sized
// chains (20 groups of 5 years at dt 0.25: 381 elements; 100 single years at
// dt 1/12: 1,189 elements).  Every call is made at one simulated time, as the
// host makes them between two shifts.
#include <string>

#include "bench_support.h"
#include "cohort/cohort_record.h"
#include "prevalence/prevalence.h"
#include "runtime/host_runtime.h"
#include "stats/stats.h"

namespace {

using bench::ChainShape;

ChainShape shape_for(int64_t elements) {
  return elements == 381 ? bench::chain_shape(20, 5.0, 0.25) : bench::chain_shape(100, 1.0, 1.0 / 12.0);
}

// Runs body once per iteration on a chain of the given length; the set-up
// and the calls must send no message.
template <typename Body>
void on_chain(benchmark::State& state, int64_t elements, Body body) {
  ChainShape s = shape_for(elements);
  bench::BenchGv g;
  g.install(s.dt);
  bench::ActiveLevel chain(s, 40.0);
  body(state, s, chain);
  bench::skip_on_message(state);
  free_run_state();
}

// COHORT CONTROL on an active record: the look-up and the settings.
void control(benchmark::State& state, int64_t elements) {
  on_chain(state, elements, [](benchmark::State& st, const ChainShape&, bench::ActiveLevel& c) {
    for (auto _ : st)
      benchmark::DoNotOptimize(cohort_control(c.level.arg(), c.time_in_group.arg(), nullptr, nullptr, nullptr,
                                              nullptr, 40.0, 0.0, 0.0, 0.0));
  });
}

// COHORT CONTROL INFLOW on an active record: also one inflow per group.
void control_inflow(benchmark::State& state, int64_t elements) {
  on_chain(state, elements, [](benchmark::State& st, const ChainShape& s, bench::ActiveLevel& c) {
    bench::HostArray inflow(std::vector<double>(s.groups, 2.0));
    for (auto _ : st)
      benchmark::DoNotOptimize(cohort_control(c.level.arg(), c.time_in_group.arg(), nullptr, nullptr,
                                              inflow.arg(), nullptr, 40.0, 0.0, 0.0, 0.0));
  });
}

// COHORT COUNT of the ages 10 to 60: 200 or 600 elements summed.
void count(benchmark::State& state, int64_t elements) {
  on_chain(state, elements, [](benchmark::State& st, const ChainShape&, bench::ActiveLevel& c) {
    for (auto _ : st) benchmark::DoNotOptimize(cohort_count(c.level.arg(), 10.0, 60.0));
  });
}

// COHORT ADJUST with data for every group (its shift is not due).
void adjust(benchmark::State& state, int64_t elements) {
  on_chain(state, elements, [](benchmark::State& st, const ChainShape& s, bench::ActiveLevel& c) {
    std::vector<double> data;
    for (int32_t k = 0; k < s.groups; ++k) data.push_back(c.level.values[k] + 1.0);
    bench::HostArray d(data);
    for (auto _ : st) benchmark::DoNotOptimize(cohort_adjust(c.level.arg(), d.arg()));
  });
}

// COHORT SS PREVALENCE COMP recomputing a registered target (state
// COHORT_STEADY_REGISTERED) over the chain.  With rates_changing the
// incidence of every group changes at every call (two values in turn): no
// stored path holds, every call walks its chain.
void prevalence_calls(benchmark::State& state, int64_t elements, bool rates_changing) {
  on_chain(state, elements, [rates_changing](benchmark::State& st, const ChainShape& s, bench::ActiveLevel& c) {
    bench::HostArray target(std::vector<double>(s.groups, 0.0));
    bench::HostArray incidence(std::vector<double>(s.groups, 0.02));
    bench::HostArray remission(std::vector<double>(s.groups, 0.05));
    bench::HostArray mortality(std::vector<double>(s.groups, 0.01));
    cohort_shift(target.arg());
    auto call = [&] {
      return prevalence_comp(target.arg(), c.level.arg(), incidence.arg(), remission.arg(), nullptr,
                             mortality.arg(), c.time_in_group.arg(), 0.0);
    };
    call();
    bool odd = false;
    for (auto _ : st) {
      if (rates_changing) {
        odd = !odd;
        for (HostReal& v : incidence.values) v = static_cast<HostReal>(odd ? 0.021 : 0.02);
      }
      benchmark::DoNotOptimize(call());
    }
  });
}

void ss_prevalence(benchmark::State& state, int64_t elements) { prevalence_calls(state, elements, false); }
void ss_prevalence_rates_changing(benchmark::State& state, int64_t elements) { prevalence_calls(state, elements, true); }

// The floor of a steady target's call: per element only what its results
// need once the prevalence of every age step is known, one multiply (the
// element) and one add (its group's sum, in order), and the G totals, over
// plain arrays of the chain's groups.  The sums are chains of dependent adds
// of about 3 cycles an element, one per group.
__attribute__((noinline)) void floor_prevalence(const std::vector<double>& p, const std::vector<double>& people,
                                                std::vector<double>& e, std::vector<double>& totals, int32_t m) {
  int32_t n = static_cast<int32_t>(e.size());
  for (int32_t start = 0, k = 0; start < n; start += m, ++k) {
    int32_t len = n - start < m ? n - start : m;
    double total = 0.0;
    for (int32_t i = start; i < start + len; ++i) {
      double x = p[i] * people[i];
      e[i] = x;
      total = total + x;
    }
    totals[k] = total;
  }
}

void prevalence_floor(benchmark::State& state, int64_t elements) {
  ChainShape s = shape_for(elements);
  std::vector<double> p(s.elements, 0.3), people(s.elements, 40.0), e(s.elements), totals(s.groups);
  for (auto _ : state) {
    floor_prevalence(p, people, e, totals, steps(s.duration, s.dt));
    benchmark::DoNotOptimize(totals.data());
    benchmark::ClobberMemory();
  }
}

// COHORT SSMC PREVALENCE COMP over two condition rows, as the host evaluates
// them: row 0 by incidence, row 1 by progression out of row 0.  One
// iteration is both rows (row 0 restores what row 1 takes from it).  With
// rates_changing the incidence of row 0 and the remission of row 1 change
// at every iteration (two values in turn): no stored path or kept last
// group holds.
void ssmc_prevalence_rows(benchmark::State& state, int64_t elements, bool rates_changing) {
  on_chain(state, elements, [rates_changing](benchmark::State& st, const ChainShape& s, bench::ActiveLevel& c) {
    DimInfo rows = bench::shape({2, s.groups}, {9, 1});
    auto two_rows = [&](double row0, double row1) {
      std::vector<double> v(s.groups, row0);
      v.insert(v.end(), s.groups, row1);
      return v;
    };
    bench::HostArray target(two_rows(0.0, 0.0), rows, s.groups);
    bench::HostArray incidence(two_rows(0.02, 0.0), rows, s.groups);
    bench::HostArray remission(two_rows(0.05, 0.1), rows, s.groups);
    bench::HostArray progression(two_rows(0.1, 0.0), rows, s.groups);
    bench::HostArray mortality(two_rows(0.01, 0.03), rows, s.groups);
    auto row = [&](size_t r) {
      return prevalence_comp(target.arg(r), c.level.arg(), incidence.arg(r), remission.arg(r), progression.arg(r),
                             mortality.arg(r), c.time_in_group.arg(), 0.0);
    };
    cohort_shift(target.arg(0));
    cohort_shift(target.arg(1));
    row(0);
    row(1);
    bool odd = false;
    for (auto _ : st) {
      if (rates_changing) {
        odd = !odd;
        for (int32_t k = 0; k < s.groups; ++k) {
          incidence.values[k] = static_cast<HostReal>(odd ? 0.021 : 0.02);
          remission.values[s.groups + k] = static_cast<HostReal>(odd ? 0.11 : 0.1);
        }
      }
      benchmark::DoNotOptimize(row(0));
      benchmark::DoNotOptimize(row(1));
    }
  });
}

void ssmc_prevalence_two_rows(benchmark::State& state, int64_t elements) { ssmc_prevalence_rows(state, elements, false); }
void ssmc_prevalence_two_rows_rates_changing(benchmark::State& state, int64_t elements) {
  ssmc_prevalence_rows(state, elements, true);
}

// COMPUTE COPREVALENCE over 10 conditions in 5 groups (the scratch has grown
// at the first call).
void coprevalence(benchmark::State& state) {
  bench::BenchGv g;
  g.install(1.0);
  bench::HostArray prevalence({30, 20, 50, 10, 40, 25, 15, 35, 5, 45}, 3);
  bench::HostArray codes({2, 1, 2, 2, 1, 1, 4, 2, 1, 1}, 3);
  compute_coprevalence(prevalence.arg(), codes.arg(), 1000.0, 0.2, 0.4);
  for (auto _ : state)
    benchmark::DoNotOptimize(compute_coprevalence(prevalence.arg(), codes.arg(), 1000.0, 0.2, 0.4));
  bench::skip_on_message(state);
  free_run_state();
}

// COMPUTE LIFE EXPECTANCY over 100 years: 20 groups of 5 or 100 of 1.
void life_expectancy(benchmark::State& state, int32_t groups) {
  bench::BenchGv g;
  g.install(1.0);
  std::vector<double> m;
  for (int32_t k = 0; k < groups; ++k) m.push_back(0.001 + 0.1 * k / groups);
  bench::HostArray mortality(m);
  bench::HostArray durations(std::vector<double>(groups, 100.0 / groups));
  for (auto _ : state)
    benchmark::DoNotOptimize(compute_life_expectancy(mortality.arg(), durations.arg(), groups));
}

const bool registered = [] {
  for (int64_t elements : {381, 1189}) {
    std::string n = "/" + std::to_string(elements);
    benchmark::RegisterBenchmark(("control" + n).c_str(), control, elements);
    benchmark::RegisterBenchmark(("control_inflow" + n).c_str(), control_inflow, elements);
    benchmark::RegisterBenchmark(("count" + n).c_str(), count, elements);
    benchmark::RegisterBenchmark(("adjust" + n).c_str(), adjust, elements);
    benchmark::RegisterBenchmark(("ss_prevalence" + n).c_str(), ss_prevalence, elements);
    benchmark::RegisterBenchmark(("ss_prevalence_rates_changing" + n).c_str(), ss_prevalence_rates_changing,
                                 elements);
    benchmark::RegisterBenchmark(("prevalence_floor" + n).c_str(), prevalence_floor, elements);
    benchmark::RegisterBenchmark(("ssmc_prevalence_two_rows" + n).c_str(), ssmc_prevalence_two_rows, elements);
    benchmark::RegisterBenchmark(("ssmc_prevalence_two_rows_rates_changing" + n).c_str(),
                                 ssmc_prevalence_two_rows_rates_changing, elements);
  }
  benchmark::RegisterBenchmark("coprevalence/10", coprevalence);
  benchmark::RegisterBenchmark("life_expectancy/20", life_expectancy, 20);
  benchmark::RegisterBenchmark("life_expectancy/100", life_expectancy, 100);
  return true;
}();

}  // namespace
