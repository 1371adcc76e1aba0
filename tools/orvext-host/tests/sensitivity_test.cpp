// Tests of the partial rank correlations: ranks with ties, the
// coefficients against a direct computation (rank, regress on the other
// inputs, correlate the residuals), a quantity that one input determines,
// the cases without a coefficient, the same bits for any order of runs,
// any threads and both platforms; the report's section and the CSV file
// of every coefficient; and Student's t tail against values computed to
// 40 digits.
//
// Environment (set by CTest): ORVEXT_HOST_CSV_DIR, where the bits of a
// fixture's coefficients are written; on the Windows preset
// ORVEXT_HOST_PEER_CSV_DIR, where the Linux preset wrote them.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "common/format.h"
#include "report/sensitivity.h"
#include "report/sensitivity_report.h"
#include "report/student_t.h"
#include "scenario/scenario.h"

namespace {

using namespace orvext_host;

// A portable stream of uniform numbers in (0, 1) (splitmix64): the same
// fixture on every platform.
struct Uniform {
  uint64_t state;
  double operator()() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return (static_cast<double>(z >> 11) + 0.5) * 0x1p-53;
  }
};

// A sample whose values are held in one array, [row * quantities +
// quantity], and its coefficients.
struct Flat {
  size_t inputs = 0, quantities = 0;
  std::vector<int64_t> runs;
  std::vector<double> drawn, values;
};

std::vector<Prcc> prcc_of(const Flat& f, int threads) {
  SensitivitySample s{f.inputs, f.quantities, f.runs, f.drawn, {}};
  for (size_t row = 0; row < f.runs.size(); ++row) s.values.push_back(&f.values[row * f.quantities]);
  return partial_rank_correlations(s, threads);
}

// n runs numbered 1 .. n with `inputs` uniform draws each; the quantities
// are filled in by the test.
Flat sample_of(size_t n, size_t inputs, size_t quantities, uint64_t seed) {
  Flat s;
  s.inputs = inputs;
  s.quantities = quantities;
  Uniform u{seed};
  for (size_t i = 0; i < n; ++i) {
    s.runs.push_back(static_cast<int64_t>(i + 1));
    for (size_t j = 0; j < inputs; ++j) s.drawn.push_back(u());
  }
  s.values.assign(n * quantities, 0);
  return s;
}

double& input(Flat& s, size_t row, size_t j) { return s.drawn[row * s.inputs + j]; }
double& value(Flat& s, size_t row, size_t q) { return s.values[row * s.quantities + q]; }

uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

void expect_same_bits(const std::vector<Prcc>& a, const std::vector<Prcc>& b, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(bits(a[i].coefficient), bits(b[i].coefficient)) << what << " at " << i;
    EXPECT_EQ(bits(a[i].p_value), bits(b[i].p_value)) << what << " at " << i;
    EXPECT_EQ(a[i].runs, b[i].runs) << what << " at " << i;
  }
}

// ---------------------------------------------------------------------------
// Ranks.

TEST(Ranks, TiesShareTheirAverageRank) {
  struct Case {
    std::vector<double> values, ranks;
  };
  const Case cases[] = {
      {{3, 1, 3, 2}, {3.5, 1, 3.5, 2}},
      {{5, 5, 5}, {2, 2, 2}},
      {{0.0, -0.0, -1}, {2.5, 2.5, 1}},  // -0 and 0 are one value
      {{2, 9, 2, 9, 2}, {2, 4.5, 2, 4.5, 2}},
      {{7}, {1}},
  };
  for (const Case& c : cases) EXPECT_EQ(ranks_of(c.values), c.ranks);
}

// ---------------------------------------------------------------------------
// The coefficients.

