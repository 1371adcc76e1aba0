// The library's exponential: e^z rounded to the nearest double, the same
// bits on every platform and in every floating-point environment the
// library's entry points run in (round to nearest, exceptions masked, no
// flush to zero).  Only SSE2 double operations and integer operations are
// used, in a fixed order; nothing is called outside this file and
// exponential_exact.cpp.
//
// e^z for a double z != 0 is transcendental, so it is never a double nor a
// midpoint between two: its rounding is always decided by enough digits.
// The fast estimate below is within 2^-69 of e^z (relative to its power of
// two); when every value that close rounds alike, that rounding is the
// result.  Otherwise (for about 3 arguments in 10^5) the fixed-point
// evaluation of exponential_exact.cpp decides with ever more digits.
#include <emmintrin.h>

#include <bit>
#include <cstdint>
#include <limits>

#include "exponential.h"
#include "exponential_table.h"
#include "stats.h"

namespace {

using exponential_table::kPowers;

// Above this e^z > 2^1024 (1024 ln 2 = 709.78...): infinity.  Below the
// other, e^z < 2^-1075 (1075 ln 2 = 745.13...), which rounds to 0.  Between
// them k = round(z 256 / ln 2) stays below 2^19 in magnitude.
constexpr double kOverflowLimit = 710.0;
constexpr double kUnderflowLimit = -745.2;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// For |z| <= 2^-54, 1 - 2^-54 < 1 + z < e^z < 1 + z + z^2 < 1 + 2^-53: e^z
// lies strictly between the midpoints around 1 and rounds to 1.
constexpr double kNearZero = 0x1p-54;
// Adding then subtracting 1.5 x 2^52 rounds a double below 2^51 in
// magnitude to an integer (to nearest), without any conversion.
constexpr double kRoundToInteger = 0x1.8p52;
// Veltkamp's splitting constant 2^27 + 1: x = (c x - (c x - x)) + rest,
// both halves of 26 bits or fewer, so that their products are exact.
constexpr double kSplitter = 0x1.0000002p27;
// Taylor coefficients 1/3! .. 1/6!, rounded to nearest (relative error
// 2^-53 each, counted in the bound of e^r - 1 - r below).
constexpr double kInverse3 = 0x1.5555555555555p-3;
constexpr double kInverse4 = 0x1.5555555555555p-5;
constexpr double kInverse5 = 0x1.1111111111111p-7;
constexpr double kInverse6 = 0x1.6c16c16c16c17p-10;

double magnitude(double x) { return x < 0 ? -x : x; }

// 2^n as a double, for -1022 <= n <= 1023: its bits directly, shifted in an
// SSE2 register (a 64-bit value built from two 32-bit halves in memory
// would stall the load that follows).
double power_of_two(int32_t n) {
  return _mm_cvtsd_f64(_mm_castsi128_pd(_mm_slli_epi64(_mm_cvtsi32_si128(n + 1023), 52)));
}

// s + e = a + b exactly, s = a + b rounded (Knuth), for any a, b.
void two_sum(double a, double b, double* s, double* e) {
  *s = a + b;
  double bb = *s - a;
  *e = (a - (*s - bb)) + (b - bb);
}

// s + e = a + b exactly when |a| >= |b| (Dekker).
void fast_two_sum(double a, double b, double* s, double* e) {
  *s = a + b;
  *e = b - (*s - a);
}

// p + e = a x b exactly (Dekker, without fused multiply-add), when neither
// the product nor its error term leaves the normal range.
void two_product(double a, double b, double* p, double* e) {
  double ca = kSplitter * a, cb = kSplitter * b;
  double ah = ca - (ca - a), bh = cb - (cb - b);
  double al = a - ah, bl = b - bh;
  *p = a * b;
  *e = ((ah * bh - *p) + ah * bl + al * bh) + al * bl;
}

}  // namespace

