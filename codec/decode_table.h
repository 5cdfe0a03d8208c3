// SPDX-License-Identifier: MIT
// Decompression's decoding loop, table-driven.
#ifndef ZEP_CODEC_DECODE_TABLE_H_
#define ZEP_CODEC_DECODE_TABLE_H_

#include <cstddef>
#include <cstdint>

#include "codec/bitstream.h"
#include "codec/huffman.h"

namespace hfm {

// Same contract and same results as DecodeBitwise (restored bytes, count,
// left_tree) for every tree, stream and limit, from lookup tables built out
// of the tree; several bytes per lookup where codes are short. Reads no byte
// outside `stream`, stores none outside min(limit, 8 * stream_size) bytes.
// REQUIRES: `out` holds min(limit, 8 * stream_size) bytes.
DecodeResult DecodeByTable(const THuffNode* root, bool single_value,
                           const std::uint8_t* stream, std::size_t stream_size,
                           std::uint8_t* out, std::uint64_t limit);

}  // namespace hfm

#endif  // ZEP_CODEC_DECODE_TABLE_H_
