#include "common/output.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "common/platform.h"

namespace orvext_host {

namespace {

namespace fs = std::filesystem;

// The directory a target lies in, as the user wrote it ("." for a bare name).
std::string directory_of(const std::string& path) {
  std::string dir = fs::path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

// A target that is there but is no regular file (a device such as
// /dev/null, a named pipe, a socket; a link is followed): renaming the
// finished file onto it would put a file in its place, for every other
// program too, where the user meant to write into it.
bool is_special(const std::string& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  return !ec && fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st);
}

constexpr const char* SPECIAL = "is not a regular file (a device or a pipe); name a file, or - for standard output";

}  // namespace

bool is_standard_output(const std::string& path) { return path == "-"; }

std::string check_output(const std::string& option, const std::string& path, bool allow_standard_output) {
  if (is_standard_output(path)) {
    if (allow_standard_output) return "";
    return option + " -: standard output cannot take this file; name a file";
  }
  std::error_code ec;
  if (path.empty() || fs::is_directory(path, ec))
    return option + " " + path + ": is a directory; name a file in it";
  if (is_special(path)) return option + " " + path + ": " + SPECIAL;
  PendingOutput probe;
  std::string problem = begin_output(path, probe);
  discard_output(probe);
  if (!problem.empty()) return option + " " + path + ": cannot create a file in " + directory_of(path) + ": " + problem;
  return "";
}

std::string begin_output(const std::string& path, PendingOutput& out, std::FILE** file) {
  out.path = path;
  out.temporary.clear();
  fs::path target(path);
  std::string error;
  // A name taken (a power cut's leftover, another command of this process
  // id) is passed over: creation is exclusive.
  for (int k = 0; k < 100; ++k) {
    fs::path t = target.parent_path() / (".orvext-tmp-" + std::to_string(process_id()) + "-" + std::to_string(k) +
                                         "-" + target.filename().string());
    std::FILE* f = create_new_file(t.string(), false, &error);
    if (f != nullptr) {
      if (file != nullptr) *file = f;
      else std::fclose(f);
      out.temporary = t.string();
      return "";
    }
    if (errno != EEXIST) break;
  }
  return error;
}

std::string finish_output(PendingOutput& out) {
  if (!sync_file(out.temporary)) {
    std::string reason = error_text(errno);
    discard_output(out);
    return reason;
  }
  if (is_special(out.path)) {
    discard_output(out);
    return SPECIAL;
  }
  std::error_code ec;
  fs::rename(out.temporary, out.path, ec);
  if (ec) {
    discard_output(out);
    return ec.message();
  }
  out.temporary.clear();
  return "";
}

void discard_output(PendingOutput& out) {
  if (out.temporary.empty()) return;
  std::error_code ec;
  fs::remove(out.temporary, ec);
  out.temporary.clear();
}

std::string write_output(const std::string& path, const std::string& text) {
  if (is_standard_output(path)) {
    std::cout << std::flush;
    standard_output_binary();
    std::cout << text << std::flush;
    return std::cout ? "" : "standard output is closed or full";
  }
  // A stop signal while the file is written waits until it is whole and
  // renamed (or discarded), then ends the program.
  hold_stop_signals();
  PendingOutput out;
  std::FILE* f = nullptr;
  std::string problem = begin_output(path, out, &f);
  if (problem.empty()) {
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fflush(f) != 0) problem = error_text(errno);
    if (std::fclose(f) != 0 && problem.empty()) problem = error_text(errno);
    if (problem.empty()) problem = finish_output(out);
    discard_output(out);
  }
  release_stop_signals();
  return problem;
}

}  // namespace orvext_host
