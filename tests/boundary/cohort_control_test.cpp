// The COHORT CONTROL family and COHORT SHIFT through the exports, on both
// widths: every message with its marking rule, the first call's layout and
// fill as a shift then shows them, the per-call settings, source links.
#include <cmath>
#include <limits>
#include <optional>

#include "boundary.h"

using namespace testhost;
using Vec = std::vector<double>;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One call of a control function, with the arrays it names.  Vectors left
// empty are given as {1, 1, 1} of the level's family when the function has
// that argument.
struct ControlCall {
  Fn fn = CONTROL;
  Vec level = {10, 20, 30};
  Vec time_in_group = {4, 4, 10};
  Vec init_lev, init_time_in_group, inflow_everywhere, source_lev;
  double inflow_at_0 = 0, elmcount = 0, init_elmcount = 0, want_cum = 1;
};

// Values that follow from a fill agree with the exact fractions up to the
// rounding of the fill's double arithmetic (and are exact once rounded to
// float).
void expect_near(const Vec& actual, const Vec& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-9) << "element " << i;
}

}  // namespace

class CohortControl : public BoundaryTest {
 protected:
  Array array(const Vec& v, int32_t family = 1) { return Array::of(width(), v, family); }

  // Calls fn with the arrays given, in catalogue order.
  double call(Fn fn, Array& level, Array& tig, Array* init_lev, Array* init_tig, Array* inflow, Array* source,
              double inflow_at_0, double elmcount, double init_elmcount, double want_cum) {
    switch (fn) {
      case CONTROL:
        return host().call(fn, {&level, &tig, inflow_at_0, elmcount, want_cum});
      case CONTROL_INIT:
        return host().call(fn, {&level, &tig, init_lev, init_tig, inflow_at_0, elmcount, init_elmcount, want_cum});
      case CONTROL_INFLOW:
        return host().call(fn, {&level, &tig, inflow, inflow_at_0, elmcount, want_cum});
      default:
        return host().call(fn, {&level, &tig, inflow, source, inflow_at_0, elmcount, want_cum});
    }
  }
  double shift(Array& level) { return host().call(SHIFT, {&level}); }
  double control(Array& level, Array& tig, double inflow_at_0, double want_cum) {
    return host().call(CONTROL, {&level, &tig, inflow_at_0, 0.0, want_cum});
  }
  double inflow(Array& level, Array& tig, Array& inflow_everywhere, double inflow_at_0, double want_cum) {
    return host().call(CONTROL_INFLOW, {&level, &tig, &inflow_everywhere, inflow_at_0, 0.0, want_cum});
  }
  double transfer(Array& level, Array& tig, Array& inflow_everywhere, Array& source, double inflow_at_0,
                  double want_cum) {
    return host().call(CONTROL_TRANSFER, {&level, &tig, &inflow_everywhere, &source, inflow_at_0, 0.0, want_cum});
  }
};

