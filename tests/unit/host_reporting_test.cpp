// The poisoning message path and the final-subscript check: the message
// reaches the host first, then element 0 of the level, and only it, becomes
// +infinity in the host's width; the check's messages and the subscripts it
// compares.
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>
#include <xmmintrin.h>

#if defined(_WIN32)
#include <float.h>
#endif

#include "unit_support.h"

namespace {

using unit::HostVector;

bool is_host_plus_infinity(HostReal v) {
  HostReal inf = std::numeric_limits<HostReal>::infinity();
  return std::memcmp(&v, &inf, sizeof v) == 0;
}

// An argument with one dimension per family id, every extent 2.
std::unique_ptr<HostVector> shaped(std::vector<int32_t> families, int32_t extent = 2) {
  std::vector<int32_t> extents(families.size(), extent);
  size_t count = 1;
  for (int32_t e : extents) count *= e;
  std::vector<double> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = 10.0 + i;
  auto v = std::make_unique<HostVector>(values, extents.empty() ? std::vector<int32_t>{1} : extents, families);
  if (families.empty()) v->dims.n_subscripts = 0;
  return v;
}

class Reporting : public unit::LibraryTest {};

TEST_F(Reporting, MessageComesFirstThenOnlyElementZeroBecomesInfinity) {
  HostVector level({3, 4, 5});
  watch(std::addressof(level));
  report_error(&level, "some failure");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].code, MESSAGE_ERROR);
  EXPECT_EQ(sent()[0].text, "some failure");
  EXPECT_EQ(sent()[0].first, 3.0) << "the element changed before the host had the message";
  EXPECT_TRUE(is_host_plus_infinity(level.values[0])) << sizeof(HostReal) << "-byte element " << level[0];
  EXPECT_EQ(level[1], 4.0);
  EXPECT_EQ(level[2], 5.0);
}

// A host may run with the division-by-zero exception unmasked; the report
// stores +infinity without dividing, so it raises nothing there.
class DivisionByZeroUnmasked {
 public:
  DivisionByZeroUnmasked() {
    std::feclearexcept(FE_ALL_EXCEPT);
#if defined(_WIN32)
    _controlfp_s(&saved_, 0, 0);
    unsigned int now;
    _controlfp_s(&now, saved_ & ~static_cast<unsigned int>(_EM_ZERODIVIDE), _MCW_EM);
#else
    saved_ = fegetexcept();
    feenableexcept(FE_DIVBYZERO);
#endif
  }
  ~DivisionByZeroUnmasked() {
#if defined(_WIN32)
    unsigned int now;
    _controlfp_s(&now, saved_, _MCW_EM);
#else
    fedisableexcept(FE_ALL_EXCEPT);
    feenableexcept(saved_);
#endif
    std::feclearexcept(FE_ALL_EXCEPT);
  }
  // The library computes with SSE2: the exception must be unmasked there.
  static bool in_effect() { return (_mm_getcsr() & _MM_MASK_DIV_ZERO) == 0; }

 private:
#if defined(_WIN32)
  unsigned int saved_ = 0;
#else
  int saved_ = 0;
#endif
};

TEST_F(Reporting, ReportDoesNotTrapAHostThatUnmasksDivisionByZero) {
  HostVector level({3, 4});
  {
    DivisionByZeroUnmasked unmasked;
    ASSERT_TRUE(DivisionByZeroUnmasked::in_effect());
    report_error(&level, "some failure");
  }
  EXPECT_FALSE(DivisionByZeroUnmasked::in_effect());
  EXPECT_TRUE(is_host_plus_infinity(level.values[0]));
  EXPECT_EQ(sent().size(), 1u);
}

#if !defined(_WIN32)
// The unmasking above is real: a division by zero under it traps.
TEST(ReportingDeathTest, UnmaskedDivisionByZeroTraps) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        DivisionByZeroUnmasked unmasked;
        volatile double zero = 0.0;
        volatile double q = 1.0 / zero;
        (void)q;
      },
      "");
}
#endif

struct Check {
  const char* what;
  std::vector<int32_t> level;  // family ids of the level's dimensions
  std::vector<int32_t> arg;    // family ids of the argument's dimensions
  int n;
  const char* text;  // null: the check passes
};

