// Invariant of the reader: nothing is allocated from a number in the file
// before that number is checked against its bound, and every byte taken
// from the source is added to the current part's sum before the sum is
// asked or the byte leaves the buffer, so that a part passes only when
// each of its bytes is the one its writer wrote.
#include "runs/partial_file.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/crc32c.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace orvext_host {

namespace {

constexpr const char* FILE_MAGIC = "orvext-host partial result 3";
constexpr const char* MAGIC_STEM = "orvext-host partial result ";  // followed by the format's number
constexpr int FORMAT = 3;
constexpr int64_t MAX_RECORD_NUMBERS = 1 << 24;   // inputs or values of a run: 128 MB, beyond any scenario's
constexpr size_t MAX_TEXT_LINE = 1 << 16;         // names, the catalogue, a message: bytes of a line
constexpr size_t MAX_SHORT_LINE = 128;            // a line of numbers and keys only
constexpr size_t HEX_WORD = 17;                   // " " and the 16 hex digits of a number's bits

// A double as the 16 hex digits of its bits: exact, and read back alike on
// every platform (no printf conversions).
std::string hex_text(uint64_t b, int digits = 16) {
  std::string out(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, b >>= 4) out[i] = "0123456789abcdef"[b & 15];
  return out;
}

bool hex_value(const char* t, size_t n, uint64_t& b) {
  if (n == 0 || n > 16) return false;
  b = 0;
  for (const char* end = t + n; t != end; ++t) {
    int v = *t >= '0' && *t <= '9' ? *t - '0' : *t >= 'a' && *t <= 'f' ? *t - 'a' + 10 : -1;
    if (v < 0) return false;
    b = b << 4 | static_cast<uint64_t>(v);
  }
  return true;
}

bool hex_value(std::string_view t, size_t digits, uint64_t& b) {
  return t.size() == digits && hex_value(t.data(), t.size(), b);
}

std::string bits_text(double x) {
  uint64_t b;
  static_assert(sizeof b == sizeof x);
  std::memcpy(&b, &x, sizeof b);
  return hex_text(b);
}

double bits_number(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// A seed: every 64-bit value.
bool unsigned_number(std::string_view t, uint64_t& v) {
  if (t.empty() || t.size() > 20) return false;
  v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  return true;
}

// The words of a line parted by single blanks, as the writer writes them:
// views into the line, which must outlive them (no copy of each word, and
// no allocation: no line of ours has more than MOST words).
struct Words {
  static constexpr size_t MOST = 8;
  std::string_view word[MOST];
  size_t count = 0;  // the words of the line; MOST + 1 for a line of more
  size_t size() const { return count; }
  std::string_view operator[](size_t i) const {
    assert(i < count && i < MOST);
    return word[i];
  }
};

Words words(std::string_view line) {
  Words out;
  for (size_t at = 0;; ++out.count) {
    if (out.count == Words::MOST) return out.count = Words::MOST + 1, out;
    size_t blank = line.find(' ', at);
    out.word[out.count] = line.substr(at, blank == std::string_view::npos ? std::string_view::npos : blank - at);
    if (blank == std::string_view::npos) return ++out.count, out;
    at = blank + 1;
  }
}

// The file's sum takes each part's sum as its 4 bytes, lowest first.
void add_part_sum(uint32_t& file_sum, uint32_t part) {
  unsigned char b[4] = {static_cast<unsigned char>(part), static_cast<unsigned char>(part >> 8),
                        static_cast<unsigned char>(part >> 16), static_cast<unsigned char>(part >> 24)};
  file_sum = crc32c(file_sum, b, sizeof b);
}

std::string sum_text(uint32_t s) { return hex_text(s, 8); }

// ---------------------------------------------------------------------------
// Taking bytes from the source.

// Up to `n` bytes of the file at `fd` into `p`: how many, 0 at its end, or
// -1 on an error (a signal's interruption is no error: the read is asked
// again).
long read_some(int fd, char* p, size_t n) {
#ifdef _WIN32
  return _read(fd, p, static_cast<unsigned>(std::min<size_t>(n, INT32_MAX)));
#else
  for (;;) {
    ssize_t got = ::read(fd, p, std::min<size_t>(n, INT32_MAX));
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
#endif
}

// The bytes taken since the part's sum was last brought up to date, added
// to it in one call: a part is taken in many short pieces (a number, a
// line), and the sum of the whole is the sum of its pieces in order.
void sum_taken(PartialReader& in) {
  const char* source = in.fd >= 0 ? in.buffer.get() : in.text;
  in.part_sum = crc32c(in.part_sum, source + in.summed, in.at - in.summed);
  in.summed = in.at;
}

// fill's reading, apart from its test so that the test, which nearly every
// call ends at, stays small enough to be inlined where it is asked.
[[gnu::noinline]] size_t refill(PartialReader& in, size_t n) {
  if (in.at > 0) {
    sum_taken(in);
    in.summed = 0;
    std::memmove(in.buffer.get(), in.buffer.get() + in.at, in.end - in.at);
    in.end -= in.at;
    in.at = 0;
  }
  if (in.buffer_size < n || in.buffer_size == 0) {
    // A file smaller than a buffer gets a buffer of its size: a merge
    // opens thousands of small files, and fresh pages cost more to touch
    // than the file's bytes to read.
    size_t size = std::max(n, in.buffer_bytes);
    if (in.buffer_size == 0 && in.size_hint < size) size = std::max(n, static_cast<size_t>(in.size_hint) + 1);
    std::unique_ptr<char[]> bigger = std::make_unique_for_overwrite<char[]>(size);
    if (in.end > 0) std::memcpy(bigger.get(), in.buffer.get(), in.end);
    in.buffer = std::move(bigger);
    in.buffer_size = size;
  }
  // A read of nothing shows the file's end, and so does a short read that
  // brings what was read to the size the file had when it was opened (a
  // short read alone need not: a network or user-space file system may
  // give fewer bytes than there are).  A file read into a buffer of its
  // size plus one so takes one read.  A file that grew after it was opened
  // fills the byte past its size, and is read on.  An error ends the
  // source too, and the file is then refused as cut short, never misread.
  while (in.end < n && !in.exhausted) {
    size_t asked = in.buffer_size - in.end;
    long got = read_some(in.fd, in.buffer.get() + in.end, asked);
    if (got <= 0) {
      in.exhausted = true;
    } else {
      in.end += static_cast<size_t>(got);
      in.exhausted = static_cast<size_t>(got) < asked && in.taken + (in.end - in.at) == in.size_hint;
    }
  }
  return in.end - in.at;
}

// At least `n` untaken bytes in view, or fewer at the source's end.
size_t fill(PartialReader& in, size_t n) {
  if (in.fd < 0 || in.end - in.at >= n || in.exhausted) return in.end - in.at;
  return refill(in, n);
}

const char* view(const PartialReader& in) { return (in.fd >= 0 ? in.buffer.get() : in.text) + in.at; }

void take(PartialReader& in, size_t n) {
  in.at += n;
  in.taken += n;
}

// A new part: the bytes taken before it are not its own.
void start_part(PartialReader& in) {
  in.part_sum = 0;
  in.summed = in.at;
}

// The current part's sum of every byte taken of it.
uint32_t part_sum(PartialReader& in) {
  sum_taken(in);
  return in.part_sum;
}

bool at_source_end(PartialReader& in) { return fill(in, 1) == 0; }

enum class Got { Line, Cut, TooLong };  // Cut: the source ended before the line's end

// One line of at most `max` bytes (its end not counted) into `line`: a
// view of the bytes in view when the whole line is there, valid until the
// next fill; else gathered in `scratch`, the caller's, kept over lines.
// Unless the line is whole, `line` is empty: never a view of the last.
Got take_line(PartialReader& in, size_t max, std::string& scratch, std::string_view& line) {
  line = {};
  size_t have = fill(in, 1);
  if (have == 0) return Got::Cut;
  const char* p = view(in);
  const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::min(have, max + 1)));
  if (nl != nullptr) {
    line = std::string_view(p, static_cast<size_t>(nl - p));
    take(in, line.size() + 1);
    return Got::Line;
  }
  if (have > max) return Got::TooLong;
  scratch.clear();
  for (;;) {
    size_t part = nl ? static_cast<size_t>(nl - p) : have;
    if (scratch.size() + part > max) return Got::TooLong;
    scratch.append(p, part);
    take(in, part + (nl ? 1 : 0));
    if (nl) {
      line = scratch;
      return Got::Line;
    }
    if ((have = fill(in, 1)) == 0) return Got::Cut;
    p = view(in);
    nl = static_cast<const char*>(std::memchr(p, '\n', have));
  }
}

// `key`, then `count` numbers each as a blank and its 16 hex digits, then
// the line's end, taken straight from the source into `out` (its size
// exact).  "" and `cut` false; "" and `cut` true at the source's end; or
// what is wrong.
std::string take_numbers(PartialReader& in, const char* key, int64_t count, std::vector<double>& scratch,
                         std::vector<double>& out, bool& cut) {
  cut = false;
  size_t key_length = std::strlen(key);
  if (fill(in, key_length) < key_length) return cut = true, "";
  if (std::memcmp(view(in), key, key_length) != 0) return std::string("its ") + key + " line is missing";
  take(in, key_length);
  scratch.clear();
  for (int64_t i = 0; i < count; ++i) {
    if (fill(in, HEX_WORD) < HEX_WORD) return cut = true, "";
    const char* p = view(in);
    uint64_t b;
    if (p[0] != ' ' || !hex_value(p + 1, 16, b))
      return std::string("its ") + key + " line holds something other than " + std::to_string(count) + " numbers";
    scratch.push_back(bits_number(b));
    take(in, HEX_WORD);
  }
  if (fill(in, 1) < 1) return cut = true, "";
  if (*view(in) != '\n')
    return std::string("its ") + key + " line holds something other than " + std::to_string(count) + " numbers";
  take(in, 1);
  out.assign(scratch.begin(), scratch.end());
  return "";
}

// What a text line may not hold: a control character but a tab (the
// writer's one_line leaves none), so that a report never sends a terminal
// what a file chose.
bool control_character(char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f; }

bool plain_text(std::string_view s) {
  for (char c : s)
    if (control_character(c)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// The header.

std::string damaged(const std::string& why) { return "its header is damaged: " + why; }

// The line "KEY VALUE": "" and its value (the whole line if `whole`, for a
// line parted into words, the key its first) as a view valid until the
// next fill, or the problem.  `scratch` is the caller's, kept over the
// lines of a header so that a line that crosses the buffer's end costs no
// allocation each.
std::string take_field(PartialReader& in, std::string_view key, size_t max, std::string_view& value,
                       std::string& scratch, bool whole) {
  std::string_view line;
  Got g = take_line(in, max + key.size() + 1, scratch, line);
  if (g == Got::Cut) return damaged("it ends before its " + std::string(key) + " line");
  size_t k = key.size();
  if (g == Got::TooLong || line.size() < k + 1 || line.compare(0, k, key) != 0 || line[k] != ' ')
    return damaged("its " + std::string(key) + " line is missing or too long");
  value = whole ? line : line.substr(k + 1);
  return {};
}

// The values of a header's short lines, kept until its sum is checked:
// copied here, as a view into the buffer would not outlive its next fill.
struct ShortValues {
  char bytes[10 * (MAX_SHORT_LINE + 32)];  // every short line of a header at its longest
  size_t used = 0;
  std::string_view keep(std::string_view v) {
    assert(used + v.size() <= sizeof bytes);
    std::memcpy(bytes + used, v.data(), v.size());
    used += v.size();
    return std::string_view(bytes + used - v.size(), v.size());
  }
};

// The scenario's text: `size` bytes and the line's end after them, read a
// buffer at a time so that a file that claims more than it holds costs
// only what it holds.
std::string take_text_block(PartialReader& in, std::string_view size, std::string& text) {
  int64_t n = 0;
  if (!whole_number(size, n) || n > MAX_SCENARIO_BYTES)
    return damaged("scenario-text " + std::string(size) + " is not a size of at most " +
                   std::to_string(MAX_SCENARIO_BYTES) + " bytes");
  text.clear();
  while (static_cast<int64_t>(text.size()) < n) {
    size_t want = static_cast<size_t>(std::min<int64_t>(n - static_cast<int64_t>(text.size()), in.buffer_bytes));
    size_t have = std::min(fill(in, want), want);
    if (have == 0) return damaged("it ends inside the scenario's text");
    text.append(view(in), have);
    take(in, have);
  }
  if (fill(in, 1) < 1 || *view(in) != '\n')
    return damaged("the scenario's text is not " + std::string(size) + " bytes long");
  take(in, 1);
  return {};
}

// The magic line of another format, or of no partial result file.
std::string wrong_magic(std::string_view line) {
  size_t stem = std::strlen(MAGIC_STEM);
  int64_t format = 0;
  if (line.size() < stem || line.compare(0, stem, MAGIC_STEM) != 0 || !whole_number(line.substr(stem), format))
    return "not a partial result file of this program";
  return std::string("was written by ") + (format < FORMAT ? "an earlier" : "a later") +
         " version of orvext-host (partial result format " + std::to_string(format) + ", this version reads " +
         std::to_string(FORMAT) + "); make it again with this version";
}

// The numbers of the header, each against what the options accept.
std::string check_header_numbers(PartialHeader& h, const Words& range, const Words& shard, std::string_view seed,
                                 const Words& shape, std::string_view version, std::string_view interface_version) {
  int64_t count = 0;
  if (range.size() != 6 || range[0] != "runs" || range[2] != "first" || range[4] != "count" ||
      !whole_number(range[1], h.runs) || !whole_number(range[3], h.first) || !whole_number(range[5], count))
    return damaged("its runs line is not \"runs N first F count C\"");
  if (h.runs < 1 || h.runs > MAX_RUNS)
    return damaged("runs " + std::string(range[1]) + " is not from 1 to " + std::to_string(MAX_RUNS));
  if (h.first > h.runs + 1 || count > h.runs + 1 - h.first)
    return damaged("runs first " + std::string(range[3]) + " count " + std::string(range[5]) +
                   " are not among the runs 0 to " + std::string(range[1]));
  h.last = h.first + count - 1;
  int64_t k = 0, s = 0;
  if (shard.size() != 4 || shard[0] != "shard" || shard[2] != "of" || !whole_number(shard[1], k) ||
      !whole_number(shard[3], s) || s > MAX_SHARDS || (s == 0 ? k != 0 : k < 1 || k > s))
    return damaged("its shard line is not \"shard K of S\" with 1 <= K <= S <= " + std::to_string(MAX_SHARDS) +
                   " (0 of 0 for a worker's file)");
  h.shard = static_cast<int>(k);
  h.shards = static_cast<int>(s);
  if (!unsigned_number(seed, h.seed)) return damaged("seed " + std::string(seed) + " is not a 64-bit whole number");
  if (shape.size() != 5 || shape[0] != "record" || shape[1] != "inputs" || shape[3] != "values" ||
      !whole_number(shape[2], h.inputs) || !whole_number(shape[4], h.values) || h.inputs > MAX_RECORD_NUMBERS ||
      h.values > MAX_RECORD_NUMBERS)
    return damaged("its record line is not \"record inputs I values V\" with I and V at most " +
                   std::to_string(MAX_RECORD_NUMBERS));
  int64_t v = 0, ifv = 0;
  if (!whole_number(version, v) || v > INT32_MAX || !whole_number(interface_version, ifv) || ifv > INT32_MAX)
    return damaged("its library-version or library-interface is not a whole number of 32 bits");
  h.library.version_code = static_cast<int32_t>(v);
  h.library.function_interface = static_cast<int32_t>(ifv);
  if (h.library.width != "double" && h.library.width != "single")
    return damaged("library-width " + h.library.width + " is neither double nor single");
  return "";
}

// ---------------------------------------------------------------------------
// The records.

struct RecordHead {
  int64_t run = 0, messages = 0, problems = 0;
};

bool record_head(std::string_view line, RecordHead& r) {
  Words w = words(line);
  return w.size() == 6 && w[0] == "run" && w[2] == "messages" && w[4] == "problems" && whole_number(w[1], r.run) &&
         whole_number(w[3], r.messages) && whole_number(w[5], r.problems);
}

// "" with `cut` set or not; or what is wrong with the record of run `run`.
// `scratch` and `line` are the caller's, kept over its records.
std::string take_record_rest(PartialReader& in, const PartialHeader& h, RunRecord& r, std::vector<double>& scratch,
                             std::string& line_scratch, bool& cut) {
  std::string problem = take_numbers(in, "inputs", h.inputs, scratch, r.inputs, cut);
  if (problem.empty() && !cut) problem = take_numbers(in, "values", h.values, scratch, r.values, cut);
  if (!problem.empty() || cut) return problem;
  std::string_view line;
  auto text_line = [&](std::string_view key, int64_t count, std::string& text) -> std::string {
    if (count == 0) return {};
    Got g = take_line(in, MAX_TEXT_LINE, line_scratch, line);
    if (g == Got::Cut) return cut = true, std::string();
    size_t k = key.size();
    if (g == Got::TooLong || line.size() < k + 1 || line.compare(0, k, key) != 0 || line[k] != ' ' ||
        !plain_text(line))
      return "its " + std::string(key) + " line is missing, too long or holds control characters";
    text = line.substr(k + 1);
    return {};
  };
  problem = text_line("message", r.message_count, r.first_message);
  if (problem.empty() && !cut) problem = text_line("problem", r.problem_count, r.first_problem);
  if (!problem.empty() || cut) return problem;
  uint32_t sum = part_sum(in);
  Got g = take_line(in, MAX_SHORT_LINE, line_scratch, line);
  if (g == Got::Cut) return cut = true, std::string();
  Words w;
  int64_t run = -1;
  uint64_t written = 0;
  if (g == Got::TooLong || (w = words(line)).size() != 3 || w[0] != "end" || !whole_number(w[1], run) ||
      run != r.run || !hex_value(w[2], 8, written))
    return "its closing line is not \"end " + std::to_string(r.run) + " SUM\"";
  if (written != sum) return "its sum does not match its bytes (a byte was changed)";
  add_part_sum(in.file_sum, sum);
  return {};
}

std::string after_run(const PartialReader& in) {
  return in.last_run < 0 ? "its first record" : "the record after run " + std::to_string(in.last_run);
}

// The closing line "end-file RECORDS SUM", and nothing after it.
// `line` is read before the source's end is asked, which may move it.
std::string check_end(PartialReader& in, std::string_view line) {
  Words w = words(line);
  int64_t records = -1;
  uint64_t written = 0;
  if (w.size() != 3 || !whole_number(w[1], records) || !hex_value(w[2], 8, written))
    return "its closing line is damaged";
  if (records != in.records || written != in.file_sum)
    return "its closing line does not match its records (a record was changed, lost or added)";
  if (!at_source_end(in)) return "it goes on after its closing line";
  return "";
}

}  // namespace

std::string one_line(std::string s) {
  std::replace_if(s.begin(), s.end(), control_character, ' ');
  return s;
}

bool whole_number(std::string_view t, int64_t& v) {
  if (t.empty() || t.size() > 18) return false;
  v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

const RunRecord* find_record(const RunSet& set, int64_t run) {
  auto at = std::lower_bound(set.records.begin(), set.records.end(), run,
                             [](const RunRecord& r, int64_t n) { return r.run < n; });
  return at != set.records.end() && at->run == run ? &*at : nullptr;
}

namespace {

// FNV-1a of 64 bits over the text, a 0 byte, the width and the numbers
// (8 bytes each, lowest first).

constexpr uint64_t FNV_OFFSET = 0xcbf29ce484222325u;
constexpr uint64_t FNV_PRIME = 0x100000001b3u;

uint64_t fnv_add(uint64_t f, unsigned char c) { return (f ^ c) * FNV_PRIME; }

}  // namespace

uint64_t fingerprint_text(const std::string& scenario_text) {
  uint64_t f = FNV_OFFSET;
  for (char c : scenario_text) f = fnv_add(f, static_cast<unsigned char>(c));
  return fnv_add(f, 0);
}

uint64_t fingerprint_after_text(uint64_t text_part, const PartialHeader& h) {
  uint64_t f = text_part;
  auto add_number = [&](uint64_t x) {
    for (int i = 0; i < 8; ++i) f = fnv_add(f, static_cast<unsigned char>(x >> (8 * i)));
  };
  for (char c : h.library.width) f = fnv_add(f, static_cast<unsigned char>(c));
  add_number(h.seed);
  add_number(static_cast<uint64_t>(h.runs));
  add_number(static_cast<uint64_t>(h.shards));
  add_number(static_cast<uint64_t>(h.inputs));
  add_number(static_cast<uint64_t>(h.values));
  return f;
}

uint64_t fingerprint(const PartialHeader& h) { return fingerprint_after_text(fingerprint_text(h.scenario_text), h); }

std::string write_header(PartialWriter& w, const PartialHeader& h) {
  std::string out = std::string(FILE_MAGIC) + "\n";
  out += "fingerprint " + hex_text(h.fingerprint) + "\n";
  int64_t count = h.last < h.first ? 0 : h.last - h.first + 1;
  out += "runs " + std::to_string(h.runs) + " first " + std::to_string(h.first) + " count " + std::to_string(count) +
         "\n";
  out += "shard " + std::to_string(h.shard) + " of " + std::to_string(h.shards) + "\n";
  out += "seed " + std::to_string(h.seed) + "\n";
  out += "record inputs " + std::to_string(h.inputs) + " values " + std::to_string(h.values) + "\n";
  out += "scenario-file " + one_line(h.scenario_file) + "\n";
  out += "scenario-text " + std::to_string(h.scenario_text.size()) + "\n" + h.scenario_text + "\n";
  out += "library-path " + one_line(h.library.path) + "\n";
  out += "library-width " + h.library.width + "\n";
  out += "library-version " + std::to_string(h.library.version_code) + "\n";
  out += "library-interface " + std::to_string(h.library.function_interface) + "\n";
  out += "library-catalogue " + one_line(h.library.catalogue) + "\n";
  uint32_t sum = crc32c(0, out.data(), out.size());
  add_part_sum(w.sum, sum);
  return out + "end-header " + sum_text(sum) + "\n";
}

std::string write_record(PartialWriter& w, const RunRecord& r) {
  std::string out = "run " + std::to_string(r.run) + " messages " + std::to_string(r.message_count) + " problems " +
                    std::to_string(r.problem_count) + "\ninputs";
  out.reserve(out.size() + HEX_WORD * (r.inputs.size() + r.values.size()) + 64);
  for (double x : r.inputs) out += " " + bits_text(x);
  out += "\nvalues";
  for (double x : r.values) out += " " + bits_text(x);
  out += "\n";
  if (r.message_count > 0) out += "message " + one_line(r.first_message) + "\n";
  if (r.problem_count > 0) out += "problem " + one_line(r.first_problem) + "\n";
  uint32_t sum = crc32c(0, out.data(), out.size());
  add_part_sum(w.sum, sum);
  ++w.records;
  return out + "end " + std::to_string(r.run) + " " + sum_text(sum) + "\n";
}

std::string write_end(const PartialWriter& w) {
  return "end-file " + std::to_string(w.records) + " " + sum_text(w.sum) + "\n";
}

std::string record_text(const RunRecord& r) {
  PartialWriter w;
  return write_record(w, r);
}

std::string partial_text(const PartialHeader& h, const RunSet& set) {
  PartialWriter w;
  std::string out = write_header(w, h);
  for (const RunRecord& r : set.records)
    if (r.run >= h.first && r.run <= h.last) out += write_record(w, r);
  return out + write_end(w);
}

int64_t count_finished(const std::string& text) {
  int64_t n = 0;
  for (size_t at = 0; (at = text.find("\nend ", at)) != std::string::npos; ++at) ++n;
  return n;
}

PartialReader text_reader(const std::string& text) {
  PartialReader in;
  in.text = text.data();
  in.text_size = text.size();
  in.end = text.size();
  in.exhausted = true;
  return in;
}

void PartialFile::reset(int d) {
#ifdef _WIN32
  if (fd >= 0) _close(fd);
#else
  if (fd >= 0) ::close(fd);
#endif
  fd = d;
}

int open_partial_file(const std::string& path, std::string& problem, uint64_t* size) {
#ifdef _WIN32
  // No FIFOs to wait on here, but a directory cannot be opened to be looked
  // at: what is there and not a regular file is refused before the opening,
  // and a device (NUL, CON) after it, by its descriptor.
  std::error_code ec;
  std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    problem = "is not a regular file";
    return -1;
  }
  int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    problem = std::string("cannot be opened (") + std::strerror(errno) + ")";
    return -1;
  }
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    _close(fd);
    problem = "is not a regular file";
    return -1;
  }
#else
  // Opened without blocking (a FIFO would wait for a writer), then looked
  // at through the descriptor itself, so that no other file can be put in
  // its place between the look and the reading.  The reader reads the
  // descriptor straight into its own buffer: no stream, no second buffer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    problem = std::string("cannot be opened (") + std::strerror(errno) + ")";
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    problem = "is not a regular file";
    return -1;
  }
