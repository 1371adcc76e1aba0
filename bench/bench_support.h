// What the benchmarks share: a GV installed for the library, host arrays with
// their shapes, levels whose chains are laid out and filled, and the host's
// part of a time step.
//
// The benchmarks call the library's internal routines directly (they are
// linked with its objects): the cost measured is the library's, without the
// unpacking of argument slots, which costs a few nanoseconds per call and is
// the same for every function.  The before/after comparison is the one place
// that goes through the exports (orvext_bench_compare), because it runs two
// builds of the library in one process.
#ifndef ORVEXT_BENCH_SUPPORT_H
#define ORVEXT_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/host_records.h"

namespace bench {

// The shape of a host array: extents and subscript families, row-major.
DimInfo shape(std::initializer_list<int32_t> extents, std::initializer_list<int32_t> families);

// A host array with its shape, and a VectorArg for each row (all leading
// subscripts together), the first row being the whole array.
struct HostArray {
  std::vector<HostReal> values;
  DimInfo dims{};
  std::vector<VectorArg> rows;
  HostArray(std::vector<double> v, DimInfo d, int32_t row_length);
  HostArray(std::vector<double> v, int32_t family = 1);  // one subscript
  HostArray(const HostArray&) = delete;
  HostArray& operator=(const HostArray&) = delete;
  const VectorArg* arg(size_t row = 0) const { return &rows[row]; }
};

// The GV every benchmark runs with.  The library reads dt and the times from
// it; a message from the library means the benchmark set itself up wrongly,
// so messages are counted and the first one kept.
struct BenchGv {
  GV gv{};
  double time = 0.0;
  void install(double dt);  // also empties the library's run state
  void advance();           // time += dt; current_time := advance_time := time
  void set_time(double t);
};
long messages_sent();
const std::string& first_message();
// Fails the benchmark (SkipWithError) when any message was sent; true if so.
bool skip_on_message(benchmark::State& state);

// Group durations and the resulting element count of a chain.
struct ChainShape {
  int32_t groups;    // G
  double duration;   // every group's time_in_group
  double dt;
  int32_t elements;  // 1 + steps(duration) × (G − 1)
};
ChainShape chain_shape(int32_t groups, double duration, double dt);

// A level of G groups with a running chain: registered by COHORT SHIFT, laid
// out and filled by COHORT CONTROL (inflow_at_0 given per time unit), so its
// record is COHORT_ACTIVE.
struct ActiveLevel {
  HostArray level;
  HostArray time_in_group;
  ActiveLevel(const ChainShape& s, double inflow_at_0);
};

// The host's integration between two shifts of a level: each group's value
// changes by gain (per group, may be negative: a loss of that amount) and the
// first group also receives inflow (the births the library put into element 0).
void host_integrates(HostReal* values, int32_t groups, double gain, double inflow);
// As above, but each group loses the given fraction of its value.
void host_integrates_loss(HostReal* values, int32_t groups, double fraction, double inflow);

}  // namespace bench

#endif
