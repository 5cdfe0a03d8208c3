// SPDX-License-Identifier: MIT
// Each block of 64 bytes: three 256-entry byte lookups (length, low and high
// code byte), then codes joined in pairs within 32-bit lanes and in fours
// within 64-bit lanes, at most 4 x 16 bits each, and moved to the top of
// their lane. Emit then lays out eight pieces at a time as whole words: when
// the codes of each run of eight bytes fit a word, as they mostly do, the two
// pieces of each run are joined and one Emit takes the block; otherwise two.
#include "codec/compress/pack_wide.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include "codec/io/processor.h"
#define ZEP_PACK_WIDE 1
// GCC 12 takes the deliberately undefined vectors inside the AVX-512
// intrinsics for uninitialised variables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#define ZEP_WIDE __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt")))
#endif

namespace hfm::pack_wide {

#ifdef ZEP_PACK_WIDE
namespace {

ZEP_WIDE inline __m512i Quarter(const std::uint8_t* table, int quarter) {
  return _mm512_load_si512(table + 64 * quarter);
}

// Looks up the 256-entry byte table t0..t3 for every byte of `x`.
ZEP_WIDE inline __m512i Lookup(__m512i x, __mmask64 high, __m512i t0, __m512i t1, __m512i t2,
                               __m512i t3) {
  return _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(t0, x, t1),
                                _mm512_permutex2var_epi8(t2, x, t3));
}

// `codes` holds 16-bit right-aligned codes and `lengths` their lengths, in
// stream order within each 64-bit lane. Returns the four codes of each lane
// joined and moved to its top; `joined` receives their total length.
ZEP_WIDE inline __m512i Join(__m512i codes, __m512i lengths, __m512i& joined) {
  const __m512i low16 = _mm512_set1_epi32(0xFFFF);
  const __m512i low32 = _mm512_set1_epi64(0xFFFFFFFF);
  // Pairs: the earlier code (low half) goes before the later one.
  const __m512i pair_length = _mm512_madd_epi16(lengths, _mm512_set1_epi16(1));
  const __m512i pair = _mm512_or_si512(
      _mm512_sllv_epi32(_mm512_and_si512(codes, low16), _mm512_srli_epi32(lengths, 16)),
      _mm512_srli_epi32(codes, 16));
  // Fours, likewise, from the pairs.
  const __m512i four = _mm512_or_si512(
      _mm512_sllv_epi64(_mm512_and_si512(pair, low32), _mm512_srli_epi64(pair_length, 32)),
      _mm512_srli_epi64(pair, 32));
  joined = _mm512_sad_epu8(lengths, _mm512_setzero_si512());
  // A count of 64 (no code bits at all) gives 0, as wanted.
  return _mm512_sllv_epi64(four, _mm512_sub_epi64(_mm512_set1_epi64(64), joined));
}

// Lanes moved up by `k` (lane i takes lane i - k), `fill` coming in.
template <int k>
ZEP_WIDE inline __m512i Up(__m512i x, __m512i fill) {
  return _mm512_alignr_epi64(x, fill, 8 - k);
}

// Where the stream stands between blocks: `pending` holds the bits of the
// partial word in lane 0 (the others zero), `used` of them.
struct Tail {
  __m512i pending;
  std::uint64_t used;
  std::uint8_t* out;
};

// Appends eight pieces in stream order, lane 0 first: `pieces` at the top
// of their lanes, `lengths` bits each (at most 64), and stores the words
// they complete.
//
// The pieces are first laid out as a stream of their own: each piece's bits
// split over the word it starts in and the next one, then the parts of each
// word summed within the lanes of the pieces that start in it (start offsets
// never fall, so those lanes are adjacent), and the last lane of each word
// gathered. Every word from 0 to the last piece's holds a start, as no
// piece is longer than a word. Only then is the whole moved by the bits
// already pending: that step alone depends on the blocks before.
ZEP_WIDE inline void Emit(__m512i pieces, __m512i lengths, Tail& tail) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i none = _mm512_set1_epi64(-1);
  const __m512i bits64 = _mm512_set1_epi64(64);

