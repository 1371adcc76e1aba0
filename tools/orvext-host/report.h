// What a run shows: the text report, the CSV file and the gnuplot script.
#ifndef ORVEXT_HOST_REPORT_H
#define ORVEXT_HOST_REPORT_H

#include <string>
#include <vector>

#include "catalogue.h"
#include "scenario.h"
#include "simulation.h"

namespace orvext_host {

// Which library ran the scenario.
struct LibraryInfo {
  std::string path;
  std::string width;  // "double" or "single"
  int32_t version_code;
  int32_t function_interface;
  std::vector<CatalogueEntry> catalogue;
};

std::string text_report(const Scenario& s, const LibraryInfo& lib, const RunResult& r);

// The report's first lines: the library, then the scenario's settings.
std::string library_settings(const std::string& path, const std::string& width, int32_t version_code,
                             int32_t function_interface, const std::string& catalogue);
std::string scenario_settings(const Scenario& s);

// A right-aligned table.
struct Table {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;  // each as long as the header
  std::string text(const std::string& indent) const;
};

// How the reports show a number of people, and an output's value.
std::string people(double x);
std::string output_value(OutputKind k, double x);

std::string quoted(const std::string& s);                                 // "s" in double quotes
std::string joined(const std::vector<std::string>& parts, const char* sep);
std::string csv_cell(const std::string& s);   // quoted where the text needs it
std::string gp_string(const std::string& s);  // a gnuplot string literal

// A header row, then a row per reported time: the time, every population's
// groups, every condition's groups, every output; numbers as format_number
// writes them.
std::string csv_text(const Scenario& s, const RunResult& r);

// A gnuplot script drawing, for each population, its age groups over time
// and its age profile at the first and the last reported time (people per
// time unit of age in each band of age_band_edges, from the reports'
// profiles, which the run must have counted), into `output`, whose
// extension (.png, .svg, .pdf) picks the terminal.  Empty when the
// extension is none of these.
bool plot_format_known(const std::string& output);
// The terminal and output lines of a plot `rows` panels high; empty when
// the extension is none of those known.
std::string plot_start(const std::string& output, size_t rows);
std::string plot_script(const Scenario& s, const RunResult& r, const std::string& output);

}  // namespace orvext_host

#endif
