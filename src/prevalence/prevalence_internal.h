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

// Fills the target's elements and group totals from the incidence rates.
void incidence_computation(CohortRecord* target, CohortRecord* pop, const PrevalenceRates& rates);

// Moves people who progress from the prior condition into the target: fills
// the target's elements and totals, takes the same people out of the prior
// record, and writes the prior record's new totals into the prior row (the
// group_count values just before target's values).
void progression_computation(const VectorArg* target_arg, CohortRecord* target, CohortRecord* pop,
                             CohortRecord* prior, const PrevalenceRates& rates);

#endif
