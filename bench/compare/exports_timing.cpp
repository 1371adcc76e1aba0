// orvext_exports_timing: the figures of the shipped library that
// orvext_bench_compare takes through the exports (the whole model step, with
// rates constant and changing, a steady prevalence call, the cheapest call,
// and the after build in a host state that makes every call switch), taken
// by a timing loop of its own instead of Google Benchmark, so that the same
// program runs natively on Linux and, built for Windows, under Wine against
// the Windows DLLs.  Two double-precision modules are loaded side by side;
// both must first compute the same random models bit for bit.
//
//   orvext_exports_timing --before=PATH --after=PATH [--rounds=N] [--batch-ms=MS] [--only=TEXT]
//
// Times are the measuring thread's CPU time (as Google Benchmark's CPU
// column), so that the other work of a shared machine does not count:
// natively clock_gettime's thread clock; under Wine the same clock of the
// Linux thread that runs the Windows thread (Wine's own GetThreadTimes
// counts in 10 ms ticks); on Windows itself, wall time.
//
// Each round times one batch of each case for each module, the two modules
// in turn (before first in even rounds, after first in odd ones), a batch
// being as many iterations as take about MS milliseconds (default 20; 0:
// one iteration, to check that everything runs).  Printed per case: the
// median, least and greatest time per unit over the rounds (default 9) for
// each module, and the median, least and greatest of the rounds' after /
// before ratios.  --only keeps the cases whose name contains TEXT.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modules.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace {

#ifdef _WIN32
bool under_wine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The calling thread's CPU time from the Linux kernel: system call 265 of
// i386 (clock_gettime) with clock 3 (CLOCK_THREAD_CPUTIME_ID); -1 if it fails.
double linux_thread_seconds() {
  struct {
    int32_t sec, nsec;
  } t;
  int32_t result;
  __asm__ volatile("int $0x80" : "=a"(result) : "a"(265), "b"(3), "c"(&t) : "memory");
  return result == 0 ? t.sec + 1e-9 * t.nsec : -1.0;
}

double seconds_now() {
  static const bool wine = under_wine();
  if (wine) return linux_thread_seconds();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
#else
double seconds_now() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}
#endif

using bench::HostFp;
using bench::RateMoves;

// One module's side of a case: one iteration, and what it keeps alive.
struct Subject {
  std::function<void()> iteration;
  std::function<long()> messages;  // the library's messages so far: a fault of the set-up
};

struct Case {
  std::string name;
  const char* unit;  // what one iteration's time is divided into
  double units;      // per iteration
  HostFp fp;         // the host's floating-point state while timed
  bool after_only;   // the before build would trap in that state
  std::function<Subject(int module)> make;
};

Subject model_subject(int m, int32_t rows, RateMoves moves) {
  auto model = std::make_shared<bench::SubscriptedModel>(rows, bench::calls_of(m), 0, moves);
  return {[model] { model->step(); }, [model] { return model->messages(); }};
}

Subject steady_subject(int m, int64_t elements) {
  auto target = std::make_shared<bench::SteadyTarget>(elements == 381 ? 20 : 100, elements == 381 ? 5.0 : 1.0,
                                                      elements == 381 ? 0.25 : 1.0 / 12.0, bench::calls_of(m));
  return {[target] { target->call(); }, [target] { return target->messages(); }};
}

Subject not_due_subject(int m) {
  auto shift = std::make_shared<bench::NotDueShift>(m);
  return {[shift] { shift->call(); }, [] { return 0L; }};
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (int32_t rows : {50, 500, 5000})
    all.push_back({"model_step/" + std::to_string(rows), "level", double(rows), bench::LIBRARY_FP, false,
                   [rows](int m) { return model_subject(m, rows, RateMoves::NONE); }});
  all.push_back({"model_step_rates_changing/50", "level", 50, bench::LIBRARY_FP, false,
                 [](int m) { return model_subject(m, 50, RateMoves::EVERY_STEP); }});
  for (int64_t elements : {381, 1189})
    all.push_back({"ss_prevalence/" + std::to_string(elements), "call", 1, bench::LIBRARY_FP, false,
                   [elements](int m) { return steady_subject(m, elements); }});
  all.push_back({"shift_not_due", "call", 1, bench::LIBRARY_FP, false, not_due_subject});
  all.push_back({"shift_not_due/switching", "call", 1, bench::SWITCHING_FP, true, not_due_subject});
  all.push_back({"model_step/switching/500", "level", 500, bench::SWITCHING_FP, true,
                 [](int m) { return model_subject(m, 500, RateMoves::NONE); }});
  return all;
}

