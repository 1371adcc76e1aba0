#include "runs/shards.h"

#include <algorithm>
#include <cassert>
#include <memory>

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
  std::string name;  // the file, as given to merge
  int shard = 0;     // K
  RunRange range;    // its runs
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

// A shard's file opened and its header read: "" or what is wrong.
// `first`, once read, is the first file's header: its text's part of the
// fingerprint serves every file whose text is the same.
std::string open_shard(const std::string& name, const PartialHeader* first, uint64_t first_text_part, PartialFile& f,
                       PartialReader& in, PartialHeader& h) {
  std::string problem;
  uint64_t size = UINT64_MAX;
  f.reset(open_partial_file(name, problem, &size));
  if (f.fd < 0) return name + ": " + problem;
  in = PartialReader();
  in.fd = f.fd;
  in.size_hint = size;
  if (first != nullptr) in.known_text = &first->scenario_text, in.known_text_part = first_text_part;
  problem = read_partial_header(in, h);
  return problem.empty() ? "" : name + ": " + problem;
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
  h.scenario_text = scenario_text;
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

// One reading of each file: its header, checked against the first file's
// (whose scenario alone is parsed and kept), then its records, appended to
// `set` in the order the files come; each file's text is let go once its
// header is checked.  Only then are the shards known whole: their records
// are put into run order once, by shard, and every shard's runs checked.
std::string merge_shards(const std::vector<std::string>& files, std::optional<Scenario>& scenario, RunSet& set) {
  assert(!files.empty());
  std::vector<Part> parts;
  PartialHeader first;  // the first file's header, its text kept until the last file is checked
  uint64_t first_text_part = 0;  //   its text's part of the fingerprint
  LoadResult loaded;    //   its scenario
  std::string scenario_file;
  LibraryLines library;  // the lowest shard's
  int lowest = MAX_SHARDS + 1;
  set = RunSet{};
  for (const std::string& f : files) {
    PartialFile file;
    PartialReader in;
    PartialHeader h;
    std::string problem = open_shard(f, parts.empty() ? nullptr : &first, first_text_part, file, in, h);
    if (!problem.empty()) return problem;
    if (h.shards == 0) return f + ": is a worker's file of --runs, not a shard's (made with --shard K/S)";
    RunRange r = shard_range(h.runs, h.shard, h.shards);
    if (h.first != r.first || h.last != r.last)
      return f + ": its header is damaged (the runs of " + shard_text(h) + " are others)";
    if (parts.empty()) {
      first = h;
      first_text_part = fingerprint_text(first.scenario_text);
      loaded = parse_scenario(first.scenario_text, first.scenario_file);
      if (!loaded.scenario || !loaded.scenario->uncertainty)
        return f + ": the scenario it carries does not read" +
               (loaded.scenario ? ": it has no uncertainty object" : ": " + loaded.error);
      if (problem = check_shape(*loaded.scenario, first, f); !problem.empty()) return problem;
    } else if (problem = difference(files.front(), first, f, h); !problem.empty()) {
      return problem;
    }
    h.scenario_text = std::string();
    if (h.shard < lowest) lowest = h.shard, scenario_file = h.scenario_file, library = h.library;
    bool complete = false;
    problem = read_partial_records(in, h, set.records, complete);
    if (!problem.empty()) return f + ": " + problem;
    if (!complete) return f + ": is cut short (its closing line is missing): run " + shard_text(h) + " again";
    parts.push_back({f, h.shard, r});
  }
  first.scenario_text = std::string();
  std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.shard < b.shard; });
  for (size_t i = 1; i < parts.size(); ++i)
    if (parts[i].shard == parts[i - 1].shard)
      return parts[i - 1].name + " and " + parts[i].name + " are both shard " + std::to_string(parts[i].shard) +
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
    note_lost(set, p.name + ", shard " + std::to_string(p.shard) + " of " + std::to_string(first.shards),
              "is incomplete: run that shard again", p.range);
    if (!set.lost.empty()) return set.lost.front();
  }
  loaded.scenario->file = scenario_file;  // the lowest shard's name, as one run of everything shows it
  scenario = std::move(loaded.scenario);
  return "";
}

}  // namespace orvext_host
