// A bounded pool of threads for the parent's parallel parts: checking the
// runs' draws, reading the workers' files, the spread of every report time
// and the rows of the CSV.  However many items there are (a report time
// each, up to 100,000; a worker each, up to 1,024), at most
// pool_threads() threads run them, so no setting the options accept can
// exhaust the 32-bit address space with thread stacks.
#ifndef ORVEXT_HOST_PARALLEL_H
#define ORVEXT_HOST_PARALLEL_H

#include <cstddef>
#include <functional>

namespace orvext_host {

// At most this many threads in all: 64 default stacks of 8 MB take an
// eighth of a 32-bit process's address space, and more threads than the
// processors only wait.
constexpr int MAX_POOL_THREADS = 64;

// The threads a pool asked for `asked` (0: as many as processors) gets:
// at least 1, at most the processors this process may use and
// MAX_POOL_THREADS.
int pool_threads(int asked);

// Calls work(i) for every i in 0 .. items - 1 on at most `threads` threads
// (pool_threads applied), the items taken in increasing order as threads
// come free; each item's work touches only what is its own.  With
// `while_waiting`, the calling thread does none of the work and calls it
// about every `wait_ms` ms until all is done (a progress line); without,
// it works too.  An exception from work(i) is raised again here once every
// thread has stopped; the items not yet begun by then are left undone.
void parallel_for(size_t items, int threads, const std::function<void(size_t)>& work,
                  const std::function<void()>& while_waiting = {}, int wait_ms = 250);

}  // namespace orvext_host

#endif
