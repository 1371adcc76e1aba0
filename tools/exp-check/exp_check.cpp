// exp-check: holds the library's exponential to an arbitrary-precision
// reference (MPFR).  Every argument's result must be the exact e^z rounded
// to nearest; the fast estimate must stay within its proven bound, and the
// fixed-point evaluation, when it decides at its lowest precision, must
// decide right.
//
//   exp-check tables                    the generated constants against MPFR
//   exp-check sweep N [seed] [threads]  N random arguments over every range
//   exp-check hard                      the constructed hardest cases
//   exp-check sample FILE [seed]        writes the test's cases with references
//
// Exit status 0 when everything held.
#include <mpfr.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stats/exponential.h"
#include "stats/exponential_table.h"
#include "stats/stats.h"
#include "exponential_arguments.h"

namespace {

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

// The reference: e^z rounded to nearest in double's exponent range,
// subnormals included (MPFR rounds correctly at every precision).
double reference(double z) {
  mpfr_set_emin(-1073);
  mpfr_set_emax(1024);
  mpfr_t x, y;
  mpfr_init2(x, 53);
  mpfr_init2(y, 53);
  mpfr_set_d(x, z, MPFR_RNDN);
  int t = mpfr_exp(y, x, MPFR_RNDN);
  mpfr_subnormalize(y, t, MPFR_RNDN);
  double d = mpfr_get_d(y, MPFR_RNDN);
  mpfr_clears(x, y, nullptr);
  mpfr_set_emin(mpfr_get_emin_min());
  mpfr_set_emax(mpfr_get_emax_max());
  return d;
}

// How close e^z lies to a midpoint between two doubles, in units of the
// result's last place (log2; -inf never, e^z being transcendental).
double midpoint_closeness(double z) {
  mpfr_t x, y, lastplace;
  mpfr_inits2(320, x, y, lastplace, nullptr);
  mpfr_set_d(x, z, MPFR_RNDN);
  mpfr_exp(y, x, MPFR_RNDN);
  long e = mpfr_get_exp(y);                        // y = 0.1xxx 2^e
  long place = std::max(e - 53, -1074L);           // exponent of the last place
  mpfr_mul_2si(y, y, -place, MPFR_RNDN);           // in last places
  mpfr_frac(lastplace, y, MPFR_RNDN);              // the fraction of a place
  mpfr_sub_d(lastplace, lastplace, 0.5, MPFR_RNDN);
  double c = std::log2(std::fabs(mpfr_get_d(lastplace, MPFR_RNDN)));
  mpfr_clears(x, y, lastplace, nullptr);
  return c;
}

// |estimate - e^z| / 2^scale over kEstimateBound.
double estimate_error_ratio(double z) {
  ExpEstimate est = exponential_estimate(z);
  mpfr_t x, y, e;
  mpfr_inits2(320, x, y, e, nullptr);
  mpfr_set_d(x, z, MPFR_RNDN);
  mpfr_exp(y, x, MPFR_RNDN);
  mpfr_mul_2si(y, y, -est.scale, MPFR_RNDN);
  mpfr_set_d(e, est.hi, MPFR_RNDN);
  mpfr_add_d(e, e, est.lo, MPFR_RNDN);
  mpfr_sub(e, e, y, MPFR_RNDN);
  double r = std::fabs(mpfr_get_d(e, MPFR_RNDN)) / kEstimateBound;
  mpfr_clears(x, y, e, nullptr);
  return r;
}

// The library's rule outside the finite range: NaN stays NaN.
bool same(double got, double want) { return bits(got) == bits(want) || (std::isnan(got) && std::isnan(want)); }

bool in_estimate_range(double z) { return std::fabs(z) > 0x1p-54 && z >= -745.2 && z <= 710.0; }

using exp_arguments::draw;
using exp_arguments::kRangeCount;
using exp_arguments::kThresholdPoints;
using exp_arguments::next;
using exp_arguments::Random;
using exp_arguments::Range;
using exp_arguments::seeded;

const char* const kRangeNames[] = {"uniform over [-745.2, 710]", "every binade of |z| from 2^-60 to 2^10",
                                   "subnormal results [-745.2, -708.3]", "within 2^-30 of the thresholds",
                                   "any bit pattern"};

// What one sweep thread found.
struct Tally {
  uint64_t count[kRangeCount] = {};  // arguments per range
  uint64_t wrong = 0;                // results other than the reference
  uint64_t exact_checked = 0;        // fixed-point evaluations that decided
  uint64_t exact_declined = 0;       // and those that did not, at 5 limbs
  uint64_t exact_wrong = 0;          // decided wrongly
  double worst_estimate = 0;         // largest estimate error / bound
  double worst_estimate_z = 0;       // where
  uint64_t digest = 0;               // of every result (exponential_arguments.h)
  std::vector<std::pair<double, double>> hardest;  // (closeness, z), the closest few
};

std::mutex print_lock;

void report_wrong(const char* what, double z, double got, double want) {
  std::lock_guard<std::mutex> g(print_lock);
  std::printf("WRONG %s z=%a got=%a want=%a\n", what, z, got, want);
}

// The hardest found so far, kept to the 24 closest.
void keep_hardest(Tally* t, double z, double closeness) {
  t->hardest.push_back({closeness, z});
  if (t->hardest.size() > 48) {
    std::sort(t->hardest.begin(), t->hardest.end());
    t->hardest.resize(24);
  }
}

// Everything checked for one argument; `deep` adds the checks that cost an
// evaluation at 320 bits.
double check_one(double z, bool deep, Tally* t) {
  double want = reference(z);
  double got = exponential(z);
  if (!same(got, want)) {
    ++t->wrong;
    report_wrong("exponential", z, got, want);
  }
  if (!deep || !in_estimate_range(z)) return got;
  double ratio = estimate_error_ratio(z);
  if (ratio > t->worst_estimate) {
    t->worst_estimate = ratio;
    t->worst_estimate_z = z;
  }
  double exact;
  if (exponential_at_precision(z, 5, &exact)) {
    ++t->exact_checked;
    if (!same(exact, want)) {
      ++t->exact_wrong;
      report_wrong("fixed point", z, exact, want);
    }
  } else {
    ++t->exact_declined;
  }
  double c = midpoint_closeness(z);
  if (t->hardest.size() < 24 || c < t->hardest.back().first) keep_hardest(t, z, c);
  return got;
}

// Chunks are taken in turn by the threads; each is drawn by its own
// generator, so the arguments do not depend on the thread count.
void sweep_part(uint64_t seed, uint64_t n, std::atomic<uint64_t>* next_chunk, Tally* t) {
  while (true) {
    uint64_t c = next_chunk->fetch_add(1);
    if (c * exp_arguments::kChunk >= n) break;
    Random r = exp_arguments::for_chunk(seed, c);
    exp_arguments::Digest d;
    uint64_t end = std::min((c + 1) * exp_arguments::kChunk, n);
    for (uint64_t i = c * exp_arguments::kChunk; i < end; ++i) {
      Range range = exp_arguments::pick(&r);
      ++t->count[range];
      d.add(check_one(draw(&r, range), (i & 15) == 0, t));
    }
    t->digest += d.h;
  }
  std::sort(t->hardest.begin(), t->hardest.end());
}

void print_tally(const Tally& t) {
  uint64_t total = 0;
  for (int i = 0; i < kRangeCount; ++i) {
    std::printf("  %-40s %" PRIu64 "\n", kRangeNames[i], t.count[i]);
    total += t.count[i];
  }
  std::printf("arguments %" PRIu64 ", wrong results %" PRIu64 "\n", total, t.wrong);
  std::printf("digest of the results %016" PRIx64 "\n", t.digest);
  std::printf("fixed point at 5 limbs: %" PRIu64 " decided, %" PRIu64 " declined, %" PRIu64 " wrong\n",
              t.exact_checked, t.exact_declined, t.exact_wrong);
  std::printf("largest estimate error: %.4f of the bound 2^-69 (z = %a)\n", t.worst_estimate, t.worst_estimate_z);
  std::printf("closest to a midpoint found (log2 of the distance in last places):\n");
  for (size_t i = 0; i < t.hardest.size() && i < 12; ++i)
    std::printf("  %a  %.2f\n", t.hardest[i].second, t.hardest[i].first);
}

int sweep(uint64_t n, uint64_t seed, int threads) {
  std::vector<Tally> parts(threads);
  std::vector<std::thread> running;
  std::atomic<uint64_t> next_chunk{0};
  for (int i = 0; i < threads; ++i) running.emplace_back(sweep_part, seed, n, &next_chunk, &parts[i]);
  for (std::thread& th : running) th.join();
  Tally all;
  for (const Tally& p : parts) {
    for (int i = 0; i < kRangeCount; ++i) all.count[i] += p.count[i];
    all.wrong += p.wrong;
    all.exact_checked += p.exact_checked;
    all.exact_declined += p.exact_declined;
    all.exact_wrong += p.exact_wrong;
    all.digest += p.digest;
    if (p.worst_estimate > all.worst_estimate) {
      all.worst_estimate = p.worst_estimate;
      all.worst_estimate_z = p.worst_estimate_z;
    }
    all.hardest.insert(all.hardest.end(), p.hardest.begin(), p.hardest.end());
  }
  std::sort(all.hardest.begin(), all.hardest.end());
  print_tally(all);
  bool ok = all.wrong == 0 && all.exact_wrong == 0 && all.worst_estimate < 1.0;
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}

// ---- The constructed hard cases ------------------------------------------

// The double nearest to ln(m) for m = a x 2^b (a an odd integer): e^z then
// lies within about half of z's last place (relative) of the midpoint m.
double nearest_log(uint64_t a, long b) {
  mpfr_t x;
  mpfr_init2(x, 400);
  mpfr_set_ui(x, static_cast<unsigned long>(a >> 32), MPFR_RNDN);
  mpfr_mul_2ui(x, x, 32, MPFR_RNDN);
  mpfr_add_ui(x, x, static_cast<unsigned long>(a & 0xFFFFFFFFu), MPFR_RNDN);
  mpfr_mul_2si(x, x, b, MPFR_RNDN);
  mpfr_log(x, x, MPFR_RNDN);
  double z = mpfr_get_d(x, MPFR_RNDN);
  mpfr_clear(x);
  return z;
}

// Arguments whose e^z is a midpoint to within a tiny part of a last place:
//  - near 1: midpoints 1 + (2j + 1) 2^-53 and 1 - (2j + 1) 2^-54 with j
//    spread over every scale; e^z differs from the midpoint by about
//    |z| 2^-53 relative, so small |z| makes it very close;
//  - subnormal: midpoints (n + 1/2) 2^-1074, where z's last place (2^-43)
//    moves e^z by 2^-44 relative, a tiny part of its few bits;
//  - the thresholds and their neighbours, 0 and its neighbours.
// Each with its two neighbouring doubles.
std::vector<double> hard_cases(uint64_t seed, int near_one, int subnormal) {
  Random r = seeded(seed);
  std::vector<double> z;
  for (int scale = 0; scale <= 52; ++scale) {
    for (int i = 0; i < near_one; ++i) {
      uint64_t j = scale == 0 ? static_cast<uint64_t>(i) : (1ull << (scale - 1)) + (next(&r) >> (65 - scale));
      if (j >= (1ull << 51)) continue;
      z.push_back(nearest_log((1ull << 53) + 2 * j + 1, -53));
      z.push_back(nearest_log((1ull << 54) - 2 * j - 1, -54));
    }
  }
  for (int scale = 0; scale <= 51; ++scale) {
    for (int i = 0; i < subnormal; ++i) {
      uint64_t n = scale == 0 ? static_cast<uint64_t>(i) : (1ull << (scale - 1)) + (next(&r) >> (65 - scale));
      if (n >= (1ull << 52)) continue;
      z.push_back(nearest_log(2 * n + 1, -1075));
    }
  }
  std::vector<double> points = {0.0, 0x1p-54, -0x1p-54, 0x1p-1074, 0x1p-1022, 710.0, -745.2};
  for (double c : kThresholdPoints) points.push_back(c);
  for (double c : points) {
    for (double s : {c, -c}) {
      double below = s, above = s;
      for (int i = 0; i < 8; ++i) {
        z.push_back(below);
        z.push_back(above);
        below = std::nextafter(below, -INFINITY);
        above = std::nextafter(above, INFINITY);
      }
    }
  }
  size_t constructed = z.size();
  for (size_t i = 0; i < constructed; ++i) {
    z.push_back(std::nextafter(z[i], INFINITY));
    z.push_back(std::nextafter(z[i], -INFINITY));
  }
  for (double s : {double(INFINITY), -double(INFINITY), double(NAN), -double(NAN), 1e300, -1e300}) z.push_back(s);
  return z;
}

int hard() {
  Tally t;
  std::vector<double> cases = hard_cases(1, 24, 12);
  for (double z : cases) check_one(z, true, &t);
  std::sort(t.hardest.begin(), t.hardest.end());
  std::printf("constructed hard cases: %zu\n", cases.size());
  print_tally(t);
  bool ok = t.wrong == 0 && t.exact_wrong == 0 && t.worst_estimate < 1.0;
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}

// ---- The test's sample -----------------------------------------------------

int sample(const char* path, uint64_t seed) {
  std::vector<double> cases = hard_cases(seed, 6, 4);
  Random r = seeded(seed + 1);
  for (int range = 0; range < kRangeCount; ++range)
    for (int i = 0; i < 400; ++i) cases.push_back(draw(&r, static_cast<Range>(range)));
  FILE* f = std::fopen(path, "w");
  if (f == nullptr) {
    std::perror(path);
    return 1;
  }
  std::fprintf(f, "// Generated by tools/exp-check sample; do not edit.\n");
  std::fprintf(f, "// {z, e^z rounded to nearest} as bit patterns: constructed hard cases,\n");
  std::fprintf(f, "// then 400 random arguments from each range the sweep covers.\n");
  for (double z : cases) std::fprintf(f, "{0x%016" PRIx64 "u, 0x%016" PRIx64 "u},\n", bits(z), bits(reference(z)));
  std::fclose(f);
  std::printf("%zu cases written to %s\n", cases.size(), path);
  return 0;
}

// ---- The generated constants -----------------------------------------------

// x rounded to nearest at 53 bits, and the rest rounded to nearest again.
bool nearest_pair(mpfr_t x, double hi, double lo) {
  mpfr_t rest;
  mpfr_init2(rest, 2200);
  bool ok = mpfr_get_d(x, MPFR_RNDN) == hi;
  mpfr_sub_d(rest, x, hi, MPFR_RNDN);
  ok = ok && mpfr_get_d(rest, MPFR_RNDN) == lo;
  mpfr_clear(rest);
  return ok;
}

int tables() {
  mpfr_t ln2, x, y;
  mpfr_inits2(2200, ln2, x, y, nullptr);
  mpfr_const_log2(ln2, MPFR_RNDN);
  int bad = 0;
  for (int j = 0; j < 256; ++j) {
    mpfr_set_si(x, j, MPFR_RNDN);
    mpfr_div_ui(x, x, 256, MPFR_RNDN);
    mpfr_exp2(x, x, MPFR_RNDN);
    if (!nearest_pair(x, exponential_table::kPowers[j].hi, exponential_table::kPowers[j].lo)) {
      std::printf("WRONG 2^(%d/256)\n", j);
      ++bad;
    }
  }
  // ln 2 truncated to 2048 bits, limb by limb.
  mpfr_mul_2ui(x, ln2, 32 * kMaxFractionLimbs, MPFR_RNDN);
  mpfr_floor(x, x);
  for (int i = kMaxFractionLimbs - 1; i >= 0; --i) {
    mpfr_div_2ui(y, x, 32, MPFR_RNDN);
    mpfr_floor(y, y);
    mpfr_mul_2ui(y, y, 32, MPFR_RNDN);
    mpfr_sub(y, x, y, MPFR_RNDN);  // the lowest limb
    if (mpfr_get_ui(y, MPFR_RNDN) != exponential_table::kLn2[i]) {
      std::printf("WRONG ln 2 limb %d\n", i);
      ++bad;
    }
    mpfr_div_2ui(x, x, 32, MPFR_RNDN);
    mpfr_floor(x, x);
  }
  // 256 / ln 2 to nearest; the split ln 2 / 256 = hi + mid + lo + (tiny).
  mpfr_ui_div(x, 256, ln2, MPFR_RNDN);
  if (mpfr_get_d(x, MPFR_RNDN) != exponential_table::kSteps) {
    std::printf("WRONG 256 / ln 2\n");
    ++bad;
  }
  mpfr_div_ui(x, ln2, 256, MPFR_RNDN);
  mpfr_sub_d(x, x, exponential_table::kStepHi, MPFR_RNDN);
  mpfr_sub_d(x, x, exponential_table::kStepMid, MPFR_RNDN);
  mpfr_sub_d(x, x, exponential_table::kStepLo, MPFR_RNDN);
  double rest = mpfr_get_d(x, MPFR_RNDN);
  std::printf("ln 2 / 256 - hi - mid - lo = %a\n", rest);
  if (!(std::fabs(rest) < 0x1p-130)) ++bad;
  for (double part : {exponential_table::kStepHi, exponential_table::kStepMid}) {
    if ((bits(part) & ((1ull << 19) - 1)) != 0) {
      std::printf("WRONG: a step part with more than 34 bits\n");
      ++bad;
    }
  }
  mpfr_set_ui(x, 3, MPFR_RNDN);
  mpfr_log(x, x, MPFR_RNDN);
  std::printf("ln 3 to nearest: %a\n", mpfr_get_d(x, MPFR_RNDN));
  mpfr_clears(ln2, x, y, nullptr);
  std::printf("%s\n", bad == 0 ? "PASS" : "FAIL");
  return bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "tables") return tables();
  if (mode == "hard") return hard();
  if (mode == "sweep" && argc > 2) {
    uint64_t n = std::strtoull(argv[2], nullptr, 10);
    uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
    int threads = argc > 4 ? std::atoi(argv[4]) : 1;
    return sweep(n, seed, threads < 1 ? 1 : threads);
  }
  if (mode == "sample" && argc > 2) return sample(argv[2], argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
  std::fprintf(stderr, "usage: exp-check tables | hard | sweep N [seed] [threads] | sample FILE [seed]\n");
  return 2;
}