#endif
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

std::string read_partial_header(PartialReader& in, PartialHeader& h) {
  start_part(in);
  std::string scratch;
  std::string_view line;
  Got g = take_line(in, MAX_SHORT_LINE, scratch, line);
  if (g != Got::Line || line != FILE_MAGIC) return g == Got::Line ? wrong_magic(line) : wrong_magic("");
  ShortValues kept;
  std::string_view fp, range, shard, seed, shape, text_size, width, version, interface_version, end;
  std::string problem;
  // A short line's value is kept for the checks after the sum's; a name
  // is copied into the header at once.
  auto field = [&](std::string_view key, size_t max, std::string_view& value, bool whole = false) {
    if (problem.empty()) problem = take_field(in, key, max, value, scratch, whole);
    if (problem.empty()) value = kept.keep(value);
  };
  auto name = [&](std::string_view key, std::string& value) {
    std::string_view v;
    if (problem.empty()) problem = take_field(in, key, MAX_TEXT_LINE, v, scratch, false);
    if (problem.empty()) value.assign(v);
  };
  field("fingerprint", 16, fp);
  field("runs", MAX_SHORT_LINE, range, true);
  field("shard", MAX_SHORT_LINE, shard, true);
  field("seed", 20, seed);
  field("record", MAX_SHORT_LINE, shape, true);
  name("scenario-file", h.scenario_file);
  field("scenario-text", 20, text_size);
  if (problem.empty()) problem = take_text_block(in, text_size, h.scenario_text);
  name("library-path", h.library.path);
  field("library-width", 16, width);
  if (problem.empty()) h.library.width.assign(width);
  field("library-version", 20, version);
  field("library-interface", 20, interface_version);
  name("library-catalogue", h.library.catalogue);
  if (!problem.empty()) return problem;
  uint32_t sum = part_sum(in);
  field("end-header", 8, end);
  uint64_t written = 0;
  if (!problem.empty() || !hex_value(end, 8, written)) return damaged("its end-header line is not \"end-header SUM\"");
  if (written != sum) return damaged("its sum does not match its bytes (a byte was changed)");
  h.sum = sum;
  h.bytes = in.taken;
  add_part_sum(in.file_sum, sum);
  if (!plain_text(h.scenario_file) || !plain_text(h.library.path) || !plain_text(h.library.catalogue))
    return damaged("a name in it holds control characters");
  if (!hex_value(fp, 16, h.fingerprint)) return damaged("its fingerprint is not 16 hex digits");
  problem = check_header_numbers(h, words(range), words(shard), seed, words(shape), version, interface_version);
  if (!problem.empty()) return problem;
  // The text's part is taken from the text already hashed only when the
  // two texts are byte-equal; the rest is hashed for every header.
  uint64_t text_part = in.known_text != nullptr && *in.known_text == h.scenario_text ? in.known_text_part
                                                                                      : fingerprint_text(h.scenario_text);
  if (fingerprint_after_text(text_part, h) != h.fingerprint)
    return damaged("its fingerprint is not that of its fields");
  return "";
}

