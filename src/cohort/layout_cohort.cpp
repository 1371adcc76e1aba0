// layout_cohort: checks the arguments of a COHORT CONTROL call (or of a
// steady-state prevalence function) and builds the level's laid-out record,
// or takes over a record that a prevalence function filled.
//
// Order of the checks, the first failing one ends the call:
//   1-3. final subscripts of time_in_group, inflow_everywhere, source_lev;
//   4.   the subscripts of init_lev and init_time_in_group;
//   5.   the time step (every count below divides by it);
//   6.   the group count G, at least 2 and at most MAX_CHAIN_LENGTH;
//   7.   time_in_group and inflow_everywhere hold at least G values;
//   8.   the initial groups: their count, init_time_in_group's values, and
//        their tiling of the level's groups;
//   9.   take-over of a prevalence-filled record (no build);
//   10.  the conveyor's length, at most MAX_CHAIN_LENGTH elements.
// Every failure is reported through report_error on the level and happens
// before the existing record is touched.  Only then is the existing record
// unlinked and freed and the new block allocated.
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cohort_record.h"

namespace {

bool refused(const VectorArg* level, const char* text) {
  report_error(level, text);
  return false;
}

// The family of an argument's last subscript.
int32_t final_family(const VectorArg* arg) { return family_of(arg, subscript_count(arg)); }

// Steps 1 to 4: the subscripts of every argument given.
bool check_subscripts(const VectorArg* level, const VectorArg* time_in_group, const VectorArg* init_lev,
                      const VectorArg* init_time_in_group, const VectorArg* inflow_everywhere,
                      const VectorArg* source_lev) {
  if (!check_final_subscripts(level, time_in_group, "time_in_group", 1)) return false;
  if (!check_final_subscripts(level, inflow_everywhere, "inflow_everywhere", 1)) return false;
  if (!check_final_subscripts(level, source_lev, "source_lev", 1)) return false;
  if (init_lev == nullptr) return true;
  if (subscript_count(init_lev) == 0) return refused(level, "For COHORT_CONTROL... init_lev must be subscripted");
  if (init_time_in_group == nullptr) return refused(level, "For COHORT_CONTROL... internal error 1");
  if (subscript_count(init_time_in_group) == 0)
    return refused(level, "For COHORT_CONTROL... init_time_in_group must be subscripted");
  if (final_family(init_time_in_group) != final_family(init_lev))
    return refused(level, "For COHORT_CONTROL... init_time_in_group must have same final subscript as init_lev");
  return true;
}

// The groups of an argument's final subscript, shortened to the first m when a
// count argument rounds to m with 0 < m < size; a count of 0 or less, or one
// at or above the size, leaves them all.
int32_t shortened_count(const VectorArg* arg, double count) {
  int32_t size = last_extent(arg);
  if (count > 0) {
    int32_t m = rounded_count(count);
    if (m > 0 && m < size) return m;
  }
  return size;
}

// A host whose arguments share the level's last subscript gives each of them as
// many values as the level has; nothing else guarantees that the values read
// are there, so a shorter argument is refused before any is read.
bool check_values(const VectorArg* level, const VectorArg* arg, int32_t needed, const char* name,
                  const char* owner) {
  if (arg == nullptr || last_extent(arg) >= needed) return true;
  char text[MESSAGE_BUFFER_SIZE];
  std::snprintf(text, sizeof text, "For COHORT_CONTROL... %s has fewer values than %s has groups", name, owner);
  return refused(level, text);
}

// Steps 6 and 7: G is usable and every per-group argument reaches it.
bool check_group_count(const VectorArg* level, const VectorArg* time_in_group,
                       const VectorArg* inflow_everywhere, int32_t g) {
  if (g < 2) return refused(level, "For COHORT_CONTROL... Level must contain at least 2 groups");
  if (g > MAX_CHAIN_LENGTH) {
    char text[MESSAGE_BUFFER_SIZE];
    std::snprintf(text, sizeof text, "For COHORT_CONTROL... Level has more than %d groups",
                  static_cast<int>(MAX_CHAIN_LENGTH));
    return refused(level, text);
  }
  return check_values(level, time_in_group, g, "time_in_group", "Level") &&
         check_values(level, inflow_everywhere, g, "inflow_everywhere", "Level");
}

// Step 8: the initial groups of durations u(k), k < n, tile the level's g
// groups of durations t(j): each level group but the last is covered by whole
// consecutive initial groups whose lengths add up to it within a tenth of a
// step and whose step counts add up to its step count.  Step counts are
// summed in 64 bits, so no count of saturated steps can overflow.
bool check_tiling(const VectorArg* level, const VectorArg* time_in_group, const VectorArg* init_time_in_group,
                  int32_t g, int32_t n, double dt) {
  const double h = dt / 2;
  int32_t j = 0;
  double f = read_value(time_in_group, 0);  // end of level group j on the age axis
  int64_t want = group_steps(f, dt);        // steps of level group j
  double reach = 0;                         // end of the initial groups read so far
  int64_t got = 0;                          // their steps inside level group j
  for (int32_t k = 0; k < n; ++k) {
    double u = read_value(init_time_in_group, k);
    reach = reach + u;
    got = got + group_steps(u, dt);
    if (!(h + reach > f)) continue;
    // The builtin, not std::fabs: the Windows runtime's header makes that an
    // x87 fabs, whose load of a subnormal raises the host's x87 flag.
    if (__builtin_fabs(reach - f) > 0.1 * dt)
      return refused(level, "For COHORT_CONTROL... init_time_in_group must divide into time_in_group");
    if (got != want)
      return refused(level, "For COHORT_CONTROL... init_time_in_group or time_in_group not time_step multiples");
    if (k == n - 1) break;
    if (j == g - 1) return refused(level, "For COHORT_CONTROL... init_time_in_group total longer than time_in_group");
    ++j;
    f = f + read_value(time_in_group, j);
    want = group_steps(read_value(time_in_group, j), dt);
    got = 0;
  }
  if (j < g - 1) return refused(level, "For COHORT_CONTROL... init_time_in_group total shorter than time_in_group");
  return true;
}

// Step 8: the initial distribution, when given: count, values, tiling.
bool check_initial_groups(const VectorArg* level, const VectorArg* time_in_group, const VectorArg* init_lev,
                          const VectorArg* init_time_in_group, double init_elmcount, int32_t g, double dt) {
  int32_t n = shortened_count(init_lev, init_elmcount);
  if (n < g) return refused(level, "For COHORT_CONTROL... init_lev must contain more groups than lev");
  if (!check_values(level, init_time_in_group, n, "init_time_in_group", "init_lev")) return false;
  return check_tiling(level, time_in_group, init_time_in_group, g, n, dt);
}

bool is_steady(const CohortRecord* rec) {
  return rec->state == COHORT_STEADY_UNREGISTERED || rec->state == COHORT_STEADY_REGISTERED;
}

// Step 9: a record a prevalence function filled becomes the running chain as
// it stands, when it has the groups this call asks for.  A running chain is
// never computed by a prevalence function again: its profile goes.
CohortRecord* take_over(CohortRecord* rec, const VectorArg* level, int32_t g) {
  if (g != rec->group_count) {
    report_error(level, "Check elmcount matches in COHORT CONTROL... and COMP SS PREVALENCE");
    return nullptr;
  }
  drop_profile(rec);
  rec->state = COHORT_ACTIVE;
  return rec;
}

// Time steps of the groups before the last: the conveyor holds one element
// more, for the last group.
int64_t chain_steps(const VectorArg* time_in_group, int32_t g, double dt) {
  int64_t d = 0;
  for (int32_t j = 0; j + 1 < g; ++j) d += group_steps(read_value(time_in_group, j), dt);
  return d;
}

// Header, conveyor and group entries in one zero-filled block; the sizes are
// bounded by MAX_CHAIN_LENGTH, so the sum cannot overflow.
CohortRecord* allocate_record(int32_t g, int32_t elements) {
  size_t bytes = sizeof(CohortRecord) + sizeof(double) * static_cast<size_t>(elements) +
                 sizeof(GroupEntry) * static_cast<size_t>(g);
  return static_cast<CohortRecord*>(lib_alloc_zeroed(bytes));
}

// The build: the header and the group entries tiling the conveyor.
void build_record(CohortRecord* rec, const VectorArg* level, const VectorArg* time_in_group, int32_t g,
                  int32_t elements, double dt) {
  rec->key = level->values;
  rec->group_count = g;
  rec->element_count = elements;
  std::memcpy(&rec->stamp, &current_gv->current_time, sizeof rec->stamp);
  rec->state = COHORT_LAID_OUT;
  rec->adjust_pending = 0;
  double* conveyor = cohort_conveyor(rec);
  rec->groups = reinterpret_cast<GroupEntry*>(conveyor + elements);
  // 64 bits: the last group's own step count, replaced by 1 below, may be
  // saturated (an open-ended last group), and adding it must not overflow.
  int64_t r = 0;
  for (int32_t j = 0; j < g; ++j) {
    GroupEntry* entry = &rec->groups[j];
    entry->first = conveyor + r;
    std::memcpy(&entry->duration, &time_in_group->values[j], sizeof entry->duration);
    entry->n_elements = group_steps(entry->duration, dt);
    entry->inflow = 0;
    r += entry->n_elements;
  }
  rec->groups[g - 1].n_elements = 1;  // its first is element elements - 1 already
  assert(rec->groups[g - 1].first == conveyor + elements - 1);
}

}  // namespace

