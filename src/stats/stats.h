// Population statistics: two computations over group arrays that keep no
// run state beyond the coprevalence scratch.
#ifndef ORVEXT_STATS_H
#define ORVEXT_STATS_H

#include "../runtime/host_runtime.h"

ORVEXT_SSE_CALL RealResult compute_coprevalence(const VectorArg* prevalence, const VectorArg* progre_prob, double total_pop,
                                            double xfor25, double xfor75);
ORVEXT_SSE_CALL RealResult compute_life_expectancy(const VectorArg* mortality, const VectorArg* time_in_group, double elmcount);

// e^z rounded to the nearest double, the same bits on every platform
// (exponential.cpp): +infinity and 0 beyond the range of doubles, e^(+-inf)
// as their limits, not a number for not a number.
ORVEXT_SSE_CALL RealResult exponential(double z);

// Frees the coprevalence scratch and sets its capacity to 0 (also when none
// was allocated).
void release_coprevalence_scratch();

#endif
