// The exponential's exact evaluation: e^z in fixed point with as many bits
// as the rounding needs, for the arguments whose fast estimate lies too
// close to a midpoint between two doubles (exponential.cpp).
//
// A number is an array of 32-bit limbs, least significant first: limbs
// [0, L) are the fraction, limb L the integer part; its unit ("ulp") is
// 2^-W, W = 32 L.  Every operation truncates, so every error below is
// counted in ulps and the bound is proven for the L at hand:
//
//   z = k ln2 + r exactly (any integer k); with ln2_L = ln2 - eps,
//   0 <= eps < 1 ulp, the computed r_c = z - k ln2_L = r + k eps is exact
//   in fixed point (z has at most 106 fraction bits, W >= 160), and
//   0 <= r_c < ln2_L.
//   e^z = 2^k e^r = 2^k e^(r_c) e^(-k eps).
//
//   e^(r_c) = sum r_c^n / n!, summed while the computed term is not 0:
//   each computed term t_n is below the exact one by at most 2 ulps (the
//   product and the quotient each truncate by under 1 ulp, and the error
//   carried in is scaled by r_c / n < 1/2 from n = 2), and once t_N = 0 the
//   rest is below 2 + 1 + 1/2 + .. = 4 ulps.  So the sum S is within
//   2 N + 4 ulps below e^(r_c), and e^(r_c) < 2 moves by under
//   2 (|k| + 1) ulps under the factor e^(-k eps).
//
// The rounding of 2^k S to a double is decided when no midpoint between two
// doubles lies within that bound of S; then every value the true e^z can be
// rounds alike.  Ziv's method: otherwise the caller tries more limbs.
#include <bit>
#include <cassert>
#include <cstdint>

#include "exponential.h"
#include "exponential_table.h"

