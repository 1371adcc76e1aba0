// Tests of a scenario's variants: how they are read and refused, what a
// run of one gives against the file with its change written in, the
// totals over the horizon, and every variant of a drawn run made with that
// run's draws.  In-process through the test host, on the built modules of
// this platform (both widths).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/format.h"
#include "run/catalogue.h"
#include "run/quantities.h"
#include "report/report.h"
#include "run/simulation.h"
#include "runs/runs.h"
#include "scenario/scenario.h"
#include "testhost.h"

namespace {

using namespace orvext_host;
using testhost::Width;

// Every field a variant can change has a value here that a change can
// move: two populations joined by a transfer, a condition, a chain and a
// coprevalence.
const char* const BASE = R"({
  "time": {"start": 2020, "stop": 2030, "dt": 0.5, "report_interval": 2},
  "groups": {"names": ["young", "middle", "old"], "durations": [5, 10, 20]},
  "populations": [
    {"name": "urban", "initial": [100, 200, 300], "births": 10, "mortality": [0.01, 0.02, 0.1],
     "migration": [1, 2, 0]},
    {"name": "rural", "initial": [50, 60, 70], "births": 4, "mortality": [0.02, 0.03, 0.12]}
  ],
  "transfers": [{"from": "urban", "to": "rural", "rate": [0.01, 0.02, 0.005]}],
  "conditions": [{"name": "A", "incidence": [0.01, 0.02, 0.03], "mortality": [0, 0.01, 0.02]}],
  "chains": [{"name": "C", "stages": [{"name": "C1", "incidence": 0.01, "progression": 0.1}, {"name": "C2"}]}],
  "outputs": [{"name": "all", "function": "COHORT COUNT"},
              {"name": "life", "function": "COMPUTE LIFE EXPECTANCY"},
              {"name": "co", "function": "COMPUTE COPREVALENCE", "conditions": ["A", "C1", "C2"],
               "relationship": [1, 2, 1], "x25": 0.02, "x75": 0.1}]VARIANTS
})";

std::string with_variants(const std::string& variants) {
  std::string text = BASE;
  text.replace(text.find("VARIANTS"), 8, variants.empty() ? "" : ",\n  \"variants\": " + variants);
  return text;
}

Scenario parsed(const std::string& text) {
  LoadResult r = parse_scenario(text, "v.json");
  EXPECT_TRUE(r.scenario.has_value()) << r.error;
  if (!r.scenario) std::abort();
  return *r.scenario;
}

