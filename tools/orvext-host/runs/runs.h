// Many runs of one scenario under uncertainty, and where their results go.
//
// The runs are numbered 0 .. N: run 0 is the base run (the scenario as the
// file gives it), runs 1 .. N draw their inputs (uncertainty.h).  A run's
// result is a pure function of the scenario, the library and the run
// number, never of the process that made it or of the runs made before it
// there, so the runs can be spread over processes and machines freely.
//
// How a result travels:
//   produced  a worker (this program started with --worker FIRST-LAST)
//             runs its range one run after another and appends each run's
//             RunRecord to its partial result file (partial_file.h) the
//             moment the run ends (write_header, then write_record per
//             run, write_end once all are in).  A record counts only with
//             its closing line, so a worker that dies leaves every
//             finished run readable and none half-done.
//   consumed  the parent (--runs N) checks every run's draws first
//             (check_runs), starts J workers on the J fixed parts of
//             0 .. N (part_range), watches their files for progress
//             (count_finished), and when all have ended reads them
//             (read_partial_records, a bounded pool of readers, each
//             holding its own worker's runs only) into one RunSet, naming
//             the runs a dead worker held and did not finish (note_lost).
//             The RunSet alone makes the report, the CSV and the plot
//             (spread.h).
// A shard is the same one level up (shards.h): run_workers with
// RunsOptions::range set to part_range(N, K - 1, S), its RunSet written
// with partial_text as one partial result file for that range (perhaps
// none), whose header also carries the scenario; merging reads every
// file's records into one RunSet, then note_lost for the runs no file
// held.  The report of the merged RunSet is byte for byte that of one run
// of everything, since neither the file order nor the split shows in it.
#ifndef ORVEXT_HOST_RUNS_H
#define ORVEXT_HOST_RUNS_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "run/catalogue.h"
#include "runs/partial_file.h"
#include "scenario/scenario.h"
#include "run/simulation.h"
#include "testhost.h"

namespace orvext_host {

// Runs first .. last of part `part` (0-based) of `parts` equal parts of
// 0 .. runs: contiguous, in order, the sizes differing by at most one.
struct RunRange {
  int64_t first, last;  // empty when last < first
};
RunRange part_range(int64_t runs, int part, int parts);
RunRange part_of(RunRange whole, int part, int parts);  // the same within any range

// The inputs of the base run: 1 for a multiplier, the file's value for a
// value (per group where the input draws per group).
std::vector<double> base_inputs(const Scenario& s);

// One run of `s` (the run's scenario, already drawn), its base and every
// variant, into its record.
RunRecord record_run(const Scenario& s, int64_t run, const std::vector<double>& inputs, testhost::Host& host,
                     const std::vector<CatalogueEntry>& catalogue);
// The record of a run's results: the base's, then each variant's
// (run_variants); the values in the order of quantities.h (record_values),
// the messages and problems of them all counted, the first of a variant's
// named with the variant.
RunRecord record_of(const Scenario& s, const std::vector<RunResult>& results, int64_t run,
                    const std::vector<double>& inputs);
RunRecord record_of(const RunResult& r, int64_t run, const std::vector<double>& inputs);  // of a scenario without variants

// The first reason a run's drawn scenario cannot be run with one of its
// variants, "" when it can: "run 7: variants[0].changes[1]: ...".
std::string check_run_variants(const Scenario& drawn, int64_t run);

// The scenario of every run first .. last (run 0: the base), checked; the
// first run whose draws make it invalid ends the walk with its text ("run
// 7: uncertainty.inputs[0] (...) gives ..."), else "" after `each` has
// seen every run.  `each` may be empty (only the check).
using EachRun = std::function<void(int64_t run, const Scenario& scenario, const std::vector<double>& inputs)>;
std::string for_each_run(const Scenario& base, int64_t runs, int64_t first, int64_t last, const EachRun& each);

// The progress line of --runs on standard error (shown on a terminal
// only): first the draws being checked, then the runs being made, the
// elapsed time counted from `started` throughout.
struct Progress {
  bool shown = false;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();  // the command's start
};

// One line rewritten in place: blanks cover the rest of a longer line
// before it (no terminal control sequences, which not every Windows
// console reads); `last` ends it.
struct ProgressLine {
  size_t shown = 0;  // the width of the line shown last
};
void show_progress_line(ProgressLine& p, std::string text, bool last);

// The check alone of the drawn runs of `range` (run 0 draws nothing) of a
// sample of `runs`, on a bounded pool of at most `threads` threads: the
// text of the lowest-numbered run refused, exactly as for_each_run gives
// it, or "".
std::string check_runs(const Scenario& base, int64_t runs, RunRange range, int threads, const Progress& progress);

// Notes the runs of `range` that `set` lacks as lost, by `who` and `how`
// ("worker 2", "ended by signal 9").
void note_lost(RunSet& set, const std::string& who, const std::string& how, RunRange range);

// A worker: every run of first .. last, each between simulation_setup and
// simulation_shutdown, its record appended to `result_file` when it ends.
// Returns 0, or 1 with the reason on standard error.
int run_worker(const Scenario& s, testhost::Host& host, const std::vector<CatalogueEntry>& catalogue,
               const PartialHeader& header, const std::string& result_file);

// How the parent starts and watches its workers.
struct RunsOptions {
  int64_t runs = 0;                      // N: the drawn runs of the whole sample
  int jobs = 1;                          // worker processes (fewer when there are fewer runs)
  std::optional<RunRange> range;         // the runs to make (a shard's, perhaps none); unset: all, 0 .. runs
  std::string program;                   // this program, started as each worker
  std::vector<std::string> worker_args;  // the scenario, width and library options every worker gets
  PartialHeader header;                  // runs and fingerprint; first and last are each worker's
  Progress progress;                     // the progress line
};

// The workers' directory is orvext-host-PID-XXXXXX in the temporary
// directory, this user's alone (0700), made exclusively.
// check_worker_directory, before any work, removes the directories a
// killed parent of this user left there, and makes sure a new one can be
// made: "" or the path tried and the reason.
constexpr const char* WORKER_DIRECTORY_PREFIX = "orvext-host-";
std::string check_worker_directory();

// Starts the workers on `jobs` equal parts of the range, waits for them and
// gathers their records into a RunSet of all the runs (those outside the
// range stay empty); a worker that cannot be started or ends early leaves
// its unfinished runs lost.  The workers live no longer than this process
// (bind_to_parent); a stop signal meanwhile ends them, removes their
// files and directory, and then ends this process as the signal would.
RunSet run_workers(const RunsOptions& o);

}  // namespace orvext_host

#endif
