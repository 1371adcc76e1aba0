// What drives the spread of many runs: the partial rank correlation of
// every drawn input with every reported quantity at every report time
// (sensitivity.h), over the drawn runs that finished, as a section of the
// text report (the last report time), a CSV file (every time) and tornado
// charts beside the fan charts.  The quantities are the base's, then each
// variant's paired difference to the base (its value minus the base's in
// the same run): a part each.  Like the spread, a function of the
// scenario and the gathered runs alone: the same bytes whichever processes
// or shards made the runs, and on every platform.
#ifndef ORVEXT_HOST_SENSITIVITY_REPORT_H
#define ORVEXT_HOST_SENSITIVITY_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "report/sensitivity.h"
#include "runs/partial_file.h"
#include "scenario/scenario.h"

namespace orvext_host {

// The coefficients of a sample of runs at every report time, or at the
// last alone (all the report and the plot show).
struct Sensitivity {
  std::vector<std::string> inputs;  // the drawn numbers' names (dimension_names)
  size_t parts = 0;                 // 1 + variants: the base's quantities, then each variant's differences
  size_t first_time = 0;            // the first report time held (0, or the last)
  size_t times = 0;                 // report times held, from first_time on
  size_t quantities = 0;            // quantities at each time (quantities())
  int64_t runs = 0;                 // the drawn runs of the sample (run 0, the base, is not one)
  std::vector<Prcc> prcc;           // [part][time - first_time][quantity][input]

  const Prcc& at(size_t part, size_t time, size_t quantity, size_t input) const {
    return prcc[((part * times + time - first_time) * quantities + quantity) * inputs.size() + input];
  }
};

// The coefficients of the drawn runs of `set` (runs 1 .. N that finished)
// at every report time, or at the last alone, on a bounded pool of
// threads.
Sensitivity sensitivity_of(const Scenario& s, const RunSet& set, bool every_time);

// What part p is of, as the CSV file names it: "base", or "NAME minus base".
std::string part_name(const Scenario& s, size_t p);

// The inputs of one quantity at one time in the order the report and the
// tornado chart rank them: by the size of the coefficient, largest first,
// inputs without one (NA) last, ties in input order.
std::vector<size_t> ranked_inputs(const Sensitivity& k, size_t part, size_t time, size_t quantity);

// The report's section: for each part and quantity, its inputs ranked at
// the last report time, with coefficient and p-value.
std::string sensitivity_section(const Scenario& s, const Sensitivity& k);

// A header row (time, of, quantity, input, prcc, p_value, runs), then a
// row per part, report time, quantity (quantities() order) and input
// (drawn order), `of` the part's name; the numbers as format_number
// writes them, NA where no coefficient is defined.  `k` holds every time.
std::string sensitivity_csv(const Scenario& s, const Sensitivity& k);

// A tornado chart of part p's quantity q at the last report time: one
// horizontal bar per input (the MAX_TORNADO_BARS largest), from 0 to its
// coefficient, the largest at the top; gnuplot lines for one panel of a
// multiplot.
constexpr size_t MAX_TORNADO_BARS = 20;
std::string tornado_panel(const Scenario& s, const Sensitivity& k, size_t p, size_t q);

}  // namespace orvext_host

#endif
