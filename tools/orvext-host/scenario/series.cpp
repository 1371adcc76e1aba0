// A series' evaluation at a run's steps, and its reading from the
// scenario's JSON (the CSV layouts are read in series_csv.cpp).
#include "scenario/series.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/format.h"
#include "common/json_read.h"

namespace orvext_host {

namespace {

using namespace reader;

constexpr double WHOLE_STEP_TOLERANCE = 1e-6;  // of a step; the scenario's times are held to the same

// Spreads knot k's row over the groups without arithmetic, so the bits stay as read. With 3 values
// per knot, knot 2 starts at index 6; with width 1 its single number goes to every group.
void copy_knot(const Series& s, size_t k, double* out, size_t groups) {
  const double* v = &s.values[k * s.width];
  for (size_t g = 0; g < groups; ++g) out[g] = v[s.width == 1 ? 0 : g];
}

}  // namespace

// a itself on a flat segment (no operation that could move a bit), else
// a + w (b - a) kept within [a, b], which the rounding of w (b - a) could
// leave by an ulp.
double series_between(double a, double b, double w) {
  if (a == b) return a;
  double v = a + w * (b - a);
  double lo = a < b ? a : b, hi = a < b ? b : a;
  return v < lo ? lo : (v > hi ? hi : v);
}

const char* interpolation_name(Interpolation i) { return i == Interpolation::Step ? "step" : "linear"; }

// Fills steps from times and leaves times alone, so calling it again with another start or dt
// simply replaces the positions. It has to run before series_values, which looks only at steps. A
// knot before start gets a negative position.
void place_on_axis(Series& s, double start, double dt) {
  assert(dt > 0 && !s.times.empty());
  s.steps.resize(s.times.size());
  for (size_t k = 0; k < s.times.size(); ++k) {
    double q = (s.times[k] - start) / dt;
    double whole = std::round(q);
    // With start 2020 and dt 0.25, time 2020.5 becomes position 2. If rounding gave
    // 3.0000000000000004, a step series would change only at step 4, because step 3 still lies
    // before that position. Two knots close to one whole step may end up at the same position;
    // series_values then uses the later one.
    s.steps[k] = std::fabs(q - whole) <= WHOLE_STEP_TOLERANCE ? whole : q;
  }
}

void series_values(const Series& s, int64_t step, size_t& segment, double* out, size_t groups) {
  assert(s.steps.size() == s.times.size() && !s.steps.empty());
  assert(s.width == 1 || s.width == groups);
  const double x = static_cast<double>(step);
  const size_t K = s.steps.size();
  // k: the last knot at or before x, or 0 before the first.
  size_t k = segment < K ? segment : 0;
  // The hint lies past this step, so search again. With positions 0, 4, 10, hint 2 and step 5,
  // upper_bound gives 2 and k becomes 1. The max keeps the subtraction from wrapping below zero
  // when no knot is at or before the step.
  if (s.steps[k] > x) k = std::max<size_t>(std::upper_bound(s.steps.begin(), s.steps.end(), x) - s.steps.begin(), 1) - 1;
  while (k + 1 < K && s.steps[k + 1] <= x) ++k;
  // Stored before the early return, so the hint also advances for held values and step
  // interpolation.
  segment = k;
  // The first test covers both a step exactly on a knot and one before the first knot. The second
  // keeps k + 1 inside the arrays for the code below.
  if (x <= s.steps[k] || k + 1 == K || s.interpolation == Interpolation::Step) {
    copy_knot(s, k, out, groups);
    return;
  }
  // The next position is strictly greater than x here, so the divisor is positive and w lies
  // between 0 and 1. Between positions 4 and 10, step 7 gives w = 0.5, and values 0.01 and 0.006
  // blend to about 0.008.
  double w = (x - s.steps[k]) / (s.steps[k + 1] - s.steps[k]);
  const double* a = &s.values[k * s.width];
  const double* b = a + s.width;
  if (s.width == 1) {
    double v = series_between(a[0], b[0], w);
    for (size_t g = 0; g < groups; ++g) out[g] = v;
  } else {
    for (size_t g = 0; g < groups; ++g) out[g] = series_between(a[g], b[g], w);
  }
}

// Works on times alone, so it needs no place_on_axis and no hint; each call does its own binary
// search.
double series_value_at(const Series& s, double time, size_t g) {
  assert(!s.times.empty() && (s.width == 1 || g < s.width));
  size_t c = s.width == 1 ? 0 : g;
  size_t k = std::upper_bound(s.times.begin(), s.times.end(), time) - s.times.begin();  // knots at or before
  // No knot at or before this time: the first knot's value is held, and the decrement below cannot
  // wrap.
  if (k == 0) return s.values[c];
  --k;
  if (time == s.times[k] || k + 1 == s.knots() || s.interpolation == Interpolation::Step)
    return s.values[k * s.width + c];
  double w = (time - s.times[k]) / (s.times[k + 1] - s.times[k]);
  return series_between(s.values[k * s.width + c], s.values[(k + 1) * s.width + c], w);
}

// ---------------------------------------------------------------------------
// The JSON form.

namespace {

double value_in_range(const json& v, const std::string& field, const SeriesShape& shape) {
  double x = number(v, field, shape.what);
  // Both bounds are allowed. The test is negated so that a NaN, for which every comparison is
  // false, is refused too.
  if (!(x >= shape.min && x <= shape.max)) expected(field, shape.what, v);
  return x;
}

// Expects s.times to be empty on entry, since it appends and compares each time with the last one
// stored.
void read_times(const json& v, const std::string& field, Series& s) {
  if (!v.is_array() || v.empty()) expected(field, "an array of at least one time, in increasing order", v);
  if (v.size() > MAX_SERIES_VALUES)
    fail(field, "expected at most " + std::to_string(MAX_SERIES_VALUES) + " times, got " + std::to_string(v.size()));
  for (size_t k = 0; k < v.size(); ++k) {
    double t = number(v[k], at(field, k), "a time");
    // Equal times are refused as well as falling ones; they would leave a zero divisor between two
    // knots in series_value_at.
    if (k > 0 && !(t > s.times.back()))
      fail(at(field, k), "expected a time after the previous knot's (" + plain_number(s.times.back()) + "), got " +
                             plain_number(t));
    s.times.push_back(t);
  }
}

// One value per time: every value a number (one for all groups) or every
// value an array of one number per group.
void read_values(const json& v, const std::string& field, const SeriesShape& shape, Series& s) {
  // Needs read_times to have run: K comes from the times already stored, and because it is at
  // least 1, v[0] exists once the sizes agree.
  size_t K = s.times.size(), G = shape.groups.size();
  std::string what = "one value per time (" + std::to_string(K) + " values), each a number" +
                     (G > 0 ? " (for every age group) or an array of one number per age group (" + std::to_string(G) + ")"
                            : "");
  if (!v.is_array()) expected(field, what, v);
  if (v.size() != K)
    fail(field, "expected " + std::to_string(K) + " values (one per time), got " + std::to_string(v.size()));
  s.width = G > 0 && v[0].is_array() ? G : 1;
  // Checked before reserving memory, on the product: 200,001 knots of 20 groups make 4,000,020
  // numbers and are refused although the count of times alone would pass.
  if (s.width * K > MAX_SERIES_VALUES)
    fail(field, "expected at most " + std::to_string(MAX_SERIES_VALUES) + " numbers in all, got " +
                    std::to_string(s.width * K));
  s.values.reserve(s.width * K);
  for (size_t k = 0; k < K; ++k) {
    std::string kf = at(field, k);
    if (s.width == 1) {
      // The first value fixed the width, so a later array cannot switch the form halfway.
      if (v[k].is_array() && G > 0)
        fail(kf, "expected a number, as the first value is (or give every value as an array of one number per age group)");
      s.values.push_back(value_in_range(v[k], kf, shape));
      continue;
    }
    if (!v[k].is_array())
      expected(kf, "an array of one number per age group (" + std::to_string(G) + "), as the first value is", v[k]);
    if (v[k].size() != G)
      fail(kf, "expected " + std::to_string(G) + " numbers (one per age group), got " + std::to_string(v[k].size()));
    // Appending group by group within each knot gives the layout the evaluation indexes: with 3
    // groups, group 2 of knot 1 is at index 5.
    for (size_t g = 0; g < G; ++g) s.values.push_back(value_in_range(v[k][g], at(kf, g), shape));
  }
}

// A file name the scenario may give: relative, "/" between its parts, no
// part "..", so that it names the same file beside the scenario on every
// platform.
bool portable_relative_name(const std::string& name) {
  // A backslash or a colon would act as a separator or a drive mark on Windows but as an ordinary
  // character elsewhere.
  if (name.empty() || name[0] == '/' || name.find_first_of("\\:") != std::string::npos) return false;
  size_t begin = 0;
  // The bound includes name.size() so that a trailing slash is caught: "data/" yields "data" and
  // then an empty part, which is refused.
  while (begin <= name.size()) {
    size_t end = name.find('/', begin);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(begin, end - begin);
    if (part.empty() || part == "." || part == "..") return false;
    begin = end + 1;
  }
  return true;
}

// The bytes of a file beside the scenario, read whole; fails naming it as
// `shown` when it is not a regular file, or when it would take the bytes
// of the scenario's CSV files, `before` of them read already, past
// MAX_SERIES_FILE_BYTES.
std::string file_bytes(const std::filesystem::path& path, const std::string& shown, const std::string& field,
                       uintmax_t before) {
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(path, ec);
  // A missing file is let through here so that the next check can report it in its own words.
  if (ec && ec != std::errc::no_such_file_or_directory) fail(field, shown + ": cannot read the file: " + ec.message());
  if (!std::filesystem::exists(st)) fail(field, shown + ": no such file");
  if (!std::filesystem::is_regular_file(st)) fail(field, shown + ": not a regular file");
  uintmax_t size = std::filesystem::file_size(path, ec);
  // The subtraction is unsigned, so before must not exceed the limit. With 20 MB already read, a
  // file of up to 12 MB still fits.
  if (ec || size > static_cast<uintmax_t>(MAX_SERIES_FILE_BYTES) - before)
    fail(field, shown + ": expected a scenario's CSV files to hold at most " +
                    std::to_string(MAX_SERIES_FILE_BYTES >> 20) + " MB together, got more" +
                    (before > 0 ? " with this one" : " in this one alone"));
  // Binary mode keeps line ends untranslated, so the text is the same on every platform.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // Streaming an empty file inserts no characters and sets the fail bit, so a failure counts only
  // when the size is not zero.
  if (!(in && bytes << in.rdbuf()) && size > 0) fail(field, shown + ": cannot read the file");
  return bytes.str();
}

void read_file_series(const json& v, const std::string& field, const SeriesShape& shape, SeriesFiles& files,
                      Series& s) {
  std::string name = text(v, field, "the name of a CSV file beside the scenario");
  if (!portable_relative_name(name))
    expected(field, "the name of a CSV file relative to the scenario's directory, with \"/\" between its parts and "
                    "no \"..\" (so that the scenario and its data read alike on every platform)",
             v);
  std::filesystem::path path =
      files.directory.empty() ? std::filesystem::path(name) : std::filesystem::path(files.directory) / name;
  std::string shown = files.from_disk ? path.generic_string() : name;
  // Matched on the name as written; since "." and empty parts were refused above, "./a.csv" cannot
  // stand beside "a.csv" as a second entry.
  auto known = std::find_if(files.read.begin(), files.read.end(), [&](const DataFile& f) { return f.name == name; });
  if (known == files.read.end()) {
    if (!files.from_disk) fail(field, name + ": not among the CSV files carried with the scenario");
    uintmax_t before = 0;
    for (const DataFile& f : files.read) before += f.text.size();
    files.read.push_back({name, file_bytes(path, shown, field, before)});
    // push_back may have moved the vector's storage, so the iterator is taken afresh.
    known = files.read.end() - 1;
  }
  std::string error = parse_series_csv(known->text, shown, shape, s);
  if (!error.empty()) fail(field, error);
  s.file = name;
}

}  // namespace

// The SeriesFiles lives for this call only, so separate calls share neither the texts read nor the
// running size total.
Series read_series(const json& v, const std::string& field, const SeriesShape& shape, const std::string& directory) {
  SeriesFiles files;
  files.directory = directory;
  return read_series(v, field, shape, files);
}

// The returned series has no steps yet; the caller places it on an axis before series_values can
// use it.
Series read_series(const json& v, const std::string& field, const SeriesShape& shape, SeriesFiles& files) {
  const json& o = object(v, field, {"times", "values", "file", "interpolation"});
  Series s;
  // Settled before the file branch, because the CSV reader leaves the interpolation as it finds
  // it.
  if (const json* i = optional_field(o, "interpolation")) {
    if (*i == "linear") s.interpolation = Interpolation::Linear;
    else if (*i == "step") s.interpolation = Interpolation::Step;
    else expected(at(field, "interpolation"), "\"linear\" or \"step\"", *i);
  }
  const json* file = optional_field(o, "file");
  const json* times = optional_field(o, "times");
  const json* values = optional_field(o, "values");
  if (file != nullptr) {
    if (times != nullptr || values != nullptr)
      fail(at(field, times != nullptr ? "times" : "values"), "expected either file or times and values, not both");
    read_file_series(*file, at(field, "file"), shape, files, s);
    return s;
  }
  if (times == nullptr) fail(at(field, "times"), "missing; expected the knots' times (or a file)");
  if (values == nullptr) fail(at(field, "values"), "missing; expected a value at each time");
  read_times(*times, at(field, "times"), s);
  read_values(*values, at(field, "values"), shape, s);
  return s;
}

}  // namespace orvext_host
