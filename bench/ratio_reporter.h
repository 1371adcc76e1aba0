// The console output of Google Benchmark, followed by a table of ratios
// between benchmarks of the same run: the shift against its floor kernel,
// the cost per level of a large model against a small one, the code before
// against after.  Each ratio divides the CPU time per iteration of one
// benchmark (the median when the run has repetitions), each first divided by
// a unit count (elements, levels), and is shown beside its target.  A
// numerator may have a part that is not the library's taken off first.
#ifndef ORVEXT_BENCH_RATIO_REPORTER_H
#define ORVEXT_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

struct Ratio {
  std::string label;        // what the ratio compares
  std::string numerator;    // benchmark name, e.g. "shift/gain/1189"
  std::string minus;        // a benchmark whose time is taken off the numerator's, or empty
  double numerator_units;   // the numerator's time (less minus) is divided by this
  std::string denominator;  // benchmark name
  double denominator_units;
  double target;            // the ratio should be at most this; 0: no target
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<Ratio> ratios);
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  std::vector<Ratio> ratios_;
  std::map<std::string, double> cpu_ns_;  // per iteration, by benchmark name
  std::map<std::string, bool> from_median_;
};

// Runs the registered benchmarks with a RatioReporter on the console (and
// the usual file reporter when --benchmark_out is given).
int run_with_ratios(int argc, char** argv, std::vector<Ratio> ratios);

}  // namespace bench

#endif
