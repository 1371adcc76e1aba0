/*
 * Runs one scenario by acting as the host of the library: it keeps levels and rates in host
 * arrays, calls the catalogue's functions at each time and moves the populations by Euler steps.
 * Model holds the state of a single run; build fills it, then each step is evaluate, record when a
 * report is due, and integrate. Within evaluate the populations come first, the conditions and
 * chains that read their levels next, and the outputs last. Library calls go through Model::call,
 * which gathers messages and faults into the result that run_scenario hands back.
 */
#include "simulation.h"

#include <cassert>
#include <optional>
#include <variant>

#include "age_profile.h"
#include "format.h"

namespace orvext_host {

namespace {

using testhost::Array;
using testhost::Width;
using Arg = testhost::Host::Arg;

// Subscript families: equal ids mean the same subscript to the library.
constexpr int32_t AGE = 1;             // the age groups: every level's last subscript
constexpr int32_t STAGE = 2;           // the stages of a chain
// Apart from AGE because a profile has its own number of groups, which control passes beside G.
constexpr int32_t PROFILE = 3;         // the groups of an initial profile
constexpr int32_t CONDITION_LIST = 4;  // the conditions of a coprevalence

// The host variables of one population.
struct PopulationVars {
  Array level;                    // people by age group: the aging level
  Array mortality;                // deaths per person per time unit, by group
  // Present when there is migration or a source population; control picks its argument list by
  // which of these optionals are set.
  std::optional<Array> inflow;    // inflow_everywhere: migration + transfers in, per time unit
  std::optional<Array> data;      // the observation of this time, NA where missing
  std::optional<Array> profile;   // init_lev
  std::optional<Array> profile_durations;  // init_time_in_group
};

// The target starts at zero and integrate does not step it; its values come from the library's
// calls in evaluate.
struct ConditionVars {
  Array target;  // people with the condition, by group (written by the library)
  Array incidence, remission, mortality;
};

// A chain's variables are two-dimensional, stage by age group; the library
// is called once per stage row with views that start at the row.
struct ChainVars {
  Array target, incidence, remission, progression, mortality;
  // Entry r of each list is the view that starts at stage r of the array of the same name.
  std::vector<Array> target_rows, incidence_rows, remission_rows, progression_rows, mortality_rows;
};

struct CoprevalenceVars {
  Array prevalence;    // people with each listed condition
  Array relationship;  // progre_prob
};

// Keeps references to the scenario, the host and the catalogue, so all three must outlive it.
struct Model {
  const Scenario& s;
  testhost::Host& host;
  const std::vector<CatalogueEntry>& catalogue;
  // width must stay declared before durations, whose initializer uses it: members are initialized
  // in the order of declaration.
  Width width;
  int32_t G;
  Array durations;  // time_in_group, shared by every level
  std::vector<PopulationVars> populations;
  std::vector<ConditionVars> conditions;
  std::vector<ChainVars> chains;
  // Empty for outputs of other kinds, so that the index of an output serves here too.
  std::vector<std::optional<CoprevalenceVars>> coprevalences;  // per output
  // Pointers into conditions and into the chains' target_rows: those vectors must not grow once
  // build has filled this one.
  std::vector<const Array*> condition_values;  // per Scenario::condition_names()
  std::vector<double> output_values;
  std::vector<double> band_edges;  // age_band_edges, when age profiles are counted; else empty
  // Set at the start of evaluate; messages, problems and reports are stamped with it.
  double time = 0;
  RunResult result;

  Model(const Scenario& sc, testhost::Host& h, const std::vector<CatalogueEntry>& cat)
      : s(sc), host(h), catalogue(cat), width(h.width()), G(static_cast<int32_t>(sc.groups())),
        durations(Array::of(width, sc.durations, AGE)) {}

  Array group_array(const std::vector<double>& v) const { return Array::of(width, v, AGE); }
  std::vector<double> zeros(size_t n) const { return std::vector<double>(n, 0.0); }

