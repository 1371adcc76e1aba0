// The host interface through the exports of the built modules, both widths:
// the catalogue, the version codes, set_gv, the dispatcher's index check and
// result store, the null-GV rule, and the run brackets.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "boundary.h"

using namespace testhost;

namespace {

struct Entry {
  const char* name;
  const char* arg_text;
  int32_t n_args;
  int32_t n_vector_args;
  int32_t function_index;
  int32_t writes_first_arg;
};

// The catalogue a host must be handed, in position order.
const Entry CATALOGUE[] = {
    {"COHORT CONTROL", " {level} , {time_in_group} , {inflow_at_0} , {elmcount} , {want_cum} ", 5, 2, 0, 0},
    {"COHORT CONTROL INIT",
     " {level} , {time_in_group} , {init_lev} , {init_time_in_group} , {inflow_at_0} , {elmcount} , "
     "{init_elmcount} , {want_cum} ",
     8, 4, 1, 0},
    {"COHORT CONTROL INFLOW",
     " {level} , {time_in_group} , {inflow_everywhere} , {inflow_at_0} , {elmcount} , {want_cum} ", 6, 3, 2, 0},
    {"COHORT CONTROL TRANSFER",
     " {level} , {time_in_group} , {inflow_everywhere} , {source_lev} , {inflow_at_0} , {elmcount} , {want_cum} ", 7,
     4, 3, 0},
    {"COHORT COUNT", " {level} , {from_time} , {to_time} ", 3, 1, 4, 0},
    {"COHORT SSMC PREVALENCE COMP",
     " {target} , {on_pop} , {incidence_rate} , {remission_rate} , {progression_rate} , {mortality_rate} , "
     "{grouplen} ",
     7, 7, 7, 1},
    {"COHORT SS PREVALENCE COMP",
     " {target} , {on_pop} , {incidence_rate} , {remission_rate} , {mortality_rate} , {grouplen} , {elmcount} ", 7,
     6, 6, 1},
    {"COHORT SHIFT", " {level} ", 1, 1, 5, 1},
    {"COHORT ADJUST", " {level} , {data} ", 2, 2, 8, 1},
    {"COMPUTE COPREVALENCE", " {prevalence} , {progre_prob} , {total_pop} , {xfor25} , {xfor75} ", 5, 2, 9, 0},
    {"COMPUTE LIFE EXPECTANCY", " {mortality} , {time_in_group} , {elmcount] ", 3, 2, 10, 0},
};

constexpr int32_t UNWRITTEN = 0x13579BDF;  // no output cell is ever given this value

struct Cells {
  int32_t v[10];
  int32_t* p[10];
  Cells() {
    for (int i = 0; i < 10; ++i) {
      v[i] = UNWRITTEN;
      p[i] = &v[i];
    }
  }
};

const char* text_at(int32_t cell) { return reinterpret_cast<const char*>(static_cast<uintptr_t>(static_cast<uint32_t>(cell))); }

uint64_t na_bits(Width w) { return w == Width::Double ? 0xC6D0000000000000ull : 0xF6800000ull; }

// The raw bits a result of the width holds for the double x.
uint64_t stored_bits(Width w, double x) {
  uint64_t b = 0;
  if (w == Width::Double) {
    std::memcpy(&b, &x, 8);
  } else {
    float f = static_cast<float>(x);
    std::memcpy(&b, &f, 4);
  }
  return b;
}

// Arguments shaped as the catalogue entry of a function index says: its
// vectors (three elements each, distinct values) and scalars of 1.
struct CallArgs {
  std::vector<Array> arrays;
  std::vector<Host::Arg> args;
  CallArgs(Width w, const Entry& e) {
    arrays.reserve(e.n_vector_args);
    for (int i = 0; i < e.n_vector_args; ++i) arrays.push_back(Array::of(w, {0.5 + i, 1.5 + i, 2.5 + i}));
    for (int i = 0; i < e.n_args; ++i) args.push_back(i < e.n_vector_args ? Host::Arg(&arrays[i]) : Host::Arg(1.0));
  }
};

const Entry& entry_of_index(uint32_t function_index) {
  for (const Entry& e : CATALOGUE)
    if (static_cast<uint32_t>(e.function_index) == function_index) return e;
  return CATALOGUE[0];
}

// Host::call takes a braced list; these hand it a built one.
double call_with(Host& h, uint32_t index, const std::vector<Host::Arg>& a) {
  switch (a.size()) {
    case 1: return h.call(index, {a[0]});
    case 2: return h.call(index, {a[0], a[1]});
    case 3: return h.call(index, {a[0], a[1], a[2]});
    case 5: return h.call(index, {a[0], a[1], a[2], a[3], a[4]});
    case 6: return h.call(index, {a[0], a[1], a[2], a[3], a[4], a[5]});
    case 7: return h.call(index, {a[0], a[1], a[2], a[3], a[4], a[5], a[6]});
    case 8: return h.call(index, {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]});
  }
  ADD_FAILURE() << "no catalogue function takes " << a.size() << " arguments";
  return 0;
}

