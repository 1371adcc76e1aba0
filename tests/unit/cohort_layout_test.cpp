// layout_cohort: the group and element counts, the checks and their messages
// in their order, the take-over of a prevalence-filled record, and what
// happens to the record the layout replaces.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "unit_support.h"

namespace {

using unit::HostVector;

const double INF = std::numeric_limits<double>::infinity();

// How a test argument is made: values, extents of its dimensions (default one
// dimension holding the values), families, or no subscripts at all.
struct ArgShape {
  // Cases fill this struct by position, so the order of the members matters: ArgShape{{1, 1, 1},
  // {}, {2}} is three values, default extents and family 2, while {{}, {0}} is no values at all
  // with one extent of 0.
  std::vector<double> values;
  std::vector<int32_t> extents = {};
  std::vector<int32_t> families = {1};
  bool unsubscripted = false;
};

// An absent argument becomes a null pointer. For an unsubscripted one only the subscript count is
// set to 0 after construction, so the vector still holds its values and the subscript count is
// what differs.
std::unique_ptr<HostVector> make(const std::optional<ArgShape>& shape) {
  if (!shape) return nullptr;
  auto v = std::make_unique<HostVector>(shape->values, shape->extents, shape->families);
  if (shape->unsubscripted) v->dims.n_subscripts = 0;
  return v;
}

// The pointer leads into the vector's own arg member, so the vector must outlive the use of the
// result. Null stands for an argument that is not given.
const VectorArg* arg_of(const std::unique_ptr<HostVector>& v) { return v ? &v->arg : nullptr; }

// One layout_cohort call, its arguments described by their shapes.
struct Call {
  // With a time step of 1 the default call is valid: durations 4, 4 and 10 give 4 + 4 + 1 = 9
  // elements. Refusal cases start from it and spoil only what they are about.
  ArgShape level{{10, 20, 30}};
  ArgShape time_in_group{{4, 4, 10}};
  std::optional<ArgShape> init_lev, init_time_in_group, inflow_everywhere, source_lev;
  // A count of 0 sets no limit, so all the groups of the level or of init_lev are used.
  double elmcount = 0, init_elmcount = 0;
};

// Owns the vectors behind a call. A record's key is the address of the level's values, so calls
// that are meant to find, replace or take over one record have to come from the same Made.
struct Made {
  std::unique_ptr<HostVector> level, time_in_group, init_lev, init_time_in_group, inflow_everywhere, source_lev;
  double elmcount, init_elmcount;
  explicit Made(const Call& c)
      : level(make(c.level)), time_in_group(make(c.time_in_group)), init_lev(make(c.init_lev)),
        init_time_in_group(make(c.init_time_in_group)), inflow_everywhere(make(c.inflow_everywhere)),
        source_lev(make(c.source_lev)),
        // Scalars reach the library as the host's reals, widened.
        elmcount(static_cast<HostReal>(c.elmcount)), init_elmcount(static_cast<HostReal>(c.init_elmcount)) {}
  // Can be called repeatedly on one Made. The take-over and replacement tests lay out a record
  // with a null existing and then pass that record back in with the same arguments.
  CohortRecord* lay_out(CohortRecord* existing) const {
    return layout_cohort(existing, arg_of(level), arg_of(time_in_group), arg_of(init_lev),
                         arg_of(init_time_in_group), arg_of(inflow_everywhere), arg_of(source_lev), elmcount,
                         init_elmcount);
  }
};

class Layout : public unit::LibraryTest {
 protected:
  // A record as COHORT SHIFT leaves it: a blank header at the registry's head.
  CohortRecord* register_level(const HostVector& level) {
    // The header comes from the library's own allocator because layout_cohort releases it on
    // replacement, and the tests count that release in lib_alloc_stats. Since insert_cohort puts a
    // record at the head, the level registered last is the one registry_head returns.
    auto* rec = static_cast<CohortRecord*>(lib_alloc_zeroed(sizeof(CohortRecord)));
    rec->key = level.arg.values;
    rec->state = COHORT_REGISTERED;
    insert_cohort(rec);
    return rec;
  }

  static int registry_size() {
    int n = 0;
    for (CohortRecord* r = registry_head(); r != nullptr; r = r->next) ++n;
    return n;
  }