std::string read_partial_records(PartialReader& in, const PartialHeader& h, std::vector<RunRecord>& out,
                                 bool& complete) {
  return read_partial_records(in, h, [&](RunRecord&& r) { out.push_back(std::move(r)); }, complete);
}

std::string read_partial_records(PartialReader& in, const PartialHeader& h, const KeepRecord& keep, bool& complete) {
  complete = false;
  std::vector<double> scratch;
  std::string line_scratch;
  std::string_view line;
  for (;;) {
    start_part(in);
    Got g = take_line(in, MAX_SHORT_LINE, line_scratch, line);
    if (g == Got::Cut) return "";
    if (g == Got::Line && line.compare(0, 9, "end-file ") == 0) {
      std::string problem = check_end(in, line);
      complete = problem.empty();
      return problem;
    }
    RecordHead head;
    if (g == Got::TooLong || !record_head(line, head)) return after_run(in) + " is damaged: its first line is not \"run R messages M problems P\"";
    if (head.run < h.first || head.run > h.last)
      return "holds run " + std::to_string(head.run) + " outside its range (" + std::to_string(h.first) + " to " +
             std::to_string(h.last) + ")";
    if (head.run <= in.last_run)
      return "holds run " + std::to_string(head.run) + " after run " + std::to_string(in.last_run) +
             " (twice, or out of order)";
    RunRecord r;
    r.run = head.run;
    r.message_count = head.messages;
    r.problem_count = head.problems;
    bool cut = false;
    std::string problem = take_record_rest(in, h, r, scratch, line_scratch, cut);
    if (!problem.empty()) return "run " + std::to_string(r.run) + " is damaged: " + problem;
    if (cut) return "";  // a worker that died in the run: only whole records count
    in.last_run = r.run;
    ++in.records;
    keep(std::move(r));
  }
}

