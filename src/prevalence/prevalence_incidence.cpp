// The incidence computation: the prevalence fraction p walks the target's
// conveyor from the youngest age step to the oldest.  Each element receives
// p times the population element of its age step, then p ages by one step
// with the rates of the element's group.  The last group, held as a single
// element, receives the prevalence reached after LAST_GROUP_STEPS steps of
// its own rates: close to their steady state.
//
// A target with a profile (prevalence_internal.h) takes p from the path the
// last call left instead of carrying it from element to element.  A group is
// filled from its stored path when every step of p along it, done again on
// this call's operands, gives the stored value of the next element in every
// bit: then each stored p is the one the walk would carry, and since no step
// waits on the one before, only the group's sum is a chain.  A group where
// any step differs is walked as without a profile, from its first element,
// and refreshes its part of the path.  The last group's steps are done again
// only when their start or rates differ from the stored ones in any bit.
// Either way every element and total is the product and sum of the same
// operands in the same order as without a profile: the same bits.  A
// profile whose path keeps failing backs off (prevalence_internal.h): for a
// while the target is computed as one without a profile, then the path is
// refreshed and tried again.
#include <emmintrin.h>  // SSE2, which every build requires

#include <cassert>

#include "prevalence_internal.h"

namespace {

// One time step of the prevalence fraction: the people with the condition
// who keep it (share a), then those without it who acquire it (share b).
// Only an excess above 1 is clamped; a negative p or a NaN passes.
double age_one_step(double p, double a, double b) {
  p = p * a;
  if (p > 1) p = 1;
  return p + (1 - p) * b;
}

// The rates of one call, read group by group.
struct RateRows {
  const HostReal* incidence;  // per group, per time unit: people without the condition who acquire it
  const HostReal* remission;  // per group, per time unit: people with it who lose it
  const HostReal* mortality;  // per group, per time unit: people with it who die
  double dt;                  // the host's time step
};

// a_j: the share of the people with the condition who still have it after
// one step.
double retention(const RateRows& r, int32_t j) { return 1 - (double(r.mortality[j]) + r.remission[j]) * r.dt; }

// b_j: the share of the people without it who acquire it in one step.
double acquisition(const RateRows& r, int32_t j) { return r.incidence[j] * r.dt; }

// Group j (not the last) walked from p, its first element's: fills its
// elements and total and returns p as it leaves the group.  With a path
// (the group's part, path[0] its first element's p), p at every later
// element and as it leaves is stored in path[1 .. n_elements].
double fill_group(GroupEntry* group, const double* people, double a, double b, double p, double* path) {
  double* e = group->first;
  double sum = 0.0;
  for (int32_t l = 0; l < group->n_elements; ++l) {
    e[l] = p * people[l];
    sum = sum + e[l];
    p = age_one_step(p, a, b);
    if (path != nullptr) path[l + 1] = p;
  }
  group->total = sum;
  return p;
}

// age_one_step of two values at once, the same operations per lane.
// minpd(1, x) is 1 < x ? 1 : x, the scalar clamp exactly: -0.0 passes.
__m128d age_two_steps(__m128d p, __m128d a, __m128d b) {
  const __m128d one = _mm_set1_pd(1.0);
  p = _mm_min_pd(one, _mm_mul_pd(p, a));
  return _mm_add_pd(p, _mm_mul_pd(_mm_sub_pd(one, p), b));
}

// A group (not the last) from its stored path, path[0] being its first
// element's p, when that path holds for the rates a and b: every step along
// the group, done again, gives the next stored p in every bit, path[n]
// included, and that last p is not a NaN.  Since a NaN, once reached, stays
// to the end of the group, no step met one: none whose result could depend
// on which of two NaNs an operation passes on, the one way the two-lane
// steps could differ from the walk's.  Then each element is its p times its
// population element and the total their sum in order, and the result is
// true.  Checked and filled in one pass, two elements at a time: when the
// path does not hold the elements are written all the same, the total is
// not, and the caller walks the group, which writes every element again.
// Inlined into both of its loops: a group has few elements, and a call per
// group (with its stack alignment and register spills) costs as much as
// the group's own work.
inline __attribute__((always_inline)) bool fill_if_path_holds(GroupEntry* group, const double* people, double a,
                                                              double b, const double* path) {
  const int32_t n = group->n_elements;
  double* e = group->first;
  const __m128d a2 = _mm_set1_pd(a), b2 = _mm_set1_pd(b);
  __m128d differ = _mm_setzero_pd();  // the bits in which some step differs from the path
  double sum = 0.0;
  int32_t l = 0;
  for (; l + 1 < n; l += 2) {
    const __m128d p = _mm_loadu_pd(path + l);
    differ = _mm_or_pd(differ, _mm_xor_pd(age_two_steps(p, a2, b2), _mm_loadu_pd(path + l + 1)));
    const __m128d x = _mm_mul_pd(p, _mm_loadu_pd(people + l));
    _mm_storeu_pd(e + l, x);
    sum = sum + _mm_cvtsd_f64(x);
    sum = sum + _mm_cvtsd_f64(_mm_unpackhi_pd(x, x));
  }
  if (l < n) {  // an odd element count: the last element alone
    differ = _mm_or_pd(differ, _mm_xor_pd(_mm_set_sd(age_one_step(path[l], a, b)), _mm_load_sd(path + l + 1)));
    e[l] = path[l] * people[l];
    sum = sum + e[l];
  }
  // A NaN leaving the group sets every bit of its lane.
  const __m128d exit = _mm_load_sd(path + n);
  differ = _mm_or_pd(differ, _mm_cmpunord_sd(exit, exit));
  __m128i same = _mm_cmpeq_epi32(_mm_castpd_si128(differ), _mm_setzero_si128());
  if (__builtin_expect(_mm_movemask_epi8(same) != 0xFFFF, 0)) return false;
  group->total = sum;
  return true;
}

// The last group's p: LAST_GROUP_STEPS steps of its rates from start, the p
// the groups before it leave.  With a profile whose stored start (given, as
// the call found it) and rates have the same bits, the stored result, and
// *kept is set; else the steps, whose result and rates the profile keeps.
double last_group_p(PrevalenceProfile* profile, double stored_start, double start, double a, double b,
                    bool* kept) {
  if (profile != nullptr && same_bits(start, stored_start) && same_bits(a, profile->last_a) &&
      same_bits(b, profile->last_b)) {
    *kept = true;
    return profile->last_p;
  }
  // age_one_step, written out: each step waits on the one before, a
  // multiply, a subtraction, a multiply and an add.  The clamp is a branch,
  // which the core predicts, not a minsd, which would add its latency to
  // every step.  Plain doubles, not vector intrinsics: for these mingw's
  // gcc copies p from register to register twice a step with movupd, which
  // the core does not eliminate (a quarter more per step under Wine).
  double p = start;
  for (int i = 0; i < LAST_GROUP_STEPS; ++i) {
    p = p * a;
    if (__builtin_expect(p > 1, 0)) p = 1;
    p = p + (1 - p) * b;
  }
  if (profile != nullptr) {
    profile->last_a = a;
    profile->last_b = b;
    profile->last_p = p;
  }
  return p;
}

// The groups before the last from the profile's path.  The leading groups
// whose stored path holds are filled from it; from the first group where it
// does not hold on, each group is walked and refreshes its path, unless the
// walk before it left with the stored p and its own path holds.  Returns
// the p the groups leave; *kept counts the elements filled from the path.
double fill_groups_on_path(CohortRecord* target, CohortRecord* pop, const RateRows& r, double* path,
                           int32_t* kept) {
  const int32_t last = target->group_count - 1;
  const double* const start = path;
  int32_t j = 0;
  for (; j < last; path += target->groups[j++].n_elements)
    if (!fill_if_path_holds(&target->groups[j], pop->groups[j].first, retention(r, j), acquisition(r, j), path))
      break;
  int32_t held = static_cast<int32_t>(path - start);  // the leading groups'
  // Whether the group's stored path may hold: not after a group that was
  // walked and left with another p than the stored one, since every p of
  // the path after it was computed from that one.
  bool may_hold = false;
  for (; j < last; ++j) {
    GroupEntry* group = &target->groups[j];
    const double* people = pop->groups[j].first;
    const int32_t n = group->n_elements;
    double a = retention(r, j);
    double b = acquisition(r, j);
    if (may_hold && fill_if_path_holds(group, people, a, b, path)) {
      held += n;
    } else {
      const double stored_exit = path[n];
      fill_group(group, people, a, b, path[0], path);
      may_hold = same_bits(path[n], stored_exit);
    }
    path += n;
  }
  *kept = held;
  return path[0];
}

// Whether a call through the profile is a miss: the path and the last
// group's result spared fewer than one step in 16 of those the call would
// make without them (the element count less one, and the last group's).  A
// miss costs about one group's check and the stores of the path; sparing 16
// steps of the walk, each waiting on the one before, pays for that.
bool missed(const CohortRecord* target, int32_t kept_elements, bool kept_last) {
  int64_t spared = kept_elements + (kept_last ? LAST_GROUP_STEPS : 0);
  return 16 * spared < int64_t{target->element_count} - 1 + LAST_GROUP_STEPS;
}

// The back-off's count after a judged call (prevalence_internal.h).
void note_outcome(PrevalenceProfile* profile, bool miss) {
  if (!miss) {
    profile->misses = 0;
    profile->doublings = 0;
    return;
  }
  if (profile->misses < MISSES_BEFORE_BACKOFF) ++profile->misses;
  if (profile->misses < MISSES_BEFORE_BACKOFF) return;
  // The calls without the profile and one more, which refreshes the path.
  profile->skip = static_cast<uint16_t>((FIRST_BACKOFF << profile->doublings) + 1);
  if (profile->doublings < MAX_BACKOFF_DOUBLINGS) ++profile->doublings;
}

// The profile a call of the target goes through: null while it backs off.
// *judged is set when the call's outcome counts for the back-off: not the
// call that ends a back-off, whose path is stale, since it only refreshes.
PrevalenceProfile* profile_for_call(CohortRecord* target, bool* judged) {
  PrevalenceProfile* profile = target->profile;
  *judged = profile != nullptr && profile->skip == 0;
  if (profile == nullptr || profile->skip == 0) return profile;
  return --profile->skip > 0 ? nullptr : profile;
}

}  // namespace

