#include "host_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "run/simulation.h"

namespace host_bench {

namespace {

[[noreturn]] void stop(const std::string& why) {
  std::fprintf(stderr, "orvext_host_bench: %s\n", why.c_str());
  std::exit(2);
}

}  // namespace

Loaded& loaded() {
  static Loaded l = [] {
    Loaded x;
    std::string error;
    x.library = testhost::Library::load(testhost::default_library_path(testhost::Width::Double), &error);
    if (!x.library) stop("cannot load the library: " + error);
    x.host = std::make_unique<testhost::Host>(*x.library);
    if (x.host->set_gv_result() != 1) stop("the library refused the host's GV");
    x.catalogue = orvext_host::read_catalogue(*x.library);
    std::string missing = orvext_host::check_functions(x.catalogue, default_scenario().functions_needed());
    if (!missing.empty()) stop(missing);
    return x;
  }();
  return l;
}

const orvext_host::Scenario& default_scenario() {
  static const orvext_host::Scenario s = [] {
    orvext_host::LoadResult r = orvext_host::load_default_scenario();
    if (!r.scenario) stop(r.error);
    return *r.scenario;
  }();
  return s;
}

orvext_host::Scenario repeated_populations(int n) {
  orvext_host::Scenario s = default_scenario();
  const orvext_host::Population one = s.populations.at(0);
  s.populations.clear();
  for (int k = 1; k <= n; ++k) {
    s.populations.push_back(one);
    s.populations.back().name = "population " + std::to_string(k);
  }
  s.conditions.clear();
  s.chains.clear();
  s.outputs.clear();
  return s;
}

orvext_host::Scenario without_steps(const orvext_host::Scenario& s) {
  orvext_host::Scenario cut = s;
  cut.stop = cut.start;
  cut.steps = 0;
  for (orvext_host::Population& p : cut.populations) p.data.clear();
  return cut;
}

}  // namespace host_bench
