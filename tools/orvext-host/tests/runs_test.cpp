// Tests of the many-run path: the distributions and the sampling behind
// every draw, the checks of each run's scenario, the partial result file,
// and the records and report of runs made in-process through the test host.
//
// Environment (set by CTest): ORVEXT_LIBRARY_DOUBLE, the module to load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <limits>
#include <set>

#include "run/catalogue.h"
#include "common/crc32c.h"
#include "scenario/distributions.h"
#include "common/format.h"
#include "runs/runs.h"
#include "scenario/sampling.h"
#include "scenario/scenario.h"
#include "run/simulation.h"
#include "report/spread.h"
#include "testhost.h"
#include "scenario/uncertainty.h"

namespace {

using namespace orvext_host;

// ---------------------------------------------------------------------------
// Distributions.

Distribution make(DistributionKind k, std::initializer_list<std::pair<const char*, double>> params) {
  Distribution d;
  d.kind = k;
  for (auto [name, v] : params) {
    std::string n = name;
    if (n == "min") d.min = v, d.has_min = true;
    else if (n == "max") d.max = v, d.has_max = true;
    else if (n == "mode") d.mode = v;
    else if (n == "mean") d.mean = v;
    else if (n == "sd") d.sd = v;
    else if (n == "mu") d.mu = v;
    else if (n == "sigma") d.sigma = v;
    else if (n == "alpha") d.alpha = v;
    else if (n == "beta") d.beta = v;
    else if (n == "shape") d.shape = v;
    else if (n == "scale") d.scale = v;
  }
  if (k == DistributionKind::Beta && !d.has_max) d.max = 1;
  return d;
}

// Quantiles with a closed form, far into both tails.
struct QuantileCase {
  const char* what;
  Distribution d;
  double u;
  double expected;
};

double closed_exponential(double u) { return -std::log1p(-u); }  // gamma of shape 1

TEST(Distributions, QuantilesMatchClosedForms) {
  const Distribution uniform = make(DistributionKind::Uniform, {{"min", 2}, {"max", 6}});
  const Distribution tri = make(DistributionKind::Triangular, {{"min", 0}, {"mode", 1}, {"max", 4}});
  const Distribution normal = make(DistributionKind::Normal, {{"mean", 10}, {"sd", 2}});
  const Distribution lognormal = make(DistributionKind::Lognormal, {{"mu", 0.5}, {"sigma", 0.3}});
  const Distribution gamma1 = make(DistributionKind::Gamma, {{"shape", 1}, {"scale", 3}});
  const Distribution beta_a1 = make(DistributionKind::Beta, {{"alpha", 1}, {"beta", 3}});   // 1 - (1 - u)^(1/3)
  const Distribution beta_b1 = make(DistributionKind::Beta, {{"alpha", 2.5}, {"beta", 1}});  // u^(1/2.5)
  const QuantileCase cases[] = {
      {"uniform", uniform, 0.3, 3.2},
      {"triangular left of the mode", tri, 0.1, std::sqrt(0.1 * 4 * 1)},
      {"triangular right of the mode", tri, 0.9, 4 - std::sqrt(0.1 * 4 * 3)},
      {"normal 97.5%", normal, 0.975, 10 + 2 * 1.9599639845400536},
      {"normal far lower tail", normal, 1e-12, 10 - 2 * 7.034483825301132},
      {"normal far upper tail", normal, 1 - 0x1p-40, 10 + 2 * 7.047700256664409},
      {"lognormal", lognormal, 0.025, std::exp(0.5 - 0.3 * 1.9599639845400536)},
      {"gamma of shape 1 (exponential)", gamma1, 0.5, 3 * closed_exponential(0.5)},
      {"gamma of shape 1, lower tail", gamma1, 1e-9, 3 * closed_exponential(1e-9)},
      {"gamma of shape 1, upper tail", gamma1, 1 - 1e-9, 3 * closed_exponential(1 - 1e-9)},
      {"beta(1, 3)", beta_a1, 0.7, 1 - std::cbrt(0.3)},
      {"beta(2.5, 1)", beta_b1, 0.2, std::pow(0.2, 1 / 2.5)},
      {"beta(2.5, 1), lower tail", beta_b1, 1e-10, std::pow(1e-10, 1 / 2.5)},
  };
  for (const QuantileCase& c : cases) {
    double x = quantile(c.d, c.u);
    EXPECT_NEAR(x, c.expected, 1e-12 * std::fabs(c.expected)) << c.what;
  }
}

// Where no closed form of the quantile exists, the quantile must invert
// the distribution function, which has one (gamma of shape 2: 1 - e^-x (1
// + x); beta(2, 2): 3x^2 - 2x^3) or which the program's own series give:
// to 1e-9 of the smaller tail, plus the rounding of the distribution
// function itself, which cancels digits where a cut lies far out.
TEST(Distributions, QuantileInvertsTheDistributionFunction) {
  const Distribution cases[] = {
      make(DistributionKind::Gamma, {{"shape", 2}, {"scale", 1}}),
      make(DistributionKind::Gamma, {{"shape", 0.3}, {"scale", 2}}),
      make(DistributionKind::Gamma, {{"shape", 400}, {"scale", 0.01}}),
      make(DistributionKind::Beta, {{"alpha", 2}, {"beta", 2}}),
      make(DistributionKind::Beta, {{"alpha", 0.4}, {"beta", 7}, {"min", 0}, {"max", 2}}),
      make(DistributionKind::Normal, {{"mean", 1}, {"sd", 0.5}, {"min", 0}}),
      make(DistributionKind::Normal, {{"mean", 1}, {"sd", 0.5}, {"min", 2.5}, {"max", 4}}),  // far above the mean
  };
  auto gamma2 = [](double x) { return 1 - std::exp(-x) * (1 + x); };
  auto beta22 = [](double x) { return 3 * x * x - 2 * x * x * x; };
  for (const Distribution& d : cases)
    for (double u : {1e-8, 0.01, 0.3, 0.5, 0.77, 0.99, 1 - 1e-8}) {
      double x = quantile(d, u);
      double back = cdf(d, x);
      double tail = std::min(u, 1 - u);
      double tolerance = 1e-9 * tail + 1e-13;
      EXPECT_NEAR(back, u, tolerance) << describe_distribution(d) << " at u = " << u;
      if (d.kind == DistributionKind::Gamma && d.shape == 2) {
        EXPECT_NEAR(gamma2(x), u, tolerance);
      }
      if (d.kind == DistributionKind::Beta && d.alpha == 2 && d.beta == 2) {
        EXPECT_NEAR(beta22(x), u, tolerance);
      }
      if (d.has_min) {
        EXPECT_GE(x, d.min);
      }
      if (d.kind == DistributionKind::Normal && d.has_max) {
        EXPECT_LE(x, d.max);
      }
    }
}

// The gamma's and the beta's quantiles against references computed to 60
// digits (quantile_cases.py), at the ends of the shapes' range, where a
// quantile lies below 1e-300 or below the least subnormal (drawn as 0), a
// beta draw above the median far below 1, and ordinary parameters: within
// 4e-12 of the quantile, or one subnormal step.
struct ReferenceCase {
  char kind;  // 'g' gamma of scale 1, 'b' beta on [0, 1]
  double p, q, u, x;
};

const ReferenceCase REFERENCE_CASES[] = {
#include "quantile_cases.inc"
};

TEST(Distributions, QuantilesMatchHighPrecisionReferences) {
  for (const ReferenceCase& c : REFERENCE_CASES) {
    double x = c.kind == 'g' ? gamma_quantile(c.p, c.u) : beta_quantile(c.p, c.q, c.u);
    EXPECT_NEAR(x, c.x, 4e-12 * c.x + 0x1p-1074)
        << (c.kind == 'g' ? "gamma(" : "beta(") << format_number(c.p) << (c.kind == 'g' ? "" : ", " + format_number(c.q))
        << ") at u = " << format_number(c.u);
  }
}

// The mean and variance of 40,000 simple random draws against the closed
// forms.  Sampling error: the mean within 5 standard errors (sd / sqrt n),
// the variance within 5 of its own (sqrt((m4 - var^2) / n), m4 the
// sample's fourth central moment): a fault in a transform moves them by far
// more, a correct one fails with odds below one in a million.
struct MomentCase {
  const char* what;
  Distribution d;
  double mean, variance;
};

TEST(Distributions, MomentsOfRandomDrawsMatchClosedForms) {
  const double pi = 3.14159265358979323846;
  // Normal cut at the mean - 1 sd: mean + sd phi(-1) / (1 - Phi(-1)).
  double phi1 = std::exp(-0.5) / std::sqrt(2 * pi), Phi1 = 0.15865525393145705;
  double lam = phi1 / (1 - Phi1);
  const MomentCase cases[] = {
      {"uniform", make(DistributionKind::Uniform, {{"min", -1}, {"max", 3}}), 1, 16.0 / 12},
      {"triangular", make(DistributionKind::Triangular, {{"min", 0}, {"mode", 1}, {"max", 4}}), 5.0 / 3,
       (0 + 1 + 16 - 0 - 0 - 4) / 18.0},
      {"normal", make(DistributionKind::Normal, {{"mean", 5}, {"sd", 2}}), 5, 4},
      {"normal cut below", make(DistributionKind::Normal, {{"mean", 0}, {"sd", 1}, {"min", -1}}), lam,
       1 + (-1) * lam - lam * lam},
      {"lognormal", make(DistributionKind::Lognormal, {{"mu", 0.2}, {"sigma", 0.4}}), std::exp(0.2 + 0.08),
       (std::exp(0.16) - 1) * std::exp(0.4 + 0.16)},
      {"beta", make(DistributionKind::Beta, {{"alpha", 2}, {"beta", 5}}), 2.0 / 7, 10.0 / (49 * 8)},
      {"beta on [1, 3]", make(DistributionKind::Beta, {{"alpha", 0.5}, {"beta", 0.5}, {"min", 1}, {"max", 3}}), 2,
       4 * 0.125},
      {"gamma", make(DistributionKind::Gamma, {{"shape", 3}, {"scale", 0.5}}), 1.5, 0.75},
      {"gamma of small shape", make(DistributionKind::Gamma, {{"shape", 0.2}, {"scale", 1}}), 0.2, 0.2},
  };
  const int64_t n = 40000;
  std::vector<std::vector<double>> u = sample_units(SamplingMethod::Random, 99, n, 1, 1, n);
  for (const MomentCase& c : cases) {
    double sum = 0;
    std::vector<double> x(n);
    for (int64_t i = 0; i < n; ++i) sum += x[i] = quantile(c.d, u[i][0]);
    double mean = sum / n, m2 = 0, m4 = 0;
    for (double v : x) {
      double e = (v - mean) * (v - mean);
      m2 += e;
      m4 += e * e;
    }
    m2 /= n - 1;
    m4 /= n;
    EXPECT_NEAR(mean, c.mean, 5 * std::sqrt(c.variance / n)) << c.what;
    EXPECT_NEAR(m2, c.variance, 5 * std::sqrt((m4 - m2 * m2) / n)) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Sampling.

// The stratum of u among n, with the ends rounded as the sampler rounds them.
int64_t stratum_of(double u, int64_t n) {
  double nd = static_cast<double>(n);
  int64_t s = static_cast<int64_t>(u * nd);
  while (s > 0 && static_cast<double>(s) / nd > u) --s;
  while (static_cast<double>(s + 1) / nd <= u) ++s;
  return s;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double n = static_cast<double>(a.size()), ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += a[i] / n, mb += b[i] / n;
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

TEST(Sampling, LatinHypercubeHitsEveryStratumOnce) {
  for (int64_t n : {1, 2, 7, 1000, 4099, 65536}) {
    std::vector<std::vector<double>> u = sample_units(SamplingMethod::LatinHypercube, 5, n, 3, 1, n);
    for (int d = 0; d < 3; ++d) {
      std::vector<int> hits(static_cast<size_t>(n));
      for (const auto& row : u) {
        ASSERT_GT(row[d], 0.0);
        ASSERT_LT(row[d], 1.0);
        ++hits[stratum_of(row[d], n)];
      }
      EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), n) << n << " runs, dimension " << d;
    }
    // The strata are paired at random: no dimension follows the run number
    // or another dimension.  Correlations of n independent uniforms have a
    // standard error of 1 / sqrt(n); 5 of them bound a correct sample.
    if (n >= 1000) {
      std::vector<double> run_order;
      for (size_t r = 0; r < u.size(); ++r) run_order.push_back((static_cast<double>(r) + 0.5) / n);
      std::vector<double> d0, d1, d2;
      for (const auto& row : u) d0.push_back(row[0]), d1.push_back(row[1]), d2.push_back(row[2]);
      double bound = 5 / std::sqrt(static_cast<double>(n));
      EXPECT_LT(std::fabs(correlation(d0, d1)), bound) << n;
      EXPECT_LT(std::fabs(correlation(d1, d2)), bound) << n;
      EXPECT_LT(std::fabs(correlation(d0, run_order)), bound) << n;
    }
  }
}

// Every word gives a number strictly inside (0, 1), the largest word too,
// whose (k + 1/2) 2^-53 rounds up to 1 itself, where a quantile is infinite.
TEST(Sampling, EveryWordGivesANumberStrictlyBetween0And1) {
  struct Case {
    uint64_t word;
    double unit;
  } cases[] = {
      {0, 0x1p-54},                                      // the smallest
      {uint64_t{1} << 11, 0x3p-54},                      // k = 1
      {(uint64_t{1} << 63) - 1, 0.5 - 0x1p-54},          // the last below 1/2, exact
      {~uint64_t{0} - (uint64_t{1} << 11), 1 - 0x2p-53},  // k = 2^53 - 2: rounds to even, below 1
      {~uint64_t{0}, 1 - 0x1p-53},                       // k = 2^53 - 1: would round to 1
  };
  for (const Case& c : cases) EXPECT_EQ(unit_of_word(c.word), c.unit) << std::hex << c.word;
}

// A worker asks for its own range of runs; every run must get the numbers
// it gets in the whole sample, or the results would depend on the split.
TEST(Sampling, RowsAreTheSameWhicheverRangeTheyAreDrawnIn) {
  for (SamplingMethod m : {SamplingMethod::Random, SamplingMethod::LatinHypercube}) {
    std::vector<std::vector<double>> all = sample_units(m, 77, 50, 4, 1, 50);
    std::vector<std::vector<double>> part = sample_units(m, 77, 50, 4, 18, 33);
    ASSERT_EQ(part.size(), 16u);
    for (size_t i = 0; i < part.size(); ++i) EXPECT_EQ(part[i], all[17 + i]) << method_name(m) << " run " << 18 + i;
    EXPECT_NE(sample_units(m, 78, 50, 4, 1, 50), all) << "another seed, other numbers";
  }
}

// The numbers and transforms are the program's own, so the same seed gives
// the same bits on every platform and with every compiler: these are the
// bits the Linux build computes, and the Windows build runs this test too.
TEST(Sampling, DrawsAreTheSameBitsOnEveryPlatform) {
  const Distribution ds[] = {
      make(DistributionKind::Normal, {{"mean", 1}, {"sd", 0.1}}),
      make(DistributionKind::Normal, {{"mean", 1}, {"sd", 0.5}, {"min", 0}}),
      make(DistributionKind::Lognormal, {{"mu", 0}, {"sigma", 0.2}}),
      make(DistributionKind::Beta, {{"alpha", 3}, {"beta", 4}}),
      make(DistributionKind::Gamma, {{"shape", 2.5}, {"scale", 0.4}}),
      make(DistributionKind::Triangular, {{"min", 0.5}, {"mode", 1}, {"max", 2}}),
  };
  uint64_t h = 0xcbf29ce484222325u;
  std::vector<std::vector<double>> u = sample_units(SamplingMethod::LatinHypercube, 2024, 200, 6, 1, 200);
  for (const auto& row : u)
    for (int d = 0; d < 6; ++d) {
      double x = quantile(ds[d], row[d]);
      uint64_t b;
      std::memcpy(&b, &x, sizeof b);
      for (int i = 0; i < 8; ++i) h = (h ^ ((b >> (8 * i)) & 0xff)) * 0x100000001b3u;
    }
  EXPECT_EQ(h, 0xe21dd81843050bd5u) << std::hex << h;
}

// ---------------------------------------------------------------------------
// Each run's scenario.

const char* const BASE = R"({
  "time": {"start": 0, "stop": 4, "dt": 0.5, "report_interval": 2},
  "groups": {"names": ["young", "old"], "durations": [5, 10]},
  "population": {"initial": [100, 50], "births": 10, "mortality": [0.1, 0.5],
                 "migration": [2, -1]},
  "conditions": [{"name": "A", "incidence": [0.01, 0.02]}],
  "outputs": [{"name": "all", "function": "COHORT COUNT"}],
  "uncertainty": {"seed": 7, "inputs": [INPUTS]}
})";

