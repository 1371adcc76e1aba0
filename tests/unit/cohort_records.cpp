/*
 * Puts a filled cohort record straight into the library's registry, so a test can start from a
 * chosen state, and copies its elements out for comparison.
 */
#include "cohort_records.h"

namespace unit {

CohortRecord* build_record(const HostVector& level, const std::vector<GroupLayout>& groups, int32_t state) {
  int32_t n_groups = static_cast<int32_t>(groups.size());
  int32_t n_elements = 0;
  for (const GroupLayout& g : groups) n_elements += static_cast<int32_t>(g.elements.size());
  EXPECT_GE(n_groups, 2);
  EXPECT_EQ(groups.back().elements.size(), 1u) << "the last group has one element";
  // Groups {1, 2} and {10} take the header, 3 doubles and 2 entries.
  size_t bytes = sizeof(CohortRecord) + sizeof(double) * n_elements + sizeof(GroupEntry) * n_groups;
  auto* rec = static_cast<CohortRecord*>(lib_alloc_zeroed(bytes));
  double* c = cohort_conveyor(rec);
  rec->key = level.arg.values;
  // The clock must be set before the build: a shift is due only once advance_time exceeds this
  // stamp.
  rec->stamp = current_gv->current_time;
  rec->group_count = n_groups;
  rec->element_count = n_elements;
  rec->state = state;
  rec->groups = reinterpret_cast<GroupEntry*>(c + n_elements);
  int32_t r = 0;
  for (int32_t k = 0; k < n_groups; ++k) {
    GroupEntry& g = rec->groups[k];
    // An empty group leaves r unchanged and shares its start with the next: sizes 2, 0, 2, 1 start
    // at 0, 2, 2, 4.
    g.first = c + r;
    g.n_elements = static_cast<int32_t>(groups[k].elements.size());
    g.duration = static_cast<HostReal>(groups[k].duration);
    g.total = 0;
    for (double e : groups[k].elements) {
      c[r++] = e;
      g.total = e + g.total;
    }
  }
  insert_cohort(rec);
  return rec;
}

std::vector<double> conveyor_of(CohortRecord* rec) {
  double* c = cohort_conveyor(rec);
  // A copy, so later shifts do not change it.
  return std::vector<double>(c, c + rec->element_count);
}

std::vector<double> elements_of(const CohortRecord* rec, int32_t k) {
  const GroupEntry& g = rec->groups[k];
  return std::vector<double>(g.first, g.first + g.n_elements);
}

int registry_size() {
  int n = 0;
  for (CohortRecord* r = registry_head(); r != nullptr; r = r->next) ++n;
  return n;
}

}  // namespace unit