  static std::vector<int32_t> element_counts(const CohortRecord* rec) {
    std::vector<int32_t> n;
    for (int32_t j = 0; j < rec->group_count; ++j) n.push_back(rec->groups[j].n_elements);
    return n;
  }

  // Asks the library for each group's starting element instead of summing the counts here, so it
  // can be checked against element_counts: counts {4, 4, 1} go with starts {0, 4, 8}.
  static std::vector<int32_t> first_indices(CohortRecord* rec) {
    std::vector<int32_t> n;
    for (int32_t j = 0; j < rec->group_count; ++j) n.push_back(first_index(rec, &rec->groups[j]));
    return n;
  }

  // The one message of a refused call: sent once, with code 5, while the
  // level's first value was still the host's; the value is +inf after it and
  // nothing else of the level has changed.
  void expect_refused(const HostVector& level, const std::vector<double>& before, const std::string& text) {
    // Callers must watch the level before the call, or the value recorded with the message is not
    // this level's, and must start from an empty message list. The assertion guards the indexing
    // below, but it ends only this helper and the calling test goes on.
    ASSERT_EQ(sent().size(), 1u) << text;
    EXPECT_EQ(sent()[0].text, text);
    EXPECT_EQ(sent()[0].code, MESSAGE_ERROR);
    // The vector holds host reals, so the expected doubles are narrowed the same way before
    // comparing. A message sent after the poisoning would have recorded +inf here.
    EXPECT_EQ(sent()[0].first, static_cast<HostReal>(before[0])) << "the message goes before the poisoning";
    EXPECT_EQ(level[0], INF);
    for (size_t i = 1; i < before.size() && i < level.values.size(); ++i)
      EXPECT_EQ(level[i], static_cast<HostReal>(before[i])) << "element " << i;
  }
};

// --- counts ---------------------------------------------------------------

TEST_F(Layout, ElmcountShortensTheChainToItsFirstGroupsOnly) {
  // The count is rounded to the nearest whole number, halves upward: 2.5 keeps 3 groups and 9.4
  // keeps 9. Zero, negative, NaN, infinite and too large counts all leave the level's 10 groups.
  struct Case { double elmcount; int32_t groups; } cases[] = {
      {0, 10}, {-3, 10}, {2.5, 3}, {12, 10}, {10, 10}, {9.4, 9}, {2, 2}, {NAN, 10}, {INF, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elmcount);
    // Drops the records of the previous case, so each case starts with an empty registry.
    free_run_state();
    Call call;
    call.level = {std::vector<double>(10, 1.0)};
    call.time_in_group = {std::vector<double>(10, 1.0)};
    call.elmcount = c.elmcount;
    Made m(call);
    CohortRecord* rec = m.lay_out(nullptr);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->group_count, c.groups);
    EXPECT_EQ(rec->element_count, c.groups);  // one element per group of one step, one for the last
    EXPECT_TRUE(sent().empty());
  }
}

TEST_F(Layout, BuildsOneBlockWhoseGroupsTileTheConveyor) {
  set_dt(0.25);
  set_time(3.5);
  Call call;
  // At a step of 0.25 a duration of 1 makes 1 / 0.25 = 4 elements. The last duration of 5 would be
  // 20 steps, yet that group gets a single element, hence 4 + 4 + 1 = 9.
  call.time_in_group = {{1, 1, 5}};
  Made m(call);
  CohortRecord* rec = m.lay_out(nullptr);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->key, m.level->arg.values);
  EXPECT_EQ(rec->state, COHORT_LAID_OUT);
  EXPECT_EQ(rec->group_count, 3);
  EXPECT_EQ(rec->element_count, 9);
  EXPECT_EQ(element_counts(rec), (std::vector<int32_t>{4, 4, 1}));
  EXPECT_EQ(first_indices(rec), (std::vector<int32_t>{0, 4, 8}));
  // The group array starts right behind the ninth conveyor element, which shows that conveyor and
  // groups share one allocation and that the offset depends on element_count.
  EXPECT_EQ(static_cast<void*>(rec->groups), static_cast<void*>(cohort_conveyor(rec) + 9));
  EXPECT_EQ(rec->groups[2].duration, HostReal(5)) << "the last group keeps its duration";
  EXPECT_EQ(rec->groups[0].duration, HostReal(1));
  EXPECT_EQ(rec->stamp, HostReal(3.5));
  EXPECT_EQ(rec->adjust_pending, 0);
  EXPECT_EQ(rec->source_key, nullptr);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(rec->groups[j].inflow, 0.0);
  EXPECT_EQ(registry_head(), rec);
  EXPECT_EQ(find_cohort(m.level->arg.values), rec);
  EXPECT_TRUE(sent().empty());
}

