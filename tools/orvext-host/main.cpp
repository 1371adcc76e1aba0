// orvext-host: loads a build of the library as a simulator does, shows its
// catalogue, and runs a model scenario through it.
//
// Exit status: 0 the run finished and the library sent no message;
// 1 a usage or scenario error (nothing was run); 2 the library could not be
// used (not found, other width, GV refused, a function missing); 3 the run
// finished but the library sent messages or wrote outside its arguments;
// 4 (--runs) some runs were lost: a worker died or could not be started;
// 5 the run finished but an output could not be made (gnuplot could not
// draw the plot, or a file could not be written): the highest that applies.
// A shard (--shard K/S) exits 0 once its file holds all its runs, whether
// or not they sent messages: the merge reports those.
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

#include "catalogue.h"
#include "output.h"
#include "platform.h"
#include "report.h"
#include "runs.h"
#include "scenario.h"
#include "shards.h"
#include "simulation.h"
#include "spread.h"
#include "testhost.h"

namespace {

using namespace orvext_host;

constexpr int EXIT_USAGE = 1, EXIT_LIBRARY = 2, EXIT_MESSAGES = 3, EXIT_LOST = 4, EXIT_OUTPUT = 5;
constexpr int64_t MAX_RUNS = 100000000;  // beyond it a typo is likelier than a plan
constexpr int MAX_JOBS = 1024;
constexpr int32_t VERSION_DOUBLE = 0xC76B, VERSION_SINGLE = 0xC76A;

const char* const USAGE =
    "usage: orvext-host [SCENARIO.json] [--single] [--library PATH] [--csv FILE] [--plot FILE]\n"
    "       orvext-host SCENARIO.json --runs N [--jobs J] [--single] [--library PATH] [--csv FILE] [--plot FILE]\n"
    "       orvext-host SCENARIO.json --runs N --shard K/S --result FILE [--jobs J] [--single] [--library PATH]\n"
    "       orvext-host merge FILE... [--csv FILE] [--plot FILE]\n"
    "       orvext-host --catalogue [--single] [--library PATH]\n"
    "       orvext-host --version\n"
    "\n"
    "Runs SCENARIO.json (without one, the built-in default, examples/default.json)\n"
    "through the library and prints the report.\n"
    "  --single        use the single-precision build (4-byte reals); default: double\n"
    "  --library PATH  load this build instead of the one beside this program\n"
    "  --catalogue     print the library's catalogue and stop\n"
    "  --csv FILE      write every reported time and value to FILE\n"
    "  --plot FILE     draw the populations with gnuplot into FILE (.png, .svg or .pdf);\n"
    "                  the age profiles are counted with COHORT COUNT, one time unit of age at a time\n"
    "  --runs N        run the scenario's base run and N runs drawn from its uncertainty object,\n"
    "                  and report the spread; --csv then writes every run, --plot fan charts\n"
    "  --jobs J        worker processes for --runs (default: the processors this program may use)\n"
    "  --shard K/S     make only part K of S fixed parts of the runs of --runs N, and write them\n"
    "                  to the partial result file --result FILE instead of a report\n"
    "  merge FILE...   the report, --csv and --plot of the shards' files together, the same as\n"
    "                  --runs N of everything\n"
    "  --version       print this program's release and the builds it can load\n";

struct Options {
  std::string scenario;
  std::string library;
  bool single = false;
  bool catalogue = false;
  std::string csv, plot;
  int64_t runs = 0;        // 0: the single run
  int jobs = 0;            // 0: as many as there are processors
  RunRange worker{0, -1};  // --worker FIRST-LAST (started by --runs): run these, write --result
  bool is_worker = false;
  std::string result;
  int shard = 0, shards = 0;       // --shard K/S
  bool merge = false;              // orvext-host merge FILE...
  std::vector<std::string> parts;  //   its files
};

// A whole number from min to max, the whole text.
bool whole(const std::string& t, int64_t min, int64_t max, int64_t& v) {
  if (t.empty() || t.size() > 12 || t.find_first_not_of("0123456789") != std::string::npos) return false;
  v = std::stoll(t);
  return v >= min && v <= max;
}

int usage_error(const std::string& text) {
  std::cerr << "orvext-host: " << text << "\n" << USAGE;
  return EXIT_USAGE;
}

// Returns -1 when the options are usable, else the exit status.
int parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::cout << USAGE;
      return 0;
    } else if (a == "--version") {
      std::printf("orvext-host %s\n"
                  ORVEXT_COPYRIGHT "\n"
                  "Licence: " ORVEXT_LICENCE "; see LICENSE\n"
                  "loads ORVEXT builds reporting version code 0x%X (double precision) or 0x%X (single precision)\n",
                  ORVEXT_RELEASE_VERSION, static_cast<unsigned>(VERSION_DOUBLE), static_cast<unsigned>(VERSION_SINGLE));
      return 0;
    } else if (a == "--single") {
      o.single = true;
    } else if (a == "--catalogue") {
      o.catalogue = true;
    } else if (a == "--library" || a == "--csv" || a == "--plot") {
      std::string& into = a == "--library" ? o.library : (a == "--csv" ? o.csv : o.plot);
      if (!value(into)) return usage_error(a + " needs a file name");
    } else if (a == "--runs" || a == "--jobs") {
      std::string t;
      int64_t v = 0;
      int64_t max = a == "--runs" ? MAX_RUNS : MAX_JOBS;
      if (!value(t) || !whole(t, 1, max, v))
        return usage_error(a + " needs a whole number from 1 to " + std::to_string(max) + (t.empty() ? "" : ", got " + t));
      if (a == "--runs") o.runs = v;
      else o.jobs = static_cast<int>(v);
    } else if (a == "--worker") {
      std::string t;
      size_t dash = 0;
      if (!value(t) || (dash = t.find('-')) == std::string::npos ||
          !whole(t.substr(0, dash), 0, MAX_RUNS, o.worker.first) || !whole(t.substr(dash + 1), 0, MAX_RUNS, o.worker.last))
        return usage_error("--worker needs FIRST-LAST, the runs a worker makes");
      o.is_worker = true;
    } else if (a == "--result") {
      if (!value(o.result)) return usage_error(a + " needs a file name");
    } else if (a == "--shard") {
      std::string t;
      value(t);
      std::string problem = parse_shard(t, o.shard, o.shards);
      if (!problem.empty()) return usage_error(problem);
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option " + a);
    } else if (!o.scenario.empty()) {
      return usage_error("one scenario at a time (got " + o.scenario + " and " + a + ")");
    } else {
      o.scenario = a;
    }
  }
  if (o.jobs > 0 && o.runs == 0) return usage_error("--jobs goes with --runs");
  if (o.is_worker && (o.runs == 0 || o.result.empty() || o.worker.last > o.runs))
    return usage_error("--worker goes with --runs and --result (it is started by --runs)");
  if (o.runs > 0 && o.catalogue) return usage_error("--catalogue runs nothing; drop --runs");
  if (o.shards > 0 && (o.runs == 0 || o.result.empty() || o.is_worker))
    return usage_error("--shard K/S goes with --runs N and --result FILE, the shard's partial result file");
  if (o.shards > 0 && (!o.csv.empty() || !o.plot.empty()))
    return usage_error("a shard writes only its partial result file; orvext-host merge writes --csv and --plot");
  return -1;
}

