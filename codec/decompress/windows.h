// SPDX-License-Identifier: MIT
// The decoding loop's windows: one load of the stream, then several table
// lookups. What the table decoder's lane alone (its bits carried over from
// one window to the next) and its lanes at once (codec/decompress/lanes.h)
// share.
//
// Bit order: the stream is read from bit 7 of each byte down to bit 0; a
// lane's 64-bit window holds its next bits from bit 63 down.
//
// Internal to the codec (codec/README.md).
#ifndef ZEP_CODEC_DECOMPRESS_WINDOWS_H_
#define ZEP_CODEC_DECOMPRESS_WINDOWS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codec/decompress/tables.h"

namespace hfm::decoding {

// One lane's place in the stream and in the output, between windows.
struct Lane {
  std::uint64_t pos;  // the bit of the next code
  std::uint8_t* out;  // where the next restored byte goes
};

// A lane alone: `count` stream bits from bit 63 of `bits` down, then zeros
// or stream bits again; a refill ORs 8 bytes in behind the valid bits.
struct CarriedLane {
  const std::uint8_t* next;  // the first stream byte not wholly in `bits`
  std::uint64_t bits;
  unsigned count;
  std::uint8_t* out;

  // REQUIRES: 8 stream bytes from byte pos / 8 on.
  static CarriedLane At(const std::uint8_t* stream, std::uint64_t pos, std::uint8_t* out) {
    const std::uint8_t* at = stream + (pos >> 3);
    return {at + 7, decoding::LoadBigEndian(at) << (pos & 7), 56 - static_cast<unsigned>(pos & 7),
            out};
  }

  std::uint64_t Pos(const std::uint8_t* stream) const {
    return static_cast<std::uint64_t>(next - stream) * 8 - count;
  }
};

// The most bits one window takes.
constexpr std::uint64_t kWindowBits = 56;

template <int kFirstBits, class Entry>
struct Windows {
  // A load leaves at least 57 bits. Each lookup takes at most kFirstBits,
  // and the last one still finds the kFirstBits + kMaxSubBits that a second
  // level needs.
  static constexpr int kLookups =
      std::min<int>(7, (kWindowBits - decoding::kMaxSubBits) / kFirstBits);
  // The most one window stores.
  static constexpr std::ptrdiff_t kRoom = 8 * kLookups;

  // Up to kLookups lookups in `bits`, each storing what its entry restores
  // at `out` and shifting `bits` by what it takes; `taken` sums the
  // entries whole: their low six bits add up to the bits taken (56 at most,
  // no carry out of them), known as soon as the last entry is, without
  // waiting on its shift. False on a code that neither level restores, with
  // `bits` at its start.
  static bool Lookups(const Entry* entries, std::uint64_t& bits, std::uint8_t*& out,
                      std::uint64_t& taken) {
    using namespace decoding;
    for (int j = 0; j < kLookups; ++j) {
      const Entry e = entries[bits >> (64 - kFirstBits)];
      if (Count(e) == 0) [[unlikely]] {
        const unsigned second = Second(entries, e, bits, out);
        taken += second;
        return second != 0;
      }
      StoreSymbols(out, e);
      out += Count(e);
      // The consumed bits are the entry's low six bits: nothing between
      // the load and the shift that the next lookup waits for.
      bits <<= e & 63;
      taken += e;
    }
    return true;
  }

  // The second level under the special entry `e` at the front of `bits`:
  // its one code, stored at `out` and shifted out of `bits`. Returns the
  // code's bits, or 0 when neither level restores it.
  static unsigned Second(const Entry* entries, Entry e, std::uint64_t& bits, std::uint8_t*& out) {
    using namespace decoding;
    if (Kind(e) != kSubtable) return 0;
    const Entry sub = entries[Index(e) + ((bits << kFirstBits) >> (64 - Depth(e)))];
    if (Count(sub) == 0) return 0;
    *out++ = FirstSymbol(sub);
    bits <<= Bits(sub);
    return Bits(sub);
  }

  // One load of the stream for a lane alone, then the lookups. Its bits go
  // on from one window to the next: its loads of the stream wait on nothing.
  // REQUIRES: 8 stream bytes at lane.next, kRoom bytes of room at lane.out.
  static bool StepCarried(const Entry* entries, CarriedLane& lane) {
    lane.bits |= decoding::LoadBigEndian(lane.next) >> lane.count;
    lane.next += (63 - lane.count) >> 3;
    lane.count |= 56;
    std::uint64_t taken = 0;
    const bool restored = Lookups(entries, lane.bits, lane.out, taken);
    lane.count -= taken & 63;
    return restored;
  }
};

// The last bit a lane may start a window at: 8 stream bytes on from it.
inline std::uint64_t LastStart(std::size_t size) { return std::uint64_t{size - 8} * 8 + 7; }

// The code at which a window stopped `lane`, through DecodeOne. True when the
// lane goes on; false when it stops, at `stop`: the code did not restore a
// byte, or fewer than 8 stream bytes remain after it.
template <class Entry>
bool Resume(const DecodeTables<Entry>& tables, const std::uint8_t* stream, std::size_t size,
            Lane& lane, std::uint64_t& stop) {
  stop = lane.pos;
  const Code code = tables.DecodeOne(stream, size, stop);
  if (code.outcome != Outcome::kSymbol) return false;
  *lane.out++ = code.symbol;
  stop += code.bits;
  lane.pos = stop;
  return stop <= LastStart(size);
}

// Pre: `pos` is at the start of a code, `n` bytes restored.
// Post: `pos` and `n` advanced over whole codes as far as 8 stream bytes and
// the room of a window remain, up to a code that restores no byte, and no
// further than the stream's byte `until` / 8.
template <int kFirstBits, class Entry>
void DecodeWindows(const DecodeTables<Entry>& tables, const std::uint8_t* stream, std::size_t size,
                   std::uint8_t* out, std::uint64_t capacity, std::uint64_t& pos, std::uint64_t& n,
                   std::uint64_t until = UINT64_MAX) {
  using W = Windows<kFirstBits, Entry>;
  if (size < 8 || pos > std::min(LastStart(size), until)) return;
  const std::uint8_t* const last = stream + std::min<std::uint64_t>(size - 8, until >> 3);
  std::uint8_t* const end = out + capacity;
  CarriedLane lane = CarriedLane::At(stream, pos, out + n);
  for (;;) {
    // Windows the lane surely has stream and room for: a refill takes at
    // most 7 bytes. The last few go one by one.
    std::ptrdiff_t windows = std::min((last - lane.next) / 7, (end - lane.out) / W::kRoom);
    if (windows <= 0) {
      windows = lane.next <= last && end - lane.out >= W::kRoom ? 1 : 0;
    }
    if (windows == 0) {
      pos = lane.Pos(stream);
      break;
    }
    bool stopped = false;
    for (; windows > 0; --windows) {
      if (!W::StepCarried(tables.entries(), lane)) {
        stopped = true;
        break;
      }
    }
    if (stopped) {
      // The code that Step stopped at, through DecodeOne.
      pos = lane.Pos(stream);
      const Code code = tables.DecodeOne(stream, size, pos);
      if (code.outcome != Outcome::kSymbol) break;
      *lane.out++ = code.symbol;
      pos += code.bits;
      if (pos > std::min(LastStart(size), until)) break;
      lane = CarriedLane::At(stream, pos, lane.out);
    }
  }
  n = static_cast<std::uint64_t>(lane.out - out);
}

}  // namespace hfm::decoding

#endif  // ZEP_CODEC_DECOMPRESS_WINDOWS_H_