TEST_F(Layout, CopiesDurationAndStampAsTheHostsBits) {
  // A signalling NaN would lose its bits if it went through an arithmetic
  // conversion; the record must hold exactly what the host had.
  HostReal snan;
  // Both patterns have all exponent bits set, the top fraction bit clear and a nonzero fraction,
  // which is a signalling NaN in the width of HostReal.
  if constexpr (sizeof(HostReal) == 8) {
    uint64_t bits = 0x7FF0000000000001ull;
    std::memcpy(&snan, &bits, sizeof snan);
  } else {
    uint32_t bits = 0x7F800001u;
    std::memcpy(&snan, &bits, sizeof snan);
  }
  // The bits are copied in directly, here and into the finished vector below. Going through Call
  // would pass them through a double, and where HostReal is a float that conversion can turn the
  // NaN into a quiet one.
  std::memcpy(&gv.current_time, &snan, sizeof snan);
  Call call;
  Made m(call);
  std::memcpy(&m.time_in_group->values[2], &snan, sizeof snan);
  CohortRecord* rec = m.lay_out(nullptr);
  ASSERT_NE(rec, nullptr);
  // A NaN never compares equal to itself, so only a comparison of the bytes can show that the
  // value arrived unchanged.
  EXPECT_EQ(std::memcmp(&rec->stamp, &snan, sizeof snan), 0);
  EXPECT_EQ(std::memcmp(&rec->groups[2].duration, &snan, sizeof snan), 0);
}

TEST_F(Layout, GroupsShorterThanHalfAStepHaveNoElements) {
  // A NaN duration counts no steps either (and the fill refuses it); a
  // negative one is shorter than half a step, so it has none rather than a
  // negative count.
  struct Case { double duration; int32_t elements; } cases[] = {
      {0.25, 0}, {0.0, 0}, {-3, 0}, {NAN, 0}, {0.5, 1}, {1.49, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    free_run_state();
    Call call;
    call.level = {{1, 2, 3, 4}};
    // The duration under test sits in the middle so that its effect on the later groups shows. For
    // 0.25 the counts are {4, 0, 4, 1}, for 0.5 they are {4, 1, 4, 1}, as steps are rounded to the
    // nearest with halves upward.
    call.time_in_group = {{4, c.duration, 4, 10}};
    Made m(call);
    CohortRecord* rec = m.lay_out(nullptr);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(element_counts(rec), (std::vector<int32_t>{4, c.elements, 4, 1}));
    // A group without elements has the same first index as the group after it: with a count of 0
    // the starts are {0, 4, 4, 8}. Code that looks up a group by its first index cannot tell the
    // two apart.
    EXPECT_EQ(first_indices(rec), (std::vector<int32_t>{0, 4, 4 + c.elements, 8 + c.elements}));
    EXPECT_EQ(rec->element_count, 9 + c.elements);
  }
}

// The last group has one element whatever its duration; an open-ended one
// (a huge or infinite duration, whose step count saturates) included.
TEST_F(Layout, TheLastGroupHasOneElementWhateverItsDuration) {
  for (double duration : {10.0, 0.25, 1e10, 1e30, INF, -INF, -5.0, double(NAN)}) {
    SCOPED_TRACE(duration);
    free_run_state();
    Call call;
    call.time_in_group = {{4, 4, duration}};
    Made m(call);
    CohortRecord* rec = m.lay_out(nullptr);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->element_count, 9);
    EXPECT_EQ(element_counts(rec), (std::vector<int32_t>{4, 4, 1}));
    EXPECT_EQ(first_indices(rec), (std::vector<int32_t>{0, 4, 8}));
    // Compared as bytes with the host's own value, because the list includes a NaN and the
    // duration must be kept even though it does not affect the count.
    EXPECT_EQ(std::memcmp(&rec->groups[2].duration, &m.time_in_group->values[2], sizeof(HostReal)), 0);
  }
}