// orvext-host merge FILE... [--csv FILE] [--plot FILE]
int parse_merge_options(int argc, char** argv, Options& o) {
  o.merge = true;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--csv" || a == "--plot") {
      if (i + 1 >= argc) return usage_error(a + " needs a file name");
      (a == "--csv" ? o.csv : o.plot) = argv[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("merge takes the shards' files, --csv FILE and --plot FILE; unknown option " + a);
    } else {
      o.parts.push_back(a);
    }
  }
  if (o.parts.empty()) return usage_error("merge needs the files of the shards (made with --shard K/S --result FILE)");
  return -1;
}

std::string width_text(bool single) { return single ? "single" : "double"; }

// Loads the library and makes sure it is the width that was asked for and
// accepts the host's GV; reports and returns null otherwise.
std::unique_ptr<testhost::Library> open_library(const Options& o, std::string& path) {
  path = o.library.empty() ? testhost::default_library_path(o.single ? testhost::Width::Single : testhost::Width::Double)
                           : o.library;
  std::string error;
  std::unique_ptr<testhost::Library> lib = testhost::Library::load(path, &error);
  if (!lib) {
    std::cerr << "orvext-host: cannot load the library " << path << ": " << error << "\n";
    if (o.library.empty())
      std::cerr << "orvext-host: build it first (scripts/run does), or name one with --library PATH\n";
    return nullptr;
  }
  int32_t code = lib->version_info();
  int32_t wanted = o.single ? VERSION_SINGLE : VERSION_DOUBLE;
  if (code != wanted) {
    char buf[512];
    if (code == VERSION_DOUBLE || code == VERSION_SINGLE)
      std::snprintf(buf, sizeof buf,
                    "%s is the %s-precision build (version code 0x%X), but the %s-precision build was asked for; "
                    "%s",
                    path.c_str(), code == VERSION_SINGLE ? "single" : "double", static_cast<unsigned>(code),
                    width_text(o.single).c_str(),
                    o.single ? "drop --single, or name a single-precision build with --library"
                             : "add --single, or name a double-precision build with --library");
    else
      std::snprintf(buf, sizeof buf,
                    "%s reports version code 0x%X, which is neither 0xC76B (double precision) nor 0xC76A (single "
                    "precision); it is not a build this host can use",
                    path.c_str(), static_cast<unsigned>(code));
    std::cerr << "orvext-host: " << buf << "\n";
    return nullptr;
  }
  return lib;
}

