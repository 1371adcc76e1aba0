// The partial result file: what a worker of --runs writes for the parent
// and a shard (--shard K/S) for the merge, and how it is read back.
//
// The file is text, one field or record part a line:
//   a header   what sample it belongs to (fingerprint, runs, split, seed,
//              the shape of a record), the runs it may hold, the
//              scenario's text and the library; closed by "end-header SUM";
//   records    one per finished run, in increasing run order, each closed
//              by "end RUN SUM";
//   the end    "end-file RECORDS SUM", written once the file is whole.
// Every number of a run is written as the 16 hex digits of its bits, so a
// record reads back to the bit on every platform.  Each SUM is the
// CRC-32C (crc32c.h) of its part's bytes before its closing line; the
// file's SUM is that of the parts' sums in order, so that a part changed,
// lost, doubled or moved changes it.
//
// A file comes from another machine and is read as untrusted input: every
// number is bounded by what the options accept before it sizes anything,
// the memory it costs is that of the records it really holds (plus one
// line), and any changed byte is refused, naming the file and the part.
// A record counts only with its closing line, so a worker that died leaves
// every finished run readable and none half-done: the file then ends
// without its closing line, which only a worker's file may.
#ifndef ORVEXT_HOST_PARTIAL_FILE_H
#define ORVEXT_HOST_PARTIAL_FILE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scenario/scenario.h"
#include "scenario/series.h"