TEST_F(Layout, ChainOfTheLongestLengthIsAccepted) {
  Call call;
  call.time_in_group = {{5e6, 4999999, 10}};  // 9,999,999 steps and the last group's element
  Made m(call);
  CohortRecord* rec = m.lay_out(nullptr);
  ASSERT_NE(rec, nullptr);
  // This is the exact limit: 5,000,000 + 4,999,999 + 1 = 10,000,000. One more step in the second
  // group is the "chain too long" refusal further down.
  EXPECT_EQ(rec->element_count, MAX_CHAIN_LENGTH);
  EXPECT_EQ(first_index(rec, &rec->groups[2]), MAX_CHAIN_LENGTH - 1);
}

// --- initial groups ---------------------------------------------------------

TEST_F(Layout, InitialGroupsMustTileTheLevelsGroups) {
  struct Case {
    double dt;
    // Every boundary of the level's groups must also be a boundary of the initial ones. For {5, 5,
    // 10}, five groups of 1 end at 5 and pass, while 3 + 3 = 6 steps over 5 and is refused. In the
    // tolerance cases 2.0625 + 2.9375 + 5.0625 = 10.0625 is within 0.1 of 10, but 2.25 + 2.875 =
    // 5.125 is too far from 5. These fractions are exact in binary, so rounding does not blur the
    // cases.
    std::vector<double> level_groups, initial_groups;
    // Rounded like elmcount, with 0 for no limit: 7.4 keeps all seven groups. A limit of 3 makes
    // {5, 5, 10, 5} acceptable by leaving out the last 5, which is refused as too long when no
    // limit is given.
    double init_elmcount;
    const char* message;  // null: accepted
  } cases[] = {
      {1, {5, 5, 10}, {1, 1, 1, 1, 1, 5, 10}, 0, nullptr},
      {1, {5, 5, 10}, {1, 1, 1, 1, 1, 5}, 0, "For COHORT_CONTROL... init_time_in_group total shorter than time_in_group"},
      {1, {5, 5, 10}, {5, 5, 10, 5}, 0, "For COHORT_CONTROL... init_time_in_group total longer than time_in_group"},
      {1, {5, 5, 10}, {5, 5, 5}, 0, nullptr},  // ends inside the last level group
      {1, {5, 5, 10}, {3, 3, 4, 10}, 0, "For COHORT_CONTROL... init_time_in_group must divide into time_in_group"},
      {2, {5, 5, 10}, {2.5, 2.5, 5, 10}, 0,
       "For COHORT_CONTROL... init_time_in_group or time_in_group not time_step multiples"},
      // Within a tenth of a step of the group's end is close enough.
      {1, {5, 5, 10}, {2.0625, 2.9375, 5.0625, 10}, 0, nullptr},
      {1, {5, 5, 10}, {2.125, 2.875, 5, 10}, 0, nullptr},
      {1, {5, 5, 10}, {2.25, 2.875, 5, 10}, 0, "For COHORT_CONTROL... init_time_in_group must divide into time_in_group"},
      // init_elmcount limits the initial groups that are checked: the first
      // six end exactly at the start of the last level group.
      {1, {5, 5, 10}, {1, 1, 1, 1, 1, 5, 10}, 6, "For COHORT_CONTROL... init_time_in_group total shorter than time_in_group"},
      {1, {5, 5, 10}, {1, 1, 1, 1, 1, 5, 10}, 7.4, nullptr},
      {1, {5, 5, 10}, {5, 5, 10, 5}, 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "dt " << c.dt << ", initial groups " << c.initial_groups.size()
                                      << ", init_elmcount " << c.init_elmcount);
    free_run_state();
    sent().clear();
    set_dt(c.dt);
    Call call;
    call.time_in_group = {c.level_groups};
    // Both initial arguments carry family 7, since they must share their final subscript with each
    // other; it need not be the level's family, which is 1 here.
    call.init_lev = ArgShape{std::vector<double>(c.initial_groups.size(), 1.0), {}, {7}};
    call.init_time_in_group = ArgShape{c.initial_groups, {}, {7}};
    call.init_elmcount = c.init_elmcount;
    Made m(call);
    watch(m.level.get());
    // Registered so that a refusal can be told from a replacement: after a refusal this same
    // record must still be the head.
    CohortRecord* existing = register_level(*m.level);
    CohortRecord* rec = m.lay_out(existing);
    if (c.message == nullptr) {
      ASSERT_NE(rec, nullptr);
      EXPECT_TRUE(sent().empty());
      EXPECT_EQ(rec->group_count, 3);
    } else {
      EXPECT_EQ(rec, nullptr);
      expect_refused(*m.level, {10, 20, 30}, c.message);
      EXPECT_EQ(registry_head(), existing);
    }
  }
}

