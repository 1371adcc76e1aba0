#include "runs/runs.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>

#include "common/format.h"
#include "common/parallel.h"
#include "common/platform.h"
#include "run/quantities.h"
#include "scenario/sampling.h"

namespace orvext_host {

namespace {

constexpr int64_t DRAW_CHUNK = 1024;  // runs drawn at a time: bounds the memory of the drawn numbers
constexpr int64_t CHECK_CHUNK = 1024;  // runs checked at a time, at least: fewer are not worth a thread's turn
// More, smaller chunks than threads: the progress line moves, and a thread
// that finds a refusal early leaves the others less to do.
constexpr int64_t CHUNKS_PER_THREAD = 64;

std::string message_line(const LibraryMessage& m) {
  return "at " + format_number(m.time) + ", " + m.function + " on \"" + m.subject + "\": " + m.text;
}

std::string seconds_text(double s) {
  if (s < 60) return format_fixed(s, s < 10 ? 1 : 0) + " s";
  int64_t m = static_cast<int64_t>(s / 60);
  return std::to_string(m) + " min " + format_fixed(s - 60.0 * static_cast<double>(m), 0) + " s";
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::string range_text(RunRange r) {
  return r.first == r.last ? "run " + std::to_string(r.first)
                           : "runs " + std::to_string(r.first) + " to " + std::to_string(r.last);
}

}  // namespace

void show_progress_line(ProgressLine& p, std::string text, bool last) {
  size_t width = text.size();
  if (width < p.shown) text.append(p.shown - width, ' ');
  p.shown = width;
  std::cerr << "\r" << text << (last ? "\n" : "") << std::flush;
}

RunRange part_of(RunRange whole, int part, int parts) {
  assert(parts >= 1 && part >= 0 && part < parts);
  int64_t total = whole.last < whole.first ? 0 : whole.last - whole.first + 1;
  return {whole.first + total * part / parts, whole.first + total * (part + 1) / parts - 1};
}

RunRange part_range(int64_t runs, int part, int parts) { return part_of({0, runs}, part, parts); }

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
  return record_of(s, run_scenario_variants(s, host, catalogue), run, inputs);
}

namespace {

RunRecord record_of_results(const RunResult* results, size_t count, int64_t run, const std::vector<double>& inputs,
                            const std::vector<Variant>& variants) {
  RunRecord out;
  out.run = run;
  out.inputs = inputs;
  for (size_t v = 0; v < count; ++v) {
    const RunResult& r = results[v];
    append_reported_values(r, out.values);
    out.values.insert(out.values.end(), r.horizon.begin(), r.horizon.end());
    std::string who = v == 0 ? "" : "variant \"" + variants[v - 1].name + "\": ";
    if (out.message_count == 0 && !r.messages.empty()) out.first_message = one_line(who + message_line(r.messages.front()));
    if (out.problem_count == 0 && !r.problems.empty()) out.first_problem = one_line(who + r.problems.front());
    out.message_count += r.message_count;
    out.problem_count += static_cast<int64_t>(r.problems.size());
  }
  return out;
}

}  // namespace

RunRecord record_of(const Scenario& s, const std::vector<RunResult>& results, int64_t run,
                    const std::vector<double>& inputs) {
  assert(results.size() == s.variants.size() + 1);
  return record_of_results(results.data(), results.size(), run, inputs, s.variants);
}

RunRecord record_of(const RunResult& r, int64_t run, const std::vector<double>& inputs) {
  return record_of_results(&r, 1, run, inputs, {});
}

std::string check_run_variants(const Scenario& drawn, int64_t run) {
  for (const Variant& v : drawn.variants) {
    VariantProblem p = check_variant(drawn, v);
    if (!p.text.empty()) return "run " + std::to_string(run) + ": " + p.change + ": " + p.text;
  }
  return "";
}

std::string for_each_run(const Scenario& base, int64_t runs, int64_t first, int64_t last, const EachRun& each) {
  assert(base.uncertainty.has_value());
  const Uncertainty& u = *base.uncertainty;
  if (first <= 0 && last >= 0 && each) each(0, base, base_inputs(base));
  Scenario drawn_scenario = base;  // copied once: each run redraws its drawn fields only
  std::vector<double> drawn;
  for (int64_t from = std::max<int64_t>(first, 1); from <= last; from += DRAW_CHUNK) {
    int64_t to = std::min(last, from + DRAW_CHUNK - 1);
    std::vector<std::vector<double>> units = sample_units(u.method, u.seed, runs, u.dimensions, from, to);
    for (int64_t r = from; r <= to; ++r) {
      std::string problem = redraw_scenario(base, units[r - from], r, drawn_scenario, drawn);
      if (problem.empty()) problem = check_run_variants(drawn_scenario, r);
      if (!problem.empty()) return problem;
      if (each) each(r, drawn_scenario, drawn);
    }
  }
  return "";
}

// The runs are checked in chunks, taken in increasing order by a bounded
// pool of threads; a chunk after one that was refused is not begun, and of
// the refusals found the lowest-numbered is the one for_each_run gives.
std::string check_runs(const Scenario& base, int64_t runs, RunRange range, int threads, const Progress& progress) {
  RunRange drawn{std::max<int64_t>(range.first, 1), range.last};
  int64_t total = std::max<int64_t>(drawn.last - drawn.first + 1, 0);
  if (total == 0) return "";
  int pool = pool_threads(threads);
  int64_t chunk = std::max(CHECK_CHUNK, total / (static_cast<int64_t>(pool) * CHUNKS_PER_THREAD));
  size_t chunks = static_cast<size_t>((total + chunk - 1) / chunk);
  std::mutex m;                   // guards what follows
  size_t refused_chunk = chunks;  // the lowest chunk refused so far
  std::string refusal;
  int64_t checked = 0;            // runs checked, for the progress line
  auto check_chunk = [&](size_t k) {
    {
      std::lock_guard<std::mutex> lock(m);
      if (k > refused_chunk) return;
    }
    int64_t from = drawn.first + static_cast<int64_t>(k) * chunk, to = std::min(drawn.last, from + chunk - 1);
    std::string problem = for_each_run(base, runs, from, to, {});
    std::lock_guard<std::mutex> lock(m);
    checked += to - from + 1;
    if (!problem.empty() && k < refused_chunk) refused_chunk = k, refusal = problem;
  };
  ProgressLine line;
  auto began = std::chrono::steady_clock::now();
  auto show = [&](bool last) {
    double elapsed = seconds_since(progress.started);
    int64_t done;
    {
      std::lock_guard<std::mutex> lock(m);
      done = checked;
    }
    std::string text = "checking the draws: " + std::to_string(done) + "/" + std::to_string(total) + " runs, " +
                       seconds_text(elapsed) + " elapsed";
    double checking = seconds_since(began);
    if (done > 0 && done < total)
      text += ", about " + seconds_text(checking * static_cast<double>(total - done) / static_cast<double>(done)) +
              " left to check";
    show_progress_line(line, text, last);
  };
  if (progress.shown) {
    parallel_for(chunks, pool, check_chunk, [&] { show(false); });
    show(true);
  } else {
    parallel_for(chunks, pool, check_chunk);
  }
  return refusal;
}

void note_lost(RunSet& set, const std::string& who, const std::string& how, RunRange range) {
  constexpr size_t SHOWN = 10;  // missing stretches named; the others are counted
  std::vector<RunRange> missing;
  size_t stretches = 0;
  auto at = std::lower_bound(set.records.begin(), set.records.end(), range.first,
                             [](const RunRecord& r, int64_t n) { return r.run < n; });
  auto add_missing = [&](int64_t from, int64_t to) {
    if (to < from) return;
    if (missing.size() < SHOWN) missing.push_back({from, to});
    ++stretches;
  };
  int64_t next = range.first;  // the first run not yet accounted for
  for (; at != set.records.end() && at->run <= range.last; ++at) {
    add_missing(next, at->run - 1);
    next = at->run + 1;
  }
  add_missing(next, range.last);
  if (stretches == 0) return;
  std::string list;
  for (size_t i = 0; i < missing.size(); ++i) list += (i ? ", " : "") + range_text(missing[i]);
  if (stretches > missing.size()) list += " and " + std::to_string(stretches - missing.size()) + " more stretches";
  set.lost.push_back(who + " (" + range_text(range) + ") " + how + "; not run: " + list);
}

int run_worker(const Scenario& s, testhost::Host& host, const std::vector<CatalogueEntry>& catalogue,
               const PartialHeader& header, const std::string& result_file) {
  if (!bind_to_parent(result_file)) return 1;  // the parent has gone: nobody would read the runs
  std::string error;
  std::FILE* out = create_new_file(result_file, true, &error);
  if (out == nullptr) {
    say_on_standard_error("orvext-host: cannot create the partial result file " + result_file + ": " + error + "\n");
    return 1;
  }
  // A test's way to make a worker die before one of its runs, as a crash
  // in the library would.
  const char* crash = std::getenv("ORVEXT_HOST_TEST_CRASH_BEFORE_RUN");
  int64_t crash_run = -1;
  if (crash != nullptr && !whole_number(crash, crash_run)) crash_run = -1;
  PartialWriter writer;
  // The first failed write (a full disk, a file system gone read-only)
  // ends the work: the runs from it on are lost, and the parent says so.
  int write_error = 0;
  int64_t failed_run = header.first;
  auto put = [&](const std::string& text, int64_t run) {
    if (write_error == 0 && (std::fputs(text.c_str(), out) < 0 || std::fflush(out) != 0)) {
      write_error = errno != 0 ? errno : EIO;
      failed_run = run;
    }
  };
  put(write_header(writer, header), header.first);
  // The worker's records are laid out once for all its runs, whose draws
  // change values only; the library's records are checked after each run
  // (GuardChecks::AfterRun), which gives a run's record what a single run
  // of it gives, faults included.
  RunOptions options;
  options.checks = GuardChecks::AfterRun;
  PreparedRun prepared(s, host, catalogue, options);
  // Every variant of a run is made with that run's drawn scenario: the
  // differences to the base are of one draw (common random numbers).
  std::vector<RunResult> results;
  std::string problem = for_each_run(s, header.runs, header.first, header.last,
                                     [&](int64_t run, const Scenario& sc, const std::vector<double>& inputs) {
                                       if (write_error != 0) return;
                                       if (run == crash_run) end_process_abruptly();
                                       if (!run_variants(prepared, sc, results))
                                         results = run_scenario_variants(sc, host, catalogue);
                                       put(write_record(writer, record_of(sc, results, run, inputs)), run);
                                     });
  // The closing line only once every run is in: a file without it was cut short.
  if (problem.empty()) put(write_end(writer), header.last);
  if (std::fclose(out) != 0 && write_error == 0) {
    write_error = errno != 0 ? errno : EIO;
    failed_run = header.last;
  }
  if (!problem.empty()) {
    say_on_standard_error("orvext-host: " + s.file + ": " + problem + "\n");
    return 1;
  }
  if (write_error != 0) {
    say_on_standard_error("orvext-host: cannot write the partial result file " + result_file + ": " +
                          error_text(write_error) + "; " + range_text({failed_run, header.last}) + " lost\n");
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

// The runs' progress: the elapsed time is the command's (the check of the
// draws included), the estimate the runs' own rate since they began.
void show_progress(const std::vector<Worker>& workers, int64_t total, double elapsed, double running, bool last,
                   ProgressLine& shown) {
  int64_t done = 0, lost = 0;
  for (const Worker& w : workers) {
    done += w.finished;
    if (!w.child.running && !w.status.empty()) lost += w.range.last - w.range.first + 1 - w.finished;
  }
  std::string line = "runs " + std::to_string(done) + "/" + std::to_string(total) + " done, " +
                     std::to_string(lost) + " failed, " + seconds_text(elapsed) + " elapsed";
  if (done > 0 && done + lost < total)
    line += ", about " + seconds_text(running * static_cast<double>(total - done - lost) / static_cast<double>(done)) +
            " left";
  show_progress_line(shown, line, last);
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

// Waits until every worker has ended, or a stop signal came, showing the
// progress line if asked.
void watch_workers(std::vector<Worker>& workers, int64_t total, const Progress& progress) {
  auto begin = std::chrono::steady_clock::now();
  auto elapsed = [&] { return seconds_since(begin); };
  double shown = -1;
  ProgressLine line;
  for (;;) {
    bool running = false;
    for (Worker& w : workers) {
      if (w.child.running && !child_ended(w.child, w.status)) running = true;
      if (progress.shown) count_progress(w);
    }
    if (progress.shown && (!running || elapsed() - shown >= 0.25)) {
      shown = elapsed();
      show_progress(workers, total, seconds_since(progress.started), shown, !running, line);
    }
    if (!running || stop_signal() != 0) return;
    sleep_milliseconds(20);
  }
}

// A worker's file, which must be of this sample and of the worker's own
// runs: "" and its records kept, or what is wrong with it.
std::string read_worker_file(const RunsOptions& o, const Worker& w, const KeepRecord& keep) {
  std::string problem;
  PartialFile f(open_partial_file(w.file, problem));
  if (f.fd < 0) return w.file + ": " + problem;
  PartialReader in;
  in.fd = f.fd;
  PartialHeader h;
  problem = read_partial_header(in, h);
  if (problem.empty() && (h.fingerprint != o.header.fingerprint || h.first != w.range.first || h.last != w.range.last))
    problem = "holds runs of another sample or range";
  bool complete = false;
  if (problem.empty()) problem = read_partial_records(in, h, keep, complete);
  if (problem.empty() && !complete && w.status.empty()) problem = "it ends without its closing line";
  return problem.empty() ? "" : w.file + ": " + problem;
}

// Reads every worker's file into one RunSet and removes it; the runs a
// worker held and did not finish are noted as lost.  The files are read by
// a bounded pool of threads, each record straight into its own slot of
// `set` (a slot for each run of the range, the workers' ranges apart), so
// that the records are held once whatever the number of workers; the
// slots of runs not made are then closed up, in place.
RunSet gather(const RunsOptions& o, std::vector<Worker>& workers, RunRange range) {
  RunSet set;
  set.runs = o.runs;
  set.library = o.header.library;
  constexpr int64_t NOT_MADE = -1;
  set.records.resize(static_cast<size_t>(std::max<int64_t>(range.last - range.first + 1, 0)));
  for (RunRecord& r : set.records) r.run = NOT_MADE;
  std::vector<std::string> problems(workers.size());
  parallel_for(workers.size(), o.jobs, [&](size_t k) {
    if (!workers[k].started) return;
    problems[k] = read_worker_file(o, workers[k], [&](RunRecord&& r) {
      set.records[static_cast<size_t>(r.run - range.first)] = std::move(r);  // within the worker's range
    });
  });
  set.records.erase(std::remove_if(set.records.begin(), set.records.end(),
                                   [](const RunRecord& r) { return r.run == NOT_MADE; }),
                    set.records.end());
  for (size_t k = 0; k < workers.size(); ++k) {
    Worker& w = workers[k];
    if (!problems[k].empty() && w.status.empty()) w.status = "left a damaged result: " + problems[k];
    note_lost(set, "worker " + std::to_string(k + 1), w.status.empty() ? "ended without finishing them" : w.status,
              w.range);
    std::error_code ec;
    std::filesystem::remove(w.file, ec);
  }
  return set;
}

// A stop signal while the workers run: they are ended, their files and
// their directory removed, and this process ends as the signal would
// have ended it.
[[noreturn]] void stop_everything(std::vector<Worker>& workers, const std::string& dir, bool progress) {
  if (progress) std::cerr << "\n";  // the shell's prompt after the progress line, not on it
  for (Worker& w : workers) stop_process(w.child);
  std::error_code ec;
  for (Worker& w : workers) std::filesystem::remove(w.file, ec);
  std::filesystem::remove(dir, ec);
  end_by_signal(stop_signal());
}

}  // namespace

std::string check_worker_directory() {
  remove_stale_directories(WORKER_DIRECTORY_PREFIX);
  std::string dir, error;
  if (!make_private_directory(WORKER_DIRECTORY_PREFIX, dir, &error)) return error;
  std::error_code ec;
  std::filesystem::remove(dir, ec);
  return "";
}

RunSet run_workers(const RunsOptions& o) {
  RunRange range = o.range.value_or(RunRange{0, o.runs});
  int64_t total = std::max<int64_t>(range.last - range.first + 1, 0);
  // From the making of the directory to its removal a stop signal leaves
  // nothing behind: it is held, and acted on in the watch.
  hold_stop_signals();
  std::string dir, error;
  if (!make_private_directory(WORKER_DIRECTORY_PREFIX, dir, &error)) {
    release_stop_signals();
    RunSet set;
    set.runs = o.runs;
    set.library = o.header.library;
    note_lost(set, "every worker", "could not be started (" + error + ")", range);
    return set;
  }
  std::vector<Worker> workers = start_workers(o, range, static_cast<int>(std::min<int64_t>(o.jobs, total)), dir);
  watch_workers(workers, total, o.progress);
  if (stop_signal() != 0) stop_everything(workers, dir, o.progress.shown);
  RunSet set = gather(o, workers, range);
  std::error_code ec;
  std::filesystem::remove(dir, ec);
  release_stop_signals();
  return set;
}

}  // namespace orvext_host
