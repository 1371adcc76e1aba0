// COMPUTE COPREVALENCE: a multiplier that blends the least overlap of several
// conditions (D) with their greatest overlap (Q), weighted by a logistic
// function of the average prevalence per condition group.
//
// The order of the floating-point operations below is part of the result:
// each step is written out in the order it is evaluated, in double.
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>

#include "stats.h"

namespace {

// The group prevalence sums of one call.  Kept between calls so that the
// usual call allocates nothing; it grows, never shrinks, and is released at
// simulation_shutdown.
struct CoprevalenceScratch {
  double* sums;      // group sums; the first `capacity` elements are ours
  int32_t capacity;  // elements the block has room for; 0 when there is none
};

CoprevalenceScratch scratch = {nullptr, 0};

// What the accumulation leaves: the summed prevalence of every condition
// that takes part, and the number of closed groups in scratch.sums.
struct GroupTotals {
  double summed;   // S, prevalence summed over all taking-part conditions
  int32_t closed;  // c, groups closed by a condition coded 1 or 4
};

// Dimension j (1..n) of prevalence that carries the subscript of
// progre_prob's last dimension, searched from prevalence's last backwards;
// 0 when none does.
int matching_dimension(const VectorArg* prevalence, const VectorArg* progre_prob) {
  int32_t family = family_of(progre_prob, subscript_count(progre_prob));
  for (int k = subscript_count(prevalence); k >= 1; --k)
    if (family_of(prevalence, k) == family) return k;
  return 0;
}

// The conditions used: progre_prob's last extent, but never more than
// prevalence has along the matching dimension j, so that no element beyond
// that dimension is read.
int32_t conditions_used(const VectorArg* prevalence, int j, const VectorArg* progre_prob) {
  int32_t m = last_extent(progre_prob);
  int32_t along = prevalence->dims->extent[j - 1];
  if (along < 0) along = 0;
  return along < m ? along : m;
}

// Room for m group sums.  A scratch too small is released before the new
// block is asked for, so after a failure there is none and the next call
// asks again.
bool reserve_scratch(int32_t m) {
  if (m <= scratch.capacity) return true;
  release_coprevalence_scratch();
  // On a 32-bit target m doubles may not be expressible as a byte count.
  if (static_cast<size_t>(m) > std::numeric_limits<size_t>::max() / sizeof(double)) return false;
  scratch.sums = static_cast<double*>(lib_alloc_zeroed(static_cast<size_t>(m) * sizeof(double)));
  if (scratch.sums == nullptr) return false;
  scratch.capacity = m;
  return true;
}

// Sums the m conditions into groups: a condition coded above 0 takes part,
// and one coded exactly 1 or 4 closes the group it was added to.  A group
// still open after the last condition is summed but not counted.
GroupTotals accumulate_groups(const VectorArg* prevalence, int32_t stride_p, const VectorArg* progre_prob, int32_t m) {
  GroupTotals t = {0.0, 0};
  for (int32_t i = 0; i < m; ++i) {
    double v = read_value(progre_prob, i);
    if (!(v > 0)) continue;
    double x = read_value(prevalence, i * stride_p);
    scratch.sums[t.closed] = scratch.sums[t.closed] + x;
    t.summed = t.summed + x;
    if (v == 1.0 || v == 4.0) t.closed = t.closed + 1;
  }
  return t;
}

// Q from the c closed groups g[0 .. c-1], which it consumes: the smallest is
// removed repeatedly, so that A ends as the largest sum and B as the sum of
// all sums, each built in this fixed order.  1.0 when A is not above 0.
double greatest_overlap(double* g, int32_t c) {
  double a = 0.0;
  double b = 0.0;
  for (int32_t count = c; count > 0; --count) {
    int32_t pos = 0;
    double mn = g[0];
    for (int32_t i = 1; i < count; ++i) {
      if (g[i] < mn) {  // strictly smaller: ties keep the first
        mn = g[i];
        pos = i;
      }
    }
    b = b + static_cast<double>(count) * mn;
    a = a + mn;
    for (int32_t i = 0; i < count; ++i) g[i] = g[i] - mn;
    for (int32_t i = pos; i + 1 < count; ++i) g[i] = g[i + 1];
  }
  return a > 0 ? b / a : 1.0;
}

// ln 3 rounded to the nearest double.
constexpr double kLn3 = 0x1.193ea7aad030bp+0;

// e^z for a finite z; not a number for an infinite or not-a-number z, as the
// power of two 2^(z log2 e) gives there (the limits 0 and +infinity would
// give a finite weight where the multiplier is undefined).
double weight_exponential(double z) {
  if (!std::isfinite(z)) return std::numeric_limits<double>::quiet_NaN();
  return exponential(z);
}

// The result: D x (1 - L) + L x Q, with the weight L = 1/4 at r = xfor25 and
// 3/4 at r = xfor75.
double blend(double d, double q, double r, double xfor25, double xfor75) {
  double a = (xfor25 + xfor75) * (-0.5);
  double k = kLn3 / (a + xfor25);
  double z = k * (r + a);
  double l = 1.0 / (1.0 + weight_exponential(z));
  return d * (1.0 - l) + l * q;
}

}  // namespace

RealResult compute_coprevalence(const VectorArg* prevalence, const VectorArg* progre_prob, double total_pop,
                            double xfor25, double xfor75) {
  assert(prevalence != nullptr && progre_prob != nullptr);
  if (subscript_count(prevalence) == 0 || subscript_count(progre_prob) == 0) {
    send_message("COMPUTE_COPREVALENCE prevalence and condition_relationship must be subscritped");
    return NA_VALUE;
  }
  int j = matching_dimension(prevalence, progre_prob);
  if (j == 0) {
    send_message("COMPUTE_COPREVALENCE last condition_relationship subscript must be in prevalence");
    return NA_VALUE;
  }
  int32_t stride_p = prevalence->dims->stride[j - 1];
  int32_t m = conditions_used(prevalence, j, progre_prob);
  if (!reserve_scratch(m)) {
    send_message("COMPUTE_COPREVALENCE allocation failure");
    return NA_VALUE;
  }
  for (int32_t i = 0; i < m; ++i) scratch.sums[i] = 0.0;
  GroupTotals t = accumulate_groups(prevalence, stride_p, progre_prob, m);

  // Least overlap D and the average prevalence per group r.
  double r = 0.0;
  double d = 1.0;
  if (total_pop > 0) {
    double p = t.summed / total_pop;
    r = p / static_cast<double>(t.closed);
    d = p >= 1.0 ? p : 1.0;
  }
  double q = greatest_overlap(scratch.sums, t.closed);
  return blend(d, q, r, xfor25, xfor75);
}

void release_coprevalence_scratch() {
  lib_free(scratch.sums);
  scratch.sums = nullptr;
  scratch.capacity = 0;
}