// The text with `from` replaced by `to` once.
std::string edited(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A number written so that it reads back to the same double.
std::string exact(double x) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

struct Loaded {
  std::unique_ptr<testhost::Library> lib;
  std::unique_ptr<testhost::Host> host;
  std::vector<CatalogueEntry> catalogue;
};

// Kept to the end of the process and never destroyed: the test host's own
// tables of loaded modules may be gone by the time static objects are.
Loaded& loaded(Width w) {
  static Loaded& dbl = *new Loaded;
  static Loaded& sgl = *new Loaded;
  Loaded* l = w == Width::Double ? &dbl : &sgl;
  if (!l->lib) {
    std::string error;
    l->lib = testhost::Library::load(testhost::default_library_path(w), &error);
    if (!l->lib) {
      ADD_FAILURE() << error;
      std::abort();
    }
    l->host = std::make_unique<testhost::Host>(*l->lib);
    EXPECT_EQ(l->host->set_gv_result(), 1);
    l->catalogue = read_catalogue(*l->lib);
  }
  return *l;
}

std::vector<RunResult> run_all(const Scenario& s, Width w) {
  Loaded& l = loaded(w);
  EXPECT_EQ(check_functions(l.catalogue, s.functions_needed()), "");
  return run_scenario_variants(s, *l.host, l.catalogue);
}

uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// "" when two runs reported the same bits at every time and over the
// horizon, else the first difference.
std::string difference(const RunResult& a, const RunResult& b) {
  std::vector<double> x, y;
  append_run_values({a}, x);
  append_run_values({b}, y);
  if (x.size() != y.size()) return "different numbers of values";
  for (size_t i = 0; i < x.size(); ++i)
    if (bits(x[i]) != bits(y[i])) return "value " + std::to_string(i) + ": " + exact(x[i]) + " against " + exact(y[i]);
  for (size_t t = 0; t < a.reports.size(); ++t)
    for (size_t p = 0; p < a.reports[t].populations.size(); ++p)
      for (size_t g = 0; g < a.reports[t].populations[p].size(); ++g)
        if (bits(a.reports[t].populations[p][g]) != bits(b.reports[t].populations[p][g]))
          return "report " + std::to_string(t) + ", population " + std::to_string(p) + ", group " + std::to_string(g);
  if (!a.problems.empty() || !b.problems.empty() || a.message_count != 0 || b.message_count != 0)
    return "messages or problems";
  return "";
}

class BothWidths : public ::testing::TestWithParam<Width> {};

std::string width_name(const ::testing::TestParamInfo<Width>& info) { return testhost::width_name(info.param); }

// ---------------------------------------------------------------------------
// Reading.

struct BadVariant {
  const char* what;
  const char* variants;
  const char* error;
};

const BadVariant BAD_VARIANTS[] = {
    {"not an array", R"({"name": "x"})", "v.json: variants: expected an array of at least one variant, got an object"},
    {"no changes", R"([{"name": "x", "changes": []}])",
     "v.json: variants[0].changes: expected an array of at least one change, got an array of 0 values"},
    {"named base", R"([{"name": "base", "changes": [{"field": "population.births", "multiply": 2}]}])",
     "v.json: variants[0].name: expected a name other than \"base\" (the scenario as the file gives it)"},
    {"a name twice",
     R"([{"name": "x", "changes": [{"field": "populations[0].births", "multiply": 2}]},
         {"name": "x", "changes": [{"field": "populations[0].births", "multiply": 3}]}])",
     "v.json: variants[1].name: expected a name not used by another variant"},
    {"unknown key", R"([{"name": "x", "changes": [{"field": "populations[0].births", "multiply": 2, "until": 2025}]}])",
     "v.json: variants[0].changes[0].until: unknown field; expected one of field, multiply, replace, from, phase_in"},
    {"initial values", R"([{"name": "x", "changes": [{"field": "populations[0].initial", "multiply": 2}]}])",
     "v.json: variants[0].changes[0].field: expected the path of a field this scenario has that a variant can "
     "change: a population's births, mortality or migration; a condition's incidence, remission or mortality; a "
     "chain stage's incidence, remission, progression or mortality; a transfer's rate; a coprevalence output's x25 "
     "or x75 (for example \"population.mortality\", \"conditions[0].incidence\", "
     "\"chains[0].stages[1].progression\"), got \"populations[0].initial\""},
    {"neither multiply nor replace", R"([{"name": "x", "changes": [{"field": "populations[0].births"}]}])",
     "v.json: variants[0].changes[0]: missing; expected \"multiply\" (a factor) or \"replace\" (a value or a "
     "series)"},
    {"both multiply and replace",
     R"([{"name": "x", "changes": [{"field": "populations[0].births", "multiply": 2, "replace": 3}]}])",
     "v.json: variants[0].changes[0].replace: expected either multiply or replace, not both"},
    {"negative factor", R"([{"name": "x", "changes": [{"field": "conditions[0].incidence", "multiply": -1}]}])",
     "v.json: variants[0].changes[0].multiply: expected a non-negative factor, got the number -1"},
    {"groups for one number", R"([{"name": "x", "changes": [{"field": "populations[1].births", "replace": [1, 2, 3]}]}])",
     "v.json: variants[0].changes[0].replace: expected a non-negative number, or a series of one value, got an "
     "array of 3 values"},
    {"too few groups", R"([{"name": "x", "changes": [{"field": "populations[1].mortality", "replace": [0.1, 0.2]}]}])",
     "v.json: variants[0].changes[0].replace: expected 3 values (one per age group), got 2"},
    {"negative rate", R"([{"name": "x", "changes": [{"field": "chains[0].stages[0].progression", "replace": -0.1}]}])",
     "v.json: variants[0].changes[0].replace: expected a non-negative number, got the number -0.1"},
    {"from off the steps",
     R"([{"name": "x", "changes": [{"field": "populations[0].births", "multiply": 2, "from": 2021.2}]}])",
     "v.json: variants[0].changes[0].from: expected a time on the time axis (time.start plus a whole number of dt, "
     "up to time.stop), got 2021.2"},
    {"from after stop",
     R"([{"name": "x", "changes": [{"field": "populations[0].births", "multiply": 2, "from": 2031}]}])",
     "v.json: variants[0].changes[0].from: expected a time on the time axis (time.start plus a whole number of dt, "
     "up to time.stop), got 2031"},
    {"phase-in off the steps",
     R"([{"name": "x", "changes": [{"field": "populations[0].births", "multiply": 2, "phase_in": 0.7}]}])",
     "v.json: variants[0].changes[0].phase_in: expected a whole number of time steps (dt = 0.5), at most the run's "
     "length, got 0.7"},
    {"rate above 1/dt once phased in",
     R"([{"name": "x", "changes": [{"field": "populations[1].mortality", "multiply": 20, "from": 2024,
          "phase_in": 4}]}])",
     "v.json: variants[0].changes[0]: populations[1].mortality at 2027.5 gives 2.1149999999999998 in group \"old\", expected a "
     "rate of at most 1/dt = 2 per year (a larger rate takes out more than a step holds)"},
    {"deaths and transfers out above 1/dt",
     R"([{"name": "x", "changes": [{"field": "transfers[0].rate", "replace": 1.95, "from": 2026}]}])",
     "v.json: variants[0].changes[0]: transfers[0].rate at 2026 gives 1.95 in group \"old\", expected a rate of at "
     "most 1/dt = 2 per year less the 0.1 the other rates out of that group take (a larger rate takes out more than "
     "a step holds)"},
    {"no mortality for a life expectancy",
     R"([{"name": "x", "changes": [{"field": "populations[0].mortality", "multiply": 0, "from": 2028}]}])",
     "v.json: variants[0].changes[0]: populations[0].mortality at 2028 gives mortality 0 in the last age group, "
     "expected a mortality above 0 there (output \"life\" is a life expectancy, which needs it)"},
    {"x25 equal to x75", R"([{"name": "x", "changes": [{"field": "outputs[2].x75", "replace": 0.02, "from": 2022}]}])",
     "v.json: variants[0].changes[0]: outputs[2].x75 at 2022 gives x25 equal to x75 (0.02), expected two different "
     "values"},
    {"bad series", R"([{"name": "x", "changes": [{"field": "conditions[0].incidence",
                         "replace": {"times": [2020, 2025], "values": [0.01, -0.01]}}]}])",
     "v.json: variants[0].changes[0].replace.values[1]: expected a non-negative number, got the number -0.01"},
};

