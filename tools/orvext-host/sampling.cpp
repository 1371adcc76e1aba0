// Invariant: every number is a pure function of (seed, stream, index), built
// from 64-bit integer operations alone, which every platform computes alike.
#include "sampling.h"

#include <cassert>
#include <cmath>
#include <cstddef>

namespace orvext_host {

namespace {

// Odd 64-bit constants from the binary fractions of pi and e: no structure
// of their own, and odd, so that multiplying by them is a bijection.
constexpr uint64_t MUL_A = 0x243F6A8885A308D3u;
constexpr uint64_t MUL_B = 0xB7E151628AED2A6Bu;
// The golden-ratio increment: consecutive counters land far apart.
constexpr uint64_t STEP = 0x9E3779B97F4A7C15u;

// A bijection of 64-bit words in which every input bit changes about half
// the output bits: xor-shifts fold the high bits down, the odd multipliers
// spread the low bits up.
uint64_t mix(uint64_t x) {
  x ^= x >> 31;
  x *= MUL_A;
  x ^= x >> 29;
  x *= MUL_B;
  x ^= x >> 32;
  x *= MUL_A;
  x ^= x >> 29;
  return x;
}

uint64_t word(uint64_t seed, uint64_t stream, uint64_t index) {
  uint64_t key = mix(mix(seed + STEP) + (stream + 1) * STEP);
  return mix(key + (index + 1) * STEP);
}

// The streams: each dimension has one for its numbers, one for the
// positions within strata and one for the order of the strata.
constexpr uint64_t STREAMS_PER_DIMENSION = 3;

}  // namespace

double unit_number(uint64_t seed, uint64_t stream, uint64_t index) {
  return (static_cast<double>(word(seed, stream, index) >> 11) + 0.5) * 0x1p-53;
}

std::vector<std::vector<double>> sample_units(SamplingMethod method, uint64_t seed, int64_t runs, int dimensions,
                                              int64_t first, int64_t last) {
  assert(runs >= 1 && dimensions >= 0 && first >= 1 && last <= runs);
  if (last < first) return {};
  std::vector<std::vector<double>> u(static_cast<std::size_t>(last - first + 1), std::vector<double>(dimensions));
  std::vector<int64_t> stratum(method == SamplingMethod::LatinHypercube ? static_cast<std::size_t>(runs) : 0);
  for (int d = 0; d < dimensions; ++d) {
    uint64_t base = static_cast<uint64_t>(d) * STREAMS_PER_DIMENSION;
    if (method == SamplingMethod::Random) {
      for (int64_t r = first; r <= last; ++r) u[r - first][d] = unit_number(seed, base, static_cast<uint64_t>(r));
      continue;
    }
    // Fisher-Yates: a uniformly random order of the strata (the remainder's
    // bias is below runs / 2^64).
    for (int64_t i = 0; i < runs; ++i) stratum[i] = i;
    for (int64_t i = runs - 1; i > 0; --i) {
      int64_t j = static_cast<int64_t>(word(seed, base + 2, static_cast<uint64_t>(i)) % static_cast<uint64_t>(i + 1));
      int64_t t = stratum[i];
      stratum[i] = stratum[j];
      stratum[j] = t;
    }
    double n = static_cast<double>(runs);
    for (int64_t r = first; r <= last; ++r) {
      // Stratum s is [s / n, (s + 1) / n) with both ends rounded as written
      // here; a position that rounds up onto the upper end is moved just
      // below it, so that the stratum holds it (and 1 itself is no draw).
      double lo = static_cast<double>(stratum[r - 1]) / n;
      double hi = static_cast<double>(stratum[r - 1] + 1) / n;
      double x = lo + unit_number(seed, base + 1, static_cast<uint64_t>(r)) * (hi - lo);
      u[r - first][d] = x < hi ? x : std::nextafter(hi, 0.0);
    }
  }
  return u;
}

}  // namespace orvext_host
