/*
 * Joins the result files of separately run shards into one set of runs, and turns the text K/S
 * into a shard's range of runs. Merging takes two passes over the files: the first reads and
 * compares headers until the shards are known to belong together and to be complete, the second
 * reads their records. Problems travel as text, where "" means success, and the first one found
 * ends the merge.
 */
#include "shards.h"

#include <algorithm>
#include <cassert>
#include <fstream>

#include "spread.h"
#include "uncertainty.h"

namespace orvext_host {

namespace {

// At most six digits, so std::stoi cannot overflow; signs, spaces and an empty text are refused,
// and v keeps its value then.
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

// Holds no records: the second pass of merge_shards opens the file again by its name.
struct Part {
  std::string name;  // the file, as given to merge
  PartialHeader header;
};

// What makes two shards' files parts of different samples or splits, or
// "" when they belong together.  The scenario's name and the library's
// path may differ (another machine); the report shows the lowest shard's.
std::string difference(const Part& a, const Part& b) {
  // The first difference found is the one reported, so the tests that can name a cause come before
  // the bare fingerprint.
  const PartialHeader &x = a.header, &y = b.header;
  std::string both = a.name + " and " + b.name;
  if (x.runs != y.runs)
    return a.name + " holds runs of a sample of " + std::to_string(x.runs) + " runs, " + b.name + " of " +
           std::to_string(y.runs) + " (--runs)";
  if (x.library.width != y.library.width)
    return a.name + " was run in " + x.library.width + " precision, " + b.name + " in " +
           y.library.width + " precision";
  if (x.seed != y.seed)
    return a.name + " has the seed " + std::to_string(x.seed) + ", " + b.name + " the seed " +
           std::to_string(y.seed);
  // The texts decide; the file names only choose the wording.
  if (x.scenario_text != y.scenario_text)
    return both + " were run from different scenarios (" +
           (x.scenario_file == y.scenario_file ? "two versions of " + x.scenario_file
                                               : x.scenario_file + " and " + y.scenario_file) +
           ")";
  if (x.library.version_code != y.library.version_code || x.library.function_interface != y.library.function_interface ||
      x.library.catalogue != y.library.catalogue)
    return both + " were run by different libraries (" + x.library.path + ", " + y.library.path + ")";
  if (x.shards != y.shards)
    return a.name + " is " + shard_text(x) + ", " + b.name + " " + shard_text(y) +
           ": shards of different splits";
  if (x.fingerprint != y.fingerprint) return both + " belong to different samples";
  return "";
}

// The shards of 1 .. S that no file holds, with their runs.
std::string missing_shards(const std::vector<Part>& parts) {
  // Needs parts sorted by shard and without duplicates, since next moves on only at a match. With
  // S = 4 and files for 1 and 3, k = 2 meets shard 3 and is noted, k = 3 matches, and k = 4 finds
  // no part left: 2 and 4 are missing.
  const PartialHeader& h = parts.front().header;
  std::vector<std::string> missing;
  size_t next = 0;
  for (int k = 1; k <= h.shards; ++k) {
    if (next < parts.size() && parts[next].header.shard == k) {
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

// Every record read has the inputs and values the scenario's report reads.
std::string check_sizes(const Scenario& s, const RunSet& set, const std::string& file) {
  size_t inputs = s.uncertainty ? static_cast<size_t>(s.uncertainty->dimensions) : 0;
  size_t values = quantities(s).size() * report_times(s).size();
  // Goes over the whole set after each file. Records of earlier files have passed already, so a
  // mismatch belongs to the file just added. Empty slots are runs not read so far.
  for (const auto& r : set.records)
    if (r && (r->inputs.size() != inputs || r->values.size() != values))
      return file + ": run " + std::to_string(r->run) + " has " + std::to_string(r->inputs.size()) + " inputs and " +
             std::to_string(r->values.size()) + " values, but its scenario draws " + std::to_string(inputs) +
             " and reports " + std::to_string(values);
  return "";
}

}  // namespace

std::string parse_shard(const std::string& text, int& shard, int& shards) {
  size_t slash = text.find('/');
  // A second slash stays in the right-hand part, where whole refuses it. The outputs may be
  // written even when the answer is an error: "1/0" sets both.
  if (slash == std::string::npos || !whole(text.substr(0, slash), shard) || !whole(text.substr(slash + 1), shards) ||
      shard < 1 || shards < 1 || shard > shards || shards > MAX_SHARDS)
    return "--shard needs K/S, part K of S parts (1 <= K <= S <= " + std::to_string(MAX_SHARDS) + ")" +
           (text.empty() ? "" : ", got " + text);
  return "";
}

// Shards count from 1, the parts of part_range from 0.
RunRange shard_range(int64_t runs, int shard, int shards) { return part_range(runs, shard - 1, shards); }

std::string merge_shards(const std::vector<std::string>& files, std::optional<Scenario>& scenario, RunSet& set) {
  assert(!files.empty());
  std::vector<Part> parts;
  for (const std::string& f : files) {
    Part p{f, {}};
    std::ifstream in(f, std::ios::binary);
    if (!in) return f + ": cannot open the shard's file";
    std::string problem = read_partial_header(in, p.header);
    if (!problem.empty()) return f + ": " + problem;
    // Comes before shard_range, which would otherwise be asked for a split into zero parts.
    if (p.header.shards == 0) return f + ": is a worker's file of --runs, not a shard's (made with --shard K/S)";
    if (p.header.first != shard_range(p.header.runs, p.header.shard, p.header.shards).first ||
        p.header.last != shard_range(p.header.runs, p.header.shard, p.header.shards).last)
      return f + ": its header is damaged (the runs of " + shard_text(p.header) + " are others)";
    // Recomputed from the header's own fields before files are compared, so that damage is blamed
    // on this file and not reported as a difference between two.
    if (fingerprint(p.header.scenario_text, p.header.library.width, p.header.seed) != p.header.fingerprint)
      return f + ": its header is damaged (its scenario is not the one its runs were made from)";
    parts.push_back(std::move(p));
  }
  // Comparing each with the first is enough, as every test is an equality.
  for (const Part& p : parts) {
    std::string problem = difference(parts.front(), p);
    if (!problem.empty()) return problem;
  }
  // Stable, so two files of the same shard are named in the order they were given.
  std::stable_sort(parts.begin(), parts.end(),
                   [](const Part& a, const Part& b) { return a.header.shard < b.header.shard; });
  for (size_t i = 1; i < parts.size(); ++i)
    if (parts[i].header.shard == parts[i - 1].header.shard)
      return parts[i - 1].name + " and " + parts[i].name + " are both " + shard_text(parts[i].header);
  std::string missing = missing_shards(parts);
  if (!missing.empty()) return missing;

  // The scenario texts are equal by now, so the lowest shard's stands for all.
  const Part& lowest = parts.front();
  LoadResult loaded = parse_scenario(lowest.header.scenario_text, lowest.header.scenario_file);
  if (!loaded.scenario || !loaded.scenario->uncertainty)
    return lowest.name + ": the scenario it carries does not read" +
           (loaded.scenario ? ": it has no uncertainty object" : ": " + loaded.error);
  // From here on a failure leaves set partly filled.
  set = RunSet{};
  uint64_t fp = 0;
  for (const Part& p : parts) {
    std::ifstream in(p.name, std::ios::binary);
    if (!in) return p.name + ": cannot open the shard's file";
    std::string problem = add_partial(in, p.name, fp, set);
    if (problem.empty()) problem = check_sizes(*loaded.scenario, set, p.name);
    if (!problem.empty()) return problem;
    note_lost(set, p.name + ", " + shard_text(p.header), "is incomplete: run that shard again",
              {p.header.first, p.header.last});
    if (!set.lost.empty()) return set.lost.front();
  }
  // Handed over only after every file has passed; on an error the caller's scenario is unchanged.
  scenario = std::move(loaded.scenario);
  return "";
}

}  // namespace orvext_host
