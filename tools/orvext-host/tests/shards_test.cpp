// Tests of shards: the split of the runs, a shard's file, and the merge of
// shards' files into one sample, with every reason to refuse them.  The
// files are made here from records of known bits, without a library; the
// command-line tests run real shards (same_shards.cmake, shards_parallel.sh).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/crc32c.h"
#include "runs/runs.h"
#include "scenario/scenario.h"
#include "runs/shards.h"
#include "report/spread.h"

namespace {

using namespace orvext_host;

const char* const SCENARIO = R"({
  "title": "TITLE",
  "time": {"start": 0, "stop": 4, "dt": 0.5, "report_interval": 2},
  "groups": {"durations": [5, 10]},
  "population": {"initial": [100, 50], "births": 10, "mortality": [0.1, 0.5]},
  "outputs": [{"name": "all", "function": "COHORT COUNT"}],
  "uncertainty": {"seed": 7, "inputs": [{"field": "population.births", "as": "multiplier",
                  "distribution": {"type": "uniform", "min": 0.5, "max": 1.5}}]}
})";

constexpr int64_t RUNS = 7;  // runs 0 .. 7 in three shards: 0-1, 2-4, 5-7

Scenario scenario() {
  LoadResult r = parse_scenario(SCENARIO, "u.json");
  EXPECT_TRUE(r.scenario.has_value()) << r.error;
  if (!r.scenario) std::abort();
  return *r.scenario;
}

// A record with the scenario's shape and values that tell the runs apart.
RunRecord record(int64_t run) {
  Scenario s = scenario();
  RunRecord r;
  r.run = run;
  r.inputs = {1 + 0.01 * static_cast<double>(run)};
  size_t n = record_values(s);
  for (size_t i = 0; i < n; ++i) r.values.push_back(static_cast<double>(run) * 1000 + static_cast<double>(i) / 3);
  if (run == 3) {
    r.message_count = 2;
    r.first_message = "at 1, COHORT SHIFT on \"population\": a message";
  }
  return r;
}

// What a shard's header says; each case changes one thing.
struct Shard {
  std::string name;
  int shard = 1, shards = 3;
  int64_t runs = RUNS;
  uint64_t seed = 7;
  std::string title = "TITLE";
  std::string width = "double";
  int32_t version = 0xC76B;
  std::vector<int64_t> dropped;  // runs of its range left out
  int64_t first_shape_break = -1;  // a run written with one value too many
  int64_t values = 7;              // the values of a record, as the header says: 2 quantities at 3 times, 1 total
  int64_t last_written = -1;       // if set, no run after it is written
  size_t padding = 0;              // blanks after the scenario's text (the same JSON, a longer file)
};

std::string file_text(const Shard& d) {
  std::string text = SCENARIO;
  text.replace(text.find("TITLE"), 5, d.title);
  if (d.seed != 7) text.replace(text.find("\"seed\": 7"), 9, "\"seed\": " + std::to_string(d.seed));
  text.append(d.padding, ' ');
  PartialHeader h;
  h.runs = d.runs;
  h.shard = d.shard;
  h.shards = d.shards;
  if (d.shards > 0) {
    RunRange r = shard_range(d.runs, d.shard, d.shards);
    h.first = r.first;
    h.last = r.last;
  }
  h.seed = d.seed;
  h.inputs = 1;
  h.values = d.values;
  h.scenario_file = "u.json";
  h.scenario_text = text;
  h.library = {"/opt/" + d.name + "/libORVEXT.so", d.width, d.version, 5, "11 functions"};
  h.fingerprint = fingerprint(h);
  RunSet set;
  set.runs = d.runs;
  for (int64_t r = h.first; r <= (d.last_written >= 0 ? d.last_written : h.last); ++r) {
    if (std::find(d.dropped.begin(), d.dropped.end(), r) != d.dropped.end()) continue;
    set.records.push_back(record(r));
    if (r == d.first_shape_break) set.records.back().values.push_back(0);
  }
  return partial_text(h, set);
}

Shard shard(const char* name, int k, int shards = 3) {
  Shard d;
  d.name = name;
  d.shard = k;
  d.shards = shards;
  return d;
}

std::vector<Shard> good() { return {shard("a", 1), shard("b", 2), shard("c", 3)}; }

// The test's own directory: named after the process, so that the test of
// another build running at the same time never overwrites its files.
std::filesystem::path test_dir() {
  return std::filesystem::path(::testing::TempDir()) / ("orvext-host-shards-test-" + std::to_string(getpid()));
}