double seconds_of(long n, const Subject& s, HostFp fp) {
  bench::InHostFp in(fp);
  double t0 = seconds_now();
  for (long i = 0; i < n; ++i) s.iteration();
  return seconds_now() - t0;
}

// Iterations in a batch of about batch_s seconds (at least one).
long batch_size(const Subject& s, HostFp fp, double batch_s) {
  long n = 1;
  while (batch_s > 0) {
    double t = seconds_of(n, s, fp);
    if (t >= batch_s / 4) return std::max(1L, static_cast<long>(n * batch_s / t));
    n *= 4;
  }
  return n;
}

struct Spread {
  double median, least, greatest;
};
Spread spread_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

std::string take_option(int& argc, char** argv, const char* flag, const char* fallback) {
  size_t n = std::strlen(flag);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], flag, n) == 0) {
      std::string value = argv[i] + n;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      return value;
    }
  return fallback;
}

// Times one case over the rounds and prints its line; false after a message
// of the library's.
bool time_case(const Case& c, int rounds, double batch_s) {
  const int first = c.after_only ? 1 : 0;
  Subject subjects[2];
  long batch[2] = {0, 0};
  for (int m = first; m < 2; ++m) {
    subjects[m] = c.make(m);
    batch[m] = batch_size(subjects[m], c.fp, batch_s);
  }
  std::vector<double> per_unit[2], ratio;
  for (int round = 0; round < rounds; ++round) {
    double ns[2] = {0, 0};
    for (int k = first; k < 2; ++k) {
      int m = c.after_only || round % 2 == 0 ? k : 1 - k;
      ns[m] = 1e9 * seconds_of(batch[m], subjects[m], c.fp) / batch[m] / c.units;
      per_unit[m].push_back(ns[m]);
    }
    if (!c.after_only) ratio.push_back(ns[1] / ns[0]);
  }
  for (int m = first; m < 2; ++m)
    if (subjects[m].messages() != 0) {
      std::fprintf(stderr, "%s: the library sent a message\n", c.name.c_str());
      return false;
    }
  std::printf("%-30s %-6s", c.name.c_str(), c.unit);
  for (int m = 0; m < 2; ++m) {
    if (m < first) {
      std::printf(" %10s %10s %10s", "-", "-", "-");
      continue;
    }
    Spread s = spread_of(per_unit[m]);
    std::printf(" %10.1f %10.1f %10.1f", s.median, s.least, s.greatest);
  }
  if (c.after_only) {
    std::printf(" %7s %7s %7s\n", "-", "-", "-");
  } else {
    Spread r = spread_of(ratio);
    std::printf(" %7.3f %7.3f %7.3f\n", r.median, r.least, r.greatest);
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool paths = bench::take_module_paths(argc, argv);
  int rounds = std::atoi(take_option(argc, argv, "--rounds=", "9").c_str());
  double batch_s = std::atof(take_option(argc, argv, "--batch-ms=", "20").c_str()) / 1000;
  std::string only = take_option(argc, argv, "--only=", "");
  if (!paths || argc != 1 || rounds < 1) {
    std::fprintf(stderr,
                 "usage: %s --before=MODULE --after=MODULE [--rounds=N] [--batch-ms=MS] [--only=TEXT]\n", argv[0]);
    return 2;
  }
  if (!bench::load_module(0) || !bench::load_module(1) || !bench::same_results()) return 1;
  std::printf("nanoseconds per unit over %d rounds: median, least, greatest; after / before per round\n", rounds);
  std::printf("%-30s %-6s %10s %10s %10s %10s %10s %10s %7s %7s %7s\n", "case", "unit", "before", "least",
              "greatest", "after", "least", "greatest", "ratio", "least", "greatest");
  for (const Case& c : cases())
    if (c.name.find(only) != std::string::npos && !time_case(c, rounds, batch_s)) return 1;
  return 0;
}
