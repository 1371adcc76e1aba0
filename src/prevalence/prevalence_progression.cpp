// The progression computation, for a condition reached only from the prior
// one.  t, this condition's share of the population of an age step, walks
// the conveyor from the youngest age step to the oldest.  At each step it is
// capped at r, the prior condition's share of that step, the people it
// stands for move from the prior record into the target, and t ages by one
// step: this condition's people who keep it, plus a share c of the prior
// condition's remaining people who progress.  The last group's steps depend
// on the t they start from, r, c and d alone; a target's memo keeps them
// (prevalence_internal.h), and they are done again only when one of these
// differs from the kept ones in any bit.
#include <emmintrin.h>  // SSE2, which every build requires

#include "prevalence_internal.h"

namespace {

struct StepRates {
  double d;  // share of this condition's people who still have it after one step
  double c;  // share of the prior condition's remaining people who progress in one step
};

StepRates rates_of_group(const PrevalenceRates& rates, int32_t j, int32_t g) {
  double d = 1 - (read_value(rates.mortality, j) + read_value(rates.remission, j)) * rates.dt;
  // The progression into this condition is the prior condition's rate: one row back.
  double c = read_value(rates.progression, j - g) * rates.dt;
  return {d, c};
}

// The prior condition's share of the age step of population element pop; a
// step without people (0, negative or NaN) counts as wholly in the prior
// condition.
double prior_share(double prior, double pop) { return pop > 0 ? prior / pop : 1.0; }

// This condition never holds more of an age step than the prior one did; a
// NaN r leaves t as it is.  A branch, which the core predicts (the cap
// seldom binds), not a minsd: t is a chain from element to element, and a
// minsd would add its latency to every element's step.  (The empty asm
// keeps the compiler from turning the branch into a minsd.)
double capped(double t, double r) {
  if (__builtin_expect(t > r, 0)) {
    __asm__("" : "+x"(r));
    return r;
  }
  return t;
}

double age_one_step(double t, double r, StepRates s) { return t * s.d + (r - t * s.d) * s.c; }

// The last group's t: LAST_GROUP_STEPS steps from t with r held fixed, then
// the cap.  With a memo whose start, r and rates have the same bits, the
// memo's result; else the steps, which the memo then keeps.
double last_group_t(ProgressionMemo* memo, double t, double r, StepRates s) {
  if (memo != nullptr && same_bits(t, memo->t) && same_bits(r, memo->r) && same_bits(s.c, memo->c) &&
      same_bits(s.d, memo->d))
    return memo->result;
  // capped and age_one_step, written out as plain doubles (see the
  // incidence computation's last group: mingw's gcc copies vector values
  // between registers with movupd, which the core does not eliminate); the
  // cap is capped's predicted branch (t nears its fixed point from below r).
  double q = t;
  for (int i = 0; i < LAST_GROUP_STEPS; ++i) q = age_one_step(capped(q, r), r, s);
  const double result = capped(q, r);
  if (memo != nullptr) *memo = ProgressionMemo{t, r, s.c, s.d, result};
  return result;
}

// Takes x people of group j out of the prior record and writes its new
// total into the prior row.
void take_from_prior(const VectorArg* target_arg, CohortRecord* prior, int32_t j, double x) {
  GroupEntry& group = prior->groups[j];
  group.total = group.total - x;
  write_value(target_arg, j - prior->group_count, group.total);
}

// Group j (not the last): returns t as it leaves the group.
double move_group(const VectorArg* target_arg, CohortRecord* target, CohortRecord* pop, CohortRecord* prior,
                  const PrevalenceRates& rates, int32_t j, double t) {
  StepRates s = rates_of_group(rates, j, target->group_count);
  double sum = 0.0;
  for (int32_t l = 0; l < target->groups[j].n_elements; ++l) {
    double p = element(pop, j, l);
    double r = prior_share(element(prior, j, l), p);
    t = capped(t, r);
    double x = t * p;
    element(target, j, l) = x;
    element(prior, j, l) = element(prior, j, l) - x;
    sum = sum + x;
    t = age_one_step(t, r, s);
  }
  target->groups[j].total = sum;
  take_from_prior(target_arg, prior, j, sum);
  return t;
}

}  // namespace

void progression_computation(const VectorArg* target_arg, CohortRecord* target, CohortRecord* pop,
                             CohortRecord* prior, const PrevalenceRates& rates) {
  int32_t last = target->group_count - 1;
  double t = 0.0;
  for (int32_t j = 0; j < last; ++j) t = move_group(target_arg, target, pop, prior, rates, j, t);

  // The last group: one age step held fixed, its share r with it.
  StepRates s = rates_of_group(rates, last, target->group_count);
  double p = element(pop, last, 0);
  double r = prior_share(element(prior, last, 0), p);
  t = last_group_t(target->profile != nullptr ? target->profile->memo : nullptr, t, r, s);
  double x = t * p;
  target->groups[last].total = x;
  element(target, last, 0) = x;
  element(prior, last, 0) = element(prior, last, 0) - x;
  take_from_prior(target_arg, prior, last, x);
}