Scenario with_inputs(const std::string& inputs) {
  std::string text = BASE;
  text.replace(text.find("INPUTS"), 6, inputs);
  LoadResult r = parse_scenario(text, "u.json");
  EXPECT_TRUE(r.scenario.has_value()) << r.error;
  if (!r.scenario) std::abort();
  return *r.scenario;
}

// Shape parameters outside the range whose draws are exact are refused
// while the file is read, with the range.
TEST(Distributions, ShapesOutsideTheExactRangeAreRefused) {
  struct Case {
    const char* distribution;
    const char* message;
  };
  const Case cases[] = {
      {R"({"type": "gamma", "shape": 1e8, "scale": 1e-8})",
       "u.json: uncertainty.inputs[0].distribution.shape: expected a number from 0.001 to 1000000 (outside that range "
       "the draws would not be exact), got 100000000"},
      {R"({"type": "gamma", "shape": 0.0009, "scale": 1})", "distribution.shape: expected a number from 0.001 to"},
      {R"({"type": "beta", "alpha": 0.0001, "beta": 2})", "distribution.alpha: expected a number from 0.001 to"},
      {R"({"type": "beta", "alpha": 2, "beta": 2e6})", "distribution.beta: expected a number from 0.001 to"},
  };
  for (const Case& c : cases) {
    std::string text = BASE;
    text.replace(text.find("INPUTS"), 6,
                 std::string(R"({"field": "population.births", "as": "multiplier", "distribution": )") + c.distribution +
                     "}");
    LoadResult r = parse_scenario(text, "u.json");
    EXPECT_FALSE(r.scenario.has_value()) << c.distribution;
    EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
  }
}

