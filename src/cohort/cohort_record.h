// The cohort record of one level and the registry that owns all of them.
//
// A level is a subscripted stock whose last subscript runs over age groups.
// Its record splits the level's population into elements one time step (dt)
// wide, the element conveyor, youngest first, and groups them into the
// level's groups.  Invariants of a laid-out record (states other than
// COHORT_REGISTERED):
//   - it is one heap block: this header, then element_count doubles of
//     conveyor, then group_count GroupEntry records;
//   - group_count >= 2; the groups tile the conveyor in order, without gaps or
//     overlaps: group k's first element is the sum of n_elements of groups
//     0 .. k-1, and the last group has exactly one element, the conveyor's
//     last, so element_count = 1 + n_elements of groups 0 .. G-2;
//   - element_count <= MAX_CHAIN_LENGTH, group_count <= MAX_CHAIN_LENGTH.
// A record that COHORT SHIFT only registered is a zero-filled header with
// key, stamp, next and state set (no conveyor, no groups).
//
// A record that a prevalence function laid out may own a second block, its
// profile (src/prevalence), freed with the record; every other record has
// none.  COHORT CONTROL's take-over of such a record frees it.
//
// The registry holds at most one record per key; new records are pushed at
// its head.  A record's key is set before insert_cohort and never changed
// while the record is in the registry (the registry indexes records by key).  It owns every record: a record is freed only when layout_cohort
// replaces it or when free_run_state empties the registry at shutdown.
#ifndef ORVEXT_COHORT_RECORD_H
#define ORVEXT_COHORT_RECORD_H

#include "../runtime/host_runtime.h"

enum CohortState : int32_t {
  COHORT_ACTIVE = 0,               // laid out and filled; shifted once per time step
  COHORT_REGISTERED = 1,           // created blank by COHORT SHIFT, nothing laid out
  COHORT_LAID_OUT = 2,             // built by layout_cohort, not filled (its caller failed)
  COHORT_STEADY_UNREGISTERED = 3,  // filled by a prevalence function, no COHORT SHIFT seen
  COHORT_STEADY_REGISTERED = 4,    // filled by a prevalence function, has a COHORT SHIFT
};

struct PrevalenceProfile;  // src/prevalence/prevalence_internal.h

// The longest chain a layout accepts, in elements and in groups.  Far beyond
// any real model (a century in daily steps is 36,525 elements) and small
// enough that a block's size can never overflow 32 bits.
constexpr int32_t MAX_CHAIN_LENGTH = 10000000;

struct GroupEntry {
  int32_t n_elements;  // conveyor elements of the group: steps(duration), or 1 for the last group
  double* first;       // the group's first element in the conveyor
  HostReal duration;   // the group's time_in_group, raw copy of the host value (model time units)
  double other_flow;   // change since the last shift not due to the library's own inflows
  double inflow;       // inflow_everywhere × dt: amount per time step into the group
  double total;        // sum of the group's elements as of the last fill, shift or adjustment
  double adjust;       // pending adjustment: data − total, or 0 where the data were missing
};

struct CohortRecord {
  HostReal* key;               // the level's value array: the record's identity
  const HostReal* source_key;  // key of the level whose profile shapes the inflows, or null
  HostReal stamp;              // current_time when registered, laid out or last shifted (raw copy)
  CohortRecord* next;          // next record in the registry
  int32_t group_count;         // G: groups of the chain; 0 when only registered
  GroupEntry* groups;          // the G group entries, just past the conveyor; null when registered
  int32_t element_count;       // conveyor length; 0 when only registered
  int32_t state;               // a CohortState
  int32_t adjust_pending;      // 1: the next shift applies the groups' adjust values
  int32_t want_cum;            // 1: the last group accumulates instead of draining
  double inflow_at_0;          // inflow_at_0 × dt: enters as the youngest element at each shift
  PrevalenceProfile* profile;   // prevalence targets: what the last computation keeps for the next, or null
};
static_assert(sizeof(CohortRecord) % alignof(double) == 0, "the conveyor follows the header");

// Conveyor elements of a group (or an initial group) of duration x, in model
// time units: steps(x), and none for a duration below half a time step,
// negative ones included, so that element counts are never negative and
// always sum to the conveyor's length.
inline int32_t group_steps(double x, double dt) {
  int32_t n = steps(x, dt);
  return n < 0 ? 0 : n;
}

// Element j of the conveyor, which starts right after the header.
inline double* cohort_conveyor(CohortRecord* rec) { return reinterpret_cast<double*>(rec + 1); }

// Index in the conveyor of a group's first element.
inline int32_t first_index(CohortRecord* rec, const GroupEntry* g) {
  return static_cast<int32_t>(g->first - cohort_conveyor(rec));
}

// Registry.
CohortRecord* find_cohort(const HostReal* key);  // the key's record, or null
CohortRecord* peek_cohort(const HostReal* key);  // the same through the index alone: null if it is dropped
int32_t cohort_records();                         // records in the registry
void insert_cohort(CohortRecord* rec);            // pushes rec at the head
void unlink_cohort(CohortRecord* rec);            // takes rec out, if present; does not free
void free_run_state();                            // frees every record and the coprevalence scratch
void release_cohort(CohortRecord* rec);           // frees an unlinked record and its profile
void drop_profile(CohortRecord* rec);             // frees the record's profile, if any
CohortRecord* registry_head();                    // for walking the registry in tests

// The shared routines of the chain.
ORVEXT_SSE_CALL RealResult cohort_shift(const VectorArg* level);

CohortRecord* layout_cohort(CohortRecord* existing, const VectorArg* level, const VectorArg* time_in_group,
                            const VectorArg* init_lev, const VectorArg* init_time_in_group,
                            const VectorArg* inflow_everywhere, const VectorArg* source_lev, double elmcount,
                            double init_elmcount);

bool fill_cohort(CohortRecord* rec, const VectorArg* level, const VectorArg* time_in_group,
                 const VectorArg* init_lev, const VectorArg* init_time_in_group,
                 const VectorArg* inflow_everywhere, const CohortRecord* source, double inflow_at_0);

ORVEXT_SSE_CALL RealResult cohort_control(const VectorArg* level, const VectorArg* time_in_group, const VectorArg* init_lev,
                                      const VectorArg* init_time_in_group, const VectorArg* inflow_everywhere,
                                      const VectorArg* source_lev, double inflow_at_0, double elmcount, double init_elmcount,
                                      double want_cum);

ORVEXT_SSE_CALL RealResult cohort_adjust(const VectorArg* level, const VectorArg* data);
ORVEXT_SSE_CALL RealResult cohort_count(const VectorArg* level, double from_time, double to_time);

#endif
