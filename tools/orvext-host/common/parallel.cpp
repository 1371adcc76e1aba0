#include "common/parallel.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/platform.h"

namespace orvext_host {

int pool_threads(int asked) {
  int cores = std::min(usable_cores(), MAX_POOL_THREADS);
  return asked <= 0 ? cores : std::clamp(asked, 1, cores);
}

void parallel_for(size_t items, int threads, const std::function<void(size_t)>& work,
                  const std::function<void()>& while_waiting, int wait_ms) {
  if (items == 0) return;
  // The next item is handed out under the lock, not by an atomic counter:
  // an item is a chunk of work (a thousand runs, a report time), so the
  // lock costs nothing, and a thread checker (helgrind, DRD) sees every
  // hand-over.
  std::mutex m;                  // guards next, failure and working
  size_t next = 0;
  std::exception_ptr failure;
  size_t helpers = std::min(items, static_cast<size_t>(pool_threads(threads)));
  if (!while_waiting) --helpers;  // the caller is one of them
  size_t working = 0;             // threads that have not yet run out of items
  auto take = [&](size_t& i) {
    std::lock_guard<std::mutex> lock(m);
    i = next < items ? next++ : items;
    return i < items;
  };
  auto run = [&] {
    for (size_t i; take(i);) {
      try {
        work(i);
      } catch (...) {  // out of memory and the like: the other threads stop taking items
        std::lock_guard<std::mutex> lock(m);
        if (!failure) failure = std::current_exception();
        next = items;
      }
    }
    std::lock_guard<std::mutex> lock(m);
    --working;
  };
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (size_t k = 0; k < helpers; ++k) {
    std::lock_guard<std::mutex> lock(m);
    ++working;
    try {
      pool.emplace_back(run);
    } catch (const std::system_error&) {  // no more threads to be had: those started do the work
      --working;
      break;
    }
  }
  if (while_waiting && !pool.empty()) {
    // The caller looks every millisecond whether all is done, and calls
    // while_waiting every wait_ms.  Not a timed wait on a condition
    // variable: the C library's timed wait, when it times out, signals the
    // variable itself before it takes the lock again, which the thread
    // checker reports as a signal without its lock, now and then.
    auto next_call = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(m);
        if (working == 0) break;
      }
      if (std::chrono::steady_clock::now() >= next_call) {
        while_waiting();
        next_call = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
      }
      sleep_milliseconds(1);
    }
  } else {
    {
      std::lock_guard<std::mutex> lock(m);
      ++working;
    }
    run();
  }
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace orvext_host