// The draws of 400 runs of mortality times uniform(0.5, 5): the old
// group's 0.5 a year reaches the bound of 1/dt = 2 a year at a multiplier
// of 4, so about a fifth of the runs (89) cross it.
TEST(Draws, InvalidRunIsRefusedWithItsNumberAndInputOrClamped) {
  const char* refused = R"({"field": "population.mortality", "as": "multiplier",
                            "distribution": {"type": "uniform", "min": 0.5, "max": 5}})";
  const char* clamped = R"({"field": "population.mortality", "as": "multiplier", "clamp": true,
                            "distribution": {"type": "uniform", "min": 0.5, "max": 5}})";
  std::string problem = for_each_run(with_inputs(refused), 400, 0, 400, {});
  EXPECT_EQ(problem.rfind("run ", 0), 0u) << problem;
  EXPECT_NE(problem.find(": uncertainty.inputs[0] (population.mortality) gives "), std::string::npos) << problem;
  EXPECT_NE(problem.find(" in group \"old\", expected a rate of at most 1/dt = 2 per year"), std::string::npos)
      << problem;
  EXPECT_NE(problem.find("add \"clamp\": true"), std::string::npos) << problem;

  Scenario s = with_inputs(clamped);
  int at_bound = 0;
  std::string none = for_each_run(s, 400, 0, 400, [&](int64_t run, const Scenario& sc, const std::vector<double>& in) {
    if (run == 0) return;
    double old = sc.populations[0].mortality[1];
    EXPECT_LE(old * sc.dt, 1.0);
    EXPECT_EQ(sc.populations[0].mortality[0], 0.1 * in[0]);  // never near the bound: drawn as it is
    if (in[0] * 0.5 > 2) {
      ++at_bound;
      EXPECT_EQ(old, 2.0) << "run " << run;
    } else {
      EXPECT_EQ(old, 0.5 * in[0]) << "run " << run;
    }
  });
  EXPECT_EQ(none, "");
  EXPECT_GT(at_bound, 50);
  EXPECT_LT(at_bound, 130);
}