// Reduction: k = round(z x 256 / ln 2) (|z| <= 745.2: the product and
// the constant's rounding move it by under 4e-11, so |z 256/ln 2 - k| <
// 0.5 + 4e-11 and |k| <= 275226 < 2^19), and
//   r = z - k ln2/256,  |r| < 1.3540e-3 < 2^-9.52,
//   e^z = 2^(k div 256) x 2^(j/256) x e^r,  j = k mod 256.
// r = rh + rl within 2^-112: z - k kStepHi is exact (Sterbenz: for k != 0
// z lies within a factor 2 of k kStepHi), k kStepHi and k kStepMid are
// exact (34 + 19 bits), two_sum is exact; |e| <= 2^-63 and
// |k kStepLo| < 2^-61, so |rl| < 2^-60.6, and these two round by at most
// 2^-114 each; k times the rest of ln2/256 is below 2^-118.
//
// e^r = 1 + r + q(r), q(x) = e^x - 1 - x, and q(rh + rl) = q(rh) + rh rl
// within 2^-80.5 (the expansion's next terms, rl (e^rh - 1 - rh) + rl^2).
// Q = x^2/2 + .. + x^6/6!, the Taylor polynomial, is within |rh|^7/7! e^|rh|
// < 2^-78.9 of q(rh).  |Q(rh)| < 9.18e-7; its Horner evaluation errs by a
// relative 3.002 x 2^-53 at most (the two products and the sum into 0.5
// each 2^-53, the inner terms, coefficients included, 0.0014 x 2^-53):
// 3.06e-22.  w = Q(rh) + (rl + rh rl) < 2^-20 rounds by 2^-74 at most.  So
// w is within 3.62e-22 < 2^-71.2 of W = e^r - 1 - rh.
//
// With T = 2^(j/256) = hi + lo within 2^-106 and hi < 1.995:
//   T e^r = hi + hi rh + hi W + lo (1 + rh + W),
// hi + hi rh is exactly sh + sl + pl (two_product, then fast_two_sum as
// hi > |ph|); hi w is within 1.995 x 3.62e-22 of hi W and itself rounds by
// 2^-73 (|hi w| < 2^-19); the tail lo (1 + rh + w) errs by under 2^-104;
// each of the three sums of the low part stays below 2^-19 and rounds by
// 2^-73 at most.  In all |error| < 7.21e-22 + 4 x 1.06e-22 + 2^-103 <
// 1.15e-21 < 2^-69 = 1.69e-21 (tools/exp-check measures the largest error
// found against its bound).
namespace {

inline __attribute__((always_inline)) ExpEstimate estimate(double z) {
  double kd = (z * exponential_table::kSteps + kRoundToInteger) - kRoundToInteger;
  int32_t k = static_cast<int32_t>(kd);
  double s, e;
  two_sum(z - kd * exponential_table::kStepHi, -(kd * exponential_table::kStepMid), &s, &e);
  double rh = s;
  double rl = e - kd * exponential_table::kStepLo;

  double q = (rh * rh) * (0.5 + rh * (kInverse3 + rh * (kInverse4 + rh * (kInverse5 + rh * kInverse6))));
  double w = q + (rl + rh * rl);

  const exponential_table::PowerOfTwo& t = kPowers[k & 255];
  double ph, pl, sh, sl;
  two_product(t.hi, rh, &ph, &pl);
  fast_two_sum(t.hi, ph, &sh, &sl);
  double tail = t.lo * (1.0 + (rh + w));
  double lo = sl + (pl + (tail + t.hi * w));
  return {sh, lo, k >> 8};  // k >> 8 = floor(k / 256): k's shift is arithmetic
}

}  // namespace

ExpEstimate exponential_estimate(double z) { return estimate(z); }

RealResult scale_by_power_of_two(double y, int32_t m) {
  // Two factors where 2^m is not a normal double; the first product is
  // always exact and normal, so only the second can round.
  if (m > 1023) return (y * power_of_two(m - 1023)) * power_of_two(1023);
  if (m < -1022) return (y * power_of_two(m + 200)) * power_of_two(-200);
  return y * power_of_two(m);
}

