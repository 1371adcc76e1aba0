// orvext-host: loads a build of the library as a simulator does, shows its
// catalogue, and runs a model scenario through it.
//
// The exit statuses are those of options.h, which --help lists; when
// several apply, the highest.  A shard (--shard K/S) exits 0 once its file
// holds all its runs, whether or not they sent messages: the merge reports
// those.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "run/catalogue.h"
#include "options.h"
#include "common/output.h"
#include "common/platform.h"
#include "report/report.h"
#include "report/sensitivity_report.h"
#include "runs/runs.h"
#include "scenario/scenario.h"
#include "runs/shards.h"
#include "run/simulation.h"
#include "report/spread.h"
#include "testhost.h"

namespace {

using namespace orvext_host;

constexpr int32_t VERSION_DOUBLE = 0xC76B, VERSION_SINGLE = 0xC76A;

void print_version() {
  std::printf("orvext-host %s\n"
              ORVEXT_COPYRIGHT "\n"
              "Licence: " ORVEXT_LICENCE "; see LICENSE\n"
              "loads ORVEXT builds reporting version code 0x%X (double precision) or 0x%X (single precision)\n",
              ORVEXT_RELEASE_VERSION, static_cast<unsigned>(VERSION_DOUBLE), static_cast<unsigned>(VERSION_SINGLE));
}

std::string width_text(bool single) { return single ? "single" : "double"; }

// Loads the library and makes sure it is a build this host can use, of the
// width wanted, and sets `single` to its width.  A build named with
// --library is used as the width its version code names (--single insists
// on single); the build found without it must be the width of --single or
// of its absence.  Reports and returns null otherwise.
std::unique_ptr<testhost::Library> open_library(const Options& o, std::string& path, bool& single) {
  path = o.library.empty() ? testhost::default_library_path(o.single ? testhost::Width::Single : testhost::Width::Double)
                           : o.library;
  std::string error;
  std::unique_ptr<testhost::Library> lib = testhost::Library::load(path, &error);
  if (!lib) {
    std::cerr << "orvext-host: cannot load the library " << error << "\n";
    if (o.library.empty())
      std::cerr << "orvext-host: without --library, the " << width_text(o.single)
                << "-precision build is looked for there (in " << width_text(o.single)
                << "/ beside this program, or as " << (o.single ? "ORVEXT_LIBRARY_SINGLE" : "ORVEXT_LIBRARY_DOUBLE")
                << " names it); in a source tree, scripts/run builds it; or name one with --library PATH\n";
    return nullptr;
  }
  int32_t code = lib->version_info();
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(code));
  if (code != VERSION_DOUBLE && code != VERSION_SINGLE) {
    std::cerr << "orvext-host: " << path << " reports version code " << hex
              << ", which is neither 0xC76B (double precision) nor 0xC76A (single precision); it is not a build this "
                 "host can use\n";
    return nullptr;
  }
  single = code == VERSION_SINGLE;
  if (single == o.single || (!o.library.empty() && !o.single)) return lib;
  std::string advice = !o.library.empty() ? std::string("drop --single, or name a single-precision build with --library")
                                          : "name a " + width_text(o.single) + "-precision build with --library (or with " +
                                                (o.single ? "ORVEXT_LIBRARY_SINGLE)" : "ORVEXT_LIBRARY_DOUBLE)");
  std::cerr << "orvext-host: " << path << " is the " << width_text(single) << "-precision build (version code " << hex
            << "), but the " << width_text(o.single) << "-precision build was asked for; " << advice << "\n";
  return nullptr;
}

// Every output the command names, checked before any work: "" or the
// first refusal.
std::string check_outputs(const Options& o) {
  std::string problem;
  if (!o.csv.empty()) problem = check_output("--csv", o.csv, true);
  if (problem.empty() && !o.sensitivity.empty()) problem = check_output("--sensitivity", o.sensitivity, true);
  if (problem.empty() && !o.plot.empty()) problem = check_output("--plot", o.plot, false);
  if (problem.empty() && o.shards > 0) problem = check_output("--result", o.result, false);
  return problem;
}