// COMPUTE COPREVALENCE on three one-condition groups: 1.25 once the
// function exists (it never returns NA for these arguments).
bool coprevalence_computes(Host& h) {
  Array prevalence = Array::of(h.width(), {0.1, 0.2, 0.3}, 7);
  Array progre = Array::of(h.width(), {1, 1, 1}, 7);
  double r = h.call(COPREVALENCE, {&prevalence, &progre, 1.0, 0.2, 0.4});
  h.shutdown();
  return r != NA;
}

// A host message function of the test's own, to tell which GV a message
// was sent through.
std::vector<std::string> own_messages;
int32_t __attribute__((stdcall)) own_callback(int32_t code, const char* text) {
  own_messages.push_back(std::to_string(code) + " " + text);
  return 0;
}

const char* const NOT_SUBSCRIPTED = "COMPUTE_COPREVALENCE prevalence and condition_relationship must be subscritped";

}  // namespace

class HostInterface : public BoundaryTest {};

TEST_P(HostInterface, CatalogueIsReportedCellByCell) {
  for (int32_t pos = 0; pos < 11; ++pos) {
    SCOPED_TRACE("position " + std::to_string(pos));
    const Entry& e = CATALOGUE[pos];
    Cells c;
    ASSERT_EQ(host().library().user_definition(pos, c.p), 1);
    ASSERT_NE(c.v[0], 0);
    ASSERT_NE(c.v[0], UNWRITTEN);
    ASSERT_NE(c.v[1], 0);
    ASSERT_NE(c.v[1], UNWRITTEN);
    EXPECT_EQ(std::string(text_at(c.v[0])), e.name);
    EXPECT_EQ(std::string(text_at(c.v[1])), e.arg_text);
    EXPECT_EQ(c.v[2], e.n_args);
    EXPECT_EQ(c.v[3], e.n_vector_args);
    EXPECT_EQ(c.v[4], e.function_index);
    EXPECT_EQ(c.v[5], 0) << "out6";
    EXPECT_EQ(c.v[6], e.writes_first_arg) << "out7 carries writes_first_arg";
    EXPECT_EQ(c.v[7], 0) << "out8 carries reserved0";
    EXPECT_EQ(c.v[8], 0);
    EXPECT_EQ(c.v[9], 0);
  }
  // The texts are the module's constants: asking again gives the same ones.
  Cells a, b;
  host().library().user_definition(10, a.p);
  host().library().user_definition(10, b.p);
  EXPECT_EQ(a.v[0], b.v[0]);
  EXPECT_EQ(a.v[1], b.v[1]);
}