// --- refusals ---------------------------------------------------------------

struct Refusal {
  const char* what;
  Call call;
  const char* message;
  // The default lets the cases that do not concern the time step leave it out.
  double dt = 1;
};

std::vector<Refusal> refusals() {
  std::vector<Refusal> r;
  // Applies a change to a fresh default Call, so no fault carries over from one case to the next.
  auto add = [&](const char* what, auto change, const char* message, double dt = 1) {
    Call c;
    change(c);
    r.push_back({what, c, message, dt});
  };
  // Valid initial groups for the default level: 4 and 4 match its first two groups, and 5 + 5
  // fills the last one of 10. A case that breaks one thing after this has no other fault in its
  // initial groups.
  auto with_init = [](Call& c) {
    c.init_lev = ArgShape{{1, 1, 1, 1}, {}, {7}};
    c.init_time_in_group = ArgShape{{4, 4, 5, 5}, {}, {7}};
  };
  add("level unsubscripted", [](Call& c) { c.level.unsubscripted = true; },
      "Must have at least 1 subscripts for level to use this function");
  add("time_in_group unsubscripted", [](Call& c) { c.time_in_group.unsubscripted = true; },
      "For COHORT_CONTROL... time_in_group must have at elast 1 subscripts");
  add("time_in_group of another subscript", [](Call& c) { c.time_in_group.families = {2}; },
      "For COHORT_CONTROL... time_in_group must have same final(0) subscript as Level");
  add("inflow_everywhere of another subscript", [](Call& c) { c.inflow_everywhere = ArgShape{{1, 1, 1}, {}, {2}}; },
      "For COHORT_CONTROL... inflow_everywhere must have same final(0) subscript as Level");
  add("source_lev of another subscript", [](Call& c) { c.source_lev = ArgShape{{1, 1, 1}, {}, {2}}; },
      "For COHORT_CONTROL... source_lev must have same final(0) subscript as Level");
  add("init_lev unsubscripted", [&](Call& c) { with_init(c); c.init_lev->unsubscripted = true; },
      "For COHORT_CONTROL... init_lev must be subscripted");
  add("init_time_in_group missing", [&](Call& c) { with_init(c); c.init_time_in_group.reset(); },
      "For COHORT_CONTROL... internal error 1");
  add("init_time_in_group unsubscripted", [&](Call& c) { with_init(c); c.init_time_in_group->unsubscripted = true; },
      "For COHORT_CONTROL... init_time_in_group must be subscripted");
  add("init_time_in_group of another subscript", [&](Call& c) { with_init(c); c.init_time_in_group->families = {8}; },
      "For COHORT_CONTROL... init_time_in_group must have same final subscript as init_lev");
  add("dt 0", [](Call&) {}, "For COHORT_CONTROL... time step must be positive and finite", 0);
  add("dt negative", [](Call&) {}, "For COHORT_CONTROL... time step must be positive and finite", -1);
  add("dt NaN", [](Call&) {}, "For COHORT_CONTROL... time step must be positive and finite", NAN);
  add("dt infinite", [](Call&) {}, "For COHORT_CONTROL... time step must be positive and finite", INF);
  add("one group", [](Call& c) { c.level = {{10}}; c.time_in_group = {{4}}; },
      "For COHORT_CONTROL... Level must contain at least 2 groups");
  // 1.2 rounds to 1, so the level has three groups but only one counts.
  add("elmcount 1.2", [](Call& c) { c.elmcount = 1.2; }, "For COHORT_CONTROL... Level must contain at least 2 groups");
  // Only the extent is raised; the vector still has three values. The group count therefore has to
  // be refused before any value is read by group number.
  add("too many groups", [](Call& c) { c.level.extents = {MAX_CHAIN_LENGTH + 1}; },
      "For COHORT_CONTROL... Level has more than 10000000 groups");
  add("time_in_group short of values", [](Call& c) { c.time_in_group = {{4, 4}}; },
      "For COHORT_CONTROL... time_in_group has fewer values than Level has groups");
  add("inflow_everywhere short of values", [](Call& c) { c.inflow_everywhere = ArgShape{{1, 1}}; },
      "For COHORT_CONTROL... inflow_everywhere has fewer values than Level has groups");
  // Two initial groups stand against three. Despite the wording of the message an equal number is
  // enough: {5, 5, 5} is accepted for three groups in the tiling test.
  add("init_lev of fewer groups", [](Call& c) {
        c.init_lev = ArgShape{{1, 1}, {}, {7}};
        c.init_time_in_group = ArgShape{{8, 10}, {}, {7}};
      }, "For COHORT_CONTROL... init_lev must contain more groups than lev");
  add("init_elmcount of fewer groups", [&](Call& c) { with_init(c); c.init_elmcount = 2; },
      "For COHORT_CONTROL... init_lev must contain more groups than lev");
  add("init_time_in_group short of values", [&](Call& c) { with_init(c); c.init_time_in_group->values = {4, 4, 5}; },
      "For COHORT_CONTROL... init_time_in_group has fewer values than init_lev has groups");
  // 5,000,000 + 5,000,000 + 1 is one element over the limit.
  add("chain too long", [](Call& c) { c.time_in_group = {{5e6, 5e6, 10}}; },
      "For COHORT_CONTROL... time_in_group makes the chain longer than 10000000 elements");
  // Each count alone is beyond 32 bits, so this also checks that adding them does not wrap round
  // to a small total that would pass.
  add("chain of saturated counts", [](Call& c) { c.time_in_group = {{1e300, 1e30, 10}}; },
      "For COHORT_CONTROL... time_in_group makes the chain longer than 10000000 elements");
  // An infinite duration is refused here because it is not in the last group; in the last group it
  // is accepted and gives one element.
  add("infinite group", [](Call& c) { c.time_in_group = {{INF, 4, 10}}; },
      "For COHORT_CONTROL... time_in_group makes the chain longer than 10000000 elements");
  // The order: the first check that fails is the one reported.
  add("subscripts before dt", [](Call& c) { c.time_in_group.families = {2}; },
      "For COHORT_CONTROL... time_in_group must have same final(0) subscript as Level", 0);
  add("init subscripts before the group count", [&](Call& c) {
        with_init(c); c.init_lev->unsubscripted = true; c.level = {{10}}; c.time_in_group = {{4}};
      }, "For COHORT_CONTROL... init_lev must be subscripted");
  add("dt before the group count", [](Call& c) { c.level = {{10}}; c.time_in_group = {{4}}; },
      "For COHORT_CONTROL... time step must be positive and finite", 0);
  // The level has one group and time_in_group has no values at all, so both checks would fail and
  // the group count must win.
  add("group count before the values", [](Call& c) { c.level = {{10}}; c.time_in_group = {{}, {0}}; },
      "For COHORT_CONTROL... Level must contain at least 2 groups");
  add("values before the initial groups", [](Call& c) {
        c.time_in_group = {{4, 4}};
        c.init_lev = ArgShape{{1}, {}, {7}};
        c.init_time_in_group = ArgShape{{1}, {}, {7}};
      }, "For COHORT_CONTROL... time_in_group has fewer values than Level has groups");
  // Both faults are present: the chain would have 10,000,001 elements, and the first two initial
  // groups end at 3 and 5,000,003, missing the boundary at 5,000,000.
  add("tiling before the chain length", [](Call& c) {
        c.time_in_group = {{5e6, 5e6, 10}};
        c.init_lev = ArgShape{{1, 1, 1}, {}, {7}};
        c.init_time_in_group = ArgShape{{3, 5e6, 10}, {}, {7}};
      }, "For COHORT_CONTROL... init_time_in_group must divide into time_in_group");
  return r;
}

