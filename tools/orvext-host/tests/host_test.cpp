// Tests of orvext-host's scenario reader and model run, in-process through
// the test host, on the built modules of this platform (both widths).
//
// Environment (set by CTest):
//   ORVEXT_LIBRARY_DOUBLE / ORVEXT_LIBRARY_SINGLE  the modules to load
//   ORVEXT_EXAMPLES        the examples directory
//   ORVEXT_HOST_CSV_DIR    where each example's CSV is written
//   ORVEXT_HOST_PEER_CSV_DIR  (Windows preset) the Linux preset's CSV
//                          directory; each double CSV there must equal ours
//                          byte for byte, each single one too
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <sstream>

#include "run/age_profile.h"
#include "run/catalogue.h"
#include "common/format.h"
#include "common/platform.h"
#include "report/report.h"
#include "scenario/scenario.h"
#include "run/simulation.h"
#include "report/spread.h"
#include "scenario/uncertainty.h"
#include "testhost.h"

// Every allocation of the host's side counted while `counting` is set: a
// run's steps must allocate nothing.
static bool counting_allocations = false;
static long allocations = 0;

static void* counted(size_t n) noexcept {
  if (counting_allocations) ++allocations;
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new(size_t n) {
  if (void* p = counted(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace orvext_host;
using testhost::Width;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const testhost::Library& library(Width w) {
  static std::map<Width, std::unique_ptr<testhost::Library>> loaded;
  auto& lib = loaded[w];
  if (!lib) {
    std::string error;
    lib = testhost::Library::load(testhost::default_library_path(w), &error);
    if (!lib) {
      ADD_FAILURE() << error;
      std::abort();
    }
  }
  return *lib;
}

Scenario parsed(const std::string& text, const std::string& file = "test.json") {
  LoadResult r = parse_scenario(text, file);
  EXPECT_TRUE(r.scenario.has_value()) << r.error;
  if (!r.scenario) std::abort();
  return *r.scenario;
}

RunResult run(const Scenario& s, Width w, bool age_profiles = false) {
  const testhost::Library& lib = library(w);
  testhost::Host host(lib);
  EXPECT_EQ(host.set_gv_result(), 1);
  std::vector<CatalogueEntry> catalogue = read_catalogue(lib);
  EXPECT_EQ(check_functions(catalogue, s.functions_needed()), "");
  return run_scenario(s, host, catalogue, age_profiles);
}

// The base and every variant.
std::vector<RunResult> run_all(const Scenario& s, Width w) {
  const testhost::Library& lib = library(w);
  testhost::Host host(lib);
  EXPECT_EQ(host.set_gv_result(), 1);
  std::vector<CatalogueEntry> catalogue = read_catalogue(lib);
  EXPECT_EQ(check_functions(catalogue, s.functions_needed()), "");
  return run_scenario_variants(s, host, catalogue);
}

std::string messages_of(const RunResult& r) {
  std::string out;
  for (const LibraryMessage& m : r.messages)
    out += "\n  at " + format_number(m.time) + " " + m.function + " on " + m.subject + ": " + m.text;
  for (const std::string& p : r.problems) out += "\n  problem: " + p;
  return out;
}

class BothWidths : public ::testing::TestWithParam<Width> {};

std::string width_param_name(const ::testing::TestParamInfo<Width>& info) { return testhost::width_name(info.param); }

// ---------------------------------------------------------------------------
// Scenario errors: each case changes one thing in a good file.

const char* const GOOD = R"({
  "time": {"start": 0, "stop": 10, "dt": 0.5, "report_interval": 1},
  "groups": {"names": ["young", "middle", "old"], "durations": [5, 10, 20]},
  "population": {"initial": [100, 200, 300], "births": 10, "mortality": [0.01, 0.02, 0.1]},
  "conditions": [{"name": "A", "incidence": [0.01, 0.02, 0.03]}],
  "chains": [{"name": "C", "stages": [{"name": "C1", "incidence": 0.01, "progression": 0.1}, {"name": "C2"}]}],
  "outputs": [{"name": "all", "function": "COHORT COUNT"}]
})";

struct BadCase {
  const char* what;
  const char* from;  // text of GOOD replaced ...
  const char* to;    // ... by this
  const char* error;
};

const BadCase BAD_CASES[] = {
    {"missing field", R"("dt": 0.5, )", "", "bad.json: time.dt: missing; expected a positive number (the time step)"},
    {"missing object", R"("time": {"start": 0, "stop": 10, "dt": 0.5, "report_interval": 1},)", "",
     "bad.json: time: missing; expected an object with start, stop and dt"},
    {"wrong type", R"("dt": 0.5)", R"("dt": "half")",
     "bad.json: time.dt: expected a positive number (the time step), got the text \"half\""},
    {"negative dt", R"("dt": 0.5)", R"("dt": -0.5)",
     "bad.json: time.dt: expected a positive number (the time step), got the number -0.5"},
    {"stop before start", R"("stop": 10)", R"("stop": -1)",
     "bad.json: time.stop: expected a time after time.start (0), got -1"},
    {"stop off the step grid", R"("stop": 10)", R"("stop": 10.2)",
     "bad.json: time.stop: expected time.start plus a whole number of time steps (dt = 0.5, at most 10000000 steps), "
     "got 10.2"},
    {"too many reports", R"("stop": 10, "dt": 0.5, "report_interval": 1)",
     R"("stop": 100000, "dt": 0.5, "report_interval": 0.5)",
     "bad.json: time.report_interval: expected at most 100000 reported times, got 200001 (choose a longer interval)"},
    {"report interval off the steps", R"("report_interval": 1)", R"("report_interval": 0.3)",
     "bad.json: time.report_interval: expected a whole number of time steps (dt = 0.5), got 0.3"},
    {"group duration off the steps", "[5, 10, 20]", "[5, 10.2, 20]",
     "bad.json: groups.durations[1]: expected a whole number of time steps (dt = 0.5), got 10.2"},
    {"one group", "[5, 10, 20]", "[5]", "bad.json: groups.durations: expected at least 2 age groups, got 1"},
    {"names do not match the groups", R"(["young", "middle", "old"])", R"(["young", "old"])",
     "bad.json: groups.names: expected one name per age group (3 names), got an array of 2 values"},
    {"initial values do not match the groups", "[100, 200, 300]", "[100, 200]",
     "bad.json: population.initial: expected 3 values (one per age group), got 2"},
    {"negative initial value", "[100, 200, 300]", "[100, -200, 300]",
     "bad.json: population.initial[1]: expected a non-negative number, got the number -200"},
    {"text in a rate array", "[0.01, 0.02, 0.1]", R"([0.01, "x", 0.1])",
     "bad.json: population.mortality[1]: expected a non-negative number, got the text \"x\""},
    {"rate above 1/dt", "[0.01, 0.02, 0.1]", "[0.01, 3, 0.1]",
     "bad.json: population.mortality: expected rates of at most 1/dt = 2 per year (a larger rate takes out more than "
     "a step holds), got 3 in group \"middle\""},
    {"number echoed plainly", "[0.01, 0.02, 0.1]", "[0.01, -0.0001, 0.1]",
     "bad.json: population.mortality[1]: expected a non-negative number, got the number -0.0001"},
    {"unknown field", R"("births": 10)", R"("birth": 10)",
     "bad.json: population.birth: unknown field; expected one of name, initial, births, mortality, migration, "
     "last_group, initial_profile, data"},
    {"bad last group", R"("births": 10)", R"("births": 10, "last_group": "keep")",
     "bad.json: population.last_group: expected \"accumulate\" or \"drain\", got the text \"keep\""},
    {"unknown function", R"("function": "COHORT COUNT")", R"("function": "COHORT AVERAGE")",
     "bad.json: outputs[0].function: expected one of \"COHORT COUNT\", \"COMPUTE LIFE EXPECTANCY\" or \"COMPUTE "
     "COPREVALENCE\", got the text \"COHORT AVERAGE\""},
    {"count ages reversed", R"("function": "COHORT COUNT")", R"("function": "COHORT COUNT", "from": 10, "to": 5)",
     "bad.json: outputs[0].to: expected an age after from (10), got 5"},
    {"unknown population", R"({"name": "A", )", R"({"name": "A", "population": "nobody", )",
     "bad.json: conditions[0].population: expected the name of a population, got \"nobody\", which no population has"},
    {"first stage without incidence", R"({"name": "C1", "incidence": 0.01, )", R"({"name": "C1", )",
     "bad.json: chains[0].stages[0].incidence: expected incidence above 0 in at least one age group (the first stage "
     "is reached by incidence only)"},
    {"stage named like a condition", R"({"name": "C2"})", R"({"name": "A"})",
     "bad.json: chains[0].stages[1].name: expected a name not used by another condition or stage"},
    {"observation off the time axis", R"("births": 10)",
     R"("births": 10, "data": [{"time": 2.2, "values": [1, null, 3]}])",
     "bad.json: population.data[0].time: expected a time on the time axis (time.start plus a whole number of dt, up "
     "to time.stop), got 2.2"},
    {"observation of the wrong length", R"("births": 10)", R"("births": 10, "data": [{"time": 2, "values": [1, 3]}])",
     "bad.json: population.data[0].values: expected one non-negative number or null per age group (3 values), got an "
     "array of 2 values"},
    {"profile that does not nest into the groups", R"("births": 10)",
     R"("births": 10, "initial_profile": {"durations": [5, 6, 25], "values": [1, 2, 3]})",
     "bad.json: population.initial_profile.durations: expected profile durations that add up exactly to each age "
     "group (group \"middle\" ends at age 15, the profile groups reach 11 there)"},
    {"profile past the last group", R"("births": 10)",
     R"("births": 10, "initial_profile": {"durations": [5, 10, 25], "values": [1, 2, 3]})",
     "bad.json: population.initial_profile.durations: expected the profile to end within the last age group (by age "
     "35), got an end at 40"},
    {"profile with migration", R"("births": 10)",
     R"("births": 10, "migration": 1, "initial_profile": {"durations": [5, 10, 20], "values": [1, 2, 3]})",
     "bad.json: population.migration: cannot be combined with initial_profile: COHORT CONTROL INIT takes no inflow by "
     "group"},
    {"coprevalence of an unknown condition", R"([{"name": "all", "function": "COHORT COUNT"}])",
     R"([{"name": "m", "function": "COMPUTE COPREVALENCE", "conditions": ["A", "B"], "x25": 0.1, "x75": 0.2}])",
     "bad.json: outputs[0].conditions[1]: expected the name of a condition or chain stage, got \"B\", which none has"},
    {"coprevalence that closes no group", R"([{"name": "all", "function": "COHORT COUNT"}])",
     R"([{"name": "m", "function": "COMPUTE COPREVALENCE", "conditions": ["A", "C1"], "relationship": [2, 2], "x25": 0.1, "x75": 0.2}])",
     "bad.json: outputs[0].relationship: expected at least one 1 or 4 (a value that closes a group of conditions)"},
    {"uncertainty with an unknown field", R"("function": "COHORT COUNT"}])",
     R"("function": "COHORT COUNT"}], "uncertainty": {"runs": 10, "inputs": []})",
     "bad.json: uncertainty.runs: unknown field; expected one of seed, method, inputs"},
    {"uncertainty without inputs", R"("function": "COHORT COUNT"}])",
     R"("function": "COHORT COUNT"}], "uncertainty": {"seed": 3, "inputs": []})",
     "bad.json: uncertainty.inputs: expected an array of at least one input, got an array of 0 values"},
    {"uncertainty seed not whole", R"("function": "COHORT COUNT"}])",
     R"("function": "COHORT COUNT"}], "uncertainty": {"seed": 1.5, "inputs": [{"field": "population.births", "as": "multiplier", "distribution": {"type": "uniform", "min": 0.9, "max": 1.1}}]})",
     "bad.json: uncertainty.seed: expected a whole number from 0 to 18446744073709551615, got the number 1.5"},
    {"uncertainty unknown method", R"("function": "COHORT COUNT"}])",
     R"("function": "COHORT COUNT"}], "uncertainty": {"method": "sobol", "inputs": [{"field": "population.births", "as": "multiplier", "distribution": {"type": "uniform", "min": 0.9, "max": 1.1}}]})",
     "bad.json: uncertainty.method: expected \"latin_hypercube\" or \"random\", got the text \"sobol\""},
    {"input of a field that cannot be drawn", R"("function": "COHORT COUNT"}])",
     R"("function": "COHORT COUNT"}], "uncertainty": {"inputs": [{"field": "population.name", "as": "value", "distribution": {"type": "uniform", "min": 0.9, "max": 1.1}}]})",
     "bad.json: uncertainty.inputs[0].field: expected the path of a field this scenario has that can be drawn: "
     "a population's initial (without initial_profile), births, mortality or migration; a condition's "
     "incidence, remission or mortality; a chain stage's incidence, remission, progression or mortality; a "
     "transfer's rate; a coprevalence output's x25 or x75 (for example \"population.mortality\", "
     "\"conditions[0].incidence\", \"chains[0].stages[1].progression\"), got \"population.name\""},
    {"input of a field another input draws", R"("function": "COHORT COUNT"}])",
     R"("function": "COHORT COUNT"}], "uncertainty": {"inputs": [{"field": "population.births", "as": "multiplier", "distribution": {"type": "uniform", "min": 0.9, "max": 1.1}}, {"field": "population.births", "as": "value", "distribution": {"type": "uniform", "min": 5, "max": 15}}]})",
     "bad.json: uncertainty.inputs[1].field: expected a field that no other input draws, got "
     "\"population.births\" again"},
    {"input neither multiplier nor value", R"("function": "COHORT COUNT"}])",
     R"("function": "COHORT COUNT"}], "uncertainty": {"inputs": [{"field": "population.births", "as": "factor", "distribution": {"type": "uniform", "min": 0.9, "max": 1.1}}]})",
     "bad.json: uncertainty.inputs[0].as: expected \"multiplier\" (the draw multiplies the file's value) or "
     "\"value\", got the text \"factor\""},
    {"input per group of a single number", R"("function": "COHORT COUNT"}])",
     R"("function": "COHORT COUNT"}], "uncertainty": {"inputs": [{"field": "population.births", "as": "multiplier", "per_group": true, "distribution": {"type": "uniform", "min": 0.9, "max": 1.1}}]})",
     "bad.json: uncertainty.inputs[0].per_group: expected false or no per_group: population.births is one "
     "number, not one per age group"},
    {"unknown distribution", R"("function": "COHORT COUNT"}])",
     R"("function": "COHORT COUNT"}], "uncertainty": {"inputs": [{"field": "conditions[0].incidence", "as": "multiplier", "distribution": {"type": "weibull", "shape": 2}}]})",
     "bad.json: uncertainty.inputs[0].distribution.type: expected one of \"uniform\", \"triangular\", "
     "\"normal\", \"lognormal\", \"beta\" or \"gamma\", got the text \"weibull\""},
    {"uniform with max below min", R"("function": "COHORT COUNT"}])",
     R"("function": "COHORT COUNT"}], "uncertainty": {"inputs": [{"field": "conditions[0].incidence", "as": "multiplier", "distribution": {"type": "uniform", "min": 1.1, "max": 0.9}}]})",
     "bad.json: uncertainty.inputs[0].distribution.max: expected a number above min (1.1), got 0.9"},
    {"triangular mode outside", R"("function": "COHORT COUNT"}])",
     R"("function": "COHORT COUNT"}], "uncertainty": {"inputs": [{"field": "conditions[0].incidence", "as": "multiplier", "distribution": {"type": "triangular", "min": 0.5, "mode": 2, "max": 1.5}}]})",
     "bad.json: uncertainty.inputs[0].distribution.mode: expected a number from min to max (0.5 to 1.5), got 2"},
    {"normal without a positive sd", R"("function": "COHORT COUNT"}])",
     R"("function": "COHORT COUNT"}], "uncertainty": {"inputs": [{"field": "population.mortality", "as": "multiplier", "distribution": {"type": "normal", "mean": 1, "sd": 0}}]})",
     "bad.json: uncertainty.inputs[0].distribution.sd: expected a positive number, got the number 0"},
    {"normal bounds that keep nothing", R"("function": "COHORT COUNT"}])",
     R"("function": "COHORT COUNT"}], "uncertainty": {"inputs": [{"field": "population.mortality", "as": "multiplier", "distribution": {"type": "normal", "mean": 1, "sd": 0.01, "min": 2}}]})",
     "bad.json: uncertainty.inputs[0].distribution: expected bounds that keep some of the normal's probability "
     "between them (at least 1e-09), got 0: the bounds lie too far out on one side of the mean"},
    {"normal bounds too close together", R"("function": "COHORT COUNT"}])",
     R"("function": "COHORT COUNT"}], "uncertainty": {"inputs": [{"field": "population.mortality", "as": "multiplier", "distribution": {"type": "normal", "mean": 0, "sd": 1e20, "min": -1, "max": 1}}]})",
     "bad.json: uncertainty.inputs[0].distribution: expected bounds that keep some of the normal's probability "
     "between them (at least 1e-09), got 0: the bounds lie too close together (2 apart, where sd is 1e+20)"},
    {"lognormal parameter of another distribution", R"("function": "COHORT COUNT"}])",
     R"("function": "COHORT COUNT"}], "uncertainty": {"inputs": [{"field": "population.mortality", "as": "multiplier", "distribution": {"type": "lognormal", "mu": 0, "sd": 0.1}}]})",
     "bad.json: uncertainty.inputs[0].distribution.sd: unknown field; expected one of type, mu, sigma"},
    {"beta with a negative shape", R"("function": "COHORT COUNT"}])",
     R"("function": "COHORT COUNT"}], "uncertainty": {"inputs": [{"field": "chains[0].stages[0].progression", "as": "multiplier", "distribution": {"type": "beta", "alpha": -1, "beta": 2}}]})",
     "bad.json: uncertainty.inputs[0].distribution.alpha: expected a positive number, got the number -1"},
    {"gamma without scale", R"("function": "COHORT COUNT"}])",
     R"("function": "COHORT COUNT"}], "uncertainty": {"inputs": [{"field": "chains[0].stages[1].mortality", "as": "value", "distribution": {"type": "gamma", "shape": 2}}]})",
     "bad.json: uncertainty.inputs[0].distribution.scale: missing; expected a positive number"},
    {"clamp not a truth value", R"("function": "COHORT COUNT"}])",
     R"("function": "COHORT COUNT"}], "uncertainty": {"inputs": [{"field": "population.births", "as": "multiplier", "clamp": "yes", "distribution": {"type": "uniform", "min": 0.9, "max": 1.1}}]})",
     "bad.json: uncertainty.inputs[0].clamp: expected true or false, got the text \"yes\""},
    // What the JSON reader alone sees: the file's line, then the field.
    {"key given twice", R"("births": 10)", "\"births\": 10,\n \"births\": 9",
     "bad.json:5: population.births: given twice (first on line 4); expected each field once"},
    {"key given twice in an array's object", R"({"name": "C2"})", R"({"name": "C2", "name": "C3"})",
     "bad.json:6: chains[0].stages[1].name: given twice (first on line 6); expected each field once"},
    {"number beyond a double", R"("births": 10)", R"("births": 1e400)",
     "bad.json:4: population.births: expected a number of magnitude below 1.8e308 (the largest a double holds), "
     "got 1e400"},
    {"number beyond a double in an array", "[100, 200, 300]", "[100,\n -2e999, 300]",
     "bad.json:5: population.initial[1]: expected a number of magnitude below 1.8e308 (the largest a double "
     "holds), got -2e999"},
    {"not JSON", R"("births": 10,)", R"("births": 10,,)",
     "bad.json: not valid JSON: parse error at line 4, column 59: syntax error while parsing object key - unexpected "
     "','; expected string literal"},
};

class ScenarioErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(ScenarioErrors, NameTheFileTheFieldAndWhatWasExpected) {
  const BadCase& c = GetParam();
  std::string text = GOOD;
  size_t at = text.find(c.from);
  ASSERT_NE(at, std::string::npos) << c.from;
  text.replace(at, std::strlen(c.from), c.to);
  LoadResult r = parse_scenario(text, "bad.json");
  EXPECT_FALSE(r.scenario.has_value());
  EXPECT_EQ(r.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(, ScenarioErrors, ::testing::ValuesIn(BAD_CASES),
                         [](const ::testing::TestParamInfo<BadCase>& info) {
                           std::string n = info.param.what;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// A text nested deeper than any scenario is refused at the first level too
// deep, not parsed to its end; brackets inside strings do not count.
TEST(Scenario, TextNestedBeyondTheFormatIsRefusedBeforeItIsParsed) {
  LoadResult r = parse_scenario(std::string(1 << 20, '['), "deep.json");
  EXPECT_EQ(r.error, "deep.json: not valid JSON: arrays and objects nested more than 64 deep");
  std::string named = GOOD;
  named.replace(named.find(R"("name": "C")"), 11, "\"name\": \"" + std::string(100, '[') + "\\\"{\"");
  EXPECT_TRUE(parse_scenario(named, "named.json").scenario.has_value()) << parse_scenario(named, "named.json").error;
}

TEST(Scenario, GoodFileReadsWithItsDefaults) {
  Scenario s = parsed(GOOD);
  EXPECT_EQ(s.steps, 20);
  EXPECT_EQ(s.report_every, 2);
  EXPECT_EQ(s.time_unit, "year");
  EXPECT_EQ(s.populations[0].name, "population");
  EXPECT_TRUE(s.populations[0].accumulate);
  EXPECT_EQ(s.conditions[0].remission, std::vector<double>(3, 0.0));
  EXPECT_EQ(s.chains[0].stages[1].incidence, std::vector<double>(3, 0.0));
  EXPECT_EQ(s.outputs[0].to, 35);  // the end of the last group
  EXPECT_EQ(s.functions_needed(), (std::vector<std::string>{"COHORT SHIFT", "COHORT CONTROL",
                                                            "COHORT SS PREVALENCE COMP", "COHORT SSMC PREVALENCE COMP",
                                                            "COHORT COUNT"}));
}

TEST(Scenario, BuiltInDefaultIsTheShippedExample) {
  std::string shipped = read_file(std::filesystem::path(env("ORVEXT_EXAMPLES")) / "default.json");
  ASSERT_FALSE(shipped.empty());
  EXPECT_EQ(std::string(default_scenario_text), shipped);
  EXPECT_TRUE(load_default_scenario().scenario.has_value());
}

TEST(Catalogue, MissingFunctionOrOtherShapeIsNamed) {
  std::vector<CatalogueEntry> cat = read_catalogue(library(Width::Double));
  EXPECT_EQ(check_functions(cat, {"COHORT SHIFT", "COMPUTE LIFE EXPECTANCY"}), "");
  std::vector<CatalogueEntry> without = cat;
  without.erase(without.begin() + 7);  // COHORT SHIFT
  EXPECT_EQ(check_functions(without, {"COHORT SHIFT"}), "the library's catalogue has no function \"COHORT SHIFT\"");
  cat[4].n_args = 4;  // COHORT COUNT
  EXPECT_EQ(check_functions(cat, {"COHORT COUNT"}),
            "the library's \"COHORT COUNT\" takes 4 arguments (1 subscripted); this host passes 3 (1 subscripted)");
}

// The settings note which reading of mortality the numbers follow, naming
// exactly the conditions and stages that have extra mortality in a
// population whose own mortality is above 0.
TEST(Report, NotesTheMortalityReadingWhereExtraMortalityMeetsAllCause) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> edits;  // text of GOOD replaced by
    const char* named;                                        // the names noted, or null: no note
  } cases[] = {
      {"no extra mortality", {}, nullptr},
      {"a condition's", {{R"("incidence": [0.01, 0.02, 0.03]})", R"("incidence": 0.01, "mortality": [0, 0, 0.05]})"}},
       "\"A\""},
      {"a stage's", {{R"({"name": "C2"})", R"({"name": "C2", "mortality": 0.1})"}}, "\"C2\""},
      {"both", {{R"("incidence": [0.01, 0.02, 0.03]})", R"("incidence": 0.01, "mortality": 0.02})"},
                {R"({"name": "C2"})", R"({"name": "C2", "mortality": 0.1})"}}, "\"A\", \"C2\""},
      {"a population without mortality",
       {{R"("incidence": [0.01, 0.02, 0.03]})", R"("incidence": 0.01, "mortality": 0.02})"},
        {R"(, "mortality": [0.01, 0.02, 0.1])", ""}}, nullptr},
  };
  for (const Case& c : cases) {
    std::string text = GOOD;
    for (const auto& [from, to] : c.edits) {
      size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << c.what << ": " << from;
      text.replace(at, std::string(from).size(), to);
    }
    std::string settings = scenario_settings(parsed(text));
    size_t note = settings.find("\nNote        ");
    if (c.named == nullptr) {
      EXPECT_EQ(note, std::string::npos) << c.what << "\n" << settings;
      continue;
    }
    EXPECT_NE(settings.find(std::string("\nNote        ") + c.named +
                            ": extra mortality in a population whose mortality is all-cause.\n"),
              std::string::npos)
        << c.what << "\n" << settings;
  }
}

// A scenario the reader would refuse, run anyway: the library's messages
// reach the report with the time, the function and what it was called on.
TEST(Run, FilesEveryLibraryMessageWithTimeAndFunction) {
  Scenario s = parsed(GOOD);
  s.chains[0].stages[0].incidence.assign(3, 0.0);  // the first stage has no prior stage to progress from
  RunResult r = run(s, Width::Double);
  ASSERT_GE(r.message_count, 1);
  const LibraryMessage& first = r.messages.front();
  EXPECT_EQ(first.time, 0.0);
  EXPECT_EQ(first.function, "COHORT SSMC PREVALENCE COMP");
  EXPECT_EQ(first.subject, "C1");
  EXPECT_EQ(first.code, 5);
  EXPECT_EQ(first.text, "COHORT SSMC PREVALENCE COMP lost prior condition vector");
  LibraryInfo info{"lib", "double", 0xC76B, 5, read_catalogue(library(Width::Double))};
  std::string report = text_report(s, info, {r});
  EXPECT_NE(report.find("Messages from the library: " + std::to_string(r.message_count) + "\n"), std::string::npos);
  EXPECT_NE(report.find("COHORT SSMC PREVALENCE COMP  C1  COHORT SSMC PREVALENCE COMP lost prior condition vector"),
            std::string::npos)
      << report;
}

// A file the reader accepts can still make a run leave the range of the
// host's reals.  The first reported value that is not a finite number is a
// problem of the run, named with its time and quantity; the ones after it
// follow from it and are not filed again.
TEST(Run, FirstResultThatIsNotANumberIsAProblemOfTheRun) {
  struct Case {
    const char* from;  // text of GOOD replaced ...
    const char* to;    // ... by this
    Width width;
    const char* problem;
  };
  const Case cases[] = {
      {"[100, 200, 300]", "[1e300, 200, 300]", Width::Double,
       "at 1, population \"population\" in group \"young\" is not a number (nan): the run's arithmetic went "
       "beyond what the host's 8-byte reals hold, and its results from then on are not results"},
      {"[100, 200, 300]", "[1e300, 200, 300]", Width::Single,
       "at 0, population \"population\" in group \"young\" is infinite (inf): the run's arithmetic went "
       "beyond what the host's 4-byte reals hold, and its results from then on are not results"},
      {R"([{"name": "all", "function": "COHORT COUNT"}])",
       R"([{"name": "m", "function": "COMPUTE COPREVALENCE", "conditions": ["A"], "x25": 1e-320, "x75": 0}])",
       Width::Double,
       "at 0, output \"m\" is not a number (nan): the run's arithmetic went beyond what the host's 8-byte reals "
       "hold, and its results from then on are not results"},
  };
  for (const Case& c : cases) {
    std::string text = GOOD;
    text.replace(text.find(c.from), std::strlen(c.from), c.to);
    Scenario s = parsed(text);
    RunResult r = run(s, c.width);
    ASSERT_EQ(r.problems.size(), 1u) << c.to << messages_of(r);
    EXPECT_EQ(r.problems[0], c.problem);
    // Every table keeps its columns: each of its lines as long as its header.
    LibraryInfo info{"lib", testhost::width_name(c.width), 0, 5, {}};
    std::istringstream report(text_report(s, info, {r}));
    size_t width = 0, rows = 0;
    for (std::string line; std::getline(report, line);) {
      if (line.rfind("  time ", 0) == 0) {
        width = line.size();
      } else if (line.empty() || line[0] != ' ') {
        width = 0;
      } else if (width > 0) {
        EXPECT_EQ(line.size(), width) << line;
        ++rows;
      }
    }
    EXPECT_GE(rows, 11u * 5);  // the population's, the condition's, the two stages' and the outputs' rows
  }
}

// Numbers as the messages echo them (written out where that reads more
// easily) and as the report's tables show them (narrow at any size).
TEST(Format, MessagesWriteNumbersOutAndTablesKeepThemNarrow) {
  EXPECT_EQ(format_number(-0.0001), "-1e-04");  // the shortest, for files
  EXPECT_EQ(plain_number(-0.0001), "-0.0001");
  EXPECT_EQ(plain_number(0.0008), "0.0008");
  EXPECT_EQ(plain_number(2.5e5), "250000");
  EXPECT_EQ(plain_number(0.1 + 0.2), "0.30000000000000004");  // every digit that tells it apart
  EXPECT_EQ(plain_number(1e-5), "1e-05");
  EXPECT_EQ(plain_number(1e16), "1e+16");
  EXPECT_EQ(plain_number(NA), "NA");
  EXPECT_EQ(people(123456.78), "123456.8");
  EXPECT_EQ(people(1e300), "1.000e+300");
  EXPECT_EQ(people(-1.959112e296), "-1.959e+296");
}

// ---------------------------------------------------------------------------
// A run whose every number follows from a hand calculation.
//
// Nobody at the start; 100 births per year at age 0; every person dies at
// 2% a year; the last group keeps everyone.  With dt 0.5 one step's births
// (50) enter as the youngest element, and each step the host's deaths take
// 1% of every element, so after k steps element i (the age step i) holds
// 50 × 0.99^i for i < k, and the population is 5000 (1 − 0.99^k).
//
// Conditions A and B have incidence only in the last group, so the
// prevalence there is the 200-step approach to the fixed point of
// p' = a (1 − b) p + b from 0: p* (1 − (a (1 − b))^200), with
// p* = b / (1 − a (1 − b)), a = 1 − (mortality + remission) × dt and
// b = incidence × dt.

const char* const HAND = R"({
  "time": {"start": 0, "stop": 30, "dt": 0.5, "report_interval": 5},
  "groups": {"durations": [5, 10, 20]},
  "population": {"initial": [0, 0, 0], "births": 100, "mortality": 0.02},
  "conditions": [
    {"name": "A", "incidence": [0, 0, 0.1], "remission": 0.05},
    {"name": "B", "incidence": [0, 0, 0.02], "mortality": 0.01}
  ],
  "outputs": [
    {"name": "everyone", "function": "COHORT COUNT"},
    {"name": "aged 2 to 12", "function": "COHORT COUNT", "from": 2, "to": 12},
    {"name": "e0", "function": "COMPUTE LIFE EXPECTANCY"},
    {"name": "AB", "function": "COMPUTE COPREVALENCE", "conditions": ["A", "B"], "relationship": [1, 1],
     "x25": 0.01, "x75": 0.05}
  ]
})";

// Elements i from `from` up to (not including) `to` after k steps.
double elements(int from, int to, int k) {
  double sum = 0;
  for (int i = from; i < std::min(to, k); ++i) sum += 50 * std::pow(0.99, i);
  return sum;
}

double last_group_prevalence(double incidence, double remission, double mortality) {
  double a = 1 - (mortality + remission) * 0.5, b = incidence * 0.5;
  double p_star = b / (1 - a * (1 - b));
  return p_star * (1 - std::pow(a * (1 - b), 200));
}

TEST_P(BothWidths, HandCalculatedRun) {
  Scenario s = parsed(HAND);
  RunResult r = run(s, GetParam());
  EXPECT_EQ(r.message_count, 0) << messages_of(r);
  EXPECT_TRUE(r.problems.empty()) << messages_of(r);
  ASSERT_EQ(r.reports.size(), 7u);
  // Float rounding of the host's reals over 60 steps in the single build.
  double rel = GetParam() == Width::Double ? 1e-12 : 1e-5;
  auto near = [rel](double expected) { return rel * std::max(1.0, std::fabs(expected)); };
  double e0 = 1 / 0.02 - 0.5 + 0.5 * std::pow(0.98, 15);  // mortality m, first groups 15 years: 1/m - 1/2 + (1-m)^15 / 2
  for (size_t j = 0; j < r.reports.size(); ++j) {
    const Report& rep = r.reports[j];
    int k = static_cast<int>(j) * 10;
    SCOPED_TRACE("time " + format_number(rep.time));
    EXPECT_EQ(rep.time, 5.0 * j);
    double young = elements(0, 10, k), middle = elements(10, 30, k), old = elements(30, k, k);
    EXPECT_NEAR(rep.populations[0][0], young, near(young));
    EXPECT_NEAR(rep.populations[0][1], middle, near(middle));
    EXPECT_NEAR(rep.populations[0][2], old, near(old));
    double everyone = 5000 * (1 - std::pow(0.99, k));
    EXPECT_NEAR(rep.outputs[0], everyone, near(everyone));
    EXPECT_NEAR(rep.outputs[1], elements(4, 24, k), near(elements(4, 24, k)));
    EXPECT_NEAR(rep.outputs[2], e0, near(e0));
    double A = last_group_prevalence(0.1, 0.05, 0) * old, B = last_group_prevalence(0.02, 0, 0.01) * old;
    EXPECT_EQ(rep.conditions[0][0], 0.0);
    EXPECT_EQ(rep.conditions[0][1], 0.0);
    EXPECT_NEAR(rep.conditions[0][2], A, near(A));
    EXPECT_NEAR(rep.conditions[1][2], B, near(B));
    // Two condition groups: no overlap D = 1, full overlap Q = (A + B) / max;
    // weight L = 1 / (1 + 3^((2r - x25 - x75) / (x25 - x75))) at r = (A + B) / total / 2.
    double copre = 1;
    if (A + B > 0) {
      double r_ = (A + B) / everyone / 2;
      double L = 1 / (1 + std::pow(3.0, (2 * r_ - 0.01 - 0.05) / (0.01 - 0.05)));
      copre = (1 - L) + L * (A + B) / std::max(A, B);
    }
    EXPECT_NEAR(rep.outputs[3], copre, near(copre));
  }
}

// ---------------------------------------------------------------------------
// The age profile of the plot: COHORT COUNT band by band.

// The rows of the plot script's data block $profile<p>: age, people per
// time unit of age at the first and at the last reported time.
std::vector<std::vector<double>> profile_rows(const std::string& script, size_t p) {
  std::string head = "$profile" + std::to_string(p) + " << EOD\n";
  size_t at = script.find(head);
  EXPECT_NE(at, std::string::npos) << script;
  std::istringstream in(script.substr(at + head.size()));
  std::vector<std::vector<double>> rows;
  std::string line;
  while (std::getline(in, line) && line != "EOD") {
    std::istringstream l(line);
    std::vector<double> row(3);
    l >> row[0] >> row[1] >> row[2];
    EXPECT_FALSE(l.fail()) << line;
    rows.push_back(row);
  }
  return rows;
}

struct BandCase {
  const char* what;
  double dt;
  std::vector<double> durations;
  std::vector<double> edges;
};

// Bands of one time unit where a unit is a whole number of steps, else of
// the whole number of steps nearest to it; the last group one band.
TEST(AgeProfile, BandsHoldWholeStepsUpToTheLastGroup) {
  const BandCase cases[] = {
      {"quarter steps", 0.25, {3, 2, 20}, {0, 1, 2, 3, 4, 5, 25}},
      {"steps of 0.3: bands of three", 0.3, {1.5, 1.5, 10}, {0, 0.9, 1.8, 2.7, 3, 13}},
      {"steps of two units", 2, {4, 2, 10}, {0, 2, 4, 6, 16}},
      {"one group", 0.5, {20}, {0, 20}},
  };
  for (const BandCase& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario s;
    s.dt = c.dt;
    s.durations = c.durations;
    std::vector<double> edges = age_band_edges(s);
    ASSERT_EQ(edges.size(), c.edges.size());
    for (size_t b = 0; b < edges.size(); ++b) EXPECT_NEAR(edges[b], c.edges[b], 1e-12) << "edge " << b;
  }
  Scenario wide;
  wide.dt = 1;
  wide.durations = {10000, 10};
  EXPECT_LE(age_band_edges(wide).size(), MAX_AGE_BANDS + 2);
}

// The hand-calculated run (element i holds 50 × 0.99^i after enough steps):
// each one-year band is two elements, the last group one band; the plot's
// numbers are COHORT COUNT's to the bit and add up to the groups.
TEST_P(BothWidths, AgeProfilePlotIsCohortCountBandByBand) {
  Scenario s = parsed(HAND);
  Output band_3{};
  band_3.name = "aged 3 to 4";
  band_3.kind = OutputKind::Count;
  band_3.from = 3;
  band_3.to = 4;
  s.outputs.push_back(band_3);
  RunResult r = run(s, GetParam(), true);
  EXPECT_EQ(r.message_count, 0) << messages_of(r);
  std::vector<std::vector<double>> rows = profile_rows(plot_script(s, r, "out.png"), 0);
  ASSERT_EQ(rows.size(), 17u);  // 15 one-year bands, the last group, the closing row
  const Report& last = r.reports.back();
  int k = 60;  // steps to the last report
  double rel = GetParam() == Width::Double ? 1e-12 : 1e-5;
  for (size_t b = 0; b < 15; ++b) {
    SCOPED_TRACE("band " + std::to_string(b));
    EXPECT_EQ(rows[b][0], static_cast<double>(b));
    EXPECT_EQ(rows[b][1], 0.0);  // nobody at the start
    double hand = elements(2 * static_cast<int>(b), 2 * static_cast<int>(b) + 2, k);
    EXPECT_NEAR(rows[b][2], hand, rel * hand);
    EXPECT_EQ(rows[b][2], last.profiles[0][b]);
  }
  EXPECT_EQ(rows[15][0], 15.0);
  EXPECT_NEAR(rows[15][2], elements(30, k, k) / 20, rel * elements(30, k, k));
  EXPECT_EQ(rows[16], (std::vector<double>{35, rows[15][1], rows[15][2]}));
  for (const Report& rep : r.reports) {
    SCOPED_TRACE("time " + format_number(rep.time));
    EXPECT_EQ(rep.profiles[0][3], rep.outputs.back());
    const std::vector<double>& band = rep.profiles[0];
    double young = 0, middle = 0;
    for (size_t b = 0; b < 5; ++b) young += band[b];
    for (size_t b = 5; b < 15; ++b) middle += band[b];
    EXPECT_NEAR(young, rep.populations[0][0], rel * std::max(1.0, young));
    EXPECT_NEAR(middle, rep.populations[0][1], rel * std::max(1.0, middle));
    EXPECT_NEAR(band[15], rep.populations[0][2], rel * std::max(1.0, band[15]));
  }
}

// Steps of 0.3 and births only: every element born holds 10 × 0.3 people,
// so a band of 0.9 holds three of them, never two or four as one-year bands
// would, and the band that ends at the last group (5.4 to 6) two.
TEST_P(BothWidths, AgeProfileBandsCountWholeElements) {
  Scenario s = parsed(R"({
    "time": {"start": 0, "stop": 6, "dt": 0.3, "report_interval": 6},
    "groups": {"durations": [3, 3, 10]},
    "population": {"initial": [0, 0, 0], "births": 10}
  })");
  RunResult r = run(s, GetParam(), true);
  EXPECT_EQ(r.message_count, 0) << messages_of(r);
  const std::vector<double>& band = r.reports.back().profiles[0];
  ASSERT_EQ(band.size(), 8u);
  double element = GetParam() == Width::Double ? 10 * 0.3 : 10 * static_cast<double>(0.3f);
  for (size_t b = 0; b < 6; ++b) EXPECT_NEAR(band[b], 3 * element, 1e-5) << "band " << b;
  EXPECT_NEAR(band[6], 2 * element, 1e-5);
  EXPECT_NEAR(band[7], 0.0, 1e-5);  // 20 steps: nobody has reached the last group yet
}

// ---------------------------------------------------------------------------
// Charts.

// One panel of a plot script: what its title, y axis title and tick
// formats say, as the lines before its plot command set them.
struct Panel {
  std::string title, ylabel, xformat, yformat;
};

std::string gp_value(const std::string& line, const std::string& prefix) {
  std::string v = line.substr(prefix.size());
  return v.size() >= 2 && v.front() == '\'' ? v.substr(1, v.size() - 2) : v;
}

std::vector<Panel> panels_of(const std::string& script) {
  std::vector<Panel> out;
  Panel now;
  std::istringstream in(script);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("set title ", 0) == 0) now.title = gp_value(line, "set title ");
    if (line.rfind("set ylabel ", 0) == 0) now.ylabel = gp_value(line, "set ylabel ");
    if (line.rfind("set format x ", 0) == 0) now.xformat = gp_value(line, "set format x ");
    if (line.rfind("set format y ", 0) == 0) now.yformat = gp_value(line, "set format y ");
    if (line.rfind("plot ", 0) == 0) out.push_back(now);
  }
  return out;
}