class VariantErrors : public ::testing::TestWithParam<BadVariant> {};

TEST_P(VariantErrors, NameTheFileTheFieldAndWhatWasExpected) {
  const BadVariant& c = GetParam();
  LoadResult r = parse_scenario(with_variants(c.variants), "v.json");
  EXPECT_FALSE(r.scenario.has_value());
  EXPECT_EQ(r.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(, VariantErrors, ::testing::ValuesIn(BAD_VARIANTS),
                         [](const ::testing::TestParamInfo<BadVariant>& info) {
                           std::string n = info.param.what;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// The weight of a change at a step: 0 before it, linear over its phase-in,
// 1 after; with no phase-in 1 from its step on.
TEST(Variant, WeightRisesLinearlyOverThePhaseIn) {
  Change c;
  c.from_step = 4;
  c.phase_steps = 4;
  const double expected[] = {0, 0, 0, 0, 0, 0.25, 0.5, 0.75, 1, 1};
  for (int64_t k = 0; k < 10; ++k) EXPECT_EQ(change_weight(c, k), expected[k]) << "step " << k;
  c.phase_steps = 0;
  EXPECT_EQ(change_weight(c, 3), 0);
  EXPECT_EQ(change_weight(c, 4), 1);
}

// ---------------------------------------------------------------------------
// Runs.

// A variant that changes nothing runs exactly as the base: every
// difference is 0.
TEST_P(BothWidths, AVariantThatChangesNothingHasDifferencesOfExactlyZero) {
  Scenario s = parsed(with_variants(R"([
    {"name": "same births", "changes": [{"field": "populations[0].births", "multiply": 1}]},
    {"name": "same rates", "changes": [{"field": "conditions[0].incidence", "replace": [0.01, 0.02, 0.03], "from": 2024},
                                       {"field": "populations[1].mortality", "multiply": 1, "phase_in": 5},
                                       {"field": "transfers[0].rate", "multiply": [1, 1, 1], "from": 2022}]}])"));
  std::vector<RunResult> all = run_all(s, GetParam());
  ASSERT_EQ(all.size(), 3u);
  for (size_t v = 1; v < all.size(); ++v) EXPECT_EQ(difference(all[v], all[0]), "") << s.variants[v - 1].name;
}

// A variant's run is, bit for bit, the run of the file with its change
// written in: each case writes the change into the base's text.
TEST_P(BothWidths, AVariantIsTheFileWithItsChangeWrittenIn) {
  struct Case {
    const char* change;
    const char* from;  // the base's text ...
    std::string to;    // ... in the file with the change written in
  };
  const Case cases[] = {
      {R"({"field": "populations[1].mortality", "replace": [0.03, 0.04, 0.2]})",
       R"("mortality": [0.02, 0.03, 0.12])", R"("mortality": [0.03, 0.04, 0.2])"},
      {R"({"field": "conditions[0].incidence", "multiply": 0.7})", R"("incidence": [0.01, 0.02, 0.03])",
       "\"incidence\": [" + exact(0.01 * 0.7) + ", " + exact(0.02 * 0.7) + ", " + exact(0.03 * 0.7) + "]"},
      {R"({"field": "populations[0].births", "multiply": 1.5})", R"("births": 10)", "\"births\": " + exact(10 * 1.5)},
      {R"({"field": "populations[0].migration", "replace": -3})", R"("migration": [1, 2, 0])",
       R"("migration": [-3, -3, -3])"},
      {R"({"field": "transfers[0].rate", "multiply": [2, 1, 0]})", R"("rate": [0.01, 0.02, 0.005])",
       "\"rate\": [" + exact(0.01 * 2) + ", 0.02, 0]"},
      {R"({"field": "chains[0].stages[0].progression", "replace": 0.2})", R"("progression": 0.1)",
       R"("progression": 0.2)"},
      {R"({"field": "outputs[2].x75", "replace": 0.3})", R"("x75": 0.1)", R"("x75": 0.3)"},
  };
  for (const Case& c : cases) {
    Scenario with = parsed(with_variants(std::string("[{\"name\": \"v\", \"changes\": [") + c.change + "]}]"));
    Scenario written = parsed(edited(with_variants(""), c.from, c.to));
    std::vector<RunResult> a = run_all(with, GetParam());
    std::vector<RunResult> b = run_all(written, GetParam());
    EXPECT_EQ(difference(a[1], b[0]), "") << c.change;
    EXPECT_NE(difference(a[1], a[0]), "") << c.change << ": the change changed nothing";
  }
}

// A replace phased in is the series from the base's value at its start to
// the replacement at its end, bit for bit; before its start the variant
// is the base.
TEST_P(BothWidths, APhasedReplaceIsTheSeriesOfItsBlend) {
  Scenario s = parsed(with_variants(R"([
    {"name": "phased", "changes": [{"field": "populations[1].mortality", "replace": [0.05, 0.01, 0.3],
                                    "from": 2023, "phase_in": 3.5}]},
    {"name": "series", "changes": [{"field": "populations[1].mortality",
                                    "replace": {"times": [2023, 2026.5],
                                                "values": [[0.02, 0.03, 0.12], [0.05, 0.01, 0.3]]}}]}])"));
  std::vector<RunResult> all = run_all(s, GetParam());
  EXPECT_EQ(difference(all[1], all[2]), "");
  // And the file whose field is that series.
  Scenario written = parsed(edited(with_variants(""), R"("mortality": [0.02, 0.03, 0.12])",
                                   R"("mortality": {"times": [2023, 2026.5],
                                                    "values": [[0.02, 0.03, 0.12], [0.05, 0.01, 0.3]]})"));
  EXPECT_EQ(difference(all[1], run_all(written, GetParam())[0]), "");
  // Reports at 2020 and 2022 come before the change's start.
  for (size_t t : {0, 1})
    EXPECT_EQ(all[1].reports[t].populations, all[0].reports[t].populations) << "report " << t;
  EXPECT_NE(all[1].reports[2].populations, all[0].reports[2].populations);
}

// A change of a field that is a series applies to the series' value at
// each step: multiplying a series by 1 changes no bit, and a replace from
// the start leaves nothing of it.
TEST_P(BothWidths, AChangeOfASeriesAppliesToItsValueAtEachStep) {
  std::string series = edited(with_variants(R"([
    {"name": "by one", "changes": [{"field": "conditions[0].incidence", "multiply": 1}]},
    {"name": "replaced", "changes": [{"field": "conditions[0].incidence", "replace": [0.01, 0.02, 0.03]}]}])"),
                              R"("incidence": [0.01, 0.02, 0.03])",
                              R"("incidence": {"times": [2020, 2030], "values": [[0.01, 0.02, 0.03], [0.03, 0.01, 0.05]]})");
  Scenario s = parsed(series);
  std::vector<RunResult> all = run_all(s, GetParam());
  EXPECT_EQ(difference(all[1], all[0]), "");
  EXPECT_EQ(difference(all[2], run_all(parsed(with_variants("")), GetParam())[0]), "");
  EXPECT_NE(difference(all[2], all[0]), "");
}

// Changes of one field apply in the order given: a multiply after a
// replace scales the replacement.
TEST_P(BothWidths, ChangesOfOneFieldApplyInTheirOrder) {
  Scenario s = parsed(with_variants(R"([
    {"name": "two", "changes": [{"field": "populations[0].births", "replace": 20},
                                {"field": "populations[0].births", "multiply": 0.7}]}])"));
  Scenario written = parsed(edited(with_variants(""), R"("births": 10)", "\"births\": " + exact(20 * 0.7)));
  EXPECT_EQ(difference(run_all(s, GetParam())[1], run_all(written, GetParam())[0]), "");
}

// The totals over the horizon are the left sum of the Euler step: every
// step's people but the last's, times dt, in step order; the direct sum
// over a run reported at every step gives the same bits.
TEST_P(BothWidths, HorizonTotalsAreTheLeftSumOfEveryStep) {
  Scenario s = parsed(edited(with_variants(R"([{"name": "v", "changes": [
      {"field": "conditions[0].incidence", "multiply": 0.5, "from": 2023, "phase_in": 2}]}])"),
                             R"("report_interval": 2)", R"("report_interval": 0.5)"));
  std::vector<RunResult> all = run_all(s, GetParam());
  for (const RunResult& r : all) {
    ASSERT_EQ(r.reports.size(), static_cast<size_t>(s.steps + 1));
    ASSERT_EQ(r.horizon.size(), s.populations.size() + s.condition_names().size());
    std::vector<double> direct(r.horizon.size(), 0.0);
    for (int64_t k = 0; k < s.steps; ++k) {
      const Report& rep = r.reports[static_cast<size_t>(k)];
      size_t h = 0;
      for (const auto* list : {&rep.populations, &rep.conditions})
        for (const std::vector<double>& groups : *list) {
          double total = 0;
          for (double x : groups) total += x;
          direct[h++] += s.dt * total;
        }
    }
    for (size_t h = 0; h < direct.size(); ++h) EXPECT_EQ(bits(r.horizon[h]), bits(direct[h])) << "total " << h;
  }
  // Halving incidence from 2023 lowers the years lived with A, and only
  // those of the condition's own quantities.
  EXPECT_LT(all[1].horizon[2], all[0].horizon[2]);
  EXPECT_EQ(all[1].horizon[0], all[0].horizon[0]);
}

