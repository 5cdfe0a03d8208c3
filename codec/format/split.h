// SPDX-License-Identifier: MIT
// The split file (codec/FORMAT.md): an input of more original bytes than a
// header's OriginalSize holds, as a leading block and then checked members,
// its parts, each ending with a part trailer (format/trailer.h) that tells
// its place. The block's layout, and what a reader expects of each part.
#ifndef ZEP_CODEC_FORMAT_SPLIT_H_
#define ZEP_CODEC_FORMAT_SPLIT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "codec/format/trailer.h"

namespace hfm {

inline constexpr std::size_t kBlockSize = 24;
// "ZE", then layout 2. Read as a header, bytes 2-3 give version 2, which
// every classic reader refuses: none restores a split file's first part
// as if it were the whole.
inline constexpr std::uint8_t kBlockMarker[4] = {0x5A, 0x45, 0x02, 0x00};
// The original bytes of every part but the last: the most a header holds.
// An input of no more is one member, as it always was.
inline constexpr std::uint32_t kPartSize = UINT32_MAX;
// TotalSize when the writer did not know it: a stream.
inline constexpr std::uint64_t kUnknownTotal = UINT64_MAX;

struct LeadingBlock {
  std::uint32_t part_size = kPartSize;
  std::uint64_t total_size = kUnknownTotal;
  std::uint64_t own = 0;  // its own hash, which the first part chains to
};

// Lays `block` at `out` (kBlockSize bytes); returns its own hash.
std::uint64_t WriteBlock(std::uint8_t* out, const LeadingBlock& block);

// The block at the start of `bytes`: nothing unless they begin with the
// marker and hold kBlockSize bytes whose own hash matches, for a total that
// is unknown or more than one part.
std::optional<LeadingBlock> ReadBlock(std::span<const std::uint8_t> bytes);

// Whether `bytes` begin with the block's marker, or with as much of it as
// they hold.
bool StartsLikeBlock(std::span<const std::uint8_t> bytes);

// Where a reader stands in a split file: what the next part's trailer must
// say.
class SplitPosition {
 public:
  explicit SplitPosition(const LeadingBlock& block) : block_(block), previous_(block.own) {}

  // Whether `trailer`, ending a part whose header and stream gave `member`
  // (its sizes and hashes), is the next part's: the member's fields, the
  // index, the offset and the chain that this place expects, a whole part
  // unless the last, and the last where a known total ends.
  bool Accepts(const PartTrailer& trailer, const Trailer& member) const;
  // Moves past the part that `trailer` ended.
  void Advance(const PartTrailer& trailer);

  std::uint32_t index() const { return index_; }
  std::uint64_t offset() const { return offset_; }

 private:
  LeadingBlock block_;
  std::uint32_t index_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t previous_;
};

}  // namespace hfm

#endif  // ZEP_CODEC_FORMAT_SPLIT_H_
