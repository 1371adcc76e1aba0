// COMPUTE COPREVALENCE and COMPUTE LIFE EXPECTANCY through the exports of the
// built modules, both widths.  Each expectation is the double result of the
// stated order of operations on the values as the host holds them; the
// single-width module must return it rounded once to float.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "boundary.h"

using namespace testhost;

namespace {

const double INF = std::numeric_limits<double>::infinity();

// A value as a host of width w holds it.
double held(Width w, double x) { return w == Width::Single ? static_cast<double>(static_cast<float>(x)) : x; }

std::vector<double> held(Width w, std::vector<double> v) {
  for (double& x : v) x = held(w, x);
  return v;
}

// The coprevalence multiplier, step by step in the library's order: groups
// closed by codes 1 and 4, D and r, Q by repeated removal of the first
// smallest group, then the logistic blend.
double coprevalence(const std::vector<double>& prevalence, const std::vector<double>& progre_prob, double total_pop,
                    double xfor25, double xfor75) {
  std::vector<double> g(progre_prob.size(), 0.0);
  double s = 0.0;
  size_t c = 0;
  for (size_t i = 0; i < progre_prob.size(); ++i) {
    if (!(progre_prob[i] > 0)) continue;
    g[c] = g[c] + prevalence[i];
    s = s + prevalence[i];
    if (progre_prob[i] == 1.0 || progre_prob[i] == 4.0) ++c;
  }
  g.resize(c);
  double r = 0.0, d = 1.0;
  if (total_pop > 0) {
    double p = s / total_pop;
    r = p / static_cast<double>(c);
    d = p >= 1.0 ? p : 1.0;
  }
  double a = 0.0, b = 0.0;
  while (!g.empty()) {
    auto smallest = std::min_element(g.begin(), g.end());  // the first of equal ones
    double mn = *smallest;
    b = b + static_cast<double>(g.size()) * mn;
    a = a + mn;
    for (double& x : g) x = x - mn;
    g.erase(smallest);
  }
  double q = a > 0 ? b / a : 1.0;
  double half = (xfor25 + xfor75) * (-0.5);
  double k = std::log(3.0) / (half + xfor25);
  double z = k * (r + half);
  double e = std::isfinite(z) ? std::exp(z) : NAN;
  double l = 1.0 / (1.0 + e);
  return d * (1.0 - l) + l * q;
}

// Life expectancy at age 0: one time unit at a time with deaths at the
// middle of each unit, then the open last group.
double life_expectancy(const std::vector<double>& mortality, const std::vector<double>& lengths, int n) {
  double p = 1.0, h = 0.5, e = 0.0, u = 0.5;
  for (int i = 0; i + 1 < n; ++i) {
    double v = u + lengths[i];
    for (; h < v; h = h + 1.0) {
      e = e + (h * mortality[i]) * p;
      p = p * (1.0 - mortality[i]);
    }
    u = v;
  }
  int k = n >= 2 ? n - 1 : 0;
  return e + p * ((1.0 / mortality[k]) + (u - 0.5));
}

// The double result as the module of width w returns it.
double returned(Width w, double x) { return held(w, x); }

// Equal bits of the width, or both not a number.
void expect_result(Width w, double got, double want) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << got;
  } else {
    EXPECT_EQ(got, returned(w, want)) << "want " << want;
  }
}

class Coprevalence : public BoundaryTest {
 protected:
  double call(const Array& prevalence, const Array& progre_prob, double total_pop, double xfor25, double xfor75) {
    return host().call(COPREVALENCE, {&prevalence, &progre_prob, total_pop, xfor25, xfor75});
  }
};

TEST_P(Coprevalence, WorkedExample) {
  Array prevalence = Array::of(width(), {0.1, 0.2, 0.3});
  Array progre_prob = Array::of(width(), {1, 1, 1});
  double got = call(prevalence, progre_prob, 1.0, 0.2, 0.4);
  double want = coprevalence(held(width(), {0.1, 0.2, 0.3}), {1, 1, 1}, 1.0, held(width(), 0.2), held(width(), 0.4));
  expect_result(width(), got, want);
  EXPECT_NEAR(got, 1.25, 1e-6);
  EXPECT_TRUE(host().messages().empty());
  EXPECT_TRUE(prevalence.guards_intact() && progre_prob.guards_intact());
}

