// The library's catalogue as a host reads it: user_definition from
// position 0 until it answers 0, and the argument shapes this host relies
// on for each function it calls.
#ifndef ORVEXT_HOST_CATALOGUE_H
#define ORVEXT_HOST_CATALOGUE_H

#include <cstdint>
#include <string>
#include <vector>

#include "testhost.h"

namespace orvext_host {

struct CatalogueEntry {
  int32_t position;
  std::string name;
  std::string arguments;   // the argument text, as the library hands it over
  int32_t n_args;          // argument slots the function uses
  int32_t n_vector_args;   // of which the first ones are subscripted
  uint32_t index;          // what orvane_external is called with
  int32_t writes_first;    // 1: the function stores into its first argument
};

std::vector<CatalogueEntry> read_catalogue(const testhost::Library& lib);

const CatalogueEntry* find_function(const std::vector<CatalogueEntry>& catalogue, const std::string& name);

// Checks that every named function is in the catalogue with the argument
// counts this host passes; returns the problem, or an empty text.
std::string check_functions(const std::vector<CatalogueEntry>& catalogue, const std::vector<std::string>& names);

// The catalogue as a table, one function per line.
std::string catalogue_table(const std::vector<CatalogueEntry>& catalogue);

// One line: every function with its index.
std::string catalogue_line(const std::vector<CatalogueEntry>& catalogue);

}  // namespace orvext_host

#endif
