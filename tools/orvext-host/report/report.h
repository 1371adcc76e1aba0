// What a run shows: the text report, the CSV file and the gnuplot script.
#ifndef ORVEXT_HOST_REPORT_H
#define ORVEXT_HOST_REPORT_H

#include <string>
#include <vector>

#include "run/catalogue.h"
#include "scenario/scenario.h"
#include "run/simulation.h"

namespace orvext_host {

// Which library ran the scenario.
struct LibraryInfo {
  std::string path;
  std::string width;  // "double" or "single"
  int32_t version_code;
  int32_t function_interface;
  std::vector<CatalogueEntry> catalogue;
};

// The report of a single run: results[0] is the base's, then one per
// variant of s (run_variants).  The base is shown group by group; with
// variants, every quantity of quantities.h side by side with each
// variant's and its difference to the base; then the totals over the
// horizon the same way.
std::string text_report(const Scenario& s, const LibraryInfo& lib, const std::vector<RunResult>& results);

// "Totals over the horizon, 2020 to 2060 (person-years)".
std::string horizon_heading(const Scenario& s);

// "multiplied by 0.7 from 2030, phased in over 5 years", and the like.
std::string describe_change(const Scenario& s, const Change& c);

// The report's first lines: the library, then the scenario's settings.
std::string library_settings(const std::string& path, const std::string& width, int32_t version_code,
                             int32_t function_interface, const std::string& catalogue);
std::string scenario_settings(const Scenario& s);

// A table, its columns right-aligned but for the first `left` (names).
struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;  // each as long as the header
  size_t left = 0;                             // columns from the first aligned left
  std::string text(const std::string& indent) const;
};

// How the reports show a number of people, and an output's value.
std::string people(double x);
std::string output_value(OutputKind k, double x);

std::string joined(const std::vector<std::string>& parts, const char* sep);
std::string csv_cell(const std::string& s);   // quoted where the text needs it
std::string gp_string(const std::string& s);  // a gnuplot string literal

// A header row, then a row per reported time: the time, every population's
// groups, every condition's groups, every output; numbers as format_number
// writes them.  With variants, a first column "variant" ("base" or the
// variant's name) and the base's rows followed by each variant's.
std::string csv_text(const Scenario& s, const std::vector<RunResult>& results);

// The plots follow the conventions of scientific plotting: every axis is
// titled with its quantity and unit, every tick label is a plain number
// (digits and a decimal point, never 1.14e+06), and every quantity the
// report shows has a panel of its own.

// A gnuplot script drawing, for each population, its age groups over time
// and its age profile at the first and the last reported time (people per
// time unit of age in each band of age_band_edges, from the reports'
// profiles, which the run must have counted); then each condition's and
// chain stage's people by age group over time, and each output over
// time.  Into `output`, whose extension (.png, .svg, .pdf) picks the
// terminal; empty when the extension is none of these.
bool plot_format_known(const std::string& output);
// The terminal and output lines of a plot `rows` panels high; empty when
// the extension is none of those known.
std::string plot_start(const std::string& output, size_t rows);
std::string plot_script(const Scenario& s, const RunResult& r, const std::string& output);

// The y axis title of an output: "people", "life expectancy (year)",
// "coprevalence multiplier (ratio)".
std::string output_axis_title(const Scenario& s, OutputKind k);

// "set format y '%.2f'\n": plain numbers with as many decimals as the
// ticks of the values' span need; NA and values that are not finite are
// left out; and the axis's range: gnuplot's own, or, where the values do
// not span one, 1% of the value either side.  `axis` is "x" or "y".
std::string axis_format(const char* axis, const std::vector<double>& values);

// The lines that open one panel: its title, and each axis's title and
// format.
std::string panel_start(const std::string& title, const std::string& xlabel, const std::vector<double>& xs,
                        const std::string& ylabel, const std::vector<double>& ys);

}  // namespace orvext_host

#endif
