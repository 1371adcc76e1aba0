// Reading a series from a CSV file's text.  Every cell is checked where it
// stands, so that a mistake is named by its line and column (a column is a
// field's place in its line, counted from 1, with the header's name for
// it), and numbers are read as the JSON reader reads them (correctly
// rounded, the same on every platform), so that a CSV series gives the
// same bits as the same series written inline.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "common/format.h"
#include "scenario/series.h"

namespace orvext_host {

namespace {

struct Cell {
  std::string text;  // unquoted, spaces around it removed
  size_t column;     // from 1
};

struct Line {
  size_t number;  // from 1, as an editor counts
  std::vector<Cell> cells;
};

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Splits one line into its fields; "" or what is wrong (with its column).
std::string split(std::string_view line, std::vector<Cell>& cells) {
  size_t i = 0, column = 1;
  for (;; ++column) {
    while (i < line.size() && blank(line[i])) ++i;
    std::string text;
    if (i < line.size() && line[i] == '"') {
      for (++i;; ++i) {
        if (i == line.size()) return "column " + std::to_string(column) + ": a quoted field is not closed on its line";
        if (line[i] == '"' && i + 1 < line.size() && line[i + 1] == '"') text += line[i++];
        else if (line[i] == '"') break;
        else text += line[i];
      }
      ++i;
      while (i < line.size() && blank(line[i])) ++i;
      if (i < line.size() && line[i] != ',')
        return "column " + std::to_string(column) + ": expected a comma after a quoted field's closing quote";
    } else {
      size_t end = line.find(',', i);
      if (end == std::string_view::npos) end = line.size();
      text = std::string(trimmed(line.substr(i, end - i)));
      i = end;
    }
    cells.push_back({std::move(text), column});
    if (i >= line.size()) return "";
    ++i;  // the comma
  }
}

// The non-empty lines, split; "" or what is wrong.
std::string lines_of(std::string_view text, const std::string& file, std::vector<Line>& out) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 byte order mark
  size_t number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trimmed(line).empty()) continue;
    if (out.size() > MAX_SERIES_VALUES)
      return file + ", line " + std::to_string(number) + ": expected at most " + std::to_string(MAX_SERIES_VALUES) +
             " rows";
    Line l{number, {}};
    std::string error = split(line, l.cells);
    if (!error.empty()) return file + ", line " + std::to_string(number) + ", " + error;
    out.push_back(std::move(l));
  }
  return "";
}

// A finite decimal number, and nothing else in the cell.
bool decimal(const std::string& s, double& x) {
  const char* begin = s.data();
  const char* end = s.data() + s.size();
  if (begin != end && *begin == '+') ++begin;
  auto r = std::from_chars(begin, end, x, std::chars_format::general);
  return r.ec == std::errc() && r.ptr == end && begin != end && std::isfinite(x);
}

// Where a cell stands, for messages: "data.csv, line 4, column 3 (\"5-14\")".
struct Where {
  const std::string& file;
  const std::vector<Cell>& header;
  std::string operator()(const Line& l, const Cell& c) const {
    std::string out = file + ", line " + std::to_string(l.number) + ", column " + std::to_string(c.column);
    if (c.column <= header.size()) out += " (" + quoted(header[c.column - 1].text) + ")";
    return out;
  }
  std::string quoted(const std::string& s) const { return "\"" + s + "\""; }
};

std::string got(const Cell& c) { return c.text.empty() ? "an empty field" : "\"" + c.text + "\""; }

// The layout the header asks for: the column of the time, of the group
// (long layout) and of each value: one for all groups, or the column of
// each group in the scenario's order.
struct Layout {
  size_t time = 0;
  bool long_form = false;
  size_t group = 0;
  std::vector<size_t> values;  // long layout: the one value column
};

std::string list_of(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "\"" : ", \"") + n + "\"";
  return out;
}

