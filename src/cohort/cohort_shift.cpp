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
#include <emmintrin.h>  // SSE2, which every build requires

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

// The two ways a flow meets an element e: in equal parts (share being the
// flow divided by the group's element count) or in proportion to the
// elements (total being their sum, > 0).
inline double evenly(double e, double share) { return e + share; }
inline double in_proportion(double e, double amount, double total) { return e + (amount * e) / total; }

// Adds amount to the group in equal parts; a group without elements takes
// nothing (its total is recomputed as 0 at the end of the shift).
void add_evenly(GroupEntry* g, double amount) {
  for (int32_t i = 0; i < g->n_elements; ++i) g->first[i] = evenly(g->first[i], amount / g->n_elements);
}

// Adds amount to the group in proportion to its elements, total being their
// sum (> 0).
void add_in_proportion(GroupEntry* g, double amount, double total) {
  for (int32_t i = 0; i < g->n_elements; ++i) g->first[i] = in_proportion(g->first[i], amount, total);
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

// What the host added to or removed from group k since the last shift,
// less the library's own inflows into it (group 0's newborn among them).
// Read before the shift writes the group's new total into the level.
double other_flow_into(const CohortRecord* rec, const VectorArg* level, int32_t k) {
  const GroupEntry* g = &rec->groups[k];
  if (k == 0) return ((read_value(level, 0) - g->total) - rec->inflow_at_0) - g->inflow;
  return (read_value(level, k) - g->total) - g->inflow;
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

// A group's other flow as its elements take it: a loss from a group with
// people in proportion, a gain, or any flow into an empty group, evenly.
struct OtherFlow {
  bool in_proportion;
  double flow;
  double total;  // the group's total from the last shift
  double share;  // flow / n, when spread evenly
};

OtherFlow other_flow_of(const GroupEntry* g) {
  OtherFlow f{g->total > 0 && g->other_flow < 0, g->other_flow, g->total, 0.0};
  if (!f.in_proportion && g->n_elements > 0) f.share = f.flow / g->n_elements;
  return f;
}

// A group's inflow as its elements take it: in the age profile of the
// source's group k when the source can shape it (a group k with at least n
// elements whose first n sum to more than 0), otherwise, when not 0, evenly.
// Nothing outside the source's own record is read.
struct Inflow {
  const double* profile;  // the source elements that shape the inflow, or null
  double inflow;
  double profile_total;   // the profile's sum (> 0)
  bool evenly;            // no profile and an inflow other than 0
  double share;           // inflow / n, when spread evenly
};

Inflow inflow_of(const CohortRecord* rec, const CohortRecord* src, int32_t k) {
  const GroupEntry* g = &rec->groups[k];
  Inflow in{nullptr, g->inflow, 0.0, false, 0.0};
  if (src != nullptr && k < src->group_count && src->groups[k].n_elements >= g->n_elements) {
    const GroupEntry* sg = &src->groups[k];
    double s_total = profile_total(src, rec, sg, g->n_elements);
    if (s_total > 0) {
      in.profile = sg->first;
      in.profile_total = s_total;
    }
  }
  in.evenly = in.profile == nullptr && g->inflow != 0;
  if (in.evenly) in.share = g->inflow / g->n_elements;
  return in;
}

// Element i of a group after its inflow.
inline double with_inflow(const Inflow& in, double e, int32_t i) {
  if (in.profile != nullptr) return e + (in.profile[i] * in.inflow) / in.profile_total;
  return in.evenly ? evenly(e, in.share) : e;
}

// One group's elements in one pass: each takes change(e, i), moves one step
// older (the value moving in from the younger neighbour takes its place),
// and the group's total is summed from its new elements in index order.
// *moving enters at the group's first element and leaves as the changed
// value of its last.
template <typename Change>
double change_and_age_elements(GroupEntry* g, Change change, double* moving) {
  double* e = g->first;
  double m = *moving;
  double t = 0;
  for (int32_t i = 0; i < g->n_elements; ++i) {
    double older = change(e[i], i);
    e[i] = m;
    t = m + t;
    m = older;
  }
  *moving = m;
  return t;
}

// The other flow on two neighbouring elements at once, x holding e[i] and
// e[i + 1]: lane by lane exactly the operations of evenly and in_proportion.
inline __m128d evenly(__m128d x, double share) { return _mm_add_pd(x, _mm_set1_pd(share)); }
inline __m128d in_proportion(__m128d x, double amount, double total) {
  return _mm_add_pd(x, _mm_div_pd(_mm_mul_pd(_mm_set1_pd(amount), x), _mm_set1_pd(total)));
}

// As change_and_age_elements, for a group that takes its other flow alone (the
// usual case): two elements at a time, so that each operation of the change
// is one packed instruction for both (a loss's divisions cost half).  Each
// element meets the same operations in the same order, and the total still
// adds the new elements one by one in index order.  The element moving in
// is carried in the high lane of *carried (the last pair changed, whose low
// lane is already in place), so that a pair's move is one shuffle.
// Inlined into its callers at every optimisation level: a group has few
// elements, and a call per group would return its total on the x87 stack
// and keep the moving element in memory, costing more than the group's
// own work.
template <bool InProportion>
inline __attribute__((always_inline)) double other_flow_and_age_elements(GroupEntry* g, const OtherFlow& f,
                                                                         __m128d* carried) {
  double* e = g->first;
  double* pairs_end = e + (g->n_elements & ~1);
  __m128d last = *carried;
  __m128d t = _mm_setzero_pd();  // the total, in the low lane
  for (; e != pairs_end; e += 2) {
    __m128d x = _mm_loadu_pd(e);
    __m128d older = InProportion ? in_proportion(x, f.flow, f.total) : evenly(x, f.share);
    __m128d moved = _mm_shuffle_pd(last, older, 1);  // the element moving in, then e[0] changed
    // Stored as two doubles: a store of a vector type may alias anything,
    // and the compiler would load the record's fields again after each.
    _mm_storel_pd(e, moved);
    _mm_storeh_pd(e + 1, moved);
    t = _mm_add_sd(t, moved);
    t = _mm_add_sd(t, older);  // its low lane: e[0] changed, now e[1]
    last = older;
  }
  if (g->n_elements & 1) {
    double older = InProportion ? in_proportion(e[0], f.flow, f.total) : evenly(e[0], f.share);
    __m128d m = _mm_unpackhi_pd(last, last);
    e[0] = _mm_cvtsd_f64(m);
    t = _mm_add_sd(t, m);
    last = _mm_set1_pd(older);
  }
  *carried = last;
  return _mm_cvtsd_f64(t);
}

// The element moving on as other_flow_and_age_elements carries it, and back.
inline __m128d carried_in(double moving) { return _mm_set1_pd(moving); }
inline double carried_out(__m128d carried) { return _mm_cvtsd_f64(_mm_unpackhi_pd(carried, carried)); }

// Group k (not the last, with elements): the other flow, then the inflow,
// then the move.  A group without inflow, the usual case, takes the other
// flow alone.  A group whose inflow takes its own profile needs that
// profile after the other flow: it takes the other flow in a pass of its own
// first.
double change_and_age_group(CohortRecord* rec, const CohortRecord* src, int32_t k, const OtherFlow& f,
                            double* moving) {
  GroupEntry* g = &rec->groups[k];
  if (src == nullptr && g->inflow == 0) {
    __m128d carried = carried_in(*moving);
    double t = f.in_proportion ? other_flow_and_age_elements<true>(g, f, &carried)
                               : other_flow_and_age_elements<false>(g, f, &carried);
    *moving = carried_out(carried);
    return t;
  }
  if (src == rec) {
    if (f.in_proportion)
      add_in_proportion(g, f.flow, f.total);
    else
      add_evenly(g, f.flow);
    Inflow in = inflow_of(rec, src, k);
    return change_and_age_elements(g, [&in](double e, int32_t i) { return with_inflow(in, e, i); }, moving);
  }
  Inflow in = inflow_of(rec, src, k);
  return change_and_age_elements(
      g,
      [&f, &in](double e, int32_t i) {
        return with_inflow(in, f.in_proportion ? in_proportion(e, f.flow, f.total) : evenly(e, f.share), i);
      },
      moving);
}

// The last group's element after the merge: it takes in the element leaving
// group G-2 and either keeps everybody (want_cum) or drains at the rate
// 1 / D(G-1) per time unit.
double merged(const CohortRecord* rec, double leaving, double last, double dt) {
  if (rec->want_cum == 1) return leaving + last;
  double d_prev = rec->groups[rec->group_count - 2].duration;
  double d_last = rec->groups[rec->group_count - 1].duration;
  return leaving * d_prev / d_last + (1 - dt / d_last) * last;
}

// The last group: its element takes the group's flows and, unless every
// other group is empty (nothing then reaches it and nothing ages), the
// merge with the element leaving group G-2.
void change_last_group(CohortRecord* rec, const CohortRecord* src, const VectorArg* level, const OtherFlow& f,
                       double leaving) {
  int32_t last = rec->group_count - 1;
  GroupEntry* g = &rec->groups[last];
  // The other flow goes into the element first: a profile of its own is the
  // element after it.
  g->first[0] = f.in_proportion ? in_proportion(g->first[0], f.flow, f.total) : evenly(g->first[0], f.share);
  Inflow in = inflow_of(rec, src, last);
  double e = with_inflow(in, g->first[0], 0);
  if (rec->element_count >= 2) e = merged(rec, leaving, e, gv_time_step());
  g->first[0] = e;
  double t = 0;
  g->total = e + t;
  write_value(level, last, g->total);
}

// The leading groups of a chain without a source, as long as none has an
// inflow of its own (usually every group but the last): each takes its
// other flow alone.  The loop calls nothing out of line, so that the
// element moving on from group to group stays in a vector register (the
// 32-bit calling convention keeps none across a call).  A group without
// elements takes nothing and leaves the moving element as it is: its total
// is 0.  *moving enters at group 0's first element and leaves as the
// changed value of the last group done; returns the first group left for
// change_and_age.
int32_t age_plain_groups(CohortRecord* rec, const VectorArg* level, double* moving) {
  int32_t last = rec->group_count - 1;
  __m128d carried = carried_in(*moving);
  int32_t k = 0;
  for (; k < last && rec->groups[k].inflow == 0; ++k) {
    GroupEntry* g = &rec->groups[k];
    g->other_flow = other_flow_into(rec, level, k);
    OtherFlow f = other_flow_of(g);
    g->total = f.in_proportion ? other_flow_and_age_elements<true>(g, f, &carried)
                               : other_flow_and_age_elements<false>(g, f, &carried);
    write_value(level, k, g->total);
  }
  *moving = carried_out(carried);
  return k;
}

// The whole conveyor in one pass: each group takes its other flow, read
// from the level's value just before, and its inflow, its elements move one
// step older, the newborn of the step enter as element 0, the last group
// merges, and each group's new total is written into the level's values.
void change_and_age(CohortRecord* rec, const CohortRecord* src, const VectorArg* level) {
  double moving = rec->inflow_at_0;  // enters at element 0; leaves group G-2's end changed
  int32_t last = rec->group_count - 1;
  int32_t k = src == nullptr ? age_plain_groups(rec, level, &moving) : 0;
  for (; k < last; ++k) {
    GroupEntry* g = &rec->groups[k];
    g->other_flow = other_flow_into(rec, level, k);
    g->total = g->n_elements > 0 ? change_and_age_group(rec, src, k, other_flow_of(g), &moving) : 0.0;
    write_value(level, k, g->total);
  }
  rec->groups[last].other_flow = other_flow_into(rec, level, last);
  change_last_group(rec, src, level, other_flow_of(&rec->groups[last]), moving);
}

// One time step of an active chain.  Each element's arithmetic is, in
// order: the adjustment, the other flow, the inflow, the merge (for the last
// group's element), the move, and the sum into its new group's total.
void shift_one_step(CohortRecord* rec, const VectorArg* level) {
  assert(rec->group_count >= 2 && rec->element_count >= 1);
  if (rec->adjust_pending == 1) apply_adjustments(rec, level);
  change_and_age(rec, inflow_source(rec), level);
  rec->stamp = current_gv->current_time;  // raw copy of the host's time
}

}  // namespace

RealResult cohort_shift(const VectorArg* level) {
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