// Removes the test's directory when the process ends.
struct TestDirRemover {
  ~TestDirRemover() {
    std::error_code ignored;
    std::filesystem::remove_all(test_dir(), ignored);
  }
} remove_test_dir_at_exit;

// The file `name` in the test's own directory, holding `text`.
std::string written(const std::string& name, const std::string& text) {
  std::filesystem::path dir = test_dir();
  std::filesystem::create_directories(dir);
  std::string path = (dir / name).string();
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The message with the test directory's paths taken out.
std::string without_dir(std::string message) {
  std::string dir = test_dir().string();
  dir += std::filesystem::path::preferred_separator;
  for (size_t at; (at = message.find(dir)) != std::string::npos;) message.erase(at, dir.size());
  return message;
}

std::string merged(const std::vector<Shard>& shards, std::optional<Scenario>* s = nullptr, RunSet* out = nullptr) {
  std::vector<std::string> files;
  for (const Shard& d : shards) files.push_back(written(d.name, file_text(d)));
  std::optional<Scenario> scenario;
  RunSet set;
  std::string problem = merge_shards(files, scenario, set);
  if (s) *s = scenario;
  if (out) *out = set;
  return without_dir(problem);
}

// A scenario whose series read CSV files carries them in its shards' files:
// the fingerprint covers their bytes, and the merge reads them from the
// file it is given, never from its own disk.
TEST(Shards, CarryTheCsvFilesOfTheScenariosSeries) {
  std::string scenario = SCENARIO;
  scenario.replace(scenario.find(R"("births": 10)"), 12, R"("births": {"file": "data/births.csv"})");
  std::filesystem::create_directories(test_dir() / "data");
  written("data/births.csv", "time,value\n0,10\n4,20\n");
  std::string path = written("u.json", scenario);
  auto header = [&] {
    LoadResult r = load_scenario_file(path);
    EXPECT_TRUE(r.scenario.has_value()) << r.error;
    return sample_header(*r.scenario, scenario, RUNS, {"/opt/libORVEXT.so", "double", 0xC76B, 5, "11 functions"});
  };
  PartialHeader h = header();
  EXPECT_EQ(h.scenario_text.rfind("data-file 15 21\ndata/births.csv\ntime,value\n0,10\n4,20\n\n{", 0), 0u);
  written("data/births.csv", "time,value\n0,10\n4,20.5\n");
  PartialHeader changed = header();
  EXPECT_NE(changed.fingerprint, h.fingerprint);
  std::filesystem::remove(test_dir() / "data/births.csv");
  LoadResult carried = carried_scenario(h);
  ASSERT_TRUE(carried.scenario.has_value()) << carried.error;
  EXPECT_EQ(carried.scenario->series[0].series.values, (std::vector<double>{10, 20}));
  EXPECT_EQ(carried.scenario->data_files.size(), 1u);
  // Framing that does not hold together, a file carried twice, a file
  // the scenario names and the shard does not carry.
  const std::pair<std::string, std::string> bad[] = {
      {"data-file 15 99\ndata/births.csv\n", "u.json: the CSV files carried with it are damaged"},
      {"data-file 15\n", "u.json: the CSV files carried with it are damaged"},
      {h.scenario_text.substr(0, h.scenario_text.find('{')) + h.scenario_text,
       "u.json: the CSV file data/births.csv is carried twice"},
      {scenario, "u.json: population.births.file: data/births.csv: not among the CSV files carried with the scenario"},
  };
  for (const auto& [text, error] : bad) {
    PartialHeader b = h;
    b.scenario_text = text;
    EXPECT_EQ(without_dir(carried_scenario(b).error), error) << text;
  }
}

// A scenario whose text with its CSV files is longer than a file's header
// may carry is refused before any run is made: its runs' files could not
// be read back, and every run would be lost after it was made.
TEST(Shards, AScenarioTooLongToCarryIsRefusedBeforeAnyRun) {
  std::string scenario = SCENARIO;
  scenario.replace(scenario.find(R"("births": 10)"), 12, R"("births": {"file": "data/births.csv"})");
  std::filesystem::create_directories(test_dir() / "data");
  written("data/births.csv", "time,value\n0,10\n4,20\n");
  LoadResult r = load_scenario_file(written("u.json", scenario));
  ASSERT_TRUE(r.scenario.has_value()) << r.error;
  size_t framing = carried_text("", r.scenario->data_files).size();  // the CSV file and its framing
  for (int64_t extra : {0, 1}) {
    std::string text(static_cast<size_t>(MAX_SCENARIO_BYTES + extra) - framing, ' ');
    PartialHeader h = sample_header(*r.scenario, text, RUNS, {"/opt/libORVEXT.so", "double", 0xC76B, 5, "11 functions"});
    EXPECT_EQ(static_cast<int64_t>(h.scenario_text.size()), MAX_SCENARIO_BYTES + extra);
    EXPECT_EQ(carried_text_problem(h),
              extra == 0 ? "" : "the scenario with its CSV files is 67108865 bytes; the runs' files carry it, and hold "
                                "at most 67108864 bytes of it");
  }
}

TEST(Shards, KOfSIsParsedOrRefused) {
  int k = 0, s = 0;
  EXPECT_EQ(parse_shard("3/10", k, s), "");
  EXPECT_EQ(k, 3);
  EXPECT_EQ(s, 10);
  for (const char* bad : {"", "3", "0/4", "5/4", "1/0", "-1/4", "1/4x", "a/b", "1/100001", " 1/4"})
    EXPECT_NE(parse_shard(bad, k, s).find("--shard needs K/S, part K of S parts"), std::string::npos) << bad;
}

// Shards split the runs exactly as the workers' parts do, so the runs of a
// shard are the same whatever machine or worker count makes them.
TEST(Shards, CoverEveryRunOnceInOrder) {
  for (int64_t runs : {0, 1, 7, 1000})
    for (int shards : {1, 3, 8, 2000}) {
      int64_t next = 0;
      for (int k = 1; k <= shards; ++k) {
        RunRange r = shard_range(runs, k, shards);
        EXPECT_EQ(r.first, next);
        next = std::max(next, r.last + 1);
      }
      EXPECT_EQ(next, runs + 1) << runs << " runs in " << shards << " shards";
    }
}

// In any order the shards make the whole sample: every record to the bit,
// the scenario they carry, and the lowest shard's library.
TEST(Shards, MergeInAnyOrderGivesEveryRunOnce) {
  std::optional<Scenario> s;
  RunSet set;
  std::vector<Shard> shards = good();
  std::swap(shards[0], shards[2]);
  ASSERT_EQ(merged(shards, &s, &set), "");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->file, "u.json");
  EXPECT_EQ(s->title, "TITLE");
  EXPECT_EQ(set.runs, RUNS);
  EXPECT_EQ(set.library.path, "/opt/a/libORVEXT.so");
  EXPECT_TRUE(set.lost.empty());
  ASSERT_EQ(set.records.size(), static_cast<size_t>(RUNS) + 1);
  for (int64_t r = 0; r <= RUNS; ++r) {
    ASSERT_EQ(set.records[r].run, r);
    EXPECT_EQ(record_text(set.records[r]), record_text(record(r)));
  }
  RunSet again;
  ASSERT_EQ(merged(good(), nullptr, &again), "");
  EXPECT_EQ(spread_report(*s, set, sensitivity_of(*s, set, false)), spread_report(*s, again, sensitivity_of(*s, again, false)));
  EXPECT_EQ(spread_csv(*s, set), spread_csv(*s, again));
  EXPECT_EQ(sensitivity_csv(*s, sensitivity_of(*s, set, true)), sensitivity_csv(*s, sensitivity_of(*s, again, true)));
}

