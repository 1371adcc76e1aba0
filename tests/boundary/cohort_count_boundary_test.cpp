// COHORT COUNT through the exports, both widths, on a chain that COHORT
// CONTROL laid out and filled: dt 1, groups 5, 5, 10 holding 10, 10 and 7,
// which the fill spreads flat over the first two groups (2 per element).
#include <cmath>

#include "chains.h"

using namespace testhost;

class CohortCountBoundary : public Chain5510 {};

TEST_P(CohortCountBoundary, CountsBetweenTwoAges) {
  struct Case { double from, to, want; } cases[] = {
      {0, 5, 10},        {0, 20, 27},     {0, 1000, 27},   {5, 10, 10},  {0, 10, 20},
      {10, 14.9, 0},     {10, 15, 7},     {2.4, 2.6, 2},   {4.4, 5, 2},  {4.5, 5, 0},
      {9.6, 12, 0},      {20, 25, 0},     {-1.4, 3, 6},    {-7, 3, 6},   {-10, -3, 0},
      {2.5, 7.5, 10},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(host().call(COUNT, {&pop, c.from, c.to}), c.want, 1e-12 * 27) << c.from << " .. " << c.to;
  EXPECT_TRUE(host().messages().empty());
  EXPECT_EQ(pop.values(3), (std::vector<double>{10, 10, 7}));
}

TEST_P(CohortCountBoundary, AnswersNaWithoutAMessage) {
  Array unseen = Array::of(width(), {1, 2, 3});
  Array registered = Array::of(width(), {1, 2, 3});
  host().call(SHIFT, {&registered});
  EXPECT_EQ(host().call(COUNT, {&unseen, 0.0, 5.0}), NA);
  EXPECT_EQ(host().call(COUNT, {&registered, 0.0, 5.0}), NA);
  EXPECT_EQ(host().call(COUNT, {&pop, 3.0, 3.0}), NA);
  EXPECT_EQ(host().call(COUNT, {&pop, 4.0, 3.0}), NA);
  EXPECT_EQ(host().call(COUNT, {&pop, 20.5, 30.0}), NA);
  EXPECT_EQ(host().call(COUNT, {&pop, NAN, 3.0}), NA);
  EXPECT_TRUE(host().messages().empty());
  EXPECT_EQ(unseen.values(3), (std::vector<double>{1, 2, 3}));
}

ORVEXT_BOTH_WIDTHS(CohortCountBoundary);
