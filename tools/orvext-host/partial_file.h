// The partial result file: what a worker of --runs writes for the parent
// and a shard (--shard K/S) for the merge, and how it is read back.
//
// The file is text, one field or record part a line: a header (the
// sample it belongs to, the runs it may hold, the scenario's text and the
// library), then a record per finished run, in the order the runs ended.
// Every number of a run is written as the 16 hex digits of its bits, so a
// record reads back to the bit on every platform.  A record counts only
// with its closing line "end RUN", so a file cut short anywhere holds its
// whole records and none half-written.
#ifndef ORVEXT_HOST_PARTIAL_FILE_H
#define ORVEXT_HOST_PARTIAL_FILE_H

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace orvext_host {

// What one run leaves for the report: at every report time every reported
// quantity (spread.h: quantity_names), and what went wrong.
struct RunRecord {
  int64_t run = 0;                 // 0: the base run
  std::vector<double> inputs;      // the number drawn for each dimension (the base run: base_inputs)
  std::vector<double> values;      // [report time][quantity], report-time major
  int64_t message_count = 0;       // messages the library sent in this run
  std::string first_message;       // "at 2020, COHORT SHIFT on "x": text"; empty without messages
  int64_t problem_count = 0;       // faults the host saw (writes outside an argument, refused calls)
  std::string first_problem;       //   the first of them, as the single-run report words it
};

// Which library made the runs, as the report's first lines show it; it
// travels in every partial result file so that merged parts need none.
struct LibraryLines {
  std::string path;
  std::string width;             // "double" or "single"
  int32_t version_code = 0;
  int32_t function_interface = 0;
  std::string catalogue;         // catalogue_line of the library
};

// The head of a partial result file: what it belongs to and which runs it
// may hold.  Parts belong together when fingerprint and runs agree.
struct PartialHeader {
  uint64_t fingerprint = 0;  // of the scenario text, the width and the seed
  int64_t runs = 0;          // N: the drawn runs of the whole sample
  int64_t first = 0, last = 0;  // the runs this file may hold, first .. last
  int shard = 0, shards = 0;    // --shard K/S: part K of S; 0 of 0 in a worker's file
  uint64_t seed = 0;            // the sample's seed
  std::string scenario_file;    // the scenario's name, as its report shows it
  std::string scenario_text;    //   and its text, from which a merge reads it
  LibraryLines library;
};

constexpr int MAX_SHARDS = 100000;  // S of --shard K/S

// Reads the header at the start of a partial result file; returns "" or
// what is wrong with it ("not a partial result file of this program").
std::string read_partial_header(std::istream& in, PartialHeader& h);

// All the runs of a sample that have been gathered.
struct RunSet {
  int64_t runs = 0;                                // N
  LibraryLines library;
  std::vector<std::optional<RunRecord>> records;   // [run 0 .. N]; empty where not (yet) run
  std::vector<std::string> lost;                   // "worker 2 (runs 51 to 100) ended by signal 9; ..."
};

// The text a fingerprint is taken of: the scenario file's bytes.
uint64_t fingerprint(const std::string& scenario_text, const std::string& width, uint64_t seed);

// The partial result file, line by line: the header, then the records.
std::string partial_header_text(const PartialHeader& h);
std::string record_text(const RunRecord& r);
// A whole partial result file: the header and the records of `set` in
// h.first .. h.last, in run order.
std::string partial_text(const PartialHeader& h, const RunSet& set);

// The records whose closing line a partial result file holds so far.
int64_t count_finished(const std::string& text);

// Reads a partial result file into `set` (whose runs and fingerprint it
// must share; the first file read sets them when set.runs is 0).  Returns
// "" or what is wrong with the file.
std::string add_partial(std::istream& in, const std::string& file, uint64_t& fingerprint, RunSet& set);
std::string add_partial(const std::string& text, const std::string& file, uint64_t& fingerprint, RunSet& set);

// Message texts keep to one line of the file.
std::string one_line(std::string s);

// A whole number of at most 18 digits, the whole text.
bool whole_number(const std::string& t, int64_t& v);

}  // namespace orvext_host

#endif
