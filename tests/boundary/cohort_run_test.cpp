// Aging chains driven as a model drives them, through the exports: a level
// POP with births at age 0 (inflow_at_0), migration into every group
// (COHORT CONTROL INFLOW) and deaths that the host computes and integrates
// into the level itself.
#include <cmath>
#include <numeric>

#include "boundary.h"

using namespace testhost;
using Vec = std::vector<double>;

namespace {

double sum(const Vec& v) { return std::accumulate(v.begin(), v.end(), 0.0); }

// The rounding of a host real of width w.
double in_width(Width w, double x) { return w == Width::Single ? static_cast<float>(x) : x; }

// A population model of four age groups of 5, 10, 15 and 20 years.  Each
// time step evaluates, in the host's order: COHORT SHIFT, the rates from the
// shifted level, COHORT CONTROL INFLOW with this step's births and
// migration; then the host integrates births, migration and deaths over dt.
struct PopulationModel {
  Host& host;
  Width w;
  double dt = 0.25;
  double birth_rate = 0.03;             // births per person per year
  Vec death_rate = {0, 0, 0, 0};        // deaths per person per year
  Vec migration_rate = {10, 20, 5, 0};  // arrivals per year
  Array pop = Array::of(w, {500, 900, 1200, 2000});
  Array tig = Array::of(w, {5, 10, 15, 20});
  Array migration = Array::of(w, migration_rate);

  double expected_change = 0;  // what the host integrated in all, in double
  double worst_step_gap = 0;   // largest |total after a shift − total before it|
  int shifts_that_aged = 0;    // shifts that changed the level's values
  int failed_controls = 0;     // control calls that answered NA

  double total() { return sum(pop.values(4)); }

  void step(int n) {
    double t = n * dt;
    host.set_time(t);
    double before = total();
    Vec unshifted = pop.values(4);
    host.call(SHIFT, {&pop});
    if (n > 0) worst_step_gap = std::max(worst_step_gap, std::fabs(total() - before));
    Vec p = pop.values(4);
    shifts_that_aged += p != unshifted;
    double births = in_width(w, birth_rate * sum(p));  // as the host passes it
    double result = host.call(CONTROL_INFLOW, {&pop, &tig, &migration, births, 0.0, 1.0});
    failed_controls += result == NA || result != p[0];
    Vec next = p;
    for (int k = 0; k < 4; ++k) {
      double flow = migration.get(k) - death_rate[k] * p[k] + (k == 0 ? births : 0);
      next[k] = p[k] + dt * flow;
      expected_change += in_width(w, next[k]) - p[k];
    }
    pop.set_values(next);
  }
};

}  // namespace

class CohortRun : public BoundaryTest {};

// With want_cum 1 the chain loses nobody: each shift hands back exactly the
// population the host integrated, and over the years the population changes
// by exactly the inflows (and, with deaths, by the flows), up to rounding.
TEST_P(CohortRun, AChainConservesThePopulationOverTheYears) {
  for (bool with_deaths : {false, true}) {
    SCOPED_TRACE(with_deaths ? "with deaths" : "inflows only");
    host().shutdown();
    PopulationModel m{host(), width()};
    host().set_dt(m.dt);
    if (with_deaths) m.death_rate = {0.01, 0.002, 0.005, 0.05};
    double start = m.total();
    const int steps = 30 * 4;  // thirty years
    for (int n = 0; n <= steps; ++n) m.step(n);
    m.host.set_time((steps + 1) * m.dt);
    double before = m.total();
    host().call(SHIFT, {&m.pop});
    m.worst_step_gap = std::max(m.worst_step_gap, std::fabs(m.total() - before));

    double tolerance = width() == Width::Double ? 1e-8 : 0.05;  // float level values hold ~7 digits
    EXPECT_EQ(m.failed_controls, 0);
    EXPECT_EQ(m.shifts_that_aged, steps);  // every shift after the first call moved people on
    EXPECT_LT(m.worst_step_gap, width() == Width::Double ? 1e-9 : 2e-3);
    EXPECT_NEAR(m.total(), start + m.expected_change, tolerance);
    // An independent check that the population really moved: births and
    // migration over thirty years, less the deaths.
    EXPECT_GT(m.total(), start + (with_deaths ? 0 : 30 * 35));
    EXPECT_TRUE(host().messages().empty());
  }
}

// Inflows that the host does not integrate are taken back by the next shift:
// the library's inflows are part of the level's change, not added to it.
TEST_P(CohortRun, InflowsTheHostDidNotIntegrateAreNotCounted) {
  host().set_dt(1);
  Array pop = Array::of(width(), {10, 20, 30});
  Array tig = Array::of(width(), {4, 4, 10});
  Array inflows = Array::of(width(), {2, 2, 2});
  host().call(SHIFT, {&pop});
  EXPECT_EQ(host().call(CONTROL_INFLOW, {&pop, &tig, &inflows, 3.0, 0.0, 1.0}), 10.0);
  host().set_time(1);
  host().call(SHIFT, {&pop});
  EXPECT_NEAR(sum(pop.values(3)), 60, 1e-9);
  // Group 0 [25, 35, 45, 55] / 16 lost the 5 of its inflows in proportion,
  // took its inflow of 2 evenly and aged: [3, 41/32, 51/32, 61/32].
  EXPECT_NEAR(pop.get(0), 3 + 153.0 / 32, 1e-9);
}

ORVEXT_BOTH_WIDTHS(CohortRun);

// The two builds from the same float-representable inputs: the layout and
// the fill are the same doubles, so one shift gives in the single build the
// double build's totals rounded to float.
TEST(CohortBothWidths, OneShiftGivesTheDoubleTotalsRoundedToFloat) {
  std::string error;
  const Library* lib_double = boundary::library(Width::Double, &error);
  ASSERT_NE(lib_double, nullptr) << error;
  const Library* lib_single = boundary::library(Width::Single, &error);
  ASSERT_NE(lib_single, nullptr) << error;
  lib_double->take_faults();
  lib_single->take_faults();

  auto run = [](const Library& lib) {
    Host host(lib);
    Width w = host.width();
    host.set_dt(0.5);
    host.set_time(0);
    Array pop = Array::of(w, {12, 30, 6, 40});
    Array tig = Array::of(w, {3, 3, 3, 10});
    Vec results;
    results.push_back(host.call(SHIFT, {&pop}));
    results.push_back(host.call(CONTROL, {&pop, &tig, 0.5, 0.0, 0.0}));
    pop.set_values({12 + 0.25 + 0.5, 30 - 1.25, 6 + 0.75, 40 - 2});  // births 0.5 × dt and host flows
    host.set_time(0.5);
    results.push_back(host.call(SHIFT, {&pop}));
    Vec totals = pop.values(4);
    results.insert(results.end(), totals.begin(), totals.end());
    EXPECT_TRUE(host.messages().empty());
    EXPECT_EQ(host.shutdown(), 1);
    return results;
  };
  Vec d = run(*lib_double);
  Vec s = run(*lib_single);
  ASSERT_EQ(d.size(), s.size());
  for (size_t i = 0; i < d.size(); ++i) EXPECT_EQ(s[i], static_cast<double>(static_cast<float>(d[i]))) << i;
  // The totals are not all float numbers already: the comparison has teeth.
  bool some_inexact = false;
  for (size_t i = 3; i < d.size(); ++i) some_inexact |= static_cast<float>(d[i]) != d[i];
  EXPECT_TRUE(some_inexact);
  EXPECT_TRUE(lib_double->take_faults().empty());
  EXPECT_TRUE(lib_single->take_faults().empty());
}