// The multiplot's rows, which must hold every panel two to a row.
size_t layout_rows(const std::string& script) {
  size_t at = script.find("set multiplot layout ");
  return at == std::string::npos ? 0 : std::stoul(script.substr(at + 21));
}

// Every tick label of an SVG that gnuplot drew: no number in it may be
// written with an exponent ("1.14e+06").
void expect_plain_tick_labels(const std::string& script, const std::string& svg) {
  if (!gnuplot_available()) return;  // the Windows tests under Wine: the script's formats are checked above
  std::string said;
  ASSERT_EQ(run_gnuplot(script, said), 0) << said;
  std::string text = read_file(svg);
  ASSERT_NE(text.find("<svg"), std::string::npos);
  size_t labels = 0;
  for (size_t at = text.find("<text"); at != std::string::npos; at = text.find("<text", at + 1)) {
    std::string label = text.substr(at, text.find("</text>", at) - at);
    label = label.substr(label.rfind('>') + 1);
    if (label.empty() || label.find_first_not_of("0123456789.-+e ") != std::string::npos) continue;
    ++labels;
    EXPECT_EQ(label.find('e'), std::string::npos) << "tick label " << label;
  }
  EXPECT_GT(labels, 20u);
}

// The example with a condition, a chain of three stages and outputs of each
// kind: a panel for every population (its groups and its age profile),
// condition, stage and output, each y axis titled with its unit, and
// every axis in plain numbers.
TEST(Charts, SingleRunHasAPanelForEveryQuantityTitledWithItsUnit) {
  LoadResult loaded = load_scenario_file((std::filesystem::path(env("ORVEXT_EXAMPLES")) / "uncertainty.json").string());
  ASSERT_TRUE(loaded.scenario) << loaded.error;
  RunResult r = run(*loaded.scenario, Width::Double, true);
  std::string svg = (std::filesystem::path(testing::TempDir()) / "single-run.svg").string();
  std::string script = plot_script(*loaded.scenario, r, svg);
  const std::pair<const char*, const char*> expected[] = {
      {"Population \"population\" by age group", "people"},
      {"Age profile of \"population\"", "people per year of age"},
      {"Condition \"diabetes\": people with it by age group", "people"},
      {"Chain \"chronic kidney disease\", stage \"CKD 1-2\": people in it by age group", "people"},
      {"Chain \"chronic kidney disease\", stage \"CKD 3\": people in it by age group", "people"},
      {"Chain \"chronic kidney disease\", stage \"CKD 4-5\": people in it by age group", "people"},
      {"Output \"children\" (COHORT COUNT)", "people"},
      {"Output \"working age\" (COHORT COUNT)", "people"},
      {"Output \"65 and over\" (COHORT COUNT)", "people"},
      {"Output \"life expectancy\" (COMPUTE LIFE EXPECTANCY)", "life expectancy (year)"},
      {"Output \"coprevalence\" (COMPUTE COPREVALENCE)", "coprevalence multiplier (ratio)"},
  };
  std::vector<Panel> panels = panels_of(script);
  ASSERT_EQ(panels.size(), std::size(expected)) << script;
  for (size_t i = 0; i < panels.size(); ++i) {
    EXPECT_EQ(panels[i].title, expected[i].first);
    EXPECT_EQ(panels[i].ylabel, expected[i].second) << panels[i].title;
    EXPECT_EQ(panels[i].xformat, "%.0f") << panels[i].title;  // years and ages
  }
  EXPECT_EQ(panels[0].yformat, "%.0f");   // hundreds of thousands of people
  EXPECT_EQ(panels[10].yformat, "%.3f");  // a multiplier from 1.33 to 1.35
  EXPECT_EQ(layout_rows(script), 6u);     // the population's two panels, then two to a row
  expect_plain_tick_labels(script, svg);
}

