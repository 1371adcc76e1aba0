#include "cohort_record.h"
bool fill_cohort(CohortRecord*, const VectorArg*, const VectorArg*, const VectorArg*, const VectorArg*,
                 const VectorArg*, const CohortRecord*, double) { return false; }
