// SPDX-License-Identifier: MIT
// The integrity trailer that may follow a member's stream (codec/FORMAT.md):
// its two layouts, a member's own and a split file's part's, and the hashes
// they hold. A reader of the classic format stops once OriginalSize bytes
// are restored and never reads one.
#ifndef ZEP_CODEC_FORMAT_TRAILER_H_
#define ZEP_CODEC_FORMAT_TRAILER_H_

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
  friend bool operator==(const Trailer&, const Trailer&) = default;
};

// Lays `trailer` at `out` (kTrailerSize bytes), its own hash last.
void WriteTrailer(std::uint8_t* out, const Trailer& trailer);

// The trailer at the start of `bytes`: nothing unless they begin with the
// marker and hold kTrailerSize bytes whose own hash matches.
std::optional<Trailer> ReadTrailer(std::span<const std::uint8_t> bytes);

// The trailer of a part of a split file (format/split.h): a member's
// fields, then the part's place in the file, chained to the part before.
inline constexpr std::size_t kPartTrailerSize = 64;
// "ZE", then layout 3; as a header's version, below 16 too.
inline constexpr std::uint8_t kPartTrailerMarker[4] = {0x5A, 0x45, 0x03, 0x00};

struct PartTrailer {
  Trailer member;
  std::uint32_t index = 0;     // 0 for the first part
  bool last = false;           // no part follows
  std::uint64_t offset = 0;    // the original bytes of the parts before
  std::uint64_t previous = 0;  // the own hash of the part before, or the block's
  std::uint64_t own = 0;       // its own hash, set by ReadPartTrailer
};

// Lays `trailer` at `out` (kPartTrailerSize bytes); returns its own hash,
// written last.
std::uint64_t WritePartTrailer(std::uint8_t* out, const PartTrailer& trailer);

// The part trailer at the start of `bytes`, as ReadTrailer.
std::optional<PartTrailer> ReadPartTrailer(std::span<const std::uint8_t> bytes);

// Whether `bytes` begin with either trailer's marker, or with a part of one
// that they end in: a trailer, perhaps cut short.
bool StartsLikeTrailer(std::span<const std::uint8_t> bytes);

// Where a whole trailer of either layout lies in `bytes`, or nothing.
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
  BlockHasher(const BlockHasher&) = delete;
  BlockHasher& operator=(const BlockHasher&) = delete;
  void Update(const std::uint8_t* data, std::size_t size);
  // Ends the last block. The data hash when no slots were given.
  std::uint64_t Finish();

 private:
  void EndBlock();

  // Room for the hash library's two states, kept here rather than on the
  // heap; trailer.cpp checks that they fit, so that its header, linked
  // privately, stays out of those who include this one.
  static constexpr std::size_t kStateSize = 576;
  static constexpr std::size_t kStateAlign = 64;
  alignas(kStateAlign) unsigned char block_[kStateSize];
  alignas(kStateAlign) unsigned char whole_[kStateSize];
  std::uint64_t* slots_;
  std::size_t in_block_ = 0;
};

std::uint64_t CombineDigests(const std::uint64_t* digests, std::size_t count);

}  // namespace hfm

#endif  // ZEP_CODEC_FORMAT_TRAILER_H_