// The report goes to standard output, unless a CSV file goes there.
std::ostream& report_stream(const Options& o) {
  return is_standard_output(o.csv) || is_standard_output(o.sensitivity) ? std::cerr : std::cout;
}

// What a failed output leaves: an earlier file of that name, untouched,
// must not pass for this command's.
std::string earlier_file_note(const std::string& path) {
  std::error_code ec;
  return !is_standard_output(path) && std::filesystem::exists(path, ec)
             ? " (the " + path + " there is an earlier one, left as it was)"
             : "";
}

bool write_file(const std::string& path, const std::string& text, const char* what) {
  std::string problem = write_output(path, text);
  if (!problem.empty())
    std::cerr << "orvext-host: cannot write the " << what << " " << path << ": " << problem << earlier_file_note(path)
              << "\n";
  return problem.empty();
}

// gnuplot's words, each line indented under the message they explain.
std::string indented(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out += "  " + text.substr(at, end - at) + "\n";
    at = end + 1;
  }
  return out;
}

// Where a user of this platform gets gnuplot.
#ifdef _WIN32
const char* const GNUPLOT_ADVICE = "install gnuplot for Windows from gnuplot.info and let its installer add it to PATH";
#else
const char* const GNUPLOT_ADVICE = "install gnuplot; on Debian or Ubuntu: apt install gnuplot-nox";
#endif

// Draws the plot into `file` with the script `script_for` makes for an
// output name: under a temporary name, renamed when gnuplot has drawn it
// whole.  Returns false, having said why, when no plot could be drawn;
// without gnuplot the script is left for later and that is no failure.
bool plot(const std::function<std::string(const std::string&)>& script_for, const std::string& file,
          std::ostream& report) {
  if (!gnuplot_available()) {
    std::string gp = file + ".gp";
    if (write_file(gp, script_for(file), "plot script"))
      std::cerr << "orvext-host: gnuplot is not installed, so no plot was drawn (" << GNUPLOT_ADVICE
                << "); the plot script is in " << gp << " for later\n";
    return true;
  }
  hold_stop_signals();
  PendingOutput out;
  std::string problem = begin_output(file, out), said;
  int status = 0;
  if (problem.empty()) {
    status = run_gnuplot(script_for(out.temporary), said);
    if (status == 0) problem = finish_output(out);
    discard_output(out);
  }
  release_stop_signals();
  if (status == 0 && problem.empty()) {
    report << "Plot written to " << file << "\n";
    if (!said.empty()) std::cerr << "orvext-host: gnuplot warned while drawing " << file << ":\n" << indented(said);
    return true;
  }
  if (status != 0)
    std::cerr << "orvext-host: --plot " << file << ": gnuplot could not draw the plot ("
              << (status < 0 ? std::string("it could not be started") : "exit status " + std::to_string(status))
              << "), so " << file << " was not written" << earlier_file_note(file)
              << (said.empty() ? "" : "; gnuplot said:") << "\n"
              << indented(said);
  else
    std::cerr << "orvext-host: cannot write the plot " << file << ": " << problem << earlier_file_note(file) << "\n";
  return false;
}

