// Reading a scenario file.  Every field is checked here, with the field's
// path in the message, so that a mistake in a file is reported as the
// user's mistake before the library is called, never as a library message
// or a strange result halfway through a run.
#include "scenario/scenario.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/format.h"
#include "common/json_read.h"

namespace orvext_host {

using nlohmann::json;

namespace {

// whole_steps refuses a count beyond this in either direction before it casts to an integer, so
// every length, duration and observation time that goes through it is held to the limit.
constexpr int64_t MAX_STEPS = 10000000;   // a century in 5-minute steps; beyond it a typo is likelier
constexpr int64_t MAX_REPORTS = 100000;   // rows of the report and the CSV

using namespace reader;

// NonNegative lets 0 through and Positive does not. Any leaves the sign free, as migration, x25,
// x75 and the relationship values need.
enum class Sign { Any, NonNegative, Positive };

bool sign_ok(double x, Sign s) { return s == Sign::Any || (s == Sign::NonNegative ? x >= 0 : x > 0); }
// The words end in a space, and Any gives an empty string, so that the result can stand directly
// before "number" in a message.
const char* sign_word(Sign s) { return s == Sign::Any ? "" : (s == Sign::NonNegative ? "non-negative " : "positive "); }

// An empty array passes and gives an empty vector, so callers that need a certain count check the
// size themselves. Each element is read under its own path, so a message points at the one wrong
// entry and not at the array.
std::vector<double> numbers(const json& v, const std::string& field, Sign s) {
  if (!v.is_array()) expected(field, std::string("an array of ") + sign_word(s) + "numbers", v);
  std::vector<double> out;
  for (size_t i = 0; i < v.size(); ++i)
    out.push_back(s == Sign::Any ? number(v[i], at(field, i), "a number")
                                 : (s == Sign::Positive ? positive(v[i], at(field, i), "a positive number")
                                                        : non_negative(v[i], at(field, i), "a non-negative number")));
  return out;
}

// One value per age group: an array of exactly G numbers, or one number
// meaning the same value in every group.
std::vector<double> per_group(const json& v, const std::string& field, size_t G, Sign s) {
  // The message is built up front because two different mistakes share it: a single number of the
  // wrong sign, and a value that is neither a number nor an array.
  std::string what = std::string("one ") + sign_word(s) + "number per age group (" + std::to_string(G) +
                     " values), or one number for all groups";
  // The single number is spread over all G groups here, so the rest of the program can index the
  // result by group without asking which form the file used.
  if (v.is_number()) {
    if (!sign_ok(v.get<double>(), s)) expected(field, what, v);
    return std::vector<double>(G, v.get<double>());
  }
  if (!v.is_array()) expected(field, what, v);
  // The count is tested before the elements, so a list of the wrong length is reported as such
  // even if one of its entries is bad too.
  if (v.size() != G)
    fail(field, "expected " + std::to_string(G) + " values (one per age group), got " + std::to_string(v.size()));
  return numbers(v, field, s);
}

// The largest rate r with r * dt at most 1, the bound a rate's series is
// checked against knot by knot (the same test as rate_bound's).
double largest_rate(double dt) {
  // Both 1 / dt and r * dt are rounded, so the quotient may miss the bound by a few units in the
  // last place. The first loop steps down until the product passes, the second steps up as long as
  // the next double still passes. With dt = 0.25, r starts at 4 and 4 * 0.25 is exactly 1; the
  // double after 4 gives a product above 1, so 4 is returned.
  double r = 1 / dt;
  while (r * dt > 1) r = std::nextafter(r, 0.0);
  while (std::nextafter(r, INFINITY) * dt <= 1) r = std::nextafter(r, INFINITY);
  return r;
}

// What an input's values must be: their sign, and whether each is a rate
// held to 1/dt on its own (mortality, incidence, progression).
struct InputRule {
  Sign sign;
  // False also for rates that are bounded only as part of a sum, such as remission with mortality
  // or a transfer's share; joint_rate_bound checks those once every term has been read.
  bool rate;
};

// Translates an InputRule into the limits read_series applies to each value of a series. Group
// names are set only for a per-group field. s.dt, s.time_unit and s.group_names must therefore
// have been read before any field that may be a series.
SeriesShape series_shape(const Scenario& s, InputRule rule, bool per_group_field) {
  SeriesShape sh;
  if (per_group_field) sh.groups = s.group_names;
  if (rule.sign != Sign::Any) sh.min = 0;
  if (rule.rate) {
    // The limit is the largest double that rate_bound would accept, not 1 / dt itself, so a series
    // knot and a constant of the same value are accepted or refused alike.
    sh.max = largest_rate(s.dt);
    sh.what = "a non-negative rate of at most 1/dt = " + plain_number(1 / s.dt) + " per " + s.time_unit;
  } else {
    sh.what = rule.sign == Sign::Any ? "a number" : "a non-negative number";
  }
  return sh;
}

// A series in place of a field's constant: read, placed on the time axis,
// kept in s.series; the constant it gives is its value at time.start.
std::vector<double> series_input(const json& v, const std::string& field, Scenario& s, SeriesFiles& files,
                                 FieldRef ref, InputRule rule, bool per_group_field) {
  // The FieldRef is stored with the series and is the only link back to the field it replaces:
  // series_of finds the series by it. It must name the place the owner will have in its vector,
  // even though the owner is usually not there yet.
  SeriesInput in{ref, field, read_series(v, field, series_shape(s, rule, per_group_field), files)};
  // Placing comes before the first evaluation, since series_values is asked for position 0 of the
  // run's axis, which is time.start and not time 0 of the data.
  place_on_axis(in.series, s.start, s.dt);
  std::vector<double> start(per_group_field ? s.groups() : 1);
  size_t segment = 0;
  series_values(in.series, 0, segment, start.data(), start.size());
  // The start values are taken before this line because the series is moved away here.
  s.series.push_back(std::move(in));
  return start;
}

// A field given per group: one number, one per group, or a series (an
// object).
std::vector<double> group_input(const json& v, const std::string& field, Scenario& s, SeriesFiles& files,
                                FieldRef ref, InputRule rule) {
  // An object can only mean a series; everything else goes to per_group, which also words the
  // complaint about a wrong kind of value.
  if (v.is_object()) return series_input(v, field, s, files, ref, rule, true);
  return per_group(v, field, s.groups(), rule.sign);
}

std::vector<double> group_input_or(const json& obj, const std::string& path, const char* key, Scenario& s,
                                   SeriesFiles& files, FieldRef ref, InputRule rule) {
  // An absent field becomes a zero for each group and not an empty vector, so rate_bound and the
  // sums over rates need no special case for it. Migration does not come through here, because for
  // it an empty vector means that there is none.
  const json* v = optional_field(obj, key);
  return v == nullptr ? std::vector<double>(s.groups(), 0.0) : group_input(*v, at(path, key), s, files, ref, rule);
}

// A field of one number (births, x25, x75), or a series of one number.
double number_input(const json& v, const std::string& field, Scenario& s, SeriesFiles& files, FieldRef ref,
                    InputRule rule, const std::string& what) {
  // With per_group_field false the series gives a vector of exactly one value, its value at
  // time.start.
  if (v.is_object()) return series_input(v, field, s, files, ref, rule, false)[0];
  return rule.sign == Sign::Any ? number(v, field, what) : non_negative(v, field, what);
}

// Whole number of dt steps in x, or -1 when x is not one (to a millionth of a step).
int64_t whole_steps(double x, double dt) {
  // The division seldom comes out whole in binary, hence the tolerance. For x = 0.3 and dt = 0.1
  // the quotient is just below 3 and rounds to 3 steps; for x = 0.25 it is 2.5, half a step from
  // the nearest whole number, and the answer is -1.
  double q = x / dt;
  double r = std::round(q);
  // The comparison is written negated so that a quotient that is not a number fails it as well.
  // The size tests come before the cast, which is undefined for a double outside the integer's
  // range. A true count of -1 looks like the failure value; callers refuse everything below 0 or
  // below 1, so the two need no telling apart.
  if (!(std::fabs(q - r) <= 1e-6) || r > static_cast<double>(MAX_STEPS) || r < -static_cast<double>(MAX_STEPS))
    return -1;
  return static_cast<int64_t>(r);
}

// Rates are applied as a fraction per step; above 1 / dt a step would take
// out more than there is.  `when` says at which time, for rates that change.
void rate_bound(const Scenario& s, const std::vector<double>& r, const std::string& field,
                const std::string& when = "") {
  // The test multiplies by dt instead of comparing with 1 / dt, which is the form largest_rate is
  // matched to; changing one without the other would let them disagree at the bound. The first
  // group over the bound is reported. r may not be longer than the list of group names.
  for (size_t g = 0; g < r.size(); ++g)
    if (r[g] * s.dt > 1)
      fail(field, "expected rates of at most 1/dt = " + plain_number(1 / s.dt) + " per " + s.time_unit +
                      " (a larger rate takes out more than a step holds), got " + plain_number(r[g]) + " in group \"" +
                      s.group_names[g] + "\"" + when);
}

// Gives a time only if at least one of the fields is a series. For constants the check holds for
// the whole run, and naming a time would mislead the user. The leading space lets the text be
// appended to a message as it is.
std::string at_time(const Scenario& s, const std::vector<FieldRef>& fields, double t) {
  for (FieldRef f : fields)
    if (s.series_of(f) != nullptr) return " at time " + plain_number(t);
  return "";
}

// Rates that together take people out of a group, summed in the order
// given, within 1/dt at every time of the run.
void joint_rate_bound(const Scenario& s, const std::vector<FieldRef>& rates, const std::string& field) {
  // Each rate may pass alone and the sum still fail: with dt = 0.5, rates of 0.9 and 1.2 add up to
  // 2.1, and 2.1 * 0.5 = 1.05 is more than a step holds. The values come through field_value_at,
  // which looks into the scenario's vectors, so the owner of every rate must have been added to s
  // before this is called.
  std::vector<double> sum(s.groups());
  for (double t : check_times(s, rates)) {
    for (size_t g = 0; g < sum.size(); ++g) {
      // The vector is reused for every time, so each sum has to start again from 0.
      sum[g] = 0;
      for (FieldRef f : rates) sum[g] += field_value_at(s, f, g, t);
    }
    rate_bound(s, sum, field, at_time(s, rates, t));
  }
}

void read_time(const json& root, Scenario& s) {
  // Time is read before everything else in the scenario, because durations, rates, series and
  // observations are all checked against start, dt or steps.
  const json& t = object(required_field(root, "", "time", "an object with start, stop and dt"), "time",
                         {"start", "stop", "dt", "report_interval", "unit"});
  s.start = number(required_field(t, "time", "start", "a number (the first time)"), "time.start", "a number");
  s.stop = number(required_field(t, "time", "stop", "a number after time.start"), "time.stop", "a number");
  s.dt = positive(required_field(t, "time", "dt", "a positive number (the time step)"), "time.dt",
                  "a positive number (the time step)");
  if (const json* u = optional_field(t, "unit")) s.time_unit = text(*u, "time.unit", "a name such as \"year\"");
  else s.time_unit = "year";
  // Written as a negation so that an unordered comparison is refused too. It comes before the step
  // count so that a reversed pair of times gets its own message.
  if (!(s.stop > s.start))
    fail("time.stop", "expected a time after time.start (" + plain_number(s.start) + "), got " + plain_number(s.stop));
  // From here on the run's length is the integer s.steps. For start 2000, stop 2050 and dt 0.25 it
  // is 200.
  s.steps = whole_steps(s.stop - s.start, s.dt);
  if (s.steps < 1)
    fail("time.stop", "expected time.start plus a whole number of time steps (dt = " + plain_number(s.dt) +
                          ", at most " + std::to_string(MAX_STEPS) + " steps), got " + plain_number(s.stop));
  if (const json* r = optional_field(t, "report_interval")) {
    s.report_interval = positive(*r, "time.report_interval", "a positive number");
    // An interval longer than the whole run is accepted; only a fraction of a step, or more steps
    // than the limit, is refused.
    s.report_every = whole_steps(s.report_interval, s.dt);
    if (s.report_every < 1)
      fail("time.report_interval", "expected a whole number of time steps (dt = " + plain_number(s.dt) + "), got " +
                                       plain_number(s.report_interval));
  } else {
    // Adding 5 before dividing rounds to the nearest whole number: 200 steps give 205 / 10 = 20
    // steps between reports. A run of 4 steps would give 9 / 10 = 0, which the maximum lifts to 1,
    // so the divisions by report_every below cannot divide by zero.
    s.report_every = std::max<int64_t>(1, (s.steps + 5) / 10);  // about ten reports
    s.report_interval = static_cast<double>(s.report_every) * s.dt;
  }
  // A run within the step limit can still ask for too many rows: 10000000 steps reported every 50
  // would be 200001 times and is refused here.
  if (s.steps / s.report_every + 2 > MAX_REPORTS)
    fail("time.report_interval", "expected at most " + std::to_string(MAX_REPORTS) + " reported times, got " +
                                     std::to_string(s.steps / s.report_every + 1) + " (choose a longer interval)");
}

// The last group is open-ended, so its label has no upper age. Durations 5, 10 and 60 give the
// labels 0-5, 5-15 and 15+.
std::string age_label(double from, double to, bool last) {
  return last ? format_number(from) + "+" : format_number(from) + "-" + format_number(to);
}

void read_groups(const json& root, Scenario& s) {
  const json& g = object(required_field(root, "", "groups", "an object with the age groups' durations"), "groups",
                         {"durations", "names"});
  s.durations = numbers(required_field(g, "groups", "durations", "an array of positive durations, one per age group"),
                        "groups.durations", Sign::Positive);
  // The last group is treated apart from the others throughout, as the open-ended one, so there
  // must be at least one ordinary group before it.
  if (s.durations.size() < 2)
    fail("groups.durations", "expected at least 2 age groups, got " + std::to_string(s.durations.size()));
  // The loop leaves out the last group, whose duration has to be positive but need not be a whole
  // number of steps.
  for (size_t k = 0; k + 1 < s.durations.size(); ++k)
    if (whole_steps(s.durations[k], s.dt) < 1)
      fail(at("groups.durations", k), "expected a whole number of time steps (dt = " + plain_number(s.dt) +
                                          "), got " + plain_number(s.durations[k]));
  if (const json* n = optional_field(g, "names")) {
    if (!n->is_array() || n->size() != s.durations.size())
      expected("groups.names", "one name per age group (" + std::to_string(s.durations.size()) + " names)", *n);
    // Names must differ because a per-group series is given them as its groups, and messages
    // identify a group by name alone.
    std::set<std::string> seen;
    for (size_t k = 0; k < n->size(); ++k) {
      s.group_names.push_back(text((*n)[k], at("groups.names", k), "a name"));
      if (!seen.insert(s.group_names.back()).second) fail(at("groups.names", k), "expected a name not used before");
    }
  } else {
    // The running age is the sum of the durations so far, so each label starts where the one
    // before it ended.
    double age = 0;
    for (size_t k = 0; k < s.durations.size(); ++k) {
      s.group_names.push_back(age_label(age, age + s.durations[k], k + 1 == s.durations.size()));
      age += s.durations[k];
    }
  }
}

// The initial profile must nest into the age groups the way the library
// lays it out: every group but the last covered exactly by consecutive
// profile groups, and the profile reaching into the last group without
// running past its end.
void check_profile(const Scenario& s, const Population& p, const std::string& path) {
  const std::vector<double>& u = p.profile_durations;
  std::string field = path + ".initial_profile.durations";
  // This has to come first: once every duration is a whole number of steps, a real mismatch below
  // is about a full dt, and the tolerances of a half and a tenth of dt only absorb rounding in the
  // sums.
  for (size_t k = 0; k < u.size(); ++k)
    if (whole_steps(u[k], s.dt) < 1)
      fail(at(field, k), "expected a whole number of time steps (dt = " + plain_number(s.dt) + "), got " +
                             plain_number(u[k]));
  size_t G = s.groups();
  // covered and k run on from one age group to the next, so each profile group is used once. Age
  // groups of 5, 10 and 65 with a profile of 1, 4, 10 and 20: the first takes 1 and 4 and reaches
  // 5, the second takes 10 and reaches 15, and 20 is left for the last group.
  double end = 0, covered = 0;
  size_t k = 0;
  for (size_t g = 0; g + 1 < G; ++g) {
    end += s.durations[g];
    while (k < u.size() && covered + u[k] <= end + s.dt / 2) covered += u[k++];
    // Catches both a profile group that would straddle the boundary, which the loop above leaves
    // out, and a profile that runs out early.
    if (std::fabs(covered - end) > 0.1 * s.dt)
      fail(field, "expected profile durations that add up exactly to each age group (group \"" + s.group_names[g] +
                      "\" ends at age " + plain_number(end) + ", the profile groups reach " + plain_number(covered) +
                      " there)");
  }
  // All profile groups were used up by the earlier age groups, so nothing would describe the
  // people in the last one.
  if (k == u.size())
    fail(field, "expected profile groups past the start of the last age group (age " + plain_number(end) + ")");
  double total = end + s.durations[G - 1];
  // Only the part up to the last age group has been added so far; the remaining groups bring it to
  // the profile's full length. In the example above that is 15 + 20 = 35, within the total of 80.
  double profile_end = covered;
  for (; k < u.size(); ++k) profile_end += u[k];
  if (profile_end > total + 0.1 * s.dt)
    fail(field, "expected the profile to end within the last age group (by age " + plain_number(total) +
                    "), got an end at " + plain_number(profile_end));
}

void read_observations(const json& v, const std::string& field, const Scenario& s, Population& p) {
  if (!v.is_array()) expected(field, "an array of {\"time\", \"values\"} observations", v);
  for (size_t i = 0; i < v.size(); ++i) {
    std::string path = at(field, i);
    const json& o = object(v[i], path, {"time", "values"});
    Observation ob;
    ob.time = number(required_field(o, path, "time", "a time on the time axis"), at(path, "time"), "a number");
    // The step, not the time, is what the checks below compare. With start 2000 and dt 0.25, a
    // time of 2010.5 is step 42. An observation at time.start is step 0 and allowed.
    ob.step = whole_steps(ob.time - s.start, s.dt);
    // A negative step means either a time before the start or one that falls between two steps;
    // the message covers both.
    if (ob.step < 0 || ob.step > s.steps)
      fail(at(path, "time"), "expected a time on the time axis (time.start plus a whole number of dt, up to time.stop), got " +
                                 plain_number(ob.time));
    // Comparing steps refuses two times that differ only by rounding and fall on the same step,
    // and it keeps p.data strictly in time order.
    if (!p.data.empty() && ob.step <= p.data.back().step)
      fail(at(path, "time"), "expected a time after the previous observation's, got " + plain_number(ob.time));
    const json& vals = required_field(o, path, "values", "one value or null per age group");
    std::string vf = at(path, "values");
    if (!vals.is_array() || vals.size() != s.groups())
      expected(vf, "one non-negative number or null per age group (" + std::to_string(s.groups()) + " values)", vals);
    for (size_t g = 0; g < vals.size(); ++g) {
      // A missing value keeps its place as an empty optional, so that position g in the vector
      // remains age group g.
      if (vals[g].is_null()) ob.values.push_back(std::nullopt);
      else ob.values.push_back(non_negative(vals[g], at(vf, g), "a non-negative number or null (missing)"));
    }
    p.data.push_back(std::move(ob));
  }
}

Population read_population(const json& v, const std::string& path, Scenario& s, SeriesFiles& files, size_t index) {
  const json& o = object(v, path, {"name", "initial", "births", "mortality", "migration", "last_group",
                                   "initial_profile", "data"});
  size_t G = s.groups();
  Population p;
  // A population without a name gets one from its position: "population" for the first,
  // "population 2" for the second. The default is subject to the same uniqueness check as a given
  // name.
  if (const json* n = optional_field(o, "name")) p.name = text(*n, at(path, "name"), "a name");
  else p.name = index == 0 ? "population" : "population " + std::to_string(index + 1);
  p.initial = per_group(required_field(o, path, "initial", "the people in each age group at the start"),
                        at(path, "initial"), G, Sign::NonNegative);
  // The index is the position the caller will push this population to. Series are registered under
  // it before the population is in s.populations, so nothing here may look up a value through
  // field_value_at; checks that need that wait until the push.
  int me = static_cast<int>(index);
  if (const json* b = optional_field(o, "births"))
    p.births = number_input(*b, at(path, "births"), s, files, {DrawnField::Births, me}, {Sign::NonNegative, false},
                            "a non-negative number (people per time unit at age 0)");
  p.mortality = group_input_or(o, path, "mortality", s, files, {DrawnField::Mortality, me}, {Sign::NonNegative, true});
  // For a series this tests the value at time.start only; its other knots have already been held
  // to the same bound by the shape they were read with.
  rate_bound(s, p.mortality, at(path, "mortality"));
  // Left empty when absent: control_function and the check against initial_profile both take an
  // empty vector to mean no migration.
  if (const json* m = optional_field(o, "migration"))
    p.migration = group_input(*m, at(path, "migration"), s, files, {DrawnField::Migration, me}, {Sign::Any, false});
  if (const json* l = optional_field(o, "last_group")) {
    // The JSON value is compared directly, so a value that is not a string equals neither word and
    // ends in the error branch.
    if (*l == "accumulate") p.accumulate = true;
    else if (*l == "drain") p.accumulate = false;
    else expected(at(path, "last_group"), "\"accumulate\" or \"drain\"", *l);
  }
  if (const json* ip = optional_field(o, "initial_profile")) {
    std::string ipath = at(path, "initial_profile");
    const json& io = object(*ip, ipath, {"durations", "values"});
    p.profile_durations = numbers(required_field(io, ipath, "durations", "the profile groups' durations"),
                                  at(ipath, "durations"), Sign::Positive);
    const json& vals = required_field(io, ipath, "values", "the people in each profile group");
    p.profile_values = numbers(vals, at(ipath, "values"), Sign::NonNegative);
    if (p.profile_values.size() != p.profile_durations.size())
      fail(at(ipath, "values"), "expected " + std::to_string(p.profile_durations.size()) +
                                    " values (one per profile duration), got " + std::to_string(p.profile_values.size()));
    // Depends on migration having been read already. Together with the matching test in
    // read_transfers it ensures that a population with a profile has no other inflow by group,
    // which control_function relies on.
    if (!p.migration.empty())
      fail(at(path, "migration"), "cannot be combined with initial_profile: COHORT CONTROL INIT takes no inflow by group");
    check_profile(s, p, path);
  }
  if (const json* d = optional_field(o, "data")) read_observations(*d, at(path, "data"), s, p);
  return p;
}

int find_population(const Scenario& s, const json* v, const std::string& field) {
  // A missing field means the first population, so files with a single one need not name it. A
  // caller that has to tell a default from an explicit choice must look at the field itself, as
  // read_coprevalence does.
  if (v == nullptr) return 0;
  std::string name = text(*v, field, "the name of a population");
  for (size_t i = 0; i < s.populations.size(); ++i)
    if (s.populations[i].name == name) return static_cast<int>(i);
  fail(field, "expected the name of a population, got \"" + name + "\", which no population has");
}

void read_populations(const json& root, Scenario& s, SeriesFiles& files) {
  const json* one = optional_field(root, "population");
  const json* many = optional_field(root, "populations");
  // The two tests are equal when both fields are present and when both are absent, so exactly one
  // of them gets through.
  if ((one == nullptr) == (many == nullptr))
    fail("population", one ? "expected either population or populations, not both"
                           : "missing; expected a population object (or a populations array)");
  if (one != nullptr) {
    s.populations.push_back(read_population(*one, "population", s, files, 0));
    // population_paths is kept parallel to populations, entry for entry, and holds the path under
    // which each was read.
    s.population_paths.push_back("population");
    return;
  }
  if (!many->is_array() || many->empty()) expected("populations", "an array of at least one population", *many);
  std::set<std::string> names;
  for (size_t i = 0; i < many->size(); ++i) {
    s.populations.push_back(read_population((*many)[i], at("populations", i), s, files, i));
    s.population_paths.push_back(at("populations", i));
    // The check looks at the name the population ended up with, so an explicit "population 2"
    // collides with an unnamed second population. find_population returns the first match and
    // could not reach a namesake.
    if (!names.insert(s.populations.back().name).second)
      fail(at(at("populations", i), "name"), "expected a name not used by another population");
  }
}

void read_transfers(const json& root, Scenario& s, SeriesFiles& files) {
  const json* v = optional_field(root, "transfers");
  if (v == nullptr) return;
  if (!v->is_array()) expected("transfers", "an array of {\"from\", \"to\", \"rate\"} transfers", *v);
  for (size_t i = 0; i < v->size(); ++i) {
    std::string path = at("transfers", i);
    const json& o = object((*v)[i], path, {"from", "to", "rate"});
    int from = find_population(s, &required_field(o, path, "from", "the population people leave"), at(path, "from"));
    int to = find_population(s, &required_field(o, path, "to", "the population people join"), at(path, "to"));
    // The reference stays valid through the loop body because reading the rate may add to s.series
    // but does not resize s.populations.
    Population& receiver = s.populations[to];
    // Requiring the source to come first also rules out a transfer from a population to itself and
    // any circle of transfers.
    if (from >= to)
      fail(at(path, "to"), "expected a population listed after \"" + s.populations[from].name +
                               "\" (a transfer's source is evaluated first)");
    // source is negative until a transfer sets it, so a value of 0 or more means that an earlier
    // entry already feeds this population.
    if (receiver.source >= 0)
      fail(at(path, "to"), "expected a population that no other transfer feeds (COHORT CONTROL TRANSFER has one source)");
    if (!receiver.profile_durations.empty())
      fail(at(path, "to"), "expected a population without initial_profile: COHORT CONTROL INIT takes no inflow by group");
    receiver.source = from;
    s.transfer_receivers.push_back(to);
    // The rate is stored with the receiver and its series is filed under the receiver's index.
    // That is unambiguous because a population has at most one source, while one source may feed
    // several receivers.
    receiver.transfer_rate =
        group_input(required_field(o, path, "rate", "the share moved per time unit, per age group"), at(path, "rate"),
                    s, files, {DrawnField::TransferRate, to}, {Sign::NonNegative, false});
  }
  // Deaths and transfers out together must not take out more than a step holds.
  for (size_t i = 0; i < s.populations.size(); ++i) {
    // Collects everything that leaves population i: its own mortality and the rate of each
    // population it feeds. With dt = 0.5, a mortality of 0.5 and two transfers of 0.8 and 0.9 sum
    // to 2.2, or 1.1 per step, and are refused though each alone would pass. The check waits until
    // all transfers are read, since a later one may draw on the same source.
    std::vector<FieldRef> out{{DrawnField::Mortality, static_cast<int>(i)}};
    for (size_t q = 0; q < s.populations.size(); ++q)
      if (s.populations[q].source == static_cast<int>(i)) out.push_back({DrawnField::TransferRate, static_cast<int>(q)});
    joint_rate_bound(s, out, "transfers");
  }
}

void unique_condition(std::set<std::string>& names, const std::string& name, const std::string& field) {
  // The set is shared by conditions and chain stages because outputs refer to both by bare name,
  // and a second entry with the same name could not be reached.
  if (!names.insert(name).second) fail(field, "expected a name not used by another condition or stage");
}

void read_conditions(const json& root, Scenario& s, SeriesFiles& files, std::set<std::string>& names) {
  const json* v = optional_field(root, "conditions");
  if (v == nullptr) return;
  if (!v->is_array()) expected("conditions", "an array of conditions", *v);
  for (size_t i = 0; i < v->size(); ++i) {
    std::string path = at("conditions", i);
    const json& o = object((*v)[i], path, {"name", "population", "incidence", "remission", "mortality"});
    Condition c;
    c.name = text(required_field(o, path, "name", "a name"), at(path, "name"), "a name");
    unique_condition(names, c.name, at(path, "name"));
    c.population = find_population(s, optional_field(o, "population"), at(path, "population"));
    // The loop index is also the condition's position in s.conditions, since each pass adds
    // exactly one; every FieldRef below depends on that.
    int me = static_cast<int>(i);
    c.incidence = group_input(required_field(o, path, "incidence", "the incidence rate per age group"),
                              at(path, "incidence"), s, files, {DrawnField::ConditionIncidence, me}, {Sign::NonNegative, true});
    c.remission = group_input_or(o, path, "remission", s, files, {DrawnField::ConditionRemission, me}, {Sign::NonNegative, false});
    c.mortality = group_input_or(o, path, "mortality", s, files, {DrawnField::ConditionMortality, me}, {Sign::NonNegative, false});
    // Incidence is bounded on its own, remission and mortality only as a sum, further down.
    rate_bound(s, c.incidence, at(path, "incidence"));
    // The push must come before the joint check, which finds the rates through s.conditions. After
    // the move c must not be used again.
    s.conditions.push_back(std::move(c));
    joint_rate_bound(s, {{DrawnField::ConditionRemission, me}, {DrawnField::ConditionMortality, me}}, at(path, "remission"));
  }
}

void read_chains(const json& root, Scenario& s, SeriesFiles& files, std::set<std::string>& names) {
  const json* v = optional_field(root, "chains");
  if (v == nullptr) return;
  if (!v->is_array()) expected("chains", "an array of condition chains", *v);
  for (size_t i = 0; i < v->size(); ++i) {
    std::string path = at("chains", i);
    const json& o = object((*v)[i], path, {"name", "population", "stages"});
    Chain c;
    c.name = text(required_field(o, path, "name", "a name"), at(path, "name"), "a name");
    c.population = find_population(s, optional_field(o, "population"), at(path, "population"));
    const json& st = required_field(o, path, "stages", "an array of at least 2 stages");
    std::string spath = at(path, "stages");
    // A chain needs a first stage and at least one to progress to; a single stage would be an
    // ordinary condition.
    if (!st.is_array() || st.size() < 2) expected(spath, "an array of at least 2 stages", st);
    for (size_t k = 0; k < st.size(); ++k) {
      std::string kp = at(spath, k);
      const json& so = object(st[k], kp, {"name", "incidence", "remission", "progression", "mortality"});
      Stage stage;
      stage.name = text(required_field(so, kp, "name", "a name"), at(kp, "name"), "a name");
      unique_condition(names, stage.name, at(kp, "name"));
      int me = static_cast<int>(i), sk = static_cast<int>(k);
      // Incidence and progression are held to 1/dt one by one. Remission and mortality are read
      // without an upper limit because their sum is what counts.
      const InputRule rate{Sign::NonNegative, true}, share{Sign::NonNegative, false};
      stage.incidence = group_input_or(so, kp, "incidence", s, files, {DrawnField::StageIncidence, me, sk}, rate);
      stage.remission = group_input_or(so, kp, "remission", s, files, {DrawnField::StageRemission, me, sk}, share);
      stage.progression = group_input_or(so, kp, "progression", s, files, {DrawnField::StageProgression, me, sk}, rate);
      stage.mortality = group_input_or(so, kp, "mortality", s, files, {DrawnField::StageMortality, me, sk}, share);
      rate_bound(s, stage.incidence, at(kp, "incidence"));
      rate_bound(s, stage.progression, at(kp, "progression"));
      c.stages.push_back(std::move(stage));
    }
    // The stages become visible to field_value_at only now, which is why the checks on sums and on
    // the first stage's incidence follow in a second pass.
    s.chains.push_back(std::move(c));
    int me = static_cast<int>(i);
    for (size_t k = 0; k < s.chains.back().stages.size(); ++k) {
      int sk = static_cast<int>(k);
      joint_rate_bound(s, {{DrawnField::StageRemission, me, sk}, {DrawnField::StageMortality, me, sk}},
                       at(at(spath, k), "remission"));
    }
    // The first stage's incidence must be above 0 somewhere at every checked time. Values were
    // read as non-negative, so a test for non-zero is enough, and which group is above 0 may
    // change from one knot to the next.
    FieldRef first{DrawnField::StageIncidence, me, 0};
    for (double t : check_times(s, {first})) {
      bool any = false;
      for (size_t g = 0; g < s.groups(); ++g) any = any || field_value_at(s, first, g, t) != 0;
      if (!any)
        fail(at(at(spath, 0), "incidence"), "expected incidence above 0 in at least one age group" +
                                                at_time(s, {first}, t) +
                                                " (the first stage is reached by incidence only)");
    }
  }
}

// These are the names read_outputs compares with and output_function returns; a function added to
// one of the three places has to be added to all.
const char* const OUTPUT_FUNCTIONS = "\"COHORT COUNT\", \"COMPUTE LIFE EXPECTANCY\" or \"COMPUTE COPREVALENCE\"";

void read_count(const json& o, const std::string& path, const Scenario& s, Output& out) {
  // read_outputs checks only that the output is an object; the permitted keys depend on the
  // function, so each kind lists its own.
  object(o, path, {"name", "function", "population", "from", "to"});
  double end = 0;
  // The last group counts with its full duration here, so from may lie inside it. This total is
  // also the default for to.
  for (double d : s.durations) end += d;
  out.from = 0;
  if (const json* f = optional_field(o, "from")) out.from = non_negative(*f, at(path, "from"), "a non-negative age");
  if (out.from > end)
    fail(at(path, "from"), "expected an age within the age groups (0 to " + plain_number(end) + "), got " +
                               plain_number(out.from));
  out.to = end;
  if (const json* t = optional_field(o, "to")) out.to = number(*t, at(path, "to"), "an age after from");
  // If from equals the end of the age groups and to is left out, the default range would be empty,
  // and that case is caught here too.
  if (!(out.to > out.from))
    fail(at(path, "to"), "expected an age after from (" + plain_number(out.from) + "), got " + plain_number(out.to));
}

// x25 and x75, each a number or a series, apart at every time of the run:
// their difference is linear or flat between the knots of either, so it
// keeps its sign when it does at every knot.
void read_thresholds(const json& o, const std::string& path, Scenario& s, SeriesFiles& files, int index, Output& out) {
  const InputRule any{Sign::Any, false};
  out.x25 = number_input(required_field(o, path, "x25", "the prevalence per group at which the weight is 1/4"),
                         at(path, "x25"), s, files, {DrawnField::X25, index}, any, "a number");
  out.x75 = number_input(required_field(o, path, "x75", "the prevalence per group at which the weight is 3/4"),
                         at(path, "x75"), s, files, {DrawnField::X75, index}, any, "a number");
  // field_value_at reads s.outputs[index], so index has to equal the present number of outputs; it
  // does because the caller adds one output per pass and counts along.
  s.outputs.push_back(out);  // for field_value_at; taken back by the caller
  std::vector<FieldRef> both{{DrawnField::X25, index}, {DrawnField::X75, index}};
  double first_time = 0, first_sign = 0;
  for (double t : check_times(s, both)) {
    double d = field_value_at(s, both[1], 0, t) - field_value_at(s, both[0], 0, t);
    if (d == 0) fail(at(path, "x75"), "expected a value other than x25's" + at_time(s, both, t));
    // The first difference sets the side that later ones are compared with; x75 may lie below x25
    // as long as it stays there. If x25 rises from 0.1 to 0.3 while x75 stays at 0.2, the
    // difference goes from 0.1 to -0.1 and the file is refused.
    if (first_sign == 0) first_sign = d, first_time = t;
    else if ((d > 0) != (first_sign > 0))
      fail(at(path, "x75"), "expected a value on the same side of x25's at every time, got x75 above x25 at one of " +
                                plain_number(first_time) + " and " + plain_number(t) +
                                " and below it at the other (the two meet in between)");
  }
  // The caller adds the finished output itself, so without this line it would be there twice and
  // the indices of later outputs would be off by one. When a check fails instead, the whole
  // scenario is dropped.
  s.outputs.pop_back();
}

void read_coprevalence(const json& o, const std::string& path, Scenario& s, SeriesFiles& files, int index,
                       Output& out) {
  object(o, path, {"name", "function", "population", "conditions", "relationship", "x25", "x75"});
  std::vector<std::string> known = s.condition_names();
  const json& c = required_field(o, path, "conditions", "an array of condition or stage names");
  std::string cpath = at(path, "conditions");
  if (!c.is_array() || c.empty()) expected(cpath, "an array of condition or stage names", c);
  for (size_t i = 0; i < c.size(); ++i) {
    std::string name = text(c[i], at(cpath, i), "the name of a condition or chain stage");
    auto it = std::find(known.begin(), known.end(), name);
    if (it == known.end())
      fail(at(cpath, i), "expected the name of a condition or chain stage, got \"" + name + "\", which none has");
    // Names are turned into positions in the list of condition_names; condition_population maps
    // them back using the same order.
    out.conditions.push_back(static_cast<int>(it - known.begin()));
  }
  if (const json* r = optional_field(o, "relationship")) {
    out.relationship = numbers(*r, at(path, "relationship"), Sign::Any);
    if (out.relationship.size() != out.conditions.size())
      fail(at(path, "relationship"), "expected " + std::to_string(out.conditions.size()) +
                                         " values (one per condition), got " + std::to_string(out.relationship.size()));
  } else {
    out.relationship.assign(out.conditions.size(), 1.0);
  }
  // A list made up of other values alone would leave its group of conditions open; the default of
  // all ones passes.
  if (std::none_of(out.relationship.begin(), out.relationship.end(), [](double x) { return x == 1 || x == 4; }))
    fail(at(path, "relationship"), "expected at least one 1 or 4 (a value that closes a group of conditions)");
  // Without an explicit population the output takes that of its first condition. find_population
  // would answer 0 for the missing field, so its result is replaced below.
  int first = s.condition_population(out.conditions[0]);
  out.population = find_population(s, optional_field(o, "population"), at(path, "population"));
  if (optional_field(o, "population") == nullptr) out.population = first;
  // Also covers an explicit population, which then has to match every condition in the list.
  for (size_t i = 0; i < out.conditions.size(); ++i)
    if (s.condition_population(out.conditions[i]) != out.population)
      fail(at(cpath, i), "expected a condition of population \"" + s.populations[out.population].name +
                             "\" (the coprevalence divides by that population's total)");
  read_thresholds(o, path, s, files, index, out);
}

void read_outputs(const json& root, Scenario& s, SeriesFiles& files) {
  const json* v = optional_field(root, "outputs");
  if (v == nullptr) return;
  if (!v->is_array()) expected("outputs", "an array of outputs", *v);
  std::set<std::string> names;
  for (size_t i = 0; i < v->size(); ++i) {
    std::string path = at("outputs", i);
    const json& o = (*v)[i];
    if (!o.is_object()) expected(path, "an object", o);
    Output out;
    out.name = text(required_field(o, path, "name", "a name"), at(path, "name"), "a name");
    if (!names.insert(out.name).second) fail(at(path, "name"), "expected a name not used by another output");
    const json& f = required_field(o, path, "function", std::string("one of ") + OUTPUT_FUNCTIONS);
    // A value that is not a string equals none of the names and falls through to the error.
    if (f == "COHORT COUNT") out.kind = OutputKind::Count;
    else if (f == "COMPUTE LIFE EXPECTANCY") out.kind = OutputKind::LifeExpectancy;
    else if (f == "COMPUTE COPREVALENCE") out.kind = OutputKind::Coprevalence;
    else expected(at(path, "function"), std::string("one of ") + OUTPUT_FUNCTIONS, f);
    out.population = find_population(s, optional_field(o, "population"), at(path, "population"));
    if (out.kind == OutputKind::Count) read_count(o, path, s, out);
    if (out.kind == OutputKind::LifeExpectancy) {
      object(o, path, {"name", "function", "population"});
      FieldRef mortality{DrawnField::Mortality, out.population};
      // Checked at every knot because the remaining life in the last group is a reciprocal: one
      // zero would make it infinite. Between two knots above 0 a linear or flat series stays above
      // 0.
      for (double t : check_times(s, {mortality}))
        if (!(field_value_at(s, mortality, s.groups() - 1, t) > 0))
          fail(at(path, "population"), "expected a population whose last age group has a mortality above 0" +
                                           at_time(s, {mortality}, t) + " (its remaining life is 1 / that mortality)");
    }
    if (out.kind == OutputKind::Coprevalence) read_coprevalence(o, path, s, files, static_cast<int>(i), out);
    s.outputs.push_back(std::move(out));
  }
}

Scenario read_scenario(const json& root, const std::string& file, SeriesFiles& files) {
  object(root, "", {"$schema", "title", "description", "time", "groups", "population", "populations", "transfers", "conditions",
                    "chains", "outputs", "uncertainty", "variants"});
  Scenario s;
  s.file = file;
  if (const json* t = optional_field(root, "title")) s.title = text(*t, "title", "a text");
  // The description is checked to be a text and then dropped; nothing keeps it.
  if (const json* d = optional_field(root, "description")) text(*d, "description", "a text");
  // Where an editor finds the format's schema; the program reads none.
  if (const json* d = optional_field(root, "$schema")) text(*d, "$schema", "the path or address of the scenario schema");
  // The order of the readers is fixed by what each looks up: groups need dt, populations need the
  // groups, transfers and conditions need the populations by name, and outputs need the names of
  // all conditions and stages.
  read_time(root, s);
  read_groups(root, s);
  read_populations(root, s, files);
  read_transfers(root, s, files);
  // One set serves both readers below, so a stage cannot take the name of a condition.
  std::set<std::string> condition_names;
  read_conditions(root, s, files, condition_names);
  read_chains(root, s, files, condition_names);
  read_outputs(root, s, files);
  read_uncertainty(root, s);
  read_variants(root, s, files);
  // Copied last because read_variants is handed files as well and may add to the list.
  s.data_files = files.read;
  return s;
}

}  // namespace

const char* control_function(const Population& p) {
  // The order of the tests matters where features combine. The readers keep a profile apart from
  // migration and transfers, but a population may have both a source and migration, and then the
  // transfer decides the function.
  if (!p.profile_durations.empty()) return "COHORT CONTROL INIT";
  if (p.source >= 0) return "COHORT CONTROL TRANSFER";
  if (!p.migration.empty()) return "COHORT CONTROL INFLOW";
  return "COHORT CONTROL";
}

const char* output_function(OutputKind k) {
  switch (k) {
    case OutputKind::Count: return "COHORT COUNT";
    case OutputKind::LifeExpectancy: return "COMPUTE LIFE EXPECTANCY";
    default: return "COMPUTE COPREVALENCE";
  }
}

// Returns null when the field is a constant, which callers use as the test for it. The pointer
// refers into the series vector and is invalid once another series is added.
const SeriesInput* Scenario::series_of(FieldRef f) const {
  for (const SeriesInput& in : series)
    if (in.field == f) return &in;
  return nullptr;
}

SeriesInput* Scenario::series_of(FieldRef f) {
  // Casting away const is valid here because the object itself is not const in this overload; the
  // search is written only once.
  return const_cast<SeriesInput*>(static_cast<const Scenario&>(*this).series_of(f));
}

const double* field_constant(const Scenario& s, FieldRef f, size_t& n) {
  // Per-group fields return from the switch with this count; the fields of one number leave it and
  // get 1. The count comes from the scenario and not from the vector, so a field that was left
  // empty, such as an absent migration, must not be read through the pointer. What owner indexes
  // depends on the kind: populations, conditions, chains or outputs.
  n = s.groups();
  switch (f.kind) {
    case DrawnField::Initial: return s.populations[f.owner].initial.data();
    case DrawnField::Mortality: return s.populations[f.owner].mortality.data();
    case DrawnField::Migration: return s.populations[f.owner].migration.data();
    case DrawnField::TransferRate: return s.populations[f.owner].transfer_rate.data();
    case DrawnField::ConditionIncidence: return s.conditions[f.owner].incidence.data();
    case DrawnField::ConditionRemission: return s.conditions[f.owner].remission.data();
    case DrawnField::ConditionMortality: return s.conditions[f.owner].mortality.data();
    case DrawnField::StageIncidence: return s.chains[f.owner].stages[f.stage].incidence.data();
    case DrawnField::StageRemission: return s.chains[f.owner].stages[f.stage].remission.data();
    case DrawnField::StageProgression: return s.chains[f.owner].stages[f.stage].progression.data();
    case DrawnField::StageMortality: return s.chains[f.owner].stages[f.stage].mortality.data();
    default: break;
  }
  n = 1;
  if (f.kind == DrawnField::Births) return &s.populations[f.owner].births;
  // Every kind not handled before this point is taken for x75, so a new kind needs its own case
  // above.
  return f.kind == DrawnField::X25 ? &s.outputs[f.owner].x25 : &s.outputs[f.owner].x75;
}

double* field_constant(Scenario& s, FieldRef f, size_t& n) {
  return const_cast<double*>(field_constant(static_cast<const Scenario&>(s), f, n));
}

double field_value_at(const Scenario& s, FieldRef f, size_t g, double time) {
  // The series goes first because the stored constant of such a field is just its value at
  // time.start.
  if (const SeriesInput* in = s.series_of(f)) return series_value_at(in->series, time, g);
  size_t n;
  const double* v = field_constant(s, f, n);
  // A field of one number has the same value whatever group is asked for.
  return v[n == 1 ? 0 : g];
}

std::vector<double> check_times(const Scenario& s, const std::vector<FieldRef>& fields) {
  // The times at which a condition has to be tested to hold over the whole run. Constants need
  // only the start. With a run from 2000 to 2050 and knots at 1990, 2010 and 2030 the result is
  // 2000, 2010, 2030 and 2050: knots outside the run are left out and its ends take their place.
  std::vector<double> times{s.start};
  for (FieldRef f : fields)
    if (const SeriesInput* in = s.series_of(f)) {
      // A size of 1 means that no series has been met yet, so the stop is added once however many
      // fields are series.
      if (times.size() == 1) times.push_back(s.stop);
      for (double t : in->series.times)
        if (t > s.start && t < s.stop) times.push_back(t);
    }
  std::sort(times.begin(), times.end());
  // unique removes only neighbours that are equal, so it depends on the sort; fields often share
  // their knots.
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

// The order is part of the contract: all conditions first, then the stages chain by chain. Outputs
// store positions in this list, and condition_population counts through it in the same way.
std::vector<std::string> Scenario::condition_names() const {
  std::vector<std::string> out;
  for (const Condition& c : conditions) out.push_back(c.name);
  for (const Chain& c : chains)
    for (const Stage& st : c.stages) out.push_back(st.name);
  return out;
}

int Scenario::condition_population(int index) const {
  if (index < static_cast<int>(conditions.size())) return conditions[index].population;
  // The index is reduced by each block it lies beyond. With 2 conditions and chains of 3 and 2
  // stages, index 6 becomes 4, then 1, which falls in the second chain. An index past the end
  // gives -1.
  index -= static_cast<int>(conditions.size());
  for (const Chain& c : chains) {
    if (index < static_cast<int>(c.stages.size())) return c.population;
    index -= static_cast<int>(c.stages.size());
  }
  return -1;
}

std::vector<std::string> Scenario::functions_needed() const {
  std::vector<std::string> out{"COHORT SHIFT"};
  // Keeps the first occurrence of each name, so the list has no repeats and follows the order in
  // which the scenario calls for them.
  auto add = [&](const std::string& f) {
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  };
  for (const Population& p : populations) {
    add(control_function(p));
    if (!p.data.empty()) add("COHORT ADJUST");
  }
  if (!conditions.empty()) add("COHORT SS PREVALENCE COMP");
  if (!chains.empty()) add("COHORT SSMC PREVALENCE COMP");
  for (const Output& o : outputs) add(output_function(o.kind));
  return out;
}

LoadResult parse_scenario(const std::string& text, const std::string& file, const std::vector<DataFile>* carried) {
  LoadResult r;
  json root;
  ParseProblem p;
  if (!parse_strict(text, root, p)) {
    r.error = p.line == 0 ? file + ": not valid JSON: " + p.text
                          : file + ":" + std::to_string(p.line) + ": " + p.field + ": " + p.text;
    return r;
  }
  try {
    SeriesFiles files;
    // With carried files the contents come from the caller and the disk is switched off. Otherwise
    // the directory of the scenario file is set, so that data files can be found relative to it
    // and not to the working directory.
    if (carried != nullptr) files.read = *carried, files.from_disk = false;
    else files.directory = std::filesystem::path(file).parent_path().generic_string();
    // The assignment happens only after the whole scenario has been read, so a file refused
    // halfway leaves no partly filled scenario in the result.
    r.scenario = read_scenario(root, file, files);
  } catch (const Bad& b) {
    r.error = file + ": " + b.field + ": " + b.text;
  } catch (const std::exception& e) {  // a JSON value of an unforeseen kind; never a crash
    r.error = file + ": unreadable scenario: " + e.what();
  }
  return r;
}

LoadResult load_scenario_file(const std::string& path) {
  std::error_code ec;
  std::ifstream in(path, std::ios::binary);
  // Opening a directory as a stream succeeds on some platforms, so a good stream is not proof
  // enough. The error_code overload keeps the query from throwing when the path does not exist.
  if (!in || std::filesystem::is_directory(path, ec)) {
    LoadResult r;
    r.error = path + (std::filesystem::is_directory(path, ec) ? ": is a directory, not a scenario file"
                                                             : ": cannot open the scenario file");
    return r;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parse_scenario(text.str(), path);
}

LoadResult load_default_scenario() {
  static const std::vector<DataFile> none;  // the built-in scenario reads no file
  // Passing an empty list is not the same as passing null: it turns disk access off, where null
  // would have the label searched for a directory.
  return parse_scenario(default_scenario_text, "built-in default (examples/default.json)", &none);
}

}  // namespace orvext_host
