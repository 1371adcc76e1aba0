// The steady-state prevalence functions through the exports, both widths.
// The population is the worked example's: dt 0.25, groups 1, 0.5, 1
// (elements 4, 2, 1) holding (100, 90, 80, 70), (60, 50), (400).  Elements
// of every chain are read back with COHORT COUNT.
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "chains.h"

using namespace testhost;

namespace {

const char* const FAILURE1 = "COHORT SS PREVALENCE COMP failure1 - check COHORT SHIFT usage";
const char* const FAILURE2 = "COHORT SS PREVALENCE COMP failure2 - check COHORT SHIFT usage";
const char* const NO_POPULATION = "COHORT SS PREVALENCE COMP can't find population";
const char* const LOST_PRIOR = "COHORT SSMC PREVALENCE COMP lost prior condition vector";
const char* const PRIOR_NOT_ALIKE =
    "COHORT SSMC PREVALENCE COMP prior condition vector is not laid out like target - check grouplen";
const std::vector<double> DURATIONS{1, 0.5, 1};
constexpr double DT = 0.25;
constexpr double INF = std::numeric_limits<double>::infinity();

// Within half a unit of the last digit given.
void expect_digits(const std::vector<double>& actual, const std::vector<double>& given,
                   const std::vector<double>& unit_of_last_digit) {
  ASSERT_EQ(actual.size(), given.size());
  for (size_t i = 0; i < given.size(); ++i) EXPECT_NEAR(actual[i], given[i], unit_of_last_digit[i] / 2) << "at " << i;
}

}  // namespace

class PrevalenceBoundary : public BoundaryTest {
 protected:
  void SetUp() override {
    BoundaryTest::SetUp();
    if (HasFatalFailure()) return;
    host().set_dt(DT);
    chains::start_with_elements(host(), pop, DURATIONS, DT, {100, 90, 80, 70, 60, 50, 400});
    ASSERT_EQ(pop.values(3), (std::vector<double>{340, 110, 400}));
    ASSERT_TRUE(host().messages().empty());
  }
  double ss(const Array& target, double elmcount = 0) {
    return host().call(SS_PREVALENCE, {&target, &pop, &incidence, &remission, &mortality, &grouplen, elmcount});
  }
  // Row `row` of the two-row condition variable and of its rates.
  double ssmc(int row, const Array* row_grouplen = nullptr) {
    Array t = row_of(condition, row), i = row_of(incidence2, row), r = row_of(remission2, row),
          p = row_of(progression2, row), m = row_of(mortality2, row);
    return host().call(SSMC_PREVALENCE, {&t, &pop, &i, &r, &p, &m, row_grouplen ? row_grouplen : &grouplen});
  }
  Array row_of(const Array& whole, int row) const { return whole.view(3 * row, {2, 3}, {7, 1}); }
  std::vector<double> elements(const Array& a) { return chains::elements_of(host(), a, DURATIONS, DT); }
  std::vector<std::string> texts() {
    std::vector<std::string> t;
    for (const Message& m : host().messages()) t.push_back(m.text);
    return t;
  }

  Array pop = Array::of(width(), {0, 0, 0});
  Array grouplen = Array::of(width(), DURATIONS);
  Array target = Array::of(width(), {-1, -2, -3});
  Array incidence = Array::of(width(), {0.3, 0.5, 0.2});
  Array remission = Array::of(width(), {0.1, 0.05, 0.02});
  Array mortality = Array::of(width(), {0.01, 0.02, 0.1});

  static Array two_rows(Width w, const std::vector<double>& v) {
    Array a(w, {2, 3}, {7, 1});
    a.set_values(v);
    return a;
  }
  Array condition = two_rows(width(), {-1, -2, -3, -4, -5, -6});
  Array incidence2 = two_rows(width(), {0.3, 0.5, 0.2, 0, 0, 0});
  Array remission2 = two_rows(width(), {0.1, 0.05, 0.02, 0.2, 0.1, 0.05});
  Array progression2 = two_rows(width(), {0.2, 0.3, 0.1, 9, 9, 9});
  Array mortality2 = two_rows(width(), {0.01, 0.02, 0.1, 0.05, 0.06, 0.3});
};