namespace {

// A normal result: hi + lo rounded, when everything within `bound` of it
// rounds alike.  Rounding is monotonic, so if hi + (lo - b) and hi + (lo + b)
// round to the same double so does every value between them.  b = 2 bound:
// lo +- b itself rounds by at most 2^-72 < bound.
bool decide_normal(double hi, double lo, double bound, double* y) {
  double up = hi + (lo + 2.0 * bound);
  double down = hi + (lo - 2.0 * bound);
  if (up != down) return false;
  *y = up;
  return true;
}

// A result below 2^-1022 (m <= -1023), hi + lo normalised with 1 <= hi < 2
// and |lo| <= 2^-53: the result's last place 2^-1074 is g = 2^(-1074-m) in
// units of hi, 2^-51 <= g <= 16.  c = 2^52 g has the last place g and
// c > 2 > hi, so sum = c + hi rounds hi to y0, a multiple of g, and stays in
// c's binade: y0 = sum - c exactly, and sum's bits less c's are y0 / g.
// d = hi - y0 is exact (Sterbenz, or y0 = 0).  The exact value is
// y0 + d + lo + error, and d + lo rounds by at most 2^-53 g: y0, or its
// neighbour on the side of d + lo, is the result when d + lo is farther
// than bound + 2^-50 g from half a step.  The result is then that count of
// 2^-1074, whose bits are the count itself: built in an SSE2 register, with
// no arithmetic that gives a subnormal (which costs the processor a slow
// assist).
bool decide_subnormal(double hi, double lo, int32_t m, double bound, double* y) {
  double g = power_of_two(-1074 - m);
  double c = power_of_two(-1022 - m);
  double sum = c + hi;
  double y0 = sum - c;
  double delta = (hi - y0) + lo;
  double margin = bound + g * 0x1p-50;
  double half = g * 0.5;
  __m128i count = _mm_sub_epi64(_mm_castpd_si128(_mm_set_sd(sum)), _mm_castpd_si128(_mm_set_sd(c)));
  if (magnitude(delta) > half + margin) {
    __m128i one = _mm_cvtsi32_si128(1);
    count = delta > 0 ? _mm_add_epi64(count, one) : _mm_sub_epi64(count, one);
  } else if (!(magnitude(delta) < half - margin)) {
    return false;
  }
  *y = _mm_cvtsd_f64(_mm_castsi128_pd(count));
  return true;
}

// The rounding of 2^scale (hi + lo) when the estimate decides it.  For
// scale >= -1021 every value near it is normal.  Below, the estimate is
// normalised first (fast_two_sum, then doubled if under 1: exact, but the
// error bound doubles) so that its unit decides where the last place lies.
bool decide(ExpEstimate est, double* y) {
  double bound = kEstimateBound;
  if (est.scale >= -1021) {
    if (!decide_normal(est.hi, est.lo, bound, y)) return false;
    *y = scale_by_power_of_two(*y, est.scale);
    return true;
  }
  double hi, lo;
  fast_two_sum(est.hi, est.lo, &hi, &lo);
  int32_t m = est.scale;
  if (hi < 1.0) {
    hi = hi * 2.0;
    lo = lo * 2.0;
    bound = bound * 2.0;
    m = m - 1;
  }
  if (m >= -1022) {
    if (!decide_normal(hi, lo, bound, y)) return false;
    *y = scale_by_power_of_two(*y, m);
    return true;
  }
  return decide_subnormal(hi, lo, m, bound, y);
}

}  // namespace

RealResult exponential(double z) {
  if (z != z) return z + z;  // not a number stays one (quiet)
  if (z > kOverflowLimit) return kInfinity;
  if (z < kUnderflowLimit) return 0.0;
  if (magnitude(z) <= kNearZero) return 1.0;
  double y;
  if (decide(estimate(z), &y)) return y;
  return exponential_exact(z);
}