// The method as written: ranks, then for each input the residuals of its
// ranks and of the quantity's ranks after a least-squares fit (with an
// intercept) on the other inputs' ranks, then their correlation.
std::vector<double> direct_prcc(const Flat& s, size_t q) {
  const Eigen::Index n = static_cast<Eigen::Index>(s.runs.size()), P = static_cast<Eigen::Index>(s.inputs);
  Eigen::MatrixXd r(n, P);
  for (Eigen::Index j = 0; j < P; ++j) {
    std::vector<double> column;
    for (Eigen::Index i = 0; i < n; ++i) column.push_back(s.drawn[i * P + j]);
    std::vector<double> rk = ranks_of(column);
    for (Eigen::Index i = 0; i < n; ++i) r(i, j) = rk[i];
  }
  std::vector<double> column;
  for (Eigen::Index i = 0; i < n; ++i) column.push_back(s.values[i * s.quantities + q]);
  std::vector<double> rk = ranks_of(column);
  Eigen::VectorXd y = Eigen::Map<Eigen::VectorXd>(rk.data(), n);
  std::vector<double> out;
  for (Eigen::Index j = 0; j < P; ++j) {
    Eigen::MatrixXd others(n, P);  // an intercept and the other inputs
    others.col(0).setOnes();
    for (Eigen::Index l = 0, c = 1; l < P; ++l)
      if (l != j) others.col(c++) = r.col(l);
    auto qr = others.colPivHouseholderQr();
    Eigen::VectorXd rx = r.col(j) - others * qr.solve(Eigen::VectorXd(r.col(j)));
    Eigen::VectorXd ry = y - others * qr.solve(y);
    out.push_back(rx.dot(ry) / std::sqrt(rx.squaredNorm() * ry.squaredNorm()));
  }
  return out;
}

// Twelve runs of three inputs, one with a tie, and quantities with ties,
// of several shapes: the coefficients are the direct computation's, and
// each p-value that of its t statistic.
TEST(Prcc, MatchesTheDirectComputation) {
  Flat s = sample_of(12, 3, 3, 7);
  input(s, 4, 2) = input(s, 9, 2);  // a tie in input 2
  for (size_t i = 0; i < 12; ++i) {
    double a = input(s, i, 0), b = input(s, i, 1), c = input(s, i, 2);
    value(s, i, 0) = a + 2 * b * b - c;
    value(s, i, 1) = std::floor(4 * (a * b + 0.3 * c));  // few values: many ties
    value(s, i, 2) = std::sin(9 * a) + b;
  }
  std::vector<Prcc> got = prcc_of(s, 1);
  for (size_t q = 0; q < 3; ++q) {
    std::vector<double> expected = direct_prcc(s, q);
    for (size_t j = 0; j < 3; ++j) {
      const Prcc& p = got[q * 3 + j];
      EXPECT_NEAR(p.coefficient, expected[j], 1e-12) << "quantity " << q << ", input " << j;
      double df = 12 - 2 - 2;
      double t = expected[j] * std::sqrt(df / (1 - expected[j] * expected[j]));
      EXPECT_NEAR(p.p_value, student_t_two_sided(t, df), 1e-10) << "quantity " << q << ", input " << j;
      EXPECT_EQ(p.runs, 12);
    }
  }
}

// A quantity that one input determines: that input +1 or -1 (p-value 0),
// the others 0 (p-value 1), since nothing is left for them to explain;
// with a little noise of its own, near 1 and near 0.  A quantity that
// never changes: 0 for every input.
TEST(Prcc, QuantityOfOneInputAloneGivesItOneAndTheOthersZero) {
  const size_t n = 200, P = 4;
  Flat s = sample_of(n, P, 4, 11);
  Uniform noise{99};
  for (size_t i = 0; i < n; ++i) {
    double x = input(s, i, 1);
    value(s, i, 0) = x * x * x + x;           // increasing in input 1
    value(s, i, 1) = -std::exp(x);            // decreasing in input 1
    value(s, i, 2) = x + 0.05 * (noise() - 0.5);
    value(s, i, 3) = 1234.5;
  }
  std::vector<Prcc> got = prcc_of(s, 2);
  for (size_t j = 0; j < P; ++j) {
    SCOPED_TRACE("input " + std::to_string(j));
    const Prcc &up = got[0 * P + j], &down = got[1 * P + j], &noisy = got[2 * P + j], &flat = got[3 * P + j];
    EXPECT_EQ(up.coefficient, j == 1 ? 1 : 0);
    EXPECT_EQ(up.p_value, j == 1 ? 0 : 1);
    EXPECT_EQ(down.coefficient, j == 1 ? -1 : 0);
    EXPECT_EQ(down.p_value, j == 1 ? 0 : 1);
    if (j == 1) {
      EXPECT_GT(noisy.coefficient, 0.95);
      EXPECT_LT(noisy.p_value, 1e-100);
    } else {
      EXPECT_LT(std::fabs(noisy.coefficient), 0.25);  // 3.5 standard errors of a coefficient of nothing
      EXPECT_GT(noisy.p_value, 1e-3);
    }
    EXPECT_EQ(flat.coefficient, 0);
    EXPECT_EQ(flat.p_value, 1);
  }
}