struct Refusal {
  const char* what;
  std::function<void(std::vector<Shard>&)> change;
  const char* message;
};

TEST(Shards, MergeRefusesFilesThatAreNotOneWholeSample) {
  const Refusal cases[] = {
      {"a shard missing", [](auto& v) { v.erase(v.begin() + 1); },
       "1 of the 3 shards is missing: 2 (runs 2 to 4)"},
      {"two missing", [](auto& v) { v.resize(1); }, "2 of the 3 shards are missing: 2 (runs 2 to 4), 3 (runs 5 to 7)"},
      {"a shard twice", [](auto& v) { v.push_back(v[1]), v.back().name = "b2"; }, "b and b2 are both shard 2 of 3"},
      {"another split", [](auto& v) { v[2] = shard("c", 2, 2); }, "a is shard 1 of 3, c shard 2 of 2: shards of different splits"},
      {"another number of runs", [](auto& v) { v[1].runs = 8; },
       "a holds runs of a sample of 7 runs, b of 8 (--runs)"},
      {"another seed", [](auto& v) { v[2].seed = 8; }, "a has the seed 7, c the seed 8"},
      {"another scenario", [](auto& v) { v[1].title = "OTHER"; },
       "a and b were run from different scenarios (two versions of u.json)"},
      {"another width", [](auto& v) { v[1].width = "single"; }, "a was run in double precision, b in single precision"},
      {"another library", [](auto& v) { v[1].version = 0xC76C; },
       "a and b were run by different libraries (/opt/a/libORVEXT.so, /opt/b/libORVEXT.so)"},
      {"a shard lacking runs", [](auto& v) { v[1].dropped = {3, 4}; },
       "b, shard 2 of 3 (runs 2 to 4) is incomplete: run that shard again; not run: runs 3 to 4"},
      {"a run of another shape", [](auto& v) { v[2].first_shape_break = 6; },
       "c: run 6 is damaged: its values line holds something other than 7 numbers"},
      {"runs of another shape", [](auto& v) { for (Shard& d : v) d.values = 8; },
       "a: its runs have 1 inputs and 8 values, but its scenario draws 1 and reports 7"},
      {"a worker's file", [](auto& v) { v[0].shard = v[0].shards = 0; },
       "a: is a worker's file of --runs, not a shard's (made with --shard K/S)"},
  };
  for (const Refusal& c : cases) {
    std::vector<Shard> shards = good();
    c.change(shards);
    EXPECT_EQ(merged(shards), c.message) << c.what;
  }
}

