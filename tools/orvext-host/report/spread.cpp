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


std::string count_of(int64_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// A column of the runs' values: RunRecord::values[value], or a paired
// difference, values[value] - values[minus] of the same run.
constexpr size_t NO_VALUE = static_cast<size_t>(-1);
struct Column {
  size_t value;
  size_t minus = NO_VALUE;
};

double column_value(const RunRecord& r, const Column& c) {
  double x = r.values[c.value];
  if (c.minus == NO_VALUE) return x;
  double y = r.values[c.minus];
  return paired_difference(x, y);
}

// The spread of each column over the drawn runs, and the base run's value
// beside it.
struct Spread {
  std::vector<std::vector<double>> points;  // [column][POINTS index]; NA without values
  std::vector<double> base;                 // [column]; NA without the base run
};

Spread spread_of(const RunSet& set, const std::vector<Column>& columns) {
  Spread out;
  out.points.assign(columns.size(), std::vector<double>());
  out.base.assign(columns.size(), NA);
  const RunRecord* base = find_record(set, 0);
  // The columns are shared out over a bounded pool of threads: the sorting
  // of every column's values over the runs is most of the report's work.
  // A thread holds one column's values at a time.
  constexpr size_t PER_TASK = 16;  // columns a thread takes at a time
  parallel_for((columns.size() + PER_TASK - 1) / PER_TASK, 0, [&](size_t k) {
    std::vector<double> values;
    values.reserve(set.records.size());
    for (size_t c = k * PER_TASK; c < std::min(columns.size(), (k + 1) * PER_TASK); ++c) {
      values.clear();
      for (const RunRecord& r : set.records)
        if (r.run > 0) values.push_back(column_value(r, columns[c]));
      for (double p : POINTS) out.points[c].push_back(quantile_of(values, p));
      if (base) out.base[c] = column_value(*base, columns[c]);
    }
  });
  return out;
}

// The columns of block b's quantity q at every report time, or of its
// difference to the base's.
std::vector<Column> time_columns(const Scenario& s, size_t b, size_t q, bool difference) {
  size_t T = report_times(s).size(), Q = quantities(s).size(), B = block_values(s);
  std::vector<Column> out;
  for (size_t t = 0; t < T; ++t) out.push_back({b * B + t * Q + q, difference ? t * Q + q : NO_VALUE});
  return out;
}

// The columns of block b's horizon totals, or of their differences to the base's.
std::vector<Column> horizon_columns(const Scenario& s, size_t b, bool difference) {
  size_t first = report_times(s).size() * quantities(s).size(), B = block_values(s);
  std::vector<Column> out;
  for (size_t h = first; h < B; ++h) out.push_back({b * B + h, difference ? h : NO_VALUE});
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

std::string block_title(const Scenario& s, size_t b, bool difference) {
  if (b == 0) return "";
  std::string name = "variant " + quoted(s.variants[b - 1].name);
  return difference ? "; " + name + " minus base, run by run" : "; " + name;
}

double quantile_of(std::vector<double>& values, double p) {
  values.erase(std::remove_if(values.begin(), values.end(), is_missing), values.end());
  if (values.empty()) return NA;
  // The points of one quantity are taken of the same values one after
  // another: sorted once, they are only looked over after that.
  if (!std::is_sorted(values.begin(), values.end())) std::sort(values.begin(), values.end());
  double h = static_cast<double>(values.size() - 1) * p;
  size_t lo = static_cast<size_t>(h);
  if (lo + 1 >= values.size() || values[lo] == values[lo + 1]) return values[lo];
  return values[lo] + (h - static_cast<double>(lo)) * (values[lo + 1] - values[lo]);
}

std::string spread_report(const Scenario& s, const RunSet& set, const Sensitivity& k) {
  std::string out = "orvext-host: " + (s.title.empty() ? s.file : s.title) + ", under uncertainty\n\n";
  out += library_settings(set.library.path, set.library.width, set.library.version_code,
                          set.library.function_interface, set.library.catalogue);
  out += scenario_settings(s) + uncertainty_settings(s, set);
  std::vector<Quantity> qs = quantities(s);
  std::vector<double> times = report_times(s);
  std::vector<std::string> header{"time", "base"};
  header.insert(header.end(), std::begin(POINT_NAMES), std::end(POINT_NAMES));
  // Every table's columns at once, so that one pool of threads sorts them all.
  struct Part {
    std::string title;
    const Quantity* quantity;   // null: the horizon's totals
    size_t first;               // its first column
  };
  std::vector<Part> parts;
  std::vector<Column> columns;
  auto add = [&](std::string title, const Quantity* q, std::vector<Column> c) {
    parts.push_back({std::move(title), q, columns.size()});
    columns.insert(columns.end(), c.begin(), c.end());
  };
  for (size_t q = 0; q < qs.size(); ++q)
    for (size_t b = 0; b <= s.variants.size(); ++b)
      for (bool difference : {false, true})
        if (!difference || b > 0) add(qs[q].title + block_title(s, b, difference), &qs[q], time_columns(s, b, q, difference));
  std::string horizon = horizon_heading(s);
  for (size_t b = 0; b <= s.variants.size(); ++b)
    for (bool difference : {false, true})
      if (!difference || b > 0) add(horizon + block_title(s, b, difference), nullptr, horizon_columns(s, b, difference));
  Spread sp = spread_of(set, columns);
  std::vector<Quantity> hs = horizon_quantities(s);
  for (const Part& part : parts) {
    Table t;
    t.header = header;
    if (part.quantity == nullptr) t.header[0] = "total of", t.left = 1;
    size_t rows = part.quantity ? times.size() : hs.size();
    for (size_t i = 0; i < rows; ++i) {
      size_t c = part.first + i;
      auto cell = [&](double x) { return part.quantity ? shown(*part.quantity, x) : people(x); };
      std::vector<std::string> row{part.quantity ? format_number(times[i]) : hs[i].title, cell(sp.base[c])};
      for (double x : sp.points[c]) row.push_back(cell(x));
      t.rows.push_back(std::move(row));
    }
    out += "\n" + part.title + "\n" + t.text("  ");
  }
  out += sensitivity_section(s, k);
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
  std::vector<Quantity> qs = quantities(s), hs = horizon_quantities(s);
  for (size_t b = 0; b <= s.variants.size(); ++b) {
    std::string prefix = b == 0 ? "" : s.variants[b - 1].name + ":";
    for (double t : report_times(s))
      for (const Quantity& q : qs) header.push_back(prefix + q.name + "@" + format_number(t));
    for (const Quantity& h : hs) header.push_back(prefix + h.name + "@horizon");
  }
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

std::string spread_plot_script(const Scenario& s, const RunSet& set, const Sensitivity& k, const std::string& output) {
  std::vector<Quantity> qs = quantities(s);
  // A row for each quantity: its fan chart beside its tornado chart; then
  // the same of each variant's paired differences to the base, for each
  // quantity.
  struct Fan {
    std::string title;
    const Quantity* quantity;
    size_t first;  // its first column
  };
  std::vector<Fan> fans;
  std::vector<Column> columns;
  for (size_t b = 0; b <= s.variants.size(); ++b)
    for (size_t q = 0; q < qs.size(); ++q) {
      fans.push_back({qs[q].title + block_title(s, b, b > 0), &qs[q], columns.size()});
      std::vector<Column> c = time_columns(s, b, q, b > 0);
      columns.insert(columns.end(), c.begin(), c.end());
    }
  size_t rows = fans.size();
  std::string out = plot_start(output, rows);
  if (out.empty()) return out;
  std::vector<double> times = report_times(s);
  Spread sp = spread_of(set, columns);
  std::vector<std::vector<double>> values(fans.size());  // every number a panel draws, for its axis
  for (size_t f = 0; f < fans.size(); ++f) {
    out += "$fan" + std::to_string(f) + " << EOD\n";
    for (size_t i = 0; i < times.size(); ++i) {
      size_t c = fans[f].first + i;
      out += format_number(times[i]);
      for (double x : sp.points[c]) out += " " + format_number(x);
      out += " " + format_number(sp.base[c]) + "\n";
      values[f].insert(values[f].end(), sp.points[c].begin(), sp.points[c].end());
      values[f].push_back(sp.base[c]);
    }
    out += "EOD\n";
  }
  std::string title = (s.title.empty() ? s.file : s.title) + ": " + std::to_string(set.runs) + " runs";
  out += "set datafile missing 'NA'\n";
  out += "set multiplot layout " + std::to_string(rows) + ",2 title " + gp_string(title) + "\n";
  out += "set key outside right\nset grid\n";
  for (size_t f = 0; f < fans.size(); ++f) {
    std::string d = "$fan" + std::to_string(f);
    const Quantity& q = *fans[f].quantity;
    std::string unit = q.is_output ? output_axis_title(s, q.kind) : "people";
    out += panel_start(fans[f].title, "time (" + s.time_unit + ")", times, unit, values[f]);
    out += "plot " + d + " using 1:2:6 with filledcurves fillcolor rgb '#c6dbef' title '5-95%', " + d +
           " using 1:3:5 with filledcurves fillcolor rgb '#6baed6' title '25-75%', " + d +
           " using 1:4 with lines linewidth 2 linecolor rgb '#08306b' title 'median', " + d +
           " using 1:7 with lines linewidth 2 dashtype 2 linecolor rgb '#cb181d' title 'base run'\n";
    out += tornado_panel(s, k, f / qs.size(), f % qs.size());
  }
  out += "unset multiplot\nset output\n";
  return out;
}

}  // namespace orvext_host
