// The exponential's random arguments, the same sequence on every platform:
// drawn by tools/exp-check (against MPFR), tools/exp-digest and the unit
// test (a digest of the results).  The arguments come in chunks of 2^20,
// each chunk from its own generator, so that a sweep split over threads
// draws the same arguments as one that is not.  Only integer operations and
// exact double operations build an argument.
#ifndef ORVEXT_EXPONENTIAL_ARGUMENTS_H
#define ORVEXT_EXPONENTIAL_ARGUMENTS_H

#include <bit>
#include <cstdint>

namespace exp_arguments {

constexpr uint64_t kChunk = 1u << 20;  // arguments per chunk

// xoshiro256** seeded through splitmix64.
struct Random {
  uint64_t s[4];  // the generator's state
};

inline uint64_t splitmix(uint64_t* x) {
  uint64_t z = (*x += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

inline Random seeded(uint64_t seed) {
  Random r;
  for (uint64_t& w : r.s) w = splitmix(&seed);
  return r;
}

// The generator of chunk c of a sweep with this seed.
inline Random for_chunk(uint64_t seed, uint64_t c) { return seeded(seed ^ (c * 0x9e3779b97f4a7c15ull)); }

inline uint64_t next(Random* r) {
  uint64_t* s = r->s;
  uint64_t result = std::rotl(s[1] * 5, 7) * 9;
  uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = std::rotl(s[3], 45);
  return result;
}

// Uniform in [0, 1) with 52 random bits: 1 + u built from its bits, less 1
// (exact).
inline double unit(Random* r) { return std::bit_cast<double>(0x3FF0000000000000ull | (next(r) >> 12)) - 1.0; }

inline double uniform(Random* r, double lo, double hi) { return lo + (hi - lo) * unit(r); }

// 2^e for a normal power of two.
inline double power_of_two(int e) { return std::bit_cast<double>(static_cast<uint64_t>(e + 1023) << 52); }

// The ranges drawn from, each a share of the arguments (pick).
enum Range { kWhole, kMagnitudes, kSubnormal, kThresholds, kAnyBits, kRangeCount };

// The last finite result, the first below 2^-1022, the last nonzero one and
// the double below it.
constexpr double kThresholdPoints[] = {709.782712893384, -708.3964185322641, -745.1332191019411,
                                       -745.1332191019412};

// Shares: 30% whole, 30% binades, 15% subnormal, 10% thresholds, 15% any bits.
inline Range pick(Random* r) {
  uint64_t p = next(r) % 100;
  return p < 30 ? kWhole : p < 60 ? kMagnitudes : p < 75 ? kSubnormal : p < 85 ? kThresholds : kAnyBits;
}

inline double draw(Random* r, Range range) {
  switch (range) {
    case kWhole:
      return uniform(r, -745.2, 710.0);
    case kMagnitudes: {
      // |z| in a binade from 2^-60 to 2^9, either sign, kept in range.
      double m = (1.0 + unit(r)) * power_of_two(static_cast<int>(next(r) % 70) - 60);
      double z = (next(r) & 1) ? -m : m;
      return z < -745.2 ? -745.2 : z > 710.0 ? 710.0 : z;
    }
    case kSubnormal:
      return uniform(r, -745.2, -708.3);
    case kThresholds: {
      double c = kThresholdPoints[next(r) % 4];
      return c + (unit(r) * 2.0 - 1.0) * 0x1p-30 * (c < 0 ? -c : c);
    }
    default:
      return std::bit_cast<double>(next(r));
  }
}

// The digest of a chunk's results: FNV-1a over their bits, every
// not-a-number counted as one (its payload is not the exponential's).
// Chunks combine by addition, in any order.
struct Digest {
  uint64_t h = 0xcbf29ce484222325ull;  // the running hash
  void add(double y) {
    uint64_t b = y != y ? 0x7FF8000000000000ull : std::bit_cast<uint64_t>(y);
    h = (h ^ b) * 0x100000001b3ull;
  }
};

// The digest of the results f gives for chunks [first, last) of a sweep.
template <typename F>
uint64_t digest_of_chunks(uint64_t seed, uint64_t first, uint64_t last, uint64_t n, F f) {
  uint64_t total = 0;
  for (uint64_t c = first; c < last; ++c) {
    Random r = for_chunk(seed, c);
    Digest d;
    uint64_t end = (c + 1) * kChunk < n ? (c + 1) * kChunk : n;
    for (uint64_t i = c * kChunk; i < end; ++i) d.add(f(draw(&r, pick(&r))));
    total += d.h;
  }
  return total;
}

}  // namespace exp_arguments

#endif
