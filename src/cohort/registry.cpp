// The cohort registry: a singly linked list of records, newest first.
#include "../stats/stats.h"
#include "cohort_record.h"

static CohortRecord* head = nullptr;

CohortRecord* registry_head() { return head; }

CohortRecord* find_cohort(const HostReal* key) {
  for (CohortRecord* rec = head; rec != nullptr; rec = rec->next)
    if (rec->key == key) return rec;
  return nullptr;
}

void insert_cohort(CohortRecord* rec) {
  rec->next = head;
  head = rec;
}

void unlink_cohort(CohortRecord* rec) {
  CohortRecord** link = &head;
  while (*link != nullptr && *link != rec) link = &(*link)->next;
  if (*link == rec) *link = rec->next;
}

void free_run_state() {
  while (head != nullptr) {
    CohortRecord* next = head->next;
    lib_free(head);
    head = next;
  }
  release_coprevalence_scratch();
}
