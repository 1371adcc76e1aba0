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
// result.  Otherwise (about once in 10^5 arguments) the fixed-point
// evaluation of exponential_exact.cpp decides with ever more digits.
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

// 2^n as a double, for -1022 <= n <= 1023: its bits directly.
double power_of_two(int32_t n) { return std::bit_cast<double>(static_cast<uint64_t>(n + 1023) << 52); }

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

// Reduction: k = round(z x 256 / ln 2) (the product rounds by at most
// 3e-11 here, so |z 256/ln 2 - k| < 0.5 + 4e-11), and
//   r = z - k ln2/256,  |r| < 1.3539e-3 < 2^-9.52,
//   e^z = 2^(k div 256) x 2^(j/256) x e^r,  j = k mod 256.
// r = rh + rl within 2^-108: z - k kStepHi is exact (Sterbenz: for k != 0
// both terms are within a factor 2 of each other), k kStepMid is exact (34 +
// 19 bits), two_sum is exact, and k kStepLo (< 2^-57) and rl (< 2^-56) each
// round by < 2^-110; k times the rest of ln2/256 is < 2^-117.
//
// e^r = 1 + r + q(r), q(x) = e^x - 1 - x.  q(r) = Q(rh) + rh rl within
// 2^-76, Q the Taylor polynomial x^2/2 + .. + x^6/6! (its remainder is below
// |r|^7/7! e^|r| < 2^-78.9; what the expansion around rh drops is below
// 2^-20 |rl| + rl^2 < 2^-76).  Q(rh) < 9.17e-7 < 2^-20 and its Horner
// evaluation has a relative error below 3.01 x 2^-53: < 2^-71.5.  So
// w = Q(rh) + (rl + rh rl) is within 2^-71.2 of e^r - 1 - rh (its sum
// rounds by < 2^-74).
//
// With T = 2^(j/256) = hi + lo (within 2^-107 T) and hi < 2:
//   T e^r = hi + hi rh + hi w + lo (1 + rh + w),
// hi + hi rh exact as sh + sl (two_product, fast_two_sum); hi w is within
// 2 x 2^-71.2 + 2^-73 of hi times the exact rest; lo (1 + rh + w) within
// 2^-104; the three sums of the low part (each < 2^-18.9) round by < 2^-72
// each.  In all |error| < 2^-70.2 + 2^-73 + 3 x 2^-72 + 2^-100 < 2^-69.
ExpEstimate exponential_estimate(double z) {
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

double scale_by_power_of_two(double y, int32_t m) {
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
// units of hi, 2^-51 <= g <= 16.  y0 = hi rounded to a multiple of g
// (adding c = 2^52 g, whose last place is g, rounds hi there; subtracting c
// is exact); d = hi - y0 is exact (Sterbenz, or y0 = 0).  Then the exact
// value is y0 + d + lo + error, and d + lo rounds by at most 2^-53 g: y0,
// or its neighbour on the side of d + lo, is the result when d + lo is
// farther than bound + 2^-50 g from half a step.
bool decide_subnormal(double hi, double lo, int32_t m, double bound, double* y) {
  double g = power_of_two(-1074 - m);
  double c = g * 0x1p52;
  double y0 = (c + hi) - c;
  double delta = (hi - y0) + lo;
  double margin = bound + g * 0x1p-50;
  double half = g * 0.5;
  if (magnitude(delta) < half - margin) {
    *y = scale_by_power_of_two(y0, m);
  } else if (magnitude(delta) > half + margin) {
    *y = scale_by_power_of_two(delta > 0 ? y0 + g : y0 - g, m);
  } else {
    return false;
  }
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

double exponential(double z) {
  if (z != z) return z + z;  // not a number stays one (quiet)
  if (z > kOverflowLimit) return kInfinity;
  if (z < kUnderflowLimit) return 0.0;
  if (magnitude(z) <= kNearZero) return 1.0;
  double y;
  if (decide(exponential_estimate(z), &y)) return y;
  return exponential_exact(z);
}
