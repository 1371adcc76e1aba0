#include "runs/shards.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <mutex>

#include "common/parallel.h"
#include "run/quantities.h"
#include "scenario/uncertainty.h"

namespace orvext_host {

namespace {

bool whole(const std::string& t, int& v) {
  if (t.empty() || t.size() > 6 || t.find_first_not_of("0123456789") != std::string::npos) return false;
  v = std::stoi(t);
  return true;
}

std::string runs_text(RunRange r) {
  return r.first == r.last ? "run " + std::to_string(r.first)
                           : "runs " + std::to_string(r.first) + " to " + std::to_string(r.last);
}

std::string shard_text(const PartialHeader& h) {
  return "shard " + std::to_string(h.shard) + " of " + std::to_string(h.shards);
}

// What the merge keeps of a shard's file once it is read: not its
// scenario's text, which only the first file keeps.
struct Part {
  size_t file = 0;     // the file's place among those given to merge
  int shard = 0;       // K
  RunRange range;      // its runs
  int64_t records = 0; // its file's records: all its runs when as many as the range holds (they are apart, in it)
};

// What makes two shards' files parts of different samples or splits, or
// "" when they belong together.  The scenario's name and the library's
// path may differ (another machine); the report shows the lowest shard's.
std::string difference(const std::string& a, const PartialHeader& x, const std::string& b, const PartialHeader& y) {
  std::string both = a + " and " + b;
  if (x.runs != y.runs)
    return a + " holds runs of a sample of " + std::to_string(x.runs) + " runs, " + b + " of " +
           std::to_string(y.runs) + " (--runs)";
  if (x.library.width != y.library.width)
    return a + " was run in " + x.library.width + " precision, " + b + " in " + y.library.width + " precision";
  if (x.seed != y.seed)
    return a + " has the seed " + std::to_string(x.seed) + ", " + b + " the seed " + std::to_string(y.seed);
  if (x.scenario_text != y.scenario_text)
    return both + " were run from different scenarios (" +
           (x.scenario_file == y.scenario_file ? "two versions of " + x.scenario_file
                                               : x.scenario_file + " and " + y.scenario_file) +
           ")";
  if (x.library.version_code != y.library.version_code || x.library.function_interface != y.library.function_interface ||
      x.library.catalogue != y.library.catalogue)
    return both + " were run by different libraries (" + x.library.path + ", " + y.library.path + ")";
  if (x.shards != y.shards)
    return a + " is " + shard_text(x) + ", " + b + " " + shard_text(y) + ": shards of different splits";
  if (x.fingerprint != y.fingerprint) return both + " belong to different samples";
  return "";
}

// The shards of 1 .. S that no file holds, with their runs.
std::string missing_shards(const std::vector<Part>& parts, const PartialHeader& h) {
  std::vector<std::string> missing;
  size_t next = 0;
  for (int k = 1; k <= h.shards; ++k) {
    if (next < parts.size() && parts[next].shard == k) {
      ++next;
      continue;
    }
    missing.push_back(std::to_string(k) + " (" + runs_text(shard_range(h.runs, k, h.shards)) + ")");
  }
  if (missing.empty()) return "";
  constexpr size_t SHOWN = 10;
  std::string list;
  for (size_t i = 0; i < std::min(missing.size(), SHOWN); ++i) list += (i ? ", " : "") + missing[i];
  if (missing.size() > SHOWN) list += " and " + std::to_string(missing.size() - SHOWN) + " more";
  return std::to_string(missing.size()) + " of the " + std::to_string(h.shards) + " shards " +
         (missing.size() == 1 ? "is" : "are") + " missing: " + list;
}

// The records of the files have the inputs and values the scenario's
// report reads: said once in each header, which every record keeps to.
std::string check_shape(const Scenario& s, const PartialHeader& h, const std::string& file) {
  PartialHeader expected = sample_header(s, "", h.runs, h.library);
  if (h.inputs == expected.inputs && h.values == expected.values) return "";
  return file + ": its runs have " + std::to_string(h.inputs) + " inputs and " + std::to_string(h.values) +
         " values, but its scenario draws " + std::to_string(expected.inputs) + " and reports " +
         std::to_string(expected.values);
}

// A shard's file opened and its header read and checked alone: "" or what
// is wrong.  `first`, once read, is the first file's header: its text's
// part of the fingerprint serves every file whose text is the same.
std::string open_shard(const std::string& name, const PartialHeader* first, uint64_t first_text_part, PartialFile& f,
                       PartialReader& in, PartialHeader& h, RunRange& r) {
  std::string problem;
  uint64_t size = UINT64_MAX;
  f.reset(open_partial_file(name, problem, &size));
  if (f.fd < 0) return name + ": " + problem;
  // The last file's buffer serves this one if it holds it whole.
  std::unique_ptr<char[]> buffer = std::move(in.buffer);
  size_t buffer_size = in.buffer_size;
  in = PartialReader();
  if (buffer_size > size) in.buffer = std::move(buffer), in.buffer_size = buffer_size;
  in.fd = f.fd;
  in.size_hint = size;
  if (first != nullptr) in.known_text = &first->scenario_text, in.known_text_part = first_text_part;
  problem = read_partial_header(in, h);
  if (!problem.empty()) return name + ": " + problem;
  if (h.shards == 0) return name + ": is a worker's file of --runs, not a shard's (made with --shard K/S)";
  r = shard_range(h.runs, h.shard, h.shards);
  if (h.first != r.first || h.last != r.last)
    return name + ": its header is damaged (the runs of " + shard_text(h) + " are others)";
  return "";
}

// The rest of a shard's file after its header: its records appended to
// `records`, and the whole of them, or what is wrong.
std::string read_shard_records(const std::string& name, PartialReader& in, const PartialHeader& h,
                               std::vector<RunRecord>& records) {
  bool complete = false;
  std::string problem = read_partial_records(in, h, records, complete);
  if (!problem.empty()) return name + ": " + problem;
  if (!complete) return name + ": is cut short (its closing line is missing): run " + shard_text(h) + " again";
  return "";
}

// What a batch of files after the first leaves once read, in the order
// they were given: so that the merge's result and its refusal are those of
// one reading in that order, whichever thread read which batch.
struct Batch {
  size_t refused = SIZE_MAX;       // the first of its files that is refused, if any
  std::string problem;             //   and why
  std::vector<Part> parts;         // its files, in order
  std::vector<RunRecord> records;  // their records, file after file
  int lowest = MAX_SHARDS + 1;     // its lowest shard, and that shard's names
  std::string scenario_file;
  LibraryLines library;
};

// Files from .. to - 1 (each checked against the first file's header)
// into `out`, stopping at the first refused.
void read_files(const std::vector<std::string>& files, size_t from, size_t to, const PartialHeader& first,
                uint64_t first_text_part, Batch& out) {
  PartialReader in;  // its buffer kept from file to file
  for (size_t i = from; i < to; ++i) {
    const std::string& f = files[i];
    PartialFile file;
    PartialHeader h;
    RunRange r;
    size_t before = out.records.size();
    std::string problem = open_shard(f, &first, first_text_part, file, in, h, r);
    if (problem.empty()) problem = difference(files.front(), first, f, h);
    h.scenario_text = std::string();
    if (problem.empty()) problem = read_shard_records(f, in, h, out.records);
    if (!problem.empty()) {
      out.refused = i;
      out.problem = std::move(problem);
      return;
    }
    if (h.shard < out.lowest)
      out.lowest = h.shard, out.scenario_file = std::move(h.scenario_file), out.library = std::move(h.library);
    out.parts.push_back({i, h.shard, r, static_cast<int64_t>(out.records.size() - before)});
  }
}

}  // namespace

std::string parse_shard(const std::string& text, int& shard, int& shards) {
  size_t slash = text.find('/');
  if (slash == std::string::npos || !whole(text.substr(0, slash), shard) || !whole(text.substr(slash + 1), shards) ||
      shard < 1 || shards < 1 || shard > shards || shards > MAX_SHARDS)
    return "--shard needs K/S, part K of S parts (1 <= K <= S <= " + std::to_string(MAX_SHARDS) + ")" +
           (text.empty() ? "" : ", got " + text);
  return "";
}

PartialHeader sample_header(const Scenario& s, const std::string& scenario_text, int64_t runs,
                            const LibraryLines& library) {
  PartialHeader h;
  h.scenario_text = carried_text(scenario_text, s.data_files);
  h.runs = runs;
  h.seed = s.uncertainty ? s.uncertainty->seed : 0;
  h.inputs = s.uncertainty ? s.uncertainty->dimensions : 0;
  h.values = static_cast<int64_t>(record_values(s));
  h.scenario_file = s.file;
  h.library = library;
  h.fingerprint = fingerprint(h);
  return h;
}

RunRange shard_range(int64_t runs, int shard, int shards) { return part_range(runs, shard - 1, shards); }

// One reading of each file: the first file's header, whose scenario alone
// is parsed and kept, then every other file's, checked against it, and its
// records, kept in the order the files come; each file's text is let go
// once its header is checked.  The files after the first are read on the
// pool's threads, a batch of files each, each thread one file at a time, so
// that the memory is that of the merged runs and the files being read.
// Only then are the shards known whole: their records are put into run
// order once, by shard, and every shard's runs checked.
std::string merge_shards(const std::vector<std::string>& files, std::optional<Scenario>& scenario, RunSet& set,
                         int threads) {
  assert(!files.empty());
  set = RunSet{};
  PartialHeader first;  // the first file's header, its text kept until the last file is checked
  LoadResult loaded;    //   its scenario
  std::vector<Part> parts;
  {
    PartialFile file;
    PartialReader in;
    RunRange r;
    std::string problem = open_shard(files.front(), nullptr, 0, file, in, first, r);
    if (!problem.empty()) return problem;
    loaded = carried_scenario(first);
    if (!loaded.scenario || !loaded.scenario->uncertainty)
      return files.front() + ": the scenario it carries does not read" +
             (loaded.scenario ? ": it has no uncertainty object" : ": " + loaded.error);
    if (problem = check_shape(*loaded.scenario, first, files.front()); !problem.empty()) return problem;
    if (problem = read_shard_records(files.front(), in, first, set.records); !problem.empty()) return problem;
    parts.push_back({0, first.shard, r, static_cast<int64_t>(set.records.size())});
  }
  uint64_t first_text_part = fingerprint_text(first.scenario_text);
  // Batches small enough that every thread has several, and large enough
  // that handing them out costs nothing against their reading.
  constexpr size_t MOST_FILES_A_BATCH = 64;
  size_t rest = files.size() - 1;
  size_t per_batch =
      std::clamp<size_t>(rest / (4 * static_cast<size_t>(pool_threads(threads))), 1, MOST_FILES_A_BATCH);
  std::vector<Batch> batches((rest + per_batch - 1) / per_batch);
  std::mutex m;                 // guards refused
  size_t refused = SIZE_MAX;    // the first file found refused so far: the files after it need no reading
  parallel_for(batches.size(), threads, [&](size_t k) {
    size_t from = 1 + k * per_batch, to = std::min(from + per_batch, files.size());
    {
      std::lock_guard<std::mutex> lock(m);
      if (from > refused) return;
    }
    read_files(files, from, to, first, first_text_part, batches[k]);
    if (batches[k].refused != SIZE_MAX) {
      std::lock_guard<std::mutex> lock(m);
      refused = std::min(refused, batches[k].refused);
    }
  });
  std::string scenario_file = first.scenario_file;  // the lowest shard's
  LibraryLines library = first.library;
  int lowest = first.shard;
  size_t records = set.records.size();
  for (const Batch& b : batches) {
    if (b.refused != SIZE_MAX) return b.problem;  // the batches before it were read whole
    if (b.lowest < lowest) lowest = b.lowest, scenario_file = b.scenario_file, library = b.library;
    records += b.records.size();
  }
  parts.reserve(files.size());
  set.records.reserve(records);
  for (Batch& b : batches) {
    parts.insert(parts.end(), std::make_move_iterator(b.parts.begin()), std::make_move_iterator(b.parts.end()));
    set.records.insert(set.records.end(), std::make_move_iterator(b.records.begin()),
                       std::make_move_iterator(b.records.end()));
    b = Batch();
  }
  first.scenario_text = std::string();
  std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.shard < b.shard; });
  for (size_t i = 1; i < parts.size(); ++i)
    if (parts[i].shard == parts[i - 1].shard)
      return files[parts[i - 1].file] + " and " + files[parts[i].file] + " are both shard " + std::to_string(parts[i].shard) +
             " of " + std::to_string(first.shards);
  std::string missing = missing_shards(parts, first);
  if (!missing.empty()) return missing;
  // Each file's records are in run order and the shards' runs apart, so
  // files given in shard order need no sorting.
  auto by_run = [](const RunRecord& a, const RunRecord& b) { return a.run < b.run; };
  if (!std::is_sorted(set.records.begin(), set.records.end(), by_run))
    std::sort(set.records.begin(), set.records.end(), by_run);
  set.runs = first.runs;
  set.library = library;
  for (const Part& p : parts) {
    if (p.records == p.range.last - p.range.first + 1) continue;  // its runs apart and in its range: all there
    note_lost(set, files[p.file] + ", shard " + std::to_string(p.shard) + " of " + std::to_string(first.shards),
              "is incomplete: run that shard again", p.range);
    if (!set.lost.empty()) return set.lost.front();
  }
  loaded.scenario->file = scenario_file;  // the lowest shard's name, as one run of everything shows it
  scenario = std::move(loaded.scenario);
  return "";
}

}  // namespace orvext_host
