// SPDX-License-Identifier: MIT
// The codec's inner loops in their straightforward form, as pure functions
// over memory: the reference that the fast ones (histogram.h, pack.h,
// table_decoder.h) must match, reached by tests, benchmark and fuzzers.
//
// Bit order: codes are laid from their first bit (bit 15 of the left-aligned
// TCodeEntry::Code) on, filling each stream byte from bit 7 down to bit 0.
//
// Internal to the codec (codec/README.md).
#ifndef ZEP_CODEC_REFERENCE_BITWISE_H_
#define ZEP_CODEC_REFERENCE_BITWISE_H_

#include <cstddef>
#include <cstdint>

#include "codec/compress/pack.h"
#include "codec/decompress/table_decoder.h"
#include "codec/format/code_table.h"

namespace hfm {

// Adds the occurrences of each byte value of `in` to table[v].Count.
void CountBytes(const std::uint8_t* in, std::size_t size, TCodeEntry* table);

// Packs the codes of `in` into `out`, one bit at a time. REQUIRES: `out` holds
// CountCodeBits / 8 + 1 bytes, all zero. Lengths above 16 go on with 0 bits.
// Returns the number of code bits written.
std::uint64_t PackBitwise(const std::uint8_t* in, std::size_t size, const TCodeEntry* table,
                          std::uint8_t* out);

// Walks the decoding tree bit by bit over `stream` and stores at most `limit`
// bytes in `out`. With `single_value`, a missing child restores the root's
// Symbol instead of failing; each bit then yields at most one byte.
// REQUIRES: `out` holds min(limit, 8 * stream_size) bytes.
DecodeResult DecodeBitwise(const THuffNode* root, bool single_value, const std::uint8_t* stream,
                           std::size_t stream_size, std::uint8_t* out, std::uint64_t limit);

}  // namespace hfm

#endif  // ZEP_CODEC_REFERENCE_BITWISE_H_
