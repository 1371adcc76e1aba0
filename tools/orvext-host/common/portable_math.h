// Elementary and special functions that give the same bits on every
// platform.  The C libraries of Linux and Windows round exp, log and pow
// differently in the last bit, and a drawn input that differs in one bit
// changes a whole run; these are built from +, -, *, / and sqrt alone,
// which IEEE arithmetic rounds exactly alike everywhere (SSE2, no fused
// multiply-add).  Accuracy is a few units in the last place: the sampling
// needs the same numbers on both platforms first, and enough accuracy for
// its quantiles (relative 1e-13) second.
#ifndef ORVEXT_HOST_PORTABLE_MATH_H
#define ORVEXT_HOST_PORTABLE_MATH_H

namespace orvext_host::pm {

double exp(double x);
double log(double x);     // natural logarithm; -inf at 0, NaN below
double lgamma(double x);  // log of the gamma function, for x > 0

// The regularized incomplete gamma functions P(a, x) and Q(a, x) = 1 - P,
// each computed directly so that a small tail keeps its relative accuracy;
// a > 0, x >= 0.
struct Tails {
  double lower;  // P(a, x)
  double upper;  // Q(a, x)
};
Tails gamma_tails(double a, double x);

// The regularized incomplete beta function I_x(a, b) and 1 - I_x(a, b);
// a, b > 0, 0 <= x <= 1.
Tails beta_tails(double a, double b, double x);

// The standard normal distribution's lower and upper tail at x.
Tails normal_tails(double x);

}  // namespace orvext_host::pm

#endif
