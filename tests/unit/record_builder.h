// Laid-out cohort records built directly in the library's block format, so
// that the functions that read or fill a record can be tested on exactly the
// layout a case needs (mismatched group or element counts included).
#ifndef ORVEXT_RECORD_BUILDER_H
#define ORVEXT_RECORD_BUILDER_H

#include <vector>

#include "cohort/cohort_record.h"

namespace unit {

struct RecordShape {
  std::vector<double> durations;    // one per group, model time units
  std::vector<int32_t> n_elements;  // one per group: the conveyor elements of each
};

// Builds a record keyed by key in the given state, with the given elements
// (the conveyor, youngest first; zeros when empty) and group totals summed
// from them, and pushes it at the head of the registry, which owns it.
CohortRecord* build_record(const HostReal* key, const RecordShape& shape, int32_t state,
                           const std::vector<double>& elements = {});

// A registered-only record, as the first COHORT SHIFT of a level leaves it.
CohortRecord* build_registered(const HostReal* key);

// The conveyor of a record, and each group's elements.
std::vector<double> conveyor_of(CohortRecord* rec);
std::vector<double> group_elements(CohortRecord* rec, int32_t k);
std::vector<double> totals_of(const CohortRecord* rec);

}  // namespace unit

#endif
