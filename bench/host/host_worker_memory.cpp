// A worker's memory over many runs: one prepared default scenario run again
// and again with new values (the births of each run differ, as an
// uncertainty run's draws do), the heap in use and the resident size taken
// after the first and after the last of two run counts.  A worker that
// keeps nothing of a run has the same after both.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>

#include "host_fixture.h"
#include "run/simulation.h"

namespace host_bench {

namespace {

double resident_bytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  int got = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return got == 2 ? double(resident) * 4096.0 : -1;
}

double heap_in_use() { return double(mallinfo2().uordblks); }

void worker_memory(benchmark::State& state) {
  int64_t first = state.range(0), last = state.range(1);
  Loaded& l = loaded();
  orvext_host::Scenario s = default_scenario();
  const double births = s.populations.at(0).births;
  orvext_host::RunOptions options;
  options.checks = orvext_host::GuardChecks::AfterRun;
  // The figures go into the counters only at the end: a counter's entry is
  // itself a block of the heap.
  double heap_first = 0, rss_first = 0, heap_last = 0, rss_last = 0;
  int64_t unclean = 0;
  for (auto _ : state) {
    orvext_host::PreparedRun prepared(s, *l.host, l.catalogue, options);
    orvext_host::RunResult r;
    for (int64_t k = 1; k <= last; ++k) {
      s.populations[0].births = births * (0.9 + 0.002 * double(k % 100));
      prepared.run(s, r);
      unclean += r.message_count != 0 || !r.problems.empty();
      if (k == first) {
        rss_first = resident_bytes();
        heap_first = heap_in_use();
      }
    }
    rss_last = resident_bytes();
    heap_last = heap_in_use();
  }
  if (unclean != 0) state.SkipWithError("a run was not clean");
  state.counters["heap_after_first"] = heap_first;
  state.counters["heap_after_last"] = heap_last;
  state.counters["heap_growth"] = heap_last - heap_first;
  state.counters["rss_after_first"] = rss_first;
  state.counters["rss_after_last"] = rss_last;
}

}  // namespace

void register_worker_memory(int64_t first, int64_t last) {
  benchmark::RegisterBenchmark("worker_memory", worker_memory)
      ->ArgNames({"first", "last"})
      ->Args({first, last})
      ->Iterations(1)
      ->Repetitions(1)  // its figures do not vary: one pass, whatever the repetitions asked for
      ->Unit(benchmark::kSecond);
}

}  // namespace host_bench
