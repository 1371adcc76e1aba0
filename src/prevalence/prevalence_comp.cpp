// prevalence_comp: the routine behind COHORT SS PREVALENCE COMP and
// COHORT SSMC PREVALENCE COMP.  It lays out (or reuses) the target's cohort
// record, checks the population and the arguments, fills the record by the
// incidence or the progression computation and writes the group totals into
// the target's row.  Every message goes through report_error on target.
//
// Host memory written: the target's values 0 .. G-1 and, by the progression
// computation only, the prior condition row (the G values just before the
// target's, by the host's row contract).  Every check that guards a read or
// write of a record or a rate comes before the first write.
#include <emmintrin.h>  // SSE2, which every build requires

#include <cstdio>

#include "prevalence_internal.h"

namespace {

const char* const FAILURE1 = "COHORT SS PREVALENCE COMP failure1 - check COHORT SHIFT usage";
const char* const FAILURE2 = "COHORT SS PREVALENCE COMP failure2 - check COHORT SHIFT usage";
const char* const NO_POPULATION = "COHORT SS PREVALENCE COMP can't find population";
const char* const POPULATION_TOO_SHORT =
    "COHORT SS PREVALENCE COMP on_pop has fewer groups or age steps than target - check grouplen and elmcount";
const char* const LOST_PRIOR = "COHORT SSMC PREVALENCE COMP lost prior condition vector";
const char* const PRIOR_NOT_ALIKE =
    "COHORT SSMC PREVALENCE COMP prior condition vector is not laid out like target - check grouplen";
const char* const PRIOR_IS_POPULATION = "COHORT SSMC PREVALENCE COMP prior condition vector is on_pop";

// Steps 1 to 4 of the entry: the target's record, laid out when it has none
// or only a registered one; null after a reported failure.  *final_state
// receives the state the record takes when the call succeeds.
CohortRecord* target_record(const VectorArg* target, const VectorArg* grouplen, double elmcount, bool ssmc,
                            int32_t* final_state) {
  CohortRecord* rec = find_cohort(target->values);
  bool registered = rec != nullptr && (rec->state == COHORT_REGISTERED || rec->state == COHORT_STEADY_REGISTERED);
  *final_state = registered ? COHORT_STEADY_REGISTERED : COHORT_STEADY_UNREGISTERED;
  if (rec != nullptr && (rec->state == COHORT_ACTIVE || rec->state == COHORT_LAID_OUT ||
                         rec->state == COHORT_STEADY_UNREGISTERED)) {
    report_error(target, FAILURE1);
    return nullptr;
  }
  if (rec == nullptr || rec->state == COHORT_REGISTERED) {
    rec = layout_cohort(rec, target, grouplen, nullptr, nullptr, nullptr, nullptr, elmcount, 0.0);
    if (rec != nullptr) attach_prevalence_profile(rec, ssmc);
  }
  if (rec == nullptr || (rec->state != COHORT_LAID_OUT && rec->state != COHORT_STEADY_REGISTERED)) {
    report_error(target, FAILURE2);
    return nullptr;
  }
  return rec;
}

bool subscripts_match(const VectorArg* target, const VectorArg* on_pop, const PrevalenceRates& rates) {
  int n = rates.progression != nullptr ? 2 : 1;
  return check_final_subscripts(target, on_pop, "on_pop", 1) &&
         check_final_subscripts(target, rates.incidence, "incidence_rate", n) &&
         check_final_subscripts(target, rates.remission, "remission_rate", n) &&
         check_final_subscripts(target, rates.progression, "progression_rate", n) &&
         check_final_subscripts(target, rates.mortality, "mortality rate", n);
}

// The target row and every rate are read or written at 0 .. g-1 (progression
// one row back, by the row contract): each must have g values in its last
// subscript.  An absent argument passes.
bool covers_groups(const VectorArg* target, const VectorArg* arg, const char* name, int32_t g) {
  if (arg == nullptr || last_extent(arg) >= g) return true;
  char text[MESSAGE_BUFFER_SIZE];
  std::snprintf(text, sizeof text, "COHORT SS PREVALENCE COMP %s must have at least %d values in its last subscript",
                name, static_cast<int>(g));
  report_error(target, text);
  return false;
}

bool rows_cover_groups(const VectorArg* target, const PrevalenceRates& rates, int32_t g) {
  return covers_groups(target, target, "target", g) && covers_groups(target, rates.incidence, "incidence_rate", g) &&
         covers_groups(target, rates.remission, "remission_rate", g) &&
         covers_groups(target, rates.progression, "progression_rate", g) &&
         covers_groups(target, rates.mortality, "mortality_rate", g);
}

// The population is read by the target's layout: it needs at least the
// target's groups and, in each of them, at least the target's elements.
bool population_covers(const CohortRecord* pop, const CohortRecord* target) {
  if (pop->group_count < target->group_count) return false;
  for (int32_t j = 0; j < target->group_count; ++j)
    if (pop->groups[j].n_elements < target->groups[j].n_elements) return false;
  return true;
}

// The prior record is read and written by the target's layout: it must have
// exactly the target's groups and element counts (a registered-only record
// has none).
bool laid_out_alike(const CohortRecord* prior, const CohortRecord* target) {
  if (prior->group_count != target->group_count || prior->groups == nullptr) return false;
  for (int32_t j = 0; j < target->group_count; ++j)
    if (prior->groups[j].n_elements != target->groups[j].n_elements) return false;
  return true;
}

// Every incidence value compares equal to 0 (a NaN counts as equal).
bool no_incidence(const VectorArg* incidence, int32_t g) {
  for (int32_t j = 0; j < g; ++j) {
    double v = read_value(incidence, j);
    if (v < 0.0 || v > 0.0) return false;
  }
  return true;
}

// The prior condition's record, keyed by the row just before the target's;
// null after a reported failure.
CohortRecord* prior_record(const VectorArg* target, const CohortRecord* rec, const CohortRecord* pop) {
  // The key one row back is worked out as an address rather than by stepping
  // the pointer: for the variable's first row it lies before the host's
  // array, where pointer arithmetic is undefined.
  uintptr_t back = reinterpret_cast<uintptr_t>(target->values) - sizeof(HostReal) * rec->group_count;
  CohortRecord* prior = find_cohort(reinterpret_cast<const HostReal*>(back));
  const char* text = nullptr;
  if (prior == nullptr)
    text = LOST_PRIOR;
  else if (prior == pop)
    text = PRIOR_IS_POPULATION;
  else if (!laid_out_alike(prior, rec))
    text = PRIOR_NOT_ALIKE;
  if (text == nullptr) return prior;
  report_error(target, text);
  return nullptr;
}

// The group totals into the target's row; the result is their sum, added in
// group order before any rounding to the host's width.  The sum is held in
// a vector register (the same scalar add): a double that the routine
// returns leaves on the x87 stack, and the compiler would keep it in memory
// all along, each add waiting on a store and a load.
double write_back(const VectorArg* target, CohortRecord* rec, int32_t final_state) {
  __m128d sum = _mm_setzero_pd();
  for (int32_t k = 0; k < rec->group_count; ++k) {
    write_value(target, k, rec->groups[k].total);
    sum = _mm_add_sd(sum, _mm_set_sd(rec->groups[k].total));
  }
  rec->state = final_state;
  return _mm_cvtsd_f64(sum);
}

// The host evaluates a subscripted target row after row, the next row one
// row length after this one, each over its own row of the population.  At
// a few thousand rows a row's records are no longer in the cache when its
// call comes, and each call waits on their memory one dependent load after
// another: the record, then its group entries and profile, then the
// conveyors.  So each call asks the cache for the next row's target and
// population records while it computes its own, their blocks taken to be
// as large as this row's.  Only a hint: a wrong guess fetches lines for
// nothing, and nothing is read from them here.  Where the registry's
// records, at this size, would take less than PREFETCH_ABOVE, they stay in
// the cache from one step to the next, and the look-ups and prefetches
// would only cost (8 per cent of a small model's step).
constexpr double PREFETCH_ABOVE = 4 << 20;  // bytes: 8 times a core's 512 kB L2, a share of the L3
void prefetch_next_row(const VectorArg* target, const VectorArg* on_pop, const CohortRecord* rec) {
  const size_t bytes =
      sizeof(CohortRecord) + sizeof(double) * rec->element_count + sizeof(GroupEntry) * rec->group_count;
  if (double(bytes) * cohort_records() < PREFETCH_ABOVE) return;
  const VectorArg* rows[] = {target, on_pop};
  for (const VectorArg* a : rows) {
    // As an address: the row after the last lies beyond the host's array.
    uintptr_t next_key = reinterpret_cast<uintptr_t>(a->values) + sizeof(HostReal) * last_extent(a);
    const char* next = reinterpret_cast<const char*>(peek_cohort(reinterpret_cast<const HostReal*>(next_key)));
    if (next == nullptr) continue;
    for (size_t k = 0; k < bytes; k += 64) __builtin_prefetch(next + k);  // 64: the cache line's bytes
  }
}

}  // namespace