namespace orvext_host {

constexpr int64_t MAX_RUNS = 100000000;  // N of --runs: beyond it a typo is likelier than a plan
constexpr int MAX_SHARDS = 100000;       // S of --shard K/S
// The scenario's text with its CSV files (carried_text) that a file's
// header holds: bounds the header a hostile file can make a reader hold.
constexpr int64_t MAX_SCENARIO_BYTES = 64 << 20;

// What one run leaves for the report: at every report time every reported
// quantity (spread.h: quantities), and what went wrong.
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
// may hold.  Parts belong together when their fingerprints agree.
struct PartialHeader {
  uint64_t fingerprint = 0;     // fingerprint(*this): of all that the parts of one sample share
  int64_t runs = 0;             // N: the drawn runs of the whole sample, 1 .. MAX_RUNS
  int64_t first = 0, last = -1; // the runs this file may hold, first .. last (none when last < first)
  int shard = 0, shards = 0;    // --shard K/S: part K of S; 0 of 0 in a worker's file
  uint64_t seed = 0;            // the sample's seed
  int64_t inputs = 0;           // numbers of a record: the scenario's drawn dimensions
  int64_t values = 0;           //   and its quantities times its report times
  std::string scenario_file;    // the scenario's name, as its report shows it
  std::string scenario_text;    //   and its text, after the CSV files its series read (carried_text, below), from which a merge reads it
  LibraryLines library;
  uint32_t sum = 0;             // set on reading: the header's CRC-32C
  uint64_t bytes = 0;           //   and its length in bytes, its closing line included
};

// All the runs of a sample that have been gathered.
struct RunSet {
  int64_t runs = 0;                  // N
  LibraryLines library;
  std::vector<RunRecord> records;    // the finished runs, each once, in increasing run order
  std::vector<std::string> lost;     // "worker 2 (runs 51 to 100) ended by signal 9; ..."
};

// The record of `run` in `set`, or null.
const RunRecord* find_record(const RunSet& set, int64_t run);

// Of the scenario's text, the width, the seed, the number of runs, the
// number of shards and the shape of a record: what every part of one
// sample and split has in common.
uint64_t fingerprint(const PartialHeader& h);
// The same in two steps: the part of the scenario's text, then the rest
// of the header's fields after it.  A text's part, once found, serves
// every header whose text is byte-equal to it (a merge's shards carry one
// text, which each file would else hash anew).
uint64_t fingerprint_text(const std::string& scenario_text);
uint64_t fingerprint_after_text(uint64_t text_part, const PartialHeader& h);

// Writing, part by part: each text is written as it comes, and `sum`
// carries what the file's closing line needs.
struct PartialWriter {
  uint32_t sum = 0;     // CRC-32C of the sums of the parts written
  int64_t records = 0;  // records written
};
std::string write_header(PartialWriter& w, const PartialHeader& h);
std::string write_record(PartialWriter& w, const RunRecord& r);
std::string write_end(const PartialWriter& w);
// One record's text alone (its sum as in any file).
std::string record_text(const RunRecord& r);
// A whole partial result file: the header, the records of `set` in
// h.first .. h.last in run order, and its closing line.
std::string partial_text(const PartialHeader& h, const RunSet& set);

// The records whose closing line a partial result file holds so far.
int64_t count_finished(const std::string& text);

// An open partial result file's descriptor, closed when the record goes.
struct PartialFile {
  int fd = -1;  // -1: none
  PartialFile() = default;
  explicit PartialFile(int d) : fd(d) {}
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() { reset(); }
  void reset(int d = -1);  // closes the one held, then holds `d`
};

// Where the bytes of a partial result file come from while it is read: an
// open file, or a text held by the caller (which outlives the reader).
struct PartialReader {
  int fd = -1;                // read from this descriptor, or else (-1) from `text`
  const char* text = nullptr;
  size_t text_size = 0;
  std::unique_ptr<char[]> buffer;  // the file's bytes read and not yet taken (not zeroed when made)
  size_t buffer_size = 0;
  size_t buffer_bytes = 1 << 16;  // read at a time, the buffer's size (a smaller file's is its own)
  size_t at = 0, end = 0;     //   the untaken bytes of `buffer` (or of `text`)
  bool exhausted = false;     // the source has no more bytes past `end`
  uint64_t size_hint = UINT64_MAX;  // the file's size when opened, if known: its buffer is no
                                    //   larger, and a read that ends short there ends the file
  uint32_t part_sum = 0;      // CRC-32C of the current part's bytes taken before `summed`
  size_t summed = 0;          //   the bytes of `buffer` (or of `text`) from here to `at`: taken, not yet summed
  uint32_t file_sum = 0;      // CRC-32C of the sums of the parts closed so far
  uint64_t taken = 0;         // bytes taken from the source so far
  int64_t records = 0;        // records read
  int64_t last_run = -1;      // the run of the last record read
  const std::string* known_text = nullptr;  // a scenario text already fingerprinted, or null
  uint64_t known_text_part = 0;             //   fingerprint_text(*known_text)
};
PartialReader text_reader(const std::string& text);

// Opens `path` for a PartialReader, read-only: a regular file only, never a
// FIFO, a device or a directory, which could block or never end; *size, if
// asked, gets its size (a PartialReader's size_hint).  Returns its
// descriptor, or -1 and sets `problem` when it cannot.
int open_partial_file(const std::string& path, std::string& problem, uint64_t* size = nullptr);

// Reads the header; returns "" or what is wrong with it ("its header is
// damaged: ...", "was written by an earlier version of orvext-host ...").
std::string read_partial_header(PartialReader& in, PartialHeader& h);

// What the rest of a file holds after its header: its records, each
// handed to `keep` in run order as it is read, and whether it ended with
// its closing line (else it was cut short after its last whole record, as
// by a worker that died).  Returns "" or what is wrong ("run 15 is
// damaged: ..."); the records kept before the fault stay kept.
using KeepRecord = std::function<void(RunRecord&& r)>;
std::string read_partial_records(PartialReader& in, const PartialHeader& h, const KeepRecord& keep, bool& complete);
// The same, the records appended to `out`.
std::string read_partial_records(PartialReader& in, const PartialHeader& h, std::vector<RunRecord>& out,
                                 bool& complete);

// A whole partial result file in a text, into `set` (whose runs and
// fingerprint it must share; the first file read sets them when set.runs
// is 0), its records placed among those already there.  Returns "" or
// what is wrong with the file, after its name.
std::string add_partial(const std::string& text, const std::string& file, uint64_t& fingerprint, RunSet& set);

// The text a partial result file carries for the scenario: the scenario's
// own text when it reads no CSV file; else, before it, each CSV file its
// series read, as "data-file NAME_BYTES TEXT_BYTES", a line break, the
// name, a line break, the file's bytes and a line break.  The fingerprint
// thereby covers every byte the runs were made from, and a merge reads
// the series from the file, never from its own disk (where the CSV files
// need not be, or may have changed).
std::string carried_text(const std::string& scenario_text, const std::vector<DataFile>& files);
// "" or why the header's carried text will not fit its file: checked
// before any run is made, since a file whose header is too long for its
// readers would lose every run written after it.
std::string carried_text_problem(const PartialHeader& h);
// The scenario of a partial result file's header, read from what it
// carries, named as its header names it.
LoadResult carried_scenario(const PartialHeader& h);

// Message texts keep to one line of the file, and to characters a
// terminal shows as they are: every control character becomes a blank.
std::string one_line(std::string s);

// A whole number of at most 18 digits, the whole text.
bool whole_number(std::string_view t, int64_t& v);

}  // namespace orvext_host

#endif