// Where no coefficient exists it is NA, and the rest is computed as if the
// cause were not there: an input that never changes is left out of the
// others' regressions; a run without a value of a quantity is left out of
// that quantity's sample; too few runs give nothing.
TEST(Prcc, UndefinedCoefficientsAreMissingAndLeaveTheRestAlone) {
  Flat s = sample_of(30, 3, 2, 5);
  for (size_t i = 0; i < 30; ++i) {
    input(s, i, 1) = 0.5;  // no spread
    value(s, i, 0) = input(s, i, 0) - 2 * input(s, i, 2) * input(s, i, 2) + 0.1 * std::sin(40.0 * i);
    value(s, i, 1) = value(s, i, 0);
  }
  value(s, 3, 1) = NA;
  value(s, 17, 1) = std::numeric_limits<double>::quiet_NaN();
  std::vector<Prcc> got = prcc_of(s, 1);
  EXPECT_EQ(got[1].coefficient, NA);
  EXPECT_EQ(got[1].p_value, NA);

  Flat without = sample_of(30, 2, 1, 5);  // input 1 dropped
  for (size_t i = 0; i < 30; ++i) {
    input(without, i, 0) = input(s, i, 0);
    input(without, i, 1) = input(s, i, 2);
    value(without, i, 0) = value(s, i, 0);
  }
  std::vector<Prcc> two = prcc_of(without, 1);
  EXPECT_EQ(got[0].coefficient, two[0].coefficient);
  EXPECT_EQ(got[2].coefficient, two[1].coefficient);
  EXPECT_EQ(got[2].p_value, two[1].p_value);

  Flat fewer = s;  // the runs quantity 1 has
  fewer.quantities = 1;
  fewer.values.clear();
  fewer.runs.clear();
  fewer.drawn.clear();
  for (size_t i = 0; i < 30; ++i)
    if (i != 3 && i != 17) {
      fewer.runs.push_back(s.runs[i]);
      for (size_t j = 0; j < 3; ++j) fewer.drawn.push_back(input(s, i, j));
      fewer.values.push_back(value(s, i, 1));
    }
  std::vector<Prcc> subset = prcc_of(fewer, 1);
  for (size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(bits(got[3 + j].coefficient), bits(subset[j].coefficient)) << j;
    EXPECT_EQ(got[3 + j].runs, 28);
  }

  Flat tiny = sample_of(3, 2, 1, 5);  // df = 3 - 1 - 2 = 0
  for (size_t i = 0; i < 3; ++i) value(tiny, i, 0) = input(tiny, i, 0);
  for (const Prcc& p : prcc_of(tiny, 1)) EXPECT_EQ(p.coefficient, NA);
}

// The runs in another order, or the quantities spread over threads, give
// the same bits: the runs are taken in run order, and each quantity alone.
TEST(Prcc, SameBitsForAnyOrderOfRunsAndAnyThreads) {
  const size_t n = 500, P = 6, Q = 40;  // five blocks of quantities
  Flat s = sample_of(n, P, Q, 3);
  for (size_t i = 0; i < n; ++i)
    for (size_t q = 0; q < Q; ++q) value(s, i, q) = std::sin((q + 1.0) * input(s, i, q % P)) + input(s, i, (q + 1) % P);
  std::vector<Prcc> one = prcc_of(s, 1);
  expect_same_bits(one, prcc_of(s, 4), "four threads");
  Flat shuffled = s;
  for (size_t i = 0; i < n; ++i) {
    size_t from = (i * 211) % n;  // 211 is prime to 500: a permutation
    shuffled.runs[i] = s.runs[from];
    for (size_t j = 0; j < P; ++j) input(shuffled, i, j) = input(s, from, j);
    for (size_t q = 0; q < Q; ++q) value(shuffled, i, q) = value(s, from, q);
  }
  expect_same_bits(one, prcc_of(shuffled, 3), "runs shuffled");
}

// The Linux and the Windows build give the same bits, for a sample large
// enough that the inputs' Gram matrix is factorized by blocks (40 inputs)
// and its sums are not exact (300,000 runs would be needed for that; the
// quantities' residual sums are inexact at any size).
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