namespace {

constexpr const char* DATA_FILE = "data-file ";

// One carried file off the front of `rest`; false when its framing is not
// whole.
bool take_data_file(std::string_view& rest, DataFile& f) {
  rest.remove_prefix(std::char_traits<char>::length(DATA_FILE));
  size_t eol = rest.find('\n'), space = rest.find(' ');
  int64_t name_bytes = 0, text_bytes = 0;
  if (eol == std::string_view::npos || space > eol || !whole_number(rest.substr(0, space), name_bytes) ||
      !whole_number(rest.substr(space + 1, eol - space - 1), text_bytes))
    return false;
  rest.remove_prefix(eol + 1);
  uint64_t need = static_cast<uint64_t>(name_bytes) + static_cast<uint64_t>(text_bytes) + 2;
  if (need > rest.size() || rest[name_bytes] != '\n' || rest[name_bytes + 1 + text_bytes] != '\n') return false;
  f.name = std::string(rest.substr(0, name_bytes));
  f.text = std::string(rest.substr(name_bytes + 1, text_bytes));
  rest.remove_prefix(need);
  return true;
}

}  // namespace

std::string carried_text(const std::string& scenario_text, const std::vector<DataFile>& files) {
  std::string out;
  for (const DataFile& f : files)
    out += DATA_FILE + std::to_string(f.name.size()) + " " + std::to_string(f.text.size()) + "\n" + f.name + "\n" +
           f.text + "\n";
  return out + scenario_text;
}

