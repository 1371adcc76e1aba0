// Reading the "uncertainty" object and making each run's scenario from its
// draws.  Every mistake in the object is refused while the file is read;
// a draw that would make a run's scenario invalid is refused (or clamped,
// where the input asks for it) before any run starts, by the same rules
// the reader applies to the file's own values.
#include "scenario/uncertainty.h"

#include <cmath>
#include <limits>
#include <set>

#include "common/format.h"
#include "common/json_read.h"
#include "scenario/scenario.h"

namespace orvext_host {

namespace {

using namespace reader;

constexpr double INF = std::numeric_limits<double>::infinity();

}  // namespace

std::vector<FieldEntry> drawable_fields(const Scenario& s) {
  std::vector<FieldEntry> out;
  for (size_t i = 0; i < s.populations.size(); ++i) {
    const Population& p = s.populations[i];
    const std::string& base = s.population_paths[i];
    int o = static_cast<int>(i);
    if (p.profile_durations.empty()) out.push_back({base + ".initial", DrawnField::Initial, o, 0, true});
    out.push_back({base + ".births", DrawnField::Births, o, 0, false});
    out.push_back({base + ".mortality", DrawnField::Mortality, o, 0, true});
    if (!p.migration.empty()) out.push_back({base + ".migration", DrawnField::Migration, o, 0, true});
  }
  for (size_t i = 0; i < s.transfer_receivers.size(); ++i)
    out.push_back({"transfers[" + std::to_string(i) + "].rate", DrawnField::TransferRate, s.transfer_receivers[i], 0, true});
  for (size_t i = 0; i < s.conditions.size(); ++i) {
    std::string base = "conditions[" + std::to_string(i) + "]";
    int o = static_cast<int>(i);
    out.push_back({base + ".incidence", DrawnField::ConditionIncidence, o, 0, true});
    out.push_back({base + ".remission", DrawnField::ConditionRemission, o, 0, true});
    out.push_back({base + ".mortality", DrawnField::ConditionMortality, o, 0, true});
  }
  for (size_t i = 0; i < s.chains.size(); ++i)
    for (size_t k = 0; k < s.chains[i].stages.size(); ++k) {
      std::string base = "chains[" + std::to_string(i) + "].stages[" + std::to_string(k) + "]";
      int o = static_cast<int>(i), st = static_cast<int>(k);
      out.push_back({base + ".incidence", DrawnField::StageIncidence, o, st, true});
      out.push_back({base + ".remission", DrawnField::StageRemission, o, st, true});
      out.push_back({base + ".progression", DrawnField::StageProgression, o, st, true});
      out.push_back({base + ".mortality", DrawnField::StageMortality, o, st, true});
    }
  for (size_t i = 0; i < s.outputs.size(); ++i)
    if (s.outputs[i].kind == OutputKind::Coprevalence) {
      std::string base = "outputs[" + std::to_string(i) + "]";
      out.push_back({base + ".x25", DrawnField::X25, static_cast<int>(i), 0, false});
      out.push_back({base + ".x75", DrawnField::X75, static_cast<int>(i), 0, false});
    }
  return out;
}

namespace {

const char* const FIELD_HINT =
    "the path of a field this scenario has that can be drawn: a population's initial (without initial_profile), "
    "births, mortality or migration; a condition's incidence, remission or mortality; a chain stage's incidence, "
    "remission, progression or mortality; a transfer's rate; a coprevalence output's x25 or x75 (for example "
    "\"population.mortality\", \"conditions[0].incidence\", \"chains[0].stages[1].progression\")";

double param(const json& o, const std::string& path, const char* key, const std::string& what) {
  return number(required_field(o, path, key, what), at(path, key), what);
}

double positive_param(const json& o, const std::string& path, const char* key) {
  return positive(required_field(o, path, key, "a positive number"), at(path, key), "a positive number");
}

void above_min(const std::string& path, const Distribution& d) {
  if (!(d.max > d.min))
    fail(at(path, "max"), "expected a number above min (" + plain_number(d.min) + "), got " + plain_number(d.max));
}

void read_uniform(const json& v, const std::string& path, Distribution& d) {
  object(v, path, {"type", "min", "max"});
  d.min = param(v, path, "min", "a number");
  d.max = param(v, path, "max", "a number above min");
  above_min(path, d);
}

void read_triangular(const json& v, const std::string& path, Distribution& d) {
  object(v, path, {"type", "min", "mode", "max"});
  d.min = param(v, path, "min", "a number");
  d.mode = param(v, path, "mode", "a number from min to max");
  d.max = param(v, path, "max", "a number above min");
  above_min(path, d);
  if (!(d.mode >= d.min && d.mode <= d.max))
    fail(at(path, "mode"), "expected a number from min to max (" + plain_number(d.min) + " to " +
                               plain_number(d.max) + "), got " + plain_number(d.mode));
}

// Why a cut normal keeps too little probability: its bounds are too close
// together when even the same width around the mean would keep too little,
// else they lie too far out on one side.
std::string too_little_kept(const Distribution& uncut, const Distribution& d) {
  if (d.has_min && d.has_max) {
    double half = (d.max - d.min) / 2;
    if (!(cdf(uncut, d.mean + half) - cdf(uncut, d.mean - half) >= MIN_TRUNCATED_MASS))
      return "the bounds lie too close together (" + plain_number(d.max - d.min) + " apart, where sd is " +
             plain_number(d.sd) + ")";
  }
  return "the bounds lie too far out on one side of the mean";
}

// A cut normal must keep enough probability between its bounds for the
// draws to spread over them.
void read_normal(const json& v, const std::string& path, Distribution& d) {
  object(v, path, {"type", "mean", "sd", "min", "max"});
  d.mean = param(v, path, "mean", "a number");
  d.sd = positive_param(v, path, "sd");
  if (const json* m = optional_field(v, "min")) {
    d.has_min = true;
    d.min = number(*m, at(path, "min"), "a number (the least value drawn)");
  }
  if (const json* m = optional_field(v, "max")) {
    d.has_max = true;
    d.max = number(*m, at(path, "max"), "a number (the greatest value drawn)");
    if (d.has_min) above_min(path, d);
  }
  Distribution uncut = d;
  uncut.has_min = uncut.has_max = false;
  double kept = (d.has_max ? cdf(uncut, d.max) : 1.0) - (d.has_min ? cdf(uncut, d.min) : 0.0);
  if (!(kept >= MIN_TRUNCATED_MASS))
    fail(path, "expected bounds that keep some of the normal's probability between them (at least " +
                   plain_number(MIN_TRUNCATED_MASS) + "), got " + plain_number(kept < 0 ? 0 : kept) + ": " +
                   too_little_kept(uncut, d));
}

void read_lognormal(const json& v, const std::string& path, Distribution& d) {
  object(v, path, {"type", "mu", "sigma"});
  d.mu = param(v, path, "mu", "a number (the mean of the logarithm)");
  d.sigma = positive_param(v, path, "sigma");
}

// A shape parameter within the range whose draws are exact.
double shape_param(const json& o, const std::string& path, const char* key) {
  double v = positive_param(o, path, key);
  if (!(v >= MIN_SHAPE && v <= MAX_SHAPE))
    fail(at(path, key), "expected a number from " + plain_number(MIN_SHAPE) + " to " + plain_number(MAX_SHAPE) +
                            " (outside that range the draws would not be exact), got " + plain_number(v));
  return v;
}

void read_beta(const json& v, const std::string& path, Distribution& d) {
  object(v, path, {"type", "alpha", "beta", "min", "max"});
  d.alpha = shape_param(v, path, "alpha");
  d.beta = shape_param(v, path, "beta");
  d.min = 0;
  d.max = 1;
  if (const json* m = optional_field(v, "min")) d.min = number(*m, at(path, "min"), "a number");
  if (const json* m = optional_field(v, "max")) d.max = number(*m, at(path, "max"), "a number above min");
  above_min(path, d);
}

void read_gamma(const json& v, const std::string& path, Distribution& d) {
  object(v, path, {"type", "shape", "scale"});
  d.shape = shape_param(v, path, "shape");
  d.scale = positive_param(v, path, "scale");
}

struct DistributionReader {
  DistributionKind kind;
  void (*read)(const json& v, const std::string& path, Distribution& d);
};

constexpr DistributionReader READERS[] = {
    {DistributionKind::Uniform, read_uniform}, {DistributionKind::Triangular, read_triangular},
    {DistributionKind::Normal, read_normal},   {DistributionKind::Lognormal, read_lognormal},
    {DistributionKind::Beta, read_beta},       {DistributionKind::Gamma, read_gamma},
};

Distribution read_distribution(const json& v, const std::string& path) {
  const char* const KINDS = "\"uniform\", \"triangular\", \"normal\", \"lognormal\", \"beta\" or \"gamma\"";
  if (!v.is_object()) expected(path, std::string("an object with a \"type\": ") + KINDS, v);
  const json& t = required_field(v, path, "type", std::string("one of ") + KINDS);
  for (const DistributionReader& r : READERS)
    if (t == distribution_name(r.kind)) {
      Distribution d;
      d.kind = r.kind;
      r.read(v, path, d);
      return d;
    }
  expected(at(path, "type"), std::string("one of ") + KINDS, t);
}

bool boolean(const json& v, const std::string& field) {
  if (!v.is_boolean()) expected(field, "true or false", v);
  return v.get<bool>();
}

UncertainInput read_input(const json& v, const std::string& path, const Scenario& s,
                          const std::vector<FieldEntry>& fields, std::set<std::string>& drawn) {
  const json& o = object(v, path, {"field", "distribution", "as", "per_group", "clamp"});
  UncertainInput in;
  in.path = path;
  const FieldEntry* f = &read_field(o, path, fields, FIELD_HINT, in.field);
  if (!drawn.insert(in.field).second)
    fail(at(path, "field"), "expected a field that no other input draws, got \"" + in.field + "\" again");
  in.target = f->target;
  in.owner = f->owner;
  in.stage = f->stage;
  in.per_group_field = f->per_group;
  const json& as = required_field(o, path, "as", "\"multiplier\" (the draw multiplies the file's value) or \"value\"");
  if (as == "multiplier") in.multiplier = true;
  else if (as == "value") in.multiplier = false;
  else expected(at(path, "as"), "\"multiplier\" (the draw multiplies the file's value) or \"value\"", as);
  if (!in.multiplier && s.series_of(in.ref()) != nullptr)
    fail(at(path, "as"), "expected \"multiplier\": " + in.field +
                             " is a series, whose every value the draw multiplies (a drawn value would replace it)");
  if (const json* g = optional_field(o, "per_group")) {
    in.per_group = boolean(*g, at(path, "per_group"));
    if (in.per_group && !in.per_group_field)
      fail(at(path, "per_group"), "expected false or no per_group: " + in.field + " is one number, not one per age group");
  }
  if (const json* c = optional_field(o, "clamp")) in.clamp = boolean(*c, at(path, "clamp"));
  in.distribution = read_distribution(required_field(o, path, "distribution", "an object with a \"type\""),
                                      at(path, "distribution"));
  return in;
}

}  // namespace

const FieldEntry& read_field(const json& o, const std::string& path, const std::vector<FieldEntry>& fields,
                             const char* hint, std::string& field) {
  field = text(required_field(o, path, "field", hint), at(path, "field"), hint);
  for (const FieldEntry& e : fields)
    if (e.path == field) return e;
  fail(at(path, "field"), "expected " + std::string(hint) + ", got \"" + field + "\"");
}

const char* method_name(SamplingMethod m) { return m == SamplingMethod::Random ? "random" : "latin_hypercube"; }

void read_uncertainty(const json& root, Scenario& s) {
  const json* v = optional_field(root, "uncertainty");
  if (v == nullptr) return;
  const json& o = object(*v, "uncertainty", {"seed", "method", "inputs"});
  Uncertainty u;
  if (const json* seed = optional_field(o, "seed")) {
    if (!seed->is_number_unsigned())
      expected("uncertainty.seed", "a whole number from 0 to 18446744073709551615", *seed);
    u.seed = seed->get<uint64_t>();
  }
  if (const json* m = optional_field(o, "method")) {
    if (*m == "random") u.method = SamplingMethod::Random;
    else if (*m == "latin_hypercube") u.method = SamplingMethod::LatinHypercube;
    else expected("uncertainty.method", "\"latin_hypercube\" or \"random\"", *m);
  }
  const json& inputs = required_field(o, "uncertainty", "inputs", "an array of at least one input");
  if (!inputs.is_array() || inputs.empty()) expected("uncertainty.inputs", "an array of at least one input", inputs);
  std::vector<FieldEntry> fields = drawable_fields(s);
  std::set<std::string> drawn;
  for (size_t i = 0; i < inputs.size(); ++i) {
    UncertainInput in = read_input(inputs[i], at("uncertainty.inputs", i), s, fields, drawn);
    in.first_dimension = u.dimensions;
    u.dimensions += in.dimensions(s.groups());
    u.inputs.push_back(std::move(in));
  }
  s.uncertainty = std::move(u);
}

bool may_be_negative(DrawnField f) { return f == DrawnField::Migration || f == DrawnField::X25 || f == DrawnField::X75; }

namespace {

// The fields whose rates share a step's bound of 1 with the field's own,
// rate times dt, in the order the reader adds them up; false when the
// field has no such bound.
bool rate_partners(const Scenario& s, const UncertainInput& in, std::vector<FieldRef>& partners) {
  partners.clear();
  switch (in.target) {
    case DrawnField::Mortality:
      for (size_t q = 0; q < s.populations.size(); ++q)
        if (s.populations[q].source == in.owner) partners.push_back({DrawnField::TransferRate, static_cast<int>(q)});
      return true;
    case DrawnField::TransferRate: {
      int source = s.populations[in.owner].source;
      partners.push_back({DrawnField::Mortality, source});
      for (size_t q = 0; q < s.populations.size(); ++q)
        if (s.populations[q].source == source && static_cast<int>(q) != in.owner)
          partners.push_back({DrawnField::TransferRate, static_cast<int>(q)});
      return true;
    }
    case DrawnField::ConditionRemission: partners.push_back({DrawnField::ConditionMortality, in.owner}); return true;
    case DrawnField::ConditionMortality: partners.push_back({DrawnField::ConditionRemission, in.owner}); return true;
    case DrawnField::StageRemission: partners.push_back({DrawnField::StageMortality, in.owner, in.stage}); return true;
    case DrawnField::StageMortality: partners.push_back({DrawnField::StageRemission, in.owner, in.stage}); return true;
    case DrawnField::ConditionIncidence:
    case DrawnField::StageIncidence:
    case DrawnField::StageProgression: return true;
    default: return false;
  }
}

// An input's field in one run's scenario as its checks see it: the
// fields that share its rate bound, and the times to check them together
// at (time.start alone when none of them is a series).
struct Checked {
  const Scenario& s;
  const UncertainInput& in;
  std::vector<FieldRef> partners;  // in the order the reader adds them up
  bool bounded = false;            // the field has a rate bound
  std::vector<double> times;       // check_times of the field and its partners
  bool timed = false;              // one of them is a series: messages name the time
  Checked(const Scenario& sc, const UncertainInput& i) : s(sc), in(i) {
    bounded = rate_partners(s, in, partners);
    std::vector<FieldRef> all = partners;
    all.push_back(in.ref());
    times = check_times(s, all);
    for (FieldRef f : all) timed = timed || s.series_of(f) != nullptr;
  }
  // The partners' rates in group g at time t, summed as the reader sums them.
  double others(size_t g, double t) const {
    double sum = 0;
    for (FieldRef f : partners) sum += field_value_at(s, f, g, t);
    return sum;
  }
};

bool over_bound(double v, double others, double dt) { return (v + others) * dt > 1; }

// Moves v into the field's range at time t: not below 0 (where the field
// must not be negative), and no further up than its rate bound leaves.
double clamped_at(const Checked& c, size_t g, double v, double t) {
  if (!may_be_negative(c.in.target) && v < 0) v = 0;
  if (!c.bounded) return v;
  double others = c.others(g, t);
  if (over_bound(v, others, c.s.dt)) {
    v = 1 / c.s.dt - others;
    while (v > 0 && over_bound(v, others, c.s.dt)) v = std::nextafter(v, -INF);
    if (v < 0) v = 0;  // the others alone exceed the bound: the check below names them
  }
  return v;
}

// A constant moved into its range at every time it is checked at.
double clamped(const Checked& c, size_t g, double v) {
  for (double t : c.times) v = clamped_at(c, g, v, t);
  return v;
}

std::string where(const Scenario& s, const UncertainInput& in, size_t g) {
  return in.per_group_field ? " in group \"" + s.group_names[g] + "\"" : "";
}

// Whether the value v of the input's field in group g at time t is one
// its run may have: "" or what is wrong.  The text is made only for a
// value refused: the check runs for every group of every input of every
// run before anything runs.
std::string check_value(const Checked& c, size_t g, double v, double t) {
  const Scenario& s = c.s;
  auto gives = [&] {
    return "gives " + plain_number(v) + where(s, c.in, g) + (c.timed ? " at time " + plain_number(t) : "") +
           ", expected ";
  };
  if (!std::isfinite(v)) return gives() + "a finite number";
  if (!may_be_negative(c.in.target) && v < 0) return gives() + "a number not below 0";
  double others = c.bounded ? c.others(g, t) : 0;
  if (c.bounded && over_bound(v, others, s.dt)) {
    std::string text = gives() + "a rate of at most 1/dt = " + plain_number(1 / s.dt) + " per " + s.time_unit;
    if (others > 0) text += " less the " + plain_number(others) + " the other rates out of that group take";
    return text + " (a larger rate takes out more than a step holds)";
  }
  return "";
}

// Conditions on the whole run's scenario that a single value cannot show,
// at every time the field is checked at.
std::string check_whole(const Checked& c) {
  const Scenario& s = c.s;
  const UncertainInput& in = c.in;
  auto at_time = [&](double t) { return c.timed ? " at time " + plain_number(t) : std::string(); };
  for (double t : c.times) {
    if (in.target == DrawnField::StageIncidence && in.stage == 0) {
      bool any = false;
      for (size_t g = 0; g < s.groups(); ++g) any = any || field_value_at(s, in.ref(), g, t) > 0;
      if (!any)
        return "gives incidence 0 in every group" + at_time(t) +
               ", expected incidence above 0 in at least one (the first stage is reached by incidence only)";
    }
    if (in.target == DrawnField::Mortality)
      for (const Output& o : s.outputs)
        if (o.kind == OutputKind::LifeExpectancy && o.population == in.owner &&
            !(field_value_at(s, in.ref(), s.groups() - 1, t) > 0))
          return "gives mortality 0 in the last age group" + at_time(t) + ", expected a mortality above 0 there (output \"" +
                 o.name + "\" is a life expectancy, which needs it)";
  }
  if (in.target == DrawnField::X25 || in.target == DrawnField::X75) {
    FieldRef x25{DrawnField::X25, in.owner}, x75{DrawnField::X75, in.owner};
    std::vector<double> times = check_times(s, {x25, x75});
    bool timed = s.series_of(x25) != nullptr || s.series_of(x75) != nullptr;
    double first = 0;
    for (double t : times) {
      double a = field_value_at(s, x25, 0, t), d = field_value_at(s, x75, 0, t) - a;
      if (d == 0)
        return "gives x25 equal to x75 (" + plain_number(a) + ")" + (timed ? " at time " + plain_number(t) : "") +
               ", expected two different values";
      if (first == 0) first = d;
      else if ((d > 0) != (first > 0))
        return "gives x75 above x25 at some times and below it at others (the two meet at " + plain_number(t) +
               " or before), expected x75 on one side of x25 at every time";
    }
  }
  return "";
}

// What the user can do about a value refused: "clamp" only where moving
// the value to its field's range would make it one the run may have (it
// cannot for a value that is not a number, an infinite number of people, or
// a refusal of the whole run's scenario).
std::string advice(const Checked& c, size_t g, double v, double t, bool whole_run) {
  if (c.in.clamp) return "";
  if (!whole_run && check_value(c, g, clamped_at(c, g, v, t), t).empty())
    return "; narrow the distribution, or add \"clamp\": true to move such values to the bound";
  return "; narrow the distribution";
}

// A series' knots one value per group, each group's the one value's.
void widen(Series& series, size_t G) {
  if (series.width == G) return;
  std::vector<double> wide;
  wide.reserve(series.knots() * G);
  for (double v : series.values) wide.insert(wide.end(), G, v);
  series.values = std::move(wide);
  series.width = G;
}

// The field's constant made its series' value at time.start again, after
// the knots changed.
void restart(Scenario& s, const SeriesInput& in) {
  size_t n, segment = 0;
  double* constant = field_constant(s, in.field, n);
  series_values(in.series, 0, segment, constant, n);
}

// Every value of the input's field in its run's scenario (the constant
// and, for a series, every knot), with the draw for its group.
template <typename Change>
void change_field(Scenario& s, const UncertainInput& in, Change change) {
  size_t n;
  double* constant = field_constant(s, in.ref(), n);
  SeriesInput* series = s.series_of(in.ref());
  if (series == nullptr) {
    for (size_t g = 0; g < n; ++g) constant[g] = change(constant[g], g, s.start);
    return;
  }
  Series& sr = series->series;
  if (in.per_group || in.clamp) widen(sr, n);  // a value per group of the draws or of the bound
  for (size_t k = 0; k < sr.knots(); ++k)
    for (size_t g = 0; g < sr.width; ++g) sr.values[k * sr.width + g] = change(sr.values[k * sr.width + g], g, sr.times[k]);
  restart(s, *series);
}

}  // namespace

std::string draw_scenario(const Scenario& base, const std::vector<double>& units, int64_t run, Scenario& out,
                          std::vector<double>& drawn) {
  out = base;
  return redraw_scenario(base, units, run, out, drawn);
}

std::string redraw_scenario(const Scenario& base, const std::vector<double>& units, int64_t run, Scenario& out,
                            std::vector<double>& drawn) {
  const Uncertainty& u = *base.uncertainty;
  drawn.assign(u.dimensions, 0.0);
  size_t G = base.groups();
  // Back to the file's values first: the fields of the run before are
  // the only ones that differ from them.
  for (const UncertainInput& in : u.inputs) {
    size_t n;
    const double* file = field_constant(base, in.ref(), n);
    std::copy(file, file + n, field_constant(out, in.ref(), n));
    if (const SeriesInput* b = base.series_of(in.ref())) {
      Series& o = out.series_of(in.ref())->series;
      o.values = b->series.values;
      o.width = b->series.width;
    }
  }
  for (const UncertainInput& in : u.inputs) {
    for (int k = 0; k < in.dimensions(G); ++k)
      drawn[in.first_dimension + k] = quantile(in.distribution, units[in.first_dimension + k]);
    change_field(out, in, [&](double file_value, size_t g, double) {
      double x = drawn[in.first_dimension + (in.per_group ? g : 0)];
      return in.multiplier ? file_value * x : x;
    });
  }
  // Clamping comes after every input is in place, so that a rate is held
  // to what the other rates of its group leave in this run: a constant at
  // every time it is checked at, a series at each of its knots.
  for (const UncertainInput& in : u.inputs) {
    if (!in.clamp) continue;
    Checked c(out, in);
    bool series = out.series_of(in.ref()) != nullptr;
    change_field(out, in, [&](double v, size_t g, double t) { return series ? clamped_at(c, g, v, t) : clamped(c, g, v); });
  }
  for (const UncertainInput& in : u.inputs) {
    Checked c(out, in);
    std::string problem;
    size_t g = 0;
    double v = 0, t = out.start;
    size_t n = in.per_group_field ? G : 1;
    for (size_t i = 0; i < c.times.size() && problem.empty(); ++i)
      for (g = 0, t = c.times[i]; g < n; ++g) {
        v = field_value_at(out, in.ref(), g, t);
        problem = check_value(c, g, v, t);
        if (!problem.empty()) break;
      }
    bool whole_run = problem.empty();
    if (whole_run) problem = check_whole(c);
    if (!problem.empty())
      return "run " + std::to_string(run) + ": " + in.path + " (" + in.field + ") " + problem +
             advice(c, g, v, t, whole_run);
  }
  return "";
}

std::string field_problem(const Scenario& s, const UncertainInput& in) {
  Checked c(s, in);
  size_t n = in.per_group_field ? s.groups() : 1;
  for (double t : c.times)
    for (size_t g = 0; g < n; ++g)
      if (std::string p = check_value(c, g, field_value_at(s, in.ref(), g, t), t); !p.empty()) return p;
  return check_whole(c);
}

double drawn_field_value(const Scenario& s, const UncertainInput& in, size_t g) {
  size_t n;
  const double* v = field_constant(s, in.ref(), n);
  return v[n == 1 ? 0 : g];
}

std::vector<std::string> dimension_names(const Scenario& s) {
  std::vector<std::string> out;
  if (!s.uncertainty) return out;
  for (const UncertainInput& in : s.uncertainty->inputs) {
    if (!in.per_group) {
      out.push_back(in.field);
      continue;
    }
    for (const std::string& g : s.group_names) out.push_back(in.field + "[" + g + "]");
  }
  return out;
}

std::string describe_input(const UncertainInput& in) {
  std::string out = describe_distribution(in.distribution) + (in.multiplier ? " as a multiplier" : " as the value");
  if (in.per_group_field) out += in.per_group ? ", one draw per age group" : ", one draw for all age groups";
  if (in.clamp) out += ", clamped to the field's range";
  return out;
}

}  // namespace orvext_host