// The charts of many runs: a row for every quantity of the report,
// populations, conditions, stages and outputs alike, its fan chart with
// the same axis titles and its tornado chart beside it; a population of a
// million in plain digits.
TEST(Charts, FanAndTornadoChartsHaveARowForEveryQuantityTitledWithItsUnit) {
  LoadResult loaded = load_scenario_file((std::filesystem::path(env("ORVEXT_EXAMPLES")) / "uncertainty.json").string());
  ASSERT_TRUE(loaded.scenario) << loaded.error;
  const Scenario& s = *loaded.scenario;
  std::vector<Quantity> qs = quantities(s);
  std::vector<double> times = report_times(s);
  size_t inputs = dimension_names(s).size();
  RunSet set;
  set.runs = 30;
  for (int64_t run = 0; run <= set.runs; ++run) {
    RunRecord rec;
    rec.run = run;
    double x = static_cast<double>(run);
    for (size_t j = 0; j < inputs; ++j)
      rec.inputs.push_back(std::fabs(std::fmod(std::sin(x * 12.9898 + static_cast<double>(j) * 78.233) * 43758.5453, 1.0)));
    for (size_t t = 0; t < times.size(); ++t)
      for (const Quantity& q : qs) {
        double people = 1e6 * (1 + 0.1 * rec.inputs[0] + 0.02 * static_cast<double>(t));
        rec.values.push_back(!q.is_output || q.kind == OutputKind::Count ? people
                             : q.kind == OutputKind::LifeExpectancy ? 79 + 0.4 * rec.inputs[2]
                                                                    : 1.3 + 0.04 * rec.inputs[3]);
      }
    rec.values.resize(block_values(s), 4e7);  // the totals over the horizon
    set.records.push_back(rec);
  }
  std::string svg = (std::filesystem::path(testing::TempDir()) / "fan.svg").string();
  std::string script = spread_plot_script(s, set, sensitivity_of(s, set, false), svg);
  std::vector<Panel> panels = panels_of(script);
  ASSERT_EQ(panels.size(), 2 * qs.size());
  const char* const units[] = {"people", "people", "people", "people", "people", "people", "people", "people",
                               "life expectancy (year)", "coprevalence multiplier (ratio)"};
  ASSERT_EQ(qs.size(), std::size(units));
  for (size_t i = 0; i < qs.size(); ++i) {
    const Panel &fan = panels[2 * i], &tornado = panels[2 * i + 1];
    EXPECT_EQ(fan.title, qs[i].title);
    EXPECT_EQ(fan.ylabel, units[i]) << fan.title;
    EXPECT_EQ(tornado.title, "What drives \"" + qs[i].name + "\" at 2060");
    EXPECT_EQ(tornado.ylabel, "drawn input");
    EXPECT_EQ(tornado.xformat, "%.1f");  // -1 to 1, ticks 0.5 apart
  }
  EXPECT_EQ(panels[0].yformat, "%.0f");   // 1,000,000 to 1,260,000 people
  EXPECT_EQ(panels[16].yformat, "%.2f");  // 79 to 79.4 years: ticks 0.05 apart
  EXPECT_EQ(panels[18].yformat, "%.3f");  // 1.30 to 1.34: ticks 0.005 apart
  EXPECT_EQ(layout_rows(script), qs.size());
  // The tornado's top bar: the input the quantity follows alone.
  size_t block = script.find("$tornado0 << EOD\n");
  ASSERT_NE(block, std::string::npos);
  std::istringstream top(script.substr(block + 17));
  double place = 0, coefficient = 0;
  std::string colour, name;
  top >> place >> coefficient >> colour >> name;
  EXPECT_EQ(place, 1);
  EXPECT_GT(coefficient, 0.999);
  EXPECT_EQ(colour, "0xcb181d");
  EXPECT_EQ(name, "\"population.births\"");
  expect_plain_tick_labels(script, svg);
}

