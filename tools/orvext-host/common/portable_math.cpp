// Invariant: every result is a fixed sequence of IEEE operations on the
// arguments (no call into the C library's mathematics), so that the Linux
// and the Windows program compute the same bits.
#include "common/portable_math.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace orvext_host::pm {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// ln 2 in two parts: LN2_HI has 32 significant bits, so k * LN2_HI is exact
// for every |k| < 2^21; LN2_LO is the rest, to 53 bits more.
constexpr double LN2_HI = 0x1.62e42fee00000p-1;
constexpr double LN2_LO = 0x1.a39ef35793c76p-33;
constexpr double INV_LN2 = 0x1.71547652b82fep+0;
constexpr double SQRT2 = 0x1.6a09e667f3bcdp+0;
constexpr double HALF_LOG_2PI = 0x1.d67f1c864beb5p-1;  // log(2 pi) / 2
constexpr double TINY = 0x1p-1000;  // keeps a continued fraction's denominators off zero
constexpr int MAX_TERMS = 10000;    // far beyond what any series here needs; ends a loop on NaN input

uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

double of_bits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// 2^k for -1022 <= k <= 1023, exactly.
double pow2(int k) { return of_bits(static_cast<uint64_t>(k + 1023) << 52); }

double abs(double x) { return x < 0 ? -x : x; }

}  // namespace

// exp(x) = 2^k e^r with k the integer nearest x / ln 2 and |r| <= ln 2 / 2;
// e^r from its Taylor series, whose terms past r^17 / 17! are below 2^-60.
double exp(double x) {
  if (x != x) return x;
  if (x > 709.8) return INF;
  if (x < -745.2) return 0.0;
  double kd = x * INV_LN2;
  int k = static_cast<int>(kd < 0 ? kd - 0.5 : kd + 0.5);
  double r = (x - k * LN2_HI) - k * LN2_LO;
  double t = 1.0;
  for (int n = 17; n >= 1; --n) t = 1.0 + r * t / n;
  if (k > 1023) return t * pow2(1023) * pow2(k - 1023);
  if (k < -1021) return t * pow2(k + 60) * pow2(-60);  // one rounding into the subnormals
  return t * pow2(k);
}

// log(x) = e ln 2 + log(m) with x = m 2^e and m within [sqrt(1/2), sqrt(2)];
// log(m) = 2 atanh(s), s = (m - 1) / (m + 1), |s| <= 0.1716, from its series
// s + s^3/3 + ..., of which 14 terms reach below 2^-60 of the sum.
double log(double x) {
  if (x != x || x < 0) return NaN;
  if (x == 0) return -INF;
  if (x == INF) return INF;
  int e = 0;
  if (x < 0x1p-1022) {  // subnormal: make it normal first
    x *= 0x1p54;
    e = -54;
  }
  uint64_t b = bits_of(x);
  e += static_cast<int>((b >> 52) & 0x7FF) - 1023;
  double m = of_bits((b & ((uint64_t{1} << 52) - 1)) | (uint64_t{1023} << 52));  // in [1, 2)
  if (m > SQRT2) {
    m *= 0.5;
    ++e;
  }
  double s = (m - 1.0) / (m + 1.0);  // m - 1 is exact
  double s2 = s * s;
  double sum = 0.0;
  for (int n = 27; n >= 3; n -= 2) sum = (1.0 / n + sum) * s2;
  double log_m = 2.0 * s + 2.0 * s * sum;
  return e * LN2_HI + (log_m + e * LN2_LO);
}

// Stirling's series of lgamma(z) beyond its leading terms, z >= 10.
static double stirling_tail(double z) {
  double w = 1.0 / (z * z);
  return (1.0 / 12 + w * (-1.0 / 360 + w * (1.0 / 1260 + w * (-1.0 / 1680 + w * (1.0 / 1188 +
         w * (-691.0 / 360360 + w * (1.0 / 156))))))) / z;
}

// Stirling's series from z >= 10, where its terms up to z^-13 leave an
// error below 2^-56; smaller arguments are moved up by
// lgamma(x) = lgamma(x + n) - log(x (x + 1) ... (x + n - 1)).
double lgamma(double x) {
  if (!(x > 0)) return NaN;
  if (x == INF) return INF;
  double shift = 1.0;
  double z = x;
  while (z < 10.0) {
    shift *= z;
    z += 1.0;
  }
  double stirling = (z - 0.5) * log(z) - z + HALF_LOG_2PI + stirling_tail(z);
  return shift == 1.0 ? stirling : stirling - log(shift);
}

// x^a e^-x / Gamma(a), the factor both expansions share.
static double gamma_prefix(double a, double x) { return exp(a * log(x) - x - lgamma(a)); }

