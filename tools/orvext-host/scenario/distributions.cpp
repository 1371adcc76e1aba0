// Quantile functions.  Those without a closed form (normal, gamma, beta)
// are found by Newton's method on the distribution function, kept inside a
// bracket that shrinks with every step and falls back to bisection when a
// step would leave it; the distribution function is always matched on its
// smaller tail, so that a quantile far out keeps its relative accuracy.
// Where that search does not settle within its steps (a quantile hundreds
// of powers of ten from its start: the gamma of a shape of 0.003 below its
// median, or a shape of 10,000 started in a tail the density underflows
// in), the quantile is found again on the logarithm of x, where those
// distribution functions are close to straight lines.  Every draw that the
// first search settles keeps its bits.
#include "scenario/distributions.h"

#include <cmath>

#include "common/format.h"
#include "common/portable_math.h"

namespace orvext_host {

namespace {

constexpr double INV_SQRT_2PI = 0x1.9884533d43651p-2;  // 1 / sqrt(2 pi), the normal density at 0
constexpr int MAX_STEPS = 500;  // bisection alone halves a bracket of 2^1000 to one ulp in fewer
constexpr double LEAST_POSITIVE = 0x1p-1074;  // the least subnormal: a quantile below it is drawn as 0
constexpr double LOG_LEAST_POSITIVE = -0x1.74385446d71c3p+9;  // log(2^-1074)
constexpr double LOG_MOST = 0x1.62e42fefa39efp+9;  // log of the largest double

// Solves F(x) = target on the lower tail (lower = true: F is the lower
// tail) or on the upper tail (F is the upper tail, which falls as x grows),
// within [lo, hi] (hi may be infinite), from x.  `tails(x)` gives both
// tails, `density(x)` the derivative of the lower one.  `settled` says
// whether the steps closed in on the root before MAX_STEPS ran out.
template <class Tails, class Density>
double solve(double target, bool lower, double lo, double hi, double x, Tails tails, Density density,
             bool& settled) {
  settled = true;
  for (int i = 0; i < MAX_STEPS; ++i) {
    pm::Tails t = tails(x);
    double f = lower ? t.lower - target : target - t.upper;  // rises with x either way
    if (f == 0) return x;
    if (f < 0) lo = x;
    else hi = x;
    double dens = density(x);
    double next = dens > 0 ? x - f / dens : NAN;
    if (!(next > lo && next < hi)) next = std::isinf(hi) ? (x > 0 ? 2 * x : 1.0) : lo + 0.5 * (hi - lo);
    if (next == x || std::fabs(next - x) <= 0x1p-52 * std::fabs(x)) return next;
    x = next;
  }
  settled = false;
  return x;
}

// The same search on s = log x, for a positive quantile below e^top:
// Newton's method on h(s) = log F(e^s) - log target, whose slope is x
// times the density over F (`log_x_density(x)` gives the logarithm of x
// times the density), within a bracket of s halved where a step would
// leave it, so that it closes in from anywhere in the doubles' range in a
// few dozen steps.  A quantile below the least subnormal is 0.  The result
// is e^s, within |s| 2^-52 of x (10^-13 at the smallest doubles) besides
// the rounding of F.
template <class Tails, class LogXDensity>
double solve_on_log(double target, bool lower, double top, double x, Tails tails, LogXDensity log_x_density) {
  auto tail = [&](double at) {
    pm::Tails t = tails(at);
    return lower ? t.lower : t.upper;
  };
  // h rises with s on either tail; its sign at the least positive x says
  // whether the quantile lies above it.
  auto h_of = [&](double F) { return lower ? pm::log(F) - pm::log(target) : pm::log(target) - pm::log(F); };
  if (h_of(tail(LEAST_POSITIVE)) >= 0) return 0.0;
  double lo = LOG_LEAST_POSITIVE, hi = top;
  double s = x > 0 ? std::fmin(std::fmax(pm::log(x), lo), hi) : 0.5 * (lo + hi);
  for (int i = 0; i < MAX_STEPS; ++i) {
    double at = pm::exp(s);
    double F = tail(at);
    double h = h_of(F);
    if (h == 0) return at;
    if (h < 0) lo = s;
    else hi = s;
    double slope = F > 0 ? pm::exp(log_x_density(at) - pm::log(F)) : 0.0;
    double next = slope > 0 ? s - h / slope : NAN;
    if (!(next > lo && next < hi)) next = lo + 0.5 * (hi - lo);
    if (next == s || std::fabs(next - s) <= 0x1p-52 * std::fmax(std::fabs(s), 1.0)) return pm::exp(next);
    s = next;
  }
  return pm::exp(s);
}

double triangular_quantile(const Distribution& d, double u) {
  double width = d.max - d.min;
  double left = d.mode - d.min;
  if (u * width < left) return d.min + std::sqrt(u * width * left);
  return d.max - std::sqrt((1 - u) * width * (d.max - d.mode));
}

// The normal cut to its bounds: the share u of the mass between them, found
// on the lower tail (a cut that lies above the mean is mirrored below it).
double truncated_normal_quantile(const Distribution& d, double u) {
  double a = d.has_min ? (d.min - d.mean) / d.sd : -INFINITY;
  double b = d.has_max ? (d.max - d.mean) / d.sd : INFINITY;
  bool mirrored = a > 0;
  if (mirrored) {
    double t = a;
    a = -b;
    b = -t;
    u = 1 - u;
  }
  double pa = std::isinf(a) ? 0.0 : pm::normal_tails(a).lower;
  double pb = std::isinf(b) ? 1.0 : pm::normal_tails(b).lower;
  double z = normal_quantile(pa + u * (pb - pa));
  z = std::fmin(std::fmax(z, a), b);  // a last rounding must not step outside the cut
  return d.mean + d.sd * (mirrored ? -z : z);
}

}  // namespace

double normal_quantile(double u) {
  if (u > 0.5) return -normal_quantile(1 - u);
  if (u == 0.5) return 0.0;
  // Start below the root: Phi(x) < phi(x) / |x| = u / (sqrt(2 pi) |x|) < u
  // at x = -sqrt(-2 log u); Phi is convex there, so Newton's steps close in
  // from one side.
  double x = -std::sqrt(-2 * pm::log(u));
  bool settled;
  return solve(u, true, -INFINITY, 0.0, x, pm::normal_tails,
               [](double z) { return INV_SQRT_2PI * pm::exp(-0.5 * z * z); }, settled);
}

double gamma_quantile(double shape, double u) {
  double lgam = pm::lgamma(shape);
  auto density = [&](double x) { return x > 0 ? pm::exp((shape - 1) * pm::log(x) - x - lgam) : 0.0; };
  auto log_x_density = [&](double x) { return shape * pm::log(x) - x - lgam; };
  auto tails = [&](double x) { return pm::gamma_tails(shape, x); };
  // Near 0, P(a, x) ~ x^a / Gamma(a + 1): a start that holds in the far
  // lower tail; elsewhere the mean.
  double x = shape;
  if (u < 0.5) {
    double small = pm::exp((pm::log(u) + pm::lgamma(shape + 1)) / shape);
    if (small < shape) x = small;
  }
  bool lower = u <= 0.5;
  double target = lower ? u : 1 - u;
  bool settled;
  double q = solve(target, lower, 0.0, INFINITY, x, tails, density, settled);
  return settled ? q : solve_on_log(target, lower, LOG_MOST, x, tails, log_x_density);
}

// Above the median the beta is drawn as 1 minus the mirrored beta's
// quantile, which holds the draw to the rounding of a number near 1,
// 2^-53: where the draw lies below 2^-12, that is more than 10^-13 of it
// (and all of it below 2^-53), so such a draw is found again directly,
// on its upper tail.
constexpr double MIRRORED_LEAST = 0x1p-12;

double beta_quantile(double alpha, double beta, double u) {
  double mirrored = NAN;
  if (u > 0.5) {
    mirrored = 1 - beta_quantile(beta, alpha, 1 - u);  // X ~ Beta(a, b) <=> 1 - X ~ Beta(b, a)
    if (mirrored >= MIRRORED_LEAST) return mirrored;
  }
  double lbeta = pm::lgamma(alpha) + pm::lgamma(beta) - pm::lgamma(alpha + beta);
  auto density = [&](double x) {
    return x > 0 && x < 1 ? pm::exp((alpha - 1) * pm::log(x) + (beta - 1) * pm::log(1 - x) - lbeta) : 0.0;
  };
  auto log_x_density = [&](double x) { return alpha * pm::log(x) + (beta - 1) * pm::log(1 - x) - lbeta; };
  auto tails = [&](double x) { return pm::beta_tails(alpha, beta, x); };
  if (u > 0.5) return solve_on_log(1 - u, false, pm::log(2 * MIRRORED_LEAST), mirrored, tails, log_x_density);
  // Near 0, I_x(a, b) ~ x^a / (a B(a, b)).
  double x = alpha / (alpha + beta);
  double small = pm::exp((pm::log(u) + pm::log(alpha) + lbeta) / alpha);
  if (small < x) x = small;
  bool settled;
  double q = solve(u, true, 0.0, 1.0, x, tails, density, settled);
  return settled ? q : solve_on_log(u, true, 0.0, x, tails, log_x_density);
}

double quantile(const Distribution& d, double u) {
  switch (d.kind) {
    case DistributionKind::Uniform: return d.min + u * (d.max - d.min);
    case DistributionKind::Triangular: return triangular_quantile(d, u);
    case DistributionKind::Normal:
      if (d.has_min || d.has_max) return truncated_normal_quantile(d, u);
      return d.mean + d.sd * normal_quantile(u);
    case DistributionKind::Lognormal: return pm::exp(d.mu + d.sigma * normal_quantile(u));
    case DistributionKind::Beta: return d.min + (d.max - d.min) * beta_quantile(d.alpha, d.beta, u);
    case DistributionKind::Gamma: return d.scale * gamma_quantile(d.shape, u);
  }
  return NAN;
}

double cdf(const Distribution& d, double x) {
  switch (d.kind) {
    case DistributionKind::Uniform: return x <= d.min ? 0 : x >= d.max ? 1 : (x - d.min) / (d.max - d.min);
    case DistributionKind::Triangular: {
      if (x <= d.min) return 0;
      if (x >= d.max) return 1;
      double w = d.max - d.min;
      if (x <= d.mode) return (x - d.min) * (x - d.min) / (w * (d.mode - d.min));
      return 1 - (d.max - x) * (d.max - x) / (w * (d.max - d.mode));
    }
    case DistributionKind::Normal: {
      if (d.has_min && x <= d.min) return 0;
      if (d.has_max && x >= d.max) return 1;
      double pa = d.has_min ? pm::normal_tails((d.min - d.mean) / d.sd).lower : 0.0;
      double pb = d.has_max ? pm::normal_tails((d.max - d.mean) / d.sd).lower : 1.0;
      return (pm::normal_tails((x - d.mean) / d.sd).lower - pa) / (pb - pa);
    }
    case DistributionKind::Lognormal: return x <= 0 ? 0 : pm::normal_tails((pm::log(x) - d.mu) / d.sigma).lower;
    case DistributionKind::Beta:
      if (x <= d.min) return 0;
      if (x >= d.max) return 1;
      return pm::beta_tails(d.alpha, d.beta, (x - d.min) / (d.max - d.min)).lower;
    case DistributionKind::Gamma: return x <= 0 ? 0 : pm::gamma_tails(d.shape, x / d.scale).lower;
  }
  return NAN;
}

const char* distribution_name(DistributionKind k) {
  switch (k) {
    case DistributionKind::Uniform: return "uniform";
    case DistributionKind::Triangular: return "triangular";
    case DistributionKind::Normal: return "normal";
    case DistributionKind::Lognormal: return "lognormal";
    case DistributionKind::Beta: return "beta";
    default: return "gamma";
  }
}

std::string describe_distribution(const Distribution& d) {
  auto p = [](const char* name, double v) { return std::string(name) + " " + format_number(v); };
  std::string args;
  switch (d.kind) {
    case DistributionKind::Uniform: args = p("min", d.min) + ", " + p("max", d.max); break;
    case DistributionKind::Triangular: args = p("min", d.min) + ", " + p("mode", d.mode) + ", " + p("max", d.max); break;
    case DistributionKind::Normal:
      args = p("mean", d.mean) + ", " + p("sd", d.sd);
      if (d.has_min) args += ", " + p("min", d.min);
      if (d.has_max) args += ", " + p("max", d.max);
      break;
    case DistributionKind::Lognormal: args = p("mu", d.mu) + ", " + p("sigma", d.sigma); break;
    case DistributionKind::Beta:
      args = p("alpha", d.alpha) + ", " + p("beta", d.beta);
      if (d.min != 0 || d.max != 1) args += ", " + p("min", d.min) + ", " + p("max", d.max);
      break;
    case DistributionKind::Gamma: args = p("shape", d.shape) + ", " + p("scale", d.scale); break;
  }
  return std::string(distribution_name(d.kind)) + "(" + args + ")";
}

}  // namespace orvext_host