// Tick formats from the values' span, and a range where they span none.
TEST(Charts, AxisFormatGivesTheDecimalsTheTicksNeed) {
  const std::pair<std::vector<double>, const char*> cases[] = {
      {{1000000, 1140000}, "set format y '%.0f'\nset autoscale y\n"},
      {{2020, 2030}, "set format y '%.0f'\nset autoscale y\n"},
      {{78.5, 79.5}, "set format y '%.1f'\nset autoscale y\n"},
      {{1.31, 1.35}, "set format y '%.3f'\nset autoscale y\n"},
      {{NA, 5, 7, NAN}, "set format y '%.1f'\nset autoscale y\n"},
      {{80, 80}, "set format y '%.1f'\nset yrange [79.2:80.8]\n"},
      {{0}, "set format y '%.1f'\nset yrange [-1:1]\n"},
      {{NA}, "set format y '%.1f'\nset yrange [-1:1]\n"},
  };
  for (const auto& [values, expected] : cases) EXPECT_EQ(axis_format("y", values), expected);
}

// COHORT ADJUST: nobody is born or dies, so the total only changes where
// the data replace a group: from the step after the observation at 1 on
// it is the observed 150 + 250 plus what the middle group held at 1.
TEST_P(BothWidths, AdjustedRunConservesPeople) {
  Scenario s = parsed(R"({
    "time": {"start": 0, "stop": 3, "dt": 0.25, "report_interval": 0.25},
    "groups": {"durations": [2, 3, 10]},
    "population": {"initial": [100, 200, 300], "data": [{"time": 1, "values": [150, null, 250]}]},
    "outputs": [{"name": "everyone", "function": "COHORT COUNT"}]
  })");
  RunResult r = run(s, GetParam());
  EXPECT_EQ(r.message_count, 0) << messages_of(r);
  ASSERT_EQ(r.reports.size(), 13u);
  double middle_at_1 = r.reports[4].populations[0][1];
  for (const Report& rep : r.reports) {
    SCOPED_TRACE("time " + format_number(rep.time));
    double total = rep.populations[0][0] + rep.populations[0][1] + rep.populations[0][2];
    double expected = rep.time <= 1 ? 600 : 400 + middle_at_1;
    EXPECT_NEAR(total, expected, 1e-4);
    EXPECT_NEAR(rep.outputs[0], expected, 1e-4);
  }
}

