// The merge of a sample's shards against one file of the same runs: a
// merge reads each file once and checks each record once, so its time
// follows the runs, not the split.  The files (a small scenario's runs,
// made here without a library, as a shard writes them) are written once
// into a temporary directory before the first iteration; an iteration is
// merge_shards of all of them, on one thread or on as many as there are
// processors (threads:0).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "runs/runs.h"
#include "scenario/scenario.h"
#include "runs/shards.h"

namespace host_bench {

namespace {

const char* const SCENARIO = R"({"time": {"start": 0, "stop": 2, "dt": 1}, "groups": {"durations": [5, 5]},
 "population": {"initial": [1, 2], "mortality": [0.1, 0.2]},
 "uncertainty": {"inputs": [{"field": "population.mortality", "as": "multiplier",
   "distribution": {"type": "uniform", "min": 0.5, "max": 1.5}}]}})";

std::filesystem::path merge_dir() {
  return std::filesystem::temp_directory_path() / ("orvext-host-merge-bench-" + std::to_string(getpid()));
}

// Removes the files when the process ends.
struct DirRemover {
  ~DirRemover() {
    std::error_code ignored;
    std::filesystem::remove_all(merge_dir(), ignored);
  }
} remove_merge_dir_at_exit;

// The files of `shards` shards of a sample of `runs` runs, written once.
const std::vector<std::string>& shard_files(int64_t runs, int shards) {
  static std::map<std::pair<int64_t, int>, std::vector<std::string>> made;
  auto [at, fresh] = made.try_emplace({runs, shards});
  if (!fresh) return at->second;
  orvext_host::LoadResult loaded = orvext_host::parse_scenario(SCENARIO, "merge.json");
  orvext_host::PartialHeader h =
      orvext_host::sample_header(*loaded.scenario, SCENARIO, runs, {"/opt/libORVEXT.so", "double", 0xC76B, 5, "11"});
  std::filesystem::path dir = merge_dir() / (std::to_string(runs) + "-" + std::to_string(shards));
  std::filesystem::create_directories(dir);
  for (int k = 1; k <= shards; ++k) {
    orvext_host::RunRange r = orvext_host::shard_range(runs, k, shards);
    h.shard = k;
    h.shards = shards;
    h.first = r.first;
    h.last = r.last;
    h.fingerprint = orvext_host::fingerprint(h);
    orvext_host::RunSet set;
    for (int64_t run = r.first; run <= r.last; ++run) {
      orvext_host::RunRecord rec;
      rec.run = run;
      rec.inputs.assign(static_cast<size_t>(h.inputs), 1 + double(run % 1000) / 1000);
      for (int64_t v = 0; v < h.values; ++v) rec.values.push_back(double(run) + double(v) / 3);
      set.records.push_back(std::move(rec));
    }
    std::string file = (dir / ("shard-" + std::to_string(k) + ".part")).string();
    std::ofstream(file, std::ios::binary) << orvext_host::partial_text(h, set);
    at->second.push_back(file);
  }
  return at->second;
}

void host_merge(benchmark::State& state) {
  int64_t runs = state.range(0);
  int shards = static_cast<int>(state.range(1));
  int threads = static_cast<int>(state.range(2));
  const std::vector<std::string>& files = shard_files(runs, shards);
  for (auto _ : state) {
    std::optional<orvext_host::Scenario> s;
    orvext_host::RunSet set;
    std::string problem = orvext_host::merge_shards(files, s, set, threads);
    if (!problem.empty()) {
      state.SkipWithError(problem.c_str());
      return;
    }
    benchmark::DoNotOptimize(set.records.data());
  }
  state.counters["runs/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * (runs + 1)), benchmark::Counter::kIsRate);
}

}  // namespace

// The sample of `runs` runs as one file and as min(20,000, runs / 10)
// shards, these read on one thread and on every processor.
void register_merge(int64_t runs) {
  int shards = static_cast<int>(std::min<int64_t>(20000, std::max<int64_t>(runs / 10, 2)));
  for (auto [s, threads] : {std::pair{1, 1}, {shards, 1}, {shards, 0}})
    benchmark::RegisterBenchmark("host_merge", host_merge)
        ->ArgNames({"runs", "shards", "threads"})
        ->Args({runs, s, threads})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

}  // namespace host_bench
