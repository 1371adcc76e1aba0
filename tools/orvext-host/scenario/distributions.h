// The distributions an uncertain input is drawn from, each as its quantile
// function: a draw is quantile(d, u) for a number u strictly between 0 and
// 1, so that simple random and Latin hypercube sampling share one
// transform, and the same u gives the same draw on every platform.
#ifndef ORVEXT_HOST_DISTRIBUTIONS_H
#define ORVEXT_HOST_DISTRIBUTIONS_H

#include <string>

namespace orvext_host {

enum class DistributionKind { Uniform, Triangular, Normal, Lognormal, Beta, Gamma };

// One distribution and its parameters; the fields a kind does not use are 0.
// Invariants (kept by the reader): Uniform min < max; Triangular
// min <= mode <= max, min < max; Normal sd > 0 and, when bounded, min < max
// with a probability between them of at least MIN_TRUNCATED_MASS;
// Lognormal sigma > 0; Beta alpha, beta within [MIN_SHAPE, MAX_SHAPE] and
// min < max; Gamma shape within [MIN_SHAPE, MAX_SHAPE], scale > 0.
struct Distribution {
  DistributionKind kind = DistributionKind::Uniform;
  double min = 0, max = 0;        // Uniform, Triangular, Beta (default 0, 1); Normal's bounds
  bool has_min = false, has_max = false;  // Normal: whether it is cut there
  double mode = 0;                // Triangular
  double mean = 0, sd = 0;        // Normal (before any cut)
  double mu = 0, sigma = 0;       // Lognormal: the mean and sd of its logarithm
  double alpha = 0, beta = 0;     // Beta's shapes
  double shape = 0, scale = 0;    // Gamma
};

// The least probability a cut normal may keep between its bounds: below it
// the bounds are almost surely a mistake, and the draws would all pile up
// at one bound's rounding.
constexpr double MIN_TRUNCATED_MASS = 1e-9;

// The shape parameters (the gamma's shape, the beta's alpha and beta) whose
// draws are exact: within 4e-12 of the quantile computed to 50 digits, as
// the tests hold them to.  Below MIN_SHAPE a quantile's relative error is
// the distribution function's rounding over the shape, which grows past
// that; above MAX_SHAPE the series and continued fractions of the
// distribution functions need more terms than they are given.
constexpr double MIN_SHAPE = 1e-3;
constexpr double MAX_SHAPE = 1e6;

const char* distribution_name(DistributionKind k);  // "uniform", "triangular", ...

// The value below which a share u of the distribution lies; 0 < u < 1.
double quantile(const Distribution& d, double u);

// The distribution's share below x, for the tests and for the reader's
// check of a cut normal's mass.
double cdf(const Distribution& d, double x);

// "normal(mean 1, sd 0.1, min 0.5)": the distribution as the report shows it.
std::string describe_distribution(const Distribution& d);

// The inverse of each standard distribution, shared with the tests:
// the standard normal, the gamma of scale 1 and the beta on [0, 1].
double normal_quantile(double u);
double gamma_quantile(double shape, double u);
double beta_quantile(double alpha, double beta, double u);

}  // namespace orvext_host

#endif
