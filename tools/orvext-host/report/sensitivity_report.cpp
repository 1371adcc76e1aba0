#include "report/sensitivity_report.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "common/format.h"
#include "common/parallel.h"
#include "report/report.h"
#include "report/spread.h"
#include "run/quantities.h"
#include "scenario/uncertainty.h"

namespace orvext_host {

namespace {

// Below this the report shows a p-value as "<0.001": its digits say no
// more than that the input's effect is real, and the CSV file has them.
constexpr double SMALLEST_SHOWN_P = 0.001;

std::string coefficient_text(double r) { return format_fixed(r, 3); }

std::string p_value_text(double p) {
  if (p == NA) return "NA";
  return p < SMALLEST_SHOWN_P ? "<0.001" : format_fixed(p, 3);
}

// A text as one column of a gnuplot data block: in double quotes, which
// such a column cannot escape, so that a double quote in it (a group's
// name may hold one) is shown as a single one.
std::string data_string(std::string s) {
  std::replace(s.begin(), s.end(), '"', '\'');
  return "\"" + s + "\"";
}

}  // namespace

Sensitivity sensitivity_of(const Scenario& s, const RunSet& set, bool every_time) {
  Sensitivity out;
  out.inputs = dimension_names(s);
  out.parts = 1 + s.variants.size();
  size_t all_times = report_times(s).size();
  out.first_time = every_time ? 0 : all_times - 1;
  out.times = all_times - out.first_time;
  out.quantities = quantities(s).size();
  const size_t Q = out.quantities, B = block_values(s);
  SensitivitySample sample;
  sample.inputs = out.inputs.size();
  sample.quantities = out.parts * out.times * Q;
  const size_t shown = out.times * Q;  // a part's values of a run
  // The base's values are read where the records hold them; a variant's
  // paired differences are made into `differences`, a row per run, the
  // base's values before them so that a row is whole.  Room for every run
  // at once: grown run by run, a large sample would be copied over and
  // over into fresh pages.
  std::vector<double> differences;
  if (out.parts > 1) differences.reserve(set.records.size() * sample.quantities);
  sample.drawn.reserve(set.records.size() * sample.inputs);
  for (const RunRecord& r : set.records) {
    if (r.run == 0) continue;  // the base run is no draw
    assert(r.inputs.size() == sample.inputs && r.values.size() == out.parts * B);
    sample.runs.push_back(r.run);
    sample.drawn.insert(sample.drawn.end(), r.inputs.begin(), r.inputs.end());
    // The base's value of quantity q at time t is values[t * Q + q]; a
    // variant's is the same place in its block.
    const double* base = &r.values[out.first_time * Q];
    if (out.parts == 1) {
      sample.values.push_back(base);
      continue;
    }
    differences.insert(differences.end(), base, base + shown);
    for (size_t p = 1; p < out.parts; ++p)
      for (size_t i = 0; i < shown; ++i) differences.push_back(paired_difference(base[p * B + i], base[i]));
  }
  if (out.parts > 1)
    for (size_t row = 0; row < sample.runs.size(); ++row) sample.values.push_back(&differences[row * sample.quantities]);
  out.runs = static_cast<int64_t>(sample.runs.size());
  out.prcc = partial_rank_correlations(sample, pool_threads(0));
  return out;
}

std::string part_name(const Scenario& s, size_t p) {
  return p == 0 ? "base" : s.variants[p - 1].name + " minus base";
}

std::vector<size_t> ranked_inputs(const Sensitivity& k, size_t part, size_t time, size_t quantity) {
  std::vector<size_t> order(k.inputs.size());
  for (size_t j = 0; j < order.size(); ++j) order[j] = j;
  auto size = [&](size_t j) {
    double r = k.at(part, time, quantity, j).coefficient;
    return r == NA ? -1.0 : std::fabs(r);
  };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return size(a) > size(b); });
  return order;
}

