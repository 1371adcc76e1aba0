// orvext-host's command line, read by the GNU conventions: long options
// as "--opt VALUE" or "--opt=VALUE", "--" ending the options, each option
// that takes a value given at most once, and a usage error answered with
// the error and a pointer to --help, never the whole help.
#ifndef ORVEXT_HOST_OPTIONS_H
#define ORVEXT_HOST_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "runs/runs.h"

namespace orvext_host {

// The exit statuses; --help lists them and docs/scenarios.md explains them.
// Of 3, 4 and 5, the highest that applies.
constexpr int EXIT_USAGE = 1;     // usage or scenario error, or an output that cannot be made: nothing was run
constexpr int EXIT_LIBRARY = 2;   // the library cannot be used
constexpr int EXIT_MESSAGES = 3;  // finished, but with library messages or problems of a run
constexpr int EXIT_LOST = 4;      // --runs: some runs were lost
constexpr int EXIT_OUTPUT = 5;    // finished, but an output could not be made

// MAX_RUNS, the most --runs takes, is in partial_file.h: a file's header is
// held to it too.
constexpr int MAX_JOBS = 1024;

struct Options {
  bool help = false;       // --help: print the help and stop
  bool version = false;    // --version: print the release and stop
  std::string scenario;    // empty: the built-in default
  std::string library;     // --library PATH; empty: the build beside the program
  bool single = false;     // --single
  bool catalogue = false;  // --catalogue
  std::string csv, plot;   // --csv FILE, --plot FILE; "-" is standard output (output.h)
  std::string sensitivity; // --sensitivity FILE (--runs, merge); "-" is standard output
  int64_t runs = 0;        // 0: the single run
  int jobs = 0;            // 0: as many as there are processors
  RunRange worker{0, -1};  // --worker FIRST-LAST (started by --runs): run these, write --result
  bool is_worker = false;
  std::string result;
  int shard = 0, shards = 0;       // --shard K/S
  bool merge = false;              // orvext-host merge FILE...
  std::vector<std::string> parts;  //   its files
};

// Reads the command line into `o`.  Returns -1 when the options are usable;
// else the exit status, after printing the usage error.
int parse_command_line(int argc, char** argv, Options& o);

// Prints "orvext-host: TEXT" and the pointer to --help; returns EXIT_USAGE.
int usage_error(const std::string& text);

// The text --help prints.
extern const char* const HELP;

}  // namespace orvext_host

#endif