// The shipped transfer example, reported at every step: people move between
// the two populations and age through the groups, but the last groups keep
// everybody, so all people together change from one step to the next by
// exactly the births less the deaths the host integrated.
TEST_P(BothWidths, TransferExampleConservesPeople) {
  LoadResult loaded = load_scenario_file((std::filesystem::path(env("ORVEXT_EXAMPLES")) / "transfer.json").string());
  ASSERT_TRUE(loaded.scenario) << loaded.error;
  Scenario s = *loaded.scenario;
  for (const Population& p : s.populations) ASSERT_TRUE(p.accumulate);
  s.report_every = 1;
  RunResult r = run(s, GetParam());
  EXPECT_EQ(r.message_count, 0) << messages_of(r);
  ASSERT_EQ(r.reports.size(), static_cast<size_t>(s.steps + 1));
  double births = 0;
  for (const Population& p : s.populations) births += p.births;
  double rel = GetParam() == Width::Double ? 1e-12 : 1e-6;
  for (size_t k = 0; k + 1 < r.reports.size(); ++k) {
    double now = 0, next = 0, deaths = 0;
    for (size_t p = 0; p < s.populations.size(); ++p)
      for (size_t g = 0; g < s.groups(); ++g) {
        now += r.reports[k].populations[p][g];
        next += r.reports[k + 1].populations[p][g];
        deaths += s.populations[p].mortality[g] * r.reports[k].populations[p][g];
      }
    EXPECT_NEAR(next, now + s.dt * (births - deaths), rel * now) << "from time " << format_number(r.reports[k].time);
  }
}