  double call(const char* function, const std::vector<Arg>& args, const std::string& subject);
  void build();
  void build_chain(const Chain& c);
  void evaluate(int64_t step);
  void compute_inflows();
  void control(size_t p);
  void adjust(size_t p, int64_t step);
  void run_chain(size_t c);
  void outputs();
  void record();
  std::vector<double> age_profile(size_t p);
  void integrate();
};

// Host::call takes its arguments as a list written out at the call; the
// model builds them as a vector, one per catalogue argument.
double host_call(testhost::Host& host, uint32_t index, const std::vector<Arg>& a) {
  // The length of a written-out list is fixed at compile time, hence a case per count. Eight is
  // the longest, used by control with an initial profile; a function with more arguments needs a
  // new case here.
  switch (a.size()) {
    case 1: return host.call(index, {a[0]});
    case 2: return host.call(index, {a[0], a[1]});
    case 3: return host.call(index, {a[0], a[1], a[2]});
    case 4: return host.call(index, {a[0], a[1], a[2], a[3]});
    case 5: return host.call(index, {a[0], a[1], a[2], a[3], a[4]});
    case 6: return host.call(index, {a[0], a[1], a[2], a[3], a[4], a[5]});
    case 7: return host.call(index, {a[0], a[1], a[2], a[3], a[4], a[5], a[6]});
    default: assert(a.size() == 8); return host.call(index, {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]});
  }
}

// Calls a catalogue function through the index the catalogue reported, and
// files every message it sends, and every fault the host saw (a write
// outside an argument, a wrong calling convention), with the time and the
// function.
double Model::call(const char* function, const std::vector<Arg>& args, const std::string& subject) {
  const CatalogueEntry* fn = find_function(catalogue, function);
  assert(fn != nullptr && fn->n_args == static_cast<int32_t>(args.size()));
  // The arrays come first and the numbers after them, split where the catalogue says.
  for (size_t i = 0; i < args.size(); ++i)
    assert(std::holds_alternative<const Array*>(args[i]) == (static_cast<int32_t>(i) < fn->n_vector_args));
  // Cleared before the call so that what is read afterwards comes from this call alone.
  host.clear_messages();
  double value = host_call(host, fn->index, args);
  for (const testhost::Message& m : host.messages()) {
    // The texts kept are bounded, while message_count goes on counting.
    if (result.messages.size() < MAX_KEPT_MESSAGES)
      result.messages.push_back({time, function, subject, m.code, m.text});
    ++result.message_count;
  }
  host.clear_messages();
  std::string when = "at " + format_number(time) + ", " + function + " on \"" + subject + "\": ";
  if (host.last_dispatch_result() != 1)
    result.problems.push_back(when + "orvane_external answered " + std::to_string(host.last_dispatch_result()) +
                              " for index " + std::to_string(fn->index));
  // Taken after each call, so that a fault is filed under the function that caused it.
  for (const std::string& f : host.library().take_faults())
    if (result.problems.size() < MAX_KEPT_MESSAGES) result.problems.push_back(when + f);
  return value;
}

void Model::build() {
  for (const Population& p : s.populations) {
    PopulationVars v{group_array(p.initial), group_array(p.mortality), {}, {}, {}, {}};
    // Zeros are enough here: compute_inflows fills the array before control first passes it on.
    if (!p.migration.empty() || p.source >= 0) v.inflow = group_array(zeros(G));
    if (!p.data.empty()) v.data = group_array(zeros(G));
    if (!p.profile_durations.empty()) {
      v.profile = Array::of(width, p.profile_values, PROFILE);
      v.profile_durations = Array::of(width, p.profile_durations, PROFILE);
    }
    populations.push_back(std::move(v));
  }
  for (const Condition& c : s.conditions)
    conditions.push_back(
        {group_array(zeros(G)), group_array(c.incidence), group_array(c.remission), group_array(c.mortality)});
  for (const Chain& c : s.chains) build_chain(c);
  // Taken after conditions and chains are complete, since growth would move the elements pointed
  // to. With two conditions and a chain of three stages, 0 and 1 are the conditions and 2 to 4 the
  // stages.
  for (const ConditionVars& c : conditions) condition_values.push_back(&c.target);
  for (const ChainVars& c : chains)
    for (const Array& row : c.target_rows) condition_values.push_back(&row);
  for (const Output& o : s.outputs) {
    if (o.kind != OutputKind::Coprevalence) {
      coprevalences.emplace_back();
      continue;
    }
    size_t k = o.conditions.size();
    coprevalences.push_back(CoprevalenceVars{Array::of(width, zeros(k), CONDITION_LIST),
                                             Array::of(width, o.relationship, CONDITION_LIST)});
  }
  // One slot per output, NA until outputs has computed it.
  output_values.assign(s.outputs.size(), NA);
}

void Model::build_chain(const Chain& c) {
  int32_t C = static_cast<int32_t>(c.stages.size());
  // Lays the stages end to end, so group g of stage r is element r * G + g. Each stage must give
  // exactly G values, or the later rows would be displaced.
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
              table(&Stage::mortality), {}, {}, {}, {}, {}};
  auto rows = [&](const Array& a, std::vector<Array>& out) {
    // Only the start moves, the shape stays that of the whole variable: with G = 5 the rows start
    // at 0, 5 and 10.
    for (int32_t r = 0; r < C; ++r) out.push_back(a.view(static_cast<size_t>(r) * G, {C, G}, {STAGE, AGE}));
  };
  rows(v.target, v.target_rows);
  rows(v.incidence, v.incidence_rows);
  rows(v.remission, v.remission_rows);
  rows(v.progression, v.progression_rows);
  rows(v.mortality, v.mortality_rows);
  chains.push_back(std::move(v));
}

