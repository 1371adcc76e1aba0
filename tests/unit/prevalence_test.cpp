// The two prevalence computations on hand-built records: the worked
// examples, the choice between incidence and progression, and the rules of
// the carried fraction (its single clamp, empty groups, empty age steps).
#include <cmath>

#include "prevalence_support.h"

namespace {

using unit::expect_digits;
using unit::build_record;
using unit::HostVector;

class Prevalence : public unit::PrevalenceTest {};

// The digits given for the worked examples, and the unit of their last digit.
const std::vector<double> SS_ELEMENTS{0, 6.75, 11.4, 14.2, 15.5, 17.3, 255};
const std::vector<double> SS_ELEMENT_UNITS{1e-9, 0.01, 0.1, 0.1, 0.1, 0.1, 1};
const std::vector<double> SS_VALUES{32.4, 32.8, 255};
const std::vector<double> SS_VALUE_UNITS{0.1, 0.1, 1};

TEST_F(Prevalence, IncidenceWorkedExample) {
  population();
  CohortRecord* rec = steady(target.values.data());
  double result = ss(target);
  expect_digits(unit::conveyor_of(rec), SS_ELEMENTS, SS_ELEMENT_UNITS);
  expect_digits(unit::widened(target.values, 0, 3), SS_VALUES, SS_VALUE_UNITS);
  EXPECT_NEAR(result, 320, 0.5);
  // The values are the totals rounded to the host's width; the result is
  // the sum of the unrounded totals, in group order.
  std::vector<double> totals = unit::totals_of(rec);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(target[k], static_cast<HostReal>(totals[k]));
  EXPECT_EQ(result, (totals[0] + totals[1]) + totals[2]);
  EXPECT_EQ(rec->state, COHORT_STEADY_REGISTERED);
  EXPECT_TRUE(sent().empty());
#ifndef ORVEXT_SINGLE
  // The double build follows the stated order of operations to the last bit
  // but for the 200 steps' rounding.
  std::vector<double> exact{0.0, 6.75, 11.397374999999998, 14.22106975488281, 15.46520662403723, 17.32937068300167,
                            254.77706327927189};
  for (int j = 0; j < 7; ++j) EXPECT_NEAR(unit::conveyor_of(rec)[j], exact[j], 1e-12 * (1 + exact[j])) << j;
#endif
}

TEST_F(Prevalence, ProgressionWorkedExampleOfTwoRows) {
  CohortRecord* pop_rec = population();
  CohortRecord* row0 = steady(row_key(0));
  CohortRecord* row1 = steady(row_key(1));
  double result0 = ssmc(0);
  EXPECT_NEAR(result0, 320, 0.5);  // row 0 has incidence: the incidence computation
  expect_digits(unit::widened(condition.values, 0, 3), SS_VALUES, SS_VALUE_UNITS);
  std::vector<double> row0_totals = unit::totals_of(row0);

  double result1 = ssmc(1);
  expect_digits(unit::conveyor_of(row1), {0, 0, 0.3, 0.73, 1.17, 1.83, 57.7},
                {1e-9, 1e-9, 1e-6, 0.01, 0.01, 0.01, 0.1});
  expect_digits(unit::widened(condition.values, 3, 3), {1.03, 3.00, 57.7}, {0.01, 0.01, 0.1});
  EXPECT_NEAR(result1, 61.8, 0.05);
  expect_digits(unit::widened(condition.values, 0, 3), {31.3, 29.8, 197}, {0.1, 0.1, 1});

  // What row 1 holds was taken out of row 0's totals, and each row's values
  // are its record's totals.
  std::vector<double> t0 = unit::totals_of(row0), t1 = unit::totals_of(row1);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(t0[k], row0_totals[k] - t1[k]);
    EXPECT_EQ(condition[k], static_cast<HostReal>(t0[k]));
    EXPECT_EQ(condition[3 + k], static_cast<HostReal>(t1[k]));
  }
  EXPECT_EQ(result1, (t1[0] + t1[1]) + t1[2]);
  EXPECT_EQ(unit::conveyor_of(pop_rec), unit::EXAMPLE_POPULATION);  // the population is only read
  EXPECT_EQ(row0->state, COHORT_STEADY_REGISTERED);
  EXPECT_EQ(row1->state, COHORT_STEADY_REGISTERED);
  EXPECT_TRUE(sent().empty());
}

TEST_F(Prevalence, IncidenceInAnyGroupChoosesTheIncidenceComputation) {
  population();
  CohortRecord* row0 = steady(row_key(0));
  CohortRecord* row1 = steady(row_key(1));
  ssmc(0);
  std::vector<double> row0_after = unit::conveyor_of(row0);
  std::vector<HostReal> values_after = condition.values;
  // Incidence in one group only; a progression rate of NaN would show if read.
  incidence2.values[3 + 1] = 0.4;
  for (int k = 0; k < 3; ++k) progression2.values[k] = NAN;
  double result = ssmc(1);
  EXPECT_FALSE(std::isnan(result));
  EXPECT_EQ(unit::conveyor_of(row1)[0], 0.0);
  EXPECT_GT(unit::totals_of(row1)[1], 0.0);
  EXPECT_EQ(unit::conveyor_of(row0), row0_after);  // the prior row is left as it was
  EXPECT_EQ(unit::widened(condition.values, 0, 3), unit::widened(values_after, 0, 3));
}

TEST_F(Prevalence, ZeroAndNanIncidenceBothCountAsNone) {
  population();
  steady(row_key(0));
  CohortRecord* row1 = steady(row_key(1));
  ssmc(0);
  incidence2.values[3] = -0.0;
  incidence2.values[4] = NAN;
  double result = ssmc(1);
  EXPECT_NEAR(result, 61.8, 0.05);  // the progression computation ran
  EXPECT_NEAR(unit::conveyor_of(row1)[2], 0.3, 1e-6);
}