std::string sensitivity_section(const Scenario& s, const Sensitivity& k) {
  std::vector<double> times = report_times(s);
  std::vector<Quantity> qs = quantities(s);
  size_t last = times.size() - 1;
  if (k.runs == 0) return "\nWhat drives the spread: no drawn run finished, so there is nothing to correlate\n";
  std::string out = "\nWhat drives the spread at " + format_number(times[last]) +
                    ": each drawn input's partial rank correlation (PRCC) with each\n"
                    "quantity over the " + std::to_string(k.runs) +
                    " drawn runs, the other inputs' effects taken out: from 1 (the quantity rises\n"
                    "with the input) through 0 (no effect) to -1 (it falls with it); inputs by the size of their PRCC\n";
  // Each quantity's table, then those of each variant's paired
  // differences in it, as the spread's tables come.
  for (size_t q = 0; q < qs.size(); ++q)
    for (size_t part = 0; part < k.parts; ++part) {
      std::string title = qs[q].title + block_title(s, part, true);
      // Every coefficient 0 with p-value 1: what each input would explain,
      // the others explain already, every input alike, so the value is the
      // same in every run (a variant's difference in what it leaves alone).
      std::vector<size_t> order = ranked_inputs(k, part, last, q);
      if (std::all_of(order.begin(), order.end(), [&](size_t j) {
            return k.at(part, last, q, j).coefficient == 0 && k.at(part, last, q, j).p_value == 1;
          })) {
        out += "\n" + title + "\n  the same in every run: no input drives it\n";
        continue;
      }
      Table t;
      t.header = {"input", "PRCC", "p-value"};
      t.left = 1;
      // Every input of a quantity has the sample of the runs with its value.
      int64_t with_value = k.inputs.empty() ? k.runs : k.at(part, last, q, 0).runs;
      for (size_t j : order) {
        const Prcc& p = k.at(part, last, q, j);
        t.rows.push_back({k.inputs[j], coefficient_text(p.coefficient), p_value_text(p.p_value)});
      }
      std::string runs = with_value == k.runs ? std::string()
                                              : " (" + std::to_string(with_value) + " of the " +
                                                    std::to_string(k.runs) + " runs have a value)";
      out += "\n" + title + runs + "\n" + t.text("  ");
    }
  return out;
}

std::string sensitivity_csv(const Scenario& s, const Sensitivity& k) {
  std::vector<double> times = report_times(s);
  std::vector<Quantity> qs = quantities(s);
  std::vector<std::string> inputs;
  for (const std::string& name : k.inputs) inputs.push_back(csv_cell(name));
  assert(k.first_time == 0 && k.times == times.size());
  std::string out = "time,of,quantity,input,prcc,p_value,runs\n";
  for (size_t part = 0; part < k.parts; ++part) {
    std::string of = csv_cell(part_name(s, part));
    for (size_t t = 0; t < k.times; ++t) {
      std::string time = format_number(times[t]);
      for (size_t q = 0; q < k.quantities; ++q) {
        std::string quantity = csv_cell(qs[q].name);
        for (size_t j = 0; j < inputs.size(); ++j) {
          const Prcc& p = k.at(part, t, q, j);
          out += time + "," + of + "," + quantity + "," + inputs[j] + "," + format_number(p.coefficient) + "," +
                 format_number(p.p_value) + "," + std::to_string(p.runs) + "\n";
        }
      }
    }
  }
  return out;
}

std::string tornado_panel(const Scenario& s, const Sensitivity& k, size_t part, size_t q) {
  std::vector<double> times = report_times(s);
  std::vector<Quantity> qs = quantities(s);
  size_t last = times.size() - 1;
  std::vector<size_t> order = ranked_inputs(k, part, last, q);
  if (order.size() > MAX_TORNADO_BARS) order.resize(MAX_TORNADO_BARS);
  // A row per bar, from the top: its place, the coefficient (0 without
  // one), the bar's colour (red where the quantity rises with the input,
  // blue where it falls), the input's name and the coefficient's label.
  std::string block = "$tornado" + std::to_string(part * qs.size() + q);
  std::string out = block + " << EOD\n";
  for (size_t i = 0; i < order.size(); ++i) {
    double r = k.at(part, last, q, order[i]).coefficient;
    out += std::to_string(i + 1) + " " + format_number(r == NA ? 0 : r) + " " + (r < 0 ? "0x2171b5" : "0xcb181d") +
           " " + data_string(k.inputs[order[i]]) + " " + data_string(format_fixed(r, 2)) + "\n";
  }
  out += "EOD\n";
  std::string of = part == 0 ? "" : ", " + part_name(s, part) + ",";
  std::string title = "What drives " + quoted(qs[q].name) + of + " at " + format_number(times[last]);
  if (order.size() < k.inputs.size())
    title += ": the " + std::to_string(order.size()) + " of " + std::to_string(k.inputs.size()) + " inputs with the largest PRCC";
  out += "set title " + gp_string(title) + "\n";
  out += "set xlabel " + gp_string("partial rank correlation coefficient, PRCC (-1 to 1)") + "\n";
  out += "set ylabel " + gp_string("drawn input") + "\n";
  // The axis runs from -1 to 1; the room beyond holds the labels of the
  // longest bars.
  out += "set format x '%.1f'\nset xrange [-1.25:1.25]\nset xtics -1, 0.5, 1\n";
  out += "set yrange [" + std::to_string(order.size()) + ".5:0.5]\nset ytics scale 0\n";
  out += "plot " + block +
         " using ($2/2):1:($2<0?$2:0):($2<0?0:$2):($1-0.35):($1+0.35):3:ytic(4) with boxxyerror fillstyle solid 0.85 "
         "noborder linecolor rgb variable notitle, " +
         block + " using ($2<0?1/0:$2):1:5 with labels left offset character 0.5,0 notitle, " + block +
         " using ($2<0?$2:1/0):1:5 with labels right offset character -0.5,0 notitle\n";
  // What the next panel takes from the defaults again.
  out += "set xtics autofreq\nset ytics autofreq scale default\n";
  return out;
}

}  // namespace orvext_host
