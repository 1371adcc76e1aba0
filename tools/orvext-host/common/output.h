// The files the program writes for its user: the CSV file and the plot
// (--csv, --plot, of a run, of --runs and of merge) and a shard's partial
// result file (--result).
//
// Every such file is checked before any work and appears whole or not at
// all.  check_output creates, and removes again, a file beside the target,
// so that a directory that is missing, not writable or on a read-only file
// system refuses the command at once.  The file itself is made under a
// temporary name in the same directory (.orvext-tmp-PID-K-NAME, hidden,
// with the target's extension, on the same file system so that the rename
// is atomic), flushed to the disk, and renamed over the target only when
// every byte is there.  A command that is stopped or fails leaves the
// target as it was before, never a part of the new file; only a power cut
// in the middle can leave a temporary file behind.
//
// A target that exists but is no regular file (a device such as
// /dev/null, a named pipe) is refused: the rename would replace it.
//
// "-" names standard output, where a CSV file may go (allow_standard_output).
#ifndef ORVEXT_HOST_OUTPUT_H
#define ORVEXT_HOST_OUTPUT_H

#include <cstdio>
#include <string>

namespace orvext_host {

bool is_standard_output(const std::string& path);

// "" when `path` can be written, else the refusal, naming the option, the
// path and the reason: "--csv /nowhere/x.csv: cannot create a file in
// /nowhere: No such file or directory".
std::string check_output(const std::string& option, const std::string& path, bool allow_standard_output);

// A file being made under its temporary name: begun (the temporary file
// created, empty), filled by its maker (gnuplot writes a plot there), then
// finished (renamed onto `path`) or discarded.
struct PendingOutput {
  std::string path;       // the target
  std::string temporary;  // the file being filled; empty once finished or discarded
};
// Each returns "" or the reason it failed ("No space left on device").
// With `file`, begin_output leaves the temporary file open there for
// writing, else closed.
std::string begin_output(const std::string& path, PendingOutput& out, std::FILE** file = nullptr);
std::string finish_output(PendingOutput& out);
void discard_output(PendingOutput& out);

// Writes `text` as the whole file `path` (or to standard output for "-");
// returns "" or the reason it failed.
std::string write_output(const std::string& path, const std::string& text);

}  // namespace orvext_host

#endif
