/*
 * Turns a scenario and the result of its run into three texts: a report to read, a CSV table and a
 * gnuplot script. The functions return strings and leave writing them to the caller. All three
 * texts walk the same list of reports, one per reported time, and pick values out of it by the
 * position of a population, condition or output in the scenario. The condition values hold the
 * scenario's conditions first and then the stages of its chains, so the report counts through both
 * with a single index. Small helpers for tables, quoting and number formats are shared by the
 * larger functions.
 */
#include "report.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdio>

#include "age_profile.h"
#include "format.h"

namespace orvext_host {

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

namespace {

// The cast prints a negative code as its 32-bit pattern, so -1 gives 0xFFFFFFFF; with its
// terminating zero that takes 11 of the 16 bytes.
std::string hex(int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(v));
  return buf;
}

}  // namespace

// The separator goes before every part but the first, so an empty list gives an empty string and a
// single part stands alone.
std::string joined(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// Works in two passes, since a column's width is known only after its header and all its cells
// have been measured. A row shorter than the header would be read past its end.
std::string Table::text(const std::string& indent) const {
  std::vector<size_t> w(header.size());
  for (size_t c = 0; c < header.size(); ++c) {
    w[c] = header[c].size();
    for (const auto& r : rows) w[c] = std::max(w[c], r[c].size());
  }
  // The subtraction of unsigned sizes cannot wrap, because w[c] is the largest size in the column.
  // In a column 6 wide the cell 12.0 gets two spaces of padding, after the two that separate
  // columns.
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out = indent;
    for (size_t c = 0; c < cells.size(); ++c)
      out += (c ? "  " : "") + std::string(w[c] - cells[c].size(), ' ') + cells[c];
    return out + "\n";
  };
  std::string out = line(header);
  for (const auto& r : rows) out += line(r);
  return out;
}

std::string people(double x) { return format_fixed(x, 1); }

// The number of decimals follows the size of the values: one for people, two for a life
// expectancy, four for the remaining kinds, so 1.23456 shows as 1.2, 1.23 or 1.2346.
std::string output_value(OutputKind k, double x) {
  switch (k) {
    case OutputKind::Count: return format_fixed(x, 1);
    case OutputKind::LifeExpectancy: return format_fixed(x, 2);
    default: return format_fixed(x, 4);
  }
}

namespace {

// The flag decides whether index counts populations or conditions; for the latter, chain stages
// follow the plain conditions.
std::string group_table(const Scenario& s, const RunResult& r, bool population, size_t index) {
  Table t;
  t.header.push_back("time");
  t.header.insert(t.header.end(), s.group_names.begin(), s.group_names.end());
  t.header.push_back("total");
  for (const Report& rep : r.reports) {
    const std::vector<double>& v = population ? rep.populations[index] : rep.conditions[index];
    std::vector<std::string> row{format_number(rep.time)};
    // The total adds the unrounded values, so it can differ from the sum of the cells shown: two
    // groups of 1.04 appear as 1.0 and 1.0 with a total of 2.1.
    double total = 0;
    for (double x : v) {
      row.push_back(people(x));
      total += x;
    }
    row.push_back(people(total));
    t.rows.push_back(std::move(row));
  }
  return t.text("  ");
}

}  // namespace

// Labels fill a column of 12 characters, which the continuation line matches with spaces;
// scenario_settings uses the same width, so the two texts line up when joined.
std::string library_settings(const std::string& path, const std::string& width, int32_t version_code,
                             int32_t function_interface, const std::string& catalogue) {
  return "Library     " + path + "\n" + "            version code " + hex(version_code) + " (" + width +
         " precision), function interface " + std::to_string(function_interface) + "\n" + "Catalogue   " +
         catalogue + "\n";
}

namespace {

// The library takes a condition's extra mortality out of the condition
// only, so its share is that of a population these deaths do not thin; a
// population's mortality here is all-cause, which already thins it.  The
// report says which reading its numbers follow wherever the two meet.
std::string mortality_reading(const Scenario& s) {
  // One age group with a positive value is enough; an empty list counts as no mortality.
  auto any = [](const std::vector<double>& v) { return std::any_of(v.begin(), v.end(), [](double x) { return x > 0; }); };
  std::vector<std::string> names;
  for (const Condition& c : s.conditions)
    if (any(c.mortality) && any(s.populations[c.population].mortality)) names.push_back(quoted(c.name));
  for (const Chain& c : s.chains)
    for (const Stage& st : c.stages)
      if (any(st.mortality) && any(s.populations[c.population].mortality)) names.push_back(quoted(st.name));
  // With nothing to note the result is empty, so the caller can append it without a test.
  if (names.empty()) return std::string();
  return "Note        " + joined(names, ", ") +
         ": extra mortality in a population whose mortality is all-cause.\n"
         "            Their numbers follow the library's reading: the shares of a population that the extra\n"
         "            deaths do not thin, lower than the survivors' shares (docs/validation.md).\n";
}

}  // namespace

