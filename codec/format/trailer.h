// SPDX-License-Identifier: MIT
// The integrity trailer that may follow a member's stream (codec/FORMAT.md):
// its layout, and the hashes it holds. A reader of the classic format stops
// once OriginalSize bytes are restored and never reads it.
#ifndef ZEP_CODEC_FORMAT_TRAILER_H_
#define ZEP_CODEC_FORMAT_TRAILER_H_

#define XXH_STATIC_LINKING_ONLY  // the hash states' layout, to keep them on the stack
#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace hfm {

inline constexpr std::size_t kTrailerSize = 40;
// "ZE", then the trailer's layout, 1. Read as a header, its bytes 2-3 are a
// version below 16: no member header starts so.
inline constexpr std::uint8_t kTrailerMarker[4] = {0x5A, 0x45, 0x01, 0x00};
// The original bytes are hashed a block at a time, so that ranges of them
// can be hashed apart, on several threads.
inline constexpr std::size_t kHashBlock = std::size_t{1} << 20;

struct Trailer {
  std::uint32_t original_size = 0;
  std::uint64_t member_size = 0;  // the member's bytes before its trailer
  std::uint64_t header_hash = 0;  // XXH3-64 of the header's HeaderSize bytes
  std::uint64_t data_hash = 0;    // of the original bytes, by BlockHasher
};

// Lays `trailer` at `out` (kTrailerSize bytes), its own hash last.
void WriteTrailer(std::uint8_t* out, const Trailer& trailer);

// The trailer at the start of `bytes`: nothing unless they begin with the
// marker and hold kTrailerSize bytes whose own hash matches.
std::optional<Trailer> ReadTrailer(std::span<const std::uint8_t> bytes);

// Whether `bytes` begin with the marker, or with a part of it that they end
// in: a trailer, perhaps cut short.
bool StartsLikeTrailer(std::span<const std::uint8_t> bytes);

// Where a whole trailer lies in `bytes`, or nothing.
std::optional<std::size_t> FindTrailer(std::span<const std::uint8_t> bytes);

std::uint64_t HeaderHash(std::span<const std::uint8_t> header);

// The data hash: the XXH3-64 of each kHashBlock bytes of the original (the
// last block shorter), then the XXH3-64 of those digests, each as 8 bytes
// little-endian. Bytes come in order, a piece at a time; a hasher of a range
// that starts on a block writes its blocks' digests into slots, which
// CombineDigests joins.
class BlockHasher {
 public:
  // Digests into `slots`, one a block, in order; with none, into the whole
  // hash that Finish returns.
  explicit BlockHasher(std::uint64_t* slots = nullptr);
  void Update(const std::uint8_t* data, std::size_t size);
  // Ends the last block. The data hash when no slots were given.
  std::uint64_t Finish();

 private:
  void EndBlock();

  XXH3_state_t block_;
  XXH3_state_t whole_;
  std::uint64_t* slots_;
  std::size_t in_block_ = 0;
};

std::uint64_t CombineDigests(const std::uint64_t* digests, std::size_t count);

}  // namespace hfm

#endif  // ZEP_CODEC_FORMAT_TRAILER_H_
