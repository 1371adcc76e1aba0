/*
 * Collects one CPU time per benchmark while the results are printed, then prints ratios between
 * chosen benchmarks after the last one. ReportRuns stores nanoseconds under a plain name, and
 * Finalize looks up each ratio's operands by the same name, so the ratios must be spelled that
 * way.
 */
#include "ratio_reporter.h"

#include <cstdio>
#include <ostream>

namespace bench {

namespace {

// Leaves out suffixes such as repeats or real_time, so repetitions and their median share one key.
std::string plain_name(const benchmark::BenchmarkReporter::Run& run) {
  const benchmark::BenchmarkName& n = run.run_name;
  return n.args.empty() ? n.function_name : n.function_name + "/" + n.args;
}

// The default case is nanoseconds, already the wanted unit.
double to_ns(double t, benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kSecond: return t * 1e9;
    case benchmark::kMillisecond: return t * 1e6;
    case benchmark::kMicrosecond: return t * 1e3;
    default: return t;
  }
}

}  // namespace

RatioReporter::RatioReporter(std::vector<Ratio> ratios)
    : benchmark::ConsoleReporter(OO_Tabular), ratios_(std::move(ratios)) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  benchmark::ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.error_occurred) continue;
    std::string name = plain_name(run);
    double ns = to_ns(run.GetAdjustedCPUTime(), run.time_unit);
    if (run.run_type == Run::RT_Aggregate) {
      if (run.aggregate_name != "median") continue;
      cpu_ns_[name] = ns;
      from_median_[name] = true;
    } else if (!from_median_[name]) {
      // Once a median is stored, later plain runs under that name no longer replace it.
      cpu_ns_[name] = ns;  // a single run, or the last repetition until the median comes
    }
  }
}

void RatioReporter::Finalize() {
  benchmark::ConsoleReporter::Finalize();
  std::ostream& out = GetOutputStream();
  bool header = false;
  for (const Ratio& r : ratios_) {
    auto num = cpu_ns_.find(r.numerator);
    auto den = cpu_ns_.find(r.denominator);
    auto minus = cpu_ns_.find(r.minus);
    if (num == cpu_ns_.end() || den == cpu_ns_.end()) continue;  // filtered out of this run
    if (!r.minus.empty() && minus == cpu_ns_.end()) continue;
    if (!header) {
      out << "\nRatios (CPU time per unit; median of repetitions where run):\n";
      header = true;
    }
    // With 900 ns, minus 100 ns, over 4 units, a is 200; with 300 ns over 2 units, b is 150, and
    // the ratio prints as 1.333.
    double a = (num->second - (r.minus.empty() ? 0.0 : minus->second)) / r.numerator_units;
    double b = den->second / r.denominator_units;
    char line[512];
    char target[48] = "";
    // A target of zero or less prints no verdict.
    if (r.target > 0) std::snprintf(target, sizeof target, "target <= %.2f: %s", r.target,
                                     a / b <= r.target ? "met" : "MISSED");
    std::snprintf(line, sizeof line, "  %-52s %10.3f ns / %10.3f ns = %7.3f   %s\n", r.label.c_str(), a, b, a / b,
                  target);
    out << line;
  }
  out.flush();
}

// A missed target does not change the exit code; only unrecognized arguments return 1.
int run_with_ratios(int argc, char** argv, std::vector<Ratio> ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter console(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&console);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