TEST_F(Layout, RefusesEveryFaultInItsOrderLeavingTheExistingRecord) {
  for (const Refusal& c : refusals()) {
    SCOPED_TRACE(c.what);
    free_run_state();
    sent().clear();
    set_dt(c.dt);
    Made m(c.call);
    watch(m.level.get());
    // A second record is registered first and so lies behind the existing one. The checks of head
    // and next then show that neither was unlinked or moved.
    HostVector other_level({1, 2, 3});
    CohortRecord* other = register_level(other_level);
    CohortRecord* existing = register_level(*m.level);
    // Taken after both registrations, which allocate themselves. Equal counts afterwards show that
    // a refusal neither builds a block nor frees the old one.
    AllocStats before = lib_alloc_stats();
    EXPECT_EQ(m.lay_out(existing), nullptr);
    expect_refused(*m.level, c.call.level.values, c.message);
    EXPECT_EQ(registry_head(), existing);
    EXPECT_EQ(existing->next, other);
    EXPECT_EQ(existing->state, COHORT_REGISTERED);
    EXPECT_EQ(lib_alloc_stats().allocations, before.allocations);
    EXPECT_EQ(lib_alloc_stats().releases, before.releases);
  }
}

// --- take-over and replacement ---------------------------------------------

class TakeOver : public Layout {
 protected:
  // A record as a prevalence function leaves it: laid out, filled, stamped
  // at an earlier time, in the given state, with another record in front.
  CohortRecord* steady(const Made& m, int32_t state) {
    // Laid out at time 1, with the clock moved to 7 before returning. expect_untouched looks for
    // the stamp 1, so a record that was stamped again or rebuilt is noticed.
    set_time(1);
    CohortRecord* rec = m.lay_out(nullptr);
    // A fatal assertion cannot be used in a function that returns a value, so this only records
    // the failure.
    EXPECT_NE(rec, nullptr);
    // Each element and each group total gets its own number, so a refill, a shift or a copy to the
    // wrong place shows up in expect_untouched.
    for (int32_t i = 0; i < rec->element_count; ++i) cohort_conveyor(rec)[i] = 100 + i;
    for (int32_t j = 0; j < rec->group_count; ++j) rec->groups[j].total = 1000 + j;
    rec->state = state;
    register_level(other_level);
    set_time(7);
    return rec;
  }

