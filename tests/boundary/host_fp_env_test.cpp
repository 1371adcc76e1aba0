// The host's floating-point environment changes nothing the library does.
// Each run below is made once in the library's own environment and again
// in every other environment of testhost::host_fp_envs(): every result,
// every element the library writes and every message (its text and the
// watched element when it came) must be the same bits.  Meanwhile the test
// host checks after every call that it got exactly its own state back
// (control words, flags it had raised before, nothing of the library's
// added) and that the message callback ran in it; a trap ends the program.
//
// The inputs: random models of every function, and a sweep that puts each
// of a table of awkward values (subnormals of both widths, the largest
// reals, zeros of both signs, infinities, NaN, the host's NA) into every
// argument and element in turn, so that the functions meet 0/0, x/0,
// overflow, underflow and subnormal results wherever they can arise.
#include <cmath>
#include <cstring>
#include <limits>

#include "boundary.h"

using namespace testhost;

namespace {

// The values a run records, in call order.
struct Trace {
  std::vector<uint64_t> bits;         // results and elements
  std::vector<std::string> messages;  // code, watched element bits, text
};

uint64_t bits_of(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}

struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
};

const double AWKWARD[] = {0.0,
                          -0.0,
                          1.0,
                          0x1p-1074,  // the least double subnormal
                          3e-310,     // a double subnormal
                          1e-40,      // a float subnormal
                          0x1p-126,   // the least normal float
                          1e-300,
                          1e300,
                          std::numeric_limits<double>::max(),
                          3.4e38,  // the largest floats
                          -1e308,
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(),
                          NA,
                          -2.5,
                          0.1};
constexpr int N_AWKWARD = sizeof AWKWARD / sizeof AWKWARD[0];

// Where a run's values come from: random ordinary and awkward values, or,
// in a sweep, AWKWARD in turn from a starting point.
struct Source {
  Rng rng;
  int sweep = -1;  // -1 random; else the next AWKWARD index
  double value(double ordinary_scale = 1.0) {
    if (sweep >= 0) return AWKWARD[sweep++ % N_AWKWARD];
    if (rng.below(4) == 0) return AWKWARD[rng.below(N_AWKWARD)];
    return (rng.unit() * 2 - (rng.below(5) == 0 ? 1 : 0)) * ordinary_scale;
  }
  int count(int lo, int hi) { return lo + (sweep >= 0 ? sweep % (hi - lo + 1) : rng.below(hi - lo + 1)); }
};

// A model over a chain of a few groups, every function called at every
// step in a host's order, the host changing levels between steps.
class Model {
 public:
  Model(Host& h, Source& src, Trace& t) : h_(h), src_(src), t_(t), w_(h.width()) {}

  void run() {
    double dt = src_.sweep >= 0 ? 0.5 : (src_.rng.below(2) == 0 ? 1.0 : 0.25);
    h_.set_dt(dt);
    int groups = src_.count(2, 4);
    std::vector<double> durations;
    for (int k = 0; k < groups; ++k) durations.push_back(dt * src_.count(1, 3));
    if (src_.sweep >= 0 || src_.rng.below(8) == 0) durations[src_.count(0, groups - 1)] = src_.value();
    Array tig = Array::of(w_, durations);
    Array pop = values(groups, 100), cum = values(groups, 100), dst = values(groups, 10), init = values(groups, 10);
    Array inflow = values(groups, 5), target = values(groups, 1), adjust_data = values(groups, 100);
    Array inc = values(groups, 0.3), rem = values(groups, 0.3), mort = values(groups, 0.1), prog = values(groups, 0.3);
    Array init_lev = values(groups + 1, 50, 2), init_tig = Array::of(w_, std::vector<double>(groups + 1, dt), 2);
    Array stages(w_, {2, groups}, {7, 1});
    Array stage_rate(w_, {2, groups}, {7, 1});
    for (int i = 0; i < 2 * groups; ++i) stage_rate.set(i, src_.value(0.3));
    Array prev = values(groups, 1), pp = values(groups, 1);

    for (int step = 0; step < 5; ++step) {
      h_.set_time(step * dt);
      for (const Array* a : {&pop, &cum, &dst, &init, &target}) call(SHIFT, {a}, *a);
      call(CONTROL, {&pop, &tig, src_.value(10), src_.value(), 0.0}, pop);
      call(CONTROL_INFLOW, {&cum, &tig, &inflow, src_.value(), 0.0, src_.value()}, cum);
      call(CONTROL_TRANSFER, {&dst, &tig, &inflow, &pop, src_.value(), 0.0, 0.0}, dst);
      call(CONTROL_INIT, {&init, &tig, &init_lev, &init_tig, src_.value(), 0.0, 0.0, 0.0}, init);
      call(SS_PREVALENCE, {&target, &pop, &inc, &rem, &mort, &tig, 0.0}, target);
      for (int r = 0; r < 2; ++r) {
        Array row = stages.view(static_cast<size_t>(r * groups), {2, groups}, {7, 1});
        Array rate = stage_rate.view(static_cast<size_t>(r * groups), {2, groups}, {7, 1});
        call(SHIFT, {&row}, row);
        call(SSMC_PREVALENCE, {&row, &pop, &rate, &rem, &prog, &mort, &tig}, row);
      }
      if (step == 2) call(ADJUST, {&pop, &adjust_data}, pop);
      record(h_.call(COUNT, {&pop, src_.value(3), src_.value(10)}));
      record(h_.call(COPREVALENCE, {&prev, &pp, src_.value(100), src_.value(), src_.value()}));
      record(h_.call(LIFE_EXPECTANCY, {&mort, &tig, src_.value(3)}));
      // The host's own step: it changes a level and some rates.
      pop.set(static_cast<size_t>(src_.count(0, groups - 1)), src_.value(100));
      inc.set(static_cast<size_t>(src_.count(0, groups - 1)), src_.value(0.3));
      mort.set(static_cast<size_t>(src_.count(0, groups - 1)), src_.value(0.1));
      prev.set(static_cast<size_t>(src_.count(0, groups - 1)), src_.value());
    }
    for (const Message& m : h_.messages())
      t_.messages.push_back(std::to_string(m.code) + " " + std::to_string(bits_of(m.watched)) + " " + m.text);
    h_.clear_messages();
  }