namespace {

constexpr int32_t kMaxLimbs = kMaxFractionLimbs + 1;  // fraction and the integer limb

// A fixed-point number of `limbs` fraction limbs (see above); the array is
// sized for the largest precision, the limbs above `limbs` stay 0.
struct Fixed {
  uint32_t limb[kMaxLimbs];  // least significant first; limb[limbs] is the integer part
  int32_t limbs;             // L, the fraction limbs in use
};

void clear(Fixed* x, int32_t limbs) {
  for (int32_t i = 0; i < kMaxLimbs; ++i) x->limb[i] = 0;
  x->limbs = limbs;
}

// a + b, or a - b modulo 2^(32 (L + 1)) (two's complement), into *out.
void add(const Fixed& a, const Fixed& b, Fixed* out) {
  uint64_t carry = 0;
  for (int32_t i = 0; i <= a.limbs; ++i) {
    uint64_t t = static_cast<uint64_t>(a.limb[i]) + b.limb[i] + carry;
    out->limb[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  out->limbs = a.limbs;
}

void subtract(const Fixed& a, const Fixed& b, Fixed* out) {
  uint64_t borrow = 0;
  for (int32_t i = 0; i <= a.limbs; ++i) {
    uint64_t t = static_cast<uint64_t>(a.limb[i]) - b.limb[i] - borrow;
    out->limb[i] = static_cast<uint32_t>(t);
    borrow = (t >> 32) & 1;
  }
  out->limbs = a.limbs;
}

bool negative(const Fixed& a) { return (a.limb[a.limbs] >> 31) != 0; }

// a < b, both non-negative.
bool less(const Fixed& a, const Fixed& b) {
  for (int32_t i = a.limbs; i >= 0; --i)
    if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i];
  return false;
}

bool is_zero(const Fixed& a) {
  for (int32_t i = 0; i <= a.limbs; ++i)
    if (a.limb[i] != 0) return false;
  return true;
}

// ln2 truncated to L fraction limbs: below ln 2 by under 1 ulp.
void load_ln2(Fixed* x, int32_t limbs) {
  clear(x, limbs);
  for (int32_t i = 0; i < limbs; ++i) x->limb[limbs - 1 - i] = exponential_table::kLn2[i];
}

// a x m exactly, for a non-negative a with a x m < 2^32 (here ln2 x |k|,
// |k| <= 1076).
void multiply_small(const Fixed& a, uint32_t m, Fixed* out) {
  uint64_t carry = 0;
  for (int32_t i = 0; i <= a.limbs; ++i) {
    uint64_t t = static_cast<uint64_t>(a.limb[i]) * m + carry;
    out->limb[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  out->limbs = a.limbs;
}

// a x b truncated to L fraction limbs, for non-negative a, b with a x b < 2^32.
void multiply(const Fixed& a, const Fixed& b, Fixed* out) {
  uint32_t product[2 * kMaxLimbs] = {};
  int32_t n = a.limbs + 1;
  for (int32_t i = 0; i < n; ++i) {
    uint64_t carry = 0;
    for (int32_t j = 0; j < n; ++j) {
      uint64_t t = static_cast<uint64_t>(a.limb[i]) * b.limb[j] + product[i + j] + carry;
      product[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    product[i + n] = static_cast<uint32_t>(carry);
  }
  int32_t limbs = a.limbs;  // out may be a
  clear(out, limbs);
  for (int32_t i = 0; i <= limbs; ++i) out->limb[i] = product[i + limbs];
}

// a / d truncated, for a non-negative a and 1 <= d < 2^16: the division goes
// by halves of limbs so that every quotient fits 32 bits (no 64-bit division).
void divide_small(Fixed* a, uint32_t d) {
  uint32_t rest = 0;
  for (int32_t i = a->limbs; i >= 0; --i) {
    uint32_t high = (rest << 16) | (a->limb[i] >> 16);
    uint32_t qh = high / d;
    rest = high - qh * d;
    uint32_t low = (rest << 16) | (a->limb[i] & 0xFFFF);
    uint32_t ql = low / d;
    rest = low - ql * d;
    a->limb[i] = (qh << 16) | ql;
  }
}

// z exactly: its 53-bit integer significand placed at its binary point.
// |z| >= 2^-54 has no bit below 2^-106, and W >= 160.
void load_argument(double z, Fixed* x, int32_t limbs) {
  clear(x, limbs);
  uint64_t bits = std::bit_cast<uint64_t>(z) & 0x7FFFFFFFFFFFFFFFull;
  int32_t biased = static_cast<int32_t>(bits >> 52);
  uint64_t significand = (bits & 0xFFFFFFFFFFFFFull) | (1ull << 52);
  int32_t position = biased - 1075 + 32 * limbs;  // of the significand's lowest bit
  assert(biased >= 1023 - 54 && position >= 0);
  for (int32_t b = 0; b < 53; ++b) {
    if ((significand >> b) & 1) {
      int32_t at = position + b;
      x->limb[at / 32] |= 1u << (at % 32);
    }
  }
  if (z < 0) {
    Fixed zero;
    clear(&zero, limbs);
    subtract(zero, *x, x);
  }
}

// z = k ln2_L + r_c with 0 <= r_c < ln2_L (see the top of the file).
int32_t reduce(double z, int32_t limbs, Fixed* r) {
  Fixed ln2, zfix, multiple;
  load_ln2(&ln2, limbs);
  load_argument(z, &zfix, limbs);
  int32_t k = static_cast<int32_t>(z * 1.4426950408889634);  // within 1 of floor(z / ln 2)
  multiply_small(ln2, static_cast<uint32_t>(k < 0 ? -k : k), &multiple);
  if (k < 0) {
    add(zfix, multiple, r);
  } else {
    subtract(zfix, multiple, r);
  }
  while (negative(*r)) {
    add(*r, ln2, r);
    k = k - 1;
  }
  while (!less(*r, ln2)) {
    subtract(*r, ln2, r);
    k = k + 1;
  }
  return k;
}

// S = sum r^n / n! while the computed term is not 0; returns N, the number
// of terms after the first.
int32_t sum_series(const Fixed& r, Fixed* sum) {
  Fixed term;
  clear(&term, r.limbs);
  term.limb[r.limbs] = 1;
  *sum = term;
  int32_t n = 0;
  while (true) {
    n = n + 1;
    assert(n < 65536);  // about 280 terms at 2048 bits
    multiply(term, r, &term);
    divide_small(&term, static_cast<uint32_t>(n));
    if (is_zero(term)) return n;
    add(*sum, term, sum);
  }
}

// Bits [from, from + count) of x, count <= 64, as an integer.
uint64_t bits_at(const Fixed& x, int32_t from, int32_t count) {
  uint64_t v = 0;
  for (int32_t b = count - 1; b >= 0; --b) {
    int32_t at = from + b;
    v = (v << 1) | ((x.limb[at / 32] >> (at % 32)) & 1);
  }
  return v;
}

// The integer n <= 2^53 as a double, without a 64-bit conversion (which
// 32-bit x86 does not have in SSE2): its low 52 bits through the bits of
// 2^52 + low, the rest as a small multiple of 2^52.
double to_double(uint64_t n) {
  double low = std::bit_cast<double>(0x4330000000000000ull | (n & 0xFFFFFFFFFFFFFull)) - 0x1p52;
  return low + static_cast<double>(static_cast<int32_t>(n >> 52)) * 0x1p52;
}

// Where S falls against the midpoint of the grid step 2^p (in ulps) that
// holds it: S - midpoint lies in [d 2^u, (d + 1) 2^u) ulps, computed from the
// 62 bits below the midpoint's bit and the midpoint's bit itself.
struct MidpointDistance {
  int64_t d;  // the distance in units of 2^u ulps, rounded down
  int32_t u;  // the unit's power of two
};

MidpointDistance distance_from_midpoint(const Fixed& s, int32_t p) {
  int32_t top = p - 1;  // the midpoint is this bit alone
  bool above = ((s.limb[top / 32] >> (top % 32)) & 1) != 0;
  int32_t kept = top < 62 ? top : 62;
  int64_t rest = static_cast<int64_t>(bits_at(s, top - kept, kept));
  return {above ? rest : rest - (static_cast<int64_t>(1) << kept), top - kept};
}

// Whether every value within `bound` ulps of S lies on one side of the
// midpoint: above (+1), below (-1), or not decided (0).
int32_t side_of_midpoint(MidpointDistance m, int64_t bound) {
  int64_t units = m.u >= 62 ? 1 : (bound >> m.u) + 1;  // units x 2^u > bound
  if (m.d >= units) return 1;
  if (m.d + 1 <= -units) return -1;
  return 0;
}

// e^z at L fraction limbs, rounded to nearest: true and *rounded set when
// the bound decides, or always when `must` (then the side S lies on).
bool evaluate(double z, int32_t limbs, bool must, double* rounded) {
  Fixed r, s;
  int32_t k = reduce(z, limbs, &r);
  int32_t n = sum_series(r, &s);
  int64_t bound = 2 * static_cast<int64_t>(n) + 4 + 2 * ((k < 0 ? -k : k) + 1);

  // Fraction bits of S kept: 52 for a normal result, fewer below 2^-1022,
  // where the last place is 2^-1074 (f < 0 when even that is below S's 1).
  int32_t f = 1074 + k < 52 ? 1074 + k : 52;
  int32_t p = 32 * limbs - f;
  MidpointDistance m = distance_from_midpoint(s, p);
  int32_t side = side_of_midpoint(m, bound);
  if (side == 0 && !must) return false;
  if (side == 0) side = m.d >= 0 ? 1 : -1;

  // S < 2: the kept bits end at the integer limb's bit 1 (always 0).
  uint64_t kept = bits_at(s, p, 32 * limbs + 2 - p);
  if (side > 0) kept = kept + 1;
  *rounded = scale_by_power_of_two(to_double(kept), k - f);
  return true;
}

}  // namespace

bool exponential_at_precision(double z, int32_t fraction_limbs, double* rounded) {
  assert(fraction_limbs >= 5 && fraction_limbs <= kMaxFractionLimbs);
  return evaluate(z, fraction_limbs, false, rounded);
}

RealResult exponential_exact(double z) {
  constexpr int32_t kPrecisions[] = {5, 10, 20, 40, kMaxFractionLimbs};
  double rounded = 0;
  for (int32_t limbs : kPrecisions)
    if (exponential_at_precision(z, limbs, &rounded)) return rounded;
  // Not reached for any argument tried (tools/exp-check): e^z is
  // transcendental, and no double argument is known whose e^z lies within
  // 2^-2000 of a midpoint.  The side S lies on at the greatest precision.
  evaluate(z, kMaxFractionLimbs, true, &rounded);
  return rounded;
}