// Populations, conditions and chains refer to each other by index into the scenario's lists, and
// these indices are used here unchecked, so the scenario must have been validated before.
std::string scenario_settings(const Scenario& s) {
  std::string out;
  std::string unit = s.time_unit;
  out += "Scenario    " + s.file + "\n";
  out += "Time        " + format_number(s.start) + " to " + format_number(s.stop) + " (unit: " + unit + "), dt " +
         format_number(s.dt) + " (" + std::to_string(s.steps) + " steps), report every " +
         format_number(s.report_interval) + "\n";
  std::vector<std::string> groups;
  for (size_t g = 0; g < s.groups(); ++g) groups.push_back(s.group_names[g] + " (" + format_number(s.durations[g]) + ")");
  out += "Age groups  " + std::to_string(s.groups()) + ": " + joined(groups, ", ") + "\n";
  for (const Population& p : s.populations) {
    std::vector<std::string> what{control_function(p)};
    what.push_back("births " + format_number(p.births) + " per " + unit);
    if (!p.migration.empty()) what.push_back("migration by group");
    // A negative source means that no other population feeds this one; zero is a valid index, the
    // first population.
    if (p.source >= 0) what.push_back("transfer from " + quoted(s.populations[p.source].name));
    if (!p.profile_durations.empty())
      what.push_back("initial profile of " + std::to_string(p.profile_durations.size()) + " groups");
    if (!p.data.empty()) what.push_back(std::to_string(p.data.size()) + " observations (COHORT ADJUST)");
    what.push_back(p.accumulate ? "last group accumulates" : "last group drains");
    out += "Population  " + quoted(p.name) + ": " + joined(what, ", ") + "\n";
  }
  for (const Condition& c : s.conditions)
    out += "Condition   " + quoted(c.name) + " in " + quoted(s.populations[c.population].name) +
           ": COHORT SS PREVALENCE COMP\n";
  for (const Chain& c : s.chains) {
    std::vector<std::string> stages;
    for (const Stage& st : c.stages) stages.push_back(quoted(st.name));
    out += "Chain       " + quoted(c.name) + " in " + quoted(s.populations[c.population].name) + ": " +
           joined(stages, " > ") + ": COHORT SSMC PREVALENCE COMP\n";
  }
  out += mortality_reading(s);
  // Coprevalence outputs store positions in this combined list of names, not in s.conditions
  // alone.
  std::vector<std::string> names = s.condition_names();
  for (const Output& o : s.outputs) {
    std::string what = std::string(output_function(o.kind)) + " of " + quoted(s.populations[o.population].name);
    if (o.kind == OutputKind::Count) what += " from age " + format_number(o.from) + " to " + format_number(o.to);
    if (o.kind == OutputKind::Coprevalence) {
      std::vector<std::string> list;
      // The two lists run in parallel: relationship[k] belongs to conditions[k] and must exist for
      // every k.
      for (size_t k = 0; k < o.conditions.size(); ++k)
        list.push_back(quoted(names[o.conditions[k]]) + " " + format_number(o.relationship[k]));
      what += ": " + joined(list, ", ") + "; x25 " + format_number(o.x25) + ", x75 " + format_number(o.x75);
    }
    out += "Output      " + quoted(o.name) + ": " + what + "\n";
  }
  return out;
}

namespace {

std::string settings(const Scenario& s, const LibraryInfo& lib) {
  return library_settings(lib.path, lib.width, lib.version_code, lib.function_interface,
                          catalogue_line(lib.catalogue)) +
         scenario_settings(s);
}

// message_count is the number of messages that occurred, while r.messages may hold fewer; the
// heading gives the former and the table lists the latter.
std::string messages(const RunResult& r) {
  if (r.message_count == 0) return "Messages from the library: none\n";
  std::string out = "Messages from the library: " + std::to_string(r.message_count) + "\n";
  // The table serves only to hold the header and the rows here; its text() would align every
  // column to the right.
  Table t;
  t.header = {"time", "function", "on", "message"};
  for (const LibraryMessage& m : r.messages) t.rows.push_back({format_number(m.time), m.function, m.subject, m.text});
  // Left-aligned text reads better for the last three columns.
  std::vector<size_t> w(3);
  // The message column is last and needs no padding, so its width is not measured and its lines
  // end without trailing spaces.
  for (size_t c = 0; c < 3; ++c) {
    w[c] = t.header[c].size();
    for (const auto& row : t.rows) w[c] = std::max(w[c], row[c].size());
  }
  auto line = [&](const std::vector<std::string>& cells) {
    return "  " + std::string(w[0] - cells[0].size(), ' ') + cells[0] + "  " + cells[1] +
           std::string(w[1] - cells[1].size(), ' ') + "  " + cells[2] + std::string(w[2] - cells[2].size(), ' ') +
           "  " + cells[3] + "\n";
  };
  out += line(t.header);
  for (const auto& row : t.rows) out += line(row);
  // With 1250 messages of which 1000 are kept, the line says 250 more. The cast avoids comparing
  // an unsigned size with a signed count.
  if (static_cast<int64_t>(r.messages.size()) < r.message_count)
    out += "  ... and " + std::to_string(r.message_count - static_cast<int64_t>(r.messages.size())) +
           " more (only the first " + std::to_string(r.messages.size()) + " are kept)\n";
  return out;
}

}  // namespace

