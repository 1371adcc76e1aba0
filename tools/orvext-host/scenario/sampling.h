// The numbers behind every draw: a counter-based generator, so that the
// number of run r, dimension d depends on the seed, d and r alone, never on
// which process draws it or in which order; and Latin hypercube strata
// laid out once for all the runs of a sample.
#ifndef ORVEXT_HOST_SAMPLING_H
#define ORVEXT_HOST_SAMPLING_H

#include <cstdint>
#include <vector>

namespace orvext_host {

enum class SamplingMethod { Random, LatinHypercube };

// A number strictly between 0 and 1: (k + 1/2) 2^-53 for the top 53 bits
// k of the 64-bit word w, rounded to the nearest double (from 1/2 up that
// is a multiple of 2^-53), and 1 - 2^-53 for the largest k, which would
// round to 1.
double unit_of_word(uint64_t w);

// unit_of_word of the stream `stream` of the seed at position `index`.
// Streams and positions of one seed give independent numbers.
double unit_number(uint64_t seed, uint64_t stream, uint64_t index);

// u[run - first][dimension] for the runs first .. last of a sample of
// `runs` runs numbered 1 .. runs (run 0 is the base run, which draws
// nothing); 1 <= first, last <= runs.  Random: each number on its own.
// Latin hypercube: in every dimension, run r falls into stratum perm_d(r)
// of `runs` equal strata of (0, 1), each stratum taken by exactly one run
// of the whole sample, at a uniform position within it; perm_d is a keyed
// pseudo-random permutation of its own for each dimension.  A row is the
// same whichever range it is asked for in, and costs the same to draw
// whatever the size of the sample.
std::vector<std::vector<double>> sample_units(SamplingMethod method, uint64_t seed, int64_t runs, int dimensions,
                                              int64_t first, int64_t last);

}  // namespace orvext_host

#endif
