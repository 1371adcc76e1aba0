#include "runs.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "format.h"
#include "platform.h"
#include "sampling.h"

namespace orvext_host {

namespace {

constexpr const char* FILE_MAGIC = "orvext-host partial result 2";
constexpr int64_t MAX_SCENARIO_BYTES = 64 << 20;  // a damaged size never allocates more
constexpr int64_t DRAW_CHUNK = 1024;  // runs drawn at a time: bounds the memory of the drawn numbers

// A double as the 16 hex digits of its bits: exact, and read back alike on
// every platform (no printf conversions).
std::string hex_text(uint64_t b) {
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, b >>= 4) out[i] = "0123456789abcdef"[b & 15];
  return out;
}

bool hex_value(const std::string& t, uint64_t& b) {
  if (t.size() != 16) return false;
  b = 0;
  for (char c : t) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) return false;
    b = b << 4 | static_cast<uint64_t>(v);
  }
  return true;
}

std::string bits_text(double x) {
  uint64_t b;
  static_assert(sizeof b == sizeof x);
  std::memcpy(&b, &x, sizeof b);
  return hex_text(b);
}

bool bits_value(const std::string& t, double& x) {
  uint64_t b;
  if (!hex_value(t, b)) return false;
  std::memcpy(&x, &b, sizeof x);
  return true;
}