// The check spread over threads names the run a walk of all the runs in
// order names first, whatever the number of threads, and refuses nothing
// more.
TEST(Draws, CheckOverThreadsNamesTheLowestRunRefused) {
  const char* refused = R"({"field": "population.mortality", "as": "multiplier",
                            "distribution": {"type": "uniform", "min": 0.5, "max": 5}})";
  const char* rare = R"({"field": "population.mortality", "as": "multiplier",
                         "distribution": {"type": "uniform", "min": 0.5, "max": 4.02}})";
  const char* clamped = R"({"field": "population.mortality", "as": "multiplier", "clamp": true,
                            "distribution": {"type": "uniform", "min": 0.5, "max": 5}})";
  for (const char* inputs : {refused, rare, clamped}) {
    Scenario s = with_inputs(inputs);
    std::string walked = for_each_run(s, 2000, 1, 2000, {});
    for (int threads : {1, 2, 3, 8, 40}) EXPECT_EQ(check_runs(s, 2000, {0, 2000}, threads, Progress{}), walked) << inputs << threads;
    // With the progress line, the calling thread waits and shows it.
    EXPECT_EQ(check_runs(s, 2000, {0, 2000}, 3, Progress{true}), walked) << inputs;
  }
  EXPECT_NE(for_each_run(with_inputs(rare), 2000, 1, 2000, {}), "");
  EXPECT_EQ(for_each_run(with_inputs(clamped), 2000, 1, 2000, {}), "");
}

