/*
 * Writes the text in which a worker or a shard leaves its runs, reads it back, and takes the
 * fingerprint that tells whether two such texts belong to one sample. partial_header_text and
 * record_text set the order of the lines, and read_header and read_record accept just that order,
 * so a change on one side needs its match on the other. add_partial reads a header and then record
 * after record, putting each in the slot of its run number. Its calls share one RunSet and one
 * fingerprint: the first file sets both, and later ones must agree.
 */
#include "partial_file.h"

#include <cstring>
#include <sstream>

namespace orvext_host {

namespace {

// Compared as a whole line, number included, so changing it makes the reader refuse files written
// before; do so when the layout changes.
constexpr const char* FILE_MAGIC = "orvext-host partial result 2";
constexpr int64_t MAX_SCENARIO_BYTES = 64 << 20;  // a damaged size never allocates more

// A double as the 16 hex digits of its bits: exact, and read back alike on
// every platform (no printf conversions).
std::string hex_text(uint64_t b) {
  std::string out(16, '0');
  // Fills from the right, taking the lowest four bits each time, so leading zeros stay and the
  // length is fixed: 255 becomes "00000000000000ff".
  for (int i = 15; i >= 0; --i, b >>= 4) out[i] = "0123456789abcdef"[b & 15];
  return out;
}

// Takes exactly what hex_text writes: 16 digits with small letters, so "FF" or a shortened number
// fails. b is partly filled when the answer is false.
bool hex_value(const char* t, size_t n, uint64_t& b) {
  if (n != 16) return false;
  b = 0;
  for (const char* end = t + n; t != end; ++t) {
    int v = *t >= '0' && *t <= '9' ? *t - '0' : *t >= 'a' && *t <= 'f' ? *t - 'a' + 10 : -1;
    if (v < 0) return false;
    b = b << 4 | static_cast<uint64_t>(v);
  }
  return true;
}

bool hex_value(const std::string& t, uint64_t& b) { return hex_value(t.data(), t.size(), b); }

std::string bits_text(double x) {
  uint64_t b;
  static_assert(sizeof b == sizeof x);
  // Copying the bytes keeps the exact bits, also of a negative zero or a NaN: 1.0 becomes
  // 3ff0000000000000.
  std::memcpy(&b, &x, sizeof b);
  return hex_text(b);
}

double bits_number(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// A seed: every 64-bit value.
bool unsigned_number(const std::string& t, uint64_t& v) {
  if (t.empty() || t.size() > 20) return false;
  v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, as the overflow could not be seen afterwards. With v at
    // 1844674407370955161, a next digit 5 gives the largest 64-bit value and passes; for 6 the
    // limit falls to 1844674407370955160 and the number is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  return true;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The rest of a line after its first word and one blank.
std::string rest(const std::string& line, size_t key_length) {
  // "seed 42" with the key length 4 gives "42". A line that ends with its key or the blank gives
  // an empty text, as an empty library path does.
  return line.size() > key_length + 1 ? line.substr(key_length + 1) : std::string();
}

}  // namespace

// Message texts keep to one line of the file.
std::string one_line(std::string s) {
  // A line break left in a name or message would start a new line, which the reader would take for
  // the next field or the end of the record.
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

bool whole_number(const std::string& t, int64_t& v) {
  // Eighteen digits always fit in an int64_t, so the loop needs no overflow check. A sign is
  // refused, so no negative number is read.
  if (t.empty() || t.size() > 18) return false;
  v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

uint64_t fingerprint(const std::string& scenario_text, const std::string& width, uint64_t seed) {
  uint64_t h = 0xcbf29ce484222325u;  // FNV-1a
  auto add = [&](unsigned char c) { h = (h ^ c) * 0x100000001b3u; };
  for (char c : scenario_text) add(static_cast<unsigned char>(c));
  // The zero byte parts the text from the width, so that characters moved from one to the other do
  // not give the same bytes.
  add(0);
  for (char c : width) add(static_cast<unsigned char>(c));
  // Shifts take the seed's bytes lowest first whatever the machine's byte order, so shards made on
  // different machines agree.
  for (int i = 0; i < 8; ++i) add(static_cast<unsigned char>(seed >> (8 * i)));
  return h;
}

std::string partial_header_text(const PartialHeader& h) {
  std::string out = std::string(FILE_MAGIC) + "\n";
  out += "fingerprint " + hex_text(h.fingerprint) + "\n";
  out += "runs " + std::to_string(h.runs) + " first " + std::to_string(h.first) + " last " + std::to_string(h.last) +
         "\n";
  out += "shard " + std::to_string(h.shard) + " of " + std::to_string(h.shards) + "\n";
  out += "seed " + std::to_string(h.seed) + "\n";
  out += "scenario-file " + one_line(h.scenario_file) + "\n";
  // The scenario may span many lines, so its size in bytes goes first and the text follows
  // unchanged. The line break after it is not part of the size.
  out += "scenario-text " + std::to_string(h.scenario_text.size()) + "\n" + h.scenario_text + "\n";
  out += "library-path " + one_line(h.library.path) + "\n";
  out += "library-width " + h.library.width + "\n";
  out += "library-version " + std::to_string(h.library.version_code) + "\n";
  out += "library-interface " + std::to_string(h.library.function_interface) + "\n";
  out += "library-catalogue " + one_line(h.library.catalogue) + "\n";
  out += "end-header\n";
  return out;
}

std::string record_text(const RunRecord& r) {
  std::string out = "run " + std::to_string(r.run) + " messages " + std::to_string(r.message_count) + " problems " +
                    std::to_string(r.problem_count) + "\ninputs";
  for (double x : r.inputs) out += " " + bits_text(x);
  out += "\nvalues";
  for (double x : r.values) out += " " + bits_text(x);
  out += "\n";
  // The texts go in as they stand, so they have to be single lines already (see one_line).
  if (!r.first_message.empty()) out += "message " + r.first_message + "\n";
  if (!r.first_problem.empty()) out += "problem " + r.first_problem + "\n";
  return out + "end " + std::to_string(r.run) + "\n";
}

std::string partial_text(const PartialHeader& h, const RunSet& set) {
  std::string out = partial_header_text(h);
  // The bounds keep r inside set.records even when the header names more runs than the set holds.
  // Runs without a record are passed over, which leaves gaps in the numbers.
  for (int64_t r = std::max<int64_t>(h.first, 0); r <= h.last && r < static_cast<int64_t>(set.records.size()); ++r)
    if (set.records[r]) out += record_text(*set.records[r]);
  return out;
}

int64_t count_finished(const std::string& text) {
  int64_t n = 0;
  // The line break before "end" keeps the word inside a message from counting, and the blank after
  // it keeps out "end-header".
  for (size_t at = 0; (at = text.find("\nend ", at)) != std::string::npos; ++at) ++n;
  return n;
}

namespace {

// The scenario's text: `size` bytes and the line's end after them.
bool read_text_block(std::istream& in, const std::string& size, std::string& text) {
  int64_t n = 0;
  // The size is checked before the text is allocated, so a damaged number fails here and not in
  // the memory request.
  if (!whole_number(size, n) || n > MAX_SCENARIO_BYTES) return false;
  text.assign(static_cast<size_t>(n), '\0');
  if (n > 0 && !in.read(text.data(), static_cast<std::streamsize>(n))) return false;
  // Anything but a line break here means that the size and the text do not match.
  return in.get() == '\n';
}

// Reads the header lines; returns "" or the problem.
std::string read_header(std::istream& in, PartialHeader& h) {
  std::string line;
  if (!std::getline(in, line) || line != FILE_MAGIC) return "not a partial result file of this program";
  auto field = [&](const char* key, std::string& value) {
    if (!std::getline(in, line) || line.compare(0, std::strlen(key), key) != 0) return false;
    value = rest(line, std::strlen(key));
    return true;
  };
  std::string fp, range, shard, seed, text_size, version, interface_version, end;
  // The tests run from left to right and each takes its lines from the stream, so their order is
  // the order of the file and must follow partial_header_text.
  if (!field("fingerprint", fp) || !field("runs", range) || !field("shard", shard) || !field("seed", seed) ||
      !field("scenario-file", h.scenario_file) || !field("scenario-text", text_size) ||
      !read_text_block(in, text_size, h.scenario_text) || !field("library-path", h.library.path) ||
      !field("library-width", h.library.width) || !field("library-version", version) ||
      !field("library-interface", interface_version) || !field("library-catalogue", h.library.catalogue) ||
      !std::getline(in, end) || end != "end-header")
    return "its header is damaged";
  // field has taken off the first word: "runs 100 first 51 last 100" leaves five words with the
  // numbers at 0, 2 and 4, and "shard 2 of 4" leaves three.
  std::vector<std::string> w = words(range), k = words(shard);
  int64_t v = 0, ifv = 0, shard_k = 0, shard_s = 0;
  // A worker's "0 of 0" passes, as K may equal S and neither has to be above 0.
  if (k.size() != 3 || k[1] != "of" || !whole_number(k[0], shard_k) || !whole_number(k[2], shard_s) ||
      shard_k > shard_s || shard_s > MAX_SHARDS || !unsigned_number(seed, h.seed))
    return "its header is damaged";
  h.shard = static_cast<int>(shard_k);
  h.shards = static_cast<int>(shard_s);
  if (!hex_value(fp, h.fingerprint) || w.size() != 5 || w[1] != "first" || w[3] != "last" || !whole_number(w[0], h.runs) ||
      !whole_number(w[2], h.first) || !whole_number(w[4], h.last) || !whole_number(version, v) ||
      !whole_number(interface_version, ifv))
    return "its header is damaged";
  h.library.version_code = static_cast<int32_t>(v);
  h.library.function_interface = static_cast<int32_t>(ifv);
  return "";
}

// The blanks that part the words of a line, as a stream's >> takes them.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// `key` and the numbers after it, each the 16 hex digits of its bits.  The
// parent reads every value of every run this way, so the line is walked in
// place, without a string per word.
bool read_numbers(const std::string& line, const char* key, std::vector<double>& out) {
  out.clear();
  const char* p = line.c_str();
  const char* end = p + line.size();
  // Moves p past the next word and leaves its start in from, so the word is from up to p. False
  // means that only blanks were left.
  auto next_word = [&](const char*& from) {
    while (p != end && blank(*p)) ++p;
    from = p;
    while (p != end && !blank(*p)) ++p;
    return p != from;
  };
  const char* w;
  size_t key_length = std::strlen(key);
  if (!next_word(w) || static_cast<size_t>(p - w) != key_length || std::memcmp(w, key, key_length) != 0) return false;
  while (next_word(w)) {
    uint64_t b;
    if (!hex_value(w, static_cast<size_t>(p - w), b)) return false;
    out.push_back(bits_number(b));
  }
  return true;
}

// One record from its "run" line on; false at the end of the text or at a
// record without its closing line (a worker that died in the run).
bool read_record(std::istream& in, const std::string& head, RunRecord& r) {
  std::vector<std::string> w = words(head);
  if (w.size() != 6 || w[0] != "run" || w[2] != "messages" || w[4] != "problems" || !whole_number(w[1], r.run) ||
      !whole_number(w[3], r.message_count) || !whole_number(w[5], r.problem_count))
    return false;
  std::string line;
  if (!std::getline(in, line) || !read_numbers(line, "inputs", r.inputs)) return false;
  if (!std::getline(in, line) || !read_numbers(line, "values", r.values)) return false;
  while (std::getline(in, line)) {
    // The message and problem lines are optional. Any other line has to be the closing one with
    // this record's own number, so "end 1", cut from "end 12", does not complete run 12.
    if (line.compare(0, 8, "message ") == 0) r.first_message = rest(line, 7);
    else if (line.compare(0, 8, "problem ") == 0) r.first_problem = rest(line, 7);
    else return line == "end " + std::to_string(r.run);
  }
  return false;
}

}  // namespace

std::string read_partial_header(std::istream& in, PartialHeader& h) { return read_header(in, h); }

std::string add_partial(const std::string& text, const std::string& file, uint64_t& fp, RunSet& set) {
  std::istringstream in(text);
  return add_partial(in, file, fp, set);
}

std::string add_partial(std::istream& in, const std::string& file, uint64_t& fp, RunSet& set) {
  PartialHeader h;
  std::string problem = read_header(in, h);
  if (!problem.empty()) return file + ": " + problem;
  if (set.runs == 0) {
    set.runs = h.runs;
    fp = h.fingerprint;
    set.library = h.library;
    // One slot more than the drawn runs, because run 0, the base run, has its own: 100 runs need
    // 101.
    set.records.assign(static_cast<size_t>(h.runs) + 1, std::nullopt);
  } else if (h.runs != set.runs || h.fingerprint != fp) {
    return file + ": holds runs of another sample (another scenario, seed, width or number of runs)";
  }
  std::string line;
  while (std::getline(in, line)) {
    RunRecord r;
    if (!read_record(in, line, r)) break;  // the rest was cut short: only whole records count
    // A problem found here or below ends the reading, but records taken before it stay in set.
    if (r.run < h.first || r.run > h.last) return file + ": holds run " + std::to_string(r.run) + " outside its range";
    // A run found twice is refused even if both records are alike, so giving the same file twice
    // is reported.
    if (set.records[r.run]) return file + ": run " + std::to_string(r.run) + " is also in another part";
    set.records[r.run] = std::move(r);
  }
  return "";
}

}  // namespace orvext_host
