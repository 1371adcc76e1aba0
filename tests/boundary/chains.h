// Running chains set up through the exports, as a model sets them up, and
// their elements read back with COHORT COUNT (one age step at a time).
#ifndef ORVEXT_BOUNDARY_CHAINS_H
#define ORVEXT_BOUNDARY_CHAINS_H

#include <cmath>
#include <vector>

#include "boundary.h"

namespace chains {

using testhost::Array;
using testhost::Host;

// COHORT SHIFT then COHORT CONTROL on level at the host's current time;
// returns the control call's result.
inline double start(Host& h, const Array& level, const Array& time_in_group, double inflow_at_0 = 0,
                    double elmcount = 0, double want_cum = 0) {
  h.call(testhost::SHIFT, {&level});
  return h.call(testhost::CONTROL, {&level, &time_in_group, inflow_at_0, elmcount, want_cum});
}

// A chain whose elements are exactly `elements` (youngest first, one per
// time step of every group but the last, then the last group's): COHORT
// CONTROL INIT with one initial group per element, each one time step long
// (the last as long as the last group), so that each element takes its
// initial value unchanged.  The level's values become the group sums.
inline double start_with_elements(Host& h, Array& level, const std::vector<double>& durations, double dt,
                                  const std::vector<double>& elements) {
  std::vector<double> init_durations(elements.size() - 1, dt);
  init_durations.push_back(durations.back());
  std::vector<double> sums;
  size_t j = 0;
  for (size_t k = 0; k + 1 < durations.size(); ++k) {
    double s = 0;
    for (int l = 0; l < static_cast<int>(durations[k] / dt + 0.5); ++l) s += elements[j++];
    sums.push_back(s);
  }
  sums.push_back(elements.back());
  for (size_t k = 0; k < sums.size(); ++k) level.set(k, sums[k]);
  Array tig = Array::of(h.width(), durations);
  Array init_lev = Array::of(h.width(), elements, 2);
  Array init_tig = Array::of(h.width(), init_durations, 2);
  h.call(testhost::SHIFT, {&level});
  return h.call(testhost::CONTROL_INIT, {&level, &tig, &init_lev, &init_tig, 0.0, 0.0, 0.0, 0.0});
}

// Every element of level's chain, youngest first, each counted over its own
// age step: [C + l dt, C + (l + 1) dt) inside group k, the last group over
// its whole length.
inline std::vector<double> elements_of(Host& h, const Array& level, const std::vector<double>& durations, double dt) {
  std::vector<double> e;
  double c = 0;
  for (size_t k = 0; k + 1 < durations.size(); ++k) {
    int n = static_cast<int>(durations[k] / dt + 0.5);
    for (int l = 0; l < n; ++l) e.push_back(h.call(testhost::COUNT, {&level, c + l * dt, c + (l + 1) * dt}));
    c += durations[k];
  }
  e.push_back(h.call(testhost::COUNT, {&level, c, c + durations.back()}));
  return e;
}

// The relative tolerance of a value that passed through the host's width.
inline double tolerance(testhost::Width w) { return w == testhost::Width::Double ? 1e-12 : 1e-6; }

}  // namespace chains

// A running chain of dt 1 with groups of 5, 5 and 10 years holding 10, 10
// and 7 people (5, 5 and 1 elements), laid out before each case.
class Chain5510 : public BoundaryTest {
 protected:
  void SetUp() override {
    BoundaryTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(chains::start(host(), pop, tig), 10.0);
  }
  testhost::Array pop = testhost::Array::of(width(), {10, 10, 7});
  testhost::Array tig = testhost::Array::of(width(), {5, 5, 10});
};

#endif