TEST(Draws, NegativeValueIsRefusedWhereTheFieldMustNotBeNegative) {
  // migration may be negative; births may not.
  EXPECT_EQ(for_each_run(with_inputs(R"({"field": "population.migration", "as": "value", "per_group": true,
                                         "distribution": {"type": "normal", "mean": 0, "sd": 5}})"),
                         50, 1, 50, {}),
            "");
  std::string problem = for_each_run(with_inputs(R"({"field": "population.births", "as": "value",
                                                     "distribution": {"type": "normal", "mean": 1, "sd": 5}})"),
                                     50, 1, 50, {});
  EXPECT_NE(problem.find("(population.births) gives -"), std::string::npos) << problem;
  EXPECT_NE(problem.find(", expected a number not below 0"), std::string::npos) << problem;
}

// A refusal suggests "clamp" only where moving the value to its field's
// range makes a run of it: a rate too large moves to its bound, an infinite
// number of people has nowhere to go.
TEST(Draws, RefusalSuggestsClampOnlyWhereItHelps) {
  struct Case {
    const char* field;
    const char* gives;  // the refusal's words
    bool clamp_helps;
  };
  const Case cases[] = {
      {"population.initial", "(population.initial) gives inf in group \"young\", expected a finite number", false},
      {"population.mortality", " in group \"young\", expected a rate of at most 1/dt = 2 per year", true},
  };
  for (const Case& c : cases) {
    std::string input = std::string(R"({"field": ")") + c.field + R"(", "as": "multiplier",
                          "distribution": {"type": "uniform", "min": 1e306, "max": 1e308}})";
    std::string problem = for_each_run(with_inputs(input), 10, 1, 10, {});
    EXPECT_NE(problem.find(c.gives), std::string::npos) << problem;
    EXPECT_NE(problem.find("; narrow the distribution"), std::string::npos) << problem;
    EXPECT_EQ(problem.find("clamp") != std::string::npos, c.clamp_helps) << problem;
  }
}

