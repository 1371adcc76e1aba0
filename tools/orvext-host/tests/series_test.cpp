// Tests of the time series: interpolation at and between knots and outside
// them, the bits of a flat series, the JSON form and the CSV layouts (the
// same bits as inline), and the mistakes each reader refuses, by field,
// line and column.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "common/json_read.h"
#include "scenario/series.h"

namespace {

using namespace orvext_host;
using nlohmann::json;

// The order matters: each row of KNOTS and INLINE gives its three numbers in this order, and the
// CSV header of WIDE names its columns after these groups.
const std::vector<std::string> GROUPS = {"0-4", "5-14", "15+"};

// The last member is the phrase the readers put after "expected" when a number is refused. It
// stays "at most 10" even if a test passes another min and max, so tests that match messages keep
// the default range. An empty `groups` stands for a field with one number and no age groups.
SeriesShape shape(std::vector<std::string> groups = GROUPS, double min = 0, double max = 10) {
  return SeriesShape{std::move(groups), min, max, "a non-negative number of at most 10"};
}

// read_series of a JSON text; the error as "<field>: <text>" in `error`.
Series read(const std::string& text, const SeriesShape& sh = shape(), const std::string& dir = "",
            std::string* error = nullptr) {
  try {
    // The field path passed here is the prefix of every message the JSON tests expect, such as
    // "population.mortality.times[2]".
    return read_series(json::parse(text), "population.mortality", sh, dir);
  } catch (const reader::Bad& b) {
    // With no `error` to fill, a refusal is a test failure, but the caller goes on with the empty
    // series returned below.
    if (error == nullptr) ADD_FAILURE() << b.field << ": " << b.text;
    else *error = b.field + ": " + b.text;
  }
  return {};
}

// Returns an empty string when the text is accepted, so a case whose mistake goes unnoticed fails
// on comparison with its message.
std::string refusal(const std::string& text, const SeriesShape& sh = shape(), const std::string& dir = "") {
  std::string error;
  read(text, sh, dir, &error);
  return error;
}

// The hint starts at segment 0 in each call, so a result here owes nothing to an earlier step.
// `groups` is the number of values wanted and may exceed the series' width: a series of one value
// then fills them all.
std::vector<double> at(const Series& s, int64_t step, size_t groups) {
  std::vector<double> out(groups);
  size_t segment = 0;
  series_values(s, step, segment, out.data(), groups);
  return out;
}

// Compares more strictly than ==, which takes 0.0 and -0.0 as equal. The copy through memcpy is
// the defined way to see a double's representation; a pointer cast would break the aliasing rules.
uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// ---------------------------------------------------------------------------
// Evaluation.

// Knots at 10, 20 and 40 on an axis of whole steps: group 0 rises and
// falls, group 1 is flat and then rises, group 2 is one value.
const char* const KNOTS = R"({"times": [10, 20, 40], "values": [[1, 0.5, 7], [3, 0.5, 7], [-1, 2, 7]]})";

// Expected values of groups 0 and 1 at one step. Group 2 has no field because it is 7 at every
// knot.
struct InterpolationCase {
  const char* interpolation;
  int64_t step;
  double g0, g1;
};

// At step 25 a quarter of the segment from 20 to 40 is done: group 0 gives 3 + 0.25 * (-1 - 3) = 2
// and group 1 gives 0.5 + 0.25 * (2 - 0.5) = 0.875. The numbers are exact in binary, which is why
// the checks can ask for equality without a tolerance.
TEST(Series, InterpolatesAtAndBetweenKnotsAndHoldsOutside) {
  const InterpolationCase cases[] = {
      {"linear", -5, 1, 0.5},   // before the first knot: its values held
      {"linear", 10, 1, 0.5},   // at a knot: its values
      {"linear", 15, 2, 0.5},   // halfway; group 1 on a flat segment
      {"linear", 20, 3, 0.5},
      {"linear", 25, 2, 0.875},
      {"linear", 30, 1, 1.25},
      {"linear", 40, -1, 2},
      {"linear", 1000, -1, 2},  // after the last knot: its values held
      {"step", -5, 1, 0.5},
      {"step", 10, 1, 0.5},
      {"step", 19, 1, 0.5},     // a step series keeps a knot's values up to the next knot
      {"step", 20, 3, 0.5},
      {"step", 39, 3, 0.5},
      {"step", 40, -1, 2},
      {"step", 1000, -1, 2},
  };
  for (const InterpolationCase& c : cases) {
    // Position 1 is just after the opening brace, so the key becomes the first member of the same
    // JSON object.
    std::string text = std::string(KNOTS).insert(1, "\"interpolation\": \"" + std::string(c.interpolation) + "\", ");
    // The minimum is lowered to -10 because group 0 ends at -1, which the default range from 0
    // would refuse.
    Series s = read(text, shape(GROUPS, -10, 10));
    // Start 0 and a step of 1 make the step number equal to the time, so the cases can be read
    // against the knots' times directly. Every test here places a series on its axis before asking
    // it for values.
    place_on_axis(s, 0, 1);
    std::vector<double> v = at(s, c.step, 3);
    EXPECT_EQ(v[0], c.g0) << c.interpolation << " at " << c.step;
    EXPECT_EQ(v[1], c.g1) << c.interpolation << " at " << c.step;
    EXPECT_EQ(v[2], 7) << c.interpolation << " at " << c.step;
  }
}

// The series keeps a width of 1 and is spread only when values are asked for. Step 1 is a quarter
// of the way from 0 to 4, so each of the three groups gets 2 + 0.25 * (4 - 2) = 2.5.
TEST(Series, OneValueForAllGroupsFillsEveryGroup) {
  Series s = read(R"({"times": [0, 4], "values": [2, 4]})");
  EXPECT_EQ(s.width, 1u);
  place_on_axis(s, 0, 1);
  EXPECT_EQ(at(s, 1, 3), (std::vector<double>{2.5, 2.5, 2.5}));
}

// A knot written at a step's time takes effect at that step, though
// start + step * dt and the knot's time differ in their last bits.
TEST(Series, KnotAtAStepsTimeTakesEffectAtThatStep) {
  Series s = read(R"({"times": [0, 0.9], "values": [1, 2], "interpolation": "step"})");
  place_on_axis(s, 0, 0.3);
  // Checks the premise of the test: in doubles 3 * 0.3 is 0.8999999999999999. If the two were
  // equal, the check of step 3 would pass even with a plain comparison of times.
  ASSERT_LT(3 * 0.3, 0.9);  // step 3's time falls short of the knot's
  // Step 2, at time 0.6, must still hold the first value: the allowance for rounding may not bring
  // a knot forward by a whole step.
  EXPECT_EQ(at(s, 2, 1)[0], 1);
  EXPECT_EQ(at(s, 3, 1)[0], 2);
}

// Equal values give the value's own bits at every step, whatever the
// knots' times and the other groups do; and no value between two knots
// leaves the range of their values, wherever the rounding falls.
TEST(Series, FlatSeriesGivesItsValuesBitsAndValuesStayBetweenKnots) {
  // Must be spelled with the same digits as in the JSON text below, so that both round to the same
  // double.
  const double c = 0.012345678901234567;
  Series flat = read(R"({"times": [0.3, 7.3, 19.1], "values": [[0.012345678901234567, 1, 0.1],
                        [0.012345678901234567, 2, 0.2], [0.012345678901234567, 1e-9, 0.30000000000000004]]})");
  place_on_axis(flat, 0, 0.7);
  // Steps -3 to 39 of 0.7 run from about -2.1 to 27.3, so the flat group is checked before the
  // first knot at 0.3, inside both segments and after the last knot at 19.1.
  for (int64_t step = -3; step < 40; ++step) EXPECT_EQ(bits(at(flat, step, 3)[0]), bits(c)) << step;

  // A fixed seed makes a failure repeatable with the same standard library.
  std::mt19937_64 rng(22);
  std::uniform_real_distribution<double> value(0, 3), gap(0.01, 9);
  // Filled by hand, without the reader, with one value per knot; width and interpolation keep
  // their defaults.
  Series s;
  double t = 0;
  // The time grows after each knot by at least 0.01, which keeps the times strictly increasing as
  // the reader would demand.
  for (int k = 0; k < 400; ++k, t += gap(rng)) {
    s.times.push_back(t);
    // Knots 7, 14, 21 and so on repeat the value before them, which gives the flat segments that
    // the bit check below needs. The test of k > 0 keeps back() from being called on an empty
    // vector at knot 0.
    s.values.push_back(k % 7 == 0 && k > 0 ? s.values.back() : value(rng));
  }
  place_on_axis(s, 0, 0.37);
  size_t segment = 0;
  // The bound keeps each step's time before the last knot, so `segment + 1` below is always the
  // index of a knot.
  for (int64_t step = 0; step < static_cast<int64_t>(s.times.back() / 0.37); ++step) {
    double v;
    // `segment` is both hint and result: after the call it is the index of the knot that begins
    // the segment used, and the bounds below are taken from it.
    series_values(s, step, segment, &v, 1);
    double lo = std::min(s.values[segment], s.values[segment + 1]);
    double hi = std::max(s.values[segment], s.values[segment + 1]);
    // An ASSERT ends the test at the first bad step, where an EXPECT could report one failure for
    // each step that follows.
    ASSERT_TRUE(v >= lo && v <= hi) << "step " << step << ": " << v << " outside [" << lo << ", " << hi << "]";
    if (s.values[segment] == s.values[segment + 1]) {
      // Being within the range is not enough on a flat segment: mixing two equal values with
      // weights that do not add up to exactly 1 could change the last bit.
      ASSERT_EQ(bits(v), bits(s.values[segment]));
    }
  }
}