std::string layout_of(const Line& head, const std::string& file, const SeriesShape& shape, Layout& lay) {
  const std::vector<Cell>& h = head.cells;
  Where where{file, h};
  const std::vector<std::string>& groups = shape.groups;
  std::string line_text = file + ", line " + std::to_string(head.number);
  if (h.size() == 1 && (h[0].text.find(';') != std::string::npos || h[0].text.find('\t') != std::string::npos))
    return line_text + ": expected a header of names separated by commas, got one field with " +
           (h[0].text.find(';') != std::string::npos ? "semicolons" : "tabs") + " in it";
  bool has_time = false, has_group = false, has_value = false;
  for (size_t i = 0; i < h.size(); ++i) {
    for (size_t j = 0; j < i; ++j)
      if (h[j].text == h[i].text)
        return where(head, h[i]) + ": expected a name no other column has, got the name of column " +
               std::to_string(h[j].column) + " again";
    has_time = has_time || h[i].text == "time";
    has_group = has_group || h[i].text == "group";
    has_value = has_value || h[i].text == "value";
  }
  if (!has_time) return line_text + ": expected a header with a column \"time\" (the knots' times)";
  lay.long_form = has_group;
  if (groups.empty() && (has_group || !has_value))
    return line_text + ": expected the columns \"time\" and \"value\" (this field has one value for all age groups)";
  if (has_group && !has_value) return line_text + ": expected a column \"value\" beside \"time\" and \"group\"";
  std::vector<size_t> of_group(groups.size(), 0);  // 0: no column
  for (size_t i = 0; i < h.size(); ++i) {
    const std::string& n = h[i].text;
    if (n == "time") {
      lay.time = i;
    } else if (has_group) {
      if (n == "group") lay.group = i;
      else if (n == "value") lay.values = {i};
      else return where(head, h[i]) + ": expected only the columns \"time\", \"group\" and \"value\" in a file of a row per time and group";
    } else if (n == "value") {
      if (h.size() != 2)
        return where(head, h[i]) + ": expected \"value\" (one value for all age groups) as the only column beside \"time\"";
      lay.values = {i};
    } else {
      auto it = std::find(groups.begin(), groups.end(), n);
      if (it == groups.end())
        return where(head, h[i]) + ": expected \"value\"" +
               (groups.empty() ? "" : " or the name of an age group (" + list_of(groups) + ")");
      of_group[it - groups.begin()] = i + 1;
    }
  }
  if (!has_group && !has_value) {
    std::vector<std::string> missing;
    for (size_t g = 0; g < groups.size(); ++g)
      if (of_group[g] == 0) missing.push_back(groups[g]);
    if (!missing.empty())
      return line_text + ": expected a column for every age group (or one column \"value\" for all), missing " +
             list_of(missing);
    for (size_t c : of_group) lay.values.push_back(c - 1);
  }
  return "";
}

std::string number_at(const Where& where, const Line& l, const Cell& c, const char* what, double& x) {
  if (!decimal(c.text, x)) return where(l, c) + ": expected " + what + ", got " + got(c);
  return "";
}

std::string value_at(const Where& where, const Line& l, const Cell& c, const SeriesShape& shape, double& x) {
  if (!decimal(c.text, x) || !(x >= shape.min && x <= shape.max))
    return where(l, c) + ": expected " + shape.what + ", got " + got(c);
  return "";
}

std::string fields_of(const std::string& file, const Line& l, size_t n) {
  if (l.cells.size() == n) return "";
  return file + ", line " + std::to_string(l.number) + ": expected " + std::to_string(n) +
         " fields, as the header has, got " + std::to_string(l.cells.size());
}