// A multiplier drawn for a series scales every knot (in the group the draw
// is for, the series made one value per group for a draw per group), and
// the field's constant is the scaled series' value at the start; a run
// whose scaled knot leaves the range is refused with the time, and a value
// cannot be drawn for a series at all.
TEST(Draws, MultiplierScalesEveryKnotOfASeries) {
  auto scenario = [](const std::string& mortality, const std::string& input) {
    std::string text = BASE;
    text.replace(text.find(R"("mortality": [0.1, 0.5])"), 23, R"("mortality": )" + mortality);
    text.replace(text.find("INPUTS"), 6, input);
    return parse_scenario(text, "u.json");
  };
  const std::string knots = R"({"times": [-1, 1, 3.25], "values": [[0.1, 0.5], [0.2, 0.25], [0.45, 0.45]]})";
  const std::string one = R"({"times": [1, 3], "values": [0.1, 0.3]})";
  struct Case {
    const char* what;
    std::string mortality;
    const char* input;
  };
  const Case cases[] = {
      {"one draw", knots, R"({"field": "population.mortality", "as": "multiplier",
                              "distribution": {"type": "uniform", "min": 0.5, "max": 1.5}})"},
      {"a draw per group", one, R"({"field": "population.mortality", "as": "multiplier", "per_group": true,
                                   "distribution": {"type": "uniform", "min": 0.5, "max": 1.5}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadResult loaded = scenario(c.mortality, c.input);
    ASSERT_TRUE(loaded.scenario) << loaded.error;
    const Scenario& s = *loaded.scenario;
    const Series& file = s.series[0].series;
    int runs = 0;
    std::string problem = for_each_run(s, 20, 1, 20, [&](int64_t, const Scenario& sc, const std::vector<double>& in) {
      const Series& drawn = sc.series[0].series;
      ASSERT_EQ(drawn.times, file.times);
      ASSERT_EQ(drawn.width, in.size() == 1 ? file.width : 2u);
      for (size_t k = 0; k < file.knots(); ++k)
        for (size_t g = 0; g < drawn.width; ++g) {
          double x = in[in.size() == 1 ? 0 : g];
          EXPECT_EQ(drawn.values[k * drawn.width + g], file.values[k * file.width + (file.width == 1 ? 0 : g)] * x);
        }
      std::vector<double> start(2);
      size_t segment = 0;
      series_values(drawn, 0, segment, start.data(), 2);
      EXPECT_EQ(sc.populations[0].mortality, start);
      ++runs;
    });
    EXPECT_EQ(problem, "");
    EXPECT_EQ(runs, 20);
  }
  // A multiplier above 4.45 takes the last knot's 0.45 past 1/dt = 2, and
  // no other value of the run's times.
  LoadResult high = scenario(knots, R"({"field": "population.mortality", "as": "multiplier",
                                        "distribution": {"type": "uniform", "min": 4.45, "max": 4.5}})");
  ASSERT_TRUE(high.scenario) << high.error;
  std::string problem = for_each_run(*high.scenario, 5, 1, 5, {});
  EXPECT_NE(problem.find("(population.mortality) gives "), std::string::npos) << problem;
  EXPECT_NE(problem.find(" in group \"young\" at time 3.25, expected a rate of at most 1/dt = 2 per year"),
            std::string::npos)
      << problem;
  // Clamped, each knot moves to the bound at its own time, and only the
  // knots that were past it.
  LoadResult clamped = scenario(knots, R"({"field": "population.mortality", "as": "multiplier", "clamp": true,
                                           "distribution": {"type": "uniform", "min": 4.45, "max": 4.5}})");
  ASSERT_TRUE(clamped.scenario) << clamped.error;
  problem = for_each_run(*clamped.scenario, 5, 1, 5, [&](int64_t, const Scenario& sc, const std::vector<double>& in) {
    const std::vector<double>& v = sc.series[0].series.values;
    EXPECT_EQ(v, (std::vector<double>{0.1 * in[0], 2, 0.2 * in[0], 0.25 * in[0], 2, 2}));
  });
  EXPECT_EQ(problem, "");
  LoadResult value = scenario(knots, R"({"field": "population.mortality", "as": "value",
                                         "distribution": {"type": "uniform", "min": 0.1, "max": 0.2}})");
  EXPECT_EQ(value.error, "u.json: uncertainty.inputs[0].as: expected \"multiplier\": population.mortality is a series, "
                         "whose every value the draw multiplies (a drawn value would replace it)");
}

// ---------------------------------------------------------------------------
// The partial result file.

TEST(PartialResults, PartsCoverEveryRunOnceInOrder) {
  for (int64_t runs : {0, 1, 9, 1000})
    for (int parts : {1, 2, 3, 8, 16}) {
      int64_t next = 0;
      for (int k = 0; k < parts; ++k) {
        RunRange r = part_range(runs, k, parts);
        EXPECT_EQ(r.first, next);
        EXPECT_LE(r.last - r.first + 1, (runs + 1) / parts + 1);
        next = r.last + 1;
      }
      EXPECT_EQ(next, runs + 1) << runs << " runs in " << parts << " parts";
    }
  // A shard's runs split among its workers: parts of a part.
  RunRange shard = part_range(1000, 2, 3);
  EXPECT_EQ(part_of(shard, 0, 2).first, shard.first);
  EXPECT_EQ(part_of(shard, 0, 2).last + 1, part_of(shard, 1, 2).first);
  EXPECT_EQ(part_of(shard, 1, 2).last, shard.last);
}

RunRecord sample_record(int64_t run) {
  RunRecord r;
  r.run = run;
  r.inputs = {1.0, 0.1 + 0.2, -0.0};
  r.values = {NA, 1e-310, std::numeric_limits<double>::infinity(), 12345.678901234567, 0x1p-1074};
  if (run == 2) {
    r.message_count = 3;
    r.first_message = "at 0.5, COHORT SHIFT on \"x\": a text, with: punctuation";
    r.problem_count = 1;
    r.first_problem = "at 1, COHORT COUNT: wrote outside";
  }
  return r;
}

PartialHeader header(int64_t first, int64_t last, uint64_t seed = 0) {
  PartialHeader h;
  h.runs = 5;
  h.first = first;
  h.last = last;
  h.seed = seed;
  h.inputs = 3;
  h.values = 5;
  h.library = {"/some path/libORVEXT.so", "double", 0xC76B, 5, "11 functions: COHORT CONTROL (0)"};
  h.fingerprint = fingerprint(h);
  return h;
}

std::string header_for(int64_t first, int64_t last, uint64_t seed = 0) {
  PartialWriter w;
  return write_header(w, header(first, last, seed));
}

void expect_same(const RunRecord& a, const RunRecord& b) {
  EXPECT_EQ(record_text(a), record_text(b));  // every bit of every number
  EXPECT_EQ(a.first_message, b.first_message);
  EXPECT_EQ(a.problem_count, b.problem_count);
}

