// SPDX-License-Identifier: MIT
// The byte histogram of compression's first pass, fast.
#ifndef ZEP_CODEC_HISTOGRAM_H_
#define ZEP_CODEC_HISTOGRAM_H_

#include <cstddef>
#include <cstdint>

#include "codec/huffman.h"

namespace hfm {

// Adds the occurrences of each byte value of `in` to table[v].Count, exactly
// as CountBytes does (modulo 2^32 per value).
void CountBytesInterleaved(const std::uint8_t* in, std::size_t size,
                           TCodeEntry* table);

}  // namespace hfm

#endif  // ZEP_CODEC_HISTOGRAM_H_
