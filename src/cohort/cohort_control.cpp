#include "cohort_record.h"
double cohort_control(const VectorArg*, const VectorArg*, const VectorArg*, const VectorArg*, const VectorArg*,
                      const VectorArg*, double, double, double, double) { return NA_VALUE; }