void attach_prevalence_profile(CohortRecord* target, bool with_progression) {
  assert(target->profile == nullptr && target->element_count >= 1);
  size_t path_bytes = sizeof(double) * static_cast<size_t>(target->element_count);
  size_t bytes = sizeof(PrevalenceProfile) + path_bytes + (with_progression ? sizeof(ProgressionMemo) : 0);
  PrevalenceProfile* profile = static_cast<PrevalenceProfile*>(lib_alloc_zeroed(bytes));
  if (profile != nullptr && with_progression)
    profile->memo = reinterpret_cast<ProgressionMemo*>(profile_path(profile) + target->element_count);
  target->profile = profile;
}

// Every group's walk is fill_group's and the last group's steps are done by
// the one loop above, with a profile or without: a target without one, or
// whose profile backs off, is computed exactly as before profiles existed.
void incidence_computation(CohortRecord* target, CohortRecord* pop, const PrevalenceRates& rates) {
  const RateRows r = {rates.incidence->values, rates.remission->values, rates.mortality->values, rates.dt};
  bool judged = false;
  PrevalenceProfile* profile = profile_for_call(target, &judged);
  const int32_t last = target->group_count - 1;
  double p = 0.0;
  double stored_start = 0.0;
  int32_t kept_elements = 0;
  if (profile != nullptr) {
    double* path = profile_path(profile);
    // The start of the last group's steps as the last call left it, before
    // the walk stores this call's.
    stored_start = path[target->element_count - 1];
    p = fill_groups_on_path(target, pop, r, path, &kept_elements);
  } else {
    for (int32_t j = 0; j < last; ++j)
      p = fill_group(&target->groups[j], pop->groups[j].first, retention(r, j), acquisition(r, j), p, nullptr);
  }
  bool kept_last = false;
  p = last_group_p(profile, stored_start, p, retention(r, last), acquisition(r, last), &kept_last);
  target->groups[last].total = p * element(pop, last, 0);
  element(target, last, 0) = target->groups[last].total;
  if (judged) note_outcome(profile, missed(target, kept_elements, kept_last));
}
