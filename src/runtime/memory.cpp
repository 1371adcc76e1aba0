// The library's one allocator.  Blocks are few (one per laid-out cohort
// record, one per prevalence target's profile, the registry's table and the
// coprevalence scratch, those two made again only when a call needs more
// room than they have), so counting them costs nothing that matters.
#include <cstdint>
#include <cstdlib>

#include "host_runtime.h"

static long allocations = 0;
static long releases = 0;
static long fail_countdown = 0;  // 0: never fail; n: the nth allocation fails

// Every block is 16-byte aligned, whatever the C runtime's heap gives (the
// Windows heap gives 8, in about half of its blocks not 16): the kernels
// load and store a record's doubles two at a time, and in a block at 8
// modulo 16 one pair in four straddles a cache line.  Aligned, a record
// lies in the cache the same way in every run, on both platforms.  The C
// runtime's block starts ALIGN bytes or less before ours, and its address
// is kept in the word just before ours.  Where the runtime's blocks are
// 16-byte aligned already (glibc), ours starts exactly ALIGN bytes in and
// ends where the runtime's block ends.
constexpr uintptr_t ALIGN = 16;

void* lib_alloc_zeroed(size_t bytes) {
  if (fail_countdown > 0 && --fail_countdown == 0) return nullptr;
  if (bytes > SIZE_MAX - ALIGN) return nullptr;
  void* raw = std::calloc(1, bytes + ALIGN);
  if (raw == nullptr) return nullptr;
  ++allocations;
  uintptr_t block = (reinterpret_cast<uintptr_t>(raw) + ALIGN) & ~(ALIGN - 1);
  reinterpret_cast<void**>(block)[-1] = raw;  // the runtime's blocks are at least pointer aligned
  return reinterpret_cast<void*>(block);
}

void lib_free(void* block) {
  if (block == nullptr) return;
  ++releases;
  std::free(static_cast<void**>(block)[-1]);
}

AllocStats lib_alloc_stats() { return AllocStats{allocations, releases}; }

void lib_alloc_fail_after(long n) { fail_countdown = n < 0 ? 0 : n; }