// Message texts keep to one line of the file.
std::string one_line(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

std::string message_line(const LibraryMessage& m) {
  return "at " + format_number(m.time) + ", " + m.function + " on \"" + m.subject + "\": " + m.text;
}

bool whole_number(const std::string& t, int64_t& v) {
  if (t.empty() || t.size() > 18) return false;
  v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

// A seed: every 64-bit value.
bool unsigned_number(const std::string& t, uint64_t& v) {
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

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The rest of a line after its first word and one blank.
std::string rest(const std::string& line, size_t key_length) {
  return line.size() > key_length + 1 ? line.substr(key_length + 1) : std::string();
}

std::string range_text(RunRange r) {
  return r.first == r.last ? "run " + std::to_string(r.first)
                           : "runs " + std::to_string(r.first) + " to " + std::to_string(r.last);
}

}  // namespace

RunRange part_of(RunRange whole, int part, int parts) {
  assert(parts >= 1 && part >= 0 && part < parts);
  int64_t total = whole.last < whole.first ? 0 : whole.last - whole.first + 1;
  return {whole.first + total * part / parts, whole.first + total * (part + 1) / parts - 1};
}

RunRange part_range(int64_t runs, int part, int parts) { return part_of({0, runs}, part, parts); }

uint64_t fingerprint(const std::string& scenario_text, const std::string& width, uint64_t seed) {
  uint64_t h = 0xcbf29ce484222325u;  // FNV-1a
  auto add = [&](unsigned char c) { h = (h ^ c) * 0x100000001b3u; };
  for (char c : scenario_text) add(static_cast<unsigned char>(c));
  add(0);
  for (char c : width) add(static_cast<unsigned char>(c));
  for (int i = 0; i < 8; ++i) add(static_cast<unsigned char>(seed >> (8 * i)));
  return h;
}

std::vector<double> base_inputs(const Scenario& s) {
  std::vector<double> out;
  if (!s.uncertainty) return out;
  for (const UncertainInput& in : s.uncertainty->inputs)
    for (int k = 0; k < in.dimensions(s.groups()); ++k)
      out.push_back(in.multiplier ? 1.0 : drawn_field_value(s, in, static_cast<size_t>(k)));
  return out;
}

RunRecord record_run(const Scenario& s, int64_t run, const std::vector<double>& inputs, testhost::Host& host,
                     const std::vector<CatalogueEntry>& catalogue) {
  return record_of(run_scenario(s, host, catalogue), run, inputs);
}

RunRecord record_of(const RunResult& r, int64_t run, const std::vector<double>& inputs) {
  RunRecord out;
  out.run = run;
  out.inputs = inputs;
  auto total = [](const std::vector<double>& v) {
    double t = 0;
    for (double x : v) t += x;
    return t;
  };
  for (const Report& rep : r.reports) {
    for (const auto& p : rep.populations) out.values.push_back(total(p));
    for (const auto& c : rep.conditions) out.values.push_back(total(c));
    out.values.insert(out.values.end(), rep.outputs.begin(), rep.outputs.end());
  }
  out.message_count = r.message_count;
  if (!r.messages.empty()) out.first_message = one_line(message_line(r.messages.front()));
  out.problem_count = static_cast<int64_t>(r.problems.size());
  if (!r.problems.empty()) out.first_problem = one_line(r.problems.front());
  return out;
}

std::string for_each_run(const Scenario& base, int64_t runs, int64_t first, int64_t last, const EachRun& each) {
  assert(base.uncertainty.has_value());
  const Uncertainty& u = *base.uncertainty;
  if (first <= 0 && last >= 0 && each) each(0, base, base_inputs(base));
  Scenario drawn_scenario;
  std::vector<double> drawn;
  for (int64_t from = std::max<int64_t>(first, 1); from <= last; from += DRAW_CHUNK) {
    int64_t to = std::min(last, from + DRAW_CHUNK - 1);
    std::vector<std::vector<double>> units = sample_units(u.method, u.seed, runs, u.dimensions, from, to);
    for (int64_t r = from; r <= to; ++r) {
      std::string problem = draw_scenario(base, units[r - from], r, drawn_scenario, drawn);
      if (!problem.empty()) return problem;
      if (each) each(r, drawn_scenario, drawn);
    }
  }
  return "";
}

std::string partial_header_text(const PartialHeader& h) {
  std::string out = std::string(FILE_MAGIC) + "\n";
  out += "fingerprint " + hex_text(h.fingerprint) + "\n";
  out += "runs " + std::to_string(h.runs) + " first " + std::to_string(h.first) + " last " + std::to_string(h.last) +
         "\n";
  out += "shard " + std::to_string(h.shard) + " of " + std::to_string(h.shards) + "\n";
  out += "seed " + std::to_string(h.seed) + "\n";
  out += "scenario-file " + one_line(h.scenario_file) + "\n";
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
  if (!r.first_message.empty()) out += "message " + r.first_message + "\n";
  if (!r.first_problem.empty()) out += "problem " + r.first_problem + "\n";
  return out + "end " + std::to_string(r.run) + "\n";
}

std::string partial_text(const PartialHeader& h, const RunSet& set) {
  std::string out = partial_header_text(h);
  for (int64_t r = std::max<int64_t>(h.first, 0); r <= h.last && r < static_cast<int64_t>(set.records.size()); ++r)
    if (set.records[r]) out += record_text(*set.records[r]);
  return out;
}

int64_t count_finished(const std::string& text) {
  int64_t n = 0;
  for (size_t at = 0; (at = text.find("\nend ", at)) != std::string::npos; ++at) ++n;
  return n;
}

namespace {

// The scenario's text: `size` bytes and the line's end after them.
bool read_text_block(std::istream& in, const std::string& size, std::string& text) {
  int64_t n = 0;
  if (!whole_number(size, n) || n > MAX_SCENARIO_BYTES) return false;
  text.assign(static_cast<size_t>(n), '\0');
  if (n > 0 && !in.read(text.data(), static_cast<std::streamsize>(n))) return false;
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
  if (!field("fingerprint", fp) || !field("runs", range) || !field("shard", shard) || !field("seed", seed) ||
      !field("scenario-file", h.scenario_file) || !field("scenario-text", text_size) ||
      !read_text_block(in, text_size, h.scenario_text) || !field("library-path", h.library.path) ||
      !field("library-width", h.library.width) || !field("library-version", version) ||
      !field("library-interface", interface_version) || !field("library-catalogue", h.library.catalogue) ||
      !std::getline(in, end) || end != "end-header")
    return "its header is damaged";
  std::vector<std::string> w = words(range), k = words(shard);
  int64_t v = 0, ifv = 0, shard_k = 0, shard_s = 0;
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

bool read_numbers(const std::string& line, const char* key, std::vector<double>& out) {
  std::vector<std::string> w = words(line);
  if (w.empty() || w[0] != key) return false;
  out.resize(w.size() - 1);
  for (size_t i = 1; i < w.size(); ++i)
    if (!bits_value(w[i], out[i - 1])) return false;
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
    set.records.assign(static_cast<size_t>(h.runs) + 1, std::nullopt);
  } else if (h.runs != set.runs || h.fingerprint != fp) {
    return file + ": holds runs of another sample (another scenario, seed, width or number of runs)";
  }
  std::string line;
  while (std::getline(in, line)) {
    RunRecord r;
    if (!read_record(in, line, r)) break;  // the rest was cut short: only whole records count
    if (r.run < h.first || r.run > h.last) return file + ": holds run " + std::to_string(r.run) + " outside its range";
    if (set.records[r.run]) return file + ": run " + std::to_string(r.run) + " is also in another part";
    set.records[r.run] = std::move(r);
  }
  return "";
}

void note_lost(RunSet& set, const std::string& who, const std::string& how, RunRange range) {
  std::vector<RunRange> missing;
  for (int64_t r = range.first; r <= range.last; ++r) {
    if (set.records[r]) continue;
    if (!missing.empty() && missing.back().last == r - 1) missing.back().last = r;
    else missing.push_back({r, r});
  }
  if (missing.empty()) return;
  std::string list;
  for (size_t i = 0; i < missing.size(); ++i) list += (i ? ", " : "") + range_text(missing[i]);
  set.lost.push_back(who + " (" + range_text(range) + ") " + how + "; not run: " + list);
}

int run_worker(const Scenario& s, testhost::Host& host, const std::vector<CatalogueEntry>& catalogue,
               const PartialHeader& header, const std::string& result_file) {
  std::FILE* out = std::fopen(result_file.c_str(), "wb");
  if (out == nullptr) {
    std::cerr << "orvext-host: cannot write the partial result file " << result_file << "\n";
    return 1;
  }
  // A test's way to make a worker die before one of its runs, as a crash
  // in the library would.
  const char* crash = std::getenv("ORVEXT_HOST_TEST_CRASH_BEFORE_RUN");
  int64_t crash_run = -1;
  if (crash != nullptr && !whole_number(crash, crash_run)) crash_run = -1;
  std::fputs(partial_header_text(header).c_str(), out);
  std::fflush(out);
  bool written = true;
  // The worker's records are laid out once for all its runs, whose draws
  // change values only; the library's records are checked after each run
  // (GuardChecks::AfterRun), which gives a run's record what a single run
  // of it gives, faults included.
  RunOptions options;
  options.checks = GuardChecks::AfterRun;
  PreparedRun prepared(s, host, catalogue, options);
  RunResult result;
  std::string problem = for_each_run(s, header.runs, header.first, header.last,
                                     [&](int64_t run, const Scenario& sc, const std::vector<double>& inputs) {
                                       if (run == crash_run) end_process_abruptly();
                                       if (!prepared.run(sc, result)) result = run_scenario(sc, host, catalogue);
                                       std::string text = record_text(record_of(result, run, inputs));
                                       written = written && std::fputs(text.c_str(), out) >= 0 && std::fflush(out) == 0;
                                     });
  written = std::fclose(out) == 0 && written;
  if (!problem.empty()) {
    std::cerr << "orvext-host: " << s.file << ": " << problem << "\n";
    return 1;
  }
  if (!written) {
    std::cerr << "orvext-host: cannot write the partial result file " << result_file << "\n";
    return 1;
  }
  return 0;
}

namespace {

struct Worker {
  RunRange range;          // the runs it holds
  std::string file;        // its partial result file
  ChildProcess child;      // the process, while it runs
  std::string status;      // how it ended ("" for a normal end)
  bool started = false;    // false: it could not be started (status says why)
  size_t read_to = 0;      // bytes of its file counted for the progress line
  int64_t finished = 0;    //   and the records found in them
};

// New whole lines of the worker's file: their closing lines are its runs
// done so far.
void count_progress(Worker& w) {
  std::ifstream in(w.file, std::ios::binary);
  if (!in) return;
  in.seekg(static_cast<std::streamoff>(w.read_to));
  std::ostringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  size_t end = text.rfind('\n');
  if (end == std::string::npos) return;
  w.finished += count_finished("\n" + text.substr(0, end + 1));
  w.read_to += end + 1;
}

std::string seconds_text(double s) {
  if (s < 60) return format_fixed(s, s < 10 ? 1 : 0) + " s";
  int64_t m = static_cast<int64_t>(s / 60);
  return std::to_string(m) + " min " + format_fixed(s - 60.0 * static_cast<double>(m), 0) + " s";
}

// One line, rewritten in place: blanks cover the rest of a longer line
// before it (no terminal control sequences, which not every Windows
// console reads).
void show_progress(const std::vector<Worker>& workers, int64_t total, double elapsed, bool last, size_t& shown) {
  int64_t done = 0, lost = 0;
  for (const Worker& w : workers) {
    done += w.finished;
    if (!w.child.running && !w.status.empty()) lost += w.range.last - w.range.first + 1 - w.finished;
  }
  std::string line = "runs " + std::to_string(done) + "/" + std::to_string(total) + " done, " +
                     std::to_string(lost) + " failed, " + seconds_text(elapsed) + " elapsed";
  if (done > 0 && done + lost < total)
    line += ", about " + seconds_text(elapsed * static_cast<double>(total - done - lost) / static_cast<double>(done)) +
            " left";
  size_t width = line.size();
  if (width < shown) line.append(shown - width, ' ');
  shown = width;
  std::cerr << "\r" << line << (last ? "\n" : "") << std::flush;
}

// Starts a worker on each of `jobs` parts of the range, each writing its
// own file in `dir`.
std::vector<Worker> start_workers(const RunsOptions& o, RunRange range, int jobs, const std::filesystem::path& dir) {
  std::vector<Worker> workers(static_cast<size_t>(jobs));
  for (int k = 0; k < jobs; ++k) {
    Worker& w = workers[k];
    w.range = part_of(range, k, jobs);
    w.file = (dir / ("worker-" + std::to_string(k + 1) + ".part")).string();
    std::vector<std::string> args = o.worker_args;
    args.insert(args.end(), {"--runs", std::to_string(o.runs), "--worker",
                             std::to_string(w.range.first) + "-" + std::to_string(w.range.last), "--result", w.file});
    std::string error;
    w.started = start_process(o.program, args, w.child, &error);
    if (!w.started) w.status = "could not be started (" + error + ")";
  }
  return workers;
}

// Waits until every worker has ended, showing the progress line if asked.
void watch_workers(std::vector<Worker>& workers, int64_t total, bool progress) {
  auto begin = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(); };
  double shown = -1;
  size_t line_width = 0;
  for (;;) {
    bool running = false;
    for (Worker& w : workers) {
      if (w.child.running && !child_ended(w.child, w.status)) running = true;
      if (progress) count_progress(w);
    }
    if (progress && (!running || elapsed() - shown >= 0.25)) {
      shown = elapsed();
      show_progress(workers, total, shown, !running, line_width);
    }
    if (!running) return;
    sleep_milliseconds(20);
  }
}

// Reads every worker's file into one RunSet and removes it; the runs a
// worker held and did not finish are noted as lost.
RunSet gather(const RunsOptions& o, std::vector<Worker>& workers) {
  RunSet set;
  set.runs = o.runs;
  set.library = o.header.library;
  set.records.assign(static_cast<size_t>(o.runs) + 1, std::nullopt);
  uint64_t fp = o.header.fingerprint;
  for (size_t k = 0; k < workers.size(); ++k) {
    Worker& w = workers[k];
    if (w.started) {
      std::ifstream in(w.file, std::ios::binary);
      std::string problem = add_partial(in, w.file, fp, set);
      if (!problem.empty() && w.status.empty()) w.status = "left a damaged result: " + problem;
    }
    note_lost(set, "worker " + std::to_string(k + 1), w.status.empty() ? "ended without finishing them" : w.status,
              w.range);
    std::error_code ec;
    std::filesystem::remove(w.file, ec);
  }
  return set;
}

}  // namespace

RunSet run_workers(const RunsOptions& o) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = ".";  // no temporary directory known: the working directory
  // A directory this call creates itself: one that already exists, perhaps
  // another user's or a link placed there, is never written into.
  fs::path dir;
  for (int attempt = 0;; ++attempt) {
    dir = tmp / ("orvext-host-" + std::to_string(process_id()) + "-" + std::to_string(attempt));
    if (fs::create_directory(dir, ec) || (ec && attempt >= 100)) break;
  }
  RunRange range = o.range.last < o.range.first ? RunRange{0, o.runs} : o.range;
  int64_t total = range.last - range.first + 1;
  std::vector<Worker> workers = start_workers(o, range, static_cast<int>(std::min<int64_t>(o.jobs, total)), dir);
  watch_workers(workers, total, o.progress);
  RunSet set = gather(o, workers);
  fs::remove(dir, ec);
  return set;
}

}  // namespace orvext_host
