// fill_cohort: the first contents of a freshly laid-out record.  The host
// gives one value per group; each group's value is spread over its elements
// (one per time step of age) by one of three methods, so that a group's
// elements sum to its value:
//   even     every element of a group the same;
//   ramp     rising across the group by one step's inflow_everywhere;
//   profile  a smooth age profile through the means of consecutive input
//            groups: the level's own groups, or the finer initial groups of
//            init_lev / init_time_in_group, rescaled to the level's values.
// Nothing is allocated: the profile fill keeps its per-level-group sums of
// initial contents in the groups' total fields, which the completion
// overwrites with the level's values.
#include <algorithm>
#include <cassert>

#include "cohort_record.h"

namespace {

const char* const FILL_FAILURE = "For COHORT_CONTROL... internal error ";

void fill_even(CohortRecord* rec, const VectorArg* level) {
  for (int32_t g = 0; g < rec->group_count; ++g) {
    const GroupEntry& group = rec->groups[g];
    for (int32_t k = 0; k < group.n_elements; ++k) group.first[k] = read_value(level, g) / group.n_elements;
  }
}

// Elements rising by s = one step's inflow from the youngest to the oldest,
// averaging the group's mean; flat without a positive inflow.
void fill_ramp(CohortRecord* rec, const VectorArg* level, const VectorArg* inflow_everywhere, double dt) {
  for (int32_t g = 0; g < rec->group_count; ++g) {
    const GroupEntry& group = rec->groups[g];
    const int32_t n = group.n_elements;
    if (n == 0) continue;
    const double a = read_value(level, g) / n;
    const double inflow = read_value(inflow_everywhere, g);
    if (inflow > 0 && n > 1) {
      const double s = inflow * dt;
      for (int32_t k = 0; k < n; ++k) group.first[k] = (a - s * 0.5) + k * s / (n - 1);
    } else {
      for (int32_t k = 0; k < n; ++k) group.first[k] = a;
    }
  }
}

// --- profile fill ---------------------------------------------------------

// The input groups the profile walks: a content and a duration each.
struct InputGroups {
  const VectorArg* contents;   // a(j): init_lev, or the level itself
  const VectorArg* durations;  // d(j): init_time_in_group, or time_in_group
  int32_t count;               // S, the input groups there are
  int32_t readable;            // how many of them both arguments hold values for
  bool scaled;                 // initial groups: rescaled to their level group's value
};

struct Profile {
  CohortRecord* rec;
  const VectorArg* level;
  const VectorArg* time_in_group;
  InputGroups in;
  double dt;
};

// Which level group an input group belongs to, found along the age axis:
// input groups belong to the current level group until their summed
// duration passes its end (by more than half a step's tolerance).  The walk
// is done once it reaches the last level group.
struct Walk {
  int32_t group;  // level group of the next input group
  double walked;  // summed duration of the input groups walked
  double end;     // end of the current level group on the age axis
};

Walk walk_start(const Profile& p) { return Walk{0, 0.0, read_value(p.time_in_group, 0)}; }

bool walk_done(const Profile& p, const Walk& w) { return w.group == p.rec->group_count - 1; }

void walk_past(const Profile& p, Walk* w, double duration) {
  w->walked = w->walked + duration;
  if (p.dt / 2 + w->walked > w->end) {
    ++w->group;
    if (!walk_done(p, *w)) w->end = w->end + read_value(p.time_in_group, w->group);
  }
}

// The level group whose value scales input group j: its own, or for the
// input groups past the walk the last one walked (level group G - 2).
int32_t scaling_group(const Profile& p, const Walk& w) {
  return walk_done(p, w) ? p.rec->group_count - 2 : w.group;
}

// A level group with a value but no initial contents to shape it.
bool fills_evenly(const Profile& p, int32_t g) {
  return p.in.scaled && read_value(p.level, g) != 0 && p.rec->groups[g].total == 0;
}

// Sums of the initial contents per level group, into the groups' totals.  An
// input group without elements takes no room and none of its group's value.
void sum_initial_contents(const Profile& p) {
  for (int32_t g = 0; g < p.rec->group_count; ++g) p.rec->groups[g].total = 0;
  Walk w = walk_start(p);
  for (int32_t j = 0; !walk_done(p, w) && j < p.in.count - 1 && j < p.in.readable; ++j) {
    const double d = read_value(p.in.durations, j);
    if (group_steps(d, p.dt) > 0) p.rec->groups[w.group].total += read_value(p.in.contents, j);
    walk_past(p, &w, d);
  }
}

// Mean element value of input group j, of u > 0 elements, scaled by level
// group g: the value per element that puts f(g) × a(j) into it.  In a level
// group that fills evenly it is that even value; there is none when such a
// group has no elements (it is then only reached from the input groups past
// the walk).  Nothing here divides by zero.
bool input_mean(const Profile& p, int32_t j, int32_t u, int32_t g, double* mean) {
  const double a = read_value(p.in.contents, j);
  if (!p.in.scaled) {
    *mean = a / u;
    return true;
  }
  const double value = read_value(p.level, g);
  if (fills_evenly(p, g)) {
    if (p.rec->groups[g].n_elements == 0) return false;
    *mean = value / p.rec->groups[g].n_elements;
    return true;
  }
  const double factor = value == 0 ? 0.0 : value / p.rec->groups[g].total;
  *mean = factor * a / u;
  return true;
}

// The mean of the nearest older input group that has elements; w is the
// walk as it stands after input group j.
bool older_mean(const Profile& p, Walk w, int32_t j, double* mean) {
  for (int32_t q = j + 1; q < p.in.readable; ++q) {
    const double d = read_value(p.in.durations, q);
    const int32_t u = group_steps(d, p.dt);
    if (u > 0) return input_mean(p, q, u, scaling_group(p, w), mean);
    if (!walk_done(p, w)) walk_past(p, &w, d);
  }
  return false;
}

struct Ends {
  double youngest;  // M: value of the group's youngest element
  double oldest;    // L: value of its oldest element
};

// Each end between two input groups lies between their means, weighted
// towards the group filled; an end without a neighbour is extrapolated
// through the mean from the other end, and held at 0 (the other end taking
// twice the mean) where it would go negative under a mean that is not.
Ends group_ends(double m, int32_t u, const double* younger, const double* older) {
  const double x = 0.5 + 0.5 / u;
  Ends e{m, m};
  if (younger != nullptr) e.youngest = x * m + (1 - x) * *younger;
  if (older != nullptr) e.oldest = x * m + (1 - x) * *older;
  if (younger == nullptr && older != nullptr) {
    e.youngest = 2 * m - e.oldest;
    if (e.youngest < 0 && m >= 0) e = Ends{0, 2 * m};
  } else if (younger != nullptr && older == nullptr) {
    e.oldest = 2 * m - e.youngest;
    if (e.oldest < 0 && m >= 0) e = Ends{2 * m, 0};
  }
  return e;
}

// The u elements of an input group of mean m: a line from M to L plus a
// triangle, 0 at both ends, of height Q per element from the nearer end,
// with Q chosen so that the elements sum to u × m.  A dip that would take an
// end below 0 gives way to the flat mean.
void shape_elements(double* e, int32_t u, double m, Ends ends) {
  const double M = ends.youngest, L = ends.oldest;
  bool flat = u <= 2;
  double q = 0;
  if (!flat) {
    double p;
    if (u % 2 == 1) {
      q = 2.0 * u * (m - (M + L) / 2) / (u - 1) / ((u - 1) / 2.0);
      p = (u - 1) / 2.0;
    } else {
      q = 2 * (m - (M + L) / 2) / (u / 2.0 - 1);
      p = u / 2.0;
    }
    flat = q < 0 && (M < -(q * p) || L < -(q * p));
  }
  for (int32_t k = 0; k < u; ++k)
    e[k] = flat ? m : M + q * std::min(k, u - 1 - k) + (L - M) * k / (u - 1);
}

// Walks the input groups, filling each as its ends are known, until the walk
// reaches the last level group.  Fails when the input groups run out first
// (a duration that is not a number), or when they would take more elements
// than the groups before the last have (input that the layout did not check).
bool fill_profile(const Profile& p) {
  if (p.in.scaled) sum_initial_contents(p);
  double* conveyor = cohort_conveyor(p.rec);
  const int64_t room = p.rec->element_count - 1;
  int64_t r = 0;  // next conveyor element
  double younger = 0;
  bool has_younger = false;
  Walk w = walk_start(p);
  for (int32_t j = 0; !walk_done(p, w); ++j) {
    if (j == p.in.count - 1 || j >= p.in.readable) return false;
    const int32_t g = w.group;
    const double d = read_value(p.in.durations, j);
    const int32_t u = group_steps(d, p.dt);
    walk_past(p, &w, d);
    if (u == 0) continue;  // takes no room, and is no neighbour
    if (r + u > room) return false;
    double m;
    if (!input_mean(p, j, u, g, &m)) return false;
    Ends ends{m, m};
    if (!fills_evenly(p, g)) {
      double older;
      bool has_older = !(j == p.in.count - 2 && j >= 1) && older_mean(p, w, j, &older);
      ends = group_ends(m, u, has_younger ? &younger : nullptr, has_older ? &older : nullptr);
    }
    shape_elements(conveyor + r, u, m, ends);
    r += u;
    younger = m;
    has_younger = true;
  }
  conveyor[room] = read_value(p.level, p.rec->group_count - 1);
  return true;
}

}  // namespace

