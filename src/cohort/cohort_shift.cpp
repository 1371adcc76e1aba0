#include "cohort_record.h"
double cohort_shift(const VectorArg*) { return NA_VALUE; }
