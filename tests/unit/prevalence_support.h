// The worked example of the steady-state prevalence tests: dt 0.25, group
// durations 1, 0.5, 1 (elements 4, 2, 1), a running population, and a
// target variable of two condition rows over the three groups.
#ifndef ORVEXT_PREVALENCE_SUPPORT_H
#define ORVEXT_PREVALENCE_SUPPORT_H

#include "prevalence/prevalence.h"
#include "record_builder.h"
#include "unit_support.h"

namespace unit {

inline const RecordShape EXAMPLE_SHAPE{{1, 0.5, 1}, {4, 2, 1}};
inline const std::vector<double> EXAMPLE_POPULATION{100, 90, 80, 70, 60, 50, 400};

// Row `row` of a two-row variable: its own VectorArg over the shared values
// and dims.
struct Row {
  VectorArg arg;
  Row(const HostVector& whole, int row) : arg{const_cast<HostReal*>(whole.values.data()) + 3 * row, 0, &whole.dims} {}
  const VectorArg* operator&() const { return &arg; }
};

class PrevalenceTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    set_dt(0.25);
  }
  CohortRecord* population() { return build_record(pop.values.data(), EXAMPLE_SHAPE, COHORT_ACTIVE, EXAMPLE_POPULATION); }
  CohortRecord* steady(const HostReal* key) { return build_record(key, EXAMPLE_SHAPE, COHORT_STEADY_REGISTERED); }

  double ss(const HostVector& target, double elmcount = 0.0) {
    return prevalence_comp(&target, &pop, &incidence, &remission, nullptr, &mortality, &grouplen, elmcount);
  }
  double ssmc(int row) {
    Row t(condition, row), i(incidence2, row), r(remission2, row), p(progression2, row), m(mortality2, row);
    return prevalence_comp(&t, &pop, &i, &r, &p, &m, &grouplen, 0.0);
  }
  HostReal* row_key(int row) { return condition.values.data() + 3 * row; }

  HostVector pop{{400, 110, 400}};
  HostVector grouplen{{1, 0.5, 1}};
  HostVector target{{-1, -2, -3}};
  HostVector incidence{{0.3, 0.5, 0.2}};
  HostVector remission{{0.1, 0.05, 0.02}};
  HostVector mortality{{0.01, 0.02, 0.1}};

  // Two condition rows (condition family 7, group family 1).  Row 1 has no
  // incidence and is reached by progression from row 0.
  HostVector condition{{-1, -2, -3, -4, -5, -6}, {2, 3}, {7, 1}};
  HostVector incidence2{{0.3, 0.5, 0.2, 0, 0, 0}, {2, 3}, {7, 1}};
  HostVector remission2{{0.1, 0.05, 0.02, 0.2, 0.1, 0.05}, {2, 3}, {7, 1}};
  HostVector progression2{{0.2, 0.3, 0.1, 9, 9, 9}, {2, 3}, {7, 1}};
  HostVector mortality2{{0.01, 0.02, 0.1, 0.05, 0.06, 0.3}, {2, 3}, {7, 1}};
};

// |actual - given| within half a unit of the last digit given.
inline void expect_digits(const std::vector<double>& actual, const std::vector<double>& given,
                          const std::vector<double>& unit_of_last_digit) {
  ASSERT_EQ(actual.size(), given.size());
  for (size_t i = 0; i < given.size(); ++i)
    EXPECT_NEAR(actual[i], given[i], unit_of_last_digit[i] / 2) << "at " << i;
}

inline std::vector<double> widened(const std::vector<HostReal>& v, size_t from, size_t n) {
  return std::vector<double>(v.begin() + from, v.begin() + from + n);
}

}  // namespace unit

#endif
