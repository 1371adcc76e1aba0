// validation-driver: the library's side of docs/validation.md.  It loads a
// built module by path through the test host layer, as a simulator does,
// sets up the small models of the page through the exports and prints what
// the library computes, so that every number of the page's library columns
// is the library's own.  tools/validation/make-page writes the requests and
// reads the answers.
//
// One request per line on standard input:
//
//   ID KIND KEY=V[,V...] ...
//
// and one answer per request on standard output, "ID" followed by the
// numbers (shortest exact decimals; "|" between the parts of an answer).
// A per-group value is a list with one number per age group, or a single
// number for every group.  KINDs, their keys and their answers:
//
//   prevalence   dt durations incidence remission mortality [allcause=N]
//                COHORT SS PREVALENCE COMP on a population holding 1 person
//                in every element: the target's elements, youngest first
//                (the last group's one element last), that is the fraction
//                p at the start of each age step.  allcause=N evaluates the
//                target N + 1 times, passing as each group's mortality the
//                given one times (1 - the group's prevalence from the
//                evaluation before): the rates a model passes when its
//                population's mortality is all-cause.
//   progression  dt durations incidence remission mortality progression
//                remission2 mortality2 [allcause=N]
//                COHORT SSMC PREVALENCE COMP on a target of two condition
//                rows over the same population: the first row's elements
//                after both rows were evaluated, "|", the second row's.
//                allcause=N evaluates both rows N + 1 times, passing, from
//                the groups' fractions of the evaluation before (p both
//                rows, q the second), (mortality + mortality2 x q / p) x
//                (1 - p) as the first row's mortality and mortality2 x
//                (1 - q) as the second's.
//   aging        dt durations births birth_steps steps want_cum
//                A level of 0 people driven by COHORT SHIFT and COHORT
//                CONTROL, the host adding births x dt to the first group at
//                each of the first birth_steps steps: the group totals at
//                each time from 0 to steps x dt, "|" between times.
//   life_expectancy  mortality durations
//   coprevalence     prevalence codes total x25 x75
//                The function's result.
//
// A request the library answers with a message, a fault the host sees or a
// malformed line ends the program with status 1 and a message naming the
// request: the page must hold only numbers of clean calls.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testhost.h"

namespace {

using testhost::Array;
using testhost::Host;
using testhost::Width;

constexpr Width W = Width::Double;   // the page shows the double-precision build
constexpr int32_t AGE = 1, STAGE = 2, INIT = 3, CONDITIONS = 4;  // subscript families

struct Failure {
  std::string text;
};

[[noreturn]] void fail(const std::string& text) { throw Failure{text}; }

using Fields = std::map<std::string, std::vector<double>>;

Fields parse_fields(std::istringstream& in) {
  Fields f;
  std::string item;
  while (in >> item) {
    size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) fail("expected KEY=VALUES, got \"" + item + "\"");
    std::vector<double> values;
    std::istringstream list(item.substr(eq + 1));
    std::string v;
    while (std::getline(list, v, ',')) {
      char* end = nullptr;
      double x = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0') fail("\"" + v + "\" in " + item + " is not a number");
      values.push_back(x);
    }
    if (values.empty()) fail(item + " has no value");
    f[item.substr(0, eq)] = values;
  }
  return f;
}

const std::vector<double>& list(const Fields& f, const char* key) {
  auto it = f.find(key);
  if (it == f.end()) fail(std::string("missing ") + key + "=");
  return it->second;
}

double scalar(const Fields& f, const char* key) {
  const std::vector<double>& v = list(f, key);
  if (v.size() != 1) fail(std::string(key) + "= takes one number");
  return v[0];
}

// A per-group value: one number per group, or one for all of them.
std::vector<double> per_group(const Fields& f, const char* key, size_t groups) {
  std::vector<double> v = list(f, key);
  if (v.size() == 1) v.assign(groups, v[0]);
  if (v.size() != groups) fail(std::string(key) + "= needs 1 or " + std::to_string(groups) + " values");
  return v;
}

// Steps in a duration, as the chain lays it out: the nearest whole number.
int steps_in(double duration, double dt) { return static_cast<int>((duration + dt / 2) / dt); }

std::string number(double x) {
  char buf[32];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, x);
    if (std::strtod(buf, nullptr) == x) break;
  }
  return buf;
}

// A calling session of one request: a fresh run on the host, and the check
// that the library neither sent a message nor wrote outside its arguments.
struct Run {
  explicit Run(Host& h, double dt) : host(h) {
    host.setup();
    host.set_dt(dt);
    host.set_time(0);
    host.clear_messages();
  }
  ~Run() { host.shutdown(); }
  double call(uint32_t fn, std::initializer_list<testhost::Arg> args) {
    double r = host.call(fn, args);
    if (!host.messages().empty()) fail("the library said: " + host.messages().front().text);
    std::vector<std::string> faults = host.library().take_faults();
    if (!faults.empty()) fail("the host saw: " + faults.front());
    return r;
  }
  Host& host;
};

