// Reading the command line in two steps: the arguments into options and
// operands by the GNU conventions, the same for every mode; then each
// option's value into Options, and the checks of which options go together.
#include "options.h"

#include <filesystem>
#include <iostream>
#include <iterator>
#include <utility>

#include "common/output.h"
#include "runs/shards.h"

namespace orvext_host {

// --worker is left out of this text on purpose: the program starts workers itself. The limits,
// option names and exit statuses told here are set elsewhere (the two option tables and the EXIT_
// constants), so a change there has to be repeated here.
const char* const HELP =
    "usage: orvext-host [SCENARIO.json] [--single] [--library PATH] [--csv FILE] [--plot FILE]\n"
    "       orvext-host SCENARIO.json --runs N [--jobs J] [--single] [--library PATH] [--csv FILE] [--plot FILE]\n"
    "                   [--sensitivity FILE]\n"
    "       orvext-host SCENARIO.json --runs N --shard K/S --result FILE [--jobs J] [--single] [--library PATH]\n"
    "       orvext-host merge FILE... [--csv FILE] [--plot FILE] [--sensitivity FILE]\n"
    "       orvext-host --catalogue [--single] [--library PATH]\n"
    "       orvext-host --version | --help\n"
    "\n"
    "Runs SCENARIO.json (without one, the built-in default, examples/default.json)\n"
    "through the library and prints the report.\n"
    "  --single        use the single-precision build (4-byte reals); default: double\n"
    "  --library PATH  load this build instead of the one beside this program; its version\n"
    "                  code says its width, which is used (--single insists on single)\n"
    "  --catalogue     print the library's catalogue and stop\n"
    "  --csv FILE      write every reported time and value to FILE; with -, to standard output\n"
    "                  (the report then goes to standard error)\n"
    "  --plot FILE     draw the populations with gnuplot into FILE (.png, .svg or .pdf);\n"
    "                  the age profiles are counted with COHORT COUNT, one time unit of age at a time\n"
    "  --runs N        run the scenario's base run and N runs drawn from its uncertainty object,\n"
    "                  and report the spread and the inputs that drive it; --csv then writes\n"
    "                  every run, --plot fan and tornado charts\n"
    "  --sensitivity FILE  with --runs or merge: write the partial rank correlation of every drawn\n"
    "                  input with every quantity at every report time, and its p-value, to FILE;\n"
    "                  with -, to standard output (the report then goes to standard error)\n"
    "  --jobs J        worker processes for --runs (default: the processors this program may use)\n"
    "  --shard K/S     make only part K of S fixed parts of the runs of --runs N, and write them\n"
    "                  to the partial result file --result FILE instead of a report\n"
    "  --result FILE   the shard's partial result file: its runs' draws and results, exactly,\n"
    "                  for orvext-host merge\n"
    "  merge FILE...   the report, --csv, --plot and --sensitivity of the shards' files\n"
    "                  together, the same as --runs N of everything\n"
    "  --version       print this program's release and the builds it can load\n"
    "  --help          print this help\n"
    "An option's value may also follow an equals sign (--csv=runs.csv); -- ends the options,\n"
    "so that a file whose name begins with - (or a scenario called merge) can be named.\n"
    "\n"
    "Exit status:\n"
    "  0  the run finished and the library sent no message\n"
    "  1  a usage or scenario error, or an output that cannot be made; nothing was run\n"
    "  2  the library cannot be used: not found, the other width, GV refused, a function missing\n"
    "  3  the run finished, but the library sent messages, wrote outside its arguments, or a\n"
    "     result is not a number (each is named in the report)\n"
    "  4  --runs: some runs were lost (a worker died or could not be started)\n"
    "  5  the run finished, but an output could not be made (a file, or gnuplot's plot)\n"
    "Of 3, 4 and 5 the highest that applies.  A shard exits 0 once its file holds all its\n"
    "runs; orvext-host merge reports their messages.  A stop by a signal ends with its status.\n"
    "\n"
    "Environment:\n"
    "  ORVEXT_LIBRARY_DOUBLE, ORVEXT_LIBRARY_SINGLE  the build of each width to load when\n"
    "                  --library is not given (default: <width>/ beside this program)\n"
    "  ORVEXT_HOST_FP  the floating-point environment the library is called in, by name\n"
    "                  (default: the library's own; for testing)\n"
    "  TMPDIR          where --runs makes its workers' directory (Windows: TMP, TEMP)\n"
    "  PATH            where gnuplot is looked for (--plot)\n"
    "ORVEXT_HOST_PARENT (set for the workers of --runs) and ORVEXT_HOST_TEST_CRASH_BEFORE_RUN\n"
    "(the project's tests) are the program's own; leave them unset.\n";

// Writes to standard error, so that a --csv sent to standard output is not mixed with it. Handing
// back the status lets a parser stop and report in one return statement.
int usage_error(const std::string& text) {
  std::cerr << "orvext-host: " << text << "\nTry 'orvext-host --help' for more information.\n";
  return EXIT_USAGE;
}

namespace {

// An option and what its value is, for messages; no value: a switch.
struct OptionKind {
  const char* name;   // "--csv"
  // Null, not emptiness, marks a switch: --runs and --jobs carry "" here because their wording is
  // built from the limit below, yet split must still fetch a value for them.
  const char* needs;  // "a file name"; null: the option takes no value
  int64_t most = 0;   // a whole number from 1 to this, when above 0
};

// For --jobs this gives "a whole number from 1 to 1024". It must not be asked about a switch,
// whose null text cannot become a string.
std::string needs(const OptionKind& s) {
  return s.most > 0 ? "a whole number from 1 to " + std::to_string(s.most) : s.needs;
}

// A name added here also needs its branch in apply, which otherwise accepts the option and drops
// its value without a word.
constexpr OptionKind RUN_OPTIONS[] = {
    {"--help", nullptr},    {"-h", nullptr},         {"--version", nullptr},
    {"--single", nullptr},  {"--catalogue", nullptr}, {"--library", "a file name"},
    {"--csv", "a file name"}, {"--plot", "a file name"}, {"--sensitivity", "a file name"},
    {"--result", "a file name"},
    {"--runs", "", MAX_RUNS}, {"--jobs", "", MAX_JOBS},
    {"--shard", "K/S, part K of S parts"}, {"--worker", "FIRST-LAST, the runs a worker makes"},
};
// parse_merge takes a switch from this table as a call for help, and a value that is neither
// --csv's nor --plot's as --sensitivity's, so a new entry needs a case of its own there.
constexpr OptionKind MERGE_OPTIONS[] = {
    {"--help", nullptr}, {"-h", nullptr}, {"--csv", "a file name"}, {"--plot", "a file name"},
    {"--sensitivity", "a file name"},
};

// One option as given, or an operand (kind null).
struct Argument {
  // Points into RUN_OPTIONS or MERGE_OPTIONS, which live as long as the program; two arguments
  // give the same option exactly when these pointers are equal.
  const OptionKind* kind;
  std::string value;  // the option's value, or the operand
};

template <size_t N>
const OptionKind* find_option(const OptionKind (&kinds)[N], const std::string& name) {
  // Names must match in full: "--lib" does not stand for --library. The array comes by reference
  // so that its length N is deduced.
  for (const OptionKind& s : kinds)
    if (name == s.name) return &s;
  return nullptr;
}

// Splits argv[first..] into options and operands.  Returns the problem, or
// "".  An option's value is the text after "=", else the next argument,
// whatever it is ("--csv -" is standard output).  An option that takes a
// value may be given once: a second one is more likely a slip than a wish
// that the first be dropped.
template <size_t N>
std::string split(int argc, char** argv, int first, const OptionKind (&kinds)[N], const char* mode,
                  std::vector<Argument>& out) {
  bool options_ended = false;
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    // A lone "-" and an empty argument count as operands, as does everything after "--". The empty
    // one is passed on rather than skipped, so that parse_run can refuse it.
    if (options_ended || a == "-" || a.empty() || a[0] != '-') {
      out.push_back({nullptr, a});
      continue;
    }
    if (a == "--") {
      options_ended = true;
      continue;
    }
    // Only a long option is cut at "=", and at the first one: "--csv=a=b" names --csv with the
    // value "a=b". "-h=x" stays whole and is then unknown. Without "=", npos makes substr take the
    // entire argument.
    size_t eq = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
    std::string name = a.substr(0, eq);
    const OptionKind* kind = find_option(kinds, name);
    if (kind == nullptr) return std::string("unknown option ") + name + mode;
    std::string value;
    if (kind->needs == nullptr) {
      // Even "--single=" with nothing after the sign is refused, because the sign itself counts
      // and not the text behind it.
      if (eq != std::string::npos) return name + " takes no value, got " + a;
    } else if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else if (i + 1 < argc) {
      // Stepping i here keeps the value from being read again as an argument of its own. As the
      // last argument an option finds nothing to take, and its value stays empty for the next
      // check.
      value = argv[++i];
    }
    // "--csv=", an empty argument after --csv, and --csv at the end of the line all end here, so
    // apply never sees an empty value for an option that needs one.
    if (kind->needs != nullptr && value.empty()) return name + " needs " + needs(*kind);
    // Switches may be repeated, as a second --single changes nothing. Operands cannot match, since
    // their kind is null and the one sought is not.
    for (const Argument& before : out)
      if (before.kind == kind && kind->needs != nullptr)
        return name + " is given twice (" + before.value + ", then " + value + "); give it once";
    out.push_back({kind, value});
  }
  return "";
}

// A whole number from min to max, the whole text.
bool whole(const std::string& t, int64_t min, int64_t max, int64_t& v) {
  // Twelve digits at most keep std::stoll far from overflow, where it would throw. Allowing digits
  // alone refuses the signs and leading blanks that stoll would accept; leading zeros pass, so
  // "007" is 7.
  if (t.empty() || t.size() > 12 || t.find_first_not_of("0123456789") != std::string::npos) return false;
  v = std::stoll(t);
  // v is already written when the range check fails, so a caller has to look at the result before
  // using it.
  return v >= min && v <= max;
}

// The value of one option of the run modes into o; the problem, or "".
std::string apply(const Argument& a, Options& o) {
  // Takes options only: an operand has a null kind, which would be dereferenced here.
  std::string name = a.kind->name;
  const std::string& v = a.value;
  if (name == "--help" || name == "-h") o.help = true;
  else if (name == "--version") o.version = true;
  else if (name == "--single") o.single = true;
  else if (name == "--catalogue") o.catalogue = true;
  else if (name == "--library") o.library = v;
  else if (name == "--csv") o.csv = v;
  else if (name == "--plot") o.plot = v;
  else if (name == "--sensitivity") o.sensitivity = v;
  else if (name == "--result") o.result = v;
  else if (name == "--runs" || name == "--jobs") {
    int64_t n = 0;
    // The lower limit of 1 matters beyond this check: combination reads 0 in runs and jobs as "not
    // given", so a typed 0 must never get through.
    if (!whole(v, 1, a.kind->most, n)) return name + " needs " + needs(*a.kind) + ", got " + v;
    if (name == "--runs") o.runs = n;
    else o.jobs = static_cast<int>(n);
  } else if (name == "--worker") {
    // The first dash parts the two numbers: "51-100" gives 51 and 100, while in "5--1" the second
    // part is "-1", which whole refuses. 0 is allowed because run 0 is the base run. Comparing
    // with --runs waits for combination, as --runs may come later on the line.
    size_t dash = v.find('-');
    if (dash == std::string::npos || !whole(v.substr(0, dash), 0, MAX_RUNS, o.worker.first) ||
        !whole(v.substr(dash + 1), 0, MAX_RUNS, o.worker.last))
      return "--worker needs FIRST-LAST, the runs a worker makes";
    o.is_worker = true;
  } else if (name == "--shard") {
    // The text K/S goes over whole, and what comes back is passed on as the problem. Afterwards
    // combination takes shards above 0 as the sign that --shard was given.
    return parse_shard(v, o.shard, o.shards);
  }
  return "";
}

// Two outputs of one command may not be one file, nor both standard
// output: the second would overwrite the first, or mix with it.
std::string outputs_apart(const Options& o) {
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--csv", &o.csv}, {"--plot", &o.plot}, {"--sensitivity", &o.sensitivity}};
  // Starting b after a compares each of the three pairs once and no output with itself. The order
  // of the table is the order in which a message names the two options.
  for (size_t a = 0; a < std::size(outputs); ++a)
    for (size_t b = a + 1; b < std::size(outputs); ++b) {
      const std::string &x = *outputs[a].second, &y = *outputs[b].second;
      // An empty name means the option was not given; two of those are no clash.
      if (x.empty() || y.empty()) continue;
      // Comes before the comparison of paths, which would find two "-" equal as well but call them
      // a file.
      if (is_standard_output(x) && is_standard_output(y))
        return std::string(outputs[a].first) + " and " + outputs[b].first + " cannot both go to standard output";
      // Normalizing works on the text of the path alone, so the files need not exist yet:
      // "./runs.csv" and "out/../runs.csv" both become "runs.csv" and clash.
      if (std::filesystem::path(x).lexically_normal() == std::filesystem::path(y).lexically_normal())
        return std::string(outputs[a].first) + " and " + outputs[b].first + " both name " + y + "; give each its own file";
    }
  return "";
}

// Which options go together; the problem, or "".
std::string combination(const Options& o) {
  // The first rule broken is the one reported, so the order of these checks decides the message.
  // They need all options read, since options may come in any order.
  if (o.jobs > 0 && o.runs == 0) return "--jobs goes with --runs";
  // Drawn runs are numbered up to N, so the last may equal --runs: with --runs 100, the range
  // 51-100 passes and 51-101 does not.
  if (o.is_worker && (o.runs == 0 || o.result.empty() || o.worker.last > o.runs))
    return "--worker goes with --runs and --result (it is started by --runs)";
  if (o.runs > 0 && o.catalogue) return "--catalogue runs nothing; drop --runs";
  if (o.shards > 0 && (o.runs == 0 || o.result.empty() || o.is_worker))
    return "--shard K/S goes with --runs N and --result FILE, the shard's partial result file";
  // With the two checks above, this leaves --result to shards and workers only.
  if (!o.result.empty() && o.shards == 0 && !o.is_worker)
    return "--result FILE goes with --runs N and --shard K/S: it is the shard's partial result file";
  if (o.shards > 0 && (!o.csv.empty() || !o.plot.empty() || !o.sensitivity.empty()))
    return "a shard writes only its partial result file; orvext-host merge writes --csv, --plot and --sensitivity";
  if (!o.sensitivity.empty() && o.runs == 0)
    return "--sensitivity FILE goes with --runs N (or merge): it correlates the drawn inputs with the results";
  return outputs_apart(o);
}

int parse_run(int argc, char** argv, Options& o) {
  std::vector<Argument> args;
  // Starts at 1 to pass over the program's name. The empty text is what parse_merge uses to add a
  // hint to the message about an unknown option.
  std::string problem = split(argc, argv, 1, RUN_OPTIONS, "", args);
  // Stops at the first problem from left to right. Options before it are already in o, so o is not
  // to be used after a usage error.
  for (size_t i = 0; problem.empty() && i < args.size(); ++i) {
    const Argument& a = args[i];
    if (a.kind != nullptr) problem = apply(a, o);
    else if (a.value.empty()) problem = "an empty argument names no scenario file";
    else if (!o.scenario.empty()) problem = "one scenario at a time (got " + o.scenario + " and " + a.value + ")";
    else o.scenario = a.value;
  }
  if (!problem.empty()) return usage_error(problem);
  // Help and version skip the check of combinations, so "--help --jobs 4" prints the help. Errors
  // in splitting or in a value still come first: "--help --runs 0" is a usage error.
  if (o.help || o.version) return -1;
  problem = combination(o);
  return problem.empty() ? -1 : usage_error(problem);
}

// orvext-host merge FILE... [--csv FILE] [--plot FILE] [--sensitivity FILE]
int parse_merge(int argc, char** argv, Options& o) {
  o.merge = true;
  std::vector<Argument> args;
  // Starts at 2, behind the word merge itself.
  std::string problem = split(argc, argv, 2, MERGE_OPTIONS,
                              " (merge takes the shards' files, --csv FILE, --plot FILE and --sensitivity FILE)", args);
  if (!problem.empty()) return usage_error(problem);
  for (const Argument& a : args) {
    // An operand has no kind to take a name from, hence the empty name.
    std::string name = a.kind == nullptr ? "" : a.kind->name;
    if (a.kind == nullptr) o.parts.push_back(a.value);
    else if (a.kind->needs == nullptr) o.help = true;
    else (name == "--csv" ? o.csv : name == "--plot" ? o.plot : o.sensitivity) = a.value;
  }
  // Before the check for files, so that "merge --help" works without any.
  if (o.help) return -1;
  if (o.parts.empty()) return usage_error("merge needs the files of the shards (made with --shard K/S --result FILE)");
  problem = outputs_apart(o);
  return problem.empty() ? -1 : usage_error(problem);
}

}  // namespace

int parse_command_line(int argc, char** argv, Options& o) {
  // Only the first argument selects the merge: after "--", or after an option, the same word is an
  // operand and names a scenario. Testing argc first keeps a null argv[1] out of the string.
  bool merging = argc > 1 && std::string(argv[1]) == "merge";
  return merging ? parse_merge(argc, argv, o) : parse_run(argc, argv, o);
}

}  // namespace orvext_host
