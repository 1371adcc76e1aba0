// COHORT SHIFT: registers a level at its first call and, once the level's
// chain is active, ages it by exactly one time step at the first call of each
// new simulated time.
//
// Between two shifts the host integrates its own flows into the level's
// values; the library's own inflows (inflow_at_0 and the group inflows, both
// stored as amounts per time step) are part of that change.  A shift takes
// the rest as each group's other flow, spreads the flows over the group's
// elements, ages the conveyor by one element and writes the new group totals
// back, so that after a shift the level's values are exactly the totals.
#include <cassert>

#include "cohort_record.h"

namespace {

// Creates the blank record of a level seen for the first time.  Without
// memory the level stays unregistered; the host hears of it directly (the
// level is not poisoned).
bool register_level(const VectorArg* level) {
  auto* rec = static_cast<CohortRecord*>(lib_alloc_zeroed(sizeof(CohortRecord)));
  if (rec == nullptr) {
    send_message("allocation failure in COHORT SHIFT");
    return false;
  }
  rec->state = COHORT_REGISTERED;
  rec->adjust_pending = 0;
  rec->key = level->values;
  rec->stamp = current_gv->current_time;  // raw copy of the host's time
  insert_cohort(rec);
  return true;
}

// At most one shift per simulated time: due only once the host's
// advance_time has passed the stamp, compared in the host's own width.  A NaN
// on either side never makes a shift due.
bool shift_due(const CohortRecord* rec) { return current_gv->advance_time > rec->stamp; }

// Adds amount to the group in equal parts; a group without elements takes
// nothing (its total is recomputed as 0 at the end of the shift).
void add_evenly(GroupEntry* g, double amount) {
  for (int32_t i = 0; i < g->n_elements; ++i) g->first[i] = g->first[i] + amount / g->n_elements;
}

// Adds amount to the group in proportion to its elements, total being their
// sum (> 0).
void add_in_proportion(GroupEntry* g, double amount, double total) {
  for (int32_t i = 0; i < g->n_elements; ++i) g->first[i] = g->first[i] + (amount * g->first[i]) / total;
}

// Applies the differences to data that COHORT ADJUST stored, once: to the
// elements, the totals and the level's values.
void apply_adjustments(CohortRecord* rec, const VectorArg* level) {
  rec->adjust_pending = 0;
  for (int32_t k = 0; k < rec->group_count; ++k) {
    GroupEntry* g = &rec->groups[k];
    if (g->total > 0)
      add_in_proportion(g, g->adjust, g->total);
    else
      add_evenly(g, g->adjust);
    g->total = g->adjust + g->total;
    write_value(level, k, g->adjust + read_value(level, k));
  }
}

// What the host added to or removed from each group since the last shift,
// less the library's own inflows into it.
void compute_other_flows(CohortRecord* rec, const VectorArg* level) {
  GroupEntry* g = rec->groups;
  g[0].other_flow = ((read_value(level, 0) - g[0].total) - rec->inflow_at_0) - g[0].inflow;
  for (int32_t k = 1; k < rec->group_count; ++k)
    g[k].other_flow = (read_value(level, k) - g[k].total) - g[k].inflow;
}

// The source's profile total for group k: the sum of the n elements that
// shape the inflow.  That is the source's own group total, except when the
// group has more elements than n, or when the source is the shifting record
// itself (its elements have just taken their other flow): then the total of
// the elements actually read, so that exactly the inflow is added.
double profile_total(const CohortRecord* src, const CohortRecord* rec, const GroupEntry* sg, int32_t n) {
  if (src != rec && sg->n_elements == n) return sg->total;
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) sum = sg->first[i] + sum;
  return sum;
}

// Spreads group k's inflow in the age profile of the source's group k.
// False, with nothing added, when the source cannot shape it: no source, a
// source group k missing or with fewer elements, or a profile total that is
// not positive.  Nothing outside the source's own record is read.
bool spread_by_source(CohortRecord* rec, const CohortRecord* src, int32_t k) {
  if (src == nullptr || k >= src->group_count) return false;
  GroupEntry* g = &rec->groups[k];
  const GroupEntry* sg = &src->groups[k];
  if (sg->n_elements < g->n_elements) return false;
  double s_total = profile_total(src, rec, sg, g->n_elements);
  if (!(s_total > 0)) return false;
  for (int32_t i = 0; i < g->n_elements; ++i) g->first[i] = g->first[i] + (sg->first[i] * g->inflow) / s_total;
  return true;
}

