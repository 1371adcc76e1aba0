// Built modules of the library loaded by path, each with its own registry,
// and the model's calls (model.h) through their exports as a host makes
// them: set_gv, orvane_external with the double build's argument slots, and
// simulation_shutdown.  Two modules can be loaded side by side, on Linux
// (dlopen) and on Windows (LoadLibrary), so that the same model runs through
// two builds of the library in one process.
#ifndef ORVEXT_BENCH_COMPARE_MODULES_H
#define ORVEXT_BENCH_COMPARE_MODULES_H

#include <cstdint>
#include <string>

#include "model.h"

namespace bench {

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

// The two modules of a comparison: 0 before, 1 after.
extern Module modules[2];

// Takes --before=PATH and --after=PATH out of the command line into the
// modules' paths, each defaulting to the environment variable
// ORVEXT_BENCH_BEFORE or ORVEXT_BENCH_AFTER; false when a path is missing.
bool take_module_paths(int& argc, char** argv);

// Loads modules[m] from its path and finds its exports; says why on
// standard error and returns false when it cannot.
bool load_module(int m);

// The model's calls through module m's exports.
const ModelCalls& calls_of(int m);

// The host's floating-point environment around a measured loop.  The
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

// Runs in the given state from construction to destruction, every flag
// cleared at both ends.
class InHostFp {
 public:
  explicit InHostFp(HostFp fp);
  ~InHostFp();
  InHostFp(const InHostFp&) = delete;
  InHostFp& operator=(const InHostFp&) = delete;

 private:
  HostFp saved_{};
};

// The cheapest call: COHORT SHIFT of a laid-out level at the time of its
// last shift, which finds nothing due.  The level is one row of the model's
// shape (20 groups of one time unit at dt 0.25).
class NotDueShift {
 public:
  explicit NotDueShift(int m);
  ~NotDueShift();  // simulation_shutdown
  NotDueShift(const NotDueShift&) = delete;
  NotDueShift& operator=(const NotDueShift&) = delete;
  double call() { return calls_.shift(&level_); }

 private:
  const ModelCalls& calls_;
  std::vector<HostReal> values_, durations_;
  DimInfo dims_{};
  VectorArg level_{}, tig_{};
  GV gv_{};
};

// Both modules must compute the same model, bit for bit: random models of
// 60 rows, one whose rates stay and one whose rates move at random (in
// single groups, whole rows, to NaN, signed zeros and shares above 1 per
// step, and back), and one whose every rate changes at every step, each run
// by both side by side for 400 steps and compared after every step.  Says
// so on standard output; says where they differ on standard error and
// returns false.
bool same_results();

}  // namespace bench

#endif