// Every message of the family, as the modeller sees it.  Those sent through
// the error report leave the level's first value +infinity after the
// message; the fill's message goes straight to the host and marks nothing.
TEST_P(CohortControl, EveryMessageIsSentVerbatimWithItsMarkingRule) {
  struct Case {
    const char* text;
    bool marked;
    ControlCall c;
    bool shifted = true;           // the level has its COHORT SHIFT
    bool source_shifted = true;    // the source has its COHORT SHIFT
    int16_t level_subscripts = 1;  // n_subscripts of the level
    int16_t tig_subscripts = 1;
    int32_t tig_family = 1, inflow_family = 1, source_family = 1, init_family = 2, init_tig_family = 2;
    int16_t init_lev_subscripts = 1, init_tig_subscripts = 1;
    double dt = 1;
  };
  std::vector<Case> cases;
  auto add = [&](const char* text, bool marked, auto&& edit) {
    Case k{text, marked, {}};
    edit(k);
    cases.push_back(k);
  };
  const char* no_shift = "You must have a COHORT SHIFT function for the shifting level";
  for (Fn fn : {CONTROL, CONTROL_INIT, CONTROL_INFLOW, CONTROL_TRANSFER})
    add(no_shift, true, [&](Case& k) { k.c.fn = fn; k.shifted = false; });
  add("You must have a COHORT SHIFT function for the source level", true,
      [](Case& k) { k.c.fn = CONTROL_TRANSFER; k.source_shifted = false; });
  add("Must have at least 1 subscripts for level to use this function", true,
      [](Case& k) { k.level_subscripts = 0; });
  add("For COHORT_CONTROL... time_in_group must have at elast 1 subscripts", true,
      [](Case& k) { k.tig_subscripts = 0; });
  add("For COHORT_CONTROL... time_in_group must have same final(0) subscript as Level", true,
      [](Case& k) { k.tig_family = 9; });
  add("For COHORT_CONTROL... inflow_everywhere must have same final(0) subscript as Level", true,
      [](Case& k) { k.c.fn = CONTROL_INFLOW; k.inflow_family = 9; });
  add("For COHORT_CONTROL... source_lev must have same final(0) subscript as Level", true,
      [](Case& k) { k.c.fn = CONTROL_TRANSFER; k.source_family = 9; });
  add("For COHORT_CONTROL... init_lev must be subscripted", true,
      [](Case& k) { k.c.fn = CONTROL_INIT; k.init_lev_subscripts = 0; });
  add("For COHORT_CONTROL... init_time_in_group must be subscripted", true,
      [](Case& k) { k.c.fn = CONTROL_INIT; k.init_tig_subscripts = 0; });
  add("For COHORT_CONTROL... init_time_in_group must have same final subscript as init_lev", true,
      [](Case& k) { k.c.fn = CONTROL_INIT; k.init_tig_family = 3; });
  add("For COHORT_CONTROL... Level must contain at least 2 groups", true,
      [](Case& k) { k.c.level = {10}; k.c.time_in_group = {4}; });
  add("For COHORT_CONTROL... Level must contain at least 2 groups", true, [](Case& k) { k.c.elmcount = 1.2; });
  add("For COHORT_CONTROL... init_lev must contain more groups than lev", true, [](Case& k) {
    k.c.fn = CONTROL_INIT;
    k.c.init_lev = {10, 20};
    k.c.init_time_in_group = {4, 14};
  });
  auto tiling = [&](const char* text, Vec init_tig, double dt = 1) {
    add(text, true, [=](Case& k) {
      k.c.fn = CONTROL_INIT;
      k.c.time_in_group = {5, 5, 10};
      k.c.init_time_in_group = init_tig;
      k.c.init_lev = Vec(init_tig.size(), 1.0);
      k.dt = dt;
    });
  };
  tiling("For COHORT_CONTROL... init_time_in_group must divide into time_in_group", {3, 3, 4, 10});
  tiling("For COHORT_CONTROL... init_time_in_group or time_in_group not time_step multiples", {2.5, 2.5, 5, 10}, 2);
  tiling("For COHORT_CONTROL... init_time_in_group total longer than time_in_group", {5, 5, 10, 5});
  tiling("For COHORT_CONTROL... init_time_in_group total shorter than time_in_group", {1, 1, 1, 1, 1, 5});
  add("For COHORT_CONTROL... time step must be positive and finite", true, [](Case& k) { k.dt = 0; });
  add("For COHORT_CONTROL... time_in_group has fewer values than Level has groups", true,
      [](Case& k) { k.c.time_in_group = {4, 4}; });
  add("For COHORT_CONTROL... internal error ", false, [](Case& k) { k.c.time_in_group = {4, kNaN, 10}; });

  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    host().shutdown();
    host().clear_messages();
    host().set_dt(k.dt);
    const ControlCall& c = k.c;
    Array level = array(c.level);
    level.set_n_subscripts(k.level_subscripts);
    Array tig = array(c.time_in_group, k.tig_family);
    tig.set_n_subscripts(k.tig_subscripts);
    Vec ones(c.level.size(), 1.0);
    Array init_lev = array(c.init_lev.empty() ? Vec{4, 6, 8, 8, 50} : c.init_lev, k.init_family);
    init_lev.set_n_subscripts(k.init_lev_subscripts);
    Array init_tig = array(c.init_time_in_group.empty() ? Vec{2, 2, 2, 2, 10} : c.init_time_in_group,
                           k.init_tig_family);
    init_tig.set_n_subscripts(k.init_tig_subscripts);
    Array inflow = array(ones, k.inflow_family);
    Array source = array(ones, k.source_family);
    if (k.shifted) shift(level);
    if (k.source_shifted) shift(source);
    host().watch(&level);
    Vec before = level.values(c.level.size());
    EXPECT_EQ(call(c.fn, level, tig, &init_lev, &init_tig, &inflow, &source, c.inflow_at_0, c.elmcount,
                   c.init_elmcount, c.want_cum),
              NA);
    ASSERT_EQ(host().messages().size(), 1u);
    EXPECT_EQ(host().messages()[0].code, 5);
    EXPECT_EQ(host().messages()[0].text, k.text);
    EXPECT_EQ(host().messages()[0].watched, before[0]);
    Vec after = before;
    if (k.marked) after[0] = kInf;
    EXPECT_EQ(level.values(c.level.size()), after);
    EXPECT_EQ(source.values(ones.size()), ones);  // the source is never marked
  }
}

