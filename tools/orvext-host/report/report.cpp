/*
 * Turns a scenario and the results of its runs into a report, a CSV table and a gnuplot script,
 * all returned as strings. For the report and the CSV the results come as a list whose first entry
 * is the base run and whose entry b belongs to variant b - 1. The report shows the base in full
 * and then sets the variants beside it, the CSV lists every run in turn, and the script draws the
 * single run it is given. The plot code collects the values it writes as data, because the axis
 * ranges and tick formats are worked out from them.
 */
#include "report/report.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "common/format.h"
#include "run/age_profile.h"
#include "run/quantities.h"

namespace orvext_host {

namespace {

// The value is printed as an unsigned 32-bit pattern, so a negative code shows as eight digits
// rather than with a minus sign.
std::string hex(int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(v));
  return buf;
}

}  // namespace

// An empty list gives an empty string, and no separator follows the last part.
std::string joined(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// Column widths are settled over the header and all rows before the first line is built. Each row
// needs a cell for every header column.
std::string Table::text(const std::string& indent) const {
  std::vector<size_t> w(header.size());
  for (size_t c = 0; c < header.size(); ++c) {
    w[c] = header[c].size();
    for (const auto& r : rows) w[c] = std::max(w[c], r[c].size());
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out = indent;
    for (size_t c = 0; c < cells.size(); ++c) {
      // The first `left` columns are padded after their text and the rest before it. With left = 1
      // a title starts at the indent, while the numbers in the later columns line up at their last
      // digit. The padding cannot be negative, as w[c] is the column's maximum.
      std::string pad(w[c] - cells[c].size(), ' ');
      out += (c ? "  " : "") + (c < left ? cells[c] + pad : pad + cells[c]);
    }
    return out + "\n";
  };
  std::string out = line(header);
  for (const auto& r : rows) out += line(r);
  return out;
}

std::string people(double x) { return format_fixed(x, 1); }

// Output kinds without a case of their own get four decimals; a new kind that counts people would
// need a case here to be shown like the other counts.
std::string output_value(OutputKind k, double x) {
  switch (k) {
    case OutputKind::Count: return format_fixed(x, 1);
    case OutputKind::LifeExpectancy: return format_fixed(x, 2);
    default: return format_fixed(x, 4);
  }
}

namespace {

// Builds the table of one population, or of one condition or chain stage when the flag is false,
// with a row per report and the groups in the scenario's order.
std::string group_table(const Scenario& s, const RunResult& r, bool population, size_t index) {
  Table t;
  t.header.push_back("time");
  t.header.insert(t.header.end(), s.group_names.begin(), s.group_names.end());
  t.header.push_back("total");
  for (const Report& rep : r.reports) {
    const std::vector<double>& v = population ? rep.populations[index] : rep.conditions[index];
    std::vector<std::string> row{format_number(rep.time)};
    // Summed before rounding, so the last column is the rounded true total and can be 0.1 or more
    // away from the sum of the rounded cells beside it.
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

// The catalogue comes as finished text and the version code as a raw number, which is shown in
// hexadecimal.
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
  // A list without entries has no positive value, so a condition or population that gives no
  // mortality never triggers the note.
  auto any = [](const std::vector<double>& v) { return std::any_of(v.begin(), v.end(), [](double x) { return x > 0; }); };
  std::vector<std::string> names;
  for (const Condition& c : s.conditions)
    if (any(c.mortality) && any(s.populations[c.population].mortality)) names.push_back(quoted(c.name));
  for (const Chain& c : s.chains)
    for (const Stage& st : c.stages)
      if (any(st.mortality) && any(s.populations[c.population].mortality)) names.push_back(quoted(st.name));
  // The empty result lets scenario_settings append the note unconditionally.
  if (names.empty()) return std::string();
  return "Note        " + joined(names, ", ") +
         ": extra mortality in a population whose mortality is all-cause.\n"
         "            Their numbers follow the library's reading: the shares of a population that the extra\n"
         "            deaths do not thin, lower than the survivors' shares (docs/validation.md).\n";
}

// A series as its form and source: "linear, 5 knots from 2020 to 2060,
// data/mortality.csv".
std::string series_line(const SeriesInput& in) {
  // The series needs at least one knot, since its first and last times are read. A single knot is
  // given by its time alone, as a span from 2020 to 2020 would say nothing more.
  const Series& sr = in.series;
  std::string knots = sr.knots() == 1 ? "1 knot at " + format_number(sr.times[0])
                                      : std::to_string(sr.knots()) + " knots from " + format_number(sr.times.front()) +
                                            " to " + format_number(sr.times.back());
  return "Series      " + in.path + ": " + interpolation_name(sr.interpolation) + ", " + knots + ", " +
         (sr.file.empty() ? "in the scenario" : sr.file) + "\n";
}

// A number of the settings, or that it changes over time.
std::string number_or_series(const Scenario& s, FieldRef f, double x) {
  // A series attached to the field takes the place of the plain number, so showing x would
  // mislead; the series itself is described in its own line further down the settings.
  return s.series_of(f) != nullptr ? "over time" : format_number(x);
}

}  // namespace

// The lines go from the scenario's frame to what depends on it: time and groups, populations,
// conditions and chains, outputs, then variants and series. Indices between these lists are
// followed unchecked and must be valid already.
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
  for (size_t i = 0; i < s.populations.size(); ++i) {
    const Population& p = s.populations[i];
    std::vector<std::string> what{control_function(p)};
    // A field is identified by its kind and the position of its owner, here the population; the
    // loop therefore counts positions instead of walking the elements alone.
    FieldRef births{DrawnField::Births, static_cast<int>(i)};
    what.push_back(s.series_of(births) != nullptr ? "births over time" : "births " + format_number(p.births) + " per " + unit);
    if (!p.migration.empty()) what.push_back("migration by group");
    // Minus values stand for no source, and 0 is the first population, so the test must include
    // zero.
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
  // Coprevalence outputs index this list, which covers chain stages as well as plain conditions.
  std::vector<std::string> names = s.condition_names();
  for (size_t i = 0; i < s.outputs.size(); ++i) {
    const Output& o = s.outputs[i];
    // For x25 and x75 the owner in a field reference is the output, so the position passed is this
    // one and not that of its population.
    int me = static_cast<int>(i);
    std::string what = std::string(output_function(o.kind)) + " of " + quoted(s.populations[o.population].name);
    if (o.kind == OutputKind::Count) what += " from age " + format_number(o.from) + " to " + format_number(o.to);
    if (o.kind == OutputKind::Coprevalence) {
      std::vector<std::string> list;
      for (size_t k = 0; k < o.conditions.size(); ++k)
        list.push_back(quoted(names[o.conditions[k]]) + " " + format_number(o.relationship[k]));
      what += ": " + joined(list, ", ") + "; x25 " + number_or_series(s, {DrawnField::X25, me}, o.x25) + ", x75 " +
              number_or_series(s, {DrawnField::X75, me}, o.x75);
    }
    out += "Output      " + quoted(o.name) + ": " + what + "\n";
  }
  for (const Variant& v : s.variants) {
    out += "Variant     " + quoted(v.name) + ":";
    // Changes are set apart by semicolons, since the description of a phased change contains a
    // comma itself.
    for (size_t k = 0; k < v.changes.size(); ++k)
      out += std::string(k ? ";" : "") + " " + v.changes[k].field + " " + describe_change(s, v.changes[k]);
    out += "\n";
  }
  for (const SeriesInput& in : s.series) out += series_line(in);
  return out;
}

// A change carries either a series or plain values. The series is looked at first, and kind
// matters only for plain values, of which there must be at least one because the first is read.
std::string describe_change(const Scenario& s, const Change& c) {
  std::string what;
  if (c.series) {
    what = "replaced by a " + std::string(interpolation_name(c.series->interpolation)) + " series of " +
           std::to_string(c.series->knots()) + (c.series->knots() == 1 ? " knot" : " knots") +
           (c.series->file.empty() ? "" : " (" + c.series->file + ")");
  } else {
    // Values 0.5, 0.5, 0.5 are shown as the single number 0.5, whereas 0.5, 0.6, 0.5 become
    // "values by age group". The comparison is exact, so the slightest difference counts.
    bool one = std::all_of(c.values.begin(), c.values.end(), [&](double x) { return x == c.values[0]; });
    std::string value = one ? format_number(c.values[0]) : "values by age group";
    what = (c.kind == ChangeKind::Multiply ? "multiplied by " : "replaced by ") + value;
  }
  what += " from " + format_number(c.from);
  // Whether there is a phase is decided by the number of steps, while the text shows its length in
  // time units: with the unit year, 1 gives "1 year" and 5 gives "5 years".
  if (c.phase_steps > 0)
    what += ", phased in over " + format_number(c.phase_in) + " " + s.time_unit + (c.phase_in == 1 ? "" : "s");
  return what;
}

namespace {

std::string settings(const Scenario& s, const LibraryInfo& lib) {
  return library_settings(lib.path, lib.width, lib.version_code, lib.function_interface,
                          catalogue_line(lib.catalogue)) +
         scenario_settings(s);
}

// `in`: "" for the base, " in variant \"name\"".
std::string messages(const RunResult& r, const std::string& in) {
  // The count covers all messages of the run, even those not kept in the list, so a count of zero
  // is what decides that there were none.
  if (r.message_count == 0) return "Messages from the library" + in + ": none\n";
  std::string out = "Messages from the library" + in + ": " + std::to_string(r.message_count) + "\n";
  // Used as a container for header and rows; the layout is done below, because here the time is
  // aligned right and the text columns left.
  Table t;
  t.header = {"time", "function", "on", "message"};
  for (const LibraryMessage& m : r.messages) t.rows.push_back({format_number(m.time), m.function, m.subject, m.text});
  // Left-aligned text reads better for the last three columns.
  std::vector<size_t> w(3);
  // Only three of the four columns are measured, as the message ends the line and needs no
  // padding.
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
  // Tells the reader that the table is incomplete: of 120 messages with 100 kept, it reports 20
  // more. Both sides are signed 64-bit numbers so that the subtraction cannot wrap.
  if (static_cast<int64_t>(r.messages.size()) < r.message_count)
    out += "  ... and " + std::to_string(r.message_count - static_cast<int64_t>(r.messages.size())) +
           " more (only the first " + std::to_string(r.messages.size()) + " are kept)\n";
  return out;
}

}  // namespace

// Quotes are added only where a comma, a quote or a line break would otherwise split the cell, so
// ordinary names stay bare. Inner quotes are doubled, as CSV readers expect.
std::string csv_cell(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Single quotes are used because gnuplot interprets backslashes in double-quoted strings; inside
// single quotes a doubled quote stands for one.
std::string gp_string(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

namespace {

// Every quantity of quantities.h at every report time: the base beside
// each variant and its difference to the base.
std::string side_by_side(const Scenario& s, const std::vector<RunResult>& results) {
  // The order of this list has to match the order in which append_reported_values lays out the
  // values of one report, as the two are tied together by position alone.
  std::vector<Quantity> qs = quantities(s);
  std::vector<std::vector<double>> values(results.size());  // [block][time * Q + q]
  for (size_t b = 0; b < results.size(); ++b) append_reported_values(results[b], values[b]);
  std::string out;
  auto header = [&](const char* first) {
    std::vector<std::string> h{first, "base"};
    for (const Variant& v : s.variants) h.insert(h.end(), {v.name, v.name + " - base"});
    return h;
  };
  // One table is made per quantity, so the values are read across the flat arrays in strides of Q.
  // With 10 quantities, quantity 3 at report 2 lies at 2 * 10 + 3 = 23.
  for (size_t q = 0; q < qs.size(); ++q) {
    Table t;
    t.header = header("time");
    // The times come from the base, and each variant is read at the same positions, so every run
    // must have the same reports as the base.
    for (size_t i = 0; i < results[0].reports.size(); ++i) {
      size_t at = i * qs.size() + q;
      // Values and differences share one format. The difference is taken before rounding, so 10.04
      // against 9.96 shows as 10.0 and 10.0 with a difference of 0.1.
      auto cell = [&](double x) { return qs[q].is_output ? output_value(qs[q].kind, x) : people(x); };
      std::vector<std::string> row{format_number(results[0].reports[i].time), cell(values[0][at])};
      for (size_t b = 1; b < results.size(); ++b)
        row.insert(row.end(), {cell(values[b][at]), cell(values[b][at] - values[0][at])});
      t.rows.push_back(std::move(row));
    }
    out += "\n" + qs[q].title + ", base and variants\n" + t.text("  ");
  }
  return out;
}

std::string horizon_table(const Scenario& s, const std::vector<RunResult>& results) {
  std::vector<Quantity> hs = horizon_quantities(s);
  Table t;
  // The first column holds the names of the quantities, which are aligned left; the numbers after
  // it stay aligned right.
  t.left = 1;
  t.header = {"total of", "base"};
  for (const Variant& v : s.variants) t.header.insert(t.header.end(), {v.name, v.name + " - base"});
  for (size_t h = 0; h < hs.size(); ++h) {
    // Each run's horizon totals are matched to the titles by position, so the two lists need the
    // same order and length.
    std::vector<std::string> row{hs[h].title, people(results[0].horizon[h])};
    for (size_t b = 1; b < results.size(); ++b)
      row.insert(row.end(), {people(results[b].horizon[h]), people(results[b].horizon[h] - results[0].horizon[h])});
    t.rows.push_back(std::move(row));
  }
  return "\n" + horizon_heading(s) + "\n" + t.text("  ");
}

}  // namespace

// The unit is made plural by adding an s, so a scenario in years speaks of person-years.
std::string horizon_heading(const Scenario& s) {
  return "Totals over the horizon, " + format_number(s.start) + " to " + format_number(s.stop) + " (person-" +
         s.time_unit + "s)";
}

std::string text_report(const Scenario& s, const LibraryInfo& lib, const std::vector<RunResult>& results) {
  // One result for the base and one for each variant, in the scenario's order; everything below
  // looks up a variant's name as b - 1 on that footing.
  assert(results.size() == s.variants.size() + 1);
  const RunResult& r = results[0];
  std::string out = "orvext-host: " + (s.title.empty() ? s.file : s.title) + "\n\n";
  out += settings(s, lib);
  // The tables name the base only where variants exist to tell it from; with a single run the word
  // would raise questions.
  std::string base = s.variants.empty() ? "" : ", base";
  for (size_t p = 0; p < s.populations.size(); ++p)
    out += "\nPopulation " + quoted(s.populations[p].name) + " by age group (people" + base + ")\n" +
           group_table(s, r, true, p);
  std::vector<std::string> names = s.condition_names();
  // Conditions and stages share this counter, which also selects their values in the reports.
  // Resetting it for the chains would show the first conditions under the names of stages.
  size_t k = 0;
  for (; k < s.conditions.size(); ++k)
    out += "\nCondition " + quoted(names[k]) + ": people with it by age group" + base + "\n" +
           group_table(s, r, false, k);
  for (const Chain& c : s.chains)
    for (const Stage& st : c.stages) {
      out += "\nChain " + quoted(c.name) + ", stage " + quoted(st.name) + ": people in it by age group" + base +
             "\n" + group_table(s, r, false, k);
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
    out += "\nOutputs" + base + "\n" + t.text("  ");
  }
  if (!s.variants.empty()) out += side_by_side(s, results);
  out += horizon_table(s, results);
  for (size_t b = 0; b < results.size(); ++b) {
    // Run b belongs to variant b - 1; the test for the base also keeps that index from wrapping
    // below zero.
    std::string in = b == 0 ? "" : " in variant " + quoted(s.variants[b - 1].name);
    // The base gets its message section even when it has none, as a confirmation, while a silent
    // variant is skipped. Problems are listed below in either case.
    if (b == 0 || results[b].message_count > 0) out += "\n" + messages(results[b], in);
    for (const std::string& p : results[b].problems)
      out += "Problem" + (b == 0 ? std::string() : in) + ": " + p + "\n";
  }
  return out;
}

// The variant column exists only if the scenario has variants, so the header and the rows test the
// same flag. Rows come run by run, the base first, and within a run by time; a reader has to group
// by the first column to compare runs.
std::string csv_text(const Scenario& s, const std::vector<RunResult>& results) {
  bool variants = !s.variants.empty();
  std::vector<std::string> header;
  if (variants) header.push_back("variant");
  header.push_back("time");
  // These loops fix the column order that the row loops below repeat: groups within populations,
  // groups within conditions and stages, then outputs. A change to one side needs the same change
  // to the other.
  for (const Population& p : s.populations)
    for (const std::string& g : s.group_names) header.push_back(p.name + "[" + g + "]");
  for (const std::string& c : s.condition_names())
    for (const std::string& g : s.group_names) header.push_back(c + "[" + g + "]");
  for (const Output& o : s.outputs) header.push_back(o.name);
  std::string out;
  for (size_t i = 0; i < header.size(); ++i) out += (i ? "," : "") + csv_cell(header[i]);
  out += "\n";
  for (size_t b = 0; b < results.size(); ++b)
    for (const Report& rep : results[b].reports) {
      if (variants) out += csv_cell(block_name(s, b)) + ",";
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

std::string extension(const std::string& file) {
  std::string ext = file.size() > 4 ? file.substr(file.size() - 4) : "";
  // The unsigned parameter matters for bytes above 127, which would reach tolower as negative
  // numbers where char is signed.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// A row per band: its lower age and the people per time unit of age in it
// at the first and the last time, then a closing row at the end of the
// last band, so that gnuplot's steps draw every band as a flat line.
std::string profile_block(const std::vector<double>& edges, const std::vector<double>& first,
                          const std::vector<double>& last) {
  // Both lists hold one count per band, one fewer than the edges. No two neighbouring edges may be
  // equal, as the difference is a divisor.
  assert(first.size() + 1 == edges.size() && last.size() + 1 == edges.size());
  std::string out;
  for (size_t b = 0; b < edges.size(); ++b) {
    // The row for the final edge has no band of its own and takes the last one. With edges 0, 10,
    // 30 and counts 50 and 40 the rows show 5 at 0, 2 at 10 and 2 at 30.
    size_t k = b < first.size() ? b : b - 1;
    double width = edges[k + 1] - edges[k];
    out += format_number(edges[b]) + " " + format_number(first[k] / width) + " " + format_number(last[k] / width) +
           "\n";
  }
  return out + "EOD\n";
}

}  // namespace

// Lets a caller turn down a file name early; it has to list the same extensions as the branches of
// plot_start.
bool plot_format_known(const std::string& output) {
  std::string ext = extension(output);
  return ext == ".png" || ext == ".svg" || ext == ".pdf";
}

// Each row of panels adds 420 pixels, or 4.2 inches in a PDF, so the panels keep their shape
// however many rows there are: 5 rows make 2100 pixels or 21.0 inches. An unknown extension gives
// an empty string, which plot_script passes on as an empty script.
std::string plot_start(const std::string& output, size_t rows) {
  std::string ext = extension(output);
  std::string height = std::to_string(420 * rows);
  std::string terminal;
  if (ext == ".png") terminal = "pngcairo size 1400," + height + " noenhanced font ',10'";
  else if (ext == ".svg") terminal = "svg size 1400," + height + " noenhanced font ',10'";
  else if (ext == ".pdf") terminal = "pdfcairo size 14in," + format_fixed(4.2 * static_cast<double>(rows), 1) + "in noenhanced";
  else return std::string();
  return "set terminal " + terminal + "\nset output " + gp_string(output) + "\n";
}

std::string output_axis_title(const Scenario& s, OutputKind k) {
  switch (k) {
    case OutputKind::Count: return "people";
    case OutputKind::LifeExpectancy: return "life expectancy (" + s.time_unit + ")";
    default: return "coprevalence multiplier (ratio)";
  }
}

// Returns the gnuplot commands for the tick labels and the range of one axis, judged by the values
// to be drawn on it. Missing and infinite values are left out, as they would spoil the minimum and
// maximum.
std::string axis_format(const char* axis, const std::vector<double>& values) {
  double lo = INFINITY, hi = -INFINITY;
  for (double v : values)
    if (v != NA && std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
  std::string name(axis);
  std::string range = "set autoscale " + name + "\n";
  // gnuplot warns of a range without width, and gives up on one without
  // numbers: a single value gets 1% of itself either side (1 either side
  // of 0), and no value the range -1 .. 1.
  if (!(lo < hi)) {
    // Worked out before lo and hi are reset, while they still tell one value from none. A lone 50
    // gives half = 0.5 and the range 49.5 to 50.5; no values leave lo above hi, which gives half =
    // 1 around 0.
    double half = lo == hi && lo != 0 ? 0.01 * std::fabs(lo) : 1.0;
    if (!(lo == hi)) lo = hi = 0;
    lo -= half;
    hi += half;
    range = "set " + name + "range [" + format_number(lo) + ":" + format_number(hi) + "]\n";
  }
  // Ticks lie 1, 2 or 5 times a power of ten apart, at least a tenth of
  // the range: a span from 10^k up needs 1 - k decimals.
  double span = hi - lo;
  // A span of 25 passes the first loop once and gets 0 decimals, and 500 stops there too since
  // decimals cannot go below 0. A span of 0.3 passes the second loop once and gets 2. The limit of
  // 12 ends that loop for tiny spans.
  int decimals = 1;
  for (double power = 1; span >= 10 * power && decimals > 0; power *= 10) --decimals;
  for (double power = 1; span < power && decimals < 12; power /= 10) ++decimals;
  return "set format " + name + " '%." + std::to_string(decimals) + "f'\n" + range;
}

// The two lists of values are measured for the axes and not drawn. Title, labels and formats are
// all set anew for every panel, because gnuplot keeps settings from one plot to the next and a
// panel would otherwise inherit those of its neighbour.
std::string panel_start(const std::string& title, const std::string& xlabel, const std::vector<double>& xs,
                        const std::string& ylabel, const std::vector<double>& ys) {
  return "set title " + gp_string(title) + "\nset xlabel " + gp_string(xlabel) + "\nset ylabel " + gp_string(ylabel) +
         "\n" + axis_format("x", xs) + axis_format("y", ys);
}

namespace {

// A data block `name` of a row per report: the time, then `values(rep)`.
template <class Values>
std::string time_block(const std::string& name, const RunResult& r, Values values, std::vector<double>& all) {
  // The values written are also appended to `all`, from which the caller later sets the y axis, so
  // the range fits exactly what is drawn. The list is not cleared here; each caller passes an
  // empty one.
  std::string out = name + " << EOD\n";
  for (const Report& rep : r.reports) {
    out += format_number(rep.time);
    for (double x : values(rep)) {
      out += " " + format_number(x);
      all.push_back(x);
    }
    out += "\n";
  }
  return out + "EOD\n";
}

// One line per age group of the block's columns 2 ...
std::string group_lines(const Scenario& s, const std::string& block) {
  // Column 1 is the time, so group 0 is in column 2. The block must have been written with the
  // groups in the scenario's order, or the lines would carry wrong names.
  std::string out = "plot ";
  for (size_t g = 0; g < s.groups(); ++g)
    out += std::string(g ? ", " : "") + block + " using 1:" + std::to_string(g + 2) +
           " with lines linewidth 2 title " + gp_string(s.group_names[g]);
  return out + "\n";
}

}  // namespace

std::string plot_script(const Scenario& s, const RunResult& r, const std::string& output) {
  // C counts the chain stages as well, as condition_names covers both. The row count below rounds
  // up: with P = 2, C = 3 and O = 2 there are 2 + 6 / 2 = 5 rows, whose 10 places hold 9 panels.
  size_t P = s.populations.size(), C = s.condition_names().size(), O = s.outputs.size();
  // A row for each population (its groups and its age profile), then the
  // conditions, the chain stages and the outputs two to a row.
  std::string out = plot_start(output, P + (C + O + 1) / 2);
  // Returns before front() and back(), which need at least one report.
  if (out.empty() || r.reports.empty()) return std::string();
  const Report& first = r.reports.front();
  const Report& last = r.reports.back();
  std::vector<double> edges = age_band_edges(s);
  // The reports must carry an age profile for every population, which the run has to have counted.
  assert(first.profiles.size() == P && last.profiles.size() == P);
  std::vector<double> times;
  for (const Report& rep : r.reports) times.push_back(rep.time);
  std::string time_label = "time (" + s.time_unit + ")";
  // The data blocks go straight into the script, while the commands that draw them are gathered
  // here and appended after the multiplot has begun. The order of this list is the order in which
  // the layout is filled, so the two panels of a population share a row.
  std::vector<std::string> panels;
  for (size_t p = 0; p < P; ++p) {
    std::string name = s.populations[p].name, block = "$groups" + std::to_string(p);
    std::vector<double> people, density;
    out += time_block(block, r, [&](const Report& rep) { return rep.populations[p]; }, people);
    out += "$profile" + std::to_string(p) + " << EOD\n" + profile_block(edges, first.profiles[p], last.profiles[p]);
    // The same densities that profile_block writes, from the first and the last report together,
    // so that one y axis has room for both curves.
    for (size_t b = 0; b + 1 < edges.size(); ++b)
      for (const Report* rep : {&first, &last}) density.push_back(rep->profiles[p][b] / (edges[b + 1] - edges[b]));
    panels.push_back(panel_start("Population \"" + name + "\" by age group", time_label, times, "people", people) +
                     group_lines(s, block));
    panels.push_back(panel_start("Age profile of \"" + name + "\"", "age (" + s.time_unit + ")", edges,
                                 "people per " + s.time_unit + " of age", density) +
                     "plot $profile" + std::to_string(p) + " using 1:2 with steps linewidth 2 title " +
                     gp_string(format_number(first.time)) + ", $profile" + std::to_string(p) +
                     " using 1:3 with steps linewidth 2 title " + gp_string(format_number(last.time)) + "\n");
  }
  // Filled in the order of the reports' condition values, plain conditions and then stages chain
  // by chain, because titles[k] is matched with conditions[k] and must exist for all C of them.
  std::vector<std::string> titles;
  for (const Condition& c : s.conditions) titles.push_back("Condition \"" + c.name + "\": people with it by age group");
  for (const Chain& c : s.chains)
    for (const Stage& st : c.stages)
      titles.push_back("Chain \"" + c.name + "\", stage \"" + st.name + "\": people in it by age group");
  for (size_t k = 0; k < C; ++k) {
    std::string block = "$cases" + std::to_string(k);
    std::vector<double> people;
    out += time_block(block, r, [&](const Report& rep) { return rep.conditions[k]; }, people);
    panels.push_back(panel_start(titles[k], time_label, times, "people", people) + group_lines(s, block));
  }
  for (size_t i = 0; i < O; ++i) {
    const Output& o = s.outputs[i];
    std::string block = "$output" + std::to_string(i);
    std::vector<double> values;
    // An output has one value per report; wrapping it in a list lets time_block treat it like a
    // row of age groups, and it ends up in column 2.
    out += time_block(block, r, [&](const Report& rep) { return std::vector<double>{rep.outputs[i]}; }, values);
    panels.push_back(panel_start("Output \"" + o.name + "\" (" + output_function(o.kind) + ")", time_label, times,
                                 output_axis_title(s, o.kind), values) +
                     "plot " + block + " using 1:2 with lines linewidth 2 notitle\n");
  }
  std::string title = s.title.empty() ? s.file : s.title;
  // Makes gnuplot take the word NA in the data as a missing point instead of an unreadable number;
  // axis_format leaves such values out of the range too.
  out += "set datafile missing 'NA'\n";
  // The number of rows must be the one given to plot_start above, which sized the picture by it.
  out += "set multiplot layout " + std::to_string(P + (C + O + 1) / 2) + ",2 title " + gp_string(title) + "\n";
  out += "set key outside right\nset grid\n";
  for (const std::string& panel : panels) out += panel;
  // Leaving the multiplot finishes the page, and the bare output command then closes the file.
  out += "unset multiplot\nset output\n";
  return out;
}

}  // namespace orvext_host
