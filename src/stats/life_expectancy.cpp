#include "stats.h"
double compute_life_expectancy(const VectorArg*, const VectorArg*, double) { return NA_VALUE; }