// A running population of 1 person in each element (COHORT CONTROL INIT,
// one initial group per element), so that a prevalence target's elements
// are the fraction itself.
void start_unit_population(Run& run, Array& pop, const Array& tig, const std::vector<double>& durations, double dt) {
  std::vector<double> init_durations, init_values;
  for (size_t k = 0; k + 1 < durations.size(); ++k) {
    int n = steps_in(durations[k], dt);
    pop.set(k, n);
    for (int l = 0; l < n; ++l) init_durations.push_back(dt), init_values.push_back(1);
  }
  pop.set(durations.size() - 1, 1);
  init_durations.push_back(durations.back());
  init_values.push_back(1);
  Array init_lev = Array::of(W, init_values, INIT);
  Array init_tig = Array::of(W, init_durations, INIT);
  run.call(testhost::SHIFT, {&pop});
  run.call(testhost::CONTROL_INIT, {&pop, &tig, &init_lev, &init_tig, 0.0, 0.0, 0.0, 0.0});
}

// Every element of a chain, youngest first, each counted over its own age
// step with COHORT COUNT; the last group over its whole length.
std::vector<double> elements_of(Run& run, const Array& level, const std::vector<double>& durations, double dt) {
  std::vector<double> e;
  double start = 0;
  for (size_t k = 0; k + 1 < durations.size(); ++k) {
    int n = steps_in(durations[k], dt);
    for (int l = 0; l < n; ++l) e.push_back(run.call(testhost::COUNT, {&level, start + l * dt, start + (l + 1) * dt}));
    start += durations[k];
  }
  e.push_back(run.call(testhost::COUNT, {&level, start, start + durations.back()}));
  return e;
}

std::string joined(const std::vector<double>& v) {
  std::string out;
  for (double x : v) out += " " + number(x);
  return out;
}

std::string prevalence(Host& host, const Fields& f) {
  double dt = scalar(f, "dt");
  std::vector<double> durations = list(f, "durations");
  size_t G = durations.size();
  std::vector<double> mortality = per_group(f, "mortality", G);
  int rounds = f.count("allcause") ? static_cast<int>(scalar(f, "allcause")) : 0;
  Run run(host, dt);
  Array tig = Array::of(W, durations, AGE), pop = Array::of(W, std::vector<double>(G, 0), AGE);
  Array target = Array::of(W, std::vector<double>(G, 0), AGE);
  Array incidence = Array::of(W, per_group(f, "incidence", G), AGE);
  Array remission = Array::of(W, per_group(f, "remission", G), AGE);
  Array passed = Array::of(W, mortality, AGE);
  start_unit_population(run, pop, tig, durations, dt);
  run.call(testhost::SHIFT, {&target});  // recomputed at every evaluation
  for (int k = 0; k <= rounds; ++k) {
    if (k > 0)
      for (size_t g = 0; g < G; ++g)
        if (pop.get(g) > 0) passed.set(g, mortality[g] * (1 - target.get(g) / pop.get(g)));
    run.call(testhost::SS_PREVALENCE, {&target, &pop, &incidence, &remission, &passed, &tig, 0.0});
  }
  return joined(elements_of(run, target, durations, dt));
}

std::string progression(Host& host, const Fields& f) {
  double dt = scalar(f, "dt");
  std::vector<double> durations = list(f, "durations");
  int32_t G = static_cast<int32_t>(durations.size());
  auto rows = [&](const char* first, std::vector<double> second) {
    std::vector<double> v = per_group(f, first, G);
    v.insert(v.end(), second.begin(), second.end());
    Array a(W, {2, G}, {STAGE, AGE});
    a.set_values(v);
    return a;
  };
  std::vector<double> zeros(G, 0);
  Run run(host, dt);
  Array tig = Array::of(W, durations, AGE), pop = Array::of(W, zeros, AGE);
  Array target(W, {2, G}, {STAGE, AGE});
  target.set_values(std::vector<double>(2 * G, 0));
  Array incidence = rows("incidence", zeros), progression = rows("progression", zeros);
  Array remission = rows("remission", per_group(f, "remission2", G));
  Array mortality = rows("mortality", per_group(f, "mortality2", G));
  start_unit_population(run, pop, tig, durations, dt);
  std::vector<Array> views[5];
  const Array* whole[5] = {&target, &incidence, &remission, &progression, &mortality};
  for (int a = 0; a < 5; ++a)
    for (int32_t r = 0; r < 2; ++r) views[a].push_back(whole[a]->view(static_cast<size_t>(r) * G, {2, G}, {STAGE, AGE}));
  std::vector<double> f1 = per_group(f, "mortality", G), f2 = per_group(f, "mortality2", G);
  int rounds = f.count("allcause") ? static_cast<int>(scalar(f, "allcause")) : 0;
  for (int32_t r = 0; r < 2; ++r) run.call(testhost::SHIFT, {&views[0][r]});
  for (int k = 0; k <= rounds; ++k) {
    for (int32_t g = 0; k > 0 && g < G; ++g) {
      if (!(pop.get(g) > 0)) continue;  // a group without steps keeps the rates given
      double p = (target.get(g) + target.get(G + g)) / pop.get(g), q = target.get(G + g) / pop.get(g);
      mortality.set(g, (f1[g] + (p > 0 ? f2[g] * q / p : 0.0)) * (1 - p));
      mortality.set(G + g, f2[g] * (1 - q));
    }
    for (int32_t r = 0; r < 2; ++r)
      run.call(testhost::SSMC_PREVALENCE,
               {&views[0][r], &pop, &views[1][r], &views[2][r], &views[3][r], &views[4][r], &tig});
  }
  return joined(elements_of(run, views[0][0], durations, dt)) + " |" +
         joined(elements_of(run, views[0][1], durations, dt));
}