TEST(Prcc, SameBitsOnEveryPlatform) {
  const size_t n = 2000, P = 40, Q = 3;
  Flat s = sample_of(n, P, Q, 2026);
  for (size_t i = 0; i < n; ++i) {
    double sum = 0;
    for (size_t j = 0; j < P; ++j) sum += input(s, i, j) / (j + 1.0);
    value(s, i, 0) = sum;
    value(s, i, 1) = std::floor(8 * input(s, i, 3)) + input(s, i, 7);
    value(s, i, 2) = i % 10 == 0 ? NA : sum * input(s, i, 0);
  }
  std::ostringstream text;
  for (const Prcc& p : prcc_of(s, 2))
    text << std::hex << bits(p.coefficient) << " " << bits(p.p_value) << "\n";
  std::string dir = env("ORVEXT_HOST_CSV_DIR");
  if (dir.empty()) GTEST_SKIP() << "no directory to write to";
  std::filesystem::create_directories(dir);
  std::ofstream(std::filesystem::path(dir) / "prcc-bits.txt", std::ios::binary) << text.str();
  std::string peer = env("ORVEXT_HOST_PEER_CSV_DIR");
  std::filesystem::path theirs = std::filesystem::path(peer) / "prcc-bits.txt";
  if (peer.empty() || !std::filesystem::exists(theirs))
    GTEST_SKIP() << "no other platform's bits to compare with (scripts/test runs the Linux preset first)";
  std::ifstream in(theirs, std::ios::binary);
  std::ostringstream linux_text;
  linux_text << in.rdbuf();
  EXPECT_EQ(text.str(), linux_text.str()) << "differs from " << theirs.string();
}

// ---------------------------------------------------------------------------
// The report's section and the CSV file.

// Two report times (0 and 2), a population whose name needs quoting in a
// CSV file and an output; two drawn inputs and a variant.
const char* const SMALL = R"({
  "time": {"start": 0, "stop": 2, "dt": 1, "report_interval": 2},
  "groups": {"durations": [5, 10]},
  "population": {"name": "p,q", "initial": [100, 50], "births": 10, "mortality": [0.1, 0.5]},
  "outputs": [{"name": "all", "function": "COHORT COUNT"}],
  "uncertainty": {"inputs": [
    {"field": "population.births", "as": "multiplier", "distribution": {"type": "uniform", "min": 0.5, "max": 1.5}},
    {"field": "population.mortality", "as": "multiplier", "distribution": {"type": "uniform", "min": 0.5, "max": 1.5}}]},
  "variants": [{"name": "v", "changes": [{"field": "population.mortality", "multiply": 0.5}]}]
})";

// The base run and 20 drawn runs: at time 0 every run alike; at time 2 the
// population follows births alone and the output falls with mortality
// alone, run 5 without a value of it.  The variant's population also
// rises with mortality, so that its paired difference to the base follows
// mortality alone; its output is the base's (a difference of 0).  The
// base run's values would spoil every coefficient if it were taken in.
RunSet small_runs() {
  RunSet set;
  set.runs = 20;
  Uniform u{42};
  for (int64_t run = 0; run <= set.runs; ++run) {
    RunRecord r;
    r.run = run;
    r.inputs = {u(), u()};
    double births = r.inputs[0], mortality = r.inputs[1];
    double output = run == 5 ? NA : 150 - 30 * mortality;
    // A block each, the base's and the variant's: [time][quantity], then
    // the population's person-time.
    r.values = {150, 150, 100 + 50 * births, output, 300, 150, 150, 100 + 50 * births + 7 * mortality, output, 310};
    if (run == 0) r.values = {150, 150, 0, 1000, 0, 150, 150, 0, 1000, 0};
    set.records.push_back(r);
  }
  return set;
}

