// SPDX-License-Identifier: MIT
#include "codec/format/split.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

#include "codec/format/bytes.h"

namespace hfm {
namespace {

using format::GetU32;
using format::GetU64;
using format::PutU32;
using format::PutU64;

// What the block's own hash covers: the 16 bytes before it, marker included.
constexpr std::size_t kHashedSize = kBlockSize - 8;

}  // namespace

std::uint64_t WriteBlock(std::uint8_t* out, const LeadingBlock& block) {
  std::memcpy(out, kBlockMarker, sizeof kBlockMarker);
  PutU32(out + 4, block.part_size);
  PutU64(out + 8, block.total_size);
  const std::uint64_t own = XXH3_64bits(out, kHashedSize);
  PutU64(out + kHashedSize, own);
  return own;
}

std::optional<LeadingBlock> ReadBlock(std::span<const std::uint8_t> bytes) {
  // The size is tested first, so that neither the comparison nor the reads below pass the end of
  // `bytes`.
  if (bytes.size() < kBlockSize ||
      std::memcmp(bytes.data(), kBlockMarker, sizeof kBlockMarker) != 0) {
    return std::nullopt;
  }
  const std::uint8_t* at = bytes.data();
  LeadingBlock block;
  block.part_size = GetU32(at + 4);
  block.total_size = GetU64(at + 8);
  block.own = XXH3_64bits(at, kHashedSize);
  if (GetU64(at + kHashedSize) != block.own ||
      (block.total_size != kUnknownTotal && block.total_size <= block.part_size)) {
    return std::nullopt;
  }
  return block;
}

bool StartsLikeBlock(std::span<const std::uint8_t> bytes) {
  const std::size_t n = std::min(bytes.size(), sizeof kBlockMarker);
  // Empty input is not a match, though a comparison of zero bytes would call it equal.
  return n != 0 && std::memcmp(bytes.data(), kBlockMarker, n) == 0;
}

// Compares the trailer's claims with what the part really gave, then with this place in the chain,
// and last checks the part's size.
bool SplitPosition::Accepts(const PartTrailer& trailer, const Trailer& member) const {
  const Trailer& said = trailer.member;
  if (said.original_size != member.original_size || said.member_size != member.member_size ||
      said.header_hash != member.header_hash || said.data_hash != member.data_hash ||
      trailer.index != index_ || trailer.offset != offset_ || trailer.previous != previous_) {
    return false;
  }
  if (!trailer.last) return said.original_size == block_.part_size;
  // A stream too was split only once it held more than a part.
  return said.original_size != 0 && said.original_size <= block_.part_size &&
         (block_.total_size == kUnknownTotal ? index_ != 0
                                             : offset_ + said.original_size == block_.total_size);
}

// Checks nothing itself, so it belongs after an Accepts that returned true. The next part must
// then name this trailer's own hash as its previous one; the first part names the block's.
void SplitPosition::Advance(const PartTrailer& trailer) {
  ++index_;
  offset_ += trailer.member.original_size;
  previous_ = trailer.own;
}

}  // namespace hfm
