// COHORT COUNT: the people of a cohort level between two ages.
//
// Age is time since entering the first group, in the model's time unit.  The
// age axis is laid out by the group durations: group k spans C(k) .. C(k) +
// D(k), C(0) = 0, and the chain ends at C(G) (the last group's full duration
// counts although it holds one element).  An age is placed on the nearest
// element border of its group; the count is the sum of the elements from the
// border of from_time up to, not including, the border of to_time.  Reads the
// record in any state and changes nothing; sends no message.
#include <cmath>

#include "cohort_record.h"

namespace {

// A group's age span holds element borders only when its duration is a
// positive finite number.  A group of duration 0 (or negative, or not
// finite) spans no age: an age that falls to it is placed at the group's
// first element, so no position is ever divided by such a duration.
bool has_age_span(double duration) { return duration > 0 && std::isfinite(duration); }

// Element count of a group as an index range: never negative.
int32_t element_span(const GroupEntry& g) { return g.n_elements < 0 ? 0 : g.n_elements; }

int32_t clamped(int32_t i, int32_t low, int32_t high) { return i < low ? low : (i > high ? high : i); }

// The conveyor border (0 .. element_count) of an age x that falls to group g,
// whose age span starts at c: the element whose time step holds x when x lies
// in its first half, the next one when in its second half.  Held within the
// group's own borders, so an age below 0 starts at element 0 and no index
// leaves the conveyor.
int32_t border_of(CohortRecord* rec, const GroupEntry& g, double c, double x) {
  int32_t n = element_span(g);
  int32_t i = 0;
  if (has_age_span(g.duration)) i = clamped(saturating_int(((x - c) / g.duration) * n + 0.5), 0, n);
  return clamped(first_index(rec, &g) + i, 0, rec->element_count);
}

// Sum of conveyor elements from .. to - 1, added in index order from 0.
double sum_elements(CohortRecord* rec, int32_t from, int32_t to) {
  const double* c = cohort_conveyor(rec);
  double sum = 0.0;
  for (int32_t j = from; j < to; ++j) sum = sum + c[j];
  return sum;
}

}  // namespace

RealResult cohort_count(const VectorArg* level, double from_time, double to_time) {
  CohortRecord* rec = find_cohort(level->values);
  if (rec == nullptr) return NA_VALUE;
  if (!(to_time > from_time)) return NA_VALUE;  // a NaN fails too

  // Start group: the first whose end is at or beyond from_time.
  int32_t g = rec->group_count;
  int32_t k = 0;
  double c = 0.0;  // C(k), the age at which group k starts
  while (k < g && !(c + rec->groups[k].duration >= from_time)) c = c + rec->groups[k++].duration;
  if (k == g) return NA_VALUE;  // beyond the chain's end, or no groups at all
  int32_t start = border_of(rec, rec->groups[k], c, from_time);

  // End group, from the start group on: the first whose end lies strictly
  // beyond to_time.  None: the range runs to the last element, included.
  int32_t end = rec->element_count;
  for (int32_t m = k; m < g; ++m) {
    if (c + rec->groups[m].duration > to_time) {
      end = border_of(rec, rec->groups[m], c, to_time);
      break;
    }
    c = c + rec->groups[m].duration;
  }
  if (end <= start) return 0.0;
  return sum_elements(rec, start, end);
}
