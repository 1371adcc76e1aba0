// Invariant: every number is a pure function of (seed, stream, index), built
// from 64-bit integer operations alone, which every platform computes alike.
#include "scenario/sampling.h"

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
constexpr int FEISTEL_ROUNDS = 4;

// A keyed permutation of 0 .. n - 1, computed for one element at a time:
// a balanced Feistel network permutes the 2^(2h) numbers of 2h bits (the
// least even width that holds n - 1), and values at or above n are walked
// on through it until one falls below n.  That is a permutation of 0 .. n -
// 1 again (each cycle of the network visits its elements below n in turn),
// and since 2^(2h) < 4n a walk takes fewer than 4 steps on average.  So the
// stratum of any run is found without laying out all n of them, and a
// worker or a shard pays only for its own runs.
int64_t permuted(uint64_t seed, uint64_t stream, int64_t n, int64_t i) {
  int half = 1;
  while ((uint64_t{1} << (2 * half)) < static_cast<uint64_t>(n)) ++half;
  uint64_t mask = (uint64_t{1} << half) - 1;
  uint64_t x = static_cast<uint64_t>(i);
  do {
    uint64_t left = x >> half, right = x & mask;
    for (int k = 0; k < FEISTEL_ROUNDS; ++k) {
      uint64_t next = left ^ (word(seed, stream, static_cast<uint64_t>(k) << 40 ^ right) & mask);
      left = right;
      right = next;
    }
    x = left << half | right;
  } while (x >= static_cast<uint64_t>(n));
  return static_cast<int64_t>(x);
}

}  // namespace

double unit_of_word(uint64_t w) {
  // (k + 1/2) 2^-53 for the word's top 53 bits k.  From 1/2 up the sum
  // needs 54 bits and rounds to even; for the largest k it rounds up to 1
  // itself, which is no number of (0, 1): that k (one word in 2^53) takes
  // the largest double below 1, so that no other word's number moves.
  double u = (static_cast<double>(w >> 11) + 0.5) * 0x1p-53;
  return u < 1.0 ? u : 1.0 - 0x1p-53;
}

double unit_number(uint64_t seed, uint64_t stream, uint64_t index) {
  return unit_of_word(word(seed, stream, index));
}

std::vector<std::vector<double>> sample_units(SamplingMethod method, uint64_t seed, int64_t runs, int dimensions,
                                              int64_t first, int64_t last) {
  assert(runs >= 1 && dimensions >= 0 && first >= 1 && last <= runs);
  if (last < first) return {};
  std::vector<std::vector<double>> u(static_cast<std::size_t>(last - first + 1), std::vector<double>(dimensions));
  double n = static_cast<double>(runs);
  for (int d = 0; d < dimensions; ++d) {
    uint64_t base = static_cast<uint64_t>(d) * STREAMS_PER_DIMENSION;
    for (int64_t r = first; r <= last; ++r) {
      if (method == SamplingMethod::Random) {
        u[r - first][d] = unit_number(seed, base, static_cast<uint64_t>(r));
        continue;
      }
      // Stratum s is [s / n, (s + 1) / n) with both ends rounded as written
      // here; a position that rounds up onto the upper end is moved just
      // below it, so that the stratum holds it (and 1 itself is no draw).
      int64_t stratum = permuted(seed, base + 2, runs, r - 1);
      double lo = static_cast<double>(stratum) / n;
      double hi = static_cast<double>(stratum + 1) / n;
      double x = lo + unit_number(seed, base + 1, static_cast<uint64_t>(r)) * (hi - lo);
      u[r - first][d] = x < hi ? x : std::nextafter(hi, 0.0);
    }
  }
  return u;
}

}  // namespace orvext_host
