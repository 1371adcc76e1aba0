// The parts of the library's exponential (stats.h: exponential), declared
// here so that the tests and tools/exp-check can hold each part to the bound
// its file proves.  The library itself calls only exponential().
//
// Both parts take a z with 2^-54 < |z|, -745.2 <= z <= 710: exponential()
// settles every other z before either runs.
#ifndef ORVEXT_EXPONENTIAL_H
#define ORVEXT_EXPONENTIAL_H

#include <cstdint>

#include "../runtime/host_runtime.h"

// The fast estimate: e^z = 2^scale x (hi + lo + error), with
// 0.998 < hi + lo < 1.998 and |error| < kEstimateBound (exponential.cpp).
struct ExpEstimate {
  double hi;      // leading part, 0.998 < hi < 1.998
  double lo;      // the rest, |lo| < 2^-18; not normalised against hi
  int32_t scale;  // the power of two taken out: floor(k / 256)
};

// The proven bound of the fast estimate's absolute error, in units of 2^scale.
constexpr double kEstimateBound = 0x1p-69;

ExpEstimate exponential_estimate(double z);

// The fixed-point evaluation at `fraction_limbs` limbs of 32 bits (5 to
// kMaxFractionLimbs): true and *rounded = e^z rounded to nearest when every
// value within its proven error bound rounds alike; false when that
// precision cannot decide (exponential_exact.cpp).
constexpr int32_t kMaxFractionLimbs = 64;
bool exponential_at_precision(double z, int32_t fraction_limbs, double* rounded);

// e^z rounded to nearest, at the precisions 5, 10, 20, 40 and 64 limbs in
// turn until one decides.
ORVEXT_SSE_CALL RealResult exponential_exact(double z);

// y x 2^m for -1078 <= m <= 1024, rounded once: exact whenever the result
// is representable, infinity when it is too large.
ORVEXT_SSE_CALL RealResult scale_by_power_of_two(double y, int32_t m);

#endif
