#include "record_builder.h"

#include <cassert>

namespace unit {

CohortRecord* build_record(const HostReal* key, const RecordShape& shape, int32_t state,
                           const std::vector<double>& elements) {
  int32_t g = static_cast<int32_t>(shape.durations.size());
  assert(shape.n_elements.size() == shape.durations.size());
  int32_t count = 0;
  for (int32_t n : shape.n_elements) count += n;
  assert(elements.empty() || elements.size() == static_cast<size_t>(count));
  auto* rec = static_cast<CohortRecord*>(
      lib_alloc_zeroed(sizeof(CohortRecord) + count * sizeof(double) + g * sizeof(GroupEntry)));
  rec->key = const_cast<HostReal*>(key);
  rec->group_count = g;
  rec->element_count = count;
  rec->state = state;
  double* conveyor = cohort_conveyor(rec);
  rec->groups = reinterpret_cast<GroupEntry*>(conveyor + count);
  for (int32_t j = 0; j < count; ++j) conveyor[j] = elements.empty() ? 0.0 : elements[j];
  int32_t r = 0;
  for (int32_t k = 0; k < g; ++k) {
    GroupEntry& group = rec->groups[k];
    group.n_elements = shape.n_elements[k];
    group.first = conveyor + r;
    group.duration = static_cast<HostReal>(shape.durations[k]);
    for (int32_t l = 0; l < group.n_elements; ++l) group.total += group.first[l];
    r += group.n_elements;
  }
  insert_cohort(rec);
  return rec;
}

CohortRecord* build_registered(const HostReal* key) {
  auto* rec = static_cast<CohortRecord*>(lib_alloc_zeroed(sizeof(CohortRecord)));
  rec->key = const_cast<HostReal*>(key);
  rec->state = COHORT_REGISTERED;
  insert_cohort(rec);
  return rec;
}

std::vector<double> conveyor_of(CohortRecord* rec) {
  const double* c = cohort_conveyor(rec);
  return std::vector<double>(c, c + rec->element_count);
}

std::vector<double> group_elements(CohortRecord* rec, int32_t k) {
  const GroupEntry& g = rec->groups[k];
  return std::vector<double>(g.first, g.first + g.n_elements);
}

std::vector<double> totals_of(const CohortRecord* rec) {
  std::vector<double> t;
  for (int32_t k = 0; k < rec->group_count; ++k) t.push_back(rec->groups[k].total);
  return t;
}

}  // namespace unit
