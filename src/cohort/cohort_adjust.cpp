// COHORT ADJUST: moves a running cohort to observed data.
//
// For every group with a data value the call records data − total in the
// group's adjust field and raises adjust_pending; the next shift moves the
// group's elements, total and level value by that amount.  NA_VALUE marks a
// group without data; data missing for every group make the call do
// nothing, so a data series available only at some times can be passed
// every step.
#include "cohort_record.h"

namespace {

// The argument checks, sent straight to the host without poisoning the
// level.  Run on every call: the active path reads the data argument too.
bool arguments_usable(const VectorArg* level, const VectorArg* data) {
  int nl = subscript_count(level);
  int nd = subscript_count(data);
  const char* text = nullptr;
  if (nl == 0)
    text = "LHS must be subscripted";
  else if (nd == 0)
    text = "data argument must be subscripted";
  else if (family_of(data, nd) != family_of(level, nl))
    text = "data and level must have same final subscript";
  if (text == nullptr) return true;
  send_message(text);
  return false;
}

// Whether group k has a data value.  Only the data's last extent is read:
// groups beyond it have no data.
bool has_data(const VectorArg* data, int32_t k) { return k < last_extent(data) && !is_na(data->values[k]); }

bool all_missing(const VectorArg* data, int32_t g) {
  for (int32_t k = 0; k < g; ++k)
    if (has_data(data, k)) return false;
  return true;
}

}  // namespace

RealResult cohort_adjust(const VectorArg* level, const VectorArg* data) {
  CohortRecord* rec = find_cohort(level->values);
  if (!arguments_usable(level, data)) return NA_VALUE;
  if (rec == nullptr || rec->state != COHORT_ACTIVE) return 0.0;

  int32_t g = rec->group_count;
  if (all_missing(data, g)) return 0.0;  // nothing to store, and no shift
  // The shift due at this time comes first, so the differences are taken
  // from the totals it leaves.
  cohort_shift(level);
  for (int32_t k = 0; k < g; ++k) {
    GroupEntry& group = rec->groups[k];
    group.adjust = has_data(data, k) ? read_value(data, k) - group.total : 0.0;
  }
  rec->adjust_pending = 1;
  return 1.0;
}
