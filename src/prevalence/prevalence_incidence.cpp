// The incidence computation: the prevalence fraction p walks the target's
// conveyor from the youngest age step to the oldest.  Each element receives
// p times the population element of its age step, then p ages by one step
// with the rates of the element's group.  The last group, held as a single
// element, receives the prevalence reached after LAST_GROUP_STEPS steps of
// its own rates: close to their steady state.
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

double retention(const PrevalenceRates& rates, int32_t j) {
  return 1 - (read_value(rates.mortality, j) + read_value(rates.remission, j)) * rates.dt;
}

double acquisition(const PrevalenceRates& rates, int32_t j) { return read_value(rates.incidence, j) * rates.dt; }

// Group j (not the last): fills its elements and total; returns p as it
// leaves the group.
double fill_group(CohortRecord* target, CohortRecord* pop, const PrevalenceRates& rates, int32_t j, double p) {
  double a = retention(rates, j);
  double b = acquisition(rates, j);
  double sum = 0.0;
  for (int32_t l = 0; l < target->groups[j].n_elements; ++l) {
    element(target, j, l) = p * element(pop, j, l);
    sum = sum + element(target, j, l);
    p = age_one_step(p, a, b);
  }
  target->groups[j].total = sum;
  return p;
}

}  // namespace

void incidence_computation(CohortRecord* target, CohortRecord* pop, const PrevalenceRates& rates) {
  int32_t last = target->group_count - 1;
  double p = 0.0;
  for (int32_t j = 0; j < last; ++j) p = fill_group(target, pop, rates, j, p);

  double a = retention(rates, last);
  double b = acquisition(rates, last);
  for (int i = 0; i < LAST_GROUP_STEPS; ++i) p = age_one_step(p, a, b);
  target->groups[last].total = p * element(pop, last, 0);
  element(target, last, 0) = target->groups[last].total;
}
