// The fixture of the boundary tests: each case runs once per real width,
// through the exports of that width's built module, with a fresh host.
//
//   class CohortCount : public BoundaryTest {};
//
//   TEST_P(CohortCount, CountsTheWholeChain) {
//     testhost::Array pop = testhost::Array::of(width(), {1, 2, 3});
//     EXPECT_EQ(host().call(testhost::COUNT, {&pop, 0.0, 3.0}), 6.0);
//   }
//
//   ORVEXT_BOTH_WIDTHS(CohortCount);
//
// Each module is loaded once per process and kept.  SetUp makes a Host on
// it (which hands its GV to set_gv) with dt 1 and time 0; TearDown calls
// simulation_shutdown, so no run state passes from one case to the next,
// and fails the case if the host saw a fault during it (see
// testhost::Library::take_faults) or the GV's guards were hit.
#ifndef ORVEXT_BOUNDARY_H
#define ORVEXT_BOUNDARY_H

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <memory>
#include <string>

#include "testhost.h"

namespace testhost {
// Failure messages name the width instead of dumping its bytes.
inline void PrintTo(Width w, std::ostream* os) { *os << width_name(w); }
}  // namespace testhost

namespace boundary {

// The module of a width, loaded on first use; null (with *error set) if it
// cannot be loaded.
inline const testhost::Library* library(testhost::Width w, std::string* error) {
  struct Loaded {
    std::unique_ptr<testhost::Library> lib;
    std::string error;
  };
  static std::map<testhost::Width, Loaded> loaded;
  auto it = loaded.find(w);
  if (it == loaded.end()) {
    Loaded l;
    l.lib = testhost::Library::load(testhost::default_library_path(w), &l.error);
    it = loaded.emplace(w, std::move(l)).first;
  }
  *error = it->second.error;
  return it->second.lib.get();
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += "\n  " + l;
  return s;
}

}  // namespace boundary

class BoundaryTest : public ::testing::TestWithParam<testhost::Width> {
 protected:
  void SetUp() override {
    std::string error;
    const testhost::Library* lib = boundary::library(GetParam(), &error);
    ASSERT_NE(lib, nullptr) << error;
    ASSERT_EQ(lib->width(), GetParam()) << lib->path() << " announces the other width";
    lib->take_faults();
    host_ = std::make_unique<testhost::Host>(*lib);
    ASSERT_EQ(host_->set_gv_result(), 1);
    host_->set_dt(1);
    host_->set_time(0);
  }

  void TearDown() override {
    if (!host_) return;
    EXPECT_EQ(host_->shutdown(), 1);
    EXPECT_TRUE(host_->gv().guards_intact()) << "the library wrote into the GV's host data or guards";
    std::vector<std::string> faults = host_->library().take_faults();
    EXPECT_TRUE(faults.empty()) << "faults seen by the host:" << boundary::joined(faults);
    host_.reset();
  }

  testhost::Host& host() { return *host_; }
  testhost::Width width() const { return GetParam(); }

 private:
  std::unique_ptr<testhost::Host> host_;
};

// Runs every TEST_P of Suite on both widths, named Suite.Case/double and
// Suite.Case/single.
#define ORVEXT_BOTH_WIDTHS(Suite)                                                              \
  INSTANTIATE_TEST_SUITE_P(, Suite, ::testing::Values(testhost::Width::Double, testhost::Width::Single), \
                           [](const ::testing::TestParamInfo<testhost::Width>& info) {          \
                             return std::string(testhost::width_name(info.param));              \
                           })

#endif