INSTANTIATE_TEST_SUITE_P(, BothWidths, ::testing::Values(Width::Double, Width::Single), width_name);

// ---------------------------------------------------------------------------
// Many runs.

const char* const DRAWN = R"(,
  "uncertainty": {"seed": 3, "inputs": [
    {"field": "populations[0].mortality", "as": "multiplier", "distribution": {"type": "uniform", "min": 0.5, "max": 1.5}},
    {"field": "conditions[0].incidence", "as": "multiplier", "per_group": true,
     "distribution": {"type": "uniform", "min": 0.8, "max": 1.2}}]})";

std::string drawn_text(const std::string& variants) {
  std::string text = with_variants(variants);
  text.insert(text.rfind('}'), DRAWN);
  return text;
}

// Every variant of a run is made with that run's draws: a variant's block
// of every drawn run is the base block of the file with its change written
// in, drawn with the same seed, bit for bit; and a variant that changes
// nothing has differences of exactly 0 in every run.
TEST(Runs, EveryVariantOfARunUsesThatRunsDraws) {
  Scenario with = parsed(drawn_text(R"([
    {"name": "none", "changes": [{"field": "populations[1].births", "multiply": 1}]},
    {"name": "prevention", "changes": [{"field": "chains[0].stages[0].incidence", "replace": 0.005}]}])"));
  Scenario written = parsed(edited(drawn_text(""), R"("incidence": 0.01)", R"("incidence": 0.005)"));
  Loaded& l = loaded(Width::Double);
  const int64_t runs = 6;
  std::vector<RunRecord> a, b;
  for_each_run(with, runs, 0, runs, [&](int64_t run, const Scenario& sc, const std::vector<double>& in) {
    a.push_back(record_run(sc, run, in, *l.host, l.catalogue));
  });
  for_each_run(written, runs, 0, runs, [&](int64_t run, const Scenario& sc, const std::vector<double>& in) {
    b.push_back(record_run(sc, run, in, *l.host, l.catalogue));
  });
  size_t B = block_values(with);
  ASSERT_EQ(B, block_values(written));
  ASSERT_EQ(a.size(), static_cast<size_t>(runs + 1));
  for (size_t r = 0; r < a.size(); ++r) {
    ASSERT_EQ(a[r].values.size(), 3 * B);
    ASSERT_EQ(b[r].values.size(), B);
    for (size_t i = 0; i < B; ++i) {
      ASSERT_EQ(bits(a[r].values[B + i]), bits(a[r].values[i])) << "run " << r << ", value " << i;
      ASSERT_EQ(bits(a[r].values[2 * B + i]), bits(b[r].values[i])) << "run " << r << ", value " << i;
    }
  }
  // The draws differ from run to run, so the test would see a variant run
  // with another run's draws.
  size_t later = quantities(with).size();  // the first population's total at the second report time
  EXPECT_NE(a[1].values[later], a[2].values[later]);
}

