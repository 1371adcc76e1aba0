// An input that changes over time: values at given times (the knots), one
// per age group or one for all groups, joined by "linear" or "step"
// interpolation, the first values held before the first knot and the last
// after the last.  A series is read from the scenario's JSON or from a CSV
// file beside the scenario, and evaluated once per time step of a run.
//
// Invariants of a Series:
//   - times is strictly increasing and has at least one knot; every time
//     and value is finite;
//   - values holds width numbers per knot, knot-major; width is 1 (every
//     group alike) or the number of age groups;
//   - evaluation is a fixed sequence of IEEE operations (a subtraction, a
//     division, a multiplication and an addition between two knots; a copy
//     at a knot, on a flat segment and outside the knots), so a run gives
//     the same bits on Linux and Windows, and a series whose values are all
//     equal gives exactly that value at every time;
//   - a value between two knots lies between their two values, so a range
//     checked on the knots holds at every time.
//
// How a run uses it:
//   reading   where a field that takes one number per group or one number
//             (births, mortality, migration, a transfer's rate, the rates
//             of a condition or a chain stage, x25 and x75) holds a JSON
//             object, the scenario reader calls read_series with the
//             field's path, its SeriesShape (the group names, or none for
//             a field of one number; the range the field's constant would
//             be checked against) and the SeriesFiles of the scenario, and
//             places it on the scenario's time axis.  Checks that join
//             several fields (deaths plus transfers out at most 1/dt) are
//             made at every knot of either series: between knots both are
//             linear or flat, so the sum is largest at a knot.
//   running   the scenario keeps a Series beside the constant it replaces
//             (scenario.h: SeriesInput); at each step, before the
//             equations, PreparedRun calls series_values into the
//             per-group array the library is called with, keeping one
//             segment hint per series.  Nothing is allocated per step.
//   drawing   a multiplier drawn for a series scales every knot's value
//             (in the group the draw is for): interpolating scaled knots
//             is not the same bits as scaling an interpolated value, and
//             the knots are what a reader can check.
//   shards    a shard's fingerprint covers the bytes of every CSV file the
//             scenario reads, and merge does not read them from its own
//             disk (a shard file is untrusted, and the files need not be
//             there): the header carries each file's text (SeriesFiles'
//             read), and the merge reads the series from those texts.
//   report    a series field is shown as its source and form ("linear, 5
//             knots from 2020 to 2060, data/mortality.csv").
#ifndef ORVEXT_HOST_SERIES_H
#define ORVEXT_HOST_SERIES_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace orvext_host {

enum class Interpolation { Linear, Step };

struct Series {
  std::vector<double> times;   // the knots, in model time units, strictly increasing
  std::vector<double> values;  // [knot * width + group]
  size_t width = 1;            // values per knot: 1 (every group alike) or the age groups
  Interpolation interpolation = Interpolation::Linear;
  std::string file;            // the CSV file it was read from, as the scenario names it; empty: inline
  std::vector<double> steps;   // each knot's place on a run's time axis, in steps from its start (place_on_axis)

  size_t knots() const { return times.size(); }
};

const char* interpolation_name(Interpolation i);  // "linear", "step"

// What a field's series must hold.
struct SeriesShape {
  std::vector<std::string> groups;  // the age groups' names; empty for a field of one number (births, x25)
  double min = -std::numeric_limits<double>::infinity();  // every value within [min, max]
  double max = std::numeric_limits<double>::infinity();
  std::string what = "a number";    // the values as a message asks for them: "a non-negative rate of at most 2"
};

// Bounds that keep a mistaken file from filling a 32-bit address space:
// a century of daily knots of 20 groups holds 730,000 values and its CSV
// file about 9 MB.  The CSV files of one scenario together are held to
// half of the 64 MiB a shard file's header carries of the scenario
// (partial_file.h), which holds them and the scenario's own text.
constexpr size_t MAX_SERIES_VALUES = 4000000;       // knots times width: 32 MB of values
constexpr int64_t MAX_SERIES_FILE_BYTES = 32 << 20;  // every CSV file of a scenario together

// A CSV file a scenario reads: its name as the scenario gives it, and its
// bytes as read.
struct DataFile {
  std::string name;
  std::string text;
};

// Where the CSV files of a scenario's series come from while it is read:
// the disk beside the scenario, or only the texts given (a merge reads
// those a shard file carries, never its own disk).  A file named twice is
// read once, so every series of a scenario reads the same bytes of it.
struct SeriesFiles {
  std::string directory;         // the scenario's directory ("" for the working directory)
  bool from_disk = true;         // read a file not in `read` from the directory; else refuse it
  std::vector<DataFile> read;    // every file read (or given), in the order first read
};

// Reads a series from the scenario's JSON form:
//   {"times": [2020, 2030, 2050], "values": [0.01, 0.008, 0.006], "interpolation": "linear"}
//   {"times": [2020, 2030], "values": [[...one per group...], [...]], "interpolation": "step"}
//   {"file": "data/mortality.csv", "interpolation": "linear"}
// "interpolation" may be left out ("linear").  A file's name is relative to
// files.directory (the scenario's directory), with "/" between its parts and no
// "..", so that the scenario and its data read alike on every platform and
// travel together.  Throws reader::Bad (json_read.h) with `field` and what
// was wrong, as the scenario's other readers do; for a CSV file the text
// names the file, its line and its column.
Series read_series(const nlohmann::json& v, const std::string& field, const SeriesShape& shape,
                   SeriesFiles& files);
// The same with the files read from `directory`'s disk.
Series read_series(const nlohmann::json& v, const std::string& field, const SeriesShape& shape,
                   const std::string& directory);

// Reads a series from a CSV file's text (`file` names it in messages), in
// one of two layouts, told apart by the header's column names:
//   time by group       time,0-4,5-14,...   a row per time, a column per age
//                       time,value          group (each group once, in any
//                                           order), or one column for all
//   a row per time      time,group,value    any order of rows; every time
//   and group                               needs a row for every group
// Fields are separated by commas and may be quoted ("..."); a UTF-8 byte
// order mark, spaces around a field, CR LF line ends and empty lines are
// allowed.  Returns "" and fills `out` (its interpolation is left as it
// was), or "<file>, line L, column C (\"name\"): what was wrong".
std::string parse_series_csv(const std::string& text, const std::string& file, const SeriesShape& shape,
                             Series& out);

// Places the knots on a time axis of steps of dt from `start`: a knot's
// position is (time - start) / dt, made whole where it lies within a
// millionth of a step of a whole step, so that a knot written at a step's
// time takes effect at that step whatever the rounding of its time.
void place_on_axis(Series& s, double start, double dt);

// The series' values at `step` (after place_on_axis) into out[0 .. groups -
// 1]: every group the one value when width is 1, else groups == width.
// `segment` is a hint kept by the caller between calls (start it at 0):
// one step after another costs a comparison, a jump back in time a binary
// search; the values never depend on it.
void series_values(const Series& s, int64_t step, size_t& segment, double* out, size_t groups);

// The value between two knots' values a and b at weight w in (0, 1), as
// series_values makes it (a variant's phase-in blends the same way).
double series_between(double a, double b, double w);

// The value in group g at a time of the model (the knots' own values at
// their times, held outside them, between them as interpolated on the
// times): for the checks that join a series with other fields at their
// knots and for the report.  A run uses series_values, whose weights are
// taken on the steps and may differ from these in the last bit.
double series_value_at(const Series& s, double time, size_t g);

}  // namespace orvext_host

#endif