// ---------------------------------------------------------------------------
// Every example, on both widths: no message, and the CSVs of the two widths
// agree to float rounding; on Windows each CSV equals the Linux one.

std::vector<std::filesystem::path> examples() {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(env("ORVEXT_EXAMPLES")))
    if (e.path().extension() == ".json") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream l(line);
    while (std::getline(l, cell, ',')) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// The single build keeps the host's values as floats: each step rounds the
// levels to 24 bits, and a run of a few hundred steps may gather some
// hundred such roundings.  Values are compared relative to the largest
// value of their column, so that groups near 0 are held to the same
// absolute accuracy as the column's large values.
constexpr double SINGLE_TOLERANCE = 5e-6;

// A CSV number as format_number wrote it, "NA", "inf" and "nan" included.
double cell_value(const std::string& cell) { return cell == "NA" ? NA : std::strtod(cell.c_str(), nullptr); }

void expect_close_csv(const std::string& dbl, const std::string& sgl) {
  auto d = csv_rows(dbl), s = csv_rows(sgl);
  ASSERT_EQ(d.size(), s.size());
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d[0], s[0]);
  for (size_t c = 0; c < d[0].size(); ++c) {
    double scale = 0;
    for (size_t r = 1; r < d.size(); ++r)
      if (std::isfinite(cell_value(d[r][c])) && d[r][c] != "NA") scale = std::max(scale, std::fabs(cell_value(d[r][c])));
    for (size_t r = 1; r < d.size(); ++r) {
      double x = cell_value(d[r][c]), y = cell_value(s[r][c]);
      if (!std::isfinite(x) || x == NA) {  // NA, infinities, NaN: the same in both widths
        EXPECT_EQ(s[r][c], d[r][c]) << d[0][c] << " at time " << d[r][0];
        continue;
      }
      EXPECT_NEAR(y, x, SINGLE_TOLERANCE * std::max(scale, 1.0)) << d[0][c] << " at time " << d[r][0];
    }
  }
}

// An example's CSV on a width, run once per process and written to
// ORVEXT_HOST_CSV_DIR.
const std::string& example_csv(const std::filesystem::path& file, Width w) {
  static std::map<std::pair<std::string, Width>, std::string> done;
  auto key = std::make_pair(file.string(), w);
  auto it = done.find(key);
  if (it != done.end()) return it->second;
  std::string csv;
  LoadResult loaded = load_scenario_file(file.string());
  EXPECT_TRUE(loaded.scenario) << loaded.error;
  if (loaded.scenario) {
    std::vector<RunResult> all = run_all(*loaded.scenario, w);
    const Scenario& s = *loaded.scenario;
    for (const RunResult& r : all) {
      EXPECT_EQ(r.message_count, 0) << testhost::width_name(w) << messages_of(r);
      EXPECT_TRUE(r.problems.empty()) << testhost::width_name(w) << messages_of(r);
      EXPECT_EQ(r.reports.size(), static_cast<size_t>((s.steps + s.report_every - 1) / s.report_every + 1));
    }
    csv = csv_text(s, all);
    std::filesystem::path dir = env("ORVEXT_HOST_CSV_DIR");
    std::filesystem::create_directories(dir);
    std::ofstream(dir / (file.stem().string() + "-" + testhost::width_name(w) + ".csv"), std::ios::binary) << csv;
  }
  return done.emplace(key, csv).first->second;
}

TEST(Examples, RunOnBothWidthsAndAgree) {
  std::vector<std::filesystem::path> files = examples();
  ASSERT_GE(files.size(), 4u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    expect_close_csv(example_csv(file, Width::Double), example_csv(file, Width::Single));
  }
}

// The Windows preset compares its CSVs with those the Linux preset's run of
// this test wrote (scripts/test runs the Linux preset first): the same
// source built by two compilers for two systems must compute the same
// numbers, to the last bit.
TEST(Examples, MatchTheOtherPlatform) {
  std::string peer = env("ORVEXT_HOST_PEER_CSV_DIR");
  if (peer.empty()) GTEST_SKIP() << "no other platform to compare with on this preset";
  int compared = 0;
  for (const auto& file : examples())
    for (Width w : {Width::Double, Width::Single}) {
      std::filesystem::path theirs =
          std::filesystem::path(peer) / (file.stem().string() + "-" + testhost::width_name(w) + ".csv");
      if (!std::filesystem::exists(theirs)) continue;
      EXPECT_EQ(example_csv(file, w), read_file(theirs)) << "differs from " << theirs.string();
      ++compared;
    }
  if (compared == 0)
    GTEST_SKIP() << "no CSV of the Linux build in " << peer << " (scripts/test runs the Linux preset first)";
}

// ---------------------------------------------------------------------------
// Many runs of one prepared scenario: each must give what a fresh run of the
// same values gives, whatever ran before it on the same records.

// Every value a run may change, moved by `factor`: people, rates, ages
// counted, coprevalence weights.  The shape stays.
Scenario with_values_moved(Scenario s, double factor) {
  auto scale = [&](std::vector<double>& v) {
    for (double& x : v) x *= factor;
  };
  for (Population& p : s.populations) {
    scale(p.initial);
    scale(p.mortality);
    scale(p.migration);
    scale(p.profile_values);
    scale(p.transfer_rate);
    p.births *= factor;
    for (Observation& ob : p.data)
      for (std::optional<double>& v : ob.values)
        if (v) *v *= factor;
  }
  for (Condition& c : s.conditions) {
    scale(c.incidence);
    scale(c.mortality);
  }
  for (Chain& c : s.chains)
    for (Stage& st : c.stages) {
      scale(st.incidence);
      scale(st.progression);
    }
  for (Output& o : s.outputs) {
    o.to *= factor;
    o.x75 *= factor;
  }
  return s;
}

std::string result_text(const Scenario& s, const RunResult& r) {
  return csv_text(s, {r}) + messages_of(r) + "\nmessages " + std::to_string(r.message_count);
}

// Each example with values moved up, down and back, through one prepared
// run: the transfer, the observations and the initial profile are each
// loaded again for every run, and nothing of a run (levels, targets, the
// next observation, a coprevalence's total) reaches the next.
TEST_P(BothWidths, PreparedRunsGiveWhatFreshRunsGive) {
  const testhost::Library& lib = library(GetParam());
  testhost::Host host(lib);
  std::vector<CatalogueEntry> catalogue = read_catalogue(lib);
  for (const auto& file : examples()) {
    SCOPED_TRACE(file.string());
    LoadResult loaded = load_scenario_file(file.string());
    ASSERT_TRUE(loaded.scenario) << loaded.error;
    const Scenario& base = *loaded.scenario;
    std::vector<Scenario> runs{base, with_values_moved(base, 1.1), with_values_moved(base, 0.9), base};
    PreparedRun prepared(base, host, catalogue);
    RunResult r;
    for (size_t k = 0; k < runs.size(); ++k) {
      SCOPED_TRACE("run " + std::to_string(k));
      ASSERT_TRUE(same_shape(base, runs[k]));
      ASSERT_TRUE(prepared.run(runs[k], r));
      EXPECT_EQ(result_text(runs[k], r), result_text(runs[k], run_scenario(runs[k], host, catalogue)));
    }
  }
}

// A scenario the prepared records do not fit is not run.
TEST(PreparedRun, RefusesAScenarioOfAnotherShape) {
  const testhost::Library& lib = library(Width::Double);
  testhost::Host host(lib);
  std::vector<CatalogueEntry> catalogue = read_catalogue(lib);
  Scenario base = parsed(GOOD);
  std::vector<std::pair<std::string, Scenario>> others;
  auto other = [&](const std::string& what, auto change) {
    Scenario s = base;
    change(s);
    others.emplace_back(what, s);
  };
  other("more steps", [](Scenario& s) { ++s.steps; });
  other("another population", [](Scenario& s) { s.populations.push_back(s.populations[0]); });
  other("a stage fewer", [](Scenario& s) { s.chains[0].stages.pop_back(); });
  other("an output of another kind", [](Scenario& s) { s.outputs[0].kind = OutputKind::LifeExpectancy; });
  other("groups missing in a rate", [](Scenario& s) { s.conditions[0].incidence.pop_back(); });
  PreparedRun prepared(base, host, catalogue);
  for (const auto& [what, s] : others) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(same_shape(base, s));
    RunResult r;
    EXPECT_FALSE(prepared.run(s, r));
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_NE(r.problems[0].find("does not have the shape"), std::string::npos) << r.problems[0];
    EXPECT_TRUE(r.reports.empty());
  }
  RunResult r;
  EXPECT_TRUE(prepared.run(r)) << "a refused scenario leaves the prepared one usable";
  EXPECT_EQ(result_text(base, r), result_text(base, run_scenario(base, host, catalogue)));
}

// ---------------------------------------------------------------------------
// A library that writes where it must not (the wild module, on Linux): the
// single run names the call; prepared runs give the same result, whether
// they check after every call or once after the run, run after run, and
// once the module behaves the runs are clean again.

struct WildCase {
  const char* what;
  int kind;              // wild_configure's kinds
  const char* function;  // the call after which the byte changes ...
  int occurrence;        // ... its n-th call in the run
  int slot;              // kind 2
  const char* fault;     // what the host's problem says
};

const WildCase WILD_CASES[] = {
    {"before a vector's elements", 1, "COHORT SHIFT", 3, 0, "wrote outside the vector in slot 0"},
    {"a scalar slot the host sets every step", 2, "COMPUTE COPREVALENCE", 2, 2,
     "changed an argument slot other than slot 0"},
    {"a vector slot", 2, "COHORT SS PREVALENCE COMP", 4, 1, "changed an argument slot other than slot 0"},
    {"the GV's host data", 3, "COHORT COUNT", 5, 0, "wrote into the GV's host data or guards"},
};

void PrintTo(const WildCase& c, std::ostream* os) { *os << c.what; }

class Guards : public ::testing::TestWithParam<WildCase> {};