  __m512i end = _mm512_add_epi64(lengths, Up<1>(lengths, zero));
  end = _mm512_add_epi64(end, Up<2>(end, zero));
  end = _mm512_add_epi64(end, Up<4>(end, zero));
  const __m512i start = _mm512_sub_epi64(end, lengths);
  const __m512i word = _mm512_srli_epi64(start, 6);
  const __m512i shift = _mm512_and_si512(start, _mm512_set1_epi64(63));
  const __m512i head = _mm512_srlv_epi64(pieces, shift);
  // A count of 64 gives 0: a piece that starts a word does not spill.
  const __m512i spill = _mm512_sllv_epi64(pieces, _mm512_sub_epi64(bits64, shift));

  // The parts of one word never share a bit, so adding is ORing: a plain
  // running sum, taken at the last lane of each word, less the one taken at
  // the word before, gives each word (modulo 2^64, as wanted).
  __m512i sums = _mm512_or_si512(head, Up<1>(spill, zero));
  sums = _mm512_add_epi64(sums, Up<1>(sums, zero));
  sums = _mm512_add_epi64(sums, Up<2>(sums, zero));
  sums = _mm512_add_epi64(sums, Up<4>(sums, zero));
  const __mmask8 last_of_word = _mm512_cmpneq_epi64_mask(word, _mm512_alignr_epi64(none, word, 1));
  sums = _mm512_maskz_compress_epi64(last_of_word, sums);
  __m512i words = _mm512_sub_epi64(sums, Up<1>(sums, zero));
  // The last piece's spill starts the next word; with eight words already,
  // the pieces filled them exactly and there is none.
  const unsigned count = static_cast<unsigned>(__builtin_popcount(last_of_word));
  words = _mm512_mask_mov_epi64(words, static_cast<__mmask8>(1u << count),
                                _mm512_permutexvar_epi64(_mm512_set1_epi64(7), spill));
  const std::uint64_t length =
      static_cast<std::uint64_t>(_mm_extract_epi64(_mm512_extracti32x4_epi32(end, 3), 1));

  // Behind the pending bits: each word takes the low bits of the one before.
  const __m512i used = _mm512_set1_epi64(static_cast<long long>(tail.used));
  const __m512i shifted = _mm512_shrdv_epi64(words, Up<1>(words, zero), used);
  const __m512i moved = _mm512_or_si512(shifted, tail.pending);
  const __m512i beyond = _mm512_shrdv_epi64(zero, _mm512_alignr_epi64(zero, words, 7), used);
  const std::uint64_t total = tail.used + length;
  const std::uint64_t whole = total >> 6;
  const __m512i big_endian = _mm512_set_epi64(
      0x08090A0B0C0D0E0F, 0x0001020304050607, 0x08090A0B0C0D0E0F, 0x0001020304050607,
      0x08090A0B0C0D0E0F, 0x0001020304050607, 0x08090A0B0C0D0E0F, 0x0001020304050607);
  _mm512_mask_storeu_epi64(tail.out, static_cast<__mmask8>((1u << whole) - 1),
                           _mm512_shuffle_epi8(moved, big_endian));
  // The old partial word reaches the new one only when no word filled; taken
  // from `shifted`, not `moved`, the new one otherwise does not wait for the
  // old, and the blocks do not queue behind one another.
  const __m512i next = _mm512_maskz_permutex2var_epi64(
      1, shifted, _mm512_set1_epi64(static_cast<long long>(whole)), beyond);
  tail.pending = _mm512_mask_or_epi64(next, static_cast<__mmask8>(whole == 0), next, tail.pending);
  tail.used = total & 63;
  tail.out += whole * 8;
}

}  // namespace

