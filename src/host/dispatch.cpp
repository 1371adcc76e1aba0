// The dispatcher: turns one host call into one call of a computing function.
//
// Slot i lies at byte sizeof(HostReal) × i.  A vector slot holds a VectorArg
// pointer in its first 4 bytes (the rest of a double slot is ignored); a
// scalar slot holds a HostReal, widened exactly to double.  The result goes
// into slot 0, rounded to nearest in the single build.
#include "dispatch.h"

#include <cstring>

#include "../cohort/cohort_record.h"
#include "../prevalence/prevalence.h"
#include "../runtime/host_runtime.h"
#include "../stats/stats.h"

namespace {

const VectorArg* vec(const unsigned char* slots, int i) {
  const VectorArg* arg;
  std::memcpy(&arg, slots + sizeof(HostReal) * i, sizeof arg);
  return arg;
}

double real(const unsigned char* slots, int i) {
  HostReal v;
  std::memcpy(&v, slots + sizeof(HostReal) * i, sizeof v);
  return v;
}

double run(const unsigned char* s, uint32_t index) {
  switch (index) {
    case 0:
      return cohort_control(vec(s, 0), vec(s, 1), nullptr, nullptr, nullptr, nullptr, real(s, 2), real(s, 3), 0.0,
                            real(s, 4));
    case 1:
      return cohort_control(vec(s, 0), vec(s, 1), vec(s, 2), vec(s, 3), nullptr, nullptr, real(s, 4), real(s, 5),
                            real(s, 6), real(s, 7));
    case 2:
      return cohort_control(vec(s, 0), vec(s, 1), nullptr, nullptr, vec(s, 2), nullptr, real(s, 3), real(s, 4), 0.0,
                            real(s, 5));
    case 3:
      return cohort_control(vec(s, 0), vec(s, 1), nullptr, nullptr, vec(s, 2), vec(s, 3), real(s, 4), real(s, 5), 0.0,
                            real(s, 6));
    case 4:
      return cohort_count(vec(s, 0), real(s, 1), real(s, 2));
    case 5:
      return cohort_shift(vec(s, 0));
    case 6:
      return prevalence_comp(vec(s, 0), vec(s, 1), vec(s, 2), vec(s, 3), nullptr, vec(s, 4), vec(s, 5), real(s, 6));
    case 7:
      return prevalence_comp(vec(s, 0), vec(s, 1), vec(s, 2), vec(s, 3), vec(s, 4), vec(s, 5), vec(s, 6), 0.0);
    case 8:
      return cohort_adjust(vec(s, 0), vec(s, 1));
    case 9:
      return compute_coprevalence(vec(s, 0), vec(s, 1), real(s, 2), real(s, 3), real(s, 4));
    default:
      return compute_life_expectancy(vec(s, 0), vec(s, 1), real(s, 2));
  }
}

}  // namespace

int32_t dispatch(unsigned char* slots, uint32_t function_index) {
  if (function_index > 10) return 0;
  // Without a GV there is no time step and nowhere to send a message: every
  // function then answers NA_VALUE and touches nothing else.
  double result = current_gv == nullptr ? NA_VALUE : run(slots, function_index);
  HostReal out = static_cast<HostReal>(result);
  std::memcpy(slots, &out, sizeof out);
  return 1;
}