// The record that shapes rec's group inflows, looked up by key at every
// shift, so that a source replaced by its own layout since the link was set
// is found as it is now.  Only records with filled groups can shape: a blank
// registration or a layout whose fill failed cannot.
const CohortRecord* inflow_source(const CohortRecord* rec) {
  if (rec->source_key == nullptr) return nullptr;
  const CohortRecord* src = find_cohort(rec->source_key);
  if (src == nullptr || src->group_count == 0 || src->state == COHORT_LAID_OUT) return nullptr;
  return src;
}

// Spreads every group's other flow, then its inflow, over its elements as
// they stand before ageing.  A loss from a group with people is taken in
// proportion; a gain, or any flow into an empty group, evenly.
void spread_flows(CohortRecord* rec) {
  const CohortRecord* src = inflow_source(rec);
  for (int32_t k = 0; k < rec->group_count; ++k) {
    GroupEntry* g = &rec->groups[k];
    double f = g->other_flow;
    if (g->total > 0 && f < 0)
      add_in_proportion(g, f, g->total);
    else
      add_evenly(g, f);
    if (!spread_by_source(rec, src, k) && g->inflow != 0) add_evenly(g, g->inflow);
  }
}

// The last group takes in the element about to leave group G-2 and either
// keeps everybody (want_cum) or drains at the rate 1 / D(G-1) per time unit.
void merge_into_last_group(CohortRecord* rec, double dt) {
  double* c = cohort_conveyor(rec);
  int32_t last = rec->element_count - 1;
  int32_t prev = last - 1;
  if (rec->want_cum == 1) {
    c[last] = c[prev] + c[last];
    return;
  }
  double d_prev = rec->groups[rec->group_count - 2].duration;
  double d_last = rec->groups[rec->group_count - 1].duration;
  c[last] = c[prev] * d_prev / d_last + (1 - dt / d_last) * c[last];
}

// Every element but the last moves one step older; the element just before
// the last, already merged into it, is overwritten.  The newborn of the step
// become the youngest element.
void age_conveyor(CohortRecord* rec) {
  double* c = cohort_conveyor(rec);
  for (int32_t j = rec->element_count - 2; j >= 1; --j) c[j] = c[j - 1];
  c[0] = rec->inflow_at_0;
}

// Recomputes every group's total from its elements and writes it into the
// level's values.
void write_totals(CohortRecord* rec, const VectorArg* level) {
  for (int32_t k = 0; k < rec->group_count; ++k) {
    GroupEntry* g = &rec->groups[k];
    double t = 0;
    for (int32_t i = 0; i < g->n_elements; ++i) t = g->first[i] + t;
    g->total = t;
    write_value(level, k, t);
  }
}

// One time step of an active chain.
void shift_one_step(CohortRecord* rec, const VectorArg* level) {
  assert(rec->group_count >= 2 && rec->element_count >= 1);
  if (rec->adjust_pending == 1) apply_adjustments(rec, level);
  compute_other_flows(rec, level);
  spread_flows(rec);
  // A chain whose groups but the last have no elements has no element to
  // age: it only keeps what its last group holds.
  if (rec->element_count >= 2) {
    merge_into_last_group(rec, gv_time_step());
    age_conveyor(rec);
  }
  write_totals(rec, level);
  rec->stamp = current_gv->current_time;  // raw copy of the host's time
}

}  // namespace

double cohort_shift(const VectorArg* level) {
  assert(level != nullptr && level->values != nullptr);
  CohortRecord* rec = find_cohort(level->values);
  if (rec == nullptr) {
    if (!register_level(level)) return NA_VALUE;
  } else if (rec->state != COHORT_ACTIVE) {
    if (rec->state == COHORT_STEADY_UNREGISTERED) rec->state = COHORT_STEADY_REGISTERED;
  } else if (shift_due(rec)) {
    shift_one_step(rec, level);
  }
  return read_value(level, 0);
}