// The hint only saves a search: steps in any order give the bits of steps
// in order.
TEST(Series, ValuesDoNotDependOnTheOrderOfSteps) {
  Series s = read(KNOTS, shape(GROUPS, -10, 10));
  // Step s is at time 3 + 0.3 * s, so the 200 steps run from 3 to about 62.7 and include times
  // before the first knot at 10 and after the last at 40.
  place_on_axis(s, 3, 0.3);
  std::vector<std::vector<double>> forward;
  size_t segment = 0;
  for (int64_t step = 0; step < 200; ++step) {
    // Adds a vector of three zeros, not a vector holding the number 3; series_values then writes
    // into it.
    forward.emplace_back(3);
    series_values(s, step, segment, forward.back().data(), 3);
  }
  std::vector<int64_t> order(200);
  // 37 and 200 have no common factor, so this visits each step exactly once, in jumps: 0, 37, 74,
  // 111, 148, 185, 22 and so on.
  for (int64_t i = 0; i < 200; ++i) order[i] = (i * 37) % 200;
  // `segment` is deliberately not reset: it still holds what the last forward step left, so step 0
  // begins with a hint from the far end, and later jumps go both ways.
  for (int64_t step : order) {
    std::vector<double> v(3);
    series_values(s, step, segment, v.data(), 3);
    EXPECT_EQ(v, forward[step]) << step;
  }
}

