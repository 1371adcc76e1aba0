// Table-driven, a byte at a time: the table holds the remainder of each
// byte value shifted through the 8 steps of the polynomial division, so one
// look-up replaces 8 conditional shifts.  The sums of a partial result file
// cost well under its parsing.
#include "crc32c.h"

#include <array>

namespace orvext_host {

namespace {

constexpr uint32_t POLYNOMIAL = 0x82F63B78u;  // 0x1EDC6F41 with its bits reversed (the sum is taken LSB first)

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t r = b;
    for (int k = 0; k < 8; ++k) r = (r >> 1) ^ (r & 1 ? POLYNOMIAL : 0);
    t[b] = r;
  }
  return t;
}

constexpr std::array<uint32_t, 256> TABLE = make_table();

}  // namespace

uint32_t crc32c(uint32_t crc, const void* data, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  crc = ~crc;  // the sum starts from all ones and is inverted at the end
  for (size_t i = 0; i < n; ++i) crc = TABLE[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace orvext_host
