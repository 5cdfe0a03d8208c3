// SPDX-License-Identifier: MIT
// Compression's second pass, fast: packs the codes through a 64-bit
// accumulator and stores whole words.
#ifndef ZEP_CODEC_PACK_H_
#define ZEP_CODEC_PACK_H_

#include <cstddef>
#include <cstdint>

#include "codec/huffman.h"

namespace hfm {

// Bytes that PackCodes may store beyond the last byte of the stream.
inline constexpr std::size_t kPackSlack = 8;

// Packs the codes of `in` into `out` with the bit order of PackBitwise and
// returns the number of code bits (Length 0 adds none; a Length above 16 goes
// on with 0 bits). Bytes 0 to bits / 8 of `out` come out exactly as
// PackBitwise leaves a zeroed buffer, whatever `out` held before.
// REQUIRES: `out` holds CountCodeBits / 8 + kPackSlack bytes; the bytes after
// bits / 8 may be overwritten.
std::uint64_t PackCodes(const std::uint8_t* in, std::size_t size,
                        const TCodeEntry* table, std::uint8_t* out);

}  // namespace hfm

#endif  // ZEP_CODEC_PACK_H_
