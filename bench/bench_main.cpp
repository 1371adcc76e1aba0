// orvext_bench: every benchmark of the library, then the ratios that have
// targets.  See docs/performance.md for the command that reproduces the
// published figures.
#include "ratio_reporter.h"

int main(int argc, char** argv) {
  std::vector<bench::Ratio> ratios;
  for (const char* flow : {"gain", "loss"})
    for (int elements : {77, 381, 1189, 100001}) {
      // The same tail, such as gain/381, goes on all three benchmark names, so the shift, the host
      // part and the floor in one ratio come from the same flow and chain length.
      std::string size = std::string(flow) + "/" + std::to_string(elements);
      double target = elements <= 381 ? 0.0 : 1.5;
      ratios.push_back({"COHORT SHIFT (less host part) / floor, " + size, "shift/" + size, "host_part/" + size, 1.0,
                        "floor/" + size, 1.0, target});
    }
  for (const char* n : {"381", "1189"})
    ratios.push_back({std::string("COHORT SS PREVALENCE COMP, steady target / floor, ") + n, std::string("ss_prevalence/") + n,
                      "", 1.0, std::string("prevalence_floor/") + n, 1.0, 0.0});
  // The row counts go in beside the benchmark names because the ratio is per level:
  // model_step/5000 is paired with 5000 and model_step/50 with 50, so a step whose cost grows in
  // proportion to its rows comes out at 1.
  for (int rows : {500, 5000})
    ratios.push_back({"model step per level, L=" + std::to_string(rows) + " / L=50",
                      "model_step/" + std::to_string(rows), "", double(rows), "model_step/50", 50.0,
                      rows == 5000 ? 1.5 : 0.0});
  for (const char* range : {"weight", "whole", "subnormal"})
    ratios.push_back({std::string("exponential, library / C runtime, ") + range, std::string("exp_library/") + range, "",
                      1.0, std::string("exp_runtime/") + range, 1.0, 1.0});
  return bench::run_with_ratios(argc, argv, ratios);
}