struct CoprevalenceCase {
  const char* what;
  std::vector<double> prevalence;
  std::vector<double> progre_prob;
  double total_pop, xfor25, xfor75;
};

// Inputs exact in both widths: the single result is the double one rounded.
TEST_P(Coprevalence, SingleWidthIsTheDoubleResultRoundedOnce) {
  const CoprevalenceCase cases[] = {
      {"three groups", {0.125, 0.25, 0.375}, {1, 1, 1}, 1.0, 0.25, 0.5},
      {"one group", {0.125, 0.25, 0.875}, {2, 2, 1}, 0.5, 0.25, 0.5},
      {"open group", {0.5, 0.75}, {1, 2}, 1.0, 0.25, 0.5},
      {"excluded and four", {0.125, 9, 0.25, 7, 0.5, 5}, {2, 0, 1, -1, 4, -4}, 1.0, 0.25, 0.5},
      {"uneven groups", {0.3125, 0.1875, 0.6875, 0.4375, 0.0625}, {1, 2, 1, 4, 1}, 3.0, 0.0625, 0.75},
      {"no population", {0.3125, 0.1875, 0.6875}, {1, 1, 1}, 0.0, 0.25, 0.5},
      {"above the population", {0.75, 1.25, 1.5}, {1, 1, 1}, 1.0, 0.25, 0.5},
      {"nothing closes", {0.25, 0.5}, {2, 3}, 1.0, 0.25, 0.5},
      {"equal brackets", {0.125, 0.25}, {1, 1}, 1.0, 0.25, 0.25},
  };
  for (const CoprevalenceCase& c : cases) {
    SCOPED_TRACE(c.what);
    Array prevalence = Array::of(width(), c.prevalence);
    Array progre_prob = Array::of(width(), c.progre_prob);
    double got = call(prevalence, progre_prob, c.total_pop, c.xfor25, c.xfor75);
    expect_result(width(), got, coprevalence(c.prevalence, c.progre_prob, c.total_pop, c.xfor25, c.xfor75));
    EXPECT_EQ(prevalence.values(c.prevalence.size()), c.prevalence);
  }
  EXPECT_TRUE(host().messages().empty());
}

TEST_P(Coprevalence, ConditionsAlongALeadingDimensionAreReadByItsStride) {
  // [3 conditions x 2 regions]: the first region's conditions, two apart.
  Array prevalence(width(), {3, 2}, {1, 7});
  prevalence.set_values({0.125, 100, 0.25, 100, 0.5, 100});
  Array progre_prob = Array::of(width(), {1, 1, 1}, 1);
  expect_result(width(), call(prevalence, progre_prob, 1.0, 0.25, 0.5),
                coprevalence({0.125, 0.25, 0.5}, {1, 1, 1}, 1.0, 0.25, 0.5));
}

// Settled bound: no more conditions than prevalence holds along the
// matching dimension (the value behind the view's extent is not read).
TEST_P(Coprevalence, ReadsNoMoreConditionsThanPrevalenceHolds) {
  Array storage = Array::of(width(), {0.25, 0.5, 1000});
  Array prevalence = storage.view(0, {2}, {1});
  Array progre_prob = Array::of(width(), {1, 1, 1});
  expect_result(width(), call(prevalence, progre_prob, 1.0, 0.25, 0.5),
                coprevalence({0.25, 0.5}, {1, 1}, 1.0, 0.25, 0.5));
}

TEST_P(Coprevalence, UnusableArgumentsGiveMissingAndAMessage) {
  Array prevalence = Array::of(width(), {0.25, 0.5});
  Array unsubscripted = Array::of(width(), {1, 1});
  unsubscripted.set_n_subscripts(0);
  Array other_subscript = Array::of(width(), {1, 1}, 9);
  host().call(COPREVALENCE, {&prevalence, &unsubscripted, 1.0, 0.25, 0.5});
  EXPECT_EQ(host().call(COPREVALENCE, {&prevalence, &other_subscript, 1.0, 0.25, 0.5}), NA);
  ASSERT_EQ(host().messages().size(), 2u);
  EXPECT_EQ(host().messages()[0].code, 5);
  EXPECT_EQ(host().messages()[0].text,
            "COMPUTE_COPREVALENCE prevalence and condition_relationship must be subscritped");
  EXPECT_EQ(host().messages()[1].text, "COMPUTE_COPREVALENCE last condition_relationship subscript must be in prevalence");
  EXPECT_EQ(prevalence.values(2), held(width(), {0.25, 0.5}));
}