TEST(SensitivityFile, RowPerPartTimeQuantityAndInputInTheirOrder) {
  LoadResult loaded = parse_scenario(SMALL, "small.json");
  ASSERT_TRUE(loaded.scenario) << loaded.error;
  RunSet set = small_runs();
  Sensitivity k = sensitivity_of(*loaded.scenario, set, true);
  EXPECT_EQ(sensitivity_csv(*loaded.scenario, k),
            "time,of,quantity,input,prcc,p_value,runs\n"
            "0,base,\"p,q\",population.births,0,1,20\n"
            "0,base,\"p,q\",population.mortality,0,1,20\n"
            "0,base,all,population.births,0,1,20\n"
            "0,base,all,population.mortality,0,1,20\n"
            "2,base,\"p,q\",population.births,1,0,20\n"
            "2,base,\"p,q\",population.mortality,0,1,20\n"
            "2,base,all,population.births,0,1,19\n"
            "2,base,all,population.mortality,-1,0,19\n"
            "0,v minus base,\"p,q\",population.births,0,1,20\n"
            "0,v minus base,\"p,q\",population.mortality,0,1,20\n"
            "0,v minus base,all,population.births,0,1,20\n"
            "0,v minus base,all,population.mortality,0,1,20\n"
            "2,v minus base,\"p,q\",population.births,0,1,20\n"
            "2,v minus base,\"p,q\",population.mortality,1,0,20\n"
            "2,v minus base,all,population.births,0,1,19\n"
            "2,v minus base,all,population.mortality,0,1,19\n");
  // Three runs are too few for two inputs: every coefficient NA, the
  // layout kept.
  set.records.resize(4);
  std::string few = sensitivity_csv(*loaded.scenario, sensitivity_of(*loaded.scenario, set, true));
  EXPECT_NE(few.find("\n2,v minus base,all,population.mortality,NA,NA,3\n"), std::string::npos) << few;
}

TEST(SensitivitySection, InputsRankedBySizeAtTheLastTime) {
  LoadResult loaded = parse_scenario(SMALL, "small.json");
  ASSERT_TRUE(loaded.scenario) << loaded.error;
  RunSet set = small_runs();
  std::string text = sensitivity_section(*loaded.scenario, sensitivity_of(*loaded.scenario, set, false));
  // The last time alone gives the bits of every time's last.
  EXPECT_EQ(text, sensitivity_section(*loaded.scenario, sensitivity_of(*loaded.scenario, set, true)));
  EXPECT_NE(text.find("What drives the spread at 2: "), std::string::npos) << text;
  EXPECT_NE(text.find("over the 20 drawn runs"), std::string::npos) << text;
  EXPECT_NE(text.find("Population \"p,q\", all age groups (people)\n"
                      "  input                  PRCC  p-value\n"
                      "  population.births     1.000   <0.001\n"
                      "  population.mortality  0.000    1.000\n"
                      "\n"
                      "Population \"p,q\", all age groups (people); variant \"v\" minus base, run by run\n"
                      "  input                  PRCC  p-value\n"
                      "  population.mortality  1.000   <0.001\n"
                      "  population.births     0.000    1.000\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Output \"all\" (COHORT COUNT) (19 of the 20 runs have a value)\n"
                      "  input                   PRCC  p-value\n"
                      "  population.mortality  -1.000   <0.001\n"
                      "  population.births      0.000    1.000\n"),
            std::string::npos)
      << text;
  set.records.resize(1);  // the base run alone
  EXPECT_EQ(sensitivity_section(*loaded.scenario, sensitivity_of(*loaded.scenario, set, false)),
            "\nWhat drives the spread: no drawn run finished, so there is nothing to correlate\n");
}

// ---------------------------------------------------------------------------
// Student's t tail.

struct TailCase {
  double df, t, p;
};

const TailCase TAIL_CASES[] = {
#include "student_t_reference.inc"
};

// Each within a few units in the last place of the tail, times the tail's
// own condition: a relative change of t moves log p by about df t^2 / (df
// + t^2), which is at most |log p| plus a little.
TEST(StudentT, TailMatchesHighPrecisionValues) {
  ASSERT_GT(sizeof TAIL_CASES / sizeof TAIL_CASES[0], 150u);
  for (const TailCase& c : TAIL_CASES) {
    double p = student_t_two_sided(c.t, c.df);
    double tolerance = 4e-15 * (2 + std::fabs(std::log(c.p))) * c.p;
    EXPECT_NEAR(p, c.p, tolerance) << "df " << c.df << ", t " << c.t;
    EXPECT_EQ(bits(student_t_two_sided(-c.t, c.df)), bits(p)) << "df " << c.df << ", t " << -c.t;
  }
}

TEST(StudentT, EndsAndMeaninglessArguments) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(student_t_two_sided(0, 5), 1);
  EXPECT_EQ(student_t_two_sided(inf, 5), 0);
  EXPECT_EQ(student_t_two_sided(-inf, 1e6), 0);
  EXPECT_EQ(student_t_two_sided(1e200, 3), 0);
  EXPECT_TRUE(std::isnan(student_t_two_sided(std::nan(""), 5)));
  EXPECT_TRUE(std::isnan(student_t_two_sided(1, 0)));
  EXPECT_TRUE(std::isnan(student_t_two_sided(1, -2)));
}

}  // namespace
