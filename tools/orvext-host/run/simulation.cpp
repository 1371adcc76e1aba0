#include "run/simulation.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <optional>
#include <variant>

#include "run/age_profile.h"
#include "common/format.h"

namespace orvext_host {

namespace {

using testhost::Arg;
using testhost::Array;
using testhost::Width;

// Subscript families: equal ids mean the same subscript to the library.
constexpr int32_t AGE = 1;             // the age groups: every level's last subscript
constexpr int32_t STAGE = 2;           // the stages of a chain
constexpr int32_t PROFILE = 3;         // the groups of an initial profile
constexpr int32_t CONDITION_LIST = 4;  // the conditions of a coprevalence

// One equation of the model: its call laid out once, the catalogue name and
// what it is called on, for the messages it sends.
struct ModelCall {
  testhost::Call call;         // its slots, laid out once
  const char* function;        // the catalogue name
  const std::string* subject;  // a name in the prepared scenario
};

// The host variables of one population.
struct PopulationVars {
  Array level;                    // people by age group: the aging level
  Array mortality;                // deaths per person per time unit, by group
  std::optional<Array> inflow;    // inflow_everywhere: migration + transfers in, per time unit
  std::optional<Array> data;      // the observation of this time, NA where missing
  std::optional<Array> profile;   // init_lev
  std::optional<Array> profile_durations;  // init_time_in_group
  std::vector<size_t> receivers;  // the populations a transfer takes people from this one to, in list order
  std::optional<ModelCall> shift, control, adjust;  // its calls; adjust with observations only
  int births_slot = 0, want_cum_slot = 0;  // the control's scalars that a run's values set
  size_t next_observation = 0;    // Population::data index of the next observation to adjust to
};

struct ConditionVars {
  Array target;  // people with the condition, by group (written by the library)
  Array incidence, remission, mortality;      // per time unit, by group
  std::optional<ModelCall> shift, prevalence;  // its calls, always both
};

// A chain's variables are two-dimensional, stage by age group; the library
// is called once per stage row with views that start at the row.
struct ChainVars {
  Array target, incidence, remission, progression, mortality;  // stage by group
  std::vector<Array> target_rows, incidence_rows, remission_rows, progression_rows, mortality_rows;  // per stage
  std::vector<ModelCall> shifts, prevalences;  // per stage
};

struct CoprevalenceVars {
  Array prevalence;    // people with each listed condition
  Array relationship;  // progre_prob
};

// An input whose value changes from step to step: a series, or a field a
// variant changes.  At each step, before the equations, fill_input makes
// its values for the step in `now` and writes them where the library reads
// them: a per-group array, or a call's scalar slot.  The host's own
// equations (the inflows, the Euler step) read `now` itself, in doubles,
// whatever the library's width.  Every buffer is sized when the model is
// built: a step allocates nothing.
struct TimedInput {
  FieldRef field;                  // which input of the scenario
  const Series* series = nullptr;  // its series in the run's scenario (bound per run); null: its constant
  const double* constant = nullptr;  // its constant in the run's scenario (bound per run)
  size_t segment = 0;              // series_values' hint, kept from step to step
  std::vector<double> now;         // the step's values: one per group, or one (births, x25, x75)
  Array* array = nullptr;          // where the library reads them, or
  testhost::Call* call = nullptr;  //   the call whose scalar slot `slot` holds the one value,
  int slot = 0;                    //   or neither (migration, transfer rates: the host's alone)
  std::vector<const Change*> changes;  // the run's variant's changes of the field, in order (bound per run)
  std::vector<size_t> change_segments;  //   each one's series hint
};

// Scalar argument slots of the calls that a run's values change.
constexpr int COUNT_FROM = 1, COUNT_TO = 2;
constexpr int COPREVALENCE_TOTAL = 2, COPREVALENCE_X25 = 3, COPREVALENCE_X75 = 4;

double sum(const Array& a, int32_t n) {
  double total = 0;
  for (int32_t g = 0; g < n; ++g) total += a.get(g);
  return total;
}

void set_all(Array& a, const std::vector<double>& v) { a.set_values(v); }
void set_zero(Array& a, size_t n) {
  for (size_t i = 0; i < n; ++i) a.set(i, 0.0);
}

// Reports of a run: at every report_every-th step and at the last.
size_t report_count(const Scenario& s) {
  return static_cast<size_t>(s.steps / s.report_every + 1 + (s.steps % s.report_every != 0 ? 1 : 0));
}

// The index of the first value of v that is not a finite number, or -1.
// (The host's missing number, NA, is finite.)
long first_not_finite(const std::vector<double>& v) {
  for (size_t i = 0; i < v.size(); ++i)
    if (!std::isfinite(v[i])) return static_cast<long>(i);
  return -1;
}

std::string condition_label(const Scenario& s, size_t index) {
  if (index < s.conditions.size()) return "condition \"" + s.conditions[index].name + "\"";
  size_t k = index - s.conditions.size();
  for (const Chain& c : s.chains) {
    if (k < c.stages.size()) return "chain \"" + c.name + "\", stage \"" + c.stages[k].name + "\"";
    k -= c.stages.size();
  }
  return "condition " + std::to_string(index);
}

// The first value of a report that is not a finite number, named with its
// time and quantity, or "": such a value is no result, and a run that
// reports one has left the range its numbers can hold.
std::string not_a_number(const Scenario& s, const Report& r, testhost::Width w) {
  auto named = [&](const std::string& what, double x) {
    return "at " + format_number(r.time) + ", " + what +
           (std::isnan(x) ? " is not a number (nan)" : " is infinite (" + format_number(x) + ")") +
           ": the run's arithmetic went beyond what the host's " + std::to_string(static_cast<int>(w)) +
           "-byte reals hold, and its results from then on are not results";
  };
  auto in_group = [&](long g) { return " in group \"" + s.group_names[static_cast<size_t>(g)] + "\""; };
  for (size_t p = 0; p < r.populations.size(); ++p)
    if (long g = first_not_finite(r.populations[p]); g >= 0)
      return named("population \"" + s.populations[p].name + "\"" + in_group(g), r.populations[p][g]);
  for (size_t c = 0; c < r.conditions.size(); ++c)
    if (long g = first_not_finite(r.conditions[c]); g >= 0)
      return named(condition_label(s, c) + in_group(g), r.conditions[c][g]);
  if (long o = first_not_finite(r.outputs); o >= 0) return named("output \"" + s.outputs[o].name + "\"", r.outputs[o]);
  for (size_t p = 0; p < r.profiles.size(); ++p)
    if (long b = first_not_finite(r.profiles[p]); b >= 0)
      return named("the age profile of population \"" + s.populations[p].name + "\"", r.profiles[p][b]);
  return "";
}

}  // namespace

struct PreparedRun::Model {
  const Scenario& shape;  // what the records are laid out for; its names are the calls' subjects
  const Scenario* s;      // the scenario of the run under way
  testhost::Host& host;   // the calls go through it
  const std::vector<CatalogueEntry>& catalogue;  // the functions' indices
  Width width;            // the library's real width
  int32_t G;              // age groups
  Array durations;        // time_in_group, shared by every level
  std::vector<PopulationVars> populations;      // per Scenario::populations
  std::vector<ConditionVars> conditions;        // per Scenario::conditions
  std::vector<ChainVars> chains;                // per Scenario::chains
  std::vector<std::optional<CoprevalenceVars>> coprevalences;  // per output
  std::vector<ModelCall> output_calls;                          // per output
  std::vector<double> band_edges;         // age_band_edges, when age profiles are counted; else empty
  std::vector<ModelCall> profile_counts;  // per population: COHORT COUNT of a band, its ages set per band
  std::vector<const Array*> condition_values;  // per Scenario::condition_names()
  std::vector<double> output_values;           // per output, at this time (NA before its call)
  std::vector<double> next;  // the Euler step's new levels, population by population, G each
  std::vector<TimedInput> timed;  // the inputs that change over time, filled at every step
  // The values of this step that the host's own equations read, per
  // population: its constant's in the run's scenario, or a TimedInput's now.
  std::vector<const double*> births_now, mortality_now, migration_now, transfer_now;
  const Variant* variant = nullptr;  // of the run under way; null: the base
  std::vector<double> scratch;  // G numbers for a change's series
  std::vector<double> horizon;  // the run's totals over the horizon so far (RunResult::horizon)
  double time = 0;                // of the equations under way
  RunResult* result = nullptr;    // of the run under way
  bool faulted = false;  // the host saw the library write where it should not: these records are not run again

