// SPDX-License-Identifier: MIT
// How much of a file the two operations hold at a time. Pieces that stay in
// cache keep the loops fast; pieces of a file, not the whole, keep memory
// small.
#ifndef ZEP_CODEC_PIECES_H_
#define ZEP_CODEC_PIECES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codec/format.h"
#include "codec/kernels/pack.h"

namespace hfm {

// Compression hands its image to the file in pieces, so that the image stays
// small and in cache: it reads and packs the input kPackSlice bytes at a
// time and writes once kFlushAt bytes are ready.
inline constexpr std::size_t kPackSlice = std::size_t{64} << 10;
inline constexpr std::size_t kFlushAt = std::size_t{512} << 10;

// Size of a compression's output image: the largest header, the bytes that
// wait for a write, and one slice at 16 bits per byte, the most a code takes
// (even should the input have changed since it was counted); then the byte
// of the last bits and the packer's slack.
constexpr std::size_t ImageSize(std::uint32_t original_size) {
  const std::size_t waiting = std::min<std::size_t>(kFlushAt, 2 * std::size_t{original_size});
  const std::size_t slice = std::min<std::size_t>(kPackSlice, original_size);
  return format::kMaxHeaderSize + waiting + 2 * slice + 1 + kPackSlack;
}

// Decompression reads the file in pieces of kLoadPiece bytes, the first
// holding any header, with room before them for the bytes of a code that
// the previous piece cut.
inline constexpr std::size_t kLoadPiece = std::size_t{1} << 20;
inline constexpr std::size_t kCarryRoom = 4096;

// Restored bytes go to the file kWriteChunk bytes at a time.
inline constexpr std::size_t kWriteChunk = std::size_t{1} << 20;

}  // namespace hfm

#endif  // ZEP_CODEC_PIECES_H_
