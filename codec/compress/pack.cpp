// SPDX-License-Identifier: MIT
// Bit order: the accumulator keeps its pending bits at the top, the oldest in
// bit 63, and is stored big-endian, so a code's first bit lands in the most
// significant free bit of the stream, as PackBitwise lays it.
#include "codec/compress/pack.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codec/compress/pack_wide.h"

namespace hfm {

std::uint64_t CountCodeBits(const std::uint8_t* in, std::size_t size, const TCodeEntry* table) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < size; ++i) bits += table[in[i]].Length;
  return bits;
}
namespace {

constexpr int kMaxShortLength = 16;

void StoreBigEndian(std::uint8_t* at, std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    word = __builtin_bswap64(word);
  }
  std::memcpy(at, &word, 8);
}

// The first `length` bits of a left-aligned 16-bit code, moved to bit 63; the
// bits a foreign table may hold below its Length are dropped.
std::uint64_t TopBits(std::uint16_t code, unsigned length) {
  if (length == 0) return 0;
  return static_cast<std::uint64_t>(code >> (16 - length)) << (64 - length);
}

// Stores the whole bytes of the accumulator and keeps the at most 7 bits of
// its last, partial byte pending.
struct Accumulator {
  std::uint64_t bits = 0;
  unsigned used = 0;
  std::uint8_t* out;

  // Goes on from the top `first_bit` bits of out[0].
  static Accumulator At(std::uint8_t* out, unsigned first_bit) {
    if (first_bit == 0) return {0, 0, out};
    const auto kept = static_cast<std::uint8_t>(out[0] & ~(0xFFu >> first_bit));
    return {std::uint64_t{kept} << 56, first_bit, out};
  }

  void Flush() {
    StoreBigEndian(out, bits);
    out += used >> 3;
    bits <<= used & 56;
    used &= 7;
  }
};

// Pre: every length is at most 16 and kPerFlush codes of the longest length
// fit beside 7 pending bits: 7 + kPerFlush x longest <= 63; acc.used < 8.
// Post: the stream bytes written, the last one with zero low bits, and the
// number of bits from `start`. With kCheck, `missing` has a bit above 15
// set when a length was 0 (length - 1 wraps around).
template <int kPerFlush, bool kCheck>
std::uint64_t PackShort(const std::uint8_t* in, std::size_t size, const std::uint64_t* code,
                        const std::uint8_t* length, Accumulator acc, const std::uint8_t* start,
                        unsigned& missing) {
  unsigned seen = 0;
  std::size_t i = 0;
  for (; i + kPerFlush <= size; i += kPerFlush) {
    for (int j = 0; j < kPerFlush; ++j) {
      const std::uint8_t v = in[i + j];
      const unsigned bits = length[v];
      acc.bits |= code[v] >> acc.used;
      acc.used += bits;
      if constexpr (kCheck) seen |= bits - 1;
    }
    acc.Flush();
  }
  for (; i < size; ++i) {
    const std::uint8_t v = in[i];
    const unsigned bits = length[v];
    acc.bits |= code[v] >> acc.used;
    acc.used += bits;
    if constexpr (kCheck) seen |= bits - 1;
    acc.Flush();
  }
  missing |= seen;
  // The partial last byte with its zero bits, or a whole zero byte.
  StoreBigEndian(acc.out, acc.bits);
  return static_cast<std::uint64_t>(acc.out - start) * 8 + acc.used;
}

// Lengths above 16 only come from foreign tables: their bits after the
// sixteenth are zeros, added in pieces that fit the accumulator.
std::uint64_t PackLong(const std::uint8_t* in, std::size_t size, const std::uint64_t* code,
                       const std::uint8_t* length, Accumulator acc, const std::uint8_t* start,
                       unsigned& missing) {
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned all = length[in[i]];
    if (all == 0) missing = ~0u;
    const unsigned first = std::min<unsigned>(all, kMaxShortLength);
    if (acc.used + first > 63) acc.Flush();
    acc.bits |= code[in[i]] >> acc.used;
    acc.used += first;
    for (unsigned rest = all - first; rest != 0;) {
      if (acc.used > 55) acc.Flush();
      const unsigned take = std::min(rest, 63 - acc.used);
      acc.used += take;
      rest -= take;
    }
  }
  StoreBigEndian(acc.out, acc.bits);
  return static_cast<std::uint64_t>(acc.out - start) * 8 + acc.used;
}