TEST_F(Prevalence, NoProgressionMovesNobody) {
  population();
  CohortRecord* row0 = steady(row_key(0));
  CohortRecord* row1 = steady(row_key(1));
  ssmc(0);
  std::vector<double> row0_elements = unit::conveyor_of(row0);
  std::vector<double> row0_totals = unit::totals_of(row0);
  for (int k = 0; k < 3; ++k) condition.values[k] = -7;  // rewritten from the unchanged totals
  for (int k = 0; k < 3; ++k) progression2.values[k] = 0;
  EXPECT_EQ(ssmc(1), 0.0);
  EXPECT_EQ(unit::conveyor_of(row1), std::vector<double>(7, 0.0));
  EXPECT_EQ(unit::conveyor_of(row0), row0_elements);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(condition[k], static_cast<HostReal>(row0_totals[k]));
}

// An empty age step moves nobody but counts as wholly in the prior
// condition; an empty last population group leaves the prior's element.
TEST_F(Prevalence, EmptyAgeStepsMoveNobody) {
  CohortRecord* pop_rec = population();
  CohortRecord* row0 = steady(row_key(0));
  CohortRecord* row1 = steady(row_key(1));
  ssmc(0);
  cohort_conveyor(pop_rec)[3] = 0;
  cohort_conveyor(pop_rec)[6] = 0;
  double prior3 = cohort_conveyor(row0)[3];
  double prior6 = cohort_conveyor(row0)[6];
  ssmc(1);
  EXPECT_EQ(cohort_conveyor(row1)[3], 0.0);
  EXPECT_EQ(cohort_conveyor(row1)[6], 0.0);
  EXPECT_EQ(cohort_conveyor(row0)[3], prior3);
  EXPECT_EQ(cohort_conveyor(row0)[6], prior6);
  EXPECT_GT(cohort_conveyor(row1)[4], 0.0);  // r = 1 at the empty step fed t
}

TEST_F(Prevalence, ARowTakesNoMoreOfAnAgeStepThanThePriorHeld) {
  population();
  CohortRecord* row0 = steady(row_key(0));
  CohortRecord* row1 = steady(row_key(1));
  // Fast progression and a prior row that holds little: t is capped at r.
  for (int k = 0; k < 3; ++k) progression2.values[k] = 6;  // c = 1.5: t overshoots r
  ssmc(0);
  std::vector<double> before = unit::conveyor_of(row0);
  ssmc(1);
  std::vector<double> after = unit::conveyor_of(row0), moved = unit::conveyor_of(row1);
  for (int j = 0; j < 7; ++j) {
    EXPECT_GE(after[j], -1e-12 * before[j]) << j;
    EXPECT_LE(moved[j], before[j] * (1 + 1e-12)) << j;
  }
}

// The one clamp comes after the retention step: an incidence step above 1
// lifts p above 1 and the next element above its population element; a
// retention below 0 makes p negative.
TEST_F(Prevalence, TheFractionIsClampedOnlyFromAboveAfterRetention) {
  population();
  CohortRecord* rec = steady(target.values.data());
  incidence.values = {8, 0, 0};  // b = 2 per step
  remission.values = {0, 0, 0};
  mortality.values = {0, 0, 0};
  ss(target);
  std::vector<double> e = unit::conveyor_of(rec);
  EXPECT_EQ(e[1], 2 * 90.0);  // p = 0 + 1 × 2
  EXPECT_EQ(e[2], 80 * (1 + (1 - 1.0) * 2));  // p clamped to 1 after retention, then + 0

  mortality.values = {12, 0, 0};  // a = 1 - 3: p turns negative
  incidence.values = {0.4, 0, 0};
  ss(target);
  e = unit::conveyor_of(rec);
  EXPECT_GT(e[1], 0.0);
  EXPECT_LT(e[2], 0.0);
}

TEST_F(Prevalence, EmptyGroupsPassTheFractionOn) {
  build_record(pop.values.data(), {{1, 0.1, 1}, {4, 0, 1}}, COHORT_ACTIVE, {100, 90, 80, 70, 400});
  CohortRecord* rec = build_record(target.values.data(), {{1, 0.1, 1}, {4, 0, 1}}, COHORT_STEADY_REGISTERED);
  incidence.values = {0.3, 50, 0.2};  // the empty group's rates are never used
  double with_empty = ss(target);
  EXPECT_EQ(rec->groups[1].total, 0.0);
  EXPECT_EQ(target[1], 0.0);
  incidence.values[1] = 0.5;
  EXPECT_EQ(ss(target), with_empty);
}

TEST_F(Prevalence, NoIncidenceAnywhereGivesZero) {
  population();
  CohortRecord* rec = steady(target.values.data());
  incidence.values = {0, 0, 0};
  EXPECT_EQ(ss(target), 0.0);
  EXPECT_EQ(unit::conveyor_of(rec), std::vector<double>(7, 0.0));
  EXPECT_EQ(target.values, (std::vector<HostReal>{0, 0, 0}));
}

// A population of more groups than the target is read by the target's
// layout: the target's last group takes the population group of its index.
TEST_F(Prevalence, ALongerPopulationIsReadByTheTargetsLayout) {
  build_record(pop.values.data(), {{1, 0.5, 1, 1}, {4, 2, 4, 1}}, COHORT_ACTIVE,
               {100, 90, 80, 70, 60, 50, 400, 1, 1, 1, 1});
  CohortRecord* rec = steady(target.values.data());
  EXPECT_NEAR(ss(target), 320, 0.5);
  EXPECT_NEAR(unit::conveyor_of(rec)[6], 255, 0.5);
}

}  // namespace
