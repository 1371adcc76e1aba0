/*
 * Fixes the order of a run's numbers, once as descriptions and once as values. The two are matched
 * by position alone, so a change of order in quantities or horizon_quantities needs the same
 * change where the values are gathered. block_values and record_values give the sizes that follow
 * from that order.
 */
#include "run/quantities.h"

#include "common/format.h"

namespace orvext_host {

std::vector<Quantity> quantities(const Scenario& s) {
  std::vector<Quantity> out;
  for (const Population& p : s.populations)
    out.push_back({"Population " + quoted(p.name) + ", all age groups (people)", p.name, false, OutputKind::Count});
  for (const Condition& c : s.conditions)
    out.push_back({"Condition " + quoted(c.name) + ": people with it, all age groups", c.name, false,
                   OutputKind::Count});
  for (const Chain& c : s.chains)
    for (const Stage& st : c.stages)
      out.push_back({"Chain " + quoted(c.name) + ", stage " + quoted(st.name) + ": people in it, all age groups",
                     c.name + "/" + st.name, false, OutputKind::Count});
  for (const Output& o : s.outputs)
    out.push_back({"Output " + quoted(o.name) + " (" + output_function(o.kind) + ")", o.name, true, o.kind});
  return out;
}

// With 10 steps and a report every 4, the steps are 0, 4, 8 and 10; a last step that is also a
// multiple is listed once.
std::vector<double> report_times(const Scenario& s) {
  std::vector<double> out;
  for (int64_t step = 0; step <= s.steps; ++step)
    if (step % s.report_every == 0 || step == s.steps) out.push_back(s.time_at(step));
  return out;
}

// Chains need no loop of their own: a report's conditions already hold the stage rows after the
// plain conditions. Groups are summed here, while outputs are single values and are copied.
void append_reported_values(const RunResult& r, std::vector<double>& out) {
  auto total = [](const std::vector<double>& v) {
    double t = 0;
    for (double x : v) t += x;
    return t;
  };
  for (const Report& rep : r.reports) {
    for (const auto& p : rep.populations) out.push_back(total(p));
    for (const auto& c : rep.conditions) out.push_back(total(c));
    out.insert(out.end(), rep.outputs.begin(), rep.outputs.end());
  }
}

std::vector<Quantity> horizon_quantities(const Scenario& s) {
  std::vector<Quantity> out;
  for (const Population& p : s.populations)
    out.push_back({"Population " + quoted(p.name) + ": person-" + s.time_unit + "s lived", p.name, false,
                   OutputKind::Count});
  for (const Condition& c : s.conditions)
    out.push_back({"Condition " + quoted(c.name) + ": " + s.time_unit + "s lived with it", c.name, false,
                   OutputKind::Count});
  for (const Chain& c : s.chains)
    for (const Stage& st : c.stages)
      out.push_back({"Chain " + quoted(c.name) + ", stage " + quoted(st.name) + ": " + s.time_unit + "s lived in it",
                     c.name + "/" + st.name, false, OutputKind::Count});
  return out;
}

// For 4 report times, one population, two conditions and one output this is 4 * 4 + 1 + 2 = 19;
// two variants make a record of 3 * 19 = 57.
size_t block_values(const Scenario& s) {
  return report_times(s).size() * quantities(s).size() + s.populations.size() + s.condition_names().size();
}

size_t record_values(const Scenario& s) { return (1 + s.variants.size()) * block_values(s); }

std::string block_name(const Scenario& s, size_t v) { return v == 0 ? "base" : s.variants[v - 1].name; }

// NA is a finite number, so subtracting it would yield something that looks like a real
// difference.
double paired_difference(double value, double base) {
  return is_missing(value) || is_missing(base) ? NA : value - base;
}

// Expects the base's result first, as run_variants leaves it, and adds to out without clearing it.
void append_run_values(const std::vector<RunResult>& results, std::vector<double>& out) {
  for (const RunResult& r : results) {
    append_reported_values(r, out);
    out.insert(out.end(), r.horizon.begin(), r.horizon.end());
  }
}

}  // namespace orvext_host