// ---------------------------------------------------------------------------
// The JSON form.

// A text refused, and the start of its message.
struct RefusedCase {
  // A label that appears only in a failure's output. The JSON and CSV tables share this struct.
  const char* what;
  const char* text;
  const char* error;
};

// Each text is read with the default shape and no directory, so the case of the missing file
// expects its bare name in the message.
TEST(SeriesJson, MistakesAreNamedByFieldAndWhatWasExpected) {
  const RefusedCase cases[] = {
      {"unknown key", R"({"times": [0], "values": [1], "smooth": true})",
       "population.mortality.smooth: unknown field; expected one of times, values, file, interpolation"},
      {"unknown interpolation", R"({"times": [0], "values": [1], "interpolation": "cubic"})",
       "population.mortality.interpolation: expected \"linear\" or \"step\", got the text \"cubic\""},
      {"no times", R"({"values": [1]})", "population.mortality.times: missing; expected the knots' times (or a file)"},
      {"no values", R"({"times": [1]})", "population.mortality.values: missing; expected a value at each time"},
      {"no knots", R"({"times": [], "values": []})",
       "population.mortality.times: expected an array of at least one time, in increasing order, got an array of 0 values"},
      {"times not increasing", R"({"times": [2020, 2030, 2030], "values": [1, 2, 3]})",
       "population.mortality.times[2]: expected a time after the previous knot's (2030), got 2030"},
      {"a value too few", R"({"times": [0, 1], "values": [1]})",
       "population.mortality.values: expected 2 values (one per time), got 1"},
      {"value out of range", R"({"times": [0, 1], "values": [1, -0.5]})",
       "population.mortality.values[1]: expected a non-negative number of at most 10, got the number -0.5"},
      {"group value out of range", R"({"times": [0], "values": [[1, 11, 1]]})",
       "population.mortality.values[0][1]: expected a non-negative number of at most 10, got the number 11"},
      {"groups short", R"({"times": [0, 1], "values": [[1, 2, 3], [1, 2]]})",
       "population.mortality.values[1]: expected 3 numbers (one per age group), got 2"},
      {"array after a number", R"({"times": [0, 1], "values": [1, [1, 2, 3]]})",
       "population.mortality.values[1]: expected a number, as the first value is (or give every value as an array of "
       "one number per age group)"},
      {"number after an array", R"({"times": [0, 1], "values": [[1, 2, 3], 1]})",
       "population.mortality.values[1]: expected an array of one number per age group (3), as the first value is, got "
       "the number 1"},
      {"file and times", R"({"file": "m.csv", "times": [0], "values": [1]})",
       "population.mortality.times: expected either file or times and values, not both"},
      {"file outside the directory", R"({"file": "../m.csv"})",
       "population.mortality.file: expected the name of a CSV file relative to the scenario's directory, with \"/\" "
       "between its parts and no \"..\" (so that the scenario and its data read alike on every platform), got the text "
       "\"../m.csv\""},
      {"absolute file", R"({"file": "/etc/m.csv"})", "population.mortality.file: expected the name of a CSV file"},
      {"Windows separator", R"({"file": "data\\m.csv"})", "population.mortality.file: expected the name of a CSV file"},
      {"drive letter", R"({"file": "c:m.csv"})", "population.mortality.file: expected the name of a CSV file"},
      {"missing file", R"({"file": "none.csv"})", "population.mortality.file: none.csv: no such file"},
      {"directory as file", R"({"file": "."})", "population.mortality.file: expected the name of a CSV file"},
  };
  for (const RefusedCase& c : cases) {
    std::string error = refusal(c.text);
    // Only the length of the expected text is compared, so a case may stop early, as "absolute
    // file" does after "CSV file". An accepted text gives an empty error, which still differs from
    // the expected start.
    EXPECT_EQ(error.substr(0, std::strlen(c.error)), c.error) << c.what;
  }
  // A field of one number (births) takes no values per group.
  EXPECT_EQ(refusal(R"({"times": [0], "values": [[1, 2]]})", shape({})),
            "population.mortality.values[0]: expected a non-negative number of at most 10, got an array of 2 values");
}

