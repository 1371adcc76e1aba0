// The one routine behind COHORT CONTROL, COHORT CONTROL INIT, COHORT CONTROL
// INFLOW and COHORT CONTROL TRANSFER.  The four differ only in which optional
// arguments they pass (null vectors and zero scalars for the others).
//
// At the first call for a registered level the chain is laid out and filled
// from the level's values (or a record a prevalence function filled is taken
// over); from then on the record is active and never rebuilt.  Every call
// that gets through stores the settings the next shift applies, as its last
// act, so the values a model computes at a time step drive the next step.
#include <cassert>

#include "cohort_record.h"

namespace {

// A record that COHORT SHIFT has registered for the level behind values, in
// a state the control functions may work on; null after reporting on level.
CohortRecord* registered_record(const VectorArg* level, const HostReal* values, const char* text) {
  CohortRecord* rec = find_cohort(values);
  if (rec != nullptr && rec->state != COHORT_STEADY_UNREGISTERED) return rec;
  report_error(level, text);
  return nullptr;
}

// Lays out and fills a record that is not active yet, or takes over one a
// prevalence function filled.  Returns the record to use, or null once the
// failure has been reported.
CohortRecord* build_chain(CohortRecord* rec, const VectorArg* level, const VectorArg* time_in_group,
                          const VectorArg* init_lev, const VectorArg* init_time_in_group,
                          const VectorArg* inflow_everywhere, const VectorArg* source_lev, double inflow_at_0,
                          double elmcount, double init_elmcount) {
  rec = layout_cohort(rec, level, time_in_group, init_lev, init_time_in_group, inflow_everywhere, source_lev,
                      elmcount, init_elmcount);
  if (rec == nullptr || rec->state != COHORT_LAID_OUT) return rec;
  // The source is looked up again only now: the layout may have replaced the
  // record it had (a level that is its own source gets its new record).
  const CohortRecord* source = source_lev != nullptr ? find_cohort(source_lev->values) : nullptr;
  if (!fill_cohort(rec, level, time_in_group, init_lev, init_time_in_group, inflow_everywhere, source,
                   inflow_at_0))
    return nullptr;
  rec->state = COHORT_ACTIVE;
  return rec;
}

// The settings of the call, stored as amounts per time step.  The source is
// held by its key and looked up at each shift, so the link never outlives
// the record it names.
void store_settings(CohortRecord* rec, const VectorArg* inflow_everywhere, const VectorArg* source_lev,
                    double inflow_at_0, double want_cum) {
  double dt = gv_time_step();
  rec->want_cum = want_cum > 0 ? 1 : 0;  // NaN gives 0
  rec->source_key = source_lev != nullptr ? source_lev->values : nullptr;
  rec->inflow_at_0 = inflow_at_0 * dt;
  if (inflow_everywhere == nullptr) return;
  // An active record's arguments are not checked again: the inflows are read
  // only as far as the argument reaches, the groups beyond it get none.
  int32_t n = last_extent(inflow_everywhere);
  for (int32_t g = 0; g < rec->group_count; ++g)
    rec->groups[g].inflow = g < n ? read_value(inflow_everywhere, g) * dt : 0.0;
}

}  // namespace

RealResult cohort_control(const VectorArg* level, const VectorArg* time_in_group, const VectorArg* init_lev,
                      const VectorArg* init_time_in_group, const VectorArg* inflow_everywhere,
                      const VectorArg* source_lev, double inflow_at_0, double elmcount, double init_elmcount,
                      double want_cum) {
  assert(level != nullptr && time_in_group != nullptr);
  CohortRecord* rec =
      registered_record(level, level->values, "You must have a COHORT SHIFT function for the shifting level");
  if (rec == nullptr) return NA_VALUE;
  if (source_lev != nullptr &&
      registered_record(level, source_lev->values, "You must have a COHORT SHIFT function for the source level") ==
          nullptr)
    return NA_VALUE;
  if (rec->state != COHORT_ACTIVE) {
    rec = build_chain(rec, level, time_in_group, init_lev, init_time_in_group, inflow_everywhere, source_lev,
                      inflow_at_0, elmcount, init_elmcount);
    if (rec == nullptr) return NA_VALUE;
  }
  store_settings(rec, inflow_everywhere, source_lev, inflow_at_0, want_cum);
  return rec->groups[0].total;
}
