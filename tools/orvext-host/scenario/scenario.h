// A model scenario: the time axis, the age groups, the aging populations,
// the conditions and the outputs of one run, read from a JSON file and
// checked completely before anything reaches the library.
//
// Units: every rate is per model time unit (the unit of time.dt), every
// count is people, every age and duration is in model time units.
#ifndef ORVEXT_HOST_SCENARIO_H
#define ORVEXT_HOST_SCENARIO_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scenario/series.h"
#include "scenario/uncertainty.h"
#include "scenario/variants.h"

namespace orvext_host {

// Observed values of a population's age groups at one time; a missing
// value (JSON null) leaves that group to the model.
struct Observation {
  double time;                                 // on the time axis
  int64_t step;                                // the step whose time it is
  std::vector<std::optional<double>> values;   // one per age group
};

struct Population {
  std::string name;
  std::vector<double> initial;            // people per group at the start
  double births = 0;                      // people per time unit entering at age 0
  std::vector<double> mortality;          // deaths per person per time unit, per group
  std::vector<double> migration;          // people per time unit into each group; empty: none
  bool accumulate = true;                 // the last group keeps everybody who reaches it
  std::vector<double> profile_durations;  // finer initial age profile; empty: none
  std::vector<double> profile_values;     //   its people per profile group
  std::vector<Observation> data;          // observed values, in time order
  int source = -1;                        // the population a transfer draws from, or -1
  std::vector<double> transfer_rate;      //   moved per person of the source per time unit
};

// How the host calls the library for one population.
const char* control_function(const Population& p);

struct Condition {  // acquired by incidence: COHORT SS PREVALENCE COMP
  std::string name;
  int population;  // index into Scenario::populations
  std::vector<double> incidence, remission, mortality;  // per time unit, per group
};

struct Stage {  // one row of a chain: COHORT SSMC PREVALENCE COMP
  std::string name;
  std::vector<double> incidence, remission, progression, mortality;
};

struct Chain {
  std::string name;
  int population;
  std::vector<Stage> stages;  // in progression order
};

enum class OutputKind { Count, LifeExpectancy, Coprevalence };

struct Output {
  std::string name;
  OutputKind kind;
  int population;            // counted, or whose mortality and total are used
  double from = 0, to = 0;   // Count: ages
  std::vector<int> conditions;       // Coprevalence: indices into Scenario::condition_names()
  std::vector<double> relationship;  //   one code per condition
  double x25 = 0, x75 = 0;           //   prevalence per group at which the weight is 1/4, 3/4
};

const char* output_function(OutputKind k);

// An input given as a time series in place of its constant.  The field's
// constant keeps the series' value at time.start (the value the checks of
// a single number and the report's first values see); a run takes the
// series' value at every step instead.
struct SeriesInput {
  FieldRef field;      // which input; at most one SeriesInput per field
  std::string path;    // the field as the file writes it: "conditions[0].incidence"
  Series series;       // width 1 or the groups; placed on the scenario's time axis
};

struct Scenario {
  std::string file;   // where it came from, for messages and the report
  std::string title;
  double start = 0, stop = 0, dt = 0, report_interval = 0;
  std::string time_unit;
  int64_t steps = 0;         // dt steps from start to stop
  int64_t report_every = 0;  // steps between reports
  std::vector<std::string> group_names;
  std::vector<double> durations;  // model time units per group
  std::vector<Population> populations;
  std::vector<Condition> conditions;
  std::vector<Chain> chains;
  std::vector<Output> outputs;
  std::vector<std::string> population_paths;  // each population's path in the file: "population", "populations[1]"
  std::vector<int> transfer_receivers;        // the population each transfers[i] feeds
  std::optional<Uncertainty> uncertainty;     // the drawn inputs, when the file has them
  std::vector<SeriesInput> series;            // the inputs that change over time, in the file's order
  std::vector<DataFile> data_files;           // the CSV files the series read, each once, as read
  std::vector<Variant> variants;              // the interventions compared with the base, in the file's order

  size_t groups() const { return durations.size(); }
  double time_at(int64_t step) const { return start + static_cast<double>(step) * dt; }
  // Every condition by name: the conditions first, then the stages of
  // each chain in order.  Output::conditions indexes this list.
  std::vector<std::string> condition_names() const;
  int condition_population(int index) const;  // of condition_names()[index]
  // The catalogue functions this scenario calls.
  std::vector<std::string> functions_needed() const;
  // The series of a field, or null when the field is its constant.
  const SeriesInput* series_of(FieldRef f) const;
  SeriesInput* series_of(FieldRef f);
};

// A field's constant values: its one value per age group, or (births,
// x25, x75) its one number, with their count in n.
double* field_constant(Scenario& s, FieldRef f, size_t& n);
const double* field_constant(const Scenario& s, FieldRef f, size_t& n);

// A field's value in group g (0 for a field of one number) at a time: its
// series' there, else its constant.  For checks, not for a run's steps.
double field_value_at(const Scenario& s, FieldRef f, size_t g, double time);

// The times at which a sum or difference of the fields, each constant or
// linear or flat between its knots, takes its extremes over the run, in
// increasing order: time.start, and when one of them is a series,
// time.stop and every knot of their series between the two.
std::vector<double> check_times(const Scenario& s, const std::vector<FieldRef>& fields);


struct LoadResult {
  std::optional<Scenario> scenario;
  std::string error;  // "<file>: <field>: <what was expected>" when scenario is empty
};

// Reads and checks a scenario.  `file` names it in messages; the CSV files
// its series name are read from the directory of `file`, or, with
// `carried`, only from those texts (a merge reads the files a shard carries).
LoadResult parse_scenario(const std::string& text, const std::string& file,
                          const std::vector<DataFile>* carried = nullptr);
LoadResult load_scenario_file(const std::string& path);

// The scenario run when none is given (examples/default.json, built in).
extern const char* const default_scenario_text;
LoadResult load_default_scenario();

}  // namespace orvext_host

#endif
