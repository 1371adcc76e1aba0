// Steady-state prevalence along a cohort: the routine behind
// COHORT SS PREVALENCE COMP (progression_rate null) and
// COHORT SSMC PREVALENCE COMP (progression_rate given, elmcount 0).
#ifndef ORVEXT_PREVALENCE_H
#define ORVEXT_PREVALENCE_H

#include "../cohort/cohort_record.h"

ORVEXT_SSE_CALL RealResult prevalence_comp(const VectorArg* target, const VectorArg* on_pop, const VectorArg* incidence_rate,
                                       const VectorArg* remission_rate, const VectorArg* progression_rate,
                                       const VectorArg* mortality_rate, const VectorArg* grouplen, double elmcount);

#endif