// The sum's published check values, and the sum of a text in pieces.
// The sum is taken 8 bytes at a time with the rest a byte at a time: every
// length and start of a text, against the division a bit at a time.
TEST(PartialResults, Crc32cIsTheCastagnoliSum) {
  EXPECT_EQ(crc32c(0, "123456789", 9), 0xE3069283u);
  EXPECT_EQ(crc32c(crc32c(0, "1234", 4), "56789", 5), 0xE3069283u);
  EXPECT_EQ(crc32c(0, "", 0), 0u);
  unsigned char zeros[32] = {}, ones[32], ascending[32];
  for (int i = 0; i < 32; ++i) ones[i] = 0xFF, ascending[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(crc32c(0, zeros, 32), 0x8A9136AAu);  // the iSCSI test vectors
  EXPECT_EQ(crc32c(0, ones, 32), 0x62A8AB43u);
  EXPECT_EQ(crc32c(0, ascending, 32), 0x46DD794Eu);
  auto bitwise = [](const unsigned char* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
      crc ^= p[i];
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (crc & 1 ? 0x82F63B78u : 0);
    }
    return ~crc;
  };
  unsigned char text[64];
  for (int i = 0; i < 64; ++i) text[i] = static_cast<unsigned char>(i * 37 + 11);
  for (size_t start = 0; start < 8; ++start)
    for (size_t n = 0; start + n <= sizeof text; ++n) {
      ASSERT_EQ(crc32c(0, text + start, n), bitwise(text + start, n)) << start << ", " << n;
      size_t half = n / 2;
      ASSERT_EQ(crc32c(crc32c(0, text + start, half), text + start + half, n - half), bitwise(text + start, n));
    }
}

// Records read back to the bit; a record cut short by a dying worker is
// left out; parts of another sample or overlapping parts are refused.
TEST(PartialResults, RecordsReadBackExactlyAndOnlyWhole) {
  std::string first = header_for(0, 2) + record_text(sample_record(0)) + record_text(sample_record(1)) +
                      record_text(sample_record(2));
  std::string cut = record_text(sample_record(4));
  std::string second = header_for(3, 5) + record_text(sample_record(3)) + cut.substr(0, cut.size() - 12)  /* inside its closing line */;
  RunSet set;
  uint64_t fp = 0;
  EXPECT_EQ(add_partial(second, "b", fp, set), "");
  EXPECT_EQ(add_partial(first, "a", fp, set), "");
  EXPECT_EQ(count_finished(first), 3);
  EXPECT_EQ(count_finished(second), 1);
  ASSERT_EQ(set.records.size(), 4u);
  for (int64_t r : {0, 1, 2, 3}) {
    ASSERT_NE(find_record(set, r), nullptr) << r;
    expect_same(*find_record(set, r), sample_record(r));
  }
  EXPECT_EQ(find_record(set, 4), nullptr);
  EXPECT_EQ(set.library.path, "/some path/libORVEXT.so");
  EXPECT_EQ(set.library.version_code, 0xC76B);

  note_lost(set, "worker 2", "ended by signal 9", {3, 5});
  ASSERT_EQ(set.lost.size(), 1u);
  EXPECT_EQ(set.lost[0], "worker 2 (runs 3 to 5) ended by signal 9; not run: runs 4 to 5");

  // What a shard writes of its runs reads back as the same records.
  RunSet again;
  uint64_t fp_again = 0;
  EXPECT_EQ(add_partial(partial_text(header(0, 3), set), "shard", fp_again, again), "");
  for (int64_t r : {0, 1, 2, 3}) expect_same(*find_record(again, r), *find_record(set, r));

  EXPECT_EQ(add_partial(first, "a", fp, set), "a: run 0 is also in another part");
  EXPECT_EQ(add_partial(header_for(0, 2, 99), "c", fp, set),
            "c: holds runs of another sample (another scenario, seed, width, number of runs or split)");
  EXPECT_EQ(add_partial("hello\n", "d", fp, set), "d: not a partial result file of this program");
}

TEST(Spread, QuantilesInterpolateBetweenOrderStatisticsAndLeaveOutMissingValues) {
  std::vector<double> v = {4, NA, 1, 3, std::nan(""), 2, 5};  // 1 .. 5 once the missing are out
  EXPECT_EQ(quantile_of(v, 0.5), 3);
  EXPECT_EQ(quantile_of(v, 0.25), 2);
  EXPECT_EQ(quantile_of(v, 0.05), 1.2);
  EXPECT_EQ(quantile_of(v, 0.95), 4.8);
  std::vector<double> none = {NA};
  EXPECT_EQ(quantile_of(none, 0.5), NA);
  std::vector<double> one = {7};
  EXPECT_EQ(quantile_of(one, 0.95), 7);
}

// ---------------------------------------------------------------------------
// Runs through the library.

struct Loaded {
  std::unique_ptr<testhost::Library> lib;
  std::unique_ptr<testhost::Host> host;
  std::vector<CatalogueEntry> catalogue;
};

// Kept to the end of the process and never destroyed: the test host's own
// tables of loaded modules may be gone by the time static objects are.
Loaded& loaded() {
  static Loaded& l = *new Loaded;
  if (!l.lib) {
    std::string error;
    l.lib = testhost::Library::load(testhost::default_library_path(testhost::Width::Double), &error);
    if (!l.lib) {
      ADD_FAILURE() << error;
      std::abort();
    }
    l.host = std::make_unique<testhost::Host>(*l.lib);
    EXPECT_EQ(l.host->set_gv_result(), 1);
    l.catalogue = read_catalogue(*l.lib);
  }
  return l;
}

