// COHORT ADJUST through the exports, both widths: a running chain of dt 1,
// groups 5, 5, 10 holding 10, 10, 7 (2 per element in the first two groups,
// the last group draining a tenth per step), nothing entering at age 0.
#include "chains.h"

using namespace testhost;

namespace {

// NA_VALUE's bits in a width.
uint64_t na_bits(Width w) { return w == Width::Double ? 0xC6D0000000000000ull : 0xF6800000ull; }

}  // namespace

class CohortAdjustBoundary : public Chain5510 {};

TEST_P(CohortAdjustBoundary, TheNextShiftStartsFromTheData) {
  Array data = Array::of(width(), {NA, NA, 17});
  EXPECT_EQ(host().call(ADJUST, {&pop, &data}), 1.0);
  EXPECT_EQ(pop.values(3), (std::vector<double>{10, 10, 7}));  // nothing moves before the shift
  host().set_time(1);
  host().call(SHIFT, {&pop});
  // The last group starts from 17: it takes half the element leaving group 1
  // (durations 5 / 10) and keeps nine tenths of its own.
  std::vector<double> v = pop.values(3);
  EXPECT_NEAR(v[0], 8, 1e-12);
  EXPECT_NEAR(v[1], 10, 1e-12);
  EXPECT_NEAR(v[2], 2 * 0.5 + 0.9 * 17, 1e-5);
  // Applied once: the shift after that does not apply it again.
  host().set_time(2);
  host().call(SHIFT, {&pop});
  EXPECT_NEAR(pop.get(2), 2 * 0.5 + 0.9 * v[2], 1e-5);
}

TEST_P(CohortAdjustBoundary, ShiftsFirstWhenCalledAtANewTime) {
  host().set_time(1);
  Array data = Array::of(width(), {NA, 20, NA});
  EXPECT_EQ(host().call(ADJUST, {&pop, &data}), 1.0);
  std::vector<double> shifted = pop.values(3);  // the shift due at time 1 ran inside the call
  EXPECT_NEAR(shifted[0], 8, 1e-12);
  EXPECT_NEAR(shifted[2], 2 * 0.5 + 0.9 * 7, 1e-5);
  host().call(SHIFT, {&pop});  // nothing left to do at this time
  EXPECT_EQ(pop.values(3), shifted);
  host().set_time(2);
  host().call(SHIFT, {&pop});
  // Group 1 held 20 (not 10) before this shift: in proportion, 4 per element.
  // It passes 4 on to the last group (half of it counts there) and takes in
  // group 0's oldest element, 2.
  EXPECT_NEAR(pop.get(1), 4 * 4 + 2, 1e-5);
}

TEST_P(CohortAdjustBoundary, MissingDataAreTheExactNaBitsOnly) {
  Array missing = Array::of(width(), {0, 0, 0});
  for (int k = 0; k < 3; ++k) missing.set_bits(k, na_bits(width()));
  EXPECT_EQ(host().call(ADJUST, {&pop, &missing}), 0.0);
  host().set_time(1);
  EXPECT_EQ(host().call(ADJUST, {&pop, &missing}), 0.0);
  EXPECT_EQ(pop.values(3), (std::vector<double>{10, 10, 7}));  // no shift made either

  Array near = Array::of(width(), {0, 0, 0});
  for (int k = 0; k < 3; ++k) near.set_bits(k, na_bits(width()));
  near.set_bits(1, na_bits(width()) ^ 1);
  EXPECT_EQ(host().call(ADJUST, {&pop, &near}), 1.0);
  EXPECT_TRUE(host().messages().empty());
}

TEST_P(CohortAdjustBoundary, ReadsDataOnlyAsFarAsTheirLastSubscript) {
  // Two data values for three groups: the third group has none, and the
  // guard bytes after the data are never taken for a value.
  Array two_missing = Array::of(width(), {NA, NA});
  EXPECT_EQ(host().call(ADJUST, {&pop, &two_missing}), 0.0);
  Array two = Array::of(width(), {4, NA});
  EXPECT_EQ(host().call(ADJUST, {&pop, &two}), 1.0);
  host().set_time(1);
  host().call(SHIFT, {&pop});
  EXPECT_NEAR(pop.get(2), 2 * 0.5 + 0.9 * 7, 1e-5);  // the last group was not adjusted
}

// The three argument messages, in their order, with or without a running
// chain: sent as they are, NA_VALUE, the level's first value not marked.
TEST_P(CohortAdjustBoundary, RefusesUnusableArgumentsOnEveryPath) {
  struct Case { int16_t level_subs, data_subs; int32_t data_family; const char* text; } cases[] = {
      {0, 0, 1, "LHS must be subscripted"},
      {1, 0, 1, "data argument must be subscripted"},
      {1, 1, 2, "data and level must have same final subscript"},
  };
  Array idle = Array::of(width(), {10, 10, 7});  // no chain at all
  for (Array* level : {&pop, &idle}) {
    for (const Case& c : cases) {
      host().clear_messages();
      Array data = Array::of(width(), {1, 2, 3}, c.data_family);
      level->set_n_subscripts(c.level_subs);
      data.set_n_subscripts(c.data_subs);
      host().watch(level);
      EXPECT_EQ(host().call(ADJUST, {level, &data}), NA) << c.text;
      level->set_n_subscripts(1);
      ASSERT_EQ(host().messages().size(), 1u) << c.text;
      EXPECT_EQ(host().messages()[0].text, c.text);
      EXPECT_EQ(host().messages()[0].code, 5);
      EXPECT_EQ(level->values(3), (std::vector<double>{10, 10, 7}));
    }
  }
  Array data = Array::of(width(), {1, 2, 3});
  EXPECT_EQ(host().call(ADJUST, {&idle, &data}), 0.0);  // usable, nothing to adjust
}

ORVEXT_BOTH_WIDTHS(CohortAdjustBoundary);
