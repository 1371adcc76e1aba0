// CRC-32C (the Castagnoli polynomial, as storage formats and iSCSI use it):
// the check of every record and header of a partial result file.  It finds
// every change of up to three bits and every burst of up to 32 bits within
// the lengths our records have, and any other change with a chance of
// 2^-32 of missing it.  It detects damage, not forgery: a file made with
// intent can carry the right sums (see docs/reliability.md).
#ifndef ORVEXT_HOST_CRC32C_H
#define ORVEXT_HOST_CRC32C_H

#include <cstddef>
#include <cstdint>

namespace orvext_host {

// The running sum of `n` more bytes after `crc` (0 to start): the sum of
// a text in pieces is the sum of the whole.
uint32_t crc32c(uint32_t crc, const void* data, size_t n);

}  // namespace orvext_host

#endif