TEST_P(PrevalenceBoundary, IncidenceWorkedExample) {
  double result = ss(target);
  expect_digits(elements(target), {0, 6.75, 11.4, 14.2, 15.5, 17.3, 255}, {1e-12, 0.01, 0.1, 0.1, 0.1, 0.1, 1});
  expect_digits(target.values(3), {32.4, 32.8, 255}, {0.1, 0.1, 1});
  EXPECT_NEAR(result, 320, 0.5);
  // The result is the sum of the unrounded totals, rounded once into the
  // result slot: within a float's rounding of the values' sum.
  double sum = target.get(0) + target.get(1) + target.get(2);
  EXPECT_NEAR(result, sum, 320 * chains::tolerance(width()));
  EXPECT_TRUE(host().messages().empty());
}

TEST_P(PrevalenceBoundary, ProgressionWorkedExampleOfTwoRows) {
  Array row0 = row_of(condition, 0), row1 = row_of(condition, 1);
  EXPECT_NEAR(ssmc(0), 320, 0.5);
  expect_digits(condition.values(3), {32.4, 32.8, 255}, {0.1, 0.1, 1});
  EXPECT_NEAR(ssmc(1), 61.8, 0.05);
  expect_digits(elements(row1), {0, 0, 0.3, 0.73, 1.17, 1.83, 57.7}, {1e-12, 1e-12, 1e-5, 0.01, 0.01, 0.01, 0.1});
  expect_digits(row1.values(3), {1.03, 3.00, 57.7}, {0.01, 0.01, 0.1});
  expect_digits(row0.values(3), {31.3, 29.8, 197}, {0.1, 0.1, 1});
  // Row 0 lost exactly what row 1 gained, age step by age step.
  std::vector<double> e0 = elements(row0), e1 = elements(row1);
  std::vector<double> before{0, 6.75, 11.397375, 14.2210697549, 15.465206624, 17.329370683, 254.777063279};
  for (int j = 0; j < 7; ++j) EXPECT_NEAR(e0[j] + e1[j], before[j], 1e-4 * (1 + before[j])) << j;
  EXPECT_TRUE(host().messages().empty());
}

// Without a COHORT SHIFT on the target it is computed once; with one,
// before or after the first evaluation, at every evaluation.
TEST_P(PrevalenceBoundary, StateRulesOfTheTarget) {
  double first = ss(target);
  host().watch(&target);
  EXPECT_EQ(ss(target), NA);
  EXPECT_EQ(texts(), (std::vector<std::string>{FAILURE1}));
  EXPECT_NEAR(host().messages()[0].watched, 32.4, 0.05);  // the message comes before the mark
  EXPECT_EQ(target.get(0), INF);

  Array before = Array::of(width(), {0, 0, 0});
  Array after = Array::of(width(), {0, 0, 0});
  host().call(SHIFT, {&before});
  EXPECT_NEAR(ss(before), first, 1e-9 * first);
  ss(after);
  host().call(SHIFT, {&after});
  incidence.set(1, 0.6);
  double changed = ss(before);
  EXPECT_GT(changed, first);
  EXPECT_EQ(ss(after), changed);
  EXPECT_EQ(ss(before), changed);
  EXPECT_EQ(texts().size(), 1u);
}

TEST_P(PrevalenceBoundary, LayoutFailureIsFollowedByFailure2) {
  host().watch(&target);
  EXPECT_EQ(ss(target, 1.4), NA);
  EXPECT_EQ(texts(), (std::vector<std::string>{"For COHORT_CONTROL... Level must contain at least 2 groups", FAILURE2}));
  EXPECT_EQ(host().messages()[0].watched, -1.0);
  EXPECT_EQ(host().messages()[1].watched, INF);  // marked by the first report already
  EXPECT_EQ(target.get(0), INF);
  EXPECT_EQ(host().call(COUNT, {&target, 0.0, 2.5}), NA);  // no record was made
  host().clear_messages();
  EXPECT_NEAR(ss(target), 320, 0.5);  // so the next evaluation lays it out afresh

  Array flat = Array::of(width(), {0, 0, 0});
  flat.set_n_subscripts(0);
  host().clear_messages();
  EXPECT_EQ(ss(flat), NA);
  EXPECT_EQ(texts(),
            (std::vector<std::string>{"Must have at least 1 subscripts for level to use this function", FAILURE2}));
  EXPECT_EQ(host().call(COUNT, {&flat, 0.0, 2.5}), NA);
}

