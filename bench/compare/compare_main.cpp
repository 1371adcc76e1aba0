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
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model.h"
#include "ratio_reporter.h"

namespace {

typedef int32_t(ORVEXT_CALLBACK* ExternalFn)(void* slots, int32_t ignored, uint32_t function_index);
typedef int32_t(ORVEXT_CALLBACK* SetGvFn)(void* gv);
typedef int32_t(ORVEXT_CALLBACK* ShutdownFn)(int32_t ignored);

struct Module {
  std::string path;
  void* handle = nullptr;
  ExternalFn external = nullptr;
  SetGvFn set_gv = nullptr;
  ShutdownFn shutdown = nullptr;
};

Module modules[2];  // 0: before, 1: after

bool load(Module& m) {
  m.handle = dlopen(m.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m.handle == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", m.path.c_str(), dlerror());
    return false;
  }
  m.external = reinterpret_cast<ExternalFn>(dlsym(m.handle, "orvane_external"));
  m.set_gv = reinterpret_cast<SetGvFn>(dlsym(m.handle, "set_gv"));
  m.shutdown = reinterpret_cast<ShutdownFn>(dlsym(m.handle, "simulation_shutdown"));
  if (m.external == nullptr || m.set_gv == nullptr || m.shutdown == nullptr) {
    std::fprintf(stderr, "%s lacks an export\n", m.path.c_str());
    return false;
  }
  return true;
}

// The argument slots of the double-precision build: 8 bytes each, a vector
// argument as a VectorArg pointer in the first 4.
struct Slots {
  unsigned char bytes[8 * 8] = {};
  void vector(int i, const VectorArg* a) { std::memcpy(bytes + 8 * i, &a, sizeof a); }
  void scalar(int i, double v) { std::memcpy(bytes + 8 * i, &v, sizeof v); }
  double result() const {
    double v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
  }
};

enum : uint32_t { CONTROL = 0, SHIFT = 5, SS_PREVALENCE = 6 };

template <int M>
struct Via {
  static int32_t set_gv(GV* gv) { return modules[M].set_gv(gv); }
  static double shift(const VectorArg* level) {
    Slots s;
    s.vector(0, level);
    modules[M].external(s.bytes, 0, SHIFT);
    return s.result();
  }
  static double control(const VectorArg* level, const VectorArg* tig, double inflow_at_0, double elmcount,
                        double want_cum) {
    Slots s;
    s.vector(0, level);
    s.vector(1, tig);
    s.scalar(2, inflow_at_0);
    s.scalar(3, elmcount);
    s.scalar(4, want_cum);
    modules[M].external(s.bytes, 0, CONTROL);
    return s.result();
  }
  static double ss_prevalence(const VectorArg* target, const VectorArg* on_pop, const VectorArg* inc,
                              const VectorArg* rem, const VectorArg* mort, const VectorArg* grouplen,
                              double elmcount) {
    Slots s;
    s.vector(0, target);
    s.vector(1, on_pop);
    s.vector(2, inc);
    s.vector(3, rem);
    s.vector(4, mort);
    s.vector(5, grouplen);
    s.scalar(6, elmcount);
    modules[M].external(s.bytes, 0, SS_PREVALENCE);
    return s.result();
  }
  static void shutdown() { modules[M].shutdown(0); }
  static constexpr bench::ModelCalls calls = {set_gv, shift, control, ss_prevalence, shutdown};
};

const bench::ModelCalls* calls_of[2] = {&Via<0>::calls, &Via<1>::calls};

// The host's floating-point environment around a benchmark's loop.  The
// library's own (the usual host's) costs its entry points a comparison;
// another makes every call switch to the library's and back.  The one
// measured is a Windows toolchain's start-up state: invalid operation,
// division by zero and overflow unmasked, 53-bit x87 precision.
struct HostFp {
  uint32_t mxcsr;
  uint16_t x87_control;
};
constexpr HostFp LIBRARY_FP = {0x1F80, 0x037F};
constexpr HostFp SWITCHING_FP = {0x1900, 0x1332};

class InHostFp {
 public:
  explicit InHostFp(HostFp fp) {
    __asm__ volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(saved_.mxcsr), "=m"(saved_.x87_control));
    __asm__ volatile("fnclex\n\tldmxcsr %0\n\tfldcw %1" : : "m"(fp.mxcsr), "m"(fp.x87_control) : "memory");
  }
  ~InHostFp() {
    __asm__ volatile("fnclex\n\tldmxcsr %0\n\tfldcw %1" : : "m"(saved_.mxcsr), "m"(saved_.x87_control) : "memory");
  }

