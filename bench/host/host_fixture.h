// What the benchmarks of orvext-host's runs share: the double module loaded
// by path through the test host, as the program loads it, its catalogue,
// and the scenarios measured.
#ifndef ORVEXT_BENCH_HOST_FIXTURE_H
#define ORVEXT_BENCH_HOST_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include "run/catalogue.h"
#include "scenario/scenario.h"
#include "testhost.h"

namespace host_bench {

// One loaded module and a host of it for the whole benchmark program:
// loading and unloading a module per benchmark would measure the loader.
struct Loaded {
  std::unique_ptr<testhost::Library> library;
  std::unique_ptr<testhost::Host> host;
  std::vector<orvext_host::CatalogueEntry> catalogue;
};

// The double module beside the program (or ORVEXT_LIBRARY_DOUBLE); stops the
// program with a message when it cannot be used.
Loaded& loaded();

// The built-in default scenario (examples/default.json).
const orvext_host::Scenario& default_scenario();

// The default scenario's population alone, repeated n times (named
// "population 1" .. "population n"): no condition, chain or output, so that
// a run is n populations' COHORT SHIFT, COHORT CONTROL INFLOW and Euler step
// at every time.
orvext_host::Scenario repeated_populations(int n);

// The same scenario with every input that may change over time given as a
// linear series from `from` times its value at the start to `to` times it
// at the stop, one value per group where the field has them.  With 0.9 and
// 1.1 every rate changes at every step (a rate of 0 stays 0); with 1 and 1
// the library sees the constant scenario's values, and the run costs what
// the series cost the host.
orvext_host::Scenario with_linear_series(const orvext_host::Scenario& s, double from = 0.9, double to = 1.1);

// The same scenario with its time axis cut to the initial time (no step):
// what a run costs besides its steps.
orvext_host::Scenario without_steps(const orvext_host::Scenario& s);

}  // namespace host_bench

#endif
