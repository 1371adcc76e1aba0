// The registry's index: every look-up gives what a walk of the list from the
// head gives, through growth, unlinks, a failed growth and shutdown, and the
// list keeps its newest-first order.
#include <algorithm>
#include <random>
#include <vector>

#include "unit_support.h"

namespace {

class RegistryIndex : public unit::LibraryTest {
 protected:
  // A registered-only record, made the way COHORT SHIFT makes one.
  static CohortRecord* new_record(const HostReal* key) {
    auto* rec = static_cast<CohortRecord*>(lib_alloc_zeroed(sizeof(CohortRecord)));
    rec->key = const_cast<HostReal*>(key);
    rec->state = COHORT_REGISTERED;
    return rec;
  }
  CohortRecord* add(const HostReal* key) {
    CohortRecord* rec = new_record(key);
    insert_cohort(rec);
    order.insert(order.begin(), rec);
    return rec;
  }
  void remove(CohortRecord* rec) {
    unlink_cohort(rec);
    order.erase(std::find(order.begin(), order.end(), rec));
    lib_free(rec);
  }
  // The list from the head, record by record, is `order`; and every key of
  // `keys` is found as the list has it, also by the index alone unless the
  // index is dropped (then that look-up finds nothing, never walking).
  void expect_registry(const std::vector<const HostReal*>& keys, bool indexed = true) {
    std::vector<CohortRecord*> list;
    for (CohortRecord* rec = registry_head(); rec != nullptr; rec = rec->next) list.push_back(rec);
    ASSERT_EQ(list, order);
    EXPECT_EQ(cohort_records(), static_cast<int32_t>(order.size()));
    for (const HostReal* key : keys) {
      CohortRecord* want = nullptr;
      for (CohortRecord* rec : order)
        if (rec->key == key) {
          want = rec;
          break;
        }
      ASSERT_EQ(find_cohort(key), want) << "key " << key;
      ASSERT_EQ(peek_cohort(key), indexed ? want : nullptr) << "key " << key;
    }
  }

  std::vector<CohortRecord*> order;  // newest first
  std::vector<HostReal> rows = std::vector<HostReal>(20 * 6000);
};

// Keys as a host gives them: rows of a subscripted level (20 values apart),
// and neighbouring elements (the prior condition of a prevalence row is a
// row's length before it).
std::vector<const HostReal*> model_keys(const std::vector<HostReal>& rows, int n_rows, int n_adjacent) {
  std::vector<const HostReal*> keys;
  for (int r = 0; r < n_rows; ++r) keys.push_back(rows.data() + 20 * r);
  for (int i = 1; i <= n_adjacent; ++i) keys.push_back(rows.data() + 20 * n_rows + i);
  return keys;
}

TEST_F(RegistryIndex, LookUpsMatchTheListThroughGrowthUnlinksAndReinsertion) {
  std::vector<const HostReal*> keys = model_keys(rows, 4000, 1000);
  for (const HostReal* key : keys) add(key);
  expect_registry(keys);

  // Unlink every third record in a shuffled order, as layouts replace
  // records: the others stay findable, the unlinked keys give null.
  std::vector<CohortRecord*> victims;
  for (size_t i = 0; i < order.size(); i += 3) victims.push_back(order[i]);
  std::shuffle(victims.begin(), victims.end(), std::mt19937(7));
  for (CohortRecord* rec : victims) remove(rec);
  expect_registry(keys);

  // Their keys come back as new records at the head.
  std::vector<const HostReal*> back;
  for (const HostReal* key : keys)
    if (find_cohort(key) == nullptr) back.push_back(key);
  ASSERT_EQ(back.size(), victims.size());
  for (const HostReal* key : back) add(key);
  expect_registry(keys);
}

TEST_F(RegistryIndex, UnlinkingARecordNotInTheRegistryChangesNothing) {
  std::vector<const HostReal*> keys = model_keys(rows, 10, 0);
  for (const HostReal* key : keys) add(key);
  CohortRecord* stranger = new_record(keys[3]);  // same key, never inserted
  unlink_cohort(stranger);
  lib_free(stranger);
  expect_registry(keys);
}

TEST_F(RegistryIndex, ANullKeyIsFoundByTheWalk) {
  CohortRecord* rec = add(nullptr);
  add(rows.data());
  EXPECT_EQ(find_cohort(nullptr), rec);
  remove(rec);
  EXPECT_EQ(find_cohort(nullptr), nullptr);
  expect_registry({rows.data()});
}

TEST_F(RegistryIndex, SmallRegistriesAllocateNothingButTheirRecords) {
  AllocStats start = lib_alloc_stats();
  for (const HostReal* key : model_keys(rows, 512, 0)) add(key);
  EXPECT_EQ(lib_alloc_stats().allocations - start.allocations, 512);
}

TEST_F(RegistryIndex, AFailedGrowthKeepsEveryRecordAndTheNextInsertionRebuilds) {
  AllocStats start = lib_alloc_stats();
  std::vector<const HostReal*> keys = model_keys(rows, 600, 0);
  for (int i = 0; i < 512; ++i) add(keys[i]);

  // The 513th record needs a larger index; its allocation fails.
  CohortRecord* rec = new_record(keys[512]);
  lib_alloc_fail_after(1);
  insert_cohort(rec);
  order.insert(order.begin(), rec);
  lib_alloc_fail_after(0);
  EXPECT_EQ(lib_alloc_stats().allocations - start.allocations, 513);  // the records only
  expect_registry(keys, false);

  // Without the index the registry still unlinks and finds correctly.
  remove(order[5]);
  remove(order.back());
  expect_registry(keys, false);

  // Insertions build the index again: in the static table while 512 records
  // fit, then in one heap table.
  for (int i = 513; i < 600; ++i) add(keys[i]);
  EXPECT_EQ(lib_alloc_stats().allocations - start.allocations, 600 + 1);
  expect_registry(keys);

  free_run_state();
  order.clear();
  AllocStats end = lib_alloc_stats();
  EXPECT_EQ(end.allocations - start.allocations, end.releases - start.releases);  // index freed too
  expect_registry(keys);
}

TEST_F(RegistryIndex, ShutdownEmptiesTheIndex) {
  std::vector<const HostReal*> keys = model_keys(rows, 3000, 0);
  for (const HostReal* key : keys) add(key);
  free_run_state();
  order.clear();
  expect_registry(keys);  // every key gives null
  add(keys[17]);
  expect_registry(keys);
}

}  // namespace
