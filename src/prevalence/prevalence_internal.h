// What the parts of prevalence_comp share: the rates of one call and the
// two computations that fill a target record.
//
// Both computations rely on checks made before them: the target record is
// laid out, the population record has at least the target's groups and, in
// every group, at least the target's element count; each rate vector has a
// value for every group; for the progression computation the prior
// condition record is laid out exactly like the target and is neither the
// target nor the population.
#ifndef ORVEXT_PREVALENCE_INTERNAL_H
#define ORVEXT_PREVALENCE_INTERNAL_H

#include "prevalence.h"

struct PrevalenceRates {
  const VectorArg* incidence;    // per group, per time unit: people without the condition who acquire it
  const VectorArg* remission;    // per group, per time unit: people with it who lose it
  const VectorArg* progression;  // per group, read one row back (the prior condition's row); null for SS
  const VectorArg* mortality;    // per group, per time unit: people with it who die
  double dt;                     // the host's time step
};

// The steps the last group is carried toward its steady state.
constexpr int LAST_GROUP_STEPS = 200;

// Element l of group j of a laid-out record.
inline double& element(CohortRecord* rec, int32_t j, int32_t l) { return rec->groups[j].first[l]; }

// The incidence computation's profile of a target record: the path of the
// prevalence fraction p along the target's conveyor as the last incidence
// computation left it, and the result of the last group's steps.  That path
// is a function of each group's a and b and of the record's element counts
// alone, never of the population.  One block of its own, allocated with the
// record's layout and freed with the record: this header, then
// element_count doubles of path:
//   path[k], k < element_count - 1: p at conveyor element k (path[0] is
//     always +0.0, the start, and never written);
//   path[element_count - 1]: the p the groups before the last leave, the
//     start of the last group's steps.
// Invariant between calls: last_p is LAST_GROUP_STEPS steps of the rates
// last_a and last_b from path[element_count - 1], also in the zero-filled
// block as allocated (steps of rates +0.0 from +0.0 stay at +0.0).  The p of
// the other elements may be stale: each is used only once the step that
// produces it, done again on the operands of the call, gave the same bits.
struct IncidenceProfile {
  double last_a;  // the last group's a (retention) when last_p was computed
  double last_b;  // the last group's b (acquisition) when last_p was computed
  double last_p;  // p of the last group's element
};

inline double* profile_path(IncidenceProfile* profile) { return reinterpret_cast<double*>(profile + 1); }

// Gives a target record just laid out its profile.  Without memory the
// record has none and every call runs the incidence computation in full,
// with the same results.
void attach_incidence_profile(CohortRecord* target);

// Fills the target's elements and group totals from the incidence rates,
// through the target's profile when it has one.
void incidence_computation(CohortRecord* target, CohortRecord* pop, const PrevalenceRates& rates);

// Moves people who progress from the prior condition into the target: fills
// the target's elements and totals, takes the same people out of the prior
// record, and writes the prior record's new totals into the prior row (the
// group_count values just before target's values).
void progression_computation(const VectorArg* target_arg, CohortRecord* target, CohortRecord* pop,
                             CohortRecord* prior, const PrevalenceRates& rates);

#endif
