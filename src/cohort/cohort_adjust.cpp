#include "cohort_record.h"
double cohort_adjust(const VectorArg*, const VectorArg*) { return NA_VALUE; }
