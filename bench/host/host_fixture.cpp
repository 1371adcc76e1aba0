/*
 * Supplies the benchmarks with one loaded library and with variants of the default scenario.
 * loaded() and default_scenario() build their object at the first call and return the same one
 * afterwards; loaded() calls default_scenario() to learn which functions the library must offer.
 * The other functions work on copies, so the shared scenario stays unchanged. Any failure in the
 * setup ends the program.
 */
#include "host_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "run/simulation.h"

namespace host_bench {

namespace {

// Being noreturn, it lets callers go on to use the checked value without another branch.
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
    // The host is built on the library object. Returning x moves only the owning pointers, so that
    // object keeps its address, and Loaded declares the library first so that the host is
    // destroyed before it.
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
  // A copy, not a reference: the clear below destroys the original.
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

orvext_host::Scenario with_linear_series(const orvext_host::Scenario& base, double from, double to) {
  using orvext_host::DrawnField;
  using orvext_host::FieldRef;
  orvext_host::Scenario s = base;
  // Lists the fields first, by kind and index, then converts them in one loop. Optional inputs are
  // listed only where they apply: migration when it is given, a transfer rate when the population
  // has a source, X25 and X75 for coprevalence outputs.
  std::vector<std::pair<FieldRef, std::string>> fields;
  for (size_t p = 0; p < s.populations.size(); ++p) {
    int o = static_cast<int>(p);
    fields.push_back({{DrawnField::Births, o}, s.populations[p].name + ".births"});
    fields.push_back({{DrawnField::Mortality, o}, s.populations[p].name + ".mortality"});
    if (!s.populations[p].migration.empty()) fields.push_back({{DrawnField::Migration, o}, s.populations[p].name + ".migration"});
    if (s.populations[p].source >= 0) fields.push_back({{DrawnField::TransferRate, o}, s.populations[p].name + ".rate"});
  }
  for (size_t c = 0; c < s.conditions.size(); ++c)
    for (DrawnField f : {DrawnField::ConditionIncidence, DrawnField::ConditionRemission, DrawnField::ConditionMortality})
      fields.push_back({{f, static_cast<int>(c)}, s.conditions[c].name});
  for (size_t c = 0; c < s.chains.size(); ++c)
    for (size_t k = 0; k < s.chains[c].stages.size(); ++k)
      for (DrawnField f : {DrawnField::StageIncidence, DrawnField::StageRemission, DrawnField::StageProgression,
                           DrawnField::StageMortality})
        fields.push_back({{f, static_cast<int>(c), static_cast<int>(k)}, s.chains[c].stages[k].name});
  for (size_t i = 0; i < s.outputs.size(); ++i)
    if (s.outputs[i].kind == orvext_host::OutputKind::Coprevalence)
      for (DrawnField f : {DrawnField::X25, DrawnField::X75}) fields.push_back({{f, static_cast<int>(i)}, s.outputs[i].name});
  for (const auto& [ref, path] : fields) {
    size_t n;
    // Points into s itself, so the write below changes the scenario being returned.
    double* constant = orvext_host::field_constant(s, ref, n);
    orvext_host::SeriesInput in{ref, path, {}};
    in.series.times = {s.start, s.stop};
    in.series.width = n;
    // All groups at the start come first, then all groups at the stop: constants 2 and 4 with
    // factors 0.9 and 1.1 give 1.8, 3.6, 2.2, 4.4.
    for (double factor : {from, to})
      for (size_t g = 0; g < n; ++g) in.series.values.push_back(constant[g] * factor);
    orvext_host::place_on_axis(in.series, s.start, s.dt);
    // Must follow the loop above, which needs the unscaled constants, and come before in is moved
    // away.
    for (size_t g = 0; g < n; ++g) constant[g] = in.series.values[g];  // the series' value at the start
    s.series.push_back(std::move(in));
  }
  return s;
}

orvext_host::Scenario without_steps(const orvext_host::Scenario& s) {
  orvext_host::Scenario cut = s;
  // The stop time and the step count are stored separately, so both are changed to keep them in
  // agreement.
  cut.stop = cut.start;
  cut.steps = 0;
  for (orvext_host::Population& p : cut.populations) p.data.clear();
  return cut;
}

}  // namespace host_bench