// ---------------------------------------------------------------------------
// CSV files.

// Numbers whose decimal text rounds close to a half-way point: a reader
// that does not round correctly gives other bits than the JSON reader.
const char* const INLINE = R"({"times": [2020, 2030.5, 2041],
  "values": [[0.1, 0.7, 1e-5], [3.0000000000000004, 1234.56789e-3, 2.2250738585072014e-308],
             [0.30000000000000004, 9.999999999999999, 0]]})";

// The same numbers as INLINE, spelled alike and one row per knot, so a difference in bits can come
// only from how the two readers convert decimal text.
const char* const WIDE = "time,0-4,5-14,15+\n"
                         "2020,0.1,0.7,1e-5\n"
                         "2030.5,3.0000000000000004,1234.56789e-3,2.2250738585072014e-308\n"
                         "2041,0.30000000000000004,9.999999999999999,0\n";

Series csv(const std::string& text, const SeriesShape& sh = shape()) {
  Series s;
  // The text is parsed from memory; "m.csv" serves as the name in messages.
  std::string error = parse_series_csv(text, "m.csv", sh, s);
  // A function that returns a value cannot use ASSERT, so after a refusal the caller still
  // receives the series as the parser left it.
  EXPECT_EQ(error, "");
  return s;
}

std::string csv_refusal(const std::string& text, const SeriesShape& sh = shape()) {
  Series s;
  return parse_series_csv(text, "m.csv", sh, s);
}

void expect_same_bits(const Series& a, const Series& b, const char* what) {
  // The sizes are asserted because the loops below index `b` by the length of `a`. A failed ASSERT
  // leaves only this helper, and the calling test continues. Interpolation and file name are not
  // compared, so series from different sources can match.
  ASSERT_EQ(a.times.size(), b.times.size()) << what;
  ASSERT_EQ(a.values.size(), b.values.size()) << what;
  EXPECT_EQ(a.width, b.width) << what;
  for (size_t k = 0; k < a.times.size(); ++k) EXPECT_EQ(bits(a.times[k]), bits(b.times[k])) << what << " time " << k;
  for (size_t i = 0; i < a.values.size(); ++i) EXPECT_EQ(bits(a.values[i]), bits(b.values[i])) << what << " value " << i;
}