  Model(const Scenario& sc, testhost::Host& h, const std::vector<CatalogueEntry>& cat)
      : shape(sc), s(&sc), host(h), catalogue(cat), width(h.width()), G(static_cast<int32_t>(sc.groups())),
        durations(Array::of(width, sc.durations, AGE)) {}

  Array group_array(const std::vector<double>& v) const { return Array::of(width, v, AGE); }
  std::vector<double> zeros(size_t n) const { return std::vector<double>(n, 0.0); }

  ModelCall make_call(const char* function, const std::vector<Arg>& args, const std::string& subject) const;
  void build();
  void build_chain(const Chain& c);
  void build_calls();
  void build_timed();
  void load_values();
  void bind_timed();
  void fill_input(TimedInput& in, int64_t step);
  void add_to_horizon();
  double call(ModelCall& c);
  void file_problems(const ModelCall& c);
  void evaluate(int64_t step);
  void compute_inflows();
  void adjust(size_t p, int64_t step);
  void run_chain(size_t c);
  void outputs();
  void record(Report& r);
  void count_profile(size_t p, std::vector<double>& counts);
  void integrate();
  void run(const Scenario& sc, const Variant* v, RunResult& r, testhost::Checks checks);
  const ModelCall* first_changed_call() const;
};

// Lays out one call through the index the catalogue reported.
ModelCall PreparedRun::Model::make_call(const char* function, const std::vector<Arg>& args,
                                        const std::string& subject) const {
  const CatalogueEntry* fn = find_function(catalogue, function);
  assert(fn != nullptr && fn->n_args == static_cast<int32_t>(args.size()));
  for (size_t i = 0; i < args.size(); ++i)
    assert(std::holds_alternative<const Array*>(args[i]) == (static_cast<int32_t>(i) < fn->n_vector_args));
  return {testhost::Call(width, fn->index, args), function, &subject};
}

// Makes a call and files every message it sends, and every fault the host
// saw (a write outside an argument, a wrong calling convention), with the
// time and the function.  A call that keeps to its arguments and sends
// nothing allocates nothing.
double PreparedRun::Model::call(ModelCall& c) {
  double value = host.call(c.call);
  RunResult& r = *result;
  for (const testhost::Message& m : host.messages()) {
    if (r.messages.size() < MAX_KEPT_MESSAGES) r.messages.push_back({time, c.function, *c.subject, m.code, m.text});
    ++r.message_count;
  }
  host.clear_messages();
  file_problems(c);
  return value;
}

void PreparedRun::Model::file_problems(const ModelCall& c) {
  std::vector<std::string> faults = host.library().take_faults();
  if (host.last_dispatch_result() == 1 && faults.empty()) return;
  faulted |= !faults.empty();
  RunResult& r = *result;
  std::string when = "at " + format_number(time) + ", " + c.function + " on \"" + *c.subject + "\": ";
  if (host.last_dispatch_result() != 1)
    r.problems.push_back(when + "orvane_external answered " + std::to_string(host.last_dispatch_result()) +
                         " for index " + std::to_string(c.call.function_index()));
  for (const std::string& f : faults)
    if (r.problems.size() < MAX_KEPT_MESSAGES) r.problems.push_back(when + f);
}

// The arrays first, every vector of them at its final size, so that the
// calls laid out afterwards can point at them.
void PreparedRun::Model::build() {
  for (const Population& p : shape.populations) {
    PopulationVars v{group_array(p.initial), group_array(p.mortality), {}, {}, {}, {}, {}, {}, {}, {}, 0, 0, 0};
    if (!p.migration.empty() || p.source >= 0) v.inflow = group_array(zeros(G));
    if (!p.data.empty()) v.data = group_array(zeros(G));
    if (!p.profile_durations.empty()) {
      v.profile = Array::of(width, p.profile_values, PROFILE);
      v.profile_durations = Array::of(width, p.profile_durations, PROFILE);
    }
    populations.push_back(std::move(v));
  }
  for (size_t q = 0; q < shape.populations.size(); ++q)
    if (shape.populations[q].source >= 0) populations[shape.populations[q].source].receivers.push_back(q);
  for (const Condition& c : shape.conditions)
    conditions.push_back(
        {group_array(zeros(G)), group_array(c.incidence), group_array(c.remission), group_array(c.mortality), {}, {}});
  for (const Chain& c : shape.chains) build_chain(c);
  for (const ConditionVars& c : conditions) condition_values.push_back(&c.target);
  for (const ChainVars& c : chains)
    for (const Array& row : c.target_rows) condition_values.push_back(&row);
  for (const Output& o : shape.outputs) {
    if (o.kind != OutputKind::Coprevalence) {
      coprevalences.emplace_back();
      continue;
    }
    size_t k = o.conditions.size();
    coprevalences.push_back(CoprevalenceVars{Array::of(width, zeros(k), CONDITION_LIST),
                                             Array::of(width, o.relationship, CONDITION_LIST)});
  }
  output_values.assign(shape.outputs.size(), NA);
  next.assign(shape.populations.size() * static_cast<size_t>(G), 0.0);
  scratch.assign(G, 0.0);
  build_calls();
  build_timed();
}

// A TimedInput for every series of the shape scenario and every field one
// of its variants changes, each once, with the array or slot the library
// reads its field from.
void PreparedRun::Model::build_timed() {
  std::vector<FieldRef> fields;
  for (const SeriesInput& in : shape.series) fields.push_back(in.field);
  for (const Variant& v : shape.variants)
    for (const Change& c : v.changes)
      if (std::find(fields.begin(), fields.end(), c.ref()) == fields.end()) fields.push_back(c.ref());
  for (const FieldRef& f : fields) {
    TimedInput t;
    t.field = f;
    size_t n;
    field_constant(shape, f, n);
    t.now.assign(n, 0.0);
    switch (f.kind) {
      case DrawnField::Births: t.call = &populations[f.owner].control->call, t.slot = populations[f.owner].births_slot; break;
      case DrawnField::Mortality: t.array = &populations[f.owner].mortality; break;
      case DrawnField::ConditionIncidence: t.array = &conditions[f.owner].incidence; break;
      case DrawnField::ConditionRemission: t.array = &conditions[f.owner].remission; break;
      case DrawnField::ConditionMortality: t.array = &conditions[f.owner].mortality; break;
      case DrawnField::StageIncidence: t.array = &chains[f.owner].incidence_rows[f.stage]; break;
      case DrawnField::StageRemission: t.array = &chains[f.owner].remission_rows[f.stage]; break;
      case DrawnField::StageProgression: t.array = &chains[f.owner].progression_rows[f.stage]; break;
      case DrawnField::StageMortality: t.array = &chains[f.owner].mortality_rows[f.stage]; break;
      case DrawnField::X25: t.call = &output_calls[f.owner].call, t.slot = COPREVALENCE_X25; break;
      case DrawnField::X75: t.call = &output_calls[f.owner].call, t.slot = COPREVALENCE_X75; break;
      default: break;  // migration and transfer rates: read by the host's equations alone
    }
    timed.push_back(std::move(t));
  }
  births_now.assign(populations.size(), nullptr);
  mortality_now.assign(populations.size(), nullptr);
  migration_now.assign(populations.size(), nullptr);
  transfer_now.assign(populations.size(), nullptr);
}

// The run's scenario's series and constants and its variant's changes into
// the TimedInputs, and the values the host's equations read pointed at
// them.
void PreparedRun::Model::bind_timed() {
  for (size_t p = 0; p < populations.size(); ++p) {
    const Population& pop = s->populations[p];
    births_now[p] = &pop.births;
    mortality_now[p] = pop.mortality.data();
    migration_now[p] = pop.migration.data();
    transfer_now[p] = pop.transfer_rate.data();
  }
  for (TimedInput& t : timed) {
    const SeriesInput* in = s->series_of(t.field);
    t.series = in != nullptr ? &in->series : nullptr;
    size_t n;
    t.constant = field_constant(*s, t.field, n);
    t.segment = 0;
    t.changes.clear();
    if (variant != nullptr)
      for (const Change& c : variant->changes)
        if (c.ref() == t.field) t.changes.push_back(&c);
    t.change_segments.assign(t.changes.size(), 0);
    const double* now = t.now.data();
    switch (t.field.kind) {
      case DrawnField::Births: births_now[t.field.owner] = now; break;
      case DrawnField::Mortality: mortality_now[t.field.owner] = now; break;
      case DrawnField::Migration: migration_now[t.field.owner] = now; break;
      case DrawnField::TransferRate: transfer_now[t.field.owner] = now; break;
      default: break;
    }
  }
}

// The one place where an input's value at a step is made: its series'
// value at the step (or its constant), then the run's variant's changes of
// it in order (variants.h), then written where the library reads it.  A
// series of equal values copies them, so it gives the constant scenario's
// bits, and a change of weight 0 leaves the value as it is.
void PreparedRun::Model::fill_input(TimedInput& in, int64_t step) {
  const size_t n = in.now.size();
  if (in.series != nullptr) series_values(*in.series, step, in.segment, in.now.data(), n);
  else std::copy(in.constant, in.constant + n, in.now.begin());
  for (size_t k = 0; k < in.changes.size(); ++k)
    apply_change(*in.changes[k], step, in.now.data(), n, in.change_segments[k], scratch.data());
  if (in.array != nullptr)
    in.array->set_values(in.now.data(), n);
  else if (in.call != nullptr)
    in.call->set_scalar(in.slot, in.now[0]);
}

void PreparedRun::Model::build_chain(const Chain& c) {
  int32_t C = static_cast<int32_t>(c.stages.size());
  auto table = [&](std::vector<double> Stage::*field) {
    Array a(width, {C, G}, {STAGE, AGE});
    std::vector<double> v;
    for (const Stage& st : c.stages) v.insert(v.end(), (st.*field).begin(), (st.*field).end());
    a.set_values(v);
    return a;
  };
  Array target(width, {C, G}, {STAGE, AGE});
  target.set_values(zeros(static_cast<size_t>(C) * G));
  ChainVars v{target, table(&Stage::incidence), table(&Stage::remission), table(&Stage::progression),
              table(&Stage::mortality), {}, {}, {}, {}, {}, {}, {}};
  auto rows = [&](const Array& a, std::vector<Array>& out) {
    for (int32_t r = 0; r < C; ++r) out.push_back(a.view(static_cast<size_t>(r) * G, {C, G}, {STAGE, AGE}));
  };
  rows(v.target, v.target_rows);
  rows(v.incidence, v.incidence_rows);
  rows(v.remission, v.remission_rows);
  rows(v.progression, v.progression_rows);
  rows(v.mortality, v.mortality_rows);
  chains.push_back(std::move(v));
}

// Every call of a time step, with the scalars of the prepared scenario; a
// run's own values reach them in load_values.
void PreparedRun::Model::build_calls() {
  double groups = G;
  for (size_t p = 0; p < populations.size(); ++p) {
    const Population& pop = shape.populations[p];
    PopulationVars& v = populations[p];
    double want_cum = pop.accumulate ? 1.0 : 0.0;
    std::vector<Arg> args{&v.level, &durations};
    if (v.profile) {
      args.insert(args.end(), {&*v.profile, &*v.profile_durations, pop.births, groups,
                               static_cast<double>(pop.profile_values.size()), want_cum});
    } else if (pop.source >= 0) {
      args.insert(args.end(), {&*v.inflow, &populations[pop.source].level, pop.births, groups, want_cum});
    } else if (v.inflow) {
      args.insert(args.end(), {&*v.inflow, pop.births, groups, want_cum});
    } else {
      args.insert(args.end(), {pop.births, groups, want_cum});
    }
    // The control's scalars follow its vectors: births first, want_cum last.
    v.births_slot = static_cast<int>(std::count_if(args.begin(), args.end(), [](const Arg& a) {
      return std::holds_alternative<const Array*>(a);
    }));
    v.want_cum_slot = static_cast<int>(args.size()) - 1;
    v.shift = make_call("COHORT SHIFT", {&v.level}, pop.name);
    v.control = make_call(control_function(pop), args, pop.name);
    if (v.data) v.adjust = make_call("COHORT ADJUST", {&v.level, &*v.data}, pop.name);
  }
  for (size_t c = 0; c < conditions.size(); ++c) {
    const Condition& cond = shape.conditions[c];
    ConditionVars& v = conditions[c];
    v.shift = make_call("COHORT SHIFT", {&v.target}, cond.name);
    v.prevalence = make_call("COHORT SS PREVALENCE COMP",
                             {&v.target, &populations[cond.population].level, &v.incidence, &v.remission,
                              &v.mortality, &durations, groups},
                             cond.name);
  }
  for (size_t c = 0; c < chains.size(); ++c) {
    const Chain& chain = shape.chains[c];
    ChainVars& v = chains[c];
    const Array& pop = populations[chain.population].level;
    for (size_t r = 0; r < chain.stages.size(); ++r) {
      const std::string& name = chain.stages[r].name;
      v.shifts.push_back(make_call("COHORT SHIFT", {&v.target_rows[r]}, name));
      v.prevalences.push_back(make_call("COHORT SSMC PREVALENCE COMP",
                                        {&v.target_rows[r], &pop, &v.incidence_rows[r], &v.remission_rows[r],
                                         &v.progression_rows[r], &v.mortality_rows[r], &durations},
                                        name));
    }
  }
  for (size_t i = 0; i < shape.outputs.size(); ++i) {
    const Output& o = shape.outputs[i];
    PopulationVars& pop = populations[o.population];
    if (o.kind == OutputKind::Count) {
      output_calls.push_back(make_call("COHORT COUNT", {&pop.level, o.from, o.to}, o.name));
    } else if (o.kind == OutputKind::LifeExpectancy) {
      output_calls.push_back(
          make_call("COMPUTE LIFE EXPECTANCY", {&pop.mortality, &durations, static_cast<double>(G)}, o.name));
    } else {
      CoprevalenceVars& v = *coprevalences[i];
      output_calls.push_back(
          make_call("COMPUTE COPREVALENCE", {&v.prevalence, &v.relationship, 0.0, o.x25, o.x75}, o.name));
    }
  }
  if (!band_edges.empty())
    for (size_t p = 0; p < populations.size(); ++p)
      profile_counts.push_back(make_call("COHORT COUNT", {&populations[p].level, 0.0, 0.0}, shape.populations[p].name));
}

// The run's values into the host's arrays and the calls' scalars, as a
// fresh model would start with them.
void PreparedRun::Model::load_values() {
  const Scenario& sc = *s;
  set_all(durations, sc.durations);
  for (size_t p = 0; p < populations.size(); ++p) {
    const Population& pop = sc.populations[p];
    PopulationVars& v = populations[p];
    set_all(v.level, pop.initial);
    set_all(v.mortality, pop.mortality);
    if (v.inflow) set_zero(*v.inflow, G);
    if (v.data) set_zero(*v.data, G);
    if (v.profile) {
      set_all(*v.profile, pop.profile_values);
      set_all(*v.profile_durations, pop.profile_durations);
    }
    v.control->call.set_scalar(v.births_slot, pop.births);
    v.control->call.set_scalar(v.want_cum_slot, pop.accumulate ? 1.0 : 0.0);
    v.next_observation = 0;
  }
  for (size_t c = 0; c < conditions.size(); ++c) {
    const Condition& cond = sc.conditions[c];
    ConditionVars& v = conditions[c];
    set_zero(v.target, G);
    set_all(v.incidence, cond.incidence);
    set_all(v.remission, cond.remission);
    set_all(v.mortality, cond.mortality);
  }
  for (size_t c = 0; c < chains.size(); ++c) {
    const Chain& chain = sc.chains[c];
    ChainVars& v = chains[c];
    for (size_t r = 0; r < chain.stages.size(); ++r) {
      const Stage& st = chain.stages[r];
      set_zero(v.target_rows[r], G);
      set_all(v.incidence_rows[r], st.incidence);
      set_all(v.remission_rows[r], st.remission);
      set_all(v.progression_rows[r], st.progression);
      set_all(v.mortality_rows[r], st.mortality);
    }
  }
  for (size_t i = 0; i < sc.outputs.size(); ++i) {
    const Output& o = sc.outputs[i];
    testhost::Call& call = output_calls[i].call;
    if (o.kind == OutputKind::Count) {
      call.set_scalar(COUNT_FROM, o.from);
      call.set_scalar(COUNT_TO, o.to);
    } else if (o.kind == OutputKind::Coprevalence) {
      CoprevalenceVars& v = *coprevalences[i];
      set_zero(v.prevalence, o.conditions.size());
      set_all(v.relationship, o.relationship);
      call.set_scalar(COPREVALENCE_X25, o.x25);
      call.set_scalar(COPREVALENCE_X75, o.x75);
    }
  }
  output_values.assign(sc.outputs.size(), NA);
  bind_timed();
}

void PreparedRun::Model::compute_inflows() {
  for (size_t p = 0; p < populations.size(); ++p) {
    const Population& pop = s->populations[p];
    if (!populations[p].inflow) continue;
    const double* migration = migration_now[p];
    const double* transfer = transfer_now[p];
    for (int32_t g = 0; g < G; ++g) {
      double in = pop.migration.empty() ? 0.0 : migration[g];
      if (pop.source >= 0) in += transfer[g] * populations[pop.source].level.get(g);
      populations[p].inflow->set(g, in);
    }
  }
}

// The left sum of the horizon's totals: this step's people, held over the
// step's dt.
void PreparedRun::Model::add_to_horizon() {
  size_t k = 0;
  for (const PopulationVars& p : populations) horizon[k++] += s->dt * sum(p.level, G);
  for (const Array* c : condition_values) horizon[k++] += s->dt * sum(*c, G);
}

// Observation times are strictly increasing steps, so the next one to use
// is the only one that can fall on this step.
void PreparedRun::Model::adjust(size_t p, int64_t step) {
  const Population& pop = s->populations[p];
  PopulationVars& v = populations[p];
  if (v.next_observation >= pop.data.size() || pop.data[v.next_observation].step != step) return;
  const Observation& ob = pop.data[v.next_observation++];
  for (int32_t g = 0; g < G; ++g) v.data->set(g, ob.values[g] ? *ob.values[g] : NA);
  call(*v.adjust);
}

void PreparedRun::Model::run_chain(size_t c) {
  ChainVars& v = chains[c];
  for (size_t r = 0; r < v.shifts.size(); ++r) {
    call(v.shifts[r]);
    call(v.prevalences[r]);
  }
}

void PreparedRun::Model::outputs() {
  for (size_t i = 0; i < s->outputs.size(); ++i) {
    const Output& o = s->outputs[i];
    if (o.kind == OutputKind::Coprevalence) {
      CoprevalenceVars& v = *coprevalences[i];
      for (size_t k = 0; k < o.conditions.size(); ++k) v.prevalence.set(k, sum(*condition_values[o.conditions[k]], G));
      output_calls[i].call.set_scalar(COPREVALENCE_TOTAL, sum(populations[o.population].level, G));
    }
    output_values[i] = call(output_calls[i]);
  }
}

void PreparedRun::Model::evaluate(int64_t step) {
  time = s->time_at(step);
  host.set_time(time);
  for (TimedInput& in : timed) fill_input(in, step);
  for (size_t p = populations.size(); p-- > 0;) call(*populations[p].shift);
  compute_inflows();
  for (size_t p = 0; p < populations.size(); ++p) call(*populations[p].control);
  for (size_t p = 0; p < populations.size(); ++p)
    if (populations[p].adjust) adjust(p, step);
  for (ConditionVars& v : conditions) {
    call(*v.shift);
    call(*v.prevalence);
  }
  for (size_t c = 0; c < chains.size(); ++c) run_chain(c);
  outputs();
}

// Into a report of an earlier run, its storage reused.
void PreparedRun::Model::record(Report& r) {
  r.time = time;
  r.populations.resize(populations.size());
  for (size_t p = 0; p < populations.size(); ++p) {
    r.populations[p].resize(G);
    for (int32_t g = 0; g < G; ++g) r.populations[p][g] = populations[p].level.get(g);
  }
  r.conditions.resize(condition_values.size());
  for (size_t c = 0; c < condition_values.size(); ++c) {
    r.conditions[c].resize(G);
    for (int32_t g = 0; g < G; ++g) r.conditions[c][g] = condition_values[c]->get(g);
  }
  r.outputs.assign(output_values.begin(), output_values.end());
  r.profiles.resize(profile_counts.size());
  for (size_t p = 0; p < profile_counts.size(); ++p) count_profile(p, r.profiles[p]);
}

// After the time's equations the conveyor is as the time's shift left it:
// what the report's groups show, band by band.
void PreparedRun::Model::count_profile(size_t p, std::vector<double>& counts) {
  ModelCall& count = profile_counts[p];
  counts.resize(band_edges.size() - 1);
  for (size_t b = 0; b + 1 < band_edges.size(); ++b) {
    count.call.set_scalar(COUNT_FROM, band_edges[b]);
    count.call.set_scalar(COUNT_TO, band_edges[b + 1]);
    counts[b] = call(count);
  }
}

// Euler step: every flow from the state at this time, then all levels move.
void PreparedRun::Model::integrate() {
  for (size_t p = 0; p < populations.size(); ++p) {
    const Population& pop = s->populations[p];
    const Array& level = populations[p].level;
    const double* mortality = mortality_now[p];
    const double* migration = migration_now[p];
    const double* transfer = transfer_now[p];
    double* n = &next[p * G];
    for (int32_t g = 0; g < G; ++g) {
      double v = level.get(g);
      double flow = -mortality[g] * v + (g == 0 ? *births_now[p] : 0.0);
      if (!pop.migration.empty()) flow += migration[g];
      if (pop.source >= 0) flow += transfer[g] * populations[pop.source].level.get(g);
      for (size_t q : populations[p].receivers) flow -= transfer_now[q][g] * v;
      n[g] = v + s->dt * flow;
    }
  }
  for (size_t p = 0; p < populations.size(); ++p)
    for (int32_t g = 0; g < G; ++g) populations[p].level.set(g, next[p * G + g]);
}

// One run of s, which fits the records, with the host checking the given
// calls' records after each call or not at all.
void PreparedRun::Model::run(const Scenario& sc, const Variant* v, RunResult& r, testhost::Checks checks) {
  s = &sc;
  result = &r;
  r.messages.clear();
  r.message_count = 0;
  r.problems.clear();
  variant = v;
  load_values();
  horizon.assign(populations.size() + condition_values.size(), 0.0);
  host.library().take_faults();  // only the run's own faults are reported
  host.clear_messages();
  host.set_checks(checks);
  host.set_dt(sc.dt);
  host.setup();
  r.reports.resize(report_count(sc));
  size_t reported = 0;
  bool numbers = true;  // every reported value so far is a number
  for (int64_t step = 0; step <= sc.steps; ++step) {
    evaluate(step);
    if (step % sc.report_every == 0 || step == sc.steps) {
      Report& rep = r.reports[reported++];
      record(rep);
      std::string problem = numbers ? not_a_number(sc, rep, width) : std::string();
      if (!problem.empty()) {
        r.problems.push_back(problem);
        numbers = false;
      }
    }
    if (step < sc.steps) {
      add_to_horizon();
      integrate();
    }
  }
  assert(reported == r.reports.size());
  r.horizon.assign(horizon.begin(), horizon.end());
  host.shutdown();
  host.set_checks(testhost::Checks::EveryCall);
  result = nullptr;
}

// The first call, in the order of a time step, whose records (slots, the
// vectors' guard zones and records, the GV) no longer hold what the host
// put there; null when all do.
const ModelCall* PreparedRun::Model::first_changed_call() const {
  auto changed = [&](const ModelCall& c) { return !host.records_intact(c.call); };
  for (const PopulationVars& v : populations)
    for (const std::optional<ModelCall>* c : {&v.shift, &v.control, &v.adjust})
      if (*c && changed(**c)) return &**c;
  for (const ConditionVars& v : conditions)
    for (const std::optional<ModelCall>* c : {&v.shift, &v.prevalence})
      if (changed(**c)) return &**c;
  for (const ChainVars& v : chains)
    for (size_t r = 0; r < v.shifts.size(); ++r)
      for (const ModelCall* c : {&v.shifts[r], &v.prevalences[r]})
        if (changed(*c)) return c;
  for (const std::vector<ModelCall>* list : {&output_calls, &profile_counts})
    for (const ModelCall& c : *list)
      if (changed(c)) return &c;
  return nullptr;
}

PreparedRun::PreparedRun(const Scenario& shape, testhost::Host& host, const std::vector<CatalogueEntry>& catalogue,
                         RunOptions options)
    : shape_(shape), host_(host), catalogue_(catalogue), options_(options) {
  prepare();
}

PreparedRun::~PreparedRun() = default;

// Fresh records: also after a run in which the library wrote where it should
// not, whose guard zones and records stay changed and whose faults were
// noted once already.
void PreparedRun::prepare() {
  model_ = std::make_unique<Model>(shape_, host_, catalogue_);
  if (options_.age_profiles) model_->band_edges = age_band_edges(shape_);
  model_->build();
}

bool PreparedRun::run(RunResult& result) { return run(shape_, result, nullptr); }

// Checked after the run, a run whose records changed is made again on fresh
// records with every call checked: the library's runs are independent (each
// between simulation_setup and simulation_shutdown) and its results follow
// from the inputs, so the second run writes where the first did, and its
// result names the call and the time as a single run's would.
bool PreparedRun::run(const Scenario& s, RunResult& result, const Variant* variant) {
  if (&s != &shape_ && !same_shape(shape_, s)) {
    result = RunResult{};
    result.problems.push_back("the scenario " + s.file + " does not have the shape of the prepared " + shape_.file +
                              "; nothing was run");
    return false;
  }
  bool after_run = options_.checks == GuardChecks::AfterRun;
  model_->run(s, variant, result, after_run ? testhost::Checks::None : testhost::Checks::EveryCall);
  const ModelCall* changed = after_run ? model_->first_changed_call() : nullptr;
  if (changed != nullptr) {
    std::string what = std::string(changed->function) + " on \"" + *changed->subject + "\"";
    prepare();
    model_->run(s, variant, result, testhost::Checks::EveryCall);
    if (result.problems.empty())
      result.problems.push_back("after the run, the records of a call of " + what +
                                " had changed, but not when the run was made again with every call checked");
    model_->faulted = true;
  }
  if (model_->faulted) prepare();
  return true;
}

namespace {

bool sizes(const std::vector<double>& v, size_t n) { return v.size() == n; }
bool sizes_or_none(const std::vector<double>& v, size_t n) { return v.empty() || v.size() == n; }

bool same_population_shape(const Population& a, const Population& b, size_t G) {
  if (a.name != b.name || a.source != b.source || a.migration.empty() != b.migration.empty() ||
      a.profile_durations.size() != b.profile_durations.size() || a.data.size() != b.data.size())
    return false;
  for (size_t i = 0; i < a.data.size(); ++i)
    if (a.data[i].step != b.data[i].step || b.data[i].values.size() != G) return false;
  return sizes(b.initial, G) && sizes(b.mortality, G) && sizes_or_none(b.migration, G) &&
         sizes(b.profile_values, b.profile_durations.size()) && (b.source < 0 || sizes(b.transfer_rate, G));
}

bool same_chain_shape(const Chain& a, const Chain& b, size_t G) {
  if (a.name != b.name || a.population != b.population || a.stages.size() != b.stages.size()) return false;
  for (size_t r = 0; r < a.stages.size(); ++r) {
    const Stage& st = b.stages[r];
    if (a.stages[r].name != st.name || !sizes(st.incidence, G) || !sizes(st.remission, G) ||
        !sizes(st.progression, G) || !sizes(st.mortality, G))
      return false;
  }
  return true;
}

bool same_output_shape(const Output& a, const Output& b) {
  return a.name == b.name && a.kind == b.kind && a.population == b.population && a.conditions == b.conditions &&
         a.relationship.size() == b.relationship.size();
}

// b's values fit the records laid out for a (the sizes of b's values are
// checked against a's groups, a's own are taken as they are).
bool fits(const Scenario& a, const Scenario& b) {
  size_t G = a.groups();
  if (a.start != b.start || a.dt != b.dt || a.steps != b.steps || a.report_every != b.report_every ||
      b.groups() != G || a.group_names != b.group_names || a.populations.size() != b.populations.size() ||
      a.conditions.size() != b.conditions.size() || a.chains.size() != b.chains.size() ||
      a.outputs.size() != b.outputs.size())
    return false;
  for (size_t p = 0; p < a.populations.size(); ++p)
    if (!same_population_shape(a.populations[p], b.populations[p], G)) return false;
  for (size_t c = 0; c < a.conditions.size(); ++c) {
    const Condition& x = a.conditions[c];
    const Condition& y = b.conditions[c];
    if (x.name != y.name || x.population != y.population || !sizes(y.incidence, G) || !sizes(y.remission, G) ||
        !sizes(y.mortality, G))
      return false;
  }
  for (size_t c = 0; c < a.chains.size(); ++c)
    if (!same_chain_shape(a.chains[c], b.chains[c], G)) return false;
  for (size_t i = 0; i < a.outputs.size(); ++i)
    if (!same_output_shape(a.outputs[i], b.outputs[i])) return false;
  // The same inputs change over time, each with a value per group or one.
  if (a.series.size() != b.series.size()) return false;
  for (size_t i = 0; i < a.series.size(); ++i) {
    const Series& y = b.series[i].series;
    size_t n;
    field_constant(a, a.series[i].field, n);
    if (!(a.series[i].field == b.series[i].field) || y.knots() == 0 || y.steps.size() != y.knots() ||
        !(y.width == 1 || y.width == n) || y.values.size() != y.width * y.knots())
      return false;
  }
  return true;
}

}  // namespace

bool same_shape(const Scenario& a, const Scenario& b) { return fits(a, b) && fits(b, a); }

RunResult run_scenario(const Scenario& s, testhost::Host& host, const std::vector<CatalogueEntry>& catalogue,
                       bool age_profiles) {
  RunOptions options;
  options.age_profiles = age_profiles;
  PreparedRun prepared(s, host, catalogue, options);
  RunResult result;
  prepared.run(result);
  return result;
}

bool run_variants(PreparedRun& prepared, const Scenario& s, std::vector<RunResult>& results) {
  results.resize(s.variants.size() + 1);
  if (!prepared.run(s, results[0])) return false;
  for (size_t v = 0; v < s.variants.size(); ++v) prepared.run(s, results[v + 1], &s.variants[v]);
  return true;
}

std::vector<RunResult> run_scenario_variants(const Scenario& s, testhost::Host& host,
                                             const std::vector<CatalogueEntry>& catalogue, bool age_profiles) {
  RunOptions options;
  options.age_profiles = age_profiles;
  PreparedRun prepared(s, host, catalogue, options);
  std::vector<RunResult> results;
  run_variants(prepared, s, results);
  return results;
}

}  // namespace orvext_host
