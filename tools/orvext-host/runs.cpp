#include "runs.h"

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
#include <sstream>
#include <thread>

#include "format.h"
#include "platform.h"
#include "sampling.h"

namespace orvext_host {

namespace {

constexpr int64_t DRAW_CHUNK = 1024;  // runs drawn at a time: bounds the memory of the drawn numbers
constexpr int64_t CHECK_RUNS_PER_THREAD = 64;  // fewer runs are not worth a thread of their own

std::string message_line(const LibraryMessage& m) {
  return "at " + format_number(m.time) + ", " + m.function + " on \"" + m.subject + "\": " + m.text;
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
  Scenario drawn_scenario = base;  // copied once: each run redraws its drawn fields only
  std::vector<double> drawn;
  for (int64_t from = std::max<int64_t>(first, 1); from <= last; from += DRAW_CHUNK) {
    int64_t to = std::min(last, from + DRAW_CHUNK - 1);
    std::vector<std::vector<double>> units = sample_units(u.method, u.seed, runs, u.dimensions, from, to);
    for (int64_t r = from; r <= to; ++r) {
      std::string problem = redraw_scenario(base, units[r - from], r, drawn_scenario, drawn);
      if (!problem.empty()) return problem;
      if (each) each(r, drawn_scenario, drawn);
    }
  }
  return "";
}

// Each thread walks one contiguous part of the runs and stops at its first
// refusal, so the first refusal in part order is the lowest-numbered one.
std::string check_runs(const Scenario& base, int64_t runs, int threads) {
  assert(threads >= 1);
  threads = static_cast<int>(std::clamp<int64_t>(runs / CHECK_RUNS_PER_THREAD, 1, threads));
  std::vector<std::string> problems(static_cast<size_t>(threads));
  std::vector<std::exception_ptr> failures(static_cast<size_t>(threads));
  auto check_part = [&](int k) {
    try {
      RunRange part = part_of({1, runs}, k, threads);
      problems[k] = for_each_run(base, runs, part.first, part.last, {});
    } catch (...) {  // out of memory and the like: raised again in the caller's thread
      failures[k] = std::current_exception();
    }
  };
  std::vector<std::thread> running;
  for (int k = 1; k < threads; ++k) running.emplace_back(check_part, k);
  check_part(0);
  for (std::thread& t : running) t.join();
  for (int k = 0; k < threads; ++k) {
    if (failures[k]) std::rethrow_exception(failures[k]);
    if (!problems[k].empty()) return problems[k];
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
  if (!bind_to_parent(result_file)) return 1;  // the parent has gone: nobody would read the runs
  std::string error;
  std::FILE* out = create_new_file(result_file, true, &error);
  if (out == nullptr) {
    std::cerr << "orvext-host: cannot create the partial result file " << result_file << ": " << error << "\n";
    return 1;
  }
  // A test's way to make a worker die before one of its runs, as a crash
  // in the library would.
  const char* crash = std::getenv("ORVEXT_HOST_TEST_CRASH_BEFORE_RUN");
  int64_t crash_run = -1;
  if (crash != nullptr && !whole_number(crash, crash_run)) crash_run = -1;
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
  put(partial_header_text(header), header.first);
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
                                       if (write_error != 0) return;
                                       if (run == crash_run) end_process_abruptly();
                                       if (!prepared.run(sc, result)) result = run_scenario(sc, host, catalogue);
                                       put(record_text(record_of(result, run, inputs)), run);
                                     });
  if (std::fclose(out) != 0 && write_error == 0) {
    write_error = errno != 0 ? errno : EIO;
    failed_run = header.last;
  }
  if (!problem.empty()) {
    std::cerr << "orvext-host: " << s.file << ": " << problem << "\n";
    return 1;
  }
  if (write_error != 0) {
    std::cerr << "orvext-host: cannot write the partial result file " << result_file << ": " << error_text(write_error)
              << "; " << range_text({failed_run, header.last}) << " lost\n";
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

// Waits until every worker has ended, or a stop signal came, showing the
// progress line if asked.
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
    if (!running || stop_signal() != 0) return;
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
  // One thread a file, each into a RunSet of its own; the records are
  // then moved into `set` in worker order, as one file after another would
  // place them.
  std::vector<RunSet> parts(workers.size());
  std::vector<std::string> problems(workers.size());
  std::vector<std::exception_ptr> failures(workers.size());
  auto read_file = [&](size_t k) {
    try {
      uint64_t fp = o.header.fingerprint;
      parts[k].runs = o.runs;
      parts[k].records.assign(static_cast<size_t>(o.runs) + 1, std::nullopt);
      std::ifstream in(workers[k].file, std::ios::binary);
      problems[k] = add_partial(in, workers[k].file, fp, parts[k]);
    } catch (...) {  // out of memory and the like: raised again in the caller's thread
      failures[k] = std::current_exception();
    }
  };
  std::vector<std::thread> reading;
  for (size_t k = 0; k < workers.size(); ++k)
    if (workers[k].started) reading.emplace_back(read_file, k);
  for (std::thread& t : reading) t.join();
  for (size_t k = 0; k < workers.size(); ++k) {
    Worker& w = workers[k];
    if (failures[k]) std::rethrow_exception(failures[k]);
    for (size_t r = 0; r < parts[k].records.size(); ++r) {
      if (!parts[k].records[r]) continue;
      if (set.records[r]) {  // as add_partial: the file counts up to the run found twice
        if (problems[k].empty()) problems[k] = w.file + ": run " + std::to_string(r) + " is also in another part";
        break;
      }
      set.records[r] = std::move(parts[k].records[r]);
    }
    parts[k] = RunSet();
    if (!problems[k].empty() && w.status.empty()) w.status = "left a damaged result: " + problems[k];
    note_lost(set, "worker " + std::to_string(k + 1), w.status.empty() ? "ended without finishing them" : w.status,
              w.range);
    std::error_code ec;
    std::filesystem::remove(w.file, ec);
  }
  return set;
}

}  // namespace

namespace {

// A stop signal while the workers run: they are ended, their files and
// their directory removed, and this process ends as the signal would
// have ended it.
[[noreturn]] void stop_everything(std::vector<Worker>& workers, const std::string& dir) {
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
  RunRange range = o.range.last < o.range.first ? RunRange{0, o.runs} : o.range;
  int64_t total = range.last - range.first + 1;
  // From the making of the directory to its removal a stop signal leaves
  // nothing behind: it is held, and acted on in the watch.
  hold_stop_signals();
  std::string dir, error;
  if (!make_private_directory(WORKER_DIRECTORY_PREFIX, dir, &error)) {
    release_stop_signals();
    RunSet set;
    set.runs = o.runs;
    set.library = o.header.library;
    set.records.assign(static_cast<size_t>(o.runs) + 1, std::nullopt);
    note_lost(set, "every worker", "could not be started (" + error + ")", range);
    return set;
  }
  std::vector<Worker> workers = start_workers(o, range, static_cast<int>(std::min<int64_t>(o.jobs, total)), dir);
  watch_workers(workers, total, o.progress);
  if (stop_signal() != 0) stop_everything(workers, dir);
  RunSet set = gather(o, workers);
  std::error_code ec;
  std::filesystem::remove(dir, ec);
  release_stop_signals();
  return set;
}

}  // namespace orvext_host
