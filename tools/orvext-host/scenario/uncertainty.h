// The uncertain inputs of a scenario: which fields are drawn, from which
// distributions, and how a run's draws make that run's scenario.
//
// A run is numbered 1 .. N; run 0 is the base run, the scenario as the file
// gives it.  A dimension is one drawn number per run: an input drawn once
// for all groups has one, an input drawn per group has one per group.
#ifndef ORVEXT_HOST_UNCERTAINTY_H
#define ORVEXT_HOST_UNCERTAINTY_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "scenario/distributions.h"
#include "scenario/sampling.h"

namespace orvext_host {

struct Scenario;

// The scenario fields an input can draw; all but Initial may also be
// given as a time series (scenario.h: SeriesInput).
enum class DrawnField {
  Initial, Births, Mortality, Migration,                // of a population
  ConditionIncidence, ConditionRemission, ConditionMortality,
  StageIncidence, StageRemission, StageProgression, StageMortality,
  TransferRate,                                         // of a transfer (kept on its receiver)
  X25, X75,                                             // of a coprevalence output
};

// One field of one scenario: which kind, and whose.
struct FieldRef {
  DrawnField kind = DrawnField::Births;
  int owner = 0;  // the population, condition, chain, transfer's receiver or output
  int stage = 0;  // the chain's stage (0 for other fields)
  bool operator==(const FieldRef&) const = default;
};

struct UncertainInput {
  std::string path;     // "uncertainty.inputs[i]", for messages
  std::string field;    // the field's path as the file writes it: "conditions[0].incidence"
  DrawnField target;    // which kind of field
  int owner = 0;        // the population, condition, chain, transfer's receiver or output
  int stage = 0;        // the chain's stage
  bool per_group_field = false;  // the field has a value per age group
  bool per_group = false;        // one draw per group (else one for all)
  bool multiplier = true;        // the draw multiplies the field's value (else it is the value)
  bool clamp = false;            // a value outside the field's range is moved to its bound
  Distribution distribution;     // what the draw comes from
  int first_dimension = 0;       // its dimensions are first_dimension .. + dimensions() - 1
  int dimensions(size_t groups) const { return per_group ? static_cast<int>(groups) : 1; }
  FieldRef ref() const { return {target, owner, stage}; }
};

struct Uncertainty {
  uint64_t seed = 1;                                       // the sample's numbers follow from it alone
  SamplingMethod method = SamplingMethod::LatinHypercube;
  std::vector<UncertainInput> inputs;                      // in the file's order
  int dimensions = 0;                                      // drawn numbers per run, over all inputs
};

// A field an uncertainty input draws or a variant changes.
struct FieldEntry {
  std::string path;    // as the file names it: "chains[0].stages[1].progression"
  DrawnField target;   // which kind of field
  int owner, stage;    // as UncertainInput::owner and ::stage
  bool per_group;      // a value per age group (else one number)
};
// Every such field the scenario has, in the file's order.
std::vector<FieldEntry> drawable_fields(const Scenario& s);

// The entry of `fields` that the "field" key of the object `o` at `path`
// names, its text into `field`; else throws reader::Bad with `hint`, the
// fields it may name.
const FieldEntry& read_field(const nlohmann::json& o, const std::string& path, const std::vector<FieldEntry>& fields,
                             const char* hint, std::string& field);

// Whether the field may take values below 0 (migration, x25, x75).
bool may_be_negative(DrawnField f);

// The first value of the field `in` names that a run of s must not have,
// by the rules the reader holds the file's values to (its range, its rate
// bound with the rates that share it, what the whole run needs of it):
// "gives 12 in group \"80+\", expected ..." or "".
std::string field_problem(const Scenario& s, const UncertainInput& in);

const char* method_name(SamplingMethod m);  // "random", "latin_hypercube"

// The scenario of one run: `base` with the draws of `units` (one number in
// (0, 1) per dimension) applied in the order of the inputs, each clamped to
// its field's range when the input asks for it.  Returns the empty text and
// fills `out` and `drawn` (the drawn number of each dimension), or says
// which input made the run's scenario invalid: "run 7: uncertainty.inputs[0]
// (population.mortality) gives ...".
std::string draw_scenario(const Scenario& base, const std::vector<double>& units, int64_t run, Scenario& out,
                          std::vector<double>& drawn);

// The same, faster for one run after another: `out` must be `base` or a
// scenario made from it by draw_scenario or redraw_scenario, which differ
// from `base` in the drawn fields only; only those are reset and drawn.
std::string redraw_scenario(const Scenario& base, const std::vector<double>& units, int64_t run, Scenario& out,
                            std::vector<double>& drawn);

// The file's value of the input's field in group g (0 for a field that is
// one number).
double drawn_field_value(const Scenario& s, const UncertainInput& in, size_t g);

// The column name of each dimension: the field, and the group for a draw
// per group ("population.mortality[0-4]").
std::vector<std::string> dimension_names(const Scenario& s);

// "normal(mean 1, sd 0.1) as a multiplier, one draw for all groups, clamped".
std::string describe_input(const UncertainInput& in);

}  // namespace orvext_host

#endif
