#include "record_builder.h"

namespace unit {

CohortRecord* build_record(const HostReal* key, const RecordShape& shape, int32_t state,
                           const std::vector<double>& elements) {
  std::vector<GroupLayout> groups;
  size_t r = 0;
  for (size_t k = 0; k < shape.durations.size(); ++k) {
    GroupLayout g{{}, shape.durations[k]};
    for (int32_t l = 0; l < shape.n_elements[k]; ++l) g.elements.push_back(elements.empty() ? 0.0 : elements.at(r++));
    groups.push_back(g);
  }
  EXPECT_EQ(r, elements.size());
  HostVector unkeyed{{0}};  // lends its address only for the moment of the build
  CohortRecord* rec = build_record(unkeyed, groups, state);
  // A key is a record's identity in the registry's index: it may only change
  // while the record is out of the registry.
  unlink_cohort(rec);
  rec->key = const_cast<HostReal*>(key);
  insert_cohort(rec);
  return rec;
}

CohortRecord* build_registered(const HostReal* key) {
  auto* rec = static_cast<CohortRecord*>(lib_alloc_zeroed(sizeof(CohortRecord)));
  rec->key = const_cast<HostReal*>(key);
  rec->stamp = current_gv->current_time;
  rec->state = COHORT_REGISTERED;
  insert_cohort(rec);
  return rec;
}

std::vector<double> totals_of(const CohortRecord* rec) {
  std::vector<double> t;
  for (int32_t k = 0; k < rec->group_count; ++k) t.push_back(rec->groups[k].total);
  return t;
}

}  // namespace unit
