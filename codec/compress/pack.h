// SPDX-License-Identifier: MIT
// Compression's second pass, fast: packs the codes through a 64-bit
// accumulator and stores whole words.
// Internal to the codec (codec/README.md).
#ifndef ZEP_CODEC_COMPRESS_PACK_H_
#define ZEP_CODEC_COMPRESS_PACK_H_

#include <cstddef>
#include <cstdint>

#include "codec/compress/pack_wide.h"
#include "codec/format/code_table.h"

namespace hfm {

// Total code bits of `size` bytes of `in` under `table` (Length 0 adds none).
std::uint64_t CountCodeBits(const std::uint8_t* in, std::size_t size, const TCodeEntry* table);

// Bytes that PackCodes may store beyond the last byte of the stream.
inline constexpr std::size_t kPackSlack = 8;

// Packs the codes of `in` into `out` with the bit order of PackBitwise and
// returns the number of bits from the start of `out`: the `first_bit` bits
// already there, then the code bits (Length 0 adds none; a Length above 16
// goes on with 0 bits). The top `first_bit` bits of out[0] are kept, so a
// stream can be packed piece by piece, each piece going on from the partial
// last byte of the one before. Bytes 0 to bits / 8 of `out` come out exactly
// as PackBitwise leaves a zeroed buffer, whatever else `out` held before.
// REQUIRES: first_bit < 8; `out` holds (first_bit + CountCodeBits) / 8 +
// kPackSlack bytes; the bytes after bits / 8 may be overwritten.
std::uint64_t PackCodes(const std::uint8_t* in, std::size_t size, const TCodeEntry* table,
                        std::uint8_t* out, unsigned first_bit = 0);

// The packing loops: the portable one, and one for processors with AVX-512
// VBMI and VBMI2. PackCodes takes the fastest this processor runs; tests
// name each.
enum class PackLoop { kPortable, kWide };
bool CanPackWith(PackLoop loop);

// PackCodes for many pieces with one table: the lookup tables are made once,
// not for every piece.
class Packer {
 public:
  // The fastest loop this processor runs, for pieces large enough to gain.
  explicit Packer(const TCodeEntry* table);
  // `loop` for every piece. REQUIRES: CanPackWith(loop).
  Packer(const TCodeEntry* table, PackLoop loop);

  // As PackCodes, with the table given at construction.
  std::uint64_t Pack(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                     unsigned first_bit = 0) const;
  // Pack, also setting `uncoded` when some byte of `in` has no code (Length
  // 0), from the same reads of `in`: bytes that change meanwhile are checked
  // as they were packed. Leaves `uncoded` alone otherwise.
  std::uint64_t PackChecked(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                            unsigned first_bit, bool& uncoded) const;

 private:
  template <bool kCheck>
  std::uint64_t PackAll(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                        unsigned first_bit, bool& uncoded) const;

  std::uint64_t code_[256];           // the first 16 code bits, at the top
  std::uint8_t length_[256];          // the whole length
  unsigned per_flush_;                // codes between two flushes; 0: some above 16
  std::size_t wide_from_ = SIZE_MAX;  // the least piece for the vector loop
  pack_wide::Tables wide_;
};

}  // namespace hfm

#endif  // ZEP_CODEC_COMPRESS_PACK_H_
