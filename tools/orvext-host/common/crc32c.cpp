// Slicing by 8: table k holds the remainder of a byte value followed by k
// zero bytes, so that the 8 bytes of a block are reduced by 8 independent
// look-ups xored together, where a byte at a time chains 8 dependent ones.
// The bytes are gathered into words by shifts, not by a load of the host's
// byte order, so the sum is the same on any machine.  The tables (8 kB)
// are made at compile time.
#include "common/crc32c.h"

#include <array>

namespace orvext_host {

namespace {

constexpr uint32_t POLYNOMIAL = 0x82F63B78u;  // 0x1EDC6F41 with its bits reversed (the sum is taken LSB first)
constexpr int SLICES = 8;                     // bytes reduced per step of the main loop

using Tables = std::array<std::array<uint32_t, 256>, SLICES>;

constexpr Tables make_tables() {
  Tables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t r = b;
    for (int k = 0; k < 8; ++k) r = (r >> 1) ^ (r & 1 ? POLYNOMIAL : 0);
    t[0][b] = r;
  }
  for (int k = 1; k < SLICES; ++k)
    for (uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  return t;
}

constexpr Tables TABLES = make_tables();

uint32_t word_at(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

uint32_t crc32c(uint32_t crc, const void* data, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  crc = ~crc;  // the sum starts from all ones and is inverted at the end
  for (; n >= SLICES; n -= SLICES, p += SLICES) {
    uint32_t lo = crc ^ word_at(p), hi = word_at(p + 4);
    crc = TABLES[7][lo & 0xFF] ^ TABLES[6][(lo >> 8) & 0xFF] ^ TABLES[5][(lo >> 16) & 0xFF] ^ TABLES[4][lo >> 24] ^
          TABLES[3][hi & 0xFF] ^ TABLES[2][(hi >> 8) & 0xFF] ^ TABLES[1][(hi >> 16) & 0xFF] ^ TABLES[0][hi >> 24];
  }
  for (; n > 0; --n, ++p) crc = TABLES[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace orvext_host