TEST_P(Guards, AFaultIsNamedWithItsCallWhicheverTheChecks) {
  std::string path = env("ORVEXT_WILD_MODULE");
  if (path.empty()) GTEST_SKIP() << "no wild module on this platform";
#if !defined(_WIN32)
  std::string error;
  std::unique_ptr<testhost::Library> lib = testhost::Library::load(path, &error);
  ASSERT_TRUE(lib) << error;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  auto configure = reinterpret_cast<void (*)(int, uint32_t, int, int)>(dlsym(handle, "wild_configure"));
  ASSERT_NE(configure, nullptr);
  testhost::Host host(*lib);
  std::vector<CatalogueEntry> catalogue = read_catalogue(*lib);
  LoadResult loaded = load_default_scenario();
  ASSERT_TRUE(loaded.scenario);
  const Scenario& s = *loaded.scenario;
  const WildCase& c = GetParam();
  configure(c.kind, find_function(catalogue, c.function)->index, c.occurrence, c.slot);

  RunResult single = run_scenario(s, host, catalogue);
  ASSERT_FALSE(single.problems.empty());
  EXPECT_NE(single.problems[0].find(std::string(c.function) + " on \""), std::string::npos) << single.problems[0];
  EXPECT_NE(single.problems[0].find(c.fault), std::string::npos) << single.problems[0];
  for (GuardChecks checks : {GuardChecks::EveryCall, GuardChecks::AfterRun}) {
    SCOPED_TRACE(checks == GuardChecks::EveryCall ? "every call" : "after the run");
    RunOptions options;
    options.checks = checks;
    PreparedRun prepared(s, host, catalogue, options);
    RunResult r;
    for (int k = 0; k < 2; ++k) {
      ASSERT_TRUE(prepared.run(r));
      EXPECT_EQ(result_text(s, r), result_text(s, single)) << "run " << k;
    }
    configure(0, 0, 0, 0);
    ASSERT_TRUE(prepared.run(r));
    EXPECT_TRUE(r.problems.empty()) << messages_of(r);
    configure(c.kind, find_function(catalogue, c.function)->index, c.occurrence, c.slot);
  }
  configure(0, 0, 0, 0);
  dlclose(handle);
#endif
}

INSTANTIATE_TEST_SUITE_P(, Guards, ::testing::ValuesIn(WILD_CASES),
                         [](const ::testing::TestParamInfo<WildCase>& info) {
                           std::string name = info.param.what;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// "" when two runs reported the same bits and the same messages; else the
// first difference.
std::string run_difference(const RunResult& a, const RunResult& b) {
  auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  auto same_all = [&](const std::vector<double>& x, const std::vector<double>& y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (!same(x[i], y[i])) return false;
    return true;
  };
  if (a.reports.size() != b.reports.size()) return "a different number of reports";
  for (size_t i = 0; i < a.reports.size(); ++i) {
    const Report &x = a.reports[i], &y = b.reports[i];
    bool equal = same(x.time, y.time) && same_all(x.outputs, y.outputs) &&
                 x.populations.size() == y.populations.size() && x.conditions.size() == y.conditions.size();
    for (size_t k = 0; equal && k < x.populations.size(); ++k) equal = same_all(x.populations[k], y.populations[k]);
    for (size_t k = 0; equal && k < x.conditions.size(); ++k) equal = same_all(x.conditions[k], y.conditions[k]);
    if (!equal) return "the report at time " + std::to_string(x.time);
  }
  if (messages_of(a) != messages_of(b) || a.message_count != b.message_count) return "the messages";
  return "";
}

// Every example on both widths in every host floating-point environment of
// the test host: the same run, bit for bit, as in the library's own, and the
// host's state handed back exactly after every call (the test host's check).
TEST(Examples, EveryHostFpEnvironmentGivesTheSameRun) {
  struct Restore {
    ~Restore() { testhost::set_host_fp_env(testhost::host_fp_envs().front()); }
  } restore;
  for (const auto& file : examples())
    for (Width w : {Width::Double, Width::Single}) {
      SCOPED_TRACE(file.string() + ", " + testhost::width_name(w));
      LoadResult loaded = load_scenario_file(file.string());
      ASSERT_TRUE(loaded.scenario) << loaded.error;
      testhost::set_host_fp_env(testhost::host_fp_envs().front());
      RunResult own = run(*loaded.scenario, w);
      ASSERT_TRUE(library(w).take_faults().empty());
      for (const testhost::FpEnv& fp : testhost::host_fp_envs()) {
        testhost::set_host_fp_env(fp);
        RunResult r = run(*loaded.scenario, w);
        std::vector<std::string> faults = library(w).take_faults();
        EXPECT_TRUE(faults.empty()) << fp.name << ": " << faults.size() << " faults, the first: " << faults.front();
        EXPECT_EQ(run_difference(own, r), "") << "host environment " << fp.name;
      }
    }
}

// ---------------------------------------------------------------------------
// Inputs that change over time: series in place of constants.

// Every input that may be a series, each with a value that tells it apart:
// two populations joined by a transfer, migration, a condition and a chain
// with every rate, and a coprevalence and a life expectancy to read them.
const char* const EVERY_INPUT = R"({
  "time": {"start": 2000, "stop": 2010, "dt": 0.5, "report_interval": 1},
  "groups": {"names": ["young", "middle", "old"], "durations": [5, 10, 20]},
  "populations": [
    {"name": "P", "initial": [100, 200, 300], "births": 10, "mortality": [0.01, 0.02, 0.1],
     "migration": [1, -0.5, 0.25]},
    {"name": "Q", "initial": [10, 20, 30], "births": 2, "mortality": 0.03}],
  "transfers": [{"from": "P", "to": "Q", "rate": [0.002, 0.004, 0.001]}],
  "conditions": [{"name": "A", "population": "P", "incidence": [0.01, 0.02, 0.03], "remission": 0.05,
                  "mortality": [0.001, 0.002, 0.02]}],
  "chains": [{"name": "C", "population": "P", "stages": [
    {"name": "C1", "incidence": [0.01, 0.015, 0.02], "progression": 0.1, "remission": 0.02, "mortality": 0.003},
    {"name": "C2", "progression": 0.05, "mortality": [0.01, 0.02, 0.04]}]}],
  "outputs": [{"name": "AC", "function": "COMPUTE COPREVALENCE", "conditions": ["A", "C1"], "x25": 0.01, "x75": 0.2},
              {"name": "e0", "function": "COMPUTE LIFE EXPECTANCY", "population": "P"}]
})";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A series whose every knot holds `value` (a number or an array per group).
std::string flat_series(const std::string& value, const char* interpolation) {
  return std::string(R"({"times": [1990, 2003, 2004.25, 2030], "values": [)") + value + ", " + value + ", " + value +
         ", " + value + R"(], "interpolation": ")" + interpolation + "\"}";
}

struct FlatCase {
  const char* field;  // the path of the series
  const char* from;   // the field's text in EVERY_INPUT ...
  const char* value;  // ... whose value is this
};

const FlatCase FLAT_CASES[] = {
    {"populations[0].births", R"("births": 10)", "10"},
    {"populations[0].mortality", R"("mortality": [0.01, 0.02, 0.1])", "[0.01, 0.02, 0.1]"},
    {"populations[0].migration", R"("migration": [1, -0.5, 0.25])", "[1, -0.5, 0.25]"},
    {"populations[1].mortality", R"("mortality": 0.03)", "0.03"},
    {"transfers[0].rate", R"("rate": [0.002, 0.004, 0.001])", "[0.002, 0.004, 0.001]"},
    {"conditions[0].incidence", R"("incidence": [0.01, 0.02, 0.03])", "[0.01, 0.02, 0.03]"},
    {"conditions[0].remission", R"("remission": 0.05)", "0.05"},
    {"conditions[0].mortality", R"("mortality": [0.001, 0.002, 0.02])", "[0.001, 0.002, 0.02]"},
    {"chains[0].stages[0].incidence", R"("incidence": [0.01, 0.015, 0.02])", "[0.01, 0.015, 0.02]"},
    {"chains[0].stages[0].progression", R"("progression": 0.1)", "0.1"},
    {"chains[0].stages[0].remission", R"("remission": 0.02)", "0.02"},
    {"chains[0].stages[0].mortality", R"("mortality": 0.003)", "0.003"},
    {"chains[0].stages[1].mortality", R"("mortality": [0.01, 0.02, 0.04])", "[0.01, 0.02, 0.04]"},
    {"outputs[0].x25", R"("x25": 0.01)", "0.01"},
    {"outputs[0].x75", R"("x75": 0.2)", "0.2"},
};

// A series of equal values is the constant: every input, either
// interpolation, with knots before, between and after the run's steps.
TEST_P(BothWidths, FlatSeriesGivesTheConstantScenariosBits) {
  Scenario constant = parsed(EVERY_INPUT);
  RunResult expected = run(constant, GetParam());
  ASSERT_EQ(expected.message_count, 0) << messages_of(expected);
  std::string want = csv_text(constant, {expected});
  for (const FlatCase& c : FLAT_CASES)
    for (const char* interpolation : {"linear", "step"}) {
      SCOPED_TRACE(std::string(c.field) + ", " + interpolation);
      std::string key = std::string(c.from).substr(0, std::string(c.from).find(':') + 2);  // "\"births\": "
      Scenario s = parsed(replaced(EVERY_INPUT, c.from, key + flat_series(c.value, interpolation)));
      ASSERT_EQ(s.series.size(), 1u);
      EXPECT_EQ(s.series[0].path, c.field);
      RunResult r = run(s, GetParam());
      EXPECT_EQ(csv_text(s, {r}), want);
      EXPECT_EQ(r.message_count, 0) << messages_of(r);
    }
}

// A series changes what the run computes step by step: births that step
// down and a mortality that rises linearly and is then held, alike in every
// group, so that the population follows N' = N + dt (b - m N) and each
// report's life expectancy is that of the mortality of its time.
TEST_P(BothWidths, ChangingSeriesReachTheEquationsAtEveryStep) {
  Scenario s = parsed(R"({
    "time": {"start": 0, "stop": 30, "dt": 0.5, "report_interval": 5},
    "groups": {"durations": [5, 10, 20]},
    "population": {"initial": [0, 0, 0],
                   "births": {"times": [0, 10], "values": [100, 50], "interpolation": "step"},
                   "mortality": {"times": [0, 20], "values": [0.02, 0.04]}},
    "outputs": [{"name": "everyone", "function": "COHORT COUNT"},
                {"name": "e0", "function": "COMPUTE LIFE EXPECTANCY"}]
  })");
  RunResult r = run(s, GetParam());
  EXPECT_EQ(r.message_count, 0) << messages_of(r);
  ASSERT_EQ(r.reports.size(), 7u);
  double rel = GetParam() == Width::Double ? 1e-12 : 1e-5;
  auto mortality = [](double t) { return t < 20 ? 0.02 + 0.001 * t : 0.04; };
  double N = 0;
  for (int k = 0; k <= 60; ++k) {
    double t = 0.5 * k;
    if (k % 10 == 0) {
      const Report& rep = r.reports[k / 10];
      SCOPED_TRACE("time " + format_number(t));
      EXPECT_EQ(rep.time, t);
      EXPECT_NEAR(rep.outputs[0], N, rel * std::max(1.0, N));
      double m = mortality(t), e0 = 1 / m - 0.5 + 0.5 * std::pow(1 - m, 15);  // as in HandCalculatedRun
      EXPECT_NEAR(rep.outputs[1], e0, rel * e0);
    }
    N += 0.5 * ((t < 10 ? 100 : 50) - mortality(t) * N);
  }
}