  // Relies on what steady set up: the numbers, the stamp of 1 and the one record in front. A
  // rebuilt record would become the head, so being second shows that it stayed where it was.
  void expect_untouched(CohortRecord* rec, int32_t state) {
    EXPECT_EQ(rec->state, state);
    EXPECT_EQ(rec->stamp, HostReal(1));
    for (int32_t i = 0; i < rec->element_count; ++i) EXPECT_EQ(cohort_conveyor(rec)[i], 100 + i);
    for (int32_t j = 0; j < rec->group_count; ++j) EXPECT_EQ(rec->groups[j].total, 1000 + j);
    EXPECT_EQ(registry_head()->next, rec) << "its place in the registry is kept";
  }

  // A member rather than a local of steady, because the record registered for it keeps the address
  // of its values as key after steady has returned.
  HostVector other_level{{1, 2, 3}};
};

TEST_F(TakeOver, MatchingGroupCountMakesTheFilledRecordActiveAsItIs) {
  for (int32_t state : {COHORT_STEADY_UNREGISTERED, COHORT_STEADY_REGISTERED}) {
    SCOPED_TRACE(state);
    free_run_state();
    Call call;
    call.level = {{10, 20, 30, 40}};
    call.time_in_group = {{4, 4, 10, 10}};
    // Limits the four groups to three in both calls. The take-over compares the group count after
    // this limit, not the extent of the level.
    call.elmcount = 3;
    Made m(call);
    CohortRecord* rec = steady(m, state);
    AllocStats before = lib_alloc_stats();
    ASSERT_EQ(m.lay_out(rec), rec);
    EXPECT_EQ(lib_alloc_stats().allocations, before.allocations);
    EXPECT_EQ(lib_alloc_stats().releases, before.releases);
    expect_untouched(rec, COHORT_ACTIVE);
    EXPECT_TRUE(sent().empty());
  }
}