// Every output the command names, checked before any work: "" or the
// first refusal.
std::string check_outputs(const Options& o) {
  std::string problem;
  if (!o.csv.empty()) problem = check_output("--csv", o.csv, true);
  if (problem.empty() && !o.plot.empty()) problem = check_output("--plot", o.plot, false);
  if (problem.empty() && o.shards > 0) problem = check_output("--result", o.result, false);
  return problem;
}

// The report goes to standard output, unless the CSV file goes there.
std::ostream& report_stream(const Options& o) { return is_standard_output(o.csv) ? std::cerr : std::cout; }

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

// Draws the plot into `file` with the script `script_for` makes for an
// output name: under a temporary name, renamed when gnuplot has drawn it
// whole.  Returns false, having said why, when no plot could be drawn;
// without gnuplot the script is left for later and that is no failure.
bool plot(const std::function<std::string(const std::string&)>& script_for, const std::string& file,
          std::ostream& report) {
  if (!gnuplot_available()) {
    std::string gp = file + ".gp";
    if (write_file(gp, script_for(file), "plot script"))
      std::cerr << "orvext-host: gnuplot is not installed, so no plot was drawn (install gnuplot-nox); the plot "
                   "script is in "
                << gp << " for later\n";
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
  report_stream(o) << spread_report(s, set) << std::flush;
  bool written = o.csv.empty() || write_file(o.csv, spread_csv(s, set), "CSV file");
  if (!o.plot.empty())
    written = plot([&](const std::string& file) { return spread_plot_script(s, set, file); }, o.plot,
                   report_stream(o)) &&
              written;
  for (const std::string& l : set.lost) std::cerr << "orvext-host: " << l << "\n";
  if (!written) return EXIT_OUTPUT;
  if (!set.lost.empty()) return EXIT_LOST;
  for (const auto& r : set.records)
    if (r && (r->message_count > 0 || r->problem_count > 0)) return EXIT_MESSAGES;
  return 0;
}

// A shard's runs into its file, even when some were lost: the merge names
// them, and the shard can be run again.
int write_shard(const PartialHeader& header, const RunSet& set, const std::string& file) {
  if (!write_file(file, partial_text(header, set), "partial result file")) return EXIT_OUTPUT;
  for (const std::string& l : set.lost) std::cerr << "orvext-host: " << l << "\n";
  std::string range = std::to_string(header.first) + " to " + std::to_string(header.last);
  if (!set.lost.empty()) {
    std::cerr << "orvext-host: shard " << header.shard << " of " << header.shards << ": runs lost; " << file
              << " holds the others, and the merge refuses it until the shard is run again\n";
    return EXIT_LOST;
  }
  std::cout << "Shard " << header.shard << " of " << header.shards << ": runs " << range << " of 0 to " << header.runs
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
int run_many(const Options& o, const Scenario& s, testhost::Host& host, const LibraryInfo& info) {
  PartialHeader header;
  header.scenario_text = scenario_text(o);
  header.fingerprint = fingerprint(header.scenario_text, info.width, s.uncertainty->seed);
  header.runs = o.runs;
  header.seed = s.uncertainty->seed;
  header.scenario_file = s.file;
  header.library = {info.path, info.width, info.version_code, info.function_interface, catalogue_line(info.catalogue)};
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
  if (o.single) ro.worker_args.push_back("--single");
  ro.worker_args.insert(ro.worker_args.end(), {"--library", info.path});
  ro.header = header;
  ro.progress = stderr_is_terminal();
  if (ro.program.empty()) {
    std::cerr << "orvext-host: cannot find this program's own file to start workers from; nothing was run\n";
    return EXIT_USAGE;
  }
  if (o.shards > 0) {
    ro.range = shard_range(o.runs, o.shard, o.shards);
    header.first = ro.range.first;
    header.last = ro.range.last;
    header.shard = o.shard;
    header.shards = o.shards;
  }
  RunSet set = run_workers(ro);
  if (o.shards > 0) return write_shard(header, set, o.result);
  return report_runs(o, s, set);
}

int run(const Options& o) {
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
      std::string problem = check_runs(*scenario, o.runs, o.jobs > 0 ? o.jobs : usable_cores());
      if (!problem.empty()) {
        std::cerr << "orvext-host: " << scenario->file << ": " << problem << "; nothing was run\n";
        return EXIT_USAGE;
      }
    }
  }
  std::string path;
  std::unique_ptr<testhost::Library> lib = open_library(o, path);
  if (!lib) return EXIT_LIBRARY;
  testhost::Host host(*lib);
  if (host.set_gv_result() != 1) {
    std::cerr << "orvext-host: " << path << " refused the host's GV record (set_gv answered " << host.set_gv_result()
              << "); nothing was run\n";
    return EXIT_LIBRARY;
  }
  LibraryInfo info{path, width_text(o.single), lib->version_info(), lib->funcversion_info(), read_catalogue(*lib)};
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
  if (o.runs > 0) return run_many(o, *scenario, host, info);
  RunResult result = run_scenario(*scenario, host, info.catalogue, age_profiles);
  report_stream(o) << text_report(*scenario, info, result) << std::flush;
  bool written = o.csv.empty() || write_file(o.csv, csv_text(*scenario, result), "CSV file");
  if (!o.plot.empty())
    written = plot([&](const std::string& file) { return plot_script(*scenario, result, file); }, o.plot,
                   report_stream(o)) &&
              written;
  if (!written) return EXIT_OUTPUT;
  return result.message_count > 0 || !result.problems.empty() ? EXIT_MESSAGES : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool merging = argc > 1 && std::strcmp(argv[1], "merge") == 0;
  int status = merging ? parse_merge_options(argc, argv, o) : parse_options(argc, argv, o);
  if (status >= 0) return status;
  try {
    return o.merge ? merge(o) : run(o);
  } catch (const std::exception& e) {  // out of memory and the like: a message, never a crash
    std::cerr << "orvext-host: " << e.what() << "\n";
    return EXIT_USAGE;
  }
}
