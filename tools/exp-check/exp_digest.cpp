// exp-digest: the digest of the library's exponential over the arguments
// of exp-check's sweep (tests/unit/exponential_arguments.h), for comparing
// platforms: the Windows build under Wine prints the same digest as the
// Linux build exactly when (barring a hash collision) every result has the
// same bits, and exp-check prints the digest of the correctly rounded results.
//
//   exp-digest N [seed]
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "exponential_arguments.h"
#include "stats/stats.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: exp-digest N [seed]\n");
    return 2;
  }
  uint64_t n = std::strtoull(argv[1], nullptr, 10);
  uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  uint64_t chunks = (n + exp_arguments::kChunk - 1) / exp_arguments::kChunk;
  uint64_t d = exp_arguments::digest_of_chunks(seed, 0, chunks, n, [](double z) { return exponential(z); });
  std::printf("arguments %" PRIu64 ", seed %" PRIu64 ", digest of the results %016" PRIx64 "\n", n, seed, d);
  return 0;
}