TEST_F(TakeOver, OtherGroupCountIsRefusedAndTheRecordStays) {
  Call call;
  call.level = {{10, 20, 30, 40}};
  call.time_in_group = {{4, 4, 10, 10}};
  call.elmcount = 3;
  Made m(call);
  CohortRecord* rec = steady(m, COHORT_STEADY_REGISTERED);
  watch(m.level.get());
  // The whole level, four groups, against the three the record has.
  EXPECT_EQ(layout_cohort(rec, &m.level->arg, &m.time_in_group->arg, nullptr, nullptr, nullptr, nullptr, 0, 0),
            nullptr);
  expect_refused(*m.level, {10, 20, 30, 40}, "Check elmcount matches in COHORT CONTROL... and COMP SS PREVALENCE");
  expect_untouched(rec, COHORT_STEADY_REGISTERED);
}

TEST_F(TakeOver, ComesAfterTheChecksAndBeforeTheChainLength) {
  Call call;
  Made m(call);
  CohortRecord* rec = steady(m, COHORT_STEADY_REGISTERED);
  watch(m.level.get());
  // A fault of the arguments is reported even though nothing will be built.
  HostVector other_subscript({4, 4, 10}, {}, {2});
  EXPECT_EQ(layout_cohort(rec, &m.level->arg, &other_subscript.arg, nullptr, nullptr, nullptr, nullptr, 0, 0),
            nullptr);
  expect_refused(*m.level, {10, 20, 30}, "For COHORT_CONTROL... time_in_group must have same final(0) subscript as Level");
  expect_untouched(rec, COHORT_STEADY_REGISTERED);
  // A chain too long to build does not matter to a take-over.
  sent().clear();
  // The same durations are refused when a chain has to be built, but the filled record keeps its
  // own conveyor. The level's first value is still +inf from the refusal above, which does not
  // hinder the take-over.
  HostVector long_groups({5e6, 5e6, 10});
  EXPECT_EQ(layout_cohort(rec, &m.level->arg, &long_groups.arg, nullptr, nullptr, nullptr, nullptr, 0, 0), rec);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(rec->state, COHORT_ACTIVE);
}

TEST_F(Layout, ReplacesTheExistingRecordByANewHead) {
  // Records in these two states are replaced by a new block, unlike the two steady states, whose
  // records are kept and made active.
  for (int32_t state : {COHORT_REGISTERED, COHORT_LAID_OUT}) {
    SCOPED_TRACE(state);
    free_run_state();
    Call call;
    Made m(call);
    HostVector other({1, 2, 3});
    CohortRecord* old = state == COHORT_REGISTERED ? register_level(*m.level) : m.lay_out(nullptr);
    // Registered after the old record, so the old one is not the head and has to be unlinked from
    // behind another record. The new one must then go to the front, not into the old place.
    CohortRecord* other_rec = register_level(other);
    AllocStats before = lib_alloc_stats();
    CohortRecord* rec = m.lay_out(old);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(lib_alloc_stats().releases, before.releases + 1) << "the replaced record is freed";
    EXPECT_EQ(lib_alloc_stats().allocations, before.allocations + 1);
    EXPECT_EQ(registry_head(), rec);
    EXPECT_EQ(rec->next, other_rec);
    EXPECT_EQ(other_rec->next, nullptr) << "the replaced record is gone from the registry";
    EXPECT_EQ(registry_size(), 2);
    EXPECT_EQ(rec->state, COHORT_LAID_OUT);
  }
}

TEST_F(Layout, AllocationFailureLeavesTheLevelWithoutARecord) {
  Call call;
  Made m(call);
  HostVector other({1, 2, 3});
  CohortRecord* other_rec = register_level(other);
  CohortRecord* existing = register_level(*m.level);
  watch(m.level.get());
  AllocStats before = lib_alloc_stats();
  // Set only after both registrations, since register_level allocates too and would otherwise meet
  // the failure first.
  lib_alloc_fail_after(1);
  EXPECT_EQ(m.lay_out(existing), nullptr);
  expect_refused(*m.level, {10, 20, 30}, "allocation failure in COHORT_CONTROL...");
  // Unlike a refused argument, this failure comes after the old record has been released, so the
  // level ends up with none. The registry must no longer lead to the freed block, and a caller
  // must not use its old pointer after a null result of this kind.
  EXPECT_EQ(find_cohort(m.level->arg.values), nullptr);
  EXPECT_EQ(lib_alloc_stats().releases, before.releases + 1) << "the replaced record went first";
  EXPECT_EQ(registry_head(), other_rec);
  EXPECT_EQ(registry_size(), 1);
}

}  // namespace
