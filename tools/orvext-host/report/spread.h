// What many runs show: the spread of every reported quantity over the
// drawn runs (its median and its 5, 25, 75 and 95 per cent points) beside
// the base run, as a text report, a CSV file of every run and fan charts.
// Each is a function of the scenario and the gathered runs alone, in run
// order, so it comes out the same whichever processes made the runs.
#ifndef ORVEXT_HOST_SPREAD_H
#define ORVEXT_HOST_SPREAD_H

#include <string>
#include <vector>

#include "run/quantities.h"
#include "runs/runs.h"
#include "scenario/scenario.h"
#include "report/sensitivity_report.h"

namespace orvext_host {

// The p-quantile of finite values (sorted in place; NA and NaN left out):
// linear between the order statistics around (n - 1) p; NA when none.
double quantile_of(std::vector<double>& values, double p);

// What a block's table is of, as a suffix of a quantity's title: "" for
// the base (block 0), "; variant \"NAME\"" for a variant's values, and
// "; variant \"NAME\" minus base, run by run" for its paired differences.
std::string block_title(const Scenario& s, size_t b, bool difference);

// The report of many runs, with what drives their spread (the
// coefficients of `set`).
std::string spread_report(const Scenario& s, const RunSet& set, const Sensitivity& k);

// A header row, then a row per finished run in run order: the run, its
// inputs (dimension_names), then every quantity at every report time.
std::string spread_csv(const Scenario& s, const RunSet& set);

// A row for every quantity, in quantities() order (the population totals,
// the conditions' and chain stages', the outputs): its fan chart over time
// (the 5-95 and 25-75 per cent bands, the median and the base run), and
// beside it the tornado chart of what drives it at the last report time;
// empty when the file's extension is unknown.
std::string spread_plot_script(const Scenario& s, const RunSet& set, const Sensitivity& k, const std::string& output);

}  // namespace orvext_host

#endif