TEST_P(Coprevalence, ScratchSurvivesShutdownAsAFreshCall) {
  Array prevalence = Array::of(width(), {0.125, 0.25, 0.375});
  Array progre_prob = Array::of(width(), {1, 1, 1});
  double first = call(prevalence, progre_prob, 1.0, 0.25, 0.5);
  EXPECT_EQ(host().shutdown(), 1);
  EXPECT_EQ(call(prevalence, progre_prob, 1.0, 0.25, 0.5), first);
}

ORVEXT_BOTH_WIDTHS(Coprevalence);

class LifeExpectancy : public BoundaryTest {
 protected:
  double call(const std::vector<double>& mortality, const std::vector<double>& lengths, double elmcount) {
    Array m = Array::of(width(), mortality);
    Array d = Array::of(width(), lengths);
    double got = host().call(LIFE_EXPECTANCY, {&m, &d, elmcount});
    EXPECT_EQ(m.values(mortality.size()), held(width(), mortality));
    return got;
  }
};

TEST_P(LifeExpectancy, WorkedExample) {
  double got = call({0.1, 0.2}, {5}, 2);
  expect_result(width(), got, life_expectancy(held(width(), {0.1, 0.2}), {5}, 2));
  EXPECT_NEAR(got, 6.84, 0.005);
  EXPECT_TRUE(host().messages().empty());
}

struct LifeCase {
  const char* what;
  std::vector<double> mortality;
  std::vector<double> lengths;
  double elmcount;
  int n;  // the groups the expectation uses
};

TEST_P(LifeExpectancy, SingleWidthIsTheDoubleResultRoundedOnce) {
  const LifeCase cases[] = {
      {"one group", {0.25, 0.5}, {7}, 1, 1},
      {"elmcount below 1.5", {0.25, 0.5}, {7}, 1.25, 1},
      {"elmcount 2.5 is three groups", {0.5, 0.25, 0.125}, {1, 1}, 2.5, 3},
      {"fractional length", {0.5, 0.25}, {2.5}, 2, 2},
      {"zero length", {0.75, 0.5, 0.25}, {0, 2}, 3, 3},
      {"uneven", {0.0625, 0.1875, 0.3125, 0.0078125}, {3.5, 12.25, 40}, 4, 4},
      {"last mortality 0", {0.5, 0}, {2}, 2, 2},
      {"nobody left", {1.0, 0}, {2}, 2, 2},
      // Settled bound: elmcount 5 with two mortalities uses two groups.
      {"more groups than mortalities", {0.5, 0.25}, {1, 1, 1, 1}, 5, 2},
  };
  for (const LifeCase& c : cases) {
    SCOPED_TRACE(c.what);
    expect_result(width(), call(c.mortality, c.lengths, c.elmcount), life_expectancy(c.mortality, c.lengths, c.n));
  }
  EXPECT_TRUE(host().messages().empty());
}

TEST_P(LifeExpectancy, LastMortalityZeroIsPlusInfinity) {
  EXPECT_EQ(call({0.5, 0}, {2}, 2), INF);
}

// Settled: a walk that would not end is refused with a message.
TEST_P(LifeExpectancy, NonFiniteOrTooLongWalkGivesMissingAndAMessage) {
  EXPECT_EQ(call({0.5, 0.25}, {INF}, 2), NA);
  EXPECT_EQ(call({0.5, 0.25}, {1e30}, 2), NA);
  ASSERT_EQ(host().messages().size(), 2u);
  EXPECT_EQ(host().messages()[0].code, 5);
  EXPECT_EQ(host().messages()[0].text, "COMPUTE_LIFE_EXPECTANCY time_in_group lengths must be finite");
  EXPECT_EQ(host().messages()[1].text,
            "COMPUTE_LIFE_EXPECTANCY time_in_group lengths add up to more than 1000000 time units");
}

ORVEXT_BOTH_WIDTHS(LifeExpectancy);

}  // namespace
