// orvext_host_bench: orvext-host's runs through the double module.  Besides
// Google Benchmark's flags, --worker_runs=FIRST,LAST sets the two run
// counts after which the worker's memory is taken (default 100,10000), and
// --merge_runs=N the sample the merge is timed on (default 200,000).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host_bench {
void register_worker_memory(int64_t first, int64_t last);
void register_merge(int64_t runs);
}

namespace {

// Takes --worker_runs=FIRST,LAST out of the arguments.
bool worker_runs(int& argc, char** argv, long long& first, long long& last) {
  const char* flag = "--worker_runs=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], flag, std::strlen(flag)) != 0) continue;
    if (std::sscanf(argv[i] + std::strlen(flag), "%lld,%lld", &first, &last) != 2 || first < 1 || last < first)
      return false;
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    --i;
  }
  return true;
}

// Takes --merge_runs=N out of the arguments.
bool merge_runs(int& argc, char** argv, long long& runs) {
  const char* flag = "--merge_runs=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], flag, std::strlen(flag)) != 0) continue;
    if (std::sscanf(argv[i] + std::strlen(flag), "%lld", &runs) != 1 || runs < 1) return false;
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    --i;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long long first = 100, last = 10000;
  if (!worker_runs(argc, argv, first, last)) {
    std::fprintf(stderr, "orvext_host_bench: --worker_runs=FIRST,LAST with 1 <= FIRST <= LAST\n");
    return 1;
  }
  long long runs = 200000;
  if (!merge_runs(argc, argv, runs)) {
    std::fprintf(stderr, "orvext_host_bench: --merge_runs=N with N >= 1\n");
    return 1;
  }
  host_bench::register_worker_memory(first, last);
  host_bench::register_merge(runs);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
