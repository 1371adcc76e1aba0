// The library's one allocator.  Blocks are few (one per laid-out cohort
// record, one per prevalence target's profile, the registry's table and the
// coprevalence scratch, those two made again only when a call needs more
// room than they have), so counting them costs nothing that matters.
#include <cstdlib>

#include "host_runtime.h"

static long allocations = 0;
static long releases = 0;
static long fail_countdown = 0;  // 0: never fail; n: the nth allocation fails

void* lib_alloc_zeroed(size_t bytes) {
  if (fail_countdown > 0 && --fail_countdown == 0) return nullptr;
  void* block = std::calloc(1, bytes);
  if (block != nullptr) ++allocations;
  return block;
}

void lib_free(void* block) {
  if (block == nullptr) return;
  ++releases;
  std::free(block);
}

AllocStats lib_alloc_stats() { return AllocStats{allocations, releases}; }

void lib_alloc_fail_after(long n) { fail_countdown = n < 0 ? 0 : n; }