TEST_F(Reporting, FinalSubscriptCheckComparesTheLastSubscripts) {
  const Check checks[] = {
      {"level has too few", {1}, {5, 1}, 2, "Must have at least 2 subscripts for level to use this function"},
      {"level unsubscripted", {}, {1}, 1, "Must have at least 1 subscripts for level to use this function"},
      {"level tested before the argument", {1}, {1}, 2,
       "Must have at least 2 subscripts for level to use this function"},
      {"argument has too few", {5, 1}, {1}, 2, "For COHORT_CONTROL... time_in_group must have at elast 2 subscripts"},
      {"argument unsubscripted", {1}, {}, 1, "For COHORT_CONTROL... time_in_group must have at elast 1 subscripts"},
      {"last differs", {5, 1}, {5, 2}, 1, "For COHORT_CONTROL... time_in_group must have same final(0) subscript as Level"},
      {"last differs, n = 2", {5, 1}, {5, 2}, 2,
       "For COHORT_CONTROL... time_in_group must have same final(0) subscript as Level"},
      {"both differ, n = 2", {5, 1}, {6, 2}, 2,
       "For COHORT_CONTROL... time_in_group must have same final(0) subscript as Level"},
      {"second-last differs", {5, 1}, {6, 1}, 2,
       "For COHORT_CONTROL... time_in_group must have same final(1) subscript as Level"},
      {"second-last not compared for n = 1", {5, 1}, {6, 1}, 1, nullptr},
      {"argument has extra leading", {5, 1}, {9, 8, 5, 1}, 2, nullptr},
      {"level has extra leading", {9, 5, 1}, {5, 1}, 2, nullptr},
      {"one subscript each", {1}, {1}, 1, nullptr},
  };
  for (const Check& c : checks) {
    SCOPED_TRACE(c.what);
    sent().clear();
    auto level = shaped(c.level);
    auto arg = shaped(c.arg, 3);  // element counts are not compared
    watch(level.get());
    double first = (*level)[0];
    int passed = check_final_subscripts(&*level, &*arg, "time_in_group", c.n);
    EXPECT_EQ(passed, c.text == nullptr ? 1 : 0);
    if (c.text == nullptr) {
      EXPECT_TRUE(sent().empty());
      EXPECT_EQ((*level)[0], first);
    } else {
      ASSERT_EQ(sent().size(), 1u);
      EXPECT_EQ(sent()[0].code, MESSAGE_ERROR);
      EXPECT_EQ(sent()[0].text, c.text);
      EXPECT_EQ(sent()[0].first, first);
      EXPECT_TRUE(is_host_plus_infinity(level->values[0]));
    }
    for (size_t i = 1; i < level->values.size(); ++i) EXPECT_EQ((*level)[i], 10.0 + i);
    for (size_t i = 0; i < arg->values.size(); ++i) EXPECT_EQ((*arg)[i], 10.0 + i);
  }
}

TEST_F(Reporting, AbsentArgumentPasses) {
  auto level = shaped({5, 1});
  EXPECT_EQ(check_final_subscripts(&*level, nullptr, "time_in_group", 2), 1);
  EXPECT_EQ(check_final_subscripts(nullptr, &*level, "time_in_group", 2), 1);
  EXPECT_EQ(check_final_subscripts(nullptr, nullptr, "time_in_group", 1), 1);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ((*level)[0], 10.0);
}

TEST_F(Reporting, OverlongMessageIsCutAtTheBuffersEnd) {
  auto level = shaped({1});
  auto arg = shaped({2});
  std::string name(3000, 'x');
  EXPECT_EQ(check_final_subscripts(&*level, &*arg, name.c_str(), 1), 0);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].text.size(), size_t{MESSAGE_BUFFER_SIZE - 1});
  EXPECT_EQ(sent()[0].text, "For COHORT_CONTROL... " + name.substr(0, MESSAGE_BUFFER_SIZE - 1 - 22));
}

}  // namespace

namespace {

class NullCallback : public unit::LibraryTest {};

// A GV whose message function is null: the message is dropped, the mark in
// the model's data is still made.
TEST_F(NullCallback, MessageIsDroppedAndTheLevelStillMarked) {
  gv.message_callback = nullptr;
  unit::HostVector level({1, 2});
  report_error(&level, "any text");
  EXPECT_TRUE(std::isinf(level[0]) && level[0] > 0);
  EXPECT_EQ(level[1], 2);
}

}  // namespace