void Model::compute_inflows() {
  for (size_t p = 0; p < populations.size(); ++p) {
    const Population& pop = s.populations[p];
    // A population without the array has neither migration nor a source, so there is nothing to
    // add up.
    if (!populations[p].inflow) continue;
    for (int32_t g = 0; g < G; ++g) {
      double in = pop.migration.empty() ? 0.0 : pop.migration[g];
      // With migration 3, a rate of 0.1 and 200 people in the source's group, the inflow is 23.
      // integrate works out the same terms anew from the levels as they stand at the end of the
      // evaluation.
      if (pop.source >= 0) in += pop.transfer_rate[g] * populations[pop.source].level.get(g);
      populations[p].inflow->set(g, in);
    }
  }
}

void Model::control(size_t p) {
  const Population& pop = s.populations[p];
  PopulationVars& v = populations[p];
  const char* fn = control_function(pop);
  double want_cum = pop.accumulate ? 1.0 : 0.0;
  double groups = G;
  // The list must match the function control_function chose, in count and order; Model::call
  // asserts the count. The source is tested before the plain inflow because a population with a
  // source has an inflow array too, and would otherwise lose the source's level from its
  // arguments.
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
  call(fn, args, pop.name);
}

void Model::adjust(size_t p, int64_t step) {
  const Population& pop = s.populations[p];
  for (const Observation& ob : pop.data) {
    // Observations are matched by step number, not by time; at a step without one the library is
    // not called.
    if (ob.step != step) continue;
    // Every group is written, so no value of an earlier observation stays behind in the shared
    // array.
    for (int32_t g = 0; g < G; ++g) populations[p].data->set(g, ob.values[g] ? *ob.values[g] : NA);
    call("COHORT ADJUST", {&populations[p].level, &*populations[p].data}, pop.name);
  }
}

void Model::run_chain(size_t c) {
  const Chain& chain = s.chains[c];
  ChainVars& v = chains[c];
  const Array& pop = populations[chain.population].level;
  // One stage at a time in the chain's order, its row shifted before it is computed. All stages
  // get the level of the same population.
  for (size_t r = 0; r < chain.stages.size(); ++r) {
    const std::string& name = chain.stages[r].name;
    call("COHORT SHIFT", {&v.target_rows[r]}, name);
    call("COHORT SSMC PREVALENCE COMP",
         {&v.target_rows[r], &pop, &v.incidence_rows[r], &v.remission_rows[r], &v.progression_rows[r],
          &v.mortality_rows[r], &durations},
         name);
  }
}

double sum(const Array& a, int32_t n) {
  double total = 0;
  for (int32_t g = 0; g < n; ++g) total += a.get(g);
  return total;
}

void Model::outputs() {
  for (size_t i = 0; i < s.outputs.size(); ++i) {
    const Output& o = s.outputs[i];
    PopulationVars& pop = populations[o.population];
    if (o.kind == OutputKind::Count) {
      output_values[i] = call("COHORT COUNT", {&pop.level, o.from, o.to}, o.name);
    } else if (o.kind == OutputKind::LifeExpectancy) {
      // Uses the death rates and durations, not the number of people.
      output_values[i] = call("COMPUTE LIFE EXPECTANCY", {&pop.mortality, &durations, static_cast<double>(G)}, o.name);
    } else {
      CoprevalenceVars& v = *coprevalences[i];
      // One total over the age groups per listed condition, in the order of o.conditions;
      // relationship shares the subscript and so has to follow the same order.
      for (size_t k = 0; k < o.conditions.size(); ++k) v.prevalence.set(k, sum(*condition_values[o.conditions[k]], G));
      output_values[i] =
          call("COMPUTE COPREVALENCE", {&v.prevalence, &v.relationship, sum(pop.level, G), o.x25, o.x75}, o.name);
    }
  }
}

