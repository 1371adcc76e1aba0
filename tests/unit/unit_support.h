// What the unit tests share: a GV of the library's own layout that records
// every message, and small host arrays built from the library's records.
#ifndef ORVEXT_UNIT_SUPPORT_H
#define ORVEXT_UNIT_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cohort/cohort_record.h"
#include "runtime/host_runtime.h"

namespace unit {

struct Sent {
  int32_t code;
  std::string text;
  double first;  // element 0 of the watched level when the message came
};

// A subscripted argument: its values, its DimInfo and its VectorArg.  One
// dimension by default, family id 1.
struct HostVector {
  std::vector<HostReal> values;
  DimInfo dims{};
  VectorArg arg{};
  HostVector(std::vector<double> v, std::vector<int32_t> extents = {}, std::vector<int32_t> families = {1});
  HostVector(const HostVector&) = delete;
  HostVector& operator=(const HostVector&) = delete;
  const VectorArg* operator&() const { return &arg; }
  double operator[](size_t i) const { return values[i]; }
};

// Installs a GV (dt, time) with a recording callback, and empties the run
// state before and after each test.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void set_dt(double dt);
  void set_time(double t);  // current_time := advance_time := t
  void watch(const HostVector* level);
  std::vector<Sent>& sent();

  GV gv{};
};

}  // namespace unit

#endif
