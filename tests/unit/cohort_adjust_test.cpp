// COHORT ADJUST: what it stores in an active record, and its argument
// checks, which run with and without an active record.
#include <cmath>
#include <cstring>

#include "record_builder.h"
#include "unit_support.h"

namespace {

using unit::HostVector;

// dt 1, durations 2, 2, 5: elements 2, 2 and 1.
const unit::RecordShape SHAPE{{2, 2, 5}, {2, 2, 1}};

class CohortAdjust : public unit::LibraryTest {
 protected:
  HostVector level{{30, 70, 50}};
  // A running chain whose totals are the level's values; its stamp equals
  // the current time, so no shift is due.
  CohortRecord* active() {
    CohortRecord* rec = unit::build_record(level.values.data(), SHAPE, COHORT_ACTIVE, {10, 20, 30, 40, 50});
    rec->stamp = gv.current_time;
    return rec;
  }
  static double na() { return NA_VALUE; }
};

// A value whose bits differ from NA_VALUE's only in the lowest bit of the
// host's width.
double one_bit_from_na() {
  HostReal v = static_cast<HostReal>(NA_VALUE);
  unsigned char bytes[sizeof v];
  std::memcpy(bytes, &v, sizeof v);
  bytes[0] ^= 1;  // little-endian: the lowest bit of the significand
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

TEST_F(CohortAdjust, AllMissingDataChangeNothing) {
  CohortRecord* rec = active();
  HostVector data{{na(), na(), na()}};
  EXPECT_EQ(cohort_adjust(&level, &data), 0.0);
  EXPECT_EQ(rec->adjust_pending, 0);
  EXPECT_EQ(unit::conveyor_of(rec), (std::vector<double>{10, 20, 30, 40, 50}));
  EXPECT_TRUE(sent().empty());
}

TEST_F(CohortAdjust, StoresDataMinusTotalWhereDataExist) {
  CohortRecord* rec = active();
  for (int32_t k = 0; k < 3; ++k) rec->groups[k].adjust = 99;  // left by an earlier call
  HostVector data{{na(), 100, 50}};  // group 2's data equal its total
  EXPECT_EQ(cohort_adjust(&level, &data), 1.0);
  EXPECT_EQ(rec->adjust_pending, 1);
  EXPECT_EQ(rec->groups[0].adjust, 0.0);
  EXPECT_EQ(rec->groups[1].adjust, 30.0);
  EXPECT_EQ(rec->groups[2].adjust, 0.0);
  // Nothing moves until the next shift.
  EXPECT_EQ(unit::conveyor_of(rec), (std::vector<double>{10, 20, 30, 40, 50}));
  EXPECT_EQ(unit::totals_of(rec), (std::vector<double>{30, 70, 50}));
  EXPECT_EQ(level.values, (std::vector<HostReal>{30, 70, 50}));
}

// At a new time the shift due comes first, inside the call; the differences
// are taken from the totals it leaves.  A second call at the same time does
// not shift again and overwrites the first call's differences.
TEST_F(CohortAdjust, ShiftsFirstWhenAShiftIsDue) {
  CohortRecord* rec = active();
  set_time(1);
  HostVector data{{15, na(), 60}};
  EXPECT_EQ(cohort_adjust(&level, &data), 1.0);
  // Aged by one step: the last group drains 1/5 and takes 2/5 of the element
  // leaving group 1 (durations 2 and 5).
  EXPECT_EQ(unit::conveyor_of(rec), (std::vector<double>{0, 10, 20, 30, 40 * 2.0 / 5 + (1 - 1.0 / 5) * 50}));
  EXPECT_EQ(level.values, (std::vector<HostReal>{10, 50, 56}));
  EXPECT_EQ(rec->groups[0].adjust, 5.0);
  EXPECT_EQ(rec->groups[1].adjust, 0.0);
  EXPECT_EQ(rec->groups[2].adjust, 4.0);

  HostVector later{{na(), 52, na()}};
  EXPECT_EQ(cohort_adjust(&level, &later), 1.0);
  EXPECT_EQ(unit::conveyor_of(rec)[0], 0.0);  // no second shift
  EXPECT_EQ(rec->groups[0].adjust, 0.0);
  EXPECT_EQ(rec->groups[1].adjust, 2.0);
  EXPECT_EQ(rec->groups[2].adjust, 0.0);
  EXPECT_EQ(rec->adjust_pending, 1);
}

TEST_F(CohortAdjust, AllMissingDataDoNotShiftEither) {
  CohortRecord* rec = active();
  set_time(1);
  HostVector data{{na(), na(), na()}};
  EXPECT_EQ(cohort_adjust(&level, &data), 0.0);
  EXPECT_EQ(unit::conveyor_of(rec), (std::vector<double>{10, 20, 30, 40, 50}));
  EXPECT_EQ(level.values, (std::vector<HostReal>{30, 70, 50}));
}

TEST_F(CohortAdjust, OnlyTheExactNaBitsMarkMissingData) {
  CohortRecord* rec = active();
  double near_na = one_bit_from_na();
  ASSERT_NE(near_na, NA_VALUE);
  HostVector data{{near_na, NAN, na()}};
  EXPECT_EQ(cohort_adjust(&level, &data), 1.0);
  EXPECT_EQ(rec->groups[0].adjust, near_na - 30);
  EXPECT_TRUE(std::isnan(rec->groups[1].adjust));  // a NaN is data too
  EXPECT_EQ(rec->groups[2].adjust, 0.0);

  HostVector only_near{{na(), na(), near_na}};
  rec->adjust_pending = 0;
  EXPECT_EQ(cohort_adjust(&level, &only_near), 1.0);
  EXPECT_EQ(rec->adjust_pending, 1);
}

TEST_F(CohortAdjust, ReadsNoDataBeyondTheirLastExtent) {
  CohortRecord* rec = active();
  // Three values in memory, of which the data argument owns two.
  HostVector short_missing{{na(), na(), 80}, {2}};
  EXPECT_EQ(cohort_adjust(&level, &short_missing), 0.0);
  EXPECT_EQ(rec->adjust_pending, 0);

  HostVector short_data{{40, na(), 80}, {2}};
  EXPECT_EQ(cohort_adjust(&level, &short_data), 1.0);
  EXPECT_EQ(rec->groups[0].adjust, 10.0);
  EXPECT_EQ(rec->groups[2].adjust, 0.0);  // beyond the data: missing
}

// The three checks, in their order, on every path: sent straight to the
// host, NA_VALUE, the level untouched.
TEST_F(CohortAdjust, RefusesUnusableArgumentsWithOrWithoutAnActiveRecord) {
  struct Case { int16_t level_subs, data_subs; int32_t data_family; const char* text; } cases[] = {
      {0, 0, 2, "LHS must be subscripted"},
      {0, 1, 1, "LHS must be subscripted"},
      {1, 0, 2, "data argument must be subscripted"},
      {1, 1, 2, "data and level must have same final subscript"},
      {2, 1, 2, "data and level must have same final subscript"},
  };
  enum Path { NO_RECORD, REGISTERED, STEADY, ACTIVE };
  for (Path path : {NO_RECORD, REGISTERED, STEADY, ACTIVE}) {
    for (const Case& c : cases) {
      free_run_state();
      sent().clear();
      CohortRecord* rec = nullptr;
      if (path == REGISTERED) unit::build_registered(level.values.data());
      if (path == STEADY) unit::build_record(level.values.data(), SHAPE, COHORT_STEADY_REGISTERED);
      if (path == ACTIVE) rec = active();
      HostVector data{{1, 2, 3}};
      level.dims.n_subscripts = c.level_subs;
      level.dims.family_id[1] = 1;  // a second subscript ends in the same family as the first
      data.dims.n_subscripts = c.data_subs;
      data.dims.family_id[0] = c.data_family;
      EXPECT_EQ(cohort_adjust(&level, &data), NA_VALUE) << path << " " << c.text;
      ASSERT_EQ(sent().size(), 1u) << path << " " << c.text;
      EXPECT_EQ(sent()[0].text, c.text);
      EXPECT_EQ(sent()[0].code, MESSAGE_ERROR);
      EXPECT_EQ(level.values, (std::vector<HostReal>{30, 70, 50}));
      if (rec != nullptr) {
        EXPECT_EQ(rec->adjust_pending, 0);
      }
    }
  }
}

TEST_F(CohortAdjust, WithoutAnActiveRecordUsableArgumentsGiveZero) {
  HostVector data{{1, 2, 3}};
  EXPECT_EQ(cohort_adjust(&level, &data), 0.0);
  unit::build_registered(level.values.data());
  EXPECT_EQ(cohort_adjust(&level, &data), 0.0);
  CohortRecord* rec = unit::build_record(level.values.data(), SHAPE, COHORT_STEADY_REGISTERED);
  EXPECT_EQ(cohort_adjust(&level, &data), 0.0);
  EXPECT_EQ(rec->adjust_pending, 0);
  EXPECT_TRUE(sent().empty());
}

}  // namespace
