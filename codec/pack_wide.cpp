// SPDX-License-Identifier: MIT
// Each block of 64 bytes: three 256-entry byte lookups (length, low and high
// code byte), then codes joined in pairs within 32-bit lanes and in fours
// within 64-bit lanes, at most 4 x 16 bits each, and moved to the top of
// their lane. The scalar loop then appends sixteen such pieces to the
// stream, one whole-word store each.
#include "codec/pack_wide.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZEP_PACK_WIDE 1
// GCC 12 takes the deliberately undefined vectors inside the AVX-512
// intrinsics for uninitialised variables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define ZEP_WIDE __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi2")))
#endif

namespace hfm::pack_wide {

#ifdef ZEP_PACK_WIDE
namespace {

ZEP_WIDE inline __m512i Quarter(const std::uint8_t* table, int quarter) {
  return _mm512_load_si512(table + 64 * quarter);
}

// Looks up the 256-entry byte table t0..t3 for every byte of `x`.
ZEP_WIDE inline __m512i Lookup(__m512i x, __mmask64 high, __m512i t0,
                               __m512i t1, __m512i t2, __m512i t3) {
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

// Appends `length` bits (at most 64) from the top of `piece`, whose other
// bits are zero. Without a branch: whether a word fills follows the data.
ZEP_WIDE inline void Append(std::uint64_t piece, std::uint64_t length,
                            std::uint64_t& bits, std::uint64_t& used,
                            std::uint8_t*& out) {
  bits |= piece >> used;
  const std::uint64_t word = __builtin_bswap64(bits);
  std::memcpy(out, &word, 8);
  // The bits that did not fit: none unless a word filled, and none when
  // `used` is 0. A filled word is stored, so its bits go.
  const std::uint64_t rest = (piece << 1) << (~used & 63);
  const std::uint64_t total = used + length;
  const std::uint64_t filled = total >> 6;
  bits = (bits & (filled - 1)) | rest;
  out += filled * 8;
  used = total & 63;
}

}  // namespace

bool Available() {
  static const bool available = __builtin_cpu_supports("avx512f") &&
                                __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512vbmi") &&
                                __builtin_cpu_supports("bmi2");
  return available;
}

ZEP_WIDE std::size_t PackBlocks(const std::uint8_t* in, std::size_t size,
                                const Tables& tables, Stream& stream) {
  const __m512i l0 = Quarter(tables.length, 0), l1 = Quarter(tables.length, 1),
                l2 = Quarter(tables.length, 2), l3 = Quarter(tables.length, 3);
  const __m512i c0 = Quarter(tables.code_low, 0), c1 = Quarter(tables.code_low, 1),
                c2 = Quarter(tables.code_low, 2), c3 = Quarter(tables.code_low, 3);
  const __m512i h0 = Quarter(tables.code_high, 0), h1 = Quarter(tables.code_high, 1),
                h2 = Quarter(tables.code_high, 2), h3 = Quarter(tables.code_high, 3);
  const __m512i zero = _mm512_setzero_si512();

  std::uint64_t bits = stream.bits;
  std::uint64_t used = stream.used;
  std::uint8_t* out = stream.out;
  alignas(64) std::uint64_t pieces[16];
  alignas(64) std::uint64_t lengths[16];
  std::size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    const __m512i x = _mm512_loadu_si512(in + i);
    const __mmask64 high = _mm512_movepi8_mask(x);
    const __m512i length = Lookup(x, high, l0, l1, l2, l3);
    const __m512i low = Lookup(x, high, c0, c1, c2, c3);
    const __m512i top = Lookup(x, high, h0, h1, h2, h3);
    // Unpacking works within 128-bit lanes: the first half gets bytes 0-7
    // of each lane, the second bytes 8-15.
    __m512i joined;
    _mm512_store_si512(pieces, Join(_mm512_unpacklo_epi8(low, top),
                                    _mm512_unpacklo_epi8(length, zero), joined));
    _mm512_store_si512(lengths, joined);
    _mm512_store_si512(pieces + 8, Join(_mm512_unpackhi_epi8(low, top),
                                        _mm512_unpackhi_epi8(length, zero), joined));
    _mm512_store_si512(lengths + 8, joined);
    for (int lane = 0; lane < 8; lane += 2) {
      Append(pieces[lane], lengths[lane], bits, used, out);
      Append(pieces[lane + 1], lengths[lane + 1], bits, used, out);
      Append(pieces[lane + 8], lengths[lane + 8], bits, used, out);
      Append(pieces[lane + 9], lengths[lane + 9], bits, used, out);
    }
  }
  stream = {bits, static_cast<unsigned>(used), out};
  return i;
}

#else

bool Available() { return false; }

std::size_t PackBlocks(const std::uint8_t*, std::size_t, const Tables&, Stream&) {
  return 0;
}

#endif

}  // namespace hfm::pack_wide
