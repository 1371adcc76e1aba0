// Fuzzes the scenario reader: a scenario file is given by the user, and a
// shard's file carries one from another machine.  No text may crash the
// reader, read or write outside its memory, or hang it; a scenario it
// accepts must be one whose runs can be drawn: a few runs of its
// uncertainty object are drawn and checked as --runs does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scenario/sampling.h"
#include "scenario/scenario.h"
#include "scenario/uncertainty.h"

using namespace orvext_host;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  static const std::vector<DataFile> no_files;  // never the disk: a CSV file named is refused
  LoadResult loaded = parse_scenario(text, "fuzz.json", &no_files);
  if (loaded.scenario.has_value() == !loaded.error.empty()) {
    std::fprintf(stderr, "scenario_fuzzer: a scenario both read and refused\n");
    std::abort();
  }
  if (!loaded.scenario || !loaded.scenario->uncertainty) return 0;
  const Scenario& s = *loaded.scenario;
  const Uncertainty& u = *s.uncertainty;
  constexpr int64_t RUNS = 8;  // enough to reach both ends of the strata
  std::vector<std::vector<double>> units = sample_units(u.method, u.seed, RUNS, u.dimensions, 1, RUNS);
  Scenario drawn;
  std::vector<double> numbers;
  for (int64_t r = 1; r <= RUNS; ++r) draw_scenario(s, units[r - 1], r, drawn, numbers);
  return 0;
}