// Below this, the vector loop's setup costs more than it saves.
constexpr std::size_t kWideFrom = 1024;

}  // namespace

bool CanPackWith(PackLoop loop) { return loop == PackLoop::kPortable || pack_wide::Available(); }

Packer::Packer(const TCodeEntry* table)
    : Packer(table, CanPackWith(PackLoop::kWide) ? PackLoop::kWide : PackLoop::kPortable) {
  if (wide_from_ == 0) wide_from_ = kWideFrom;
}

Packer::Packer(const TCodeEntry* table, PackLoop loop) {
  unsigned longest = 0;
  for (int v = 0; v < 256; ++v) {
    const unsigned length = table[v].Length;
    code_[v] = TopBits(table[v].Code, std::min<unsigned>(length, kMaxShortLength));
    length_[v] = static_cast<std::uint8_t>(length);
    longest = std::max(longest, length);
  }
  // As many codes between two flushes as always fit: fewer flushes for
  // shorter codes. 0 for the long-code loop.
  per_flush_ = longest > kMaxShortLength ? 0 : longest == 0 ? 8 : std::min(8u, 56 / longest);
  if (loop != PackLoop::kWide || per_flush_ == 0) return;
  wide_from_ = 0;
  for (int v = 0; v < 256; ++v) {
    const auto right = static_cast<std::uint16_t>(code_[v] >> 48 >> (16 - length_[v]));
    wide_.length[v] = length_[v];
    wide_.code_low[v] = static_cast<std::uint8_t>(right);
    wide_.code_high[v] = static_cast<std::uint8_t>(right >> 8);
  }
}

std::uint64_t Packer::Pack(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                           unsigned first_bit) const {
  bool ignored = false;
  return PackAll<false>(in, size, out, first_bit, ignored);
}

std::uint64_t Packer::PackChecked(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                                  unsigned first_bit, bool& uncoded) const {
  return PackAll<true>(in, size, out, first_bit, uncoded);
}

template <bool kCheck>
std::uint64_t Packer::PackAll(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                              unsigned first_bit, bool& uncoded) const {
  Accumulator acc = Accumulator::At(out, first_bit);
  unsigned missing = 0;
  std::uint64_t bits;
  if (per_flush_ == 0) {
    bits = PackLong(in, size, code_, length_, acc, out, missing);
  } else {
    if (size >= wide_from_) {
      pack_wide::Stream stream{acc.bits, acc.used, acc.out};
      const std::size_t done = pack_wide::PackBlocks(in, size, wide_, stream);
      in += done;
      size -= done;
      acc = {stream.bits, stream.used, stream.out};
      acc.Flush();
      if (stream.uncoded) missing = ~0u;
    }
    switch (per_flush_) {
      case 3:
        bits = PackShort<3, kCheck>(in, size, code_, length_, acc, out, missing);
        break;
      case 4:
        bits = PackShort<4, kCheck>(in, size, code_, length_, acc, out, missing);
        break;
      case 5:
        bits = PackShort<5, kCheck>(in, size, code_, length_, acc, out, missing);
        break;
      case 6:
        bits = PackShort<6, kCheck>(in, size, code_, length_, acc, out, missing);
        break;
      case 7:
        bits = PackShort<7, kCheck>(in, size, code_, length_, acc, out, missing);
        break;
      default:
        bits = PackShort<8, kCheck>(in, size, code_, length_, acc, out, missing);
        break;
    }
  }
  if (kCheck && missing > kMaxShortLength - 1) uncoded = true;
  return bits;
}

std::uint64_t PackCodes(const std::uint8_t* in, std::size_t size, const TCodeEntry* table,
                        std::uint8_t* out, unsigned first_bit) {
  return Packer(table).Pack(in, size, out, first_bit);
}

}  // namespace hfm