TEST_P(HostInterface, PositionsOutsideTheCatalogueWriteNoCell) {
  for (int32_t pos : {11, 12, -1, 1000, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}) {
    SCOPED_TRACE("position " + std::to_string(pos));
    Cells c;
    EXPECT_EQ(host().library().user_definition(pos, c.p), 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(c.v[i], UNWRITTEN) << "out" << i + 1;
  }
}

TEST_P(HostInterface, VersionCodesTellTheWidth) {
  EXPECT_EQ(host().library().version_info(), width() == Width::Double ? 0xC76B : 0xC76A);
  EXPECT_EQ(host().library().funcversion_info(), 5);
}

struct GvCase {
  const char* what;
  bool null;
  uint32_t head, tail;
  int32_t accepted;
};

const GvCase GV_CASES[] = {
    {"null", true, 0, 0, 0},
    {"wrong head", false, 0x3F278CB0u, 0x872E1DF3u, 0},
    {"wrong tail", false, 0x3F278CB1u, 0x872E1DF2u, 0},
    {"both sentinels", false, 0x3F278CB1u, 0x872E1DF3u, 1},
};

TEST_P(HostInterface, SetGvAcceptsOnlyARecordWithBothSentinels) {
  for (const GvCase& c : GV_CASES) {
    SCOPED_TRACE(c.what);
    Gv gv(width());
    gv.set_head_sentinel(c.head);
    gv.set_tail_sentinel(c.tail);
    EXPECT_EQ(host().library().set_gv(c.null ? nullptr : gv.data()), c.accepted);
    EXPECT_TRUE(gv.guards_intact());
    host().make_current();
  }
}

// A rejected record is still the current one: the next message goes
// through its callback, and after a null one there is none to go to.
TEST_P(HostInterface, SetGvKeepsTheRecordItRejects) {
  if (!coprevalence_computes(host())) GTEST_SKIP() << "COMPUTE COPREVALENCE is not built yet";
  Array prevalence(width(), {}, {});  // not subscripted: the function says so and answers NA
  Array progre = Array::of(width(), {1});
  for (const GvCase& c : GV_CASES) {
    SCOPED_TRACE(c.what);
    Gv gv(width());
    gv.set_head_sentinel(c.head);
    gv.set_tail_sentinel(c.tail);
    gv.set_callback(reinterpret_cast<void*>(&own_callback));
    own_messages.clear();
    host().clear_messages();
    host().library().set_gv(c.null ? nullptr : gv.data());

    EXPECT_EQ(host().call(COPREVALENCE, {&prevalence, &progre, 1.0, 0.2, 0.4}), NA);

    EXPECT_TRUE(host().messages().empty()) << "sent through the GV set before";
    std::vector<std::string> expected;
    if (!c.null) expected.push_back(std::string("5 ") + NOT_SUBSCRIPTED);
    EXPECT_EQ(own_messages, expected);
    host().make_current();
  }
}

TEST_P(HostInterface, IndexAboveTenIsRejectedAndSlotZeroKept) {
  for (uint32_t index : {11u, 12u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE("index " + std::to_string(index));
    Slots slots(width(), 8);
    for (int i = 0; i < 8; ++i) slots.scalar(i, 42.5 + i);
    uint64_t before = slots.result_bits();
    EXPECT_EQ(host().library().orvane_external(slots.data(), 0, index), 0);
    EXPECT_EQ(slots.result_bits(), before);
    EXPECT_TRUE(slots.guards_intact());
    EXPECT_TRUE(slots.inputs_unchanged());
  }
  EXPECT_TRUE(host().messages().empty());
}

TEST_P(HostInterface, EveryCatalogueIndexIsCalled) {
  for (uint32_t index = 0; index <= 10; ++index) {
    SCOPED_TRACE("index " + std::to_string(index));
    CallArgs a(width(), entry_of_index(index));
    call_with(host(), index, a.args);
    EXPECT_EQ(host().last_dispatch_result(), 1);
    host().shutdown();
  }
}

// Without a GV there is no time step and nowhere to send a message: every
// function answers NA and touches no argument element.
TEST_P(HostInterface, NullGvAnswersNaAndTouchesNothing) {
  ASSERT_EQ(host().library().set_gv(nullptr), 0);
  for (uint32_t index = 0; index <= 10; ++index) {
    SCOPED_TRACE("index " + std::to_string(index));
    CallArgs a(width(), entry_of_index(index));
    std::vector<std::vector<uint64_t>> before;
    for (const Array& v : a.arrays) before.push_back({v.bits(0), v.bits(1), v.bits(2)});

    EXPECT_EQ(stored_bits(width(), call_with(host(), index, a.args)), na_bits(width()));
    EXPECT_EQ(host().last_dispatch_result(), 1);

    for (size_t k = 0; k < a.arrays.size(); ++k) {
      EXPECT_EQ(std::vector<uint64_t>({a.arrays[k].bits(0), a.arrays[k].bits(1), a.arrays[k].bits(2)}), before[k])
          << "vector " << k;
      EXPECT_TRUE(a.arrays[k].guards_intact()) << "vector " << k;
    }
  }
  EXPECT_TRUE(host().messages().empty());
}

TEST_P(HostInterface, NaReachesTheSlotAsItsExactBits) {
  Array prevalence(width(), {}, {});
  Array progre = Array::of(width(), {1});
  Slots slots(width(), 5);
  slots.vector(0, prevalence);
  slots.vector(1, progre);
  slots.scalar(2, 1);
  slots.scalar(3, 0.2);
  slots.scalar(4, 0.4);
  ASSERT_EQ(host().library().orvane_external(slots.data(), 0, COPREVALENCE), 1);
  EXPECT_EQ(slots.result_bits(), na_bits(width()));
}

// COMPUTE LIFE EXPECTANCY with one group is 1 / mortality, computed in
// double; the single build stores it rounded to the nearest float.
TEST_P(HostInterface, ResultIsTheDoubleRoundedToTheWidth) {
  for (double m : {0.3, 10.0}) {
    SCOPED_TRACE("mortality " + std::to_string(m));
    Array mortality = Array::of(width(), {m});
    Array time_in_group = Array::of(width(), {1});
    double r = host().call(LIFE_EXPECTANCY, {&mortality, &time_in_group, 1.0});
    if (r == NA) GTEST_SKIP() << "COMPUTE LIFE EXPECTANCY is not built yet";
    double exact = 1.0 / mortality.get(0);  // the mortality as the host holds it, widened
    EXPECT_EQ(stored_bits(width(), r), stored_bits(width(), exact));
  }
  // 0.3 as a float gives a quotient that rounds up, not down, and 10 gives
  // the double 0.1: both tell rounding to nearest from a cut or from float
  // arithmetic with a different order.
  ASSERT_GT(double(static_cast<float>(1.0 / double(0.3f))), 1.0 / double(0.3f));
}

// The library reads only the lower 4 bytes of an 8-byte vector slot (a
// 4-byte slot has no upper half: the case is the plain call there).
TEST_P(HostInterface, UpperHalfOfAVectorSlotIsIgnored) {
  Array mortality = Array::of(width(), {0.25});
  Array time_in_group = Array::of(width(), {1});
  for (uint32_t upper : {0x00000000u, 0xFFFFFFFFu, 0xDEADBEEFu, 0x00000001u}) {
    SCOPED_TRACE("upper 4 bytes " + std::to_string(upper));
    Slots slots(width(), 3);
    slots.vector(0, mortality, upper);
    slots.vector(1, time_in_group, upper);
    slots.scalar(2, 1);
    ASSERT_EQ(host().library().orvane_external(slots.data(), 0, LIFE_EXPECTANCY), 1);
    if (slots.result() == NA) GTEST_SKIP() << "COMPUTE LIFE EXPECTANCY is not built yet";
    EXPECT_EQ(slots.result(), 4.0);
  }
}

TEST_P(HostInterface, RunBracketsAlwaysAnswerOne) {
  EXPECT_EQ(host().shutdown(), 1) << "with nothing created";
  EXPECT_EQ(host().setup(), 1);
  EXPECT_EQ(host().shutdown(), 1);
  EXPECT_EQ(host().shutdown(), 1) << "twice in a row";
  EXPECT_EQ(host().library().simulation_setup(-7), 1);
  EXPECT_EQ(host().library().simulation_shutdown(0x7FFFFFFF), 1);
}

ORVEXT_BOTH_WIDTHS(HostInterface);

// Both modules carry the same file name and the same export names; a host
// process that loads them side by side gets two distinct modules.
TEST(BothModules, LoadSideBySideInOneProcess) {
  std::string e1, e2;
  const Library* d = boundary::library(Width::Double, &e1);
  const Library* s = boundary::library(Width::Single, &e2);
  ASSERT_NE(d, nullptr) << e1;
  ASSERT_NE(s, nullptr) << e2;
  EXPECT_NE(d->path(), s->path());
  EXPECT_EQ(d->path().substr(d->path().find_last_of("/\\")), s->path().substr(s->path().find_last_of("/\\")));
  EXPECT_EQ(d->version_info(), 0xC76B);
  EXPECT_EQ(s->version_info(), 0xC76A);
  EXPECT_TRUE(d->version_ok());
  EXPECT_TRUE(s->version_ok());
}