// The first call lays the chain out and fills it; one shift without flows
// shows the fill: [25/16 .. 55/16 | 65/16 .. 95/16 | 30] aged by one.
TEST_P(CohortControl, TheFirstCallLaysOutAndFillsTheChain) {
  Array level = array({10, 20, 30});
  Array tig = array({4, 4, 10});
  EXPECT_EQ(shift(level), 10.0);
  EXPECT_EQ(control(level, tig, 0, 1), 10.0);
  EXPECT_EQ(level.values(3), (Vec{10, 20, 30}));  // the call itself writes nothing
  host().set_time(1);
  EXPECT_NEAR(shift(level), (25.0 + 35 + 45) / 16, 1e-9);
  expect_near(level.values(3), {105.0 / 16, (55.0 + 65 + 75 + 85) / 16, 30 + 95.0 / 16});
  EXPECT_TRUE(host().messages().empty());
}

// Settings are amounts per time step and are the last thing a call does; a
// later call with new values does not fill again.
TEST_P(CohortControl, LaterCallsOnlyChangeTheSettings) {
  host().set_dt(0.5);
  Array level = array({10, 20, 30});
  Array tig = array({4, 4, 10});
  Array none = array({0, 0, 0});
  Array inflows = array({2, 0, 1});
  shift(level);
  // Nothing flows in at the first call: the ramp fill, flat for zero inflows:
  // 1.25 × 8 | 2.5 × 8 | 30.
  EXPECT_EQ(inflow(level, tig, none, 0, 1), 10.0);
  level.set_values({14, 21, 35});  // what a refill would see
  EXPECT_EQ(inflow(level, tig, inflows, 3, 1), 10.0);
  // The host integrates the library's inflows over the step: births 1.5 and
  // 1, 0, 0.5 into the groups.
  level.set_values({10 + 1.5 + 1, 20, 30 + 0.5});
  host().set_time(0.5);
  shift(level);
  // [1.5, 1.375 × 7 | 1.375, 2.5 × 7 | 30.5 + 2.5]
  EXPECT_EQ(level.values(3), (Vec{1.5 + 7 * 1.375, 1.375 + 7 * 2.5, 33}));
  EXPECT_EQ(inflow(level, tig, inflows, 3, 1), 1.5 + 7 * 1.375);  // the total after the shift
}

// The source's own first call comes after the linking call in the same time
// step, replacing the record the link was made to; the next shift shapes the
// inflow by the source's chain as it is then.
TEST_P(CohortControl, ASourceLaidOutAfterTheLinkShapesTheNextShift) {
  Array pop = array({10, 20, 30});
  Array src = array({10, 20, 30});
  Array tig = array({4, 4, 10});
  Array inflows = array({5, 0, 0});
  shift(pop);
  shift(src);
  EXPECT_EQ(transfer(pop, tig, inflows, src, 1, 1), 10.0);  // source only registered: the profile fill
  EXPECT_EQ(control(src, tig, 0, 1), 10.0);                 // its record is replaced by its layout
  host().set_time(1);
  pop.set_values({10 + 1 + 5, 20, 30});
  shift(pop);
  // Group 0 gets s × 5 / 10 on top of [25, 35, 45, 55] / 16, then ages.
  expect_near(pop.values(3), {1 + (75.0 + 105 + 135) / 32, (165.0 + 130 + 150 + 170) / 32, 30 + 95.0 / 16});
  EXPECT_TRUE(host().messages().empty());
}

// A level named as its own source: the fill sees the level's new record as
// the source (the even fill) and the link is the level's current record.
TEST_P(CohortControl, ALevelCanBeItsOwnSource) {
  Array pop = array({10, 20, 30});
  Array tig = array({4, 4, 10});
  Array inflows = array({4, 0, 0});
  shift(pop);
  EXPECT_EQ(transfer(pop, tig, inflows, pop, 0, 1), 10.0);  // 2.5 × 4 | 5 × 4 | 30
  host().set_time(1);
  pop.set_values({10 + 4, 20, 30});
  shift(pop);
  // 2.5 + 1 each, aged by one.
  EXPECT_EQ(pop.values(3), (Vec{3 * 3.5, 3.5 + 15, 35}));
  EXPECT_TRUE(host().messages().empty());
}

ORVEXT_BOTH_WIDTHS(CohortControl);
