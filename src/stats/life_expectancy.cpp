// COMPUTE LIFE EXPECTANCY: the expectation of life at age 0 of a population
// that ages through a chain of groups, each with its own mortality (the
// fraction dying per time unit) and length (in time units).  The walk goes
// one time unit at a time with deaths at the middle of each unit; the last,
// open-ended group closes with the remaining life 1 / m of a constant
// mortality m.
#include <cassert>
#include <cmath>
#include <cstdint>

#include "stats.h"

namespace {

// The walk handles at most this many time units: far beyond any life table
// (a million years, or 2700 years counted in days), and small enough that a
// call always ends quickly.
constexpr double LIFE_WALK_LIMIT = 1000000.0;  // time units

const char* const NO_MORTALITY = "COMPUTE_LIFE_EXPECTANCY mortality must have at least one element";
const char* const LENGTH_NOT_FINITE = "COMPUTE_LIFE_EXPECTANCY time_in_group lengths must be finite";
const char* const WALK_TOO_LONG = "COMPUTE_LIFE_EXPECTANCY time_in_group lengths add up to more than 1000000 time units";

// The state of the walk through the ages.
struct LifeWalk {
  double alive;     // P, fraction still alive
  double expected;  // E, accumulated expected age at death of those who died
  double middle;    // h, middle of the current time unit
  double end;       // U, end of the groups handled so far, shifted by one half
};

// Values an argument holds along its last dimension; an unsubscripted
// argument holds one.
int32_t values_held(const VectorArg* arg) { return subscript_count(arg) == 0 ? 1 : last_extent(arg); }

// n, the number of groups: elmcount rounded, held to the groups the
// arguments describe (n mortalities and n - 1 lengths).  Below 1 it is 1:
// both mean "no group before the last".
int32_t group_count(const VectorArg* mortality, const VectorArg* time_in_group, double elmcount) {
  int32_t n = rounded_count(elmcount);
  if (n < 1) n = 1;
  int32_t mortalities = values_held(mortality);
  if (n > mortalities) n = mortalities;
  int32_t lengths = values_held(time_in_group);
  if (n - 1 > lengths) n = lengths + 1;
  return n;
}

// Walks group i of mortality m and length d: each time unit whose middle lies
// before the group's shifted end counts its deaths at that middle.  Returns
// the message that stops the walk, or null.
const char* walk_group(LifeWalk* w, double m, double d) {
  if (!std::isfinite(d)) return LENGTH_NOT_FINITE;
  double v = w->end + d;
  // A unit begins at every whole age below the group's end v - 0.5: beyond
  // the limit the walk would take more than LIFE_WALK_LIMIT units.
  if (v > LIFE_WALK_LIMIT + 0.5) return WALK_TOO_LONG;
  if (w->middle < v) {
    double s = 1.0 - m;
    do {
      w->expected = w->expected + (w->middle * m) * w->alive;
      w->alive = w->alive * s;
      w->middle = w->middle + 1.0;
    } while (w->middle < v);
  }
  w->end = v;
  return nullptr;
}

}  // namespace

RealResult compute_life_expectancy(const VectorArg* mortality, const VectorArg* time_in_group, double elmcount) {
  assert(mortality != nullptr && time_in_group != nullptr);
  if (values_held(mortality) == 0) {
    send_message(NO_MORTALITY);
    return NA_VALUE;
  }
  int32_t n = group_count(mortality, time_in_group, elmcount);
  LifeWalk w = {1.0, 0.0, 0.5, 0.5};
  for (int32_t i = 0; i < n - 1; ++i) {
    const char* failure = walk_group(&w, read_value(mortality, i), read_value(time_in_group, i));
    if (failure != nullptr) {
      send_message(failure);
      return NA_VALUE;
    }
  }
  // The survivors live on from the start of the last group, U - 0.5.
  int32_t k = n - 1;
  return w.expected + w.alive * ((1.0 / read_value(mortality, k)) + (w.end - 0.5));
}
