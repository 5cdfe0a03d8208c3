// SPDX-License-Identifier: MIT
// Packing with vectors, for processors with AVX-512 VBMI and VBMI2: the
// codes of 64 bytes at a time are looked up, joined and stored as words.
// Internal to the codec (codec/README.md).
#ifndef ZEP_CODEC_COMPRESS_PACK_WIDE_H_
#define ZEP_CODEC_COMPRESS_PACK_WIDE_H_

#include <cstddef>
#include <cstdint>

namespace hfm::pack_wide {

// The code table split into byte tables for the vector lookups: lengths
// (all at most 16) and the two bytes of each code aligned to the right.
struct Tables {
  alignas(64) std::uint8_t length[256];
  alignas(64) std::uint8_t code_low[256];
  alignas(64) std::uint8_t code_high[256];
};

// Where the stream stands: `used` pending bits (at most 63) at the top of
// `bits`, the rest zero, to be stored from `out` on. `uncoded` becomes true
// once a byte of length 0 was met.
struct Stream {
  std::uint64_t bits;
  unsigned used;
  std::uint8_t* out;
  bool uncoded = false;
};

// Whether this processor runs PackBlocks.
bool Available();

// Packs the whole 64-byte blocks of `in` after `stream` and returns how many
// input bytes that was. Stores only the words that fill, big-endian; the
// bits of the last, partial one stay in `stream`.
// REQUIRES: Available().
std::size_t PackBlocks(const std::uint8_t* in, std::size_t size, const Tables& tables,
                       Stream& stream);

}  // namespace hfm::pack_wide

#endif  // ZEP_CODEC_COMPRESS_PACK_WIDE_H_
