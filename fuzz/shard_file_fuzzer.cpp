// Fuzzes the reading of a partial result file, as the merge reads a
// shard's: its header, its records, then the scenario the header carries.
// The file is untrusted input (it comes back from other machines), so no
// input may crash the reader, read or write outside its memory, allocate
// beyond what the input holds, or be taken with fields outside their
// bounds.
//
// A mutated file almost never keeps its sums, so the first byte chooses:
// odd, the rest is read as it is (the sums are what stop it); even, the
// harness first writes the right sums into every closing line it finds,
// so that the fuzzer reaches the fields and records behind them.
//
// Every input is read twice, from the text and from a file holding it (as
// the merge reads a shard, a buffer filled by the file's reads; the first
// byte's other bits choose a buffer of 1 to 63 bytes, or 0 the merge's),
// and the two readings must agree in every field, record and problem.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "common/crc32c.h"
#include "runs/partial_file.h"
#include "scenario/scenario.h"

using namespace orvext_host;

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "shard_file_fuzzer: %s\n", what);
  std::abort();
}

std::string hex8(uint32_t v) {
  char t[9];
  std::snprintf(t, sizeof t, "%08x", v);
  return t;
}

// The sums a writer would have put into the closing lines of the header,
// of each record and of the file, whatever lies between them.
std::string resealed(const std::string& text) {
  std::string out;
  uint32_t file_sum = 0;
  int64_t records = 0;
  size_t part = 0;  // where the current part begins in `out`
  bool in_header = true;
  auto add_part = [&](uint32_t s) {
    unsigned char b[4] = {static_cast<unsigned char>(s), static_cast<unsigned char>(s >> 8),
                          static_cast<unsigned char>(s >> 16), static_cast<unsigned char>(s >> 24)};
    file_sum = crc32c(file_sum, b, 4);
  };
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    bool whole = end != std::string::npos;
    at = whole ? end + 1 : text.size();
    uint32_t sum = crc32c(0, out.data() + part, out.size() - part);
    if (in_header && line.compare(0, 11, "end-header ") == 0) {
      line = "end-header " + hex8(sum);
      add_part(sum);
      in_header = false;
      part = out.size() + line.size() + 1;
    } else if (!in_header && line.compare(0, 9, "end-file ") == 0) {
      line = "end-file " + std::to_string(records) + " " + hex8(file_sum);
    } else if (!in_header && line.compare(0, 4, "end ") == 0 && line.size() > 13) {
      line = line.substr(0, line.size() - 8) + hex8(sum);
      add_part(sum);
      ++records;
      part = out.size() + line.size() + 1;
    }
    out += line;
    if (whole) out += '\n';
  }
  return out;
}

// What a reading of a file gives: its header, its records and what is
// wrong, all as text, so that two readings compare whole.
std::string reading(PartialReader& in, PartialHeader& h, std::vector<RunRecord>& records, bool& read) {
  std::string header_problem = read_partial_header(in, h);
  read = header_problem.empty();
  if (!read) return header_problem;
  bool complete = false;
  std::string problem = read_partial_records(in, h, records, complete);
  std::string out = problem + (complete ? " complete\n" : " cut\n");
  PartialWriter w;
  out += write_header(w, h) + std::to_string(h.sum) + " " + std::to_string(h.bytes) + "\n";
  for (const RunRecord& r : records) out += record_text(r);
  return out;
}

// The same text read through a file's descriptor, as the merge reads it.
std::string file_reading(const std::string& text, size_t buffer_bytes) {
  int fd = memfd_create("shard_file_fuzzer", MFD_CLOEXEC);
  check(fd >= 0, "no memory file for the descriptor's reading");
  for (size_t at = 0; at < text.size();) {
    ssize_t n = write(fd, text.data() + at, text.size() - at);
    check(n > 0, "the memory file cannot be written");
    at += static_cast<size_t>(n);
  }
  check(lseek(fd, 0, SEEK_SET) == 0, "the memory file cannot be read from its start");
  PartialReader in;
  in.fd = fd;
  in.size_hint = text.size();
  if (buffer_bytes > 0) in.buffer_bytes = buffer_bytes;
  PartialHeader h;
  std::vector<RunRecord> records;
  bool read = false;
  std::string out = reading(in, h, records, read);
  close(fd);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) text = resealed(text);
  {
    PartialReader in = text_reader(text);
    PartialHeader h;
    std::vector<RunRecord> records;
    bool read = false;
    check(reading(in, h, records, read) == file_reading(text, data[0] >> 1 & 63), "a file read otherwise than its text");
  }
  PartialReader in = text_reader(text);
  PartialHeader h;
  if (!read_partial_header(in, h).empty()) return 0;
  check(h.runs >= 1 && h.runs <= MAX_RUNS, "runs out of bounds");
  check(h.first >= 0 && h.last >= h.first - 1 && h.last <= h.runs, "range out of bounds");
  check(h.shards == 0 ? h.shard == 0 : h.shard >= 1 && h.shard <= h.shards && h.shards <= MAX_SHARDS,
        "shard out of bounds");
  check(fingerprint(h) == h.fingerprint, "fingerprint not of the fields");
  std::vector<RunRecord> records;
  bool complete = false;
  std::string problem = read_partial_records(in, h, records, complete);
  check(problem.empty() || !complete, "a refused file taken as complete");
  int64_t before = h.first - 1;
  for (const RunRecord& r : records) {
    check(r.run > before && r.run <= h.last, "a record out of its range or order");
    check(r.inputs.size() == static_cast<size_t>(h.inputs) && r.values.size() == static_cast<size_t>(h.values),
          "a record of another shape");
    before = r.run;
  }
  // What the merge reads next: the scenario the file carries.
  LoadResult loaded = carried_scenario(h);
  check(loaded.scenario.has_value() != !loaded.error.empty(), "a scenario both read and refused");
  return 0;
}
