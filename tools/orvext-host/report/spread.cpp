#include "report/spread.h"

#include <algorithm>
#include <cmath>

#include "common/format.h"
#include "common/parallel.h"
#include "common/platform.h"
#include "report/report.h"
#include "scenario/uncertainty.h"

namespace orvext_host {

namespace {

// The points of the spread, in the report's and the plot's column order.
constexpr double POINTS[] = {0.05, 0.25, 0.5, 0.75, 0.95};
constexpr const char* POINT_NAMES[] = {"5%", "25%", "median", "75%", "95%"};
constexpr size_t MAX_LISTED_RUNS = 1000;  // runs with messages named in the report
constexpr size_t CSV_ROWS_PER_BLOCK = 256;  // rows a thread writes at a time: fewer are not worth its turn

bool missing(double x) { return x == NA || x != x; }

std::string count_of(int64_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// Every quantity's spread at every time: [time][quantity][point], and the
// base run beside it: [time][quantity].
struct Spread {
  std::vector<std::vector<std::vector<double>>> points;  // [time][quantity][POINTS index]; NA without values
  std::vector<std::vector<double>> base;                 // [time][quantity]; NA without the base run
};

Spread spread_of(const Scenario& s, const RunSet& set) {
  size_t T = report_times(s).size(), Q = quantities(s).size();
  Spread out;
  out.points.assign(T, std::vector<std::vector<double>>(Q));
  out.base.assign(T, std::vector<double>(Q, NA));
  const RunRecord* base = find_record(set, 0);
  // The report times are shared out over a bounded pool of threads: the
  // sorting of every quantity's values over the runs is most of the
  // report's work.  Each time's values are its own: a thread holds one
  // time's values of one quantity at a time.
  parallel_for(T, 0, [&](size_t t) {
    std::vector<double> values;
    values.reserve(set.records.size());
    for (size_t q = 0; q < Q; ++q) {
      values.clear();
      for (const RunRecord& r : set.records)
        if (r.run > 0) values.push_back(r.values[t * Q + q]);
      for (double p : POINTS) out.points[t][q].push_back(quantile_of(values, p));
      if (base) out.base[t][q] = base->values[t * Q + q];
    }
  });
  return out;
}

std::string shown(const Quantity& q, double x) { return q.is_output ? output_value(q.kind, x) : people(x); }

std::string uncertainty_settings(const Scenario& s, const RunSet& set) {
  const Uncertainty& u = *s.uncertainty;
  int64_t finished = static_cast<int64_t>(set.records.size());
  std::string out = "Uncertainty " + std::to_string(set.runs) + " drawn runs and the base run (run 0), " +
                    (u.method == SamplingMethod::Random ? "simple random" : "Latin hypercube") +
                    " sampling, seed " + std::to_string(u.seed) + "; " + std::to_string(finished) + " of " +
                    std::to_string(set.runs + 1) + " runs finished\n";
  for (const UncertainInput& in : u.inputs) out += "Input       " + in.field + ": " + describe_input(in) + "\n";
  return out;
}

// The runs whose count is above 0, with the first of their texts.
std::string listed_runs(const RunSet& set, const char* what, const char* one, const char* many,
                        int64_t RunRecord::*count, std::string RunRecord::*first) {
  std::vector<const RunRecord*> runs;
  for (const RunRecord& r : set.records)
    if (r.*count > 0) runs.push_back(&r);
  std::string out = std::string(what) + ": " +
                    (runs.empty() ? "none" : count_of(static_cast<int64_t>(runs.size()), "run", "runs")) + "\n";
  for (size_t i = 0; i < runs.size() && i < MAX_LISTED_RUNS; ++i)
    out += "  run " + std::to_string(runs[i]->run) + ": " + count_of(runs[i]->*count, one, many) + ", the first " +
           runs[i]->*first + "\n";
  if (runs.size() > MAX_LISTED_RUNS)
    out += "  ... and " + std::to_string(runs.size() - MAX_LISTED_RUNS) + " more runs\n";
  return out;
}

}  // namespace

double quantile_of(std::vector<double>& values, double p) {
  values.erase(std::remove_if(values.begin(), values.end(), missing), values.end());
  if (values.empty()) return NA;
  // The points of one quantity are taken of the same values one after
  // another: sorted once, they are only looked over after that.
  if (!std::is_sorted(values.begin(), values.end())) std::sort(values.begin(), values.end());
  double h = static_cast<double>(values.size() - 1) * p;
  size_t lo = static_cast<size_t>(h);
  if (lo + 1 >= values.size() || values[lo] == values[lo + 1]) return values[lo];
  return values[lo] + (h - static_cast<double>(lo)) * (values[lo + 1] - values[lo]);
}

std::string spread_report(const Scenario& s, const RunSet& set) {
  std::string out = "orvext-host: " + (s.title.empty() ? s.file : s.title) + ", under uncertainty\n\n";
  out += library_settings(set.library.path, set.library.width, set.library.version_code,
                          set.library.function_interface, set.library.catalogue);
  out += scenario_settings(s) + uncertainty_settings(s, set);
  std::vector<Quantity> qs = quantities(s);
  std::vector<double> times = report_times(s);
  Spread sp = spread_of(s, set);
  for (size_t q = 0; q < qs.size(); ++q) {
    Table t;
    t.header = {"time", "base"};
    t.header.insert(t.header.end(), std::begin(POINT_NAMES), std::end(POINT_NAMES));
    for (size_t i = 0; i < times.size(); ++i) {
      std::vector<std::string> row{format_number(times[i]), shown(qs[q], sp.base[i][q])};
      for (double x : sp.points[i][q]) row.push_back(shown(qs[q], x));
      t.rows.push_back(std::move(row));
    }
    out += "\n" + qs[q].title + "\n" + t.text("  ");
  }
  out += "\n" + listed_runs(set, "Runs with messages from the library", "message", "messages",
                            &RunRecord::message_count, &RunRecord::first_message);
  for (const RunRecord& r : set.records)
    if (r.problem_count > 0) {
      out += listed_runs(set, "Runs with problems found by the host", "problem", "problems",
                         &RunRecord::problem_count, &RunRecord::first_problem);
      break;
    }
  out += "Lost runs: " +
         (set.lost.empty() ? std::string("none")
                           : "of " + count_of(static_cast<int64_t>(set.lost.size()), "worker", "workers")) +
         "\n";
  for (const std::string& l : set.lost) out += "  " + l + "\n";
  return out;
}

std::string spread_csv(const Scenario& s, const RunSet& set) {
  std::vector<std::string> header{"run"};
  for (const std::string& d : dimension_names(s)) header.push_back(d);
  std::vector<Quantity> qs = quantities(s);
  for (double t : report_times(s))
    for (const Quantity& q : qs) header.push_back(q.name + "@" + format_number(t));
  std::string out;
  for (size_t i = 0; i < header.size(); ++i) out += (i ? "," : "") + csv_cell(header[i]);
  out += "\n";
  // Formatting every number of every run is most of the file's work: the
  // rows are written in blocks by a bounded pool of threads, and joined in
  // run order.
  size_t R = set.records.size();
  size_t blocks = (R + CSV_ROWS_PER_BLOCK - 1) / CSV_ROWS_PER_BLOCK;
  std::vector<std::string> rows(blocks);
  parallel_for(blocks, 0, [&](size_t k) {
    for (size_t i = k * CSV_ROWS_PER_BLOCK; i < std::min(R, (k + 1) * CSV_ROWS_PER_BLOCK); ++i) {
      const RunRecord& r = set.records[i];
      rows[k] += std::to_string(r.run);
      for (double x : r.inputs) rows[k] += ',' + format_number(x);
      for (double x : r.values) rows[k] += ',' + format_number(x);
      rows[k] += '\n';
    }
  });
  for (const std::string& part : rows) out += part;
  return out;
}

std::string spread_plot_script(const Scenario& s, const RunSet& set, const std::string& output) {
  std::vector<Quantity> qs = quantities(s);
  size_t rows = (qs.size() + 1) / 2;
  std::string out = plot_start(output, rows);
  if (out.empty()) return out;
  std::vector<double> times = report_times(s);
  Spread sp = spread_of(s, set);
  std::vector<std::vector<double>> values(qs.size());  // every number a panel draws, for its axis
  for (size_t q = 0; q < qs.size(); ++q) {
    out += "$fan" + std::to_string(q) + " << EOD\n";
    for (size_t i = 0; i < times.size(); ++i) {
      out += format_number(times[i]);
      for (double x : sp.points[i][q]) out += " " + format_number(x);
      out += " " + format_number(sp.base[i][q]) + "\n";
      values[q].insert(values[q].end(), sp.points[i][q].begin(), sp.points[i][q].end());
      values[q].push_back(sp.base[i][q]);
    }
    out += "EOD\n";
  }
  std::string title = (s.title.empty() ? s.file : s.title) + ": " + std::to_string(set.runs) + " runs";
  out += "set datafile missing 'NA'\n";
  out += "set multiplot layout " + std::to_string(rows) + ",2 title " + gp_string(title) + "\n";
  out += "set key outside right\nset grid\n";
  for (size_t q = 0; q < qs.size(); ++q) {
    std::string d = "$fan" + std::to_string(q);
    std::string unit = qs[q].is_output ? output_axis_title(s, qs[q].kind) : "people";
    out += panel_start(qs[q].title, "time (" + s.time_unit + ")", times, unit, values[q]);
    out += "plot " + d + " using 1:2:6 with filledcurves fillcolor rgb '#c6dbef' title '5-95%', " + d +
           " using 1:3:5 with filledcurves fillcolor rgb '#6baed6' title '25-75%', " + d +
           " using 1:4 with lines linewidth 2 linecolor rgb '#08306b' title 'median', " + d +
           " using 1:7 with lines linewidth 2 dashtype 2 linecolor rgb '#cb181d' title 'base run'\n";
  }
  out += "unset multiplot\nset output\n";
  return out;
}

}  // namespace orvext_host
