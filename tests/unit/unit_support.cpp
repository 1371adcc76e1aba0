/*
 * Builds host-style arrays for the tests and captures what the library reports. SetUp points the
 * library at the fixture's own GV, whose callback appends to one list shared by the file, which
 * sent() hands to the test.
 */
#include "unit_support.h"

#include <cmath>

namespace unit {

namespace {
std::vector<Sent> messages;
const HostVector* watched = nullptr;

// A watched vector must hold at least one element and outlive the calls made while it is watched.
int ORVEXT_CALLBACK record(int32_t code, const char* text) {
  messages.push_back({code, text, watched ? double(watched->values[0]) : NAN});
  return 0;
}
}  // namespace

HostVector::HostVector(std::vector<double> v, std::vector<int32_t> extents, std::vector<int32_t> families) {
  values.assign(v.begin(), v.end());
  if (extents.empty()) extents = {static_cast<int32_t>(v.size())};
  dims.n_subscripts = static_cast<int16_t>(extents.size());
  int32_t stride = 1;
  // The last subscript varies fastest: extents {2, 3} get strides 3 and 1.
  for (int k = static_cast<int>(extents.size()); k >= 1; --k) {
    dims.extent[k - 1] = extents[k - 1];
    dims.stride[k - 1] = stride;
    dims.family_id[k - 1] = k - 1 < static_cast<int>(families.size()) ? families[k - 1] : 100 + k;
    stride *= extents[k - 1];
  }
  // These point into this object, so resizing values later would leave arg stale.
  arg.values = values.data();
  arg.dims = &dims;
}

void LibraryTest::SetUp() {
  free_run_state();
  messages.clear();
  watched = nullptr;
  gv.head_sentinel = GV_HEAD_SENTINEL;
  gv.tail_sentinel = GV_TAIL_SENTINEL;
  gv.message_callback = record;
  gv.time_step = 1;
  current_gv = &gv;
}

void LibraryTest::TearDown() {
  free_run_state();
  lib_alloc_fail_after(0);
  // gv dies with the fixture, so the global must not keep its address.
  current_gv = nullptr;
  watched = nullptr;
}

void LibraryTest::set_dt(double dt) { gv.time_step = static_cast<HostReal>(dt); }
void LibraryTest::set_time(double t) { gv.current_time = gv.advance_time = static_cast<HostReal>(t); }
void LibraryTest::watch(const HostVector* level) { watched = level; }
std::vector<Sent>& LibraryTest::sent() { return messages; }

}  // namespace unit
