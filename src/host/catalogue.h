// The constant catalogue of the eleven model functions the host enumerates.
#ifndef ORVEXT_CATALOGUE_H
#define ORVEXT_CATALOGUE_H

#include <cstdint>

struct FunctionSpec {
  const char* name;          // the function's name in the modelling language
  const char* arg_text;      // argument names in braces, handed to the host with the name
  uint8_t n_args;            // argument slots the function uses
  uint8_t n_vector_args;     // the first n_vector_args slots carry VectorArg pointers
  uint16_t function_index;   // what the host passes back to orvane_external
  int8_t reserved0;          // 0
  uint8_t writes_first_arg;  // 1 when the function stores into its first argument's elements
  uint8_t reserved1;         // 0
  uint8_t reserved2;         // 0
};

// Twelve entries: positions 0 to 10, then the all-zero terminator.
constexpr int CATALOGUE_SIZE = 11;
extern const FunctionSpec catalogue[CATALOGUE_SIZE + 1];

#endif
