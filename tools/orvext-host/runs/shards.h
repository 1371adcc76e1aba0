// Shards: the runs 0 .. N of a sample split into S fixed parts, each run
// anywhere and at any time (--shard K/S) and written as one partial result
// file that also carries the scenario, then merged (orvext-host merge) into
// the RunSet of the whole sample, whose report and files are those of one
// --runs N of everything.
#ifndef ORVEXT_HOST_SHARDS_H
#define ORVEXT_HOST_SHARDS_H

#include <optional>
#include <string>
#include <vector>

#include "runs/runs.h"
#include "scenario/scenario.h"

namespace orvext_host {

// The header that the partial result files of a sample of `runs` runs of
// `s` (read from `scenario_text`) by `library` share, a worker's or no
// split's (shard 0 of 0, no runs yet), its fingerprint set.
PartialHeader sample_header(const Scenario& s, const std::string& scenario_text, int64_t runs,
                            const LibraryLines& library);

// Reads "K/S" (1 <= K <= S <= MAX_SHARDS); returns "" or what was expected.
std::string parse_shard(const std::string& text, int& shard, int& shards);

// The runs of shard K of S of a sample of `runs` drawn runs: part K - 1 of
// the same split as the workers' of --runs.
RunRange shard_range(int64_t runs, int shard, int shards);

// Reads the files of every shard of one sample, in any order, into `set`,
// and the scenario they carry into `scenario`; the report's library and
// scenario name are those of the lowest shard.  Returns "" or why the
// files are not the whole of one sample: not a shard's file, another
// sample (number of runs, width, seed, scenario text, library), another
// split, a shard twice, shards missing, or a shard lacking some of its
// runs.  The files are read as streams, one at a time on each of at most
// `threads` threads (common/parallel.h: pool_threads; 0, the processors), so that
// merging needs about the memory of the merged RunSet and one file a
// thread; the result is the same, to the bit and in what it refuses first,
// whatever the threads.
std::string merge_shards(const std::vector<std::string>& files, std::optional<Scenario>& scenario, RunSet& set,
                         int threads = 0);

}  // namespace orvext_host

#endif