std::string scenario_text(const Options& o) {
  if (o.scenario.empty()) return default_scenario_text;
  std::ifstream in(o.scenario, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The report of many runs, gathered by --runs or merged from shards, and
// its files.
int report_runs(const Options& o, const Scenario& s, const RunSet& set) {
  Sensitivity k = sensitivity_of(s, set, !o.sensitivity.empty());
  report_stream(o) << spread_report(s, set, k) << std::flush;
  bool written = o.csv.empty() || write_file(o.csv, spread_csv(s, set), "CSV file");
  if (!o.sensitivity.empty())
    written = write_file(o.sensitivity, sensitivity_csv(s, k), "sensitivity file") && written;
  if (!o.plot.empty())
    written = plot([&](const std::string& file) { return spread_plot_script(s, set, k, file); }, o.plot,
                   report_stream(o)) &&
              written;
  for (const std::string& l : set.lost) std::cerr << "orvext-host: " << l << "\n";
  if (!written) return EXIT_OUTPUT;
  if (!set.lost.empty()) return EXIT_LOST;
  for (const RunRecord& r : set.records)
    if (r.message_count > 0 || r.problem_count > 0) return EXIT_MESSAGES;
  return 0;
}

// A shard's runs into its file, even when some were lost: the merge names
// them, and the shard can be run again.
int write_shard(const PartialHeader& header, const RunSet& set, const std::string& file) {
  if (!write_file(file, partial_text(header, set), "partial result file")) return EXIT_OUTPUT;
  for (const std::string& l : set.lost) std::cerr << "orvext-host: " << l << "\n";
  std::string range = header.last < header.first
                          ? "no runs (more shards than runs)"
                          : "runs " + std::to_string(header.first) + " to " + std::to_string(header.last);
  if (!set.lost.empty()) {
    std::cerr << "orvext-host: shard " << header.shard << " of " << header.shards << ": runs lost; " << file
              << " holds the others, and the merge refuses it until the shard is run again\n";
    return EXIT_LOST;
  }
  std::cout << "Shard " << header.shard << " of " << header.shards << ": " << range << " of 0 to " << header.runs
            << " written to " << file << "\n";
  return 0;
}

// orvext-host merge: the shards' files into the report and files of the
// whole sample; nothing is written when they do not make one sample.
int merge(const Options& o) {
  if (!o.plot.empty() && !plot_format_known(o.plot))
    return usage_error("--plot " + o.plot + ": expected a file name ending in .png, .svg or .pdf");
  std::optional<Scenario> s;
  RunSet set;
  std::string problem = check_outputs(o);
  if (!problem.empty()) {
    std::cerr << "orvext-host: " << problem << "; nothing was merged\n";
    return EXIT_USAGE;
  }
  problem = merge_shards(o.parts, s, set);
  if (!problem.empty()) {
    std::cerr << "orvext-host: merge: " << problem << "; nothing was merged\n";
    return EXIT_USAGE;
  }
  return report_runs(o, *s, set);
}

// --runs: the parent checks every run's draws before anything runs, then
// starts the workers and reports what they gathered; a worker runs its
// range into its partial result file.
int run_many(const Options& o, const Scenario& s, testhost::Host& host, const LibraryInfo& info,
             const Progress& progress) {
  PartialHeader header = sample_header(
      s, scenario_text(o), o.runs,
      {info.path, info.width, info.version_code, info.function_interface, catalogue_line(info.catalogue)});
  std::string too_long = carried_text_problem(header);
  if (!too_long.empty()) {
    std::cerr << "orvext-host: " << s.file << ": " << too_long << "; nothing was run\n";
    return EXIT_USAGE;
  }
  if (o.is_worker) {
    header.first = o.worker.first;
    header.last = o.worker.last;
    return run_worker(s, host, info.catalogue, header, o.result) == 0 ? 0 : EXIT_USAGE;
  }
  RunsOptions ro;
  ro.runs = o.runs;
  ro.jobs = o.jobs > 0 ? o.jobs : usable_cores();
  ro.program = own_program_path();
  if (!o.scenario.empty()) ro.worker_args.push_back(o.scenario);
  if (info.width == "single") ro.worker_args.push_back("--single");
  ro.worker_args.insert(ro.worker_args.end(), {"--library", info.path});
  ro.header = header;  // the workers' files are of no split
  ro.progress = progress;
  if (ro.program.empty()) {
    std::cerr << "orvext-host: cannot find this program's own file to start workers from; nothing was run\n";
    return EXIT_USAGE;
  }
  if (o.shards > 0) {
    ro.range = shard_range(o.runs, o.shard, o.shards);
    header.first = ro.range->first;
    header.last = ro.range->last;
    header.shard = o.shard;
    header.shards = o.shards;
    header.fingerprint = fingerprint(header);
  }
  RunSet set = run_workers(ro);
  if (o.shards > 0) return write_shard(header, set, o.result);
  return report_runs(o, s, set);
}

int run(const Options& o) {
  Progress progress;  // from the command's start
  std::optional<Scenario> scenario;
  if (!o.catalogue && !o.is_worker) {
    std::string problem = check_outputs(o);
    if (problem.empty() && o.runs > 0) problem = check_worker_directory();
    if (!problem.empty()) {
      std::cerr << "orvext-host: " << problem << "; nothing was run\n";
      return EXIT_USAGE;
    }
  }
  if (!o.catalogue) {
    LoadResult loaded = o.scenario.empty() ? load_default_scenario() : load_scenario_file(o.scenario);
    if (!loaded.scenario) {
      std::cerr << "orvext-host: " << loaded.error << "\n";
      return EXIT_USAGE;
    }
    scenario = std::move(loaded.scenario);
    if (!o.plot.empty() && !plot_format_known(o.plot))
      return usage_error("--plot " + o.plot + ": expected a file name ending in .png, .svg or .pdf");
    if (o.runs > 0 && !scenario->uncertainty) {
      std::cerr << "orvext-host: " << scenario->file
                << ": uncertainty: missing; --runs draws the inputs its uncertainty object names (see "
                   "docs/scenarios.md)\n";
      return EXIT_USAGE;
    }
    if (o.runs > 0 && !o.is_worker) {
      // A shard checks the draws of its own runs only: it costs its runs,
      // not the sample's.
      RunRange range = o.shards > 0 ? shard_range(o.runs, o.shard, o.shards) : RunRange{0, o.runs};
      progress.shown = stderr_is_terminal();
      std::string problem = check_runs(*scenario, o.runs, range, o.jobs, progress);
      if (!problem.empty()) {
        std::cerr << "orvext-host: " << scenario->file << ": " << problem << "; nothing was run\n";
        return EXIT_USAGE;
      }
    }
  }
  std::string path;
  bool single = false;
  std::unique_ptr<testhost::Library> lib = open_library(o, path, single);
  if (!lib) return EXIT_LIBRARY;
  testhost::Host host(*lib);
  if (host.set_gv_result() != 1) {
    std::cerr << "orvext-host: " << path << " refused the host's GV record (set_gv answered " << host.set_gv_result()
              << "); nothing was run\n";
    return EXIT_LIBRARY;
  }
  LibraryInfo info{path, width_text(single), lib->version_info(), lib->funcversion_info(), read_catalogue(*lib)};
  if (o.catalogue) {
    std::cout << "Library " << path << " (" << info.width << " precision, version code 0x" << std::hex
              << std::uppercase << info.version_code << std::dec << ", function interface " << info.function_interface
              << ")\n\n"
              << catalogue_table(info.catalogue);
    return 0;
  }
  std::vector<std::string> needed = scenario->functions_needed();
  bool age_profiles = !o.plot.empty() && o.runs == 0;  // the single run's plot counts the ages within the groups
  if (age_profiles && std::find(needed.begin(), needed.end(), "COHORT COUNT") == needed.end())
    needed.push_back("COHORT COUNT");
  std::string missing = check_functions(info.catalogue, needed);
  if (!missing.empty()) {
    std::cerr << "orvext-host: " << path << ": " << missing << "; nothing was run\n";
    return EXIT_LIBRARY;
  }
  if (o.runs > 0) return run_many(o, *scenario, host, info, progress);
  std::vector<RunResult> results = run_scenario_variants(*scenario, host, info.catalogue, age_profiles);
  report_stream(o) << text_report(*scenario, info, results) << std::flush;
  bool written = o.csv.empty() || write_file(o.csv, csv_text(*scenario, results), "CSV file");
  // The plot is the base's: its panels by age group would not hold a
  // variant's beside it.
  if (!o.plot.empty())
    written = plot([&](const std::string& file) { return plot_script(*scenario, results[0], file); }, o.plot,
                   report_stream(o)) &&
              written;
  if (!written) return EXIT_OUTPUT;
  for (const RunResult& r : results)
    if (r.message_count > 0 || !r.problems.empty()) return EXIT_MESSAGES;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int status = parse_command_line(argc, argv, o);
  if (status >= 0) return status;
  if (o.help) {
    std::cout << HELP;
    return 0;
  }
  if (o.version) {
    print_version();
    return 0;
  }
  try {
    return o.merge ? merge(o) : run(o);
  } catch (const std::exception& e) {  // out of memory and the like: a message, never a crash
    std::cerr << "orvext-host: " << e.what() << "\n";
    return EXIT_USAGE;
  }
}