// A header is rewritten line by line and closed with a sum that fits,
// as a file made with intent would be: its fields alone must be refused.
std::string crafted(const std::string& text, const std::string& line_start, const std::string& line) {
  size_t end_header = text.find("end-header ");
  std::string head = text.substr(0, end_header), rest = text.substr(text.find('\n', end_header) + 1);
  size_t at = head.find("\n" + line_start) + 1;
  head.replace(at, head.find('\n', at) - at, line);
  char sum[9];
  std::snprintf(sum, sizeof sum, "%08x", crc32c(0, head.data(), head.size()));
  return head + "end-header " + sum + "\n" + rest;
}

struct Crafted {
  const char* what;
  const char* line_start;  // the line replaced
  std::string line;        //   and its new text
  const char* message;     // the start of the refusal, after the file's name
};

// Each field is checked against what the options accept before it sizes
// anything, and the fingerprint covers those the parts share: a crafted
// header is refused, never read as a size.
TEST(Shards, CraftedHeadersAreRefusedBeforeTheySizeAnything) {
  const Crafted cases[] = {
      {"runs that wrap a 32-bit size", "runs ", "runs 4294967296 first 0 count 3",
       "its header is damaged: runs 4294967296 is not from 1 to 100000000"},
      {"runs one below", "runs ", "runs 4294967295 first 0 count 3",
       "its header is damaged: runs 4294967295 is not from 1 to 100000000"},
      {"runs of 10^17", "runs ", "runs 100000000000000000 first 0 count 3",
       "its header is damaged: runs 100000000000000000 is not from 1 to 100000000"},
      {"no runs", "runs ", "runs 0 first 0 count 1", "its header is damaged: runs 0 is not from 1"},
      {"a range beyond the runs", "runs ", "runs 7 first 5 count 4",
       "its header is damaged: runs first 5 count 4 are not among the runs 0 to 7"},
      {"a negative range", "runs ", "runs 7 first 0 last -1", "its header is damaged: its runs line is not"},
      {"shard 0", "shard ", "shard 0 of 3", "its header is damaged: its shard line is not"},
      {"a shard above S", "shard ", "shard 4 of 3", "its header is damaged: its shard line is not"},
      {"too many shards", "shard ", "shard 1 of 100001", "its header is damaged: its shard line is not"},
      {"a huge record", "record ", "record inputs 1 values 16777217", "its header is damaged: its record line is not"},
      {"a scenario text beyond the bound", "scenario-text ", "scenario-text 67108865",
       "its header is damaged: scenario-text 67108865 is not a size of at most 67108864 bytes"},
      {"a scenario text longer than the file", "scenario-text ", "scenario-text 60000000",
       "its header is damaged: it ends inside the scenario's text"},
      {"a version beyond 32 bits", "library-version ", "library-version 4294967296",
       "its header is damaged: its library-version or library-interface"},
      {"another width", "library-width ", "library-width quad", "its header is damaged: library-width quad"},
      {"another seed under the same fingerprint", "seed ", "seed 8",
       "its header is damaged: its fingerprint is not that of its fields"},
      {"another scenario text under the same fingerprint", "  \"title\": ", "  \"title\": \"OTHER\",",
       "its header is damaged: its fingerprint is not that of its fields"},
      {"a control character in a name", "scenario-file ", "scenario-file u\x1b[2J.json",
       "its header is damaged: a name in it holds control characters"},
      {"a name beyond a line's bound", "library-path ", "library-path " + std::string(70000, 'x'),
       "its header is damaged: its library-path line is missing or too long"},
  };
  std::string good_text = file_text(shard("a", 1));
  std::optional<Scenario> s;
  RunSet set;
  // Alone, and after a good file whose text's fingerprint the merge has
  // found already: a text is taken as known only when it is the same.
  for (bool second : {false, true})
    for (const Crafted& c : cases) {
      std::vector<std::string> files;
      if (second) files.push_back(written("b", file_text(shard("b", 2))));
      files.push_back(written("a", crafted(good_text, c.line_start, c.line)));
      std::string problem = without_dir(merge_shards(files, s, set));
      EXPECT_EQ(problem.rfind(std::string("a: ") + c.message, 0), 0u) << c.what << (second ? ", second" : "") << ": "
                                                                      << problem;
    }
  // Fields that are right and make the file claim runs it does not hold:
  // refused as incomplete, having cost only what the file holds.
  Shard claim = shard("a", 1, 1);
  claim.runs = 20000000;
  claim.last_written = 2;
  EXPECT_EQ(without_dir(merge_shards({written("a", file_text(claim))}, s, set)),
            "a, shard 1 of 1 (runs 0 to 20000000) is incomplete: run that shard again; not run: runs 3 to 20000000");
}