CohortRecord* layout_cohort(CohortRecord* existing, const VectorArg* level, const VectorArg* time_in_group,
                            const VectorArg* init_lev, const VectorArg* init_time_in_group,
                            const VectorArg* inflow_everywhere, const VectorArg* source_lev, double elmcount,
                            double init_elmcount) {
  assert(current_gv != nullptr && level != nullptr && time_in_group != nullptr);
  assert(existing == nullptr || existing->key == level->values);
  if (!check_subscripts(level, time_in_group, init_lev, init_time_in_group, inflow_everywhere, source_lev))
    return nullptr;
  const double dt = gv_time_step();
  if (!(dt > 0) || !std::isfinite(dt)) {
    report_error(level, "For COHORT_CONTROL... time step must be positive and finite");
    return nullptr;
  }
  const int32_t g = shortened_count(level, elmcount);
  if (!check_group_count(level, time_in_group, inflow_everywhere, g)) return nullptr;
  if (init_lev != nullptr &&
      !check_initial_groups(level, time_in_group, init_lev, init_time_in_group, init_elmcount, g, dt))
    return nullptr;
  if (existing != nullptr && is_steady(existing)) return take_over(existing, level, g);

  const int64_t elements = chain_steps(time_in_group, g, dt) + 1;
  if (elements > MAX_CHAIN_LENGTH) {
    char text[MESSAGE_BUFFER_SIZE];
    std::snprintf(text, sizeof text, "For COHORT_CONTROL... time_in_group makes the chain longer than %d elements",
                  static_cast<int>(MAX_CHAIN_LENGTH));
    report_error(level, text);
    return nullptr;
  }
  if (existing != nullptr) {
    unlink_cohort(existing);
    release_cohort(existing);
  }
  CohortRecord* rec = allocate_record(g, static_cast<int32_t>(elements));
  if (rec == nullptr) {
    report_error(level, "allocation failure in COHORT_CONTROL...");
    return nullptr;
  }
  build_record(rec, level, time_in_group, g, static_cast<int32_t>(elements), dt);
  insert_cohort(rec);
  return rec;
}