// Every layout must end in the order of GROUPS. With the columns 15+, 5-14, 0-4 the row
// "2020,1e-5,0.7,0.1" has to be stored as 0.1, 0.7, 1e-5; in the long layout the nine rows are
// brought into three knots by time and group.
TEST(SeriesCsv, BothLayoutsGiveTheInlineSeriesBits) {
  Series inline_series = read(INLINE);
  expect_same_bits(csv(WIDE), inline_series, "time by group");
  // Columns in another order, quoted names, spaces, CR LF, a byte order
  // mark and empty lines change nothing.
  expect_same_bits(csv("\xEF\xBB\xBF\"time\", 15+ ,\"5-14\",0-4\r\n\r\n"
                       "2020,1e-5,0.7,0.1\r\n"
                       "2030.5, 2.2250738585072014e-308 ,1234.56789e-3,\"3.0000000000000004\"\r\n"
                       "   \r\n"
                       "2041,0,+9.999999999999999,0.30000000000000004\r\n"),
                   inline_series, "columns reordered");
  // A row per time and group, in any order and with the columns in any order.
  expect_same_bits(csv("group,value,time\n"
                       "15+,0,2041\n0-4,0.1,2020\n5-14,0.7,2020\n15+,1e-5,2020\n"
                       "5-14,9.999999999999999,2041\n0-4,3.0000000000000004,2030.5\n"
                       "5-14,1234.56789e-3,2030.5\n15+,2.2250738585072014e-308,2030.5\n0-4,0.30000000000000004,2041\n"),
                   inline_series, "a row per time and group");
  // One column for all groups.
  expect_same_bits(csv("time,value\n2020,0.1\n2030.5,0.7\n"), read(R"({"times": [2020, 2030.5], "values": [0.1, 0.7]})"),
                   "one value for all groups");
  // A one-number field reads the same column.
  EXPECT_EQ(csv("time,value\n0,5\n", shape({})).width, 1u);
}