// A failure after the layout leaves the new record unfinished: the next
// evaluation reports failure1.
TEST_P(PrevalenceBoundary, FailuresAfterTheLayout) {
  Array registered = Array::of(width(), {1, 1, 1});
  host().call(SHIFT, {&registered});
  EXPECT_EQ(host().call(SS_PREVALENCE, {&target, &registered, &incidence, &remission, &mortality, &grouplen, 0.0}),
            NA);
  EXPECT_EQ(texts(), (std::vector<std::string>{NO_POPULATION}));
  host().clear_messages();
  EXPECT_EQ(ss(target), NA);
  EXPECT_EQ(texts(), (std::vector<std::string>{FAILURE1}));

  Array other = Array::of(width(), {0, 0, 0});
  Array wrong = Array::of(width(), {0.3, 0.5, 0.2}, 9);
  host().clear_messages();
  EXPECT_EQ(host().call(SS_PREVALENCE, {&other, &pop, &wrong, &remission, &mortality, &grouplen, 0.0}), 0.0);
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "For COHORT_CONTROL... incidence_rate must have same final(0) subscript as Level"}));
  EXPECT_EQ(other.get(0), INF);
  host().clear_messages();
  EXPECT_EQ(ss(other), NA);
  EXPECT_EQ(texts(), (std::vector<std::string>{FAILURE1}));
}

TEST_P(PrevalenceBoundary, CohortControlTakesTheTargetOver) {
  host().call(SHIFT, {&target});
  ss(target);
  std::vector<double> computed = elements(target);
  std::vector<double> values = target.values(3);
  EXPECT_EQ(host().call(CONTROL, {&target, &grouplen, 0.0, 0.0, 0.0}), values[0]);
  EXPECT_EQ(elements(target), computed);  // contents kept, no fill
  // A running chain from now on: the next shift ages it, and the prevalence
  // function no longer computes it.
  host().set_time(DT);
  host().call(SHIFT, {&target});
  EXPECT_NEAR(host().call(COUNT, {&target, 2 * DT, 3 * DT}), computed[1], 1e-5);
  EXPECT_EQ(ss(target), NA);
  EXPECT_EQ(texts(), (std::vector<std::string>{FAILURE1}));
}

TEST_P(PrevalenceBoundary, CohortControlRefusesAnotherGroupCount) {
  host().call(SHIFT, {&target});
  double first = ss(target);
  EXPECT_EQ(host().call(CONTROL, {&target, &grouplen, 0.0, 2.0, 0.0}), NA);
  EXPECT_EQ(texts(), (std::vector<std::string>{"Check elmcount matches in COHORT CONTROL... and COMP SS PREVALENCE"}));
  host().clear_messages();
  EXPECT_EQ(ss(target), first);  // still the prevalence function's to recompute
  EXPECT_TRUE(host().messages().empty());
}

// The refusals this library adds: they come before anything is written.
TEST_P(PrevalenceBoundary, RefusesShorterPopulationsAndRates) {
  Array short_pop = Array::of(width(), {10, 10});
  Array short_tig = Array::of(width(), {1, 0.5});
  chains::start(host(), short_pop, short_tig);
  EXPECT_EQ(host().call(SS_PREVALENCE, {&target, &short_pop, &incidence, &remission, &mortality, &grouplen, 0.0}),
            NA);
  EXPECT_EQ(texts(), (std::vector<std::string>{"COHORT SS PREVALENCE COMP on_pop has fewer groups or age steps than "
                                               "target - check grouplen and elmcount"}));
  EXPECT_EQ(target.values(3), (std::vector<double>{INF, -2, -3}));

  Array other = Array::of(width(), {-1, -2, -3});
  Array short_rate = Array::of(width(), {0.1, 0.1});
  host().clear_messages();
  EXPECT_EQ(host().call(SS_PREVALENCE, {&other, &pop, &incidence, &short_rate, &mortality, &grouplen, 0.0}), NA);
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "COHORT SS PREVALENCE COMP remission_rate must have at least 3 values in its last subscript"}));
  EXPECT_EQ(other.values(3), (std::vector<double>{INF, -2, -3}));
}

