#include "cohort_record.h"
double cohort_count(const VectorArg*, double, double) { return NA_VALUE; }
