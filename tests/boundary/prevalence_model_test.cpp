// A model-like run through the exports, both widths: a population chain
// running five years at dt 0.25, a prevalence target recomputed every step
// (it has its own COHORT SHIFT) and a condition chain of three rows, the
// second and third reached only by progression.  The host integrates
// deaths and births between the steps.
#include <cmath>

#include "chains.h"

using namespace testhost;

namespace {

const std::vector<double> DURATIONS{1, 1, 1, 5};  // elements 4, 4, 4, 1
constexpr double DT = 0.25;
constexpr double BIRTHS = 100;  // per year, into age 0
const std::vector<double> DEATHS{0.02, 0.01, 0.01, 0.05};

Array rows(Width w, int n, const std::vector<double>& v) {
  Array a(w, {n, 4}, {7, 1});
  a.set_values(v);
  return a;
}

}  // namespace

class PrevalenceModel : public BoundaryTest {};

TEST_P(PrevalenceModel, ConditionsStayWithinThePopulationAtEveryAgeStep) {
  Width w = width();
  host().set_dt(DT);
  Array pop = Array::of(w, {100, 100, 100, 400});
  Array tig = Array::of(w, DURATIONS);
  Array sick = Array::of(w, {0, 0, 0, 0});
  Array inc = Array::of(w, {0.1, 0.2, 0.3, 0.1});
  Array rem = Array::of(w, {0.05, 0.05, 0.05, 0.05});
  Array mort = Array::of(w, {0.01, 0.02, 0.02, 0.05});
  Array stage = rows(w, 3, std::vector<double>(12, 0));
  Array stage_inc = rows(w, 3, {0.1, 0.2, 0.3, 0.1, 0, 0, 0, 0, 0, 0, 0, 0});
  Array stage_rem = rows(w, 3, {0.05, 0.05, 0.05, 0.05, 0.1, 0.1, 0.1, 0.1, 0.02, 0.02, 0.02, 0.02});
  Array stage_prog = rows(w, 3, {0.3, 0.4, 0.5, 0.3, 0.2, 0.3, 0.4, 0.2, 0, 0, 0, 0});
  Array stage_mort = rows(w, 3, {0.01, 0.02, 0.02, 0.05, 0.05, 0.05, 0.1, 0.1, 0.2, 0.2, 0.3, 0.3});
  auto row = [](const Array& a, int r) { return a.view(4 * r, {3, 4}, {7, 1}); };

  for (int step = 0; step <= 20; ++step) {
    double t = step * DT;
    host().set_time(t);
    // The model's equations at time t, in the host's order.
    host().call(SHIFT, {&pop});
    host().call(CONTROL, {&pop, &tig, BIRTHS, 0.0, 0.0});
    host().call(SHIFT, {&sick});
    double sick_total = host().call(SS_PREVALENCE, {&sick, &pop, &inc, &rem, &mort, &tig, 0.0});
    std::vector<double> stage_totals;
    for (int r = 0; r < 3; ++r) {
      Array s = row(stage, r);
      host().call(SHIFT, {&s});
    }
    for (int r = 0; r < 3; ++r) {
      Array s = row(stage, r), i = row(stage_inc, r), m = row(stage_rem, r), p = row(stage_prog, r),
            d = row(stage_mort, r);
      stage_totals.push_back(host().call(SSMC_PREVALENCE, {&s, &pop, &i, &m, &p, &d, &tig}));
    }
    ASSERT_TRUE(host().messages().empty()) << host().messages()[0].text << " at time " << t;

    // Age step by age step: no chain turns negative, and the conditions
    // together hold no more than the population.
    std::vector<double> p = chains::elements_of(host(), pop, DURATIONS, DT);
    std::vector<double> s = chains::elements_of(host(), sick, DURATIONS, DT);
    std::vector<std::vector<double>> st;
    for (int r = 0; r < 3; ++r) st.push_back(chains::elements_of(host(), row(stage, r), DURATIONS, DT));
    for (size_t j = 0; j < p.size(); ++j) {
      double eps = 1e-6 * (1 + p[j]);
      EXPECT_GE(p[j], 0) << "time " << t << " element " << j;
      EXPECT_GE(s[j], -eps) << "time " << t << " element " << j;
      EXPECT_LE(s[j], p[j] + eps) << "time " << t << " element " << j;
      double all = 0;
      for (int r = 0; r < 3; ++r) {
        EXPECT_GE(st[r][j], -eps) << "time " << t << " row " << r << " element " << j;
        all += st[r][j];
      }
      EXPECT_LE(all, p[j] + eps) << "time " << t << " element " << j;
      EXPECT_NEAR(all, s[j], eps) << "row 0 had the sick's rates; rows 1 and 2 only moved people on";
    }
    EXPECT_GT(stage_totals[1], 0);
    EXPECT_GT(stage_totals[2], 0);
    // What rows 1 and 2 hold was taken out of the rows before them: the
    // rows' values add up to the sick's, group by group.
    double rows_total = 0;
    for (int k = 0; k < 4; ++k) {
      double sum = stage.get(k) + stage.get(4 + k) + stage.get(8 + k);
      EXPECT_NEAR(sum, sick.get(k), 1e-5 * (1 + sick.get(k))) << "time " << t << " group " << k;
      rows_total += sum;
    }
    EXPECT_NEAR(rows_total, sick_total, 1e-5 * sick_total);
    if (::testing::Test::HasFailure()) return;

    // The host integrates its flows to t + dt: births into group 0, deaths.
    for (int k = 0; k < 4; ++k) {
      double v = pop.get(k);
      pop.set(k, v + DT * ((k == 0 ? BIRTHS : 0) - DEATHS[k] * v));
    }
  }
}

ORVEXT_BOTH_WIDTHS(PrevalenceModel);