 private:
  Array values(int n, double scale, int32_t family = 1) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(src_.value(scale));
    return Array::of(w_, v, family);
  }
  void record(double result) { t_.bits.push_back(bits_of(result)); }
  // A call, then its result and every element of the array it writes.
  void call(uint32_t fn, std::initializer_list<Host::Arg> args, const Array& written) {
    h_.watch(&written);
    record(h_.call(fn, args));
    h_.watch(nullptr);
    record(h_.last_dispatch_result());
    for (size_t i = 0; i < written.size(); ++i) t_.bits.push_back(written.bits(i));
  }

  Host& h_;
  Source& src_;
  Trace& t_;
  Width w_;
};

constexpr int RANDOM_RUNS = 30;

// Every run of the set, in the environment set now, each with a fresh host
// that ends with simulation_shutdown.
Trace run_all(const Library& lib) {
  Trace t;
  for (int run = 0; run < RANDOM_RUNS + N_AWKWARD; ++run) {
    Host h(lib);
    Source src{Rng{0x5EED0000u + static_cast<uint64_t>(run)}};
    if (run >= RANDOM_RUNS) src.sweep = run - RANDOM_RUNS;
    Model(h, src, t).run();
    h.shutdown();
  }
  return t;
}

// The first difference of b from a, "" if none.
std::string first_difference(const Trace& a, const Trace& b) {
  size_t n = std::min(a.bits.size(), b.bits.size());
  for (size_t i = 0; i < n; ++i)
    if (a.bits[i] != b.bits[i]) {
      double x, y;
      std::memcpy(&x, &a.bits[i], 8);
      std::memcpy(&y, &b.bits[i], 8);
      return "value " + std::to_string(i) + ": " + std::to_string(y) + " instead of " + std::to_string(x);
    }
  if (a.bits.size() != b.bits.size()) return "a different number of values";
  if (a.messages != b.messages) return "different messages";
  return "";
}

// Puts the environment back to the library's own whatever a case does.
struct EnvGuard {
  ~EnvGuard() { set_host_fp_env(host_fp_envs().front()); }
};

}  // namespace

class HostFpEnvironment : public BoundaryTest {};

TEST_P(HostFpEnvironment, EveryEnvironmentGivesTheRunsOfTheLibrarysOwn) {
  const Library& lib = host().library();
  EnvGuard restore;
  set_host_fp_env(host_fp_envs().front());
  Trace own = run_all(lib);
  ASSERT_TRUE(lib.take_faults().empty());
  ASSERT_FALSE(own.messages.empty()) << "the sweep is meant to make the library report";
  for (const FpEnv& env : host_fp_envs()) {
    set_host_fp_env(env);
    Trace t = run_all(lib);
    std::vector<std::string> faults = lib.take_faults();
    size_t all = faults.size();
    if (faults.size() > 5) faults.resize(5);
    EXPECT_EQ(all, 0u) << env.name << ", the first faults:" << boundary::joined(faults);
    EXPECT_EQ(first_difference(own, t), "") << "host environment " << env.name;
  }
}

// The build runs the boundary cases in each environment by name.
TEST(HostFpEnvironments, AreTheOnesTheBuildRunsTheCasesIn) {
  std::string names;
  for (const FpEnv& env : host_fp_envs()) names += std::string(names.empty() ? "" : " ") + env.name;
  EXPECT_EQ(names, ORVEXT_HOST_FP_ENVS);
  EXPECT_STREQ(host_fp_envs().front().name, "default");
}

ORVEXT_BOTH_WIDTHS(HostFpEnvironment);
