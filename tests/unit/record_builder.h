// Hand-built records keyed by any address (a row of a two-dimensional
// variable, say) and given by their group and element counts, so that the
// functions that read or fill a record can be tested on exactly the layout a
// case needs, mismatched ones included.  Built by build_record of
// cohort_records.h.
#ifndef ORVEXT_RECORD_BUILDER_H
#define ORVEXT_RECORD_BUILDER_H

#include <vector>

#include "cohort_records.h"

namespace unit {

struct RecordShape {
  std::vector<double> durations;    // one per group, model time units
  std::vector<int32_t> n_elements;  // one per group: the conveyor elements of each (the last 1)
};

// A record keyed by key in the given state, with the given elements (the
// conveyor, youngest first; zeros when empty), pushed at the registry's head.
CohortRecord* build_record(const HostReal* key, const RecordShape& shape, int32_t state,
                           const std::vector<double>& elements = {});

// A registered-only record, as the first COHORT SHIFT of a level leaves it.
CohortRecord* build_registered(const HostReal* key);

std::vector<double> totals_of(const CohortRecord* rec);

}  // namespace unit

#endif
