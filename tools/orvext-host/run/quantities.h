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

}  // namespace orvext_host

#endif
