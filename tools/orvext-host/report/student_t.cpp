// Invariant: every result is a fixed sequence of IEEE operations and of
// the portable elementary functions (portable_math.h), so that the Linux
// and the Windows program give the same bits.
//
// P(|T| >= t) = I_x(a, 1/2) with a = df / 2 and x = df / (df + t^2), the
// regularized incomplete beta function, from its continued fraction.  The
// fraction's factor x^a y^(1/2) / B(a, 1/2) (y = 1 - x) is where accuracy
// is lost at many degrees of freedom: a log x is formed as -a log1p(t^2 /
// df), and log B(a, 1/2) from log Gamma(a + 1/2) - log Gamma(a) in one
// piece, whose Stirling series differ in small terms only, so that no two
// large logarithms are subtracted.
#include "report/student_t.h"

#include <limits>

#include "common/portable_math.h"

namespace orvext_host {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double LOG_SQRT_PI = 0x1.250d048e7a1bdp-1;  // log(pi) / 2 = log Gamma(1/2)
constexpr double TINY = 0x1p-1000;   // keeps the fraction's denominators off zero
constexpr double STIRLING_FROM = 10;  // where the series below leaves an error under 2^-56
constexpr int MAX_TERMS = 1000000;   // the fraction takes about sqrt(df) terms; ends a loop on NaN

double abs(double x) { return x < 0 ? -x : x; }

// log(1 + z) for z >= 0, to a few ulp also where z is far below 1:
// 2 atanh(s) with s = z / (2 + z) <= 1/9, whose series s + s^3/3 + ...
// reaches below 2^-56 of the sum within 12 terms.
double log1p(double z) {
  if (z > 0.25) return pm::log(1.0 + z);
  double s = z / (2.0 + z);
  double s2 = s * s;
  double sum = 0.0;
  for (int n = 25; n >= 3; n -= 2) sum = (1.0 / n + sum) * s2;
  return 2.0 * s + 2.0 * s * sum;
}

// The terms of Stirling's series for log Gamma(z) beyond (z - 1/2) log z -
// z + log(2 pi) / 2, for z >= STIRLING_FROM.
double stirling_rest(double z) {
  double w = 1.0 / (z * z);
  return (1.0 / 12 + w * (-1.0 / 360 + w * (1.0 / 1260 + w * (-1.0 / 1680 + w * (1.0 / 1188 +
         w * (-691.0 / 360360 + w * (1.0 / 156))))))) / z;
}

// log Gamma(a + 1/2) - log Gamma(a) for a > 0.  From z = a + n >= 10 the
// difference of the two Stirling forms is
//   log(z) / 2 + (z log1p(h) - 1/2) + rest(z + 1/2) - rest(z),  h = 1/(2z),
// where z log1p(h) - 1/2 = z h^2 (-1/2 + h/3 - h^2/4 + ...) is summed as
// that series; below, Gamma(a + 1/2) / Gamma(a) = Gamma(z + 1/2) / Gamma(z)
// times the product of (a + i) / (a + i + 1/2) over i < n.
double log_gamma_half_ratio(double a) {
  double z = a, product = 1.0;
  while (z < STIRLING_FROM) {
    product *= z / (z + 0.5);
    z += 1.0;
  }
  double h = 0.5 / z;
  double series = 0.0;  // -1/2 + h/3 - h^2/4 + ... to h^14
  for (int m = 14; m >= 0; --m) series = ((m % 2 == 0 ? -1.0 : 1.0) / (m + 2)) + h * series;
  double small = (0.25 / z) * series + (stirling_rest(z + 0.5) - stirling_rest(z));
  double out = 0.5 * pm::log(z) + small;
  return product == 1.0 ? out : out + pm::log(product);
}

// The continued fraction of I_x(p, q), which converges fast for x < (p +
// 1) / (p + q + 2): I_x(p, q) = front * f / p with
//   f = 1 / (1 + o_0 / (1 + e_1 / (1 + o_1 / (1 + e_2 / ...)))),
//   e_m = m (q - m) x / ((p + 2m - 1) (p + 2m)),
//   o_m = -(p + m) (p + q + m) x / ((p + 2m) (p + 2m + 1)),
// evaluated by the modified Lentz method.  With many degrees of freedom
// x is close to 1 and every o_m close to -1, so 1 + o_m, and each 1 + o_m
// D of the method, would lose the digits of p y (y = 1 - x): 1 + o_m is
// formed from y instead,
//   ((p + m) (2m + 1 - q) + m (m + 1) + (p + m) (p + q + m) y) / ((p + 2m) (p + 2m + 1)),
// and the method's D and C are carried with their distances from 1.
double beta_continued_fraction(double p, double q, double x, double y) {
  auto clamp = [](double v) { return abs(v) < TINY ? TINY : v; };
  auto odd = [&](int m) { return -(p + m) * (p + q + m) * x / ((p + 2 * m) * (p + 2 * m + 1.0)); };
  auto one_plus_odd = [&](int m, double o) {
    if (o > -0.5) return 1.0 + o;  // no digits to lose
    return ((p + m) * (2 * m + 1.0 - q) + m * (m + 1.0) + (p + m) * (p + q + m) * y) / ((p + 2 * m) * (p + 2 * m + 1.0));
  };
  double o = odd(0);
  double d = 1.0 / clamp(one_plus_odd(0, o)), d1 = -o * d;  // d1 = d - 1
  double c = 1.0, c1 = 0.0;                                  // c1 = c - 1
  double h = d;
  for (int m = 1; m < MAX_TERMS; ++m) {
    const double e = m * (q - m) * x / ((p + 2 * m - 1.0) * (p + 2 * m));
    double dn = 1.0 / clamp(1.0 + e * d);
    d1 = -e * d * dn;
    d = dn;
    c1 = e / c;
    c = clamp(1.0 + c1);
    h *= d * c;
    o = odd(m);
    double o1 = one_plus_odd(m, o);
    dn = 1.0 / clamp(o1 + o * d1);
    d1 = -o * d * dn;
    d = dn;
    double cn = clamp((o1 + c1) / c);
    c1 = o / c;
    c = cn;
    double step = d * c;
    h *= step;
    if (abs(step - 1.0) <= 0x1p-54) break;
  }
  return h;
}

}  // namespace

double student_t_two_sided(double t, double df) {
  if (t != t || !(df > 0)) return NaN;
  double tt = t * t;
  if (tt == 0) return 1.0;
  if (tt == INF) return 0.0;
  double a = 0.5 * df;
  double z = tt / df;
  double x = df / (df + tt), y = tt / (df + tt);
  double log_front = -a * log1p(z) + 0.5 * pm::log(y) - (LOG_SQRT_PI - log_gamma_half_ratio(a));
  double front = pm::exp(log_front);
  if (x < (a + 1.0) / (a + 2.5)) return front * beta_continued_fraction(a, 0.5, x, y) / a;
  return 1.0 - front * beta_continued_fraction(0.5, a, y, x) / 0.5;
}

}  // namespace orvext_host