// Of a valid file, one bit changed anywhere (a table over the kinds of
// line, at each line's first, middle and last byte) is refused.
// A file is read a buffer at a time and its parts summed as they leave
// the buffer: a bit flip anywhere is refused, in a file that fits one
// buffer and in one whose scenario text (padded with blanks, still the
// same JSON) runs over several, its parts cut at every buffer's edge.
TEST(Shards, EveryChangedBitIsRefused) {
  for (size_t padding : {size_t{0}, size_t{150000}}) {
    Shard d = shard("a", 1, 1);
    d.padding = padding;
    std::string good_text = file_text(d);
    std::optional<Scenario> s;
    RunSet set;
    ASSERT_EQ(merge_shards({written("a", good_text)}, s, set), "") << padding;
    ASSERT_EQ(set.records.size(), static_cast<size_t>(RUNS) + 1);
    std::vector<size_t> positions;
    for (size_t start = 0; start < good_text.size();) {
      size_t end = good_text.find('\n', start);
      positions.insert(positions.end(), {start, (start + end) / 2, end});
      start = end + 1;
    }
    for (size_t at = 4096; at < good_text.size(); at += 4096) positions.insert(positions.end(), {at - 1, at});
    int refused = 0;
    for (size_t at : positions)
      for (int bit : {0, 3, 5, 7}) {
        std::string text = good_text;
        text[at] = static_cast<char>(text[at] ^ (1 << bit));
        std::string problem = without_dir(merge_shards({written("a", text)}, s, set));
        EXPECT_NE(problem, "") << "byte " << at << " bit " << bit << ": " << good_text.substr(at, 40);
        refused += problem.rfind("a: ", 0) == 0;
      }
    EXPECT_EQ(refused, static_cast<int>(positions.size()) * 4) << padding;
  }
}