// A cell with a comma, a quote or a line break is put in quotes and its own quotes are doubled: a
// "b" becomes "a ""b""". Other text passes unchanged.
std::string csv_cell(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// In a single-quoted gnuplot string backslashes stay literal and only the quote itself needs
// doubling: don't becomes 'don''t'. Titles and file names with backslashes therefore come through
// as they are.
std::string gp_string(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Falls back on the scenario's file name where it has no title. The output table is left out when
// the scenario defines none, whereas the message section appears even when there are no messages.
std::string text_report(const Scenario& s, const LibraryInfo& lib, const RunResult& r) {
  std::string out = "orvext-host: " + (s.title.empty() ? s.file : s.title) + "\n\n";
  out += settings(s, lib);
  for (size_t p = 0; p < s.populations.size(); ++p)
    out += "\nPopulation " + quoted(s.populations[p].name) + " by age group (people)\n" + group_table(s, r, true, p);
  std::vector<std::string> names = s.condition_names();
  // Runs on from the conditions into the chain stages without a reset, because both lie in one
  // list of values; with 2 conditions the first stage is index 2.
  size_t k = 0;
  for (; k < s.conditions.size(); ++k)
    out += "\nCondition " + quoted(names[k]) + ": people with it by age group\n" + group_table(s, r, false, k);
  for (const Chain& c : s.chains)
    for (const Stage& st : c.stages) {
      out += "\nChain " + quoted(c.name) + ", stage " + quoted(st.name) + ": people in it by age group\n" +
             group_table(s, r, false, k);
      ++k;
    }
  if (!s.outputs.empty()) {
    Table t;
    t.header.push_back("time");
    for (const Output& o : s.outputs) t.header.push_back(o.name);
    for (const Report& rep : r.reports) {
      std::vector<std::string> row{format_number(rep.time)};
      for (size_t i = 0; i < s.outputs.size(); ++i) row.push_back(output_value(s.outputs[i].kind, rep.outputs[i]));
      t.rows.push_back(std::move(row));
    }
    out += "\nOutputs\n" + t.text("  ");
  }
  out += "\n" + messages(r);
  for (const std::string& p : r.problems) out += "Problem: " + p + "\n";
  return out;
}

// The header and the rows are built by separate loops that must keep the same order, or values
// would land under wrong names. Two populations and one condition over 3 groups with one output
// make 1 + 6 + 3 + 1 = 11 columns; totals are not included.
std::string csv_text(const Scenario& s, const RunResult& r) {
  std::vector<std::string> header{"time"};
  for (const Population& p : s.populations)
    for (const std::string& g : s.group_names) header.push_back(p.name + "[" + g + "]");
  for (const std::string& c : s.condition_names())
    for (const std::string& g : s.group_names) header.push_back(c + "[" + g + "]");
  for (const Output& o : s.outputs) header.push_back(o.name);
  std::string out;
  for (size_t i = 0; i < header.size(); ++i) out += (i ? "," : "") + csv_cell(header[i]);
  out += "\n";
  for (const Report& rep : r.reports) {
    out += format_number(rep.time);
    for (const auto& v : rep.populations)
      for (double x : v) out += "," + format_number(x);
    for (const auto& v : rep.conditions)
      for (double x : v) out += "," + format_number(x);
    for (double x : rep.outputs) out += "," + format_number(x);
    out += "\n";
  }
  return out;
}

namespace {

// Looks at the last four characters only, so it suits extensions of three letters: Plot.PNG gives
// .png. A name of four characters or fewer gives an empty string, so a bare .png does not count as
// a file with an extension.
std::string extension(const std::string& file) {
  std::string ext = file.size() > 4 ? file.substr(file.size() - 4) : "";
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII letters;
  // hence the unsigned parameter.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// A row per band: its lower age and the people per time unit of age in it
// at the first and the last time, then a closing row at the end of the
// last band, so that gnuplot's steps draw every band as a flat line.
std::string profile_block(const std::vector<double>& edges, const std::vector<double>& first,
                          const std::vector<double>& last) {
  // N bands have N + 1 edges, and the edges must rise strictly, since each count is divided by its
  // band's width.
  assert(first.size() + 1 == edges.size() && last.size() + 1 == edges.size());
  std::string out;
  for (size_t b = 0; b < edges.size(); ++b) {
    // The closing row repeats the last band. Edges 0, 5, 15 with 10 and 40 people give densities 2
    // at age 0, 4 at age 5 and 4 again at age 15.
    size_t k = b < first.size() ? b : b - 1;
    double width = edges[k + 1] - edges[k];
    out += format_number(edges[b]) + " " + format_number(first[k] / width) + " " + format_number(last[k] / width) +
           "\n";
  }
  return out + "EOD\n";
}

}  // namespace

// These extensions must stay the same as those plot_start has a terminal for, or a file accepted
// here would yield an empty script.
bool plot_format_known(const std::string& output) {
  std::string ext = extension(output);
  return ext == ".png" || ext == ".svg" || ext == ".pdf";
}

std::string plot_start(const std::string& output, size_t rows) {
  std::string ext = extension(output);
  // The height grows by 420 pixels a row, so 3 rows give 1260; the PDF uses 4.2 inches a row for
  // the same proportions, 12.6 inches here. The noenhanced option keeps an underscore in a name
  // from being drawn as a subscript.
  std::string height = std::to_string(420 * rows);
  std::string terminal;
  if (ext == ".png") terminal = "pngcairo size 1400," + height + " noenhanced font ',10'";
  else if (ext == ".svg") terminal = "svg size 1400," + height + " noenhanced font ',10'";
  else if (ext == ".pdf") terminal = "pdfcairo size 14in," + format_fixed(4.2 * static_cast<double>(rows), 1) + "in noenhanced";
  else return std::string();
  return "set terminal " + terminal + "\nset output " + gp_string(output) + "\n";
}

std::string plot_script(const Scenario& s, const RunResult& r, const std::string& output) {
  size_t P = s.populations.size();
  std::string out = plot_start(output, P);
  // The check on the reports has to come before front() and back(), which need at least one.
  if (out.empty() || r.reports.empty()) return std::string();
  const Report& first = r.reports.front();
  const Report& last = r.reports.back();
  std::vector<double> edges = age_band_edges(s);
  assert(first.profiles.size() == P && last.profiles.size() == P);
  // All data blocks are written before the first plot command that names them. In a group block
  // the time is column 1 and age group g is column g + 2.
  for (size_t p = 0; p < P; ++p) {
    out += "$groups" + std::to_string(p) + " << EOD\n";
    for (const Report& rep : r.reports) {
      out += format_number(rep.time);
      for (double x : rep.populations[p]) out += " " + format_number(x);
      out += "\n";
    }
    out += "EOD\n$profile" + std::to_string(p) + " << EOD\n" + profile_block(edges, first.profiles[p], last.profiles[p]);
  }
  std::string title = s.title.empty() ? s.file : s.title;
  // One row per population with its two panels side by side, matching the P rows that plot_start
  // sized the picture for.
  out += "set multiplot layout " + std::to_string(P) + ",2 title " + gp_string(title) + "\n";
  out += "set key outside right\nset grid\nset format y '%.0f'\n";
  for (size_t p = 0; p < P; ++p) {
    std::string name = s.populations[p].name;
    out += "set title " + gp_string("Population \"" + name + "\" by age group") + "\n";
    out += "set xlabel " + gp_string("time (" + s.time_unit + ")") + "\nset ylabel 'people'\n";
    out += "plot ";
    for (size_t g = 0; g < s.groups(); ++g)
      out += std::string(g ? ", " : "") + "$groups" + std::to_string(p) + " using 1:" + std::to_string(g + 2) +
             " with lines linewidth 2 title " + gp_string(s.group_names[g]);
    out += "\nset title " + gp_string("Age profile of \"" + name + "\"") + "\n";
    out += "set xlabel " + gp_string("age (" + s.time_unit + ")") + "\nset ylabel " +
           gp_string("people per " + s.time_unit + " of age") + "\n";
    out += "plot $profile" + std::to_string(p) + " using 1:2 with steps linewidth 2 title " +
           gp_string(format_number(first.time)) + ", $profile" + std::to_string(p) +
           " using 1:3 with steps linewidth 2 title " + gp_string(format_number(last.time)) + "\n";
  }
  // An output command without a name closes the file, so that the picture is written out
  // completely.
  out += "unset multiplot\nset output\n";
  return out;
}

}  // namespace orvext_host
