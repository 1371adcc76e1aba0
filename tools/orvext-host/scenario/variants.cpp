// Reading the "variants" array, a change's value at a step, and the check
// that a variant leaves a scenario that can be run at every step.
#include "scenario/variants.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "common/format.h"
#include "common/json_read.h"
#include "scenario/scenario.h"

namespace orvext_host {

namespace {

using namespace reader;

const char* const CHANGE_FIELD_HINT =
    "the path of a field this scenario has that a variant can change: a population's births, mortality or "
    "migration; a condition's incidence, remission or mortality; a chain stage's incidence, remission, "
    "progression or mortality; a transfer's rate; a coprevalence output's x25 or x75 (for example "
    "\"population.mortality\", \"conditions[0].incidence\", \"chains[0].stages[1].progression\")";

// A time on the time axis within start .. stop, as its step.
int64_t axis_step(const Scenario& s, const json& v, const std::string& field) {
  double t = number(v, field, "a time on the time axis");
  double q = (t - s.start) / s.dt;
  double r = std::round(q);
  if (!(std::fabs(q - r) <= 1e-6) || r < 0 || r > static_cast<double>(s.steps))
    fail(field, "expected a time on the time axis (time.start plus a whole number of dt, up to time.stop), got " +
                    plain_number(t));
  return static_cast<int64_t>(r);
}

// The factor or replacement values: one number, or one per age group for
// a field that has a value per group.
std::vector<double> change_values(const json& v, const std::string& field, const Scenario& s, const Change& c) {
  size_t G = s.groups();
  bool factor = c.kind == ChangeKind::Multiply;
  bool any_sign = !factor && may_be_negative(c.target);
  std::string one = factor ? "a non-negative factor" : (any_sign ? "a number" : "a non-negative number");
  std::string what = c.per_group_field ? one + ", or one per age group (" + std::to_string(G) + " values)" : one;
  if (!factor) what += c.per_group_field ? ", or a series" : ", or a series of one value";
  auto value = [&](const json& x, const std::string& f) { return any_sign ? number(x, f, one) : non_negative(x, f, one); };
  if (v.is_number()) return std::vector<double>(c.per_group_field ? G : 1, value(v, field));
  if (!v.is_array() || !c.per_group_field) expected(field, what, v);
  if (v.size() != G)
    fail(field, "expected " + std::to_string(G) + " values (one per age group), got " + std::to_string(v.size()));
  std::vector<double> out;
  for (size_t g = 0; g < G; ++g) out.push_back(value(v[g], at(field, g)));
  return out;
}

Change read_change(const json& v, const std::string& path, const Scenario& s, const std::vector<FieldEntry>& fields,
                   SeriesFiles& files) {
  const json& o = object(v, path, {"field", "multiply", "replace", "from", "phase_in"});
  Change c;
  c.path = path;
  const FieldEntry* f = &read_field(o, path, fields, CHANGE_FIELD_HINT, c.field);
  c.target = f->target;
  c.owner = f->owner;
  c.stage = f->stage;
  c.per_group_field = f->per_group;
  const json* multiply = optional_field(o, "multiply");
  const json* replace = optional_field(o, "replace");
  if ((multiply == nullptr) == (replace == nullptr))
    fail(multiply ? at(path, "replace") : path,
         multiply ? "expected either multiply or replace, not both"
                  : "missing; expected \"multiply\" (a factor) or \"replace\" (a value or a series)");
  c.kind = multiply ? ChangeKind::Multiply : ChangeKind::Replace;
  const json& value = multiply ? *multiply : *replace;
  std::string vfield = at(path, multiply ? "multiply" : "replace");
  if (replace != nullptr && value.is_object()) {
    SeriesShape shape;
    if (c.per_group_field) shape.groups = s.group_names;
    if (!may_be_negative(c.target)) {
      shape.min = 0;
      shape.what = "a non-negative number";
    }
    c.series = read_series(value, vfield, shape, files);
    place_on_axis(*c.series, s.start, s.dt);
  } else {
    c.values = change_values(value, vfield, s, c);
  }
  c.from = s.start;
  if (const json* t = optional_field(o, "from")) {
    c.from_step = axis_step(s, *t, at(path, "from"));
    c.from = s.time_at(c.from_step);
  }
  if (const json* p = optional_field(o, "phase_in")) {
    c.phase_in = non_negative(*p, at(path, "phase_in"), "a non-negative duration (0: at once)");
    double q = c.phase_in / s.dt, r = std::round(q);
    if (!(std::fabs(q - r) <= 1e-6) || r > static_cast<double>(s.steps))
      fail(at(path, "phase_in"), "expected a whole number of time steps (dt = " + plain_number(s.dt) +
                                     "), at most the run's length, got " + plain_number(c.phase_in));
    c.phase_steps = static_cast<int64_t>(r);
  }
  return c;
}

// The scenario's view of a change's field, for the checks and for reading
// its base values: an input of the uncertainty's kind that names it.
UncertainInput as_input(const Change& c) {
  UncertainInput in;
  in.path = c.path;
  in.field = c.field;
  in.target = c.target;
  in.owner = c.owner;
  in.stage = c.stage;
  in.per_group_field = c.per_group_field;
  return in;
}

}  // namespace

void read_variants(const json& root, Scenario& s, SeriesFiles& files) {
  const json* v = optional_field(root, "variants");
  if (v == nullptr) return;
  if (!v->is_array() || v->empty()) expected("variants", "an array of at least one variant", *v);
  // Every field that can be drawn but the initial people, the state at the
  // start rather than a rate that changes from a time on.
  std::vector<FieldEntry> fields = drawable_fields(s);
  fields.erase(std::remove_if(fields.begin(), fields.end(),
                              [](const FieldEntry& e) { return e.target == DrawnField::Initial; }),
               fields.end());
  std::set<std::string> names;
  for (size_t i = 0; i < v->size(); ++i) {
    std::string path = at("variants", i);
    const json& o = object((*v)[i], path, {"name", "description", "changes"});
    Variant var;
    var.name = text(required_field(o, path, "name", "a name"), at(path, "name"), "a name");
    if (var.name == "base") fail(at(path, "name"), "expected a name other than \"base\" (the scenario as the file gives it)");
    if (!names.insert(var.name).second) fail(at(path, "name"), "expected a name not used by another variant");
    if (const json* d = optional_field(o, "description")) text(*d, at(path, "description"), "a text");
    const json& ch = required_field(o, path, "changes", "an array of at least one change");
    std::string cpath = at(path, "changes");
    if (!ch.is_array() || ch.empty()) expected(cpath, "an array of at least one change", ch);
    for (size_t k = 0; k < ch.size(); ++k) var.changes.push_back(read_change(ch[k], at(cpath, k), s, fields, files));
    VariantProblem problem = check_variant(s, var);
    if (!problem.text.empty()) fail(problem.change, problem.text);
    s.variants.push_back(std::move(var));
  }
}

double change_weight(const Change& c, int64_t step) {
  if (step < c.from_step) return 0;
  if (c.phase_steps == 0 || step >= c.from_step + c.phase_steps) return 1;
  // Whole numbers of steps: both differences are exact, as in a series'
  // weight between two knots.
  return (static_cast<double>(step) - static_cast<double>(c.from_step)) /
         (static_cast<double>(c.from_step + c.phase_steps) - static_cast<double>(c.from_step));
}

void apply_change(const Change& c, int64_t step, double* v, size_t groups, size_t& segment, double* scratch) {
  double w = change_weight(c, step);
  if (w == 0) return;
  const double* r = c.values.data();
  size_t width = c.values.size();  // 1: one value for every group
  if (c.series) {
    series_values(*c.series, step, segment, scratch, groups);
    r = scratch;
    width = groups;
  }
  for (size_t g = 0; g < groups; ++g) {
    double x = r[width == 1 ? 0 : g];
    if (c.kind == ChangeKind::Multiply) v[g] = w == 1 ? v[g] * x : v[g] * (1 + (x - 1) * w);
    else v[g] = w == 1 ? x : series_between(v[g], x, w);
  }
}

int64_t last_moving_step(const Scenario& s, const Change& c) {
  int64_t last = c.from_step + c.phase_steps;
  if (c.series) last = std::max(last, static_cast<int64_t>(std::min(std::ceil(c.series->steps.back()),
                                                                      static_cast<double>(s.steps))));
  return std::min(last, s.steps);
}

bool same_field(const Change& a, const Change& b) { return a.ref() == b.ref(); }

std::vector<size_t> changed_fields(const Variant& v) {
  std::vector<size_t> out;
  for (size_t k = 0; k < v.changes.size(); ++k) {
    bool seen = false;
    for (size_t f : out) seen = seen || same_field(v.changes[f], v.changes[k]);
    if (!seen) out.push_back(k);
  }
  return out;
}

// A field's values at a step: its series' there, else its constant.
void base_values(const Scenario& s, FieldRef f, int64_t step, size_t& segment, double* out) {
  size_t n;
  const double* constant = field_constant(s, f, n);
  if (const SeriesInput* in = s.series_of(f)) series_values(in->series, step, segment, out, n);
  else std::copy(constant, constant + n, out);
}

VariantProblem check_variant(const Scenario& s, const Variant& v) {
  // The scenario of one step: every field that changes over time (a
  // series, or one the variant changes) holds its value of that step as
  // its constant, so that the reader's rules for constants apply to it.
  Scenario at_step = s;
  at_step.series.clear();
  std::vector<FieldRef> moving;
  for (const SeriesInput& in : s.series) moving.push_back(in.field);
  for (const Change& c : v.changes)
    if (std::find(moving.begin(), moving.end(), c.ref()) == moving.end()) moving.push_back(c.ref());
  std::vector<UncertainInput> checked;  // each changed field once, as the checks name it
  for (size_t f : changed_fields(v)) checked.push_back(as_input(v.changes[f]));
  std::vector<size_t> segments(moving.size(), 0), change_segments(v.changes.size(), 0);
  std::vector<double> scratch(s.groups());
  int64_t first = s.steps, last = 0;
  bool series = !s.series.empty();
  for (const Change& c : v.changes) {
    first = std::min(first, c.from_step);
    last = std::max(last, last_moving_step(s, c));
    series = series || c.series;
  }
  // With constant base values nothing moves after the last change's end.
  if (series) last = s.steps;
  for (int64_t step = first; step <= last; ++step) {
    for (size_t i = 0; i < moving.size(); ++i) {
      size_t n;
      double* values = field_constant(at_step, moving[i], n);
      base_values(s, moving[i], step, segments[i], values);
      for (size_t k = 0; k < v.changes.size(); ++k)
        if (v.changes[k].ref() == moving[i])
          apply_change(v.changes[k], step, values, n, change_segments[k], scratch.data());
    }
    for (const UncertainInput& in : checked) {
      std::string problem = field_problem(at_step, in);
      if (!problem.empty()) return {in.path, in.field + " at " + format_number(s.time_at(step)) + " " + problem};
    }
  }
  return {};
}

}  // namespace orvext_host