 private:
  HostFp saved_{};
};

// The cheapest call: COHORT SHIFT of a laid-out level at the time of its
// last shift, which finds nothing due.  The level is one row of the model's
// shape (20 groups of one time unit at dt 0.25).
void shift_not_due(benchmark::State& state, int m, HostFp fp) {
  std::vector<HostReal> values(bench::SubscriptedModel::GROUPS, 1000), durations(values.size(), 1);
  DimInfo dims{};
  dims.n_subscripts = 1;
  dims.extent[0] = bench::SubscriptedModel::GROUPS;
  dims.stride[0] = 1;
  dims.family_id[0] = 1;
  VectorArg level{}, tig{};
  level.values = values.data();
  level.dims = &dims;
  tig.values = durations.data();
  tig.dims = &dims;
  GV gv{};
  gv.head_sentinel = GV_HEAD_SENTINEL;
  gv.tail_sentinel = GV_TAIL_SENTINEL;
  gv.time_step = static_cast<HostReal>(bench::SubscriptedModel::DT);
  const bench::ModelCalls& calls = *calls_of[m];
  calls.set_gv(&gv);
  calls.shift(&level);
  calls.control(&level, &tig, 0.0, 0.0, 0.0);
  {
    InHostFp in(fp);
    for (auto _ : state) benchmark::DoNotOptimize(calls.shift(&level));
  }
  calls.shutdown();
}

void model_step(benchmark::State& state, int m, int32_t rows, bench::RateMoves moves, HostFp fp) {
  bench::SubscriptedModel model(rows, *calls_of[m], 0, moves);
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
                             elements == 381 ? 0.25 : 1.0 / 12.0, *calls_of[m]);
  for (auto _ : state) benchmark::DoNotOptimize(target.call());
  if (target.messages() != 0) state.SkipWithError("the library sent a message");
}

// Both builds must compute the same model, bit for bit: random models of 60
// rows, one whose rates stay and one whose rates move at random (in single
// groups, whole rows, to NaN, signed zeros and shares above 1 per step, and
// back), and one whose every rate changes at every step, each run by both
// builds side by side for 400 steps and compared after every step.  Returns
// false, saying where, if not.
bool same_results() {
  const struct {
    const char* name;
    bench::RateMoves moves;
  } runs[] = {{"rates that stay", bench::RateMoves::NONE},
              {"rates that move at random", bench::RateMoves::RANDOM},
              {"rates that change at every step", bench::RateMoves::EVERY_STEP}};
  for (const auto& run : runs) {
    bench::SubscriptedModel before(60, *calls_of[0], 20261222, run.moves);
    bench::SubscriptedModel after(60, *calls_of[1], 20261222, run.moves);
    for (int step = 0; step <= 400; ++step) {
      if (step > 0) {
        before.step();
        after.step();
      }
      if (before.fingerprint() != after.fingerprint()) {
        std::fprintf(stderr, "the builds disagree after step %d of the random model with %s\n", step, run.name);
        return false;
      }
    }
    if (before.messages() + after.messages() != 0) {
      std::fprintf(stderr, "a build sent a message in the random model with %s\n", run.name);
      return false;
    }
    std::printf("both builds computed the random model with %s identically (400 steps, 60 rows, every value)\n",
                run.name);
  }
  return true;
}

std::string take_flag(int& argc, char** argv, const char* flag, const char* env) {
  std::string value = std::getenv(env) ? std::getenv(env) : "";
  size_t n = std::strlen(flag);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], flag, n) == 0) {
      value = argv[i] + n;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  modules[0].path = take_flag(argc, argv, "--before=", "ORVEXT_BENCH_BEFORE");
  modules[1].path = take_flag(argc, argv, "--after=", "ORVEXT_BENCH_AFTER");
  if (modules[0].path.empty() || modules[1].path.empty()) {
    std::fprintf(stderr, "usage: %s --before=MODULE --after=MODULE [benchmark flags]\n", argv[0]);
    return 2;
  }
  if (!load(modules[0]) || !load(modules[1]) || !same_results()) return 1;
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
