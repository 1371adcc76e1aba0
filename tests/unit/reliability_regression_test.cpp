// Faults the host fuzzers found, each kept as the smallest case that showed
// it (the fuzzer's own inputs are in fuzz/regressions).  Most of them are
// undefined behaviour that only the sanitizer build sees fail; the
// expectations say what the sound behaviour is.
#include <cmath>
#include <limits>

#include "unit_support.h"

namespace {

using unit::HostVector;

class FuzzFound : public unit::LibraryTest {};

// The last group is a single element whatever its duration: a duration whose
// step count saturates at the 32-bit limit was added to the running element
// index all the same, a signed overflow.
TEST_F(FuzzFound, ALastGroupOfHugeDurationIsOneElement) {
  for (double last : {1e300, static_cast<double>(std::numeric_limits<HostReal>::max()), 2147483647.0,
                      static_cast<double>(INFINITY)}) {
    SCOPED_TRACE(last);
    free_run_state();
    HostVector level({10, 20, 30});
    HostVector time_in_group({2, 3, last});
    CohortRecord* rec = layout_cohort(nullptr, &level, &time_in_group, nullptr, nullptr, nullptr, nullptr, 0, 0);
    ASSERT_NE(rec, nullptr);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(rec->element_count, 6);
    EXPECT_EQ(rec->groups[2].n_elements, 1);
    EXPECT_EQ(rec->groups[2].first, cohort_conveyor(rec) + 5);
  }
}

}  // namespace