bool fill_cohort(CohortRecord* rec, const VectorArg* level, const VectorArg* time_in_group,
                 const VectorArg* init_lev, const VectorArg* init_time_in_group,
                 const VectorArg* inflow_everywhere, const CohortRecord* source, double inflow_at_0) {
  assert(rec != nullptr && rec->state == COHORT_LAID_OUT && rec->group_count >= 2);
  assert(init_lev == nullptr || init_time_in_group != nullptr);
  const int32_t groups = rec->group_count;
  const double dt = gv_time_step();
  if (init_lev == nullptr && source != nullptr && source->group_count == groups) {
    fill_even(rec, level);
  } else if (init_lev == nullptr && inflow_everywhere != nullptr && inflow_at_0 == 0) {
    fill_ramp(rec, level, inflow_everywhere, dt);
  } else {
    InputGroups in{level, time_in_group, groups, groups, false};
    if (init_lev != nullptr) {
      int32_t count = last_extent(init_lev);
      in = InputGroups{init_lev, init_time_in_group, count, std::min(count, last_extent(init_time_in_group)), true};
    }
    if (!fill_profile(Profile{rec, level, time_in_group, in, dt})) {
      send_message(FILL_FAILURE);
      return false;
    }
  }
  for (int32_t g = 0; g < groups; ++g) rec->groups[g].total = read_value(level, g);
  return true;
}