RealResult prevalence_comp(const VectorArg* target, const VectorArg* on_pop, const VectorArg* incidence_rate,
                       const VectorArg* remission_rate, const VectorArg* progression_rate,
                       const VectorArg* mortality_rate, const VectorArg* grouplen, double elmcount) {
  int32_t final_state = COHORT_STEADY_UNREGISTERED;
  CohortRecord* rec = target_record(target, grouplen, elmcount, progression_rate != nullptr, &final_state);
  if (rec == nullptr) return NA_VALUE;
  CohortRecord* pop = find_cohort(on_pop->values);
  if (pop == nullptr || pop->state != COHORT_ACTIVE) {
    report_error(target, NO_POPULATION);
    return NA_VALUE;
  }
  prefetch_next_row(target, on_pop, rec);
  PrevalenceRates rates = {incidence_rate, remission_rate, progression_rate, mortality_rate, gv_time_step()};
  if (!subscripts_match(target, on_pop, rates)) return 0.0;
  if (!rows_cover_groups(target, rates, rec->group_count)) return NA_VALUE;
  if (!population_covers(pop, rec)) {
    report_error(target, POPULATION_TOO_SHORT);
    return NA_VALUE;
  }
  if (progression_rate != nullptr && no_incidence(incidence_rate, rec->group_count)) {
    CohortRecord* prior = prior_record(target, rec, pop);
    if (prior == nullptr) return NA_VALUE;
    progression_computation(target, rec, pop, prior, rates);
  } else {
    incidence_computation(rec, pop, rates);
  }
  return write_back(target, rec, final_state);
}
