// A whole model step of a subscripted model, as a host evaluates it: L rows
// of a level POP[row, group] of 20 groups of one time unit (4 elements each
// at dt 0.25), each row with its COHORT SHIFT and COHORT CONTROL, and L rows
// of a prevalence target PREV[row, group] computed by
// COHORT SS PREVALENCE COMP on the rows of POP.
//
// The model reaches the library through a table of calls, so that the same
// model runs against the library's routines linked in (orvext_bench) and
// against built modules loaded by path (orvext_bench_compare).  It needs no
// header of the library but the host's records.
#ifndef ORVEXT_BENCH_MODEL_H
#define ORVEXT_BENCH_MODEL_H

#include <cstdint>
#include <vector>

#include "runtime/host_records.h"

namespace bench {

struct ModelCalls {
  int32_t (*set_gv)(GV* gv);
  double (*shift)(const VectorArg* level);
  double (*control)(const VectorArg* level, const VectorArg* time_in_group, double inflow_at_0, double elmcount,
                    double want_cum);
  double (*ss_prevalence)(const VectorArg* target, const VectorArg* on_pop, const VectorArg* incidence_rate,
                          const VectorArg* remission_rate, const VectorArg* mortality_rate,
                          const VectorArg* grouplen, double elmcount);
  void (*shutdown)();
};

// How the prevalence rates (incidence, remission, mortality) move between
// steps.
enum class RateMoves {
  NONE,        // constants, as most models have them
  EVERY_STEP,  // every rate of every row takes a new value at every step
  RANDOM,      // with a seed: now and then, in one group, in a whole row,
               // to NaN, to a signed zero, to a share above 1 per step, back
};

class SubscriptedModel {
 public:
  static constexpr int32_t GROUPS = 20;
  static constexpr double DT = 0.25;

  // Lays out the host's arrays, hands the GV over and evaluates the initial
  // time: every row registered, laid out and filled, every target row
  // registered and computed once.  With a seed other than 0 the host's
  // changes between steps are random (the same for the same seed), the
  // rates' included.
  SubscriptedModel(int32_t rows, const ModelCalls& calls, uint64_t seed = 0, RateMoves moves = RateMoves::NONE);
  ~SubscriptedModel();  // simulation_shutdown
  SubscriptedModel(const SubscriptedModel&) = delete;
  SubscriptedModel& operator=(const SubscriptedModel&) = delete;

  // One time step: time advances, the host integrates every row of POP
  // (births into group 0, deaths from every group), then evaluates the
  // equations: each row's COHORT SHIFT and COHORT CONTROL, then each
  // prevalence row.
  void step();

  long messages() const;             // messages the library sent: a fault of the set-up
  uint64_t fingerprint() const;      // a hash of the bits of every value of POP and PREV
  int32_t rows() const { return rows_; }

 private:
  struct Array {
    std::vector<HostReal> values;
    DimInfo dims{};
    std::vector<VectorArg> rows;
  };
  void make(Array& a, int32_t rows, double value, bool subscripted_by_row);
  void evaluate_rows();
  void evaluate_prevalence();

  double random_unit();  // [0, 1), from the seed
  void move_rates();
  void move_rates_at_random();

  ModelCalls calls_;
  int32_t rows_;
  uint64_t seed_;
  RateMoves moves_;
  int64_t steps_ = 0;
  GV gv_{};
  double time_ = 0.0;
  Array pop_, prev_, incidence_, remission_, mortality_, time_in_group_;
};

// One COHORT SS PREVALENCE COMP target over a population level of G groups
// of one duration, as orvext_bench's ss_prevalence has them: the level laid
// out and filled by its COHORT SHIFT and COHORT CONTROL at the initial time,
// the target registered by COHORT SHIFT and computed once.  Each call() is
// one more evaluation of the target at that time, its rates unchanged.
class SteadyTarget {
 public:
  SteadyTarget(int32_t groups, double duration, double dt, const ModelCalls& calls);
  ~SteadyTarget();  // simulation_shutdown
  SteadyTarget(const SteadyTarget&) = delete;
  SteadyTarget& operator=(const SteadyTarget&) = delete;

  double call();
  long messages() const;

 private:
  ModelCalls calls_;
  GV gv_{};
  DimInfo dims_{};
  std::vector<HostReal> level_, target_, incidence_, remission_, mortality_, durations_;
  VectorArg arg(std::vector<HostReal>& v) { return VectorArg{v.data(), 0, &dims_}; }
};

}  // namespace bench

#endif
