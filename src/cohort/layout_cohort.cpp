#include "cohort_record.h"
CohortRecord* layout_cohort(CohortRecord*, const VectorArg*, const VectorArg*, const VectorArg*, const VectorArg*,
                            const VectorArg*, const VectorArg*, double, double) { return nullptr; }