std::string carried_text_problem(const PartialHeader& h) {
  if (static_cast<int64_t>(h.scenario_text.size()) <= MAX_SCENARIO_BYTES) return "";
  return "the scenario with its CSV files is " + std::to_string(h.scenario_text.size()) +
         " bytes; the runs' files carry it, and hold at most " + std::to_string(MAX_SCENARIO_BYTES) + " bytes of it";
}

LoadResult carried_scenario(const PartialHeader& h) {
  std::string_view rest = h.scenario_text;
  std::vector<DataFile> files;
  while (rest.substr(0, std::char_traits<char>::length(DATA_FILE)) == DATA_FILE) {
    DataFile f;
    LoadResult bad;
    if (!take_data_file(rest, f)) bad.error = h.scenario_file + ": the CSV files carried with it are damaged";
    for (const DataFile& g : files)
      if (g.name == f.name) bad.error = h.scenario_file + ": the CSV file " + f.name + " is carried twice";
    if (!bad.error.empty()) return bad;
    files.push_back(std::move(f));
  }
  return parse_scenario(std::string(rest), h.scenario_file, &files);
}

std::string add_partial(const std::string& text, const std::string& file, uint64_t& fp, RunSet& set) {
  PartialReader in = text_reader(text);
  PartialHeader h;
  std::string problem = read_partial_header(in, h);
  if (!problem.empty()) return file + ": " + problem;
  if (set.runs == 0) {
    set.runs = h.runs;
    fp = h.fingerprint;
    set.library = h.library;
  } else if (h.runs != set.runs || h.fingerprint != fp) {
    return file + ": holds runs of another sample (another scenario, seed, width, number of runs or split)";
  }
  std::vector<RunRecord> records;
  bool complete = false;
  problem = read_partial_records(in, h, records, complete);
  if (!problem.empty()) return file + ": " + problem;
  for (const RunRecord& r : records)
    if (find_record(set, r.run)) return file + ": run " + std::to_string(r.run) + " is also in another part";
  size_t middle = set.records.size();
  set.records.insert(set.records.end(), std::make_move_iterator(records.begin()),
                     std::make_move_iterator(records.end()));
  std::inplace_merge(set.records.begin(), set.records.begin() + static_cast<std::ptrdiff_t>(middle),
                     set.records.end(), [](const RunRecord& a, const RunRecord& b) { return a.run < b.run; });
  return "";
}

}  // namespace orvext_host
