// The library's exponential against the C runtime's exp on the same
// arguments, 1,024 per iteration: the range of the coprevalence weight's z,
// the whole range where e^z is finite, and the subnormal results.  The
// ratio library / runtime has the target 1 (bench_main.cpp).  exp_exact is
// the fixed-point evaluation alone, which the rare arguments the fast
// estimate cannot decide take.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "stats/exponential.h"
#include "stats/stats.h"

namespace {

// A fixed spread of n arguments over [lo, hi] (a multiplicative congruential
// sequence, the same in every run).
std::vector<double> arguments(double lo, double hi, int n) {
  std::vector<double> z;
  uint32_t x = 12345;
  for (int i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    z.push_back(lo + (hi - lo) * (x / 4294967296.0));
  }
  return z;
}

template <auto F>  // a function double(double), of either calling convention
void sum_of(benchmark::State& state, double lo, double hi) {
  std::vector<double> z = arguments(lo, hi, 1024);
  for (auto _ : state) {
    double s = 0;
    for (double x : z) s += F(x);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(z.size()));
}

double runtime_exp(double z) { return std::exp(z); }

// The fixed-point evaluation at its first precision (160 bits), which
// decides every argument of the weight range tried.
double fixed_point_exp(double z) {
  double y = 0;
  exponential_at_precision(z, 5, &y);
  return y;
}

const bool registered = [] {
  struct Range {
    const char* name;
    double lo, hi;
  };
  for (Range r : {Range{"weight", -20.0, 20.0}, Range{"whole", -745.0, 709.0}, Range{"subnormal", -745.0, -709.0}}) {
    std::string n = std::string("/") + r.name;
    benchmark::RegisterBenchmark(("exp_library" + n).c_str(), sum_of<exponential>, r.lo, r.hi);
    benchmark::RegisterBenchmark(("exp_runtime" + n).c_str(), sum_of<runtime_exp>, r.lo, r.hi);
  }
  benchmark::RegisterBenchmark("exp_exact/weight", sum_of<fixed_point_exp>, -20.0, 20.0);
  return true;
}();

}  // namespace