void Model::evaluate(int64_t step) {
  // Comes before any call, as Model::call stamps what it files with this time.
  time = s.time_at(step);
  host.set_time(time);
  // From the last population to the first; the test before the decrement ends the unsigned count
  // at 0, also when there are none. All shifts are done before any level is read as a source.
  for (size_t p = populations.size(); p-- > 0;) call("COHORT SHIFT", {&populations[p].level}, s.populations[p].name);
  compute_inflows();
  // All populations are controlled before one is adjusted, so a control that is given a source's
  // level gets it without this step's adjustment.
  for (size_t p = 0; p < populations.size(); ++p) control(p);
  for (size_t p = 0; p < populations.size(); ++p) adjust(p, step);
  // After the adjustments, so that prevalence is computed against the levels they leave.
  for (size_t c = 0; c < conditions.size(); ++c) {
    const Condition& cond = s.conditions[c];
    ConditionVars& v = conditions[c];
    call("COHORT SHIFT", {&v.target}, cond.name);
    call("COHORT SS PREVALENCE COMP",
         {&v.target, &populations[cond.population].level, &v.incidence, &v.remission, &v.mortality, &durations,
          static_cast<double>(G)},
         cond.name);
  }
  for (size_t c = 0; c < chains.size(); ++c) run_chain(c);
  outputs();
}

void Model::record() {
  // The levels are those before integrate moves them, so a report shows the state at its own time.
  Report r{time, {}, {}, output_values, {}};
  for (const PopulationVars& v : populations) r.populations.push_back(v.level.values(G));
  for (const Array* a : condition_values) r.conditions.push_back(a->values(G));
  if (!band_edges.empty())
    for (size_t p = 0; p < populations.size(); ++p) r.profiles.push_back(age_profile(p));
  result.reports.push_back(std::move(r));
}

// After the time's equations the conveyor is as the time's shift left it:
// what the report's groups show, band by band.
std::vector<double> Model::age_profile(size_t p) {
  std::vector<double> counts;
  // Neighbouring edges make a band: edges 0, 5 and 10 give two counts, 0 to 5 and 5 to 10.
  for (size_t b = 0; b + 1 < band_edges.size(); ++b)
    counts.push_back(call("COHORT COUNT", {&populations[p].level, band_edges[b], band_edges[b + 1]},
                          s.populations[p].name));
  return counts;
}

// Euler step: every flow from the state at this time, then all levels move.
void Model::integrate() {
  // The new levels wait here until every population is done. Writing them at once would let a
  // population further on read a source already moved to the next time.
  std::vector<std::vector<double>> next;
  for (size_t p = 0; p < populations.size(); ++p) {
    const Population& pop = s.populations[p];
    std::vector<double> v = populations[p].level.values(G);
    std::vector<double> n(G);
    for (int32_t g = 0; g < G; ++g) {
      // With a death rate of 0.01, 1000 people and 50 births, the flow of group 0 is 40, and dt =
      // 0.5 takes it to 1020. No term moves people between age groups.
      double flow = -pop.mortality[g] * v[g] + (g == 0 ? pop.births : 0.0);
      if (!pop.migration.empty()) flow += pop.migration[g];
      if (pop.source >= 0) flow += pop.transfer_rate[g] * populations[pop.source].level.get(g);
      // The rates are kept by the receiver q; the same product is added to q's flow, so a transfer
      // neither makes nor loses people.
      for (const Population& q : s.populations)
        if (q.source == static_cast<int>(p)) flow -= q.transfer_rate[g] * v[g];
      n[g] = v[g] + s.dt * flow;
    }
    next.push_back(std::move(n));
  }
  for (size_t p = 0; p < populations.size(); ++p) populations[p].level.set_values(next[p]);
}

}  // namespace

RunResult run_scenario(const Scenario& s, testhost::Host& host, const std::vector<CatalogueEntry>& catalogue,
                       bool age_profiles) {
  Model m(s, host, catalogue);
  if (age_profiles) m.band_edges = age_band_edges(s);
  host.library().take_faults();  // only the run's own faults are reported
  m.build();
  host.set_dt(s.dt);
  host.setup();
  // Evaluates steps + 1 times, both ends included. With 10 steps and a report every 4, reports
  // come at 0, 4, 8 and 10; report_every must not be 0.
  for (int64_t step = 0; step <= s.steps; ++step) {
    m.evaluate(step);
    if (step % s.report_every == 0 || step == s.steps) m.record();
    // Left out after the last step, as no evaluation would follow it.
    if (step < s.steps) m.integrate();
  }
  host.shutdown();
  // A member is not moved by a plain return, so without std::move all the reports would be copied.
  return std::move(m.result);
}

}  // namespace orvext_host
