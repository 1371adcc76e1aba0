/*
 * Copies the library's function table into host-side entries and answers questions about it by
 * name. read_catalogue alone talks to the library; the lookup, the check and the two printed forms
 * work on the vector it returns. Simulation code lays out its calls from these entries, so the
 * names it needs have to be found here first.
 */
#include "run/catalogue.h"

#include <cstring>

namespace orvext_host {

namespace {

// Far more than the library has: a catalogue that never ends is refused
// instead of enumerated forever.
constexpr int32_t MAX_ENTRIES = 256;
// Bounds the scan for a terminator: a longer text is cut to its first 4096 bytes.
constexpr size_t MAX_TEXT = 4096;

// n_vector_args is part of n_args, not added to it: COHORT CONTROL's 5 and 2 mean two arrays
// followed by three scalars.
struct Shape {
  const char* name;
  int32_t n_args, n_vector_args;
};

// The argument counts this host builds its calls with.
constexpr Shape SHAPES[] = {
    {"COHORT CONTROL", 5, 2},         {"COHORT CONTROL INIT", 8, 4},
    {"COHORT CONTROL INFLOW", 6, 3},  {"COHORT CONTROL TRANSFER", 7, 4},
    {"COHORT COUNT", 3, 1},           {"COHORT SSMC PREVALENCE COMP", 7, 7},
    {"COHORT SS PREVALENCE COMP", 7, 6}, {"COHORT SHIFT", 1, 1},
    {"COHORT ADJUST", 2, 2},          {"COMPUTE COPREVALENCE", 5, 2},
    {"COMPUTE LIFE EXPECTANCY", 3, 2},
};

// A text the library handed over as a 32-bit pointer.
std::string library_text(int32_t cell) {
  // Going through uint32_t keeps the upper half of a 64-bit address zero. A cell with its top bit
  // set is negative as int32_t, and widening it directly would extend the sign into a different
  // address.
  const char* p = reinterpret_cast<const char*>(static_cast<uintptr_t>(static_cast<uint32_t>(cell)));
  if (p == nullptr) return std::string();
  size_t n = 0;
  while (n < MAX_TEXT && p[n] != '\0') ++n;
  return std::string(p, n);
}

}  // namespace

std::vector<CatalogueEntry> read_catalogue(const testhost::Library& lib) {
  std::vector<CatalogueEntry> out;
  for (int32_t position = 0; position < MAX_ENTRIES; ++position) {
    // Zeroed afresh for each position, so a cell the library leaves unwritten reads as 0, or as an
    // empty text, and not as the previous entry's value.
    int32_t cells[10] = {};
    int32_t* const ptrs[10] = {&cells[0], &cells[1], &cells[2], &cells[3], &cells[4],
                               &cells[5], &cells[6], &cells[7], &cells[8], &cells[9]};
    if (lib.user_definition(position, ptrs) == 0) break;
    CatalogueEntry e;
    e.position = position;
    e.name = library_text(cells[0]);
    e.arguments = library_text(cells[1]);
    e.n_args = cells[2];
    e.n_vector_args = cells[3];
    e.index = static_cast<uint32_t>(cells[4]);
    e.writes_first = cells[6];  // out7: writes_first_arg comes before reserved0
    out.push_back(e);
  }
  return out;
}

// The result points into the given vector and is valid only while that vector lives unchanged.
// With duplicate names the first wins; null means there is none.
const CatalogueEntry* find_function(const std::vector<CatalogueEntry>& catalogue, const std::string& name) {
  for (const CatalogueEntry& e : catalogue)
    if (e.name == name) return &e;
  return nullptr;
}

// Stops at the first problem, in the order of names. A name absent from SHAPES is reported before
// the library's catalogue is considered.
std::string check_functions(const std::vector<CatalogueEntry>& catalogue, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const Shape* shape = nullptr;
    for (const Shape& s : SHAPES)
      if (name == s.name) shape = &s;
    const CatalogueEntry* e = find_function(catalogue, name);
    if (shape == nullptr) return "this host does not know how to call \"" + name + "\"";
    if (e == nullptr) return "the library's catalogue has no function \"" + name + "\"";
    if (e->n_args != shape->n_args || e->n_vector_args != shape->n_vector_args)
      return "the library's \"" + name + "\" takes " + std::to_string(e->n_args) + " arguments (" +
             std::to_string(e->n_vector_args) + " subscripted); this host passes " + std::to_string(shape->n_args) +
             " (" + std::to_string(shape->n_vector_args) + " subscripted)";
  }
  return std::string();
}

std::string catalogue_table(const std::vector<CatalogueEntry>& catalogue) {
  size_t wname = 8, wargs = 9;
  for (const CatalogueEntry& e : catalogue) {
    wname = std::max(wname, e.name.size());
    wargs = std::max(wargs, e.arguments.size());
  }
  // The test comes before the subtraction because sizes are unsigned: a text longer than w would
  // otherwise ask for a huge padding.
  auto pad = [](std::string s, size_t w) { return s + std::string(w > s.size() ? w - s.size() : 0, ' '); };
  std::string out = "pos  index  " + pad("function", wname) + "  args  vectors  writes  " + "arguments\n";
  for (const CatalogueEntry& e : catalogue) {
    char nums[64];
    std::snprintf(nums, sizeof nums, "%4d  %4d  %-7d", e.n_args, e.n_vector_args, e.writes_first);
    char head[32];
    std::snprintf(head, sizeof head, "%3d  %5u  ", e.position, e.index);
    out += head + pad(e.name, wname) + "  " + nums + "  " + e.arguments + "\n";
  }
  return out;
}

std::string catalogue_line(const std::vector<CatalogueEntry>& catalogue) {
  std::string out = std::to_string(catalogue.size()) + " functions:";
  for (size_t i = 0; i < catalogue.size(); ++i)
    out += (i == 0 ? " " : ", ") + catalogue[i].name + " (" + std::to_string(catalogue[i].index) + ")";
  return out;
}

}  // namespace orvext_host
