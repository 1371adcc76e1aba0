// One run of a scenario against a loaded library, evaluated the way a
// system-dynamics host evaluates a model: at every time step the model's
// equations in a fixed order, then an Euler step of the levels.
//
// Order of the equations at each time (the library's calling contract: a
// level's COHORT SHIFT before its COHORT CONTROL; a condition target's
// COHORT SHIFT before its prevalence function; the rows of a chain in
// stage order; a population's chain laid out before anything reads it):
//   0. every input that changes over time (a series) takes its value at
//      this time, in the arrays and scalars the calls below read and in
//      the host's own flows;
//   1. COHORT SHIFT of every population, the last listed first, so that a
//      population fed by a transfer is aged while its source still has the
//      age profile the transferred people left;
//   2. the inflow by group of each population (migration plus transfers in);
//   3. the COHORT CONTROL function of every population, the first listed
//      first, so that a transfer's receiver finds its source laid out when
//      it is first filled (and filled evenly, like its source's groups);
//   4. COHORT ADJUST of every population with observed data at this time;
//   5. every condition: COHORT SHIFT of its target, then
//      COHORT SS PREVALENCE COMP;
//   6. every chain, stage by stage: COHORT SHIFT of the stage's row, then
//      COHORT SSMC PREVALENCE COMP;
//   7. the outputs, in the order listed;
// then the report (at report times) and, before the next time, the Euler
// step level += dt × (births into group 0 + migration + transfers in −
// transfers out − mortality × level).
#ifndef ORVEXT_HOST_SIMULATION_H
#define ORVEXT_HOST_SIMULATION_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "run/catalogue.h"
#include "scenario/scenario.h"
#include "testhost.h"

namespace orvext_host {

struct LibraryMessage {
  double time;
  std::string function;  // the catalogue function that sent it
  std::string subject;   // what it was called on ("population", "diabetes", ...)
  int32_t code;
  std::string text;
};

// The state of the model at one reported time, after that time's equations.
struct Report {
  double time;
  std::vector<std::vector<double>> populations;  // [population][group]
  std::vector<std::vector<double>> conditions;   // [Scenario::condition_names()][group]
  std::vector<double> outputs;                   // [Scenario::outputs]
  // COHORT COUNT of each band of age_band_edges, [population][band]; empty
  // unless the run was asked for age profiles.
  std::vector<std::vector<double>> profiles;
};

struct RunResult {
  std::vector<Report> reports;
  // The people of every population, then of every condition and chain
  // stage (Scenario::condition_names), summed over the run's horizon: at
  // each step but the last, the sum over the age groups of what the report
  // would show at that time, times dt, added up in step order (the left
  // sum of the Euler step, which holds a step's state over [t, t + dt)),
  // in people times time units: person-years lived, years lived with the
  // condition.
  std::vector<double> horizon;
  std::vector<LibraryMessage> messages;  // the first MAX_KEPT_MESSAGES
  int64_t message_count = 0;             // all the library sent
  std::vector<std::string> problems;     // found by the host: refused calls, writes outside an argument,
                                         // the first reported value that is not a finite number
};

constexpr size_t MAX_KEPT_MESSAGES = 1000;

// Runs the scenario between simulation_setup and simulation_shutdown.  The
// catalogue must have every function of s.functions_needed() with the
// expected shapes (check_functions), and COHORT COUNT too for age_profiles.
// The same as one run of a PreparedRun.
RunResult run_scenario(const Scenario& s, testhost::Host& host, const std::vector<CatalogueEntry>& catalogue,
                       bool age_profiles = false);

// Two scenarios have the same shape when one PreparedRun can run both: the
// same time axis and groups, the same populations (sources, migration or
// not, initial profile lengths, observation times), conditions, chains with
// their stages, outputs with their kinds and conditions, and the same
// inputs given as series, in the same order.  Their values
// (initial people, births, rates, ages counted, x25, x75, ...) may differ.
bool same_shape(const Scenario& a, const Scenario& b);

// How a run makes sure that the library kept to the records it was given:
// that no call wrote outside its argument slots, into a slot other than
// slot 0, into the guard zones around a vector's elements, into a vector's
// DimInfo or VectorArg, or into the GV's host data.
enum class GuardChecks {
  // After every call, the records that call was given: a fault is found
  // at once and named with its time, function and call (the single run).
  EveryCall,
  // Every record once, after the run, for many runs.  A run whose records
  // changed is made again on fresh records with EveryCall checks, so that
  // its result names the call and time as the single run does; the checks
  // then cost about one time step's in a run instead of all of them.
  AfterRun,
};

struct RunOptions {
  bool age_profiles = false;  // count every population's age bands at each report (COHORT COUNT)
  GuardChecks checks = GuardChecks::EveryCall;
};

// The host side of a scenario made once for many runs of it (an
// uncertainty worker's runs, each with its own draws): every host array,
// every call's argument slots, the catalogue indices and the scratch of the
// Euler step are laid out by the constructor.  Each run() only loads the
// scenario's values into them, brackets the run with simulation_setup and
// simulation_shutdown and fills the result in place, reusing its storage,
// so that nothing grows from one run to the next.  After a run in which
// the library wrote where it should not, the records are laid out afresh.
//
// The host, the catalogue (as for run_scenario) and the shape scenario must
// outlive the PreparedRun.  One run at a time per Host.
class PreparedRun {
 public:
  PreparedRun(const Scenario& shape, testhost::Host& host, const std::vector<CatalogueEntry>& catalogue,
              RunOptions options = {});
  ~PreparedRun();
  PreparedRun(const PreparedRun&) = delete;
  PreparedRun& operator=(const PreparedRun&) = delete;

  // Runs s, which must have the prepared scenario's shape (same_shape); a
  // scenario of another shape is not run and its result holds one problem
  // that says so.  Returns whether it ran.  With a variant (one of s's),
  // its changes apply to s's values at each step (variants.h).
  bool run(const Scenario& s, RunResult& result, const Variant* variant = nullptr);
  // The same with the scenario it was prepared with.
  bool run(RunResult& result);

 private:
  struct Model;
  void prepare();
  const Scenario& shape_;
  testhost::Host& host_;
  const std::vector<CatalogueEntry>& catalogue_;
  RunOptions options_;
  std::unique_ptr<Model> model_;
};

// The base and then every variant of s, each a full run on one
// PreparedRun, into results[0 .. s.variants.size()], their storage reused.
// Returns whether they ran (false: s does not have the prepared shape).
bool run_variants(PreparedRun& prepared, const Scenario& s, std::vector<RunResult>& results);
std::vector<RunResult> run_scenario_variants(const Scenario& s, testhost::Host& host,
                                             const std::vector<CatalogueEntry>& catalogue, bool age_profiles = false);

}  // namespace orvext_host

#endif
