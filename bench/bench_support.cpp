/*
 * Sets up what a benchmark needs before it calls the library directly. BenchGv::install clears the
 * run state, publishes a fresh GV and zeroes the message count, so it comes before an ActiveLevel
 * is built, whose constructor already calls the library. Messages arrive through the GV's callback
 * in file-level state, which skip_on_message reads after the run.
 */
#include "bench_support.h"

#include "cohort/cohort_record.h"
#include "runtime/host_runtime.h"

namespace bench {

namespace {
long message_count = 0;
std::string first_text;

int ORVEXT_CALLBACK count_message(int32_t, const char* text) {
  if (message_count++ == 0) first_text = text;
  return 0;
}
}  // namespace

DimInfo shape(std::initializer_list<int32_t> extents, std::initializer_list<int32_t> families) {
  DimInfo d{};
  d.n_subscripts = static_cast<int16_t>(extents.size());
  std::vector<int32_t> e(extents), f(families);
  int32_t stride = 1;
  // Runs from the last subscript back, so each stride is the product of the extents after it:
  // extents {2, 20} give strides 20 and 1.
  for (int k = static_cast<int>(e.size()); k >= 1; --k) {
    d.extent[k - 1] = e[k - 1];
    d.stride[k - 1] = stride;
    d.family_id[k - 1] = f[k - 1];
    stride *= e[k - 1];
  }
  return d;
}

HostArray::HostArray(std::vector<double> v, DimInfo d, int32_t row_length) : values(v.begin(), v.end()), dims(d) {
  // Each row points into values and at dims, so neither may move afterwards; row_length must be
  // positive or the loop would not advance.
  for (size_t at = 0; at < values.size(); at += row_length) {
    VectorArg a{};
    a.values = values.data() + at;
    a.dims = &dims;
    rows.push_back(a);
  }
}

HostArray::HostArray(std::vector<double> v, int32_t family)
    : HostArray(v, shape({static_cast<int32_t>(v.size())}, {family}), static_cast<int32_t>(v.size())) {}

void BenchGv::install(double dt) {
  free_run_state();
  gv = GV{};
  gv.head_sentinel = GV_HEAD_SENTINEL;
  gv.tail_sentinel = GV_TAIL_SENTINEL;
  gv.message_callback = count_message;
  gv.time_step = static_cast<HostReal>(dt);
  current_gv = &gv;
  message_count = 0;
  first_text.clear();
  set_time(0.0);
}

// Adds the step as stored in the GV, after its conversion to HostReal, not the caller's double.
void BenchGv::advance() { set_time(time + gv.time_step); }

void BenchGv::set_time(double t) {
  time = t;
  gv.current_time = gv.advance_time = static_cast<HostReal>(t);
}

long messages_sent() { return message_count; }
const std::string& first_message() { return first_text; }

bool skip_on_message(benchmark::State& state) {
  if (message_count == 0) return false;
  state.SkipWithError(("the library sent a message: " + first_text).c_str());
  return true;
}

ChainShape chain_shape(int32_t groups, double duration, double dt) {
  // With 20 groups of 5 at dt 0.25, each group but the last spans 20 steps: 1 + 20 × 19 = 381.
  return ChainShape{groups, duration, dt, 1 + steps(duration, dt) * (groups - 1)};
}

namespace {
// A smooth age profile: a population that thins out with age.
std::vector<double> profile(int32_t groups) {
  std::vector<double> v;
  for (int32_t k = 0; k < groups; ++k) v.push_back(1000.0 * (1.0 + groups - k) / groups);
  return v;
}
}  // namespace

ActiveLevel::ActiveLevel(const ChainShape& s, double inflow_at_0)
    : level(profile(s.groups)), time_in_group(std::vector<double>(s.groups, s.duration)) {
  cohort_shift(level.arg());
  cohort_control(level.arg(), time_in_group.arg(), nullptr, nullptr, nullptr, nullptr, inflow_at_0, 0.0, 0.0, 0.0);
}

void host_integrates(HostReal* values, int32_t groups, double gain, double inflow) {
  for (int32_t k = 0; k < groups; ++k) values[k] = static_cast<HostReal>(values[k] + gain);
  values[0] = static_cast<HostReal>(values[0] + inflow);
}

void host_integrates_loss(HostReal* values, int32_t groups, double fraction, double inflow) {
  for (int32_t k = 0; k < groups; ++k) values[k] = static_cast<HostReal>(values[k] - fraction * values[k]);
  // Added after the loop, so the inflow is not reduced by this step's loss.
  values[0] = static_cast<HostReal>(values[0] + inflow);
}

}  // namespace bench
