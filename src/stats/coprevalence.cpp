#include "stats.h"
double compute_coprevalence(const VectorArg*, const VectorArg*, double, double, double) { return NA_VALUE; }
void release_coprevalence_scratch() {}
