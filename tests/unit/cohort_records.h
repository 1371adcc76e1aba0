// Records built by hand for the tests of the chain, laid out as the
// library lays them out: one block from the library's allocator (header,
// conveyor, group entries), groups tiling the conveyor in order, the last
// group one element, pushed at the registry's head.
#ifndef ORVEXT_TEST_COHORT_RECORDS_H
#define ORVEXT_TEST_COHORT_RECORDS_H

#include <vector>

#include "unit_support.h"

namespace unit {

struct GroupLayout {
  std::vector<double> elements;  // youngest first; the last group has exactly one
  double duration;               // time_in_group, model time units
};

// A record for level in the given state, its totals the sums of the
// elements, stamped with the GV's current_time.
CohortRecord* build_record(const HostVector& level, const std::vector<GroupLayout>& groups,
                           int32_t state = COHORT_ACTIVE);

// The conveyor of a record, youngest first.
std::vector<double> conveyor_of(CohortRecord* rec);

// The elements of group k.
std::vector<double> elements_of(const CohortRecord* rec, int32_t k);

// Number of records in the registry.
int registry_size();

}  // namespace unit

#endif
