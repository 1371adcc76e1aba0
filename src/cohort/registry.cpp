// The cohort registry: a singly linked list of records, newest first, and an
// index beside it that finds a record by its key in constant time.
//
// The list is the registry: it owns the records, keeps their order and is
// what tests walk.  The index is a cache of the list, kept in step by
// insert_cohort, unlink_cohort and free_run_state: an open-addressing hash
// table of (key, record) slots with linear probing, at most half full.  Up to
// SMALL_SLOTS / 2 records it lives in a static table; beyond, in heap tables
// that double as records are created (never on a look-up) and that
// free_run_state releases.  When a table cannot be grown the index is
// dropped and look-ups walk the list, as they would without an index; the
// next insertion tries to build it again.  So an allocation failure of the
// index never loses a record, never changes a look-up's answer and is never
// reported: the registry only becomes slower until memory is available.
//
// A record whose key is null is kept out of the index (null marks an empty
// slot); a look-up of null walks the list.
#include <cstring>

#include "../stats/stats.h"
#include "cohort_record.h"

namespace {

struct Slot {
  const HostReal* key;  // null: empty
  CohortRecord* rec;
};

constexpr uint32_t SMALL_SLOTS = 1024;     // room for 512 records without a heap block
constexpr uint32_t MAX_SLOTS = 1u << 28;  // 2 GB of slots: more records than 32-bit memory holds

CohortRecord* head = nullptr;
int32_t record_count = 0;  // records in the list

Slot small_table[SMALL_SLOTS];
Slot* table = small_table;
uint32_t capacity = SMALL_SLOTS;  // slots, a power of two
uint32_t shift = 22;              // 32 − log2(capacity): the hash's top bits pick the slot
uint32_t used = 0;                // non-empty slots, at most capacity / 2
bool indexed = true;              // false: the index is dropped, look-ups walk the list

uint32_t shift_for(uint32_t cap) {
  uint32_t bits = 0;
  while ((1u << bits) < cap) ++bits;
  return 32 - bits;
}

// Multiplicative hashing of the address: keys are rows of host arrays, often
// a fixed distance apart, and the product spreads such runs over the table.
uint32_t home(const HostReal* key, uint32_t sh) {
  return (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B1u) >> sh;
}

// The slot holding key, or the empty slot that ends its probe run.
uint32_t probe(const Slot* t, uint32_t cap, uint32_t sh, const HostReal* key) {
  uint32_t i = home(key, sh);
  while (t[i].key != nullptr && t[i].key != key) i = (i + 1) & (cap - 1);
  return i;
}

// Back to the empty static table.
void release_table() {
  if (table != small_table) lib_free(table);
  std::memset(small_table, 0, sizeof small_table);
  table = small_table;
  capacity = SMALL_SLOTS;
  shift = shift_for(SMALL_SLOTS);
  used = 0;
}

// Builds the index afresh from the list, in a table with room for every
// record at half load.  If that table cannot be allocated the index is
// dropped.
void build_index() {
  uint32_t cap = SMALL_SLOTS;
  while (cap / 2 < static_cast<uint32_t>(record_count) && cap < MAX_SLOTS) cap *= 2;
  Slot* t = nullptr;
  if (cap > SMALL_SLOTS) {
    if (cap / 2 >= static_cast<uint32_t>(record_count))
      t = static_cast<Slot*>(lib_alloc_zeroed(static_cast<size_t>(cap) * sizeof(Slot)));
    if (t == nullptr) {
      release_table();
      indexed = false;
      return;
    }
  }
  release_table();
  if (t != nullptr) {
    table = t;
    capacity = cap;
    shift = shift_for(cap);
  }
  // From the head: a key met twice (which the registry never holds) keeps
  // the newest record, the one a walk returns.
  for (CohortRecord* rec = head; rec != nullptr; rec = rec->next) {
    if (rec->key == nullptr) continue;
    uint32_t i = probe(table, capacity, shift, rec->key);
    if (table[i].key != nullptr) continue;
    table[i] = Slot{rec->key, rec};
    ++used;
  }
  indexed = true;
}

// Takes key out of the index if it maps to rec, moving later slots of the
// same probe run back so that no run is broken (no tombstones).
void erase(const HostReal* key, const CohortRecord* rec) {
  uint32_t mask = capacity - 1;
  uint32_t i = probe(table, capacity, shift, key);
  if (table[i].key == nullptr || table[i].rec != rec) return;
  for (uint32_t j = (i + 1) & mask; table[j].key != nullptr; j = (j + 1) & mask) {
    uint32_t k = home(table[j].key, shift);
    bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);  // its home lies cyclically in (i, j]
    if (stays) continue;
    table[i] = table[j];
    i = j;
  }
  table[i] = Slot{nullptr, nullptr};
  --used;
}

CohortRecord* walk(const HostReal* key) {
  for (CohortRecord* rec = head; rec != nullptr; rec = rec->next)
    if (rec->key == key) return rec;
  return nullptr;
}

}  // namespace

CohortRecord* registry_head() { return head; }

CohortRecord* find_cohort(const HostReal* key) {
  if (!indexed || key == nullptr) return walk(key);
  return table[probe(table, capacity, shift, key)].rec;  // an empty slot holds null
}

int32_t cohort_records() { return record_count; }

// For a guess at a record a later call may need (a prefetch): never a walk.
CohortRecord* peek_cohort(const HostReal* key) {
  if (!indexed || key == nullptr) return nullptr;
  return table[probe(table, capacity, shift, key)].rec;
}

void insert_cohort(CohortRecord* rec) {
  rec->next = head;
  head = rec;
  ++record_count;
  if (!indexed || (used + 1) * 2 > capacity) {
    build_index();  // grows the index, or builds a dropped one again, from the list
    return;
  }
  if (rec->key == nullptr) return;
  uint32_t i = probe(table, capacity, shift, rec->key);
  if (table[i].key == nullptr) ++used;
  table[i] = Slot{rec->key, rec};  // the newest record of a key is the one found
}

void unlink_cohort(CohortRecord* rec) {
  CohortRecord** link = &head;
  while (*link != nullptr && *link != rec) link = &(*link)->next;
  if (*link != rec) return;
  *link = rec->next;
  --record_count;
  if (indexed && rec->key != nullptr) erase(rec->key, rec);
}

void drop_profile(CohortRecord* rec) {
  lib_free(rec->profile);
  rec->profile = nullptr;
}

void release_cohort(CohortRecord* rec) {
  lib_free(rec->profile);
  lib_free(rec);
}

void free_run_state() {
  while (head != nullptr) {
    CohortRecord* next = head->next;
    release_cohort(head);
    head = next;
  }
  record_count = 0;
  release_table();
  indexed = true;
  release_coprevalence_scratch();
}