// The base run of the many-run path is the single run of the same file:
// every total at every report time to the bit.
TEST(Runs, BaseRunIsTheSingleRun) {
  Scenario s = with_inputs(R"({"field": "conditions[0].incidence", "as": "multiplier",
                               "distribution": {"type": "gamma", "shape": 4, "scale": 0.25}})");
  Loaded& l = loaded();
  RunResult single = run_scenario(s, *l.host, l.catalogue);
  RunRecord base;
  for_each_run(s, 3, 0, 0, [&](int64_t run, const Scenario& sc, const std::vector<double>& in) {
    base = record_run(sc, run, in, *l.host, l.catalogue);
  });
  size_t Q = quantities(s).size();
  ASSERT_EQ(Q, 3u);
  ASSERT_EQ(base.values.size(), record_values(s));
  ASSERT_EQ(base.values.size(), single.reports.size() * Q + single.horizon.size());
  for (size_t h = 0; h < single.horizon.size(); ++h)
    EXPECT_EQ(base.values[single.reports.size() * Q + h], single.horizon[h]) << "horizon total " << h;
  EXPECT_EQ(base.inputs, std::vector<double>{1.0});
  for (size_t t = 0; t < single.reports.size(); ++t) {
    const Report& rep = single.reports[t];
    double pop = 0, cond = 0;
    for (double x : rep.populations[0]) pop += x;
    for (double x : rep.conditions[0]) cond += x;
    EXPECT_EQ(base.values[t * Q], pop);
    EXPECT_EQ(base.values[t * Q + 1], cond);
    EXPECT_EQ(base.values[t * Q + 2], rep.outputs[0]);
  }
}

// A run whose library calls send messages is kept with the others, counted,
// and named in the report with its first message.
TEST(Runs, RunWithMessagesIsKeptCountedAndListed) {
  Scenario s = with_inputs(R"({"field": "population.births", "as": "multiplier",
                               "distribution": {"type": "uniform", "min": 0.5, "max": 1.5}})");
  std::vector<double> zeros(2, 0.0);
  s.chains.push_back({"C", 0, {{"C1", {0.01, 0.01}, zeros, zeros, zeros}}});
  Loaded& l = loaded();
  RunSet set;
  set.runs = 4;
  for_each_run(s, 4, 0, 4, [&](int64_t run, const Scenario& sc, const std::vector<double>& in) {
    Scenario one = sc;
    if (run == 3) one.chains[0].stages[0].incidence = zeros;  // the first stage reached by nothing
    set.records.push_back(record_run(one, run, in, *l.host, l.catalogue));
  });
  ASSERT_EQ(set.records.size(), 5u);
  for (const auto& r : set.records) ASSERT_EQ(r.values.size(), set.records[3].values.size());
  EXPECT_GT(set.records[3].message_count, 0);
  EXPECT_EQ(set.records[2].message_count, 0);
  std::string report = spread_report(s, set, sensitivity_of(s, set, false));
  EXPECT_NE(report.find("Runs with messages from the library: 1 run\n  run 3: " +
                        std::to_string(set.records[3].message_count) +
                        " messages, the first at 0, COHORT SSMC PREVALENCE COMP on \"C1\": COHORT SSMC PREVALENCE COMP lost "
                        "prior condition vector\n"),
            std::string::npos)
      << report;
}

#ifndef _WIN32
// The documented maximum of workers: their files are read by a bounded
// pool of threads, and the draws checked by one, so nothing aborts; here
// every worker ends at once without a file, and each one's runs are lost.
TEST(Runs, TheMostWorkersTheOptionsAcceptNeverExhaustTheThreads) {
  RunsOptions o;
  o.runs = 2047;
  o.jobs = 1024;
  o.program = "/bin/true";
  o.header.runs = o.runs;
  RunSet set = run_workers(o);
  EXPECT_TRUE(set.records.empty());
  ASSERT_EQ(set.lost.size(), 1024u);
  EXPECT_NE(set.lost[1023].find("worker 1024 (runs 2046 to 2047) left a damaged result: "), std::string::npos)
      << set.lost[1023];
  Scenario s = with_inputs(R"({"field": "population.births", "as": "multiplier",
                               "distribution": {"type": "uniform", "min": 0.5, "max": 1.5}})");
  EXPECT_EQ(check_runs(s, 100000, {0, 100000}, 1024, Progress{}), "");
}
#endif

}  // namespace

namespace {

// A worker that cannot be started holds no run: each of its runs is named
// lost with the reason, and nothing waits for it.
TEST(Runs, WorkerThatCannotBeStartedLosesItsRuns) {
  RunsOptions o;
  o.runs = 5;
  o.jobs = 2;
  o.program = "no-such-directory/no-such-program";
  o.header.runs = 5;
  RunSet set = run_workers(o);
  EXPECT_TRUE(set.records.empty());
  ASSERT_EQ(set.lost.size(), 2u);
  EXPECT_EQ(set.lost[0].rfind("worker 1 (runs 0 to 2) could not be started (", 0), 0u) << set.lost[0];
  EXPECT_NE(set.lost[1].find("); not run: runs 3 to 5"), std::string::npos) << set.lost[1];
}

}  // namespace