// Files that are not shards' of this version, or not regular files at all.
TEST(Shards, MergeRefusesWhatIsNotAShardsFile) {
  std::string good_text = file_text(shard("a", 1));
  std::optional<Scenario> s;
  RunSet set;
  auto merge_one = [&](const std::string& path) { return without_dir(merge_shards({path}, s, set)); };
  EXPECT_EQ(merge_one(written("a", "runs,1,2\n")), "a: not a partial result file of this program");
  std::string old = good_text;
  old.replace(old.find("result 3"), 8, "result 2");
  EXPECT_EQ(merge_one(written("a", old)),
            "a: was written by an earlier version of orvext-host (partial result format 2, this version reads 3); "
            "make it again with this version");
  std::string moved = crafted(good_text, "runs ", "runs 7 first 0 count 3");
  EXPECT_EQ(merge_one(written("a", moved)), "a: its header is damaged (the runs of shard 1 of 3 are others)");
  std::string whole = file_text(shard("a", 1, 1));
  std::string cut = whole.substr(0, whole.rfind("end-file"));
  EXPECT_EQ(merge_one(written("a", cut)), "a: is cut short (its closing line is missing): run shard 1 of 1 again");
  EXPECT_EQ(merge_one(written("a", whole + "run 9\n")), "a: it goes on after its closing line");
  EXPECT_EQ(merge_one("nowhere.part"), "nowhere.part: cannot be opened (No such file or directory)");
  EXPECT_EQ(merge_one(test_dir().string()), test_dir().string() + ": is not a regular file");
#ifndef _WIN32
  EXPECT_EQ(merge_one("/dev/zero"), "/dev/zero: is not a regular file");
  std::string fifo = (test_dir() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(merge_one(fifo), "fifo: is not a regular file");  // at once: never waits for a writer
#endif
}

// The files after the first are read on several threads: whatever their
// number, a merge is one reading in the order given, to the bit in what it
// gathers and in the file it refuses first (the earliest given of those
// refused, though a later one may be read sooner).
TEST(Shards, MergeOverThreadsIsOneReadingInTheOrderGiven) {
  constexpr int SHARDS = 40;
  std::vector<std::string> names;
  std::vector<std::string> texts;
  for (int k = SHARDS; k >= 1; --k) {  // given from the last shard to the first: the records need sorting
    Shard d = shard(("t" + std::to_string(k)).c_str(), k, SHARDS);
    d.runs = 3 * SHARDS - 1;
    names.push_back(d.name);
    texts.push_back(file_text(d));
  }
  auto merge_at = [&](const std::vector<std::string>& given, int threads, RunSet& set, std::string& file) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < given.size(); ++i) paths.push_back(written(names[i], given[i]));
    std::optional<Scenario> s;
    std::string problem = without_dir(merge_shards(paths, s, set, threads));
    if (s) file = s->file + " " + set.library.path;
    return problem;
  };
  std::string one_thread;
  {
    RunSet set;
    std::string file;
    ASSERT_EQ(merge_at(texts, 1, set, file), "");
    ASSERT_EQ(set.records.size(), static_cast<size_t>(3 * SHARDS));
    EXPECT_EQ(file, "u.json /opt/t1/libORVEXT.so");  // the lowest shard's, given last
    for (const RunRecord& r : set.records) one_thread += record_text(r);
  }
  struct Damage {
    const char* what;
    std::vector<size_t> at;  // the files damaged, by their place in the order given
    const char* message;
  };
  const Damage cases[] = {
      {"none", {}, ""},
      {"a late file and an early one", {33, 6},
       "t34: is cut short (its closing line is missing): run shard 34 of 40 again"},
      {"two in a row", {12, 13}, "t28: is cut short (its closing line is missing): run shard 28 of 40 again"},
      {"the last", {39}, "t1: is cut short (its closing line is missing): run shard 1 of 40 again"},
  };
  for (const Damage& c : cases)
    for (int threads : {1, 2, 3, 16}) {
      std::vector<std::string> given = texts;
      for (size_t i : c.at) given[i].erase(given[i].rfind("end-file "));
      RunSet set;
      std::string file;
      EXPECT_EQ(merge_at(given, threads, set, file), c.message) << c.what << ", " << threads << " threads";
      if (c.at.empty()) {
        std::string gathered;
        for (const RunRecord& r : set.records) gathered += record_text(r);
        EXPECT_EQ(gathered, one_thread) << threads << " threads";
        EXPECT_EQ(file, "u.json /opt/t1/libORVEXT.so") << threads << " threads";
      }
    }
}

// More shards than runs: the shards past the runs hold none, and merge.
TEST(Shards, ShardsWithoutRunsAreValidAndMerge) {
  std::vector<Shard> shards;
  for (int k = 1; k <= 10; ++k) shards.push_back(shard(("s" + std::to_string(k)).c_str(), k, 10));
  for (Shard& d : shards) d.runs = 2;
  EXPECT_TRUE(shard_range(2, 9, 10).last < shard_range(2, 9, 10).first);
  RunSet set;
  std::optional<Scenario> s;
  ASSERT_EQ(merged(shards, &s, &set), "");
  ASSERT_EQ(set.records.size(), 3u);
  EXPECT_EQ(set.records[2].run, 2);
}

}  // namespace