// A row per time: the times increasing down the file.
std::string read_wide(const std::vector<Line>& lines, const std::string& file, const SeriesShape& shape,
                      const Layout& lay, Series& s) {
  Where where{file, lines[0].cells};
  s.width = lay.values.size() == 1 ? 1 : shape.groups.size();
  if ((lines.size() - 1) * s.width > MAX_SERIES_VALUES)
    return file + ": expected at most " + std::to_string(MAX_SERIES_VALUES) + " values in all";
  for (size_t r = 1; r < lines.size(); ++r) {
    const Line& l = lines[r];
    std::string e = fields_of(file, l, lines[0].cells.size());
    double t;
    if (e.empty()) e = number_at(where, l, l.cells[lay.time], "a time", t);
    if (!e.empty()) return e;
    if (!s.times.empty() && !(t > s.times.back()))
      return where(l, l.cells[lay.time]) + ": expected a time after the previous row's (" +
             plain_number(s.times.back()) + "), got " + got(l.cells[lay.time]);
    s.times.push_back(t);
    for (size_t c : lay.values) {
      double v;
      e = value_at(where, l, l.cells[c], shape, v);
      if (!e.empty()) return e;
      s.values.push_back(v);
    }
  }
  return "";
}

// A row per time and group, in any order: sorted by time, each time
// needing one row for every group.
std::string read_long(const std::vector<Line>& lines, const std::string& file, const SeriesShape& shape,
                      const Layout& lay, Series& s) {
  Where where{file, lines[0].cells};
  struct Row {
    double time;
    size_t group;
    double value;
    size_t line;  // index into lines
  };
  std::vector<Row> rows;
  rows.reserve(lines.size() - 1);
  const std::vector<std::string>& groups = shape.groups;
  const size_t G = groups.size();
  for (size_t r = 1; r < lines.size(); ++r) {
    const Line& l = lines[r];
    std::string e = fields_of(file, l, lines[0].cells.size());
    Row row{0, 0, 0, r};
    if (e.empty()) e = number_at(where, l, l.cells[lay.time], "a time", row.time);
    if (!e.empty()) return e;
    const Cell& gc = l.cells[lay.group];
    auto it = std::find(groups.begin(), groups.end(), gc.text);
    if (it == groups.end()) return where(l, gc) + ": expected the name of an age group (" + list_of(groups) + "), got " + got(gc);
    row.group = static_cast<size_t>(it - groups.begin());
    e = value_at(where, l, l.cells[lay.values[0]], shape, row.value);
    if (!e.empty()) return e;
    rows.push_back(row);
  }
  // Stable: of two rows for one time and group, the later in the file is named.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.time < b.time || (a.time == b.time && a.group < b.group); });
  for (size_t i = 1; i < rows.size(); ++i)
    if (rows[i].time == rows[i - 1].time && rows[i].group == rows[i - 1].group) {
      const Line& l = lines[rows[i].line];
      return where(l, l.cells[lay.group]) + ": time " + plain_number(rows[i].time) + " and age group \"" +
             groups[rows[i].group] + "\" were given on line " + std::to_string(lines[rows[i - 1].line].number) +
             " already";
    }
  s.width = G;
  for (size_t i = 0; i < rows.size();) {
    double t = rows[i].time;
    for (size_t g = 0; g < G; ++g, ++i) {
      if (i == rows.size() || rows[i].time != t || rows[i].group != g)
        return file + ": time " + plain_number(t) + " has no row for age group \"" + groups[g] + "\"";
      s.values.push_back(rows[i].value);
    }
    s.times.push_back(t);
  }
  return "";
}

}  // namespace

std::string parse_series_csv(const std::string& text, const std::string& file, const SeriesShape& shape,
                             Series& out) {
  std::vector<Line> lines;
  std::string error = lines_of(text, file, lines);
  if (!error.empty()) return error;
  if (lines.empty()) return file + ": expected a header line and a row per time, got no lines";
  Layout lay;
  error = layout_of(lines[0], file, shape, lay);
  if (!error.empty()) return error;
  if (lines.size() == 1) return file + ": expected a row per time after the header, got none";
  Series s;
  s.interpolation = out.interpolation;
  error = lay.long_form ? read_long(lines, file, shape, lay, s) : read_wide(lines, file, shape, lay, s);
  if (!error.empty()) return error;
  out = std::move(s);
  return "";
}

}  // namespace orvext_host
