// SPDX-License-Identifier: MIT
// How much of a file compression holds at a time: pieces that stay in cache
// keep the loops fast, pieces rather than the whole file keep memory small.
#ifndef ZEP_CODEC_COMPRESS_SIZES_H_
#define ZEP_CODEC_COMPRESS_SIZES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codec/compress/pack.h"
#include "codec/format/header.h"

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

// Files from 1 MiB on are not held whole: each pass reads them a piece at a
// time (passes_in_pieces.h); smaller ones are read whole once and counted
// kReadPiece bytes at a time, so that the observer hears of each.
inline constexpr std::size_t kPiecesFrom = std::size_t{1} << 20;
inline constexpr std::size_t kReadPiece = std::size_t{1} << 20;
// From 4 MiB on, both passes spread over the workers; below, starting
// threads costs more than they save.
inline constexpr std::size_t kThreadsFrom = std::size_t{4} << 20;
// Pieces read, counted and packed by each worker: 256 KiB stay in cache
// between the read and the count (pieces of a MiB took 2-7% longer), and
// the codes are still in cache when written.
inline constexpr std::size_t kCountPiece = std::size_t{256} << 10;
inline constexpr std::size_t kPackPiece = std::size_t{256} << 10;

// A stream to compress is held in memory up to this size, then on disk.
inline constexpr std::uint64_t kHoldInMemory = std::uint64_t{64} << 20;

}  // namespace hfm

#endif  // ZEP_CODEC_COMPRESS_SIZES_H_
