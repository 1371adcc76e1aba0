#include "prevalence.h"
double prevalence_comp(const VectorArg*, const VectorArg*, const VectorArg*, const VectorArg*, const VectorArg*,
                       const VectorArg*, const VectorArg*, double) { return NA_VALUE; }
