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

#include <emmintrin.h>  // SSE2, which every build requires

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

// Both the same 64 bits: a NaN matches only its own payload, -0.0 never 0.0.
// Compared in the vector unit: a copy of its bits through memory would give
// the value a home there, which the compiler then keeps it in, across the
// loop that computes it.
inline bool same_bits(double x, double y) {
  __m128i same = _mm_cmpeq_epi32(_mm_castpd_si128(_mm_set_sd(x)), _mm_castpd_si128(_mm_set_sd(y)));
  return (_mm_movemask_epi8(same) & 0xFF) == 0xFF;
}

// What the progression computation keeps of its last group: the t its steps
// started from, r, c and d, and the t they gave (capped).  Zero-filled it
// holds (steps of +0.0 rates from +0.0 stay at +0.0).
struct ProgressionMemo {
  double t;       // t as the groups before the last left it
  double r;       // the prior condition's share of the last group
  double c;       // the last group's c
  double d;       // the last group's d
  double result;  // t after the last group's steps and the final cap
};

// The profile of a target record: what the last call computed that depends
// on the rates and the layout alone, kept to be reused while its inputs keep
// their bits.  For the incidence computation the path of the prevalence
// fraction p along the target's conveyor and the result of the last group's
// steps; that path is a function of each group's a and b and of the
// record's element counts alone, never of the population.  One block of its
// own, allocated with the record's layout and freed with the record: this
// header, then element_count doubles of path, then, for a target of
// COHORT SSMC PREVALENCE COMP, the progression's memo:
//   path[k], k < element_count - 1: p at conveyor element k (path[0] is
//     always +0.0, the start, and never written);
//   path[element_count - 1]: the p the groups before the last leave, the
//     start of the last group's steps.
// Invariant between calls: last_p is LAST_GROUP_STEPS steps of the rates
// last_a and last_b from path[element_count - 1], also in the zero-filled
// block as allocated (steps of rates +0.0 from +0.0 stay at +0.0).  The p of
// the other elements may be stale: each is used only once the step that
// produces it, done again on the operands of the call, gave the same bits.
//
// A path that keeps failing costs its checks and its stores for nothing, so
// the incidence computation backs off: after MISSES_BEFORE_BACKOFF calls in
// a row that the profile spared almost nothing (a miss, see
// incidence_computation), the next `skip - 1` calls compute without the
// profile and leave it untouched (the invariant above still holds: neither
// the path's start of the last group nor its result moved); the call after
// them uses the profile again without being judged, so that its path is
// this call's, and the call after that is the probe: a hit ends the back-off
// for good, a miss backs off again for twice as long, up to
// FIRST_BACKOFF << MAX_BACKOFF_DOUBLINGS calls.  Zero-filled: no back-off,
// no misses, the first back-off FIRST_BACKOFF calls.
struct PrevalenceProfile {
  double last_a;          // the last group's a (retention) when last_p was computed
  double last_b;          // the last group's b (acquisition) when last_p was computed
  double last_p;          // p of the last group's element
  ProgressionMemo* memo;  // in this block, after the path; null for COHORT SS PREVALENCE COMP targets
  uint16_t skip;          // calls left in a back-off, the last of them refreshing the path; 0: none
  uint8_t misses;         // misses in a row, held at MISSES_BEFORE_BACKOFF
  uint8_t doublings;      // the next back-off is FIRST_BACKOFF << doublings calls
};
static_assert(sizeof(PrevalenceProfile) % alignof(double) == 0, "the path follows the header");

// The back-off of a failing path, in calls of the target.  Two misses in a
// row: one may be a single step's change, two are a trend.  The first
// back-off is short, so that a path that fails now and then loses little of
// its gain; each probe that misses doubles it, up to 64 calls, where the
// refresh and the probe cost about one call's checks in 32.
constexpr uint8_t MISSES_BEFORE_BACKOFF = 2;
constexpr uint16_t FIRST_BACKOFF = 4;
constexpr uint8_t MAX_BACKOFF_DOUBLINGS = 4;

inline double* profile_path(PrevalenceProfile* profile) { return reinterpret_cast<double*>(profile + 1); }

// Gives a target record just laid out its profile, with the progression's
// memo when the target may take the progression computation.  Without
// memory the record has none and every call computes in full, with the
// same results.
void attach_prevalence_profile(CohortRecord* target, bool with_progression);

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
