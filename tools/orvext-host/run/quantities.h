// What a run reports, as many runs gather it: the list of quantities, the
// times they are reported at, and a run's values in that order.  Every
// reader of a run's values (the spread, the CSV of many runs, the partial
// files and shards) takes the order from here, so it is said once.
#ifndef ORVEXT_HOST_QUANTITIES_H
#define ORVEXT_HOST_QUANTITIES_H

#include <string>
#include <vector>

#include "run/simulation.h"
#include "scenario/scenario.h"

namespace orvext_host {

// The quantities a run reports at each report time, in this order: every
// population's total, every condition's and chain stage's total
// (Scenario::condition_names order), every output.
struct Quantity {
  std::string title;  // "Population \"rural\", all age groups"
  std::string name;   // the CSV column stem: "rural", "diabetes", "C/C1", an output's name
  bool is_output;     // formatted as its output kind, else as people
  OutputKind kind;    //   the output's kind
};
std::vector<Quantity> quantities(const Scenario& s);

// The reported times of a run: every report_every steps and the last.
std::vector<double> report_times(const Scenario& s);

// Appends the run's values, time-major: for each report of r, every
// quantity in quantities() order.
void append_reported_values(const RunResult& r, std::vector<double>& out);

// The totals over the horizon that a run reports (RunResult::horizon), in
// its order: every population's person-time lived, then every condition's
// and chain stage's time lived with it; their names are the quantities'.
std::vector<Quantity> horizon_quantities(const Scenario& s);

// A run's values as a RunRecord holds them: a block per variant, the base
// first (block 0) and then Scenario::variants in order; each block the
// reported values (append_reported_values: [time][quantity]) and then the
// horizon's totals.  So the base's value of quantity q at report time t is
// values[t * Q + q] with or without variants.
size_t block_values(const Scenario& s);   // times * quantities + horizon totals
size_t record_values(const Scenario& s);  // (1 + variants) * block_values
// The name of block v: "base", or the variant's name.
std::string block_name(const Scenario& s, size_t v);
// A variant's paired difference to the base in one run, value - base; NA
// where either has no value.
double paired_difference(double value, double base);
// Appends the blocks of the base's and each variant's results (run_variants).
void append_run_values(const std::vector<RunResult>& results, std::vector<double>& out);

}  // namespace orvext_host

#endif