// The first row without incidence has no row before it; nothing before the
// variable is touched (the host watches its guards).
TEST_P(PrevalenceBoundary, FirstRowWithoutIncidenceHasNoPriorRow) {
  for (int k = 0; k < 3; ++k) incidence2.set(k, 0);
  EXPECT_EQ(ssmc(0), NA);
  EXPECT_EQ(texts(), (std::vector<std::string>{LOST_PRIOR}));
  EXPECT_EQ(condition.values(6), (std::vector<double>{INF, -2, -3, -4, -5, -6}));
}

TEST_P(PrevalenceBoundary, PriorRowLaidOutOtherwiseIsRefused) {
  // Row 0 laid out by other group lengths (elements 4, 1, 1).
  Array other_lengths = Array::of(width(), {1, 0.25, 1});
  ssmc(0, &other_lengths);
  std::vector<double> row0 = condition.values(3);
  host().clear_messages();
  EXPECT_EQ(ssmc(1), NA);
  EXPECT_EQ(texts(), (std::vector<std::string>{PRIOR_NOT_ALIKE}));
  EXPECT_EQ(condition.values(6), (std::vector<double>{row0[0], row0[1], row0[2], INF, -5, -6}));
}

TEST_P(PrevalenceBoundary, RegisteredPriorRowIsNotLaidOutAlike) {
  Array row0 = row_of(condition, 0);
  host().call(SHIFT, {&row0});
  EXPECT_EQ(ssmc(1), NA);
  EXPECT_EQ(texts(), (std::vector<std::string>{PRIOR_NOT_ALIKE}));
  EXPECT_EQ(condition.values(6), (std::vector<double>{-1, -2, -3, INF, -5, -6}));
}

ORVEXT_BOTH_WIDTHS(PrevalenceBoundary);

namespace {

// What the host's message function does on the first message of a call.
enum class Action { Nothing, NoGv, OtherGv, NestedCall, NestedMessage, Shutdown };

// The slots of the nested calls are made before the call: the callback
// itself rounds no number, so that it hands the library back the host's
// floating-point state unchanged.
struct NestedCalls {
  explicit NestedCalls(Width w)
      : count_level(Array::of(w, {1, 2, 3})),
        prevalence(w, {}, {}),  // unsubscripted: COMPUTE COPREVALENCE says so
        progre(Array::of(w, {1})),
        count(w, 3),
        coprevalence(w, 5) {
    count.vector(0, count_level);  // the arguments from slot 0, which gets the result
    count.scalar(1, 0.0);
    count.scalar(2, 10.0);
    coprevalence.vector(0, prevalence);
    coprevalence.vector(1, progre);
    coprevalence.scalar(2, 1.0);
    coprevalence.scalar(3, 0.25);
    coprevalence.scalar(4, 0.5);
  }
  Array count_level, prevalence, progre;
  Slots count, coprevalence;
};

struct Nesting {
  const Library* lib = nullptr;
  Action action = Action::Nothing;
  Gv* other = nullptr;                   // the GV handed over by OtherGv
  NestedCalls* nested = nullptr;
  int seen = 0;                          // messages so far in this call
  std::vector<std::string> texts;        // through the first GV
  std::vector<std::string> other_texts;  // through the other
  int32_t nested_result = -1;            // what the nested entry answered
} nesting;

const char* const NOT_SUBSCRIPTED = "COMPUTE_COPREVALENCE prevalence and condition_relationship must be subscritped";

int32_t __attribute__((stdcall)) other_callback(int32_t, const char* text) {
  nesting.other_texts.push_back(text);
  return 0;
}

int32_t __attribute__((stdcall)) nesting_callback(int32_t, const char* text) {
  nesting.texts.push_back(text);
  if (nesting.seen++ > 0) return 0;
  switch (nesting.action) {
    case Action::Nothing: break;
    case Action::NoGv: nesting.lib->set_gv(nullptr); break;
    case Action::OtherGv: nesting.lib->set_gv(nesting.other->data()); break;
    case Action::NestedCall: nesting.nested_result = nesting.lib->orvane_external(nesting.nested->count.data(), 0, COUNT); break;
    case Action::NestedMessage:
      nesting.nested_result = nesting.lib->orvane_external(nesting.nested->coprevalence.data(), 0, COPREVALENCE);
      break;
    case Action::Shutdown: nesting.lib->simulation_shutdown(0); break;
  }
  return 0;
}

}  // namespace