bool Available() {
  static const bool available = CanPackWide();
  return available;
}

ZEP_WIDE std::size_t PackBlocks(const std::uint8_t* in, std::size_t size, const Tables& tables,
                                Stream& stream) {
  const __m512i l0 = Quarter(tables.length, 0), l1 = Quarter(tables.length, 1),
                l2 = Quarter(tables.length, 2), l3 = Quarter(tables.length, 3);
  const __m512i c0 = Quarter(tables.code_low, 0), c1 = Quarter(tables.code_low, 1),
                c2 = Quarter(tables.code_low, 2), c3 = Quarter(tables.code_low, 3);
  const __m512i h0 = Quarter(tables.code_high, 0), h1 = Quarter(tables.code_high, 1),
                h2 = Quarter(tables.code_high, 2), h3 = Quarter(tables.code_high, 3);
  const __m512i zero = _mm512_setzero_si512();

  Tail tail{_mm512_maskz_set1_epi64(1, static_cast<long long>(stream.bits)), stream.used,
            stream.out};
  // Pieces in stream order: those of the first half of each 128-bit lane,
  // then those of the second.
  const __m512i first_order = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
  const __m512i second_order = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
  const __m512i eight_order = _mm512_set_epi64(14, 6, 12, 4, 10, 2, 8, 0);
  __mmask64 uncoded = 0;
  std::size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    const __m512i x = _mm512_loadu_si512(in + i);
    const __mmask64 high = _mm512_movepi8_mask(x);
    const __m512i length = Lookup(x, high, l0, l1, l2, l3);
    uncoded |= _mm512_testn_epi8_mask(length, length);
    const __m512i low = Lookup(x, high, c0, c1, c2, c3);
    const __m512i top = Lookup(x, high, h0, h1, h2, h3);
    // Unpacking works within 128-bit lanes: the first half gets bytes 0-7
    // of each lane, the second bytes 8-15.
    __m512i a_lengths;
    __m512i b_lengths;
    const __m512i a =
        Join(_mm512_unpacklo_epi8(low, top), _mm512_unpacklo_epi8(length, zero), a_lengths);
    const __m512i b =
        Join(_mm512_unpackhi_epi8(low, top), _mm512_unpackhi_epi8(length, zero), b_lengths);
    // Each run of eight bytes, in stream order: its length is the sum of the
    // lane's byte lengths. When all eight runs fit a word, the two pieces of
    // each are joined and one Emit takes the whole block.
    const __m512i eight_lengths = _mm512_sad_epu8(length, zero);
    if (_mm512_cmpgt_epu64_mask(eight_lengths, _mm512_set1_epi64(64)) == 0) {
      // Even lanes: the piece, then the next lane's after it.
      const __m512i a8 =
          _mm512_or_si512(a, _mm512_srlv_epi64(_mm512_bsrli_epi128(a, 8), a_lengths));
      const __m512i b8 =
          _mm512_or_si512(b, _mm512_srlv_epi64(_mm512_bsrli_epi128(b, 8), b_lengths));
      Emit(_mm512_permutex2var_epi64(a8, eight_order, b8), eight_lengths, tail);
      continue;
    }
    Emit(_mm512_permutex2var_epi64(a, first_order, b),
         _mm512_permutex2var_epi64(a_lengths, first_order, b_lengths), tail);
    Emit(_mm512_permutex2var_epi64(a, second_order, b),
         _mm512_permutex2var_epi64(a_lengths, second_order, b_lengths), tail);
  }
  stream = {static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm512_castsi512_si128(tail.pending))),
            static_cast<unsigned>(tail.used), tail.out, stream.uncoded || uncoded != 0};
  return i;
}

#else

bool Available() { return false; }

std::size_t PackBlocks(const std::uint8_t*, std::size_t, const Tables&, Stream&) { return 0; }

#endif

}  // namespace hfm::pack_wide
