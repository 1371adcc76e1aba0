// Interventions: the variants of a scenario.  A variant is the scenario
// with a few of its fields changed from given times on; a run of a variant
// is a full run of the model on the same records as the base (the scenario
// as the file gives it), so that the two can be compared time by time.
//
// A change names a field in the form the scenario's messages and the
// uncertainty inputs use ("population.mortality", "populations[1].births",
// "conditions[0].incidence", "chains[0].stages[1].progression",
// "transfers[0].rate", "outputs[4].x25").  Its value at step k of a run:
//
//   w(k)     the change's weight: 0 before its start step, 1 from its
//            start on when it has no phase-in, else (k - start) / P over
//            the P steps of its phase-in and 1 from start + P on;
//   multiply v -> v                    where w = 0
//                 v * f                where w = 1
//                 v * (1 + (f - 1) w)  in between;
//   replace  v -> v                    where w = 0
//                 r                    where w = 1
//                 v + w (r - v)        in between, kept within [v, r]
//                                      (the linear step of a series, so
//                                      that a phased replace of a constant
//                                      is, bit for bit, the series whose
//                                      knots are v at the start and r at
//                                      its end);
// where v is the field's value at step k before the change (the base's,
// or what the variant's earlier changes of the field made of it) and r
// the replacement at step k (a value, or a series' value at that step).
// Changes of one field apply in the order the variant lists them.
//
// With drawn inputs (--runs), a variant's changes apply to the run's
// drawn scenario: a multiply keeps the draw's effect (the field drawn,
// then multiplied), a replace sets the field whatever was drawn for it
// once its weight is 1 and blends the drawn value into the replacement
// over its phase-in.
#ifndef ORVEXT_HOST_VARIANTS_H
#define ORVEXT_HOST_VARIANTS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "scenario/series.h"
#include "scenario/uncertainty.h"

namespace orvext_host {

struct Scenario;

enum class ChangeKind { Multiply, Replace };

struct Change {
  std::string path;               // "variants[0].changes[1]", for messages
  std::string field;              // the field's path as the file writes it: "conditions[0].incidence"
  DrawnField target;              // which kind of field
  int owner = 0, stage = 0;       // as UncertainInput::owner and ::stage
  bool per_group_field = false;   // the field has a value per age group (else one number)
  ChangeKind kind = ChangeKind::Multiply;
  std::vector<double> values;     // the factor or the replacement per age group (one for a field of one number)
  std::optional<Series> series;   // a replacement that changes over time (then `values` is empty)
  double from = 0;                // the time the change begins, on the time axis
  int64_t from_step = 0;          //   its step
  double phase_in = 0;            // the time over which its weight rises from 0 to 1; 0: at once
  int64_t phase_steps = 0;        //   in steps
  FieldRef ref() const { return {target, owner, stage}; }
};

struct Variant {
  std::string name;              // not "base", unique among the variants
  std::vector<Change> changes;   // in the file's order
};

// Reads the scenario's optional "variants" array; the rest of the scenario
// (its uncertainty inputs too) must have been read; a replacement series
// in a CSV file is read through `files`, as the scenario's own series are.
// Throws reader::Bad
// with the field's path, as the scenario's other readers do.
void read_variants(const nlohmann::json& root, Scenario& s, SeriesFiles& files);

// The change's weight at `step` (see above).
double change_weight(const Change& c, int64_t step);

// The field's values at `step` after change c: `v` holds the groups'
// values before it (one for a field of one number) and receives those
// after.  `segment` is the series' hint (series_values), kept by the
// caller between calls; `scratch` holds `groups` numbers.  Allocates
// nothing.
void apply_change(const Change& c, int64_t step, double* v, size_t groups, size_t& segment, double* scratch);

// The last step at which the change can still move its field's values
// (with constant values before it): the end of its phase-in, or its
// series' last knot; at most s.steps.
int64_t last_moving_step(const Scenario& s, const Change& c);

// The fields a variant changes, each once, in the order they first appear:
// the index in v.changes of each field's first change.
std::vector<size_t> changed_fields(const Variant& v);
bool same_field(const Change& a, const Change& b);

// The first reason the variant's changes make `s` (the base scenario, or a
// run's drawn scenario) one that cannot be run, checked at every step at
// which a changed value can change: the change ("variants[0].changes[1]",
// the first of its field's) and what is wrong ("conditions[0].incidence at
// 2035 gives 12 in group \"80+\", expected ..."); both empty when none.
struct VariantProblem {
  std::string change, text;
};
VariantProblem check_variant(const Scenario& s, const Variant& v);

}  // namespace orvext_host

#endif
