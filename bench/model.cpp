#include "model.h"

#include <limits>

namespace bench {

namespace {
long message_count = 0;
int ORVEXT_CALLBACK count_message(int32_t, const char*) {
  ++message_count;
  return 0;
}

constexpr double BIRTHS = 50.0;   // per time unit into every row's group 0
constexpr double DEATHS = 0.004;  // share of every group dying per time step
constexpr int32_t ROW_FAMILY = 7, GROUP_FAMILY = 1;

// Fills the host's GV of a model with time step dt, message count reset,
// and hands it to the library.
void hand_over_gv(GV& gv, double dt, const ModelCalls& calls) {
  gv.head_sentinel = GV_HEAD_SENTINEL;
  gv.tail_sentinel = GV_TAIL_SENTINEL;
  gv.message_callback = count_message;
  gv.time_step = static_cast<HostReal>(dt);
  message_count = 0;
  calls.set_gv(&gv);
}
}  // namespace

void SubscriptedModel::make(Array& a, int32_t rows, double value, bool subscripted_by_row) {
  a.values.assign(static_cast<size_t>(rows) * GROUPS, static_cast<HostReal>(value));
  if (subscripted_by_row) {
    a.dims.n_subscripts = 2;
    a.dims.extent[0] = rows;
    a.dims.extent[1] = GROUPS;
    a.dims.stride[0] = GROUPS;
    a.dims.stride[1] = 1;
    a.dims.family_id[0] = ROW_FAMILY;
    a.dims.family_id[1] = GROUP_FAMILY;
  } else {
    a.dims.n_subscripts = 1;
    a.dims.extent[0] = GROUPS;
    a.dims.stride[0] = 1;
    a.dims.family_id[0] = GROUP_FAMILY;
  }
  for (int32_t r = 0; r < rows; ++r) {
    VectorArg v{};
    v.values = a.values.data() + static_cast<size_t>(r) * GROUPS;
    v.dims = &a.dims;
    a.rows.push_back(v);
  }
}

SubscriptedModel::SubscriptedModel(int32_t rows, const ModelCalls& calls, uint64_t seed, RateMoves moves)
    : calls_(calls), rows_(rows), seed_(seed), moves_(moves) {
  make(pop_, rows, 1000.0, true);
  make(prev_, rows, 0.0, true);
  make(incidence_, rows, 0.02, true);
  make(remission_, rows, 0.05, true);
  make(mortality_, rows, 0.01, true);
  make(time_in_group_, 1, 1.0, false);
  for (int32_t r = 0; r < rows; ++r)  // rows differ a little, as real ones do
    for (int32_t k = 0; k < GROUPS; ++k) pop_.values[r * GROUPS + k] = static_cast<HostReal>(1000.0 + r % 17 - k);
  hand_over_gv(gv_, DT, calls_);
  evaluate_rows();
  for (int32_t r = 0; r < rows_; ++r) calls_.shift(&prev_.rows[r]);
  evaluate_prevalence();
}

SubscriptedModel::~SubscriptedModel() { calls_.shutdown(); }

void SubscriptedModel::evaluate_rows() {
  for (int32_t r = 0; r < rows_; ++r) {
    calls_.shift(&pop_.rows[r]);
    calls_.control(&pop_.rows[r], &time_in_group_.rows[0], BIRTHS, 0.0, 0.0);
  }
}

void SubscriptedModel::evaluate_prevalence() {
  for (int32_t r = 0; r < rows_; ++r)
    calls_.ss_prevalence(&prev_.rows[r], &pop_.rows[r], &incidence_.rows[r], &remission_.rows[r],
                         &mortality_.rows[r], &time_in_group_.rows[0], 0.0);
}

// splitmix64, so that both builds of a comparison see the same numbers.
double SubscriptedModel::random_unit() {
  uint64_t z = (seed_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1p-53;
}

void SubscriptedModel::step() {
  time_ += DT;
  gv_.current_time = gv_.advance_time = static_cast<HostReal>(time_);
  calls_.set_gv(&gv_);  // two models may share one build of the library
  if (seed_ == 0) {
    for (size_t i = 0; i < pop_.values.size(); ++i)
      pop_.values[i] = static_cast<HostReal>(pop_.values[i] - DEATHS * pop_.values[i]);
  } else {  // every group gains or loses up to 3 per cent
    for (size_t i = 0; i < pop_.values.size(); ++i)
      pop_.values[i] = static_cast<HostReal>(pop_.values[i] + (random_unit() - 0.5) * 0.06 * pop_.values[i]);
  }
  for (int32_t r = 0; r < rows_; ++r)
    pop_.values[r * GROUPS] = static_cast<HostReal>(pop_.values[r * GROUPS] + BIRTHS * DT);
  ++steps_;
  if (moves_ == RateMoves::EVERY_STEP) move_rates();
  if (moves_ == RateMoves::RANDOM) move_rates_at_random();
  evaluate_rows();
  evaluate_prevalence();
}

// Every rate a little off its base value, by an amount that differs from
// step to step, row to row and group to group.
void SubscriptedModel::move_rates() {
  for (size_t i = 0; i < incidence_.values.size(); ++i) {
    double f = 1.0 + 0.01 * static_cast<double>((steps_ + static_cast<int64_t>(i)) % 7);
    incidence_.values[i] = static_cast<HostReal>(0.02 * f);
    remission_.values[i] = static_cast<HostReal>(0.05 * f);
    mortality_.values[i] = static_cast<HostReal>(0.01 * f);
  }
}

// In about one row in eight one rate of one group changes, to an ordinary
// value or to one at the edges of the computation; about one step in forty
// every rate returns to its base value.
void SubscriptedModel::move_rates_at_random() {
  if (random_unit() < 0.025) {
    for (size_t i = 0; i < incidence_.values.size(); ++i) {
      incidence_.values[i] = static_cast<HostReal>(0.02);
      remission_.values[i] = static_cast<HostReal>(0.05);
      mortality_.values[i] = static_cast<HostReal>(0.01);
    }
    return;
  }
  Array* arrays[] = {&incidence_, &remission_, &mortality_};
  for (int32_t r = 0; r < rows_; ++r) {
    if (random_unit() >= 0.125) continue;
    Array* a = arrays[static_cast<int>(random_unit() * 3)];
    HostReal& v = a->values[static_cast<size_t>(r) * GROUPS + static_cast<size_t>(random_unit() * GROUPS)];
    double kind = random_unit();
    if (kind < 0.05)
      v = static_cast<HostReal>(std::numeric_limits<double>::quiet_NaN());
    else if (kind < 0.15)
      v = static_cast<HostReal>(random_unit() < 0.5 ? 0.0 : -0.0);
    else if (kind < 0.2)
      v = static_cast<HostReal>(5.0 + random_unit());  // a share above 1 per step
    else
      v = static_cast<HostReal>(0.1 * random_unit());
  }
}

long SubscriptedModel::messages() const { return message_count; }

SteadyTarget::SteadyTarget(int32_t groups, double duration, double dt, const ModelCalls& calls)
    : calls_(calls),
      level_(groups, static_cast<HostReal>(40.0)),
      target_(groups, 0),
      incidence_(groups, static_cast<HostReal>(0.02)),
      remission_(groups, static_cast<HostReal>(0.05)),
      mortality_(groups, static_cast<HostReal>(0.01)),
      durations_(groups, static_cast<HostReal>(duration)) {
  dims_.n_subscripts = 1;
  dims_.extent[0] = groups;
  dims_.stride[0] = 1;
  dims_.family_id[0] = GROUP_FAMILY;
  hand_over_gv(gv_, dt, calls_);
  VectorArg level = arg(level_), target = arg(target_), tig = arg(durations_);
  calls_.shift(&level);
  calls_.control(&level, &tig, 40.0, 0.0, 0.0);
  calls_.shift(&target);
  call();
}

SteadyTarget::~SteadyTarget() { calls_.shutdown(); }

double SteadyTarget::call() {
  VectorArg level = arg(level_), target = arg(target_), inc = arg(incidence_), rem = arg(remission_),
            mort = arg(mortality_), tig = arg(durations_);
  return calls_.ss_prevalence(&target, &level, &inc, &rem, &mort, &tig, 0.0);
}

long SteadyTarget::messages() const { return message_count; }

uint64_t SubscriptedModel::fingerprint() const {
  uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
  for (const std::vector<HostReal>* a : {&pop_.values, &prev_.values}) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(a->data());
    for (size_t i = 0; i < a->size() * sizeof(HostReal); ++i) h = (h ^ b[i]) * 0x100000001B3ull;
  }
  return h;
}

}  // namespace bench