// Below x = a + 1 the power series of P converges fast; above it Legendre's
// continued fraction of Q does (evaluated by the modified Lentz method).
Tails gamma_tails(double a, double x) {
  if (!(a > 0) || !(x >= 0)) return {NaN, NaN};
  if (x == 0) return {0.0, 1.0};
  if (x == INF) return {1.0, 0.0};
  if (x < a + 1) {
    double term = 1.0 / a, sum = term;
    for (int n = 1; n < MAX_TERMS && abs(term) > sum * 0x1p-56; ++n) {
      term *= x / (a + n);
      sum += term;
    }
    double p = gamma_prefix(a, x) * sum;
    return {p, 1.0 - p};
  }
  double b = x + 1.0 - a, c = 1.0 / TINY, d = 1.0 / b, h = d;
  for (int i = 1; i < MAX_TERMS; ++i) {
    double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    if (abs(d) < TINY) d = TINY;
    c = b + an / c;
    if (abs(c) < TINY) c = TINY;
    d = 1.0 / d;
    double step = d * c;
    h *= step;
    if (abs(step - 1.0) <= 0x1p-54) break;
  }
  double q = gamma_prefix(a, x) * h;
  return {1.0 - q, q};
}

// The continued fraction of I_x(a, b), which converges fast for
// x < (a + 1) / (a + b + 2); above that I_x(a, b) = 1 - I_{1-x}(b, a).
static double beta_fraction(double a, double b, double x) {
  double qab = a + b, qap = a + 1.0, qam = a - 1.0;
  double c = 1.0, d = 1.0 - qab * x / qap;
  if (abs(d) < TINY) d = TINY;
  d = 1.0 / d;
  double h = d;
  for (int m = 1; m < MAX_TERMS; ++m) {
    int m2 = 2 * m;
    double an = m * (b - m) * x / ((qam + m2) * (a + m2));  // the even step
    d = 1.0 + an * d;
    if (abs(d) < TINY) d = TINY;
    c = 1.0 + an / c;
    if (abs(c) < TINY) c = TINY;
    d = 1.0 / d;
    h *= d * c;
    an = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));  // the odd step
    d = 1.0 + an * d;
    if (abs(d) < TINY) d = TINY;
    c = 1.0 + an / c;
    if (abs(c) < TINY) c = TINY;
    d = 1.0 / d;
    double step = d * c;
    h *= step;
    if (abs(step - 1.0) <= 0x1p-54) break;
  }
  return h;
}

// log(1 + v) for v > -1, to a few ulps also where v is tiny: w = 1 + v
// rounds, and (w - 1) - v is that rounding, which log(w) is corrected by.
static double log1p(double v) {
  double w = 1.0 + v;
  if (w == 1.0) return v;
  return log(w) - ((w - 1.0) - v) / w;
}

// log B(a, b) where b >= 10 is larger than a: lgamma(a + b) - lgamma(b)
// = (b - 1/2) log(1 + a/b) + a log(a + b) - a + the series' difference, in
// which no large term cancels.
static double log_beta_lopsided(double a, double b) {
  double ratio = (b - 0.5) * log1p(a / b) + a * log(a + b) - a + (stirling_tail(a + b) - stirling_tail(b));
  return lgamma(a) - ratio;
}

// The prefix x^a y^b / B(a, b) that both tails share, as its logarithm.
// Directly, its rounding is that of lgamma(a + b), lgamma(a), lgamma(b)
// and of 1 - x, and a quantile near 0 (where I_x ~ x^a) has that over a
// as its relative error.  Where that passes 2^-40 (a of 0.5 beside b of
// 400, or 3 beside 10^6) and b is at least 10, the beta function is taken
// without the cancellation of its lgammas and y^b as (1 - x)^b of x
// itself; elsewhere the direct form keeps every ordinary draw's bits.
static double beta_log_prefix(double a, double b, double x, double y) {
  double la = lgamma(a), lb = lgamma(b), lab = lgamma(a + b);
  double rounding = (abs(la) + abs(lb) + abs(lab) + a + b) * 0x1p-53;
  if (rounding <= 0x1p-40 * a || b < 10) return lab - la - lb + a * log(x) + b * log(y);
  double powers = x <= 0.5 ? a * log(x) + b * log1p(-x) : a * log1p(-y) + b * log(y);
  return powers - log_beta_lopsided(a, b);
}

Tails beta_tails(double a, double b, double x) {
  if (!(a > 0) || !(b > 0) || !(x >= 0) || !(x <= 1)) return {NaN, NaN};
  if (x == 0) return {0.0, 1.0};
  if (x == 1) return {1.0, 0.0};
  double y = 1.0 - x;
  double front = exp(beta_log_prefix(a, b, x, y));
  if (x < (a + 1.0) / (a + b + 2.0)) {
    double lower = front * beta_fraction(a, b, x) / a;
    return {lower, 1.0 - lower};
  }
  double upper = front * beta_fraction(b, a, y) / b;
  return {1.0 - upper, upper};
}

// Phi(x) = Q(1/2, x^2 / 2) / 2 for x < 0, and its mirror for x > 0.
Tails normal_tails(double x) {
  if (x != x) return {NaN, NaN};
  double tail = 0.5 * gamma_tails(0.5, 0.5 * x * x).upper;  // the tail beyond |x|
  return x < 0 ? Tails{tail, 1.0 - tail} : Tails{1.0 - tail, tail};
}

}  // namespace orvext_host::pm
