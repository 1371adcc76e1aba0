#include "common/parallel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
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
  std::mutex m;                  // guards next, failure, working and the waiting below
  size_t next = 0;
  std::condition_variable done;  // a thread ran out of items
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
    done.notify_all();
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
    std::unique_lock<std::mutex> lock(m);
    while (!done.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return working == 0; })) {
      lock.unlock();
      while_waiting();
      lock.lock();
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