TEST(SeriesCsv, MistakesAreNamedByLineAndColumn) {
  const RefusedCase cases[] = {
      {"empty file", "", "m.csv: expected a header line and a row per time, got no lines"},
      {"header only", "time,value\n", "m.csv: expected a row per time after the header, got none"},
      {"no time column", "year,value\n2020,1\n", "m.csv, line 1: expected a header with a column \"time\" (the knots' times)"},
      {"semicolons", "time;value\n2020;1\n",
       "m.csv, line 1: expected a header of names separated by commas, got one field with semicolons in it"},
      {"unknown column", "time,0-4,5-15,15+\n",
       "m.csv, line 1, column 3 (\"5-15\"): expected \"value\" or the name of an age group (\"0-4\", \"5-14\", \"15+\")"},
      {"a group missing", "time,0-4,15+\n2020,1,2\n",
       "m.csv, line 1: expected a column for every age group (or one column \"value\" for all), missing \"5-14\""},
      {"a column twice", "time,0-4,5-14,0-4\n",
       "m.csv, line 1, column 4 (\"0-4\"): expected a name no other column has, got the name of column 2 again"},
      {"value beside groups", "time,value,0-4\n",
       "m.csv, line 1, column 2 (\"value\"): expected \"value\" (one value for all age groups) as the only column beside"},
      {"not a number", "time,value\n2020,1\n\n2030,0.0l\n", "m.csv, line 4, column 2 (\"value\"): expected a non-negative "
                                                          "number of at most 10, got \"0.0l\""},
      {"decimal comma", "time,value\n2020,\"0,5\"\n", "m.csv, line 2, column 2 (\"value\"): expected a non-negative number "
                                                     "of at most 10, got \"0,5\""},
      {"empty cell", "time,0-4,5-14,15+\n2020,1,,3\n",
       "m.csv, line 2, column 3 (\"5-14\"): expected a non-negative number of at most 10, got an empty field"},
      {"out of range", "time,value\n2020,-1\n", "m.csv, line 2, column 2 (\"value\"): expected a non-negative number of "
                                               "at most 10, got \"-1\""},
      {"infinite", "time,value\ninf,1\n", "m.csv, line 2, column 1 (\"time\"): expected a time, got \"inf\""},
      {"too large", "time,value\n1e400,1\n", "m.csv, line 2, column 1 (\"time\"): expected a time, got \"1e400\""},
      {"too few fields", "time,0-4,5-14,15+\n2020,1,2\n", "m.csv, line 2: expected 4 fields, as the header has, got 3"},
      {"too many fields", "time,value\n2020,1,2\n", "m.csv, line 2: expected 2 fields, as the header has, got 3"},
      {"times not increasing", "time,value\n2020,1\n2030,1\n2025,1\n",
       "m.csv, line 4, column 1 (\"time\"): expected a time after the previous row's (2030), got \"2025\""},
      {"unclosed quote", "time,value\n2020,\"1\n", "m.csv, line 2, column 2: a quoted field is not closed on its line"},
      {"text after a quote", "time,value\n2020,\"1\"2\n",
       "m.csv, line 2, column 2: expected a comma after a quoted field's closing quote"},
      {"long: unknown column", "time,group,value,note\n",
       "m.csv, line 1, column 4 (\"note\"): expected only the columns \"time\", \"group\" and \"value\""},
      {"long: no value", "time,group,rate\n", "m.csv, line 1: expected a column \"value\" beside \"time\" and \"group\""},
      {"long: unknown group", "time,group,value\n2020,0-4,1\n2020,5-15,1\n",
       "m.csv, line 3, column 2 (\"group\"): expected the name of an age group (\"0-4\", \"5-14\", \"15+\"), got \"5-15\""},
      {"long: a pair twice", "time,group,value\n2020,0-4,1\n2020,5-14,1\n2020,15+,1\n2020,5-14,2\n",
       "m.csv, line 5, column 2 (\"group\"): time 2020 and age group \"5-14\" were given on line 3 already"},
      {"long: a pair missing", "time,group,value\n2020,0-4,1\n2020,5-14,1\n2020,15+,1\n2030,0-4,1\n2030,15+,1\n",
       "m.csv: time 2030 has no row for age group \"5-14\""},
  };
  for (const RefusedCase& c : cases) {
    std::string error = csv_refusal(c.text);
    // The whole message is printed as well, because the comparison shows no more than its
    // beginning.
    EXPECT_EQ(error.substr(0, std::strlen(c.error)), c.error) << c.what << "\n  got: " << error;
  }
  // A field without age groups refuses both a "group" column and a header without "value", and
  // does so with one message, compared here in full.
  for (const char* text : {"time,group,value\n0,0-4,1\n", "time\n0\n"})
    EXPECT_EQ(csv_refusal(text, shape({})),
              "m.csv, line 1: expected the columns \"time\" and \"value\" (this field has one value for all age groups)")
        << text;
}

// A file beside the scenario: found relative to its directory, named in
// messages by that path and the field.
TEST(SeriesCsv, FileIsReadBesideTheScenario) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("orvext-series-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  // Creates the test's directory and "data" in one call; an ofstream does not create missing
  // directories and would fail without a word.
  std::filesystem::create_directories(dir / "data");
  // Binary mode keeps "\n" as it is on Windows. The temporary stream is destroyed at the end of
  // the statement, so the file is flushed and closed before it is read.
  std::ofstream(dir / "data" / "m.csv", std::ios::binary) << WIDE;
  std::ofstream(dir / "data" / "bad.csv", std::ios::binary) << "time,value\n2020,x\n";
  // Uses "/" on every platform, so the messages expected below can be built by joining text.
  std::string d = dir.generic_string();
  Series s = read(R"({"file": "data/m.csv", "interpolation": "step"})", shape(), d);
  expect_same_bits(s, read(INLINE), "file");
  // Checked separately because expect_same_bits passes over it: INLINE names no interpolation,
  // while this scenario asks for steps next to its file.
  EXPECT_EQ(s.interpolation, Interpolation::Step);
  EXPECT_EQ(s.file, "data/m.csv");
  EXPECT_EQ(refusal(R"({"file": "data/bad.csv"})", shape(), d),
            "population.mortality.file: " + d + "/data/bad.csv, line 2, column 2 (\"value\"): expected a non-negative "
            "number of at most 10, got \"x\"");
  // "data" is an acceptable relative name and it exists, so the refusal comes from what the path
  // is and not from how it is spelled.
  EXPECT_EQ(refusal(R"({"file": "data"})", shape(), d), "population.mortality.file: " + d + "/data: not a regular file");
  // Reached even when a check above fails, as the checks in this test do not end it.
  std::filesystem::remove_all(dir);
}

}  // namespace