std::string aging(Host& host, const Fields& f) {
  double dt = scalar(f, "dt"), births = scalar(f, "births"), want_cum = scalar(f, "want_cum");
  int birth_steps = static_cast<int>(scalar(f, "birth_steps")), steps = static_cast<int>(scalar(f, "steps"));
  std::vector<double> durations = list(f, "durations");
  size_t G = durations.size();
  Run run(host, dt);
  Array tig = Array::of(W, durations, AGE), level = Array::of(W, std::vector<double>(G, 0), AGE);
  std::string out;
  for (int step = 0; step <= steps; ++step) {
    host.set_time(step * dt);
    run.call(testhost::SHIFT, {&level});
    double entering = step < birth_steps ? births : 0.0;
    run.call(testhost::CONTROL, {&level, &tig, entering, 0.0, want_cum});
    out += step ? " |" : "";
    out += joined(level.values(G));
    level.set(0, level.get(0) + dt * entering);  // the host's integration of the births
  }
  return out;
}

std::string life_expectancy(Host& host, const Fields& f) {
  Run run(host, 1);
  std::vector<double> mortality = list(f, "mortality"), durations = list(f, "durations");
  Array m = Array::of(W, mortality, AGE), d = Array::of(W, durations, AGE);
  return " " + number(run.call(testhost::LIFE_EXPECTANCY, {&m, &d, static_cast<double>(mortality.size())}));
}

std::string coprevalence(Host& host, const Fields& f) {
  Run run(host, 1);
  Array prevalence = Array::of(W, list(f, "prevalence"), CONDITIONS);
  Array codes = Array::of(W, list(f, "codes"), CONDITIONS);
  return " " + number(run.call(testhost::COPREVALENCE,
                               {&prevalence, &codes, scalar(f, "total"), scalar(f, "x25"), scalar(f, "x75")}));
}

std::string answer(Host& host, const std::string& kind, const Fields& f) {
  if (kind == "prevalence") return prevalence(host, f);
  if (kind == "progression") return progression(host, f);
  if (kind == "aging") return aging(host, f);
  if (kind == "life_expectancy") return life_expectancy(host, f);
  if (kind == "coprevalence") return coprevalence(host, f);
  fail("unknown kind \"" + kind + "\"");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && std::string(argv[1]).rfind("--library=", 0) != 0)) {
    std::cerr << "usage: validation-driver [--library=PATH] < requests\n";
    return 2;
  }
  std::string path = argc == 2 ? std::string(argv[1]).substr(10) : testhost::default_library_path(W);
  std::string error;
  std::unique_ptr<testhost::Library> lib = testhost::Library::load(path, &error);
  if (!lib) {
    std::cerr << "validation-driver: " << error << "\n";
    return 2;
  }
  if (!lib->version_ok() || lib->width() != W) {
    std::cerr << "validation-driver: " << path << " is not the double-precision build\n";
    return 2;
  }
  Host host(*lib);
  if (host.set_gv_result() != 1) {
    std::cerr << "validation-driver: " << path << " refused the GV record\n";
    return 2;
  }
  std::string line;
  int line_no = 0;
  while (std::getline(std::cin, line)) {
    ++line_no;
    std::istringstream in(line);
    std::string id, kind;
    if (!(in >> id)) continue;
    try {
      if (!(in >> kind)) fail("no kind");
      std::string out = answer(host, kind, parse_fields(in));
      std::cout << id << out << "\n";
    } catch (const Failure& e) {
      std::cerr << "validation-driver: request " << line_no << " (" << id << "): " << e.text << "\n";
      return 1;
    }
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}