// A message function may call back into the library, any entry point, and
// hand over another GV or none: every message path of a call that sends
// one or two messages goes on where the host now says (the second message
// to the new GV, or nowhere), still marks its level, and never reads the
// GV it was called with once a callback has run.
TEST_P(PrevalenceBoundary, MessageFunctionMayCallBackIntoTheLibrary) {
  struct Path {
    const char* what;
    std::function<void()> call;
    std::vector<std::string> texts;
    bool marks;  // the target's first value becomes +infinity
  };
  Array nopop = Array::of(width(), {1, 1, 1});
  Array prevalence(width(), {}, {}), progre = Array::of(width(), {1});  // as the nested call's
  const Path paths[] = {
      {"SS PREVALENCE: the layout refused, then failure2", [&] { ss(target, 1.4); },
       {"For COHORT_CONTROL... Level must contain at least 2 groups", FAILURE2}, true},
      {"SSMC PREVALENCE: the layout refused, then failure2",
       [&] {
         Array t = row_of(condition, 0), i = row_of(incidence2, 0), r = row_of(remission2, 0),
               p = row_of(progression2, 0), m = row_of(mortality2, 0);
         t.set_n_subscripts(0);
         host().call(SSMC_PREVALENCE, {&t, &pop, &i, &r, &p, &m, &grouplen});
       },
       {"Must have at least 1 subscripts for level to use this function", FAILURE2}, false},
      {"one message and a mark",
       [&] { host().call(SS_PREVALENCE, {&target, &nopop, &incidence, &remission, &mortality, &grouplen, 0.0}); },
       {NO_POPULATION}, true},
      {"one plain message", [&] { host().call(COPREVALENCE, {&prevalence, &progre, 1.0, 0.25, 0.5}); },
       {NOT_SUBSCRIPTED}, false},
  };
  const Action actions[] = {Action::Nothing,    Action::NoGv,          Action::OtherGv,
                            Action::NestedCall, Action::NestedMessage, Action::Shutdown};
  for (const Path& path : paths)
    for (Action action : actions) {
      SCOPED_TRACE(std::string(path.what) + ", action " + std::to_string(static_cast<int>(action)));
      host().shutdown();
      target.set_values({-1, -2, -3});
      Gv mine(width()), other(width());
      for (Gv* g : {&mine, &other}) g->set_time_step(DT);
      mine.set_callback(reinterpret_cast<void*>(&nesting_callback));
      other.set_callback(reinterpret_cast<void*>(&other_callback));
      NestedCalls nested(width());
      nesting = Nesting{&host().library(), action, &other, &nested};
      ASSERT_EQ(host().library().set_gv(mine.data()), 1);

      path.call();

      std::vector<std::string> first = path.texts, rest;
      switch (action) {
        case Action::NoGv: first.resize(1); break;
        case Action::OtherGv: rest.assign(first.begin() + 1, first.end()), first.resize(1); break;
        case Action::NestedMessage: first.insert(first.begin() + 1, NOT_SUBSCRIPTED); break;
        default: break;
      }
      EXPECT_EQ(nesting.texts, first);
      EXPECT_EQ(nesting.other_texts, rest);
      if (action == Action::NestedCall || action == Action::NestedMessage) EXPECT_EQ(nesting.nested_result, 1);
      if (path.marks) EXPECT_EQ(target.get(0), INF);
      EXPECT_TRUE(mine.guards_intact());
      host().make_current();
    }
  host().clear_messages();
}