// A variant's library messages count with the run's and are named with
// the variant, in a drawn run's record and in the single run's report.
// (The variant is made in place: the reader refuses a first stage that
// nothing reaches, the fault that makes the library send a message.)
TEST(Runs, AVariantsMessagesAreNamedWithTheVariant) {
  Scenario s = parsed(drawn_text(R"([{"name": "unreached", "changes": [
      {"field": "chains[0].stages[0].incidence", "multiply": 0.5, "from": 2024}]}])"));
  s.variants[0].changes[0].values.assign(s.groups(), 0.0);
  Loaded& l = loaded(Width::Double);
  std::vector<RunResult> all = run_scenario_variants(s, *l.host, l.catalogue);
  ASSERT_EQ(all[0].message_count, 0);
  ASSERT_GT(all[1].message_count, 0);
  RunRecord r = record_of(s, all, 0, {});
  EXPECT_EQ(r.message_count, all[1].message_count);
  EXPECT_EQ(r.first_message.rfind("variant \"unreached\": at 2024, COHORT SSMC PREVALENCE COMP on \"C1\": ", 0), 0u)
      << r.first_message;
  LibraryInfo info{"lib", "double", 0xC76B, 5, l.catalogue};
  std::string report = text_report(s, info, all);
  EXPECT_NE(report.find("Messages from the library: none\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Messages from the library in variant \"unreached\": " +
                        std::to_string(all[1].message_count) + "\n"),
            std::string::npos)
      << report;
}

// A variant that the file's values allow can be refused under a run's
// draws: the check of the draws names the run, the change and the time.
TEST(Runs, AVariantRefusedUnderARunsDrawsNamesTheRun) {
  Scenario s = parsed(drawn_text(R"([{"name": "v", "changes": [
      {"field": "populations[0].mortality", "multiply": 17, "from": 2024}]}])"));
  std::string problem = check_runs(s, 40, {0, 40}, 1, Progress{});
  EXPECT_NE(problem.find(": variants[0].changes[0]: populations[0].mortality at 2024 gives "), std::string::npos)
      << problem;
  EXPECT_EQ(problem.rfind("run ", 0), 0u) << problem;
}

}  // namespace