// The steps of a run allocate nothing: a prepared run of every input as a
// changing series allocates as much over 20 steps as over 2,000.
TEST_P(BothWidths, SeriesStepsAllocateNothing) {
  auto allocations_of = [&](const std::string& stop) {
    Scenario s = parsed(replaced(replaced(EVERY_INPUT, R"("stop": 2010)", R"("stop": )" + stop),
                                 R"("mortality": [0.01, 0.02, 0.1])",
                                 R"("mortality": {"times": [2000, 2003, 2100], "values": [[0.01, 0.02, 0.1], [0.02, 0.03, 0.1], [0.02, 0.02, 0.05]]})"));
    const testhost::Library& lib = library(GetParam());
    testhost::Host host(lib);
    EXPECT_EQ(host.set_gv_result(), 1);
    std::vector<CatalogueEntry> catalogue = read_catalogue(lib);
    RunOptions options;
    options.checks = GuardChecks::AfterRun;
    PreparedRun prepared(s, host, catalogue, options);
    RunResult r;
    prepared.run(r);  // the first run lays out what every run reuses
    allocations = 0;
    counting_allocations = true;
    prepared.run(r);
    counting_allocations = false;
    EXPECT_EQ(r.message_count, 0) << messages_of(r);
    return allocations;
  };
  EXPECT_EQ(allocations_of("2010"), allocations_of("3000"));
}

// A scenario and its CSV files in a directory of their own, removed after.
struct ScenarioDir {
  std::filesystem::path dir;
  explicit ScenarioDir(const std::string& name)
      : dir(std::filesystem::temp_directory_path() / ("orvext-series-" + name + "-" + std::to_string(process_id()))) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "data");
  }
  ~ScenarioDir() { std::filesystem::remove_all(dir); }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  LoadResult load(const std::string& scenario) const {
    write("s.json", scenario);
    return load_scenario_file((dir / "s.json").string());
  }
};

// The same series from CSV files, in both layouts and as one value for
// all groups, give the bits of the series written inline, and differ from
// the constant scenario's.
TEST_P(BothWidths, CsvSeriesGiveTheInlineSeriesBits) {
  const std::string inline_mortality =
      R"("mortality": {"times": [2000, 2004.5, 2010], "values": [[0.01, 0.02, 0.1], [0.008, 0.015, 0.09], [0.006, 0.012, 0.085]]})";
  const std::string inline_incidence =
      R"("incidence": {"times": [2001, 2006], "values": [[0.01, 0.02, 0.03], [0.02, 0.035, 0.05]], "interpolation": "step"})";
  const std::string inline_births = R"("births": {"times": [2000, 2010], "values": [10, 14.5]})";
  auto with = [](const std::string& mortality, const std::string& incidence, const std::string& births) {
    std::string t = replaced(EVERY_INPUT, R"("mortality": [0.01, 0.02, 0.1])", mortality);
    t = replaced(t, R"("incidence": [0.01, 0.02, 0.03])", incidence);
    return replaced(t, R"("births": 10)", births);
  };
  ScenarioDir d("csv");
  d.write("data/mortality.csv", "time,old,young,middle\r\n2000,0.1,0.01,0.02\r\n2004.5,0.09,0.008,0.015\r\n"
                                "2010,0.085,0.006,0.012\r\n");
  d.write("data/incidence.csv", "\xEF\xBB\xBFtime,group,value\n2006,old,0.05\n2001,young,0.01\n2001,middle,0.02\n"
                                "2001,old,0.03\n2006,young,0.02\n2006,\"middle\",0.035\n\n");
  d.write("births.csv", "time , value\n2000, 10\n2010, 14.5\n");
  LoadResult from_files = d.load(with(R"("mortality": {"file": "data/mortality.csv"})",
                                      R"("incidence": {"file": "data/incidence.csv", "interpolation": "step"})",
                                      R"("births": {"file": "births.csv"})"));
  ASSERT_TRUE(from_files.scenario) << from_files.error;
  ASSERT_EQ(from_files.scenario->data_files.size(), 3u);
  EXPECT_EQ(from_files.scenario->data_files[1].name, "data/mortality.csv");  // in the order read: births first
  Scenario written_in = parsed(with(inline_mortality, inline_incidence, inline_births));
  RunResult a = run(*from_files.scenario, GetParam()), b = run(written_in, GetParam());
  EXPECT_EQ(a.message_count, 0) << messages_of(a);
  EXPECT_EQ(csv_text(*from_files.scenario, {a}), csv_text(written_in, {b}));
  Scenario constant = parsed(EVERY_INPUT);
  EXPECT_NE(csv_text(constant, {run(constant, GetParam())}), csv_text(written_in, {b}));
}

struct SeriesRefusal {
  const char* what;
  const char* from;  // text of EVERY_INPUT replaced ...
  const char* to;    // ... by this
  const char* csv;   // data/x.csv's text, or null
  const char* error; // after "DIR/s.json: "; "DIR" stands for the scenario's directory
};

const SeriesRefusal SERIES_REFUSALS[] = {
    {"CSV rate above 1/dt", R"("mortality": 0.03)", R"("mortality": {"file": "data/x.csv"})",
     "time,value\n2000,0.03\n2005,2.5\n",
     "populations[1].mortality.file: DIR/data/x.csv, line 3, column 2 (\"value\"): expected a non-negative rate of "
     "at most 1/dt = 2 per year, got \"2.5\""},
    {"CSV group unknown", R"("incidence": [0.01, 0.02, 0.03])", R"("incidence": {"file": "data/x.csv"})",
     "time,group,value\n2000,young,0.1\n2000,elderly,0.1\n",
     "conditions[0].incidence.file: DIR/data/x.csv, line 3, column 2 (\"group\"): expected the name of an age group "
     "(\"young\", \"middle\", \"old\"), got \"elderly\""},
    {"CSV not a number", R"("births": 10)", R"("births": {"file": "data/x.csv"})", "time,value\n2000,10\n2005,ten\n",
     "populations[0].births.file: DIR/data/x.csv, line 3, column 2 (\"value\"): expected a non-negative number, got "
     "\"ten\""},
    {"CSV times out of order", R"("x25": 0.01)", R"("x25": {"file": "data/x.csv"})",
     "time,value\n2005,0.01\n2001,0.02\n",
     "outputs[0].x25.file: DIR/data/x.csv, line 3, column 1 (\"time\"): expected a time after the previous row's "
     "(2005), got \"2001\""},
    {"CSV group missing", R"("rate": [0.002, 0.004, 0.001])", R"("rate": {"file": "data/x.csv"})",
     "time,young,old\n2000,0.001,0.002\n",
     "transfers[0].rate.file: DIR/data/x.csv, line 1: expected a column for every age group (or one column \"value\" "
     "for all), missing \"middle\""},
    {"CSV file missing", R"("births": 10)", R"("births": {"file": "data/none.csv"})", nullptr,
     "populations[0].births.file: DIR/data/none.csv: no such file"},
    {"CSV file outside the directory", R"("births": 10)", R"("births": {"file": "../x.csv"})", nullptr,
     "populations[0].births.file: expected the name of a CSV file relative to the scenario's directory"},
    {"deaths and transfers at a knot", R"("rate": [0.002, 0.004, 0.001])",
     R"("rate": {"times": [2000, 2004, 2008], "values": [0.002, 1.95, 0.002]})", nullptr,
     "transfers: expected rates of at most 1/dt = 2 per year (a larger rate takes out more than a step holds), got "
     "2.05 in group \"old\" at time 2004"},
    {"remission and mortality at the other's knot", R"("remission": 0.05)",
     R"("remission": {"times": [2000, 2010], "values": [0.05, 1.999]})", nullptr,
     "conditions[0].remission: expected rates of at most 1/dt = 2 per year (a larger rate takes out more than a step "
     "holds), got 2.001 in group \"middle\" at time 2010"},
    {"life expectancy without mortality at a knot", R"("mortality": [0.01, 0.02, 0.1])",
     R"("mortality": {"times": [2000, 2005], "values": [[0.01, 0.02, 0.1], [0.01, 0.02, 0]]})", nullptr,
     "outputs[1].population: expected a population whose last age group has a mortality above 0 at time 2005 (its "
     "remaining life is 1 / that mortality)"},
    {"x25 and x75 cross", R"("x25": 0.01)", R"("x25": {"times": [2000, 2008], "values": [0.01, 0.3]})", nullptr,
     "outputs[0].x75: expected a value on the same side of x25's at every time, got x75 above x25 at one of 2000 and "
     "2008 and below it at the other (the two meet in between)"},
    {"values of two forms", R"("incidence": [0.01, 0.015, 0.02])",
     R"("incidence": {"times": [2000, 2003], "values": [[0.01, 0.015, 0.02], 0]})", nullptr,
     "chains[0].stages[0].incidence.values[1]: expected an array of one number per age group (3), as the first value "
     "is, got the number 0"},
    {"first stage unreached from a knot on", R"("incidence": [0.01, 0.015, 0.02])",
     R"("incidence": {"times": [2000, 2003], "values": [0.01, 0], "interpolation": "step"})", nullptr,
     "chains[0].stages[0].incidence: expected incidence above 0 in at least one age group at time 2003 (the first "
     "stage is reached by incidence only)"},
};

// Every mistake in a series is refused while the scenario is read, named by
// the scenario file and the field, and within a CSV file by its line and
// column; checks that join two fields are made at each one's knots.
TEST(SeriesScenario, MistakesAreRefusedByFileFieldLineAndColumn) {
  ScenarioDir d("refusals");
  for (const SeriesRefusal& c : SERIES_REFUSALS) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(d.dir / "data/x.csv");
    if (c.csv != nullptr) d.write("data/x.csv", c.csv);
    LoadResult r = d.load(replaced(EVERY_INPUT, c.from, c.to));
    EXPECT_FALSE(r.scenario.has_value());
    std::string dir = d.dir.generic_string();
    std::string expected = c.error;
    if (expected.find("DIR") != std::string::npos) expected = replaced(expected, "DIR", dir);
    EXPECT_EQ(r.error.rfind((d.dir / "s.json").string() + ": " + expected, 0), 0u) << r.error;
  }
}

INSTANTIATE_TEST_SUITE_P(, BothWidths, ::testing::Values(Width::Double, Width::Single), width_param_name);

}  // namespace
