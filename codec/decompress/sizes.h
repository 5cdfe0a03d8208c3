// SPDX-License-Identifier: MIT
// How much of a file decompression holds at a time: pieces that stay in
// cache keep the loops fast, pieces rather than the whole file keep memory
// small whatever a header claims.
#ifndef ZEP_CODEC_DECOMPRESS_SIZES_H_
#define ZEP_CODEC_DECOMPRESS_SIZES_H_

#include <cstddef>

namespace hfm {

// The compressed file is read kLoadPiece bytes at a time, the first piece
// holding any header, with room before each for the bytes of a code that
// the previous piece cut.
inline constexpr std::size_t kLoadPiece = std::size_t{1} << 20;
inline constexpr std::size_t kCarryRoom = 4096;

// Restored bytes go to the file kWriteChunk bytes at a time.
inline constexpr std::size_t kWriteChunk = std::size_t{1} << 20;

}  // namespace hfm

#endif  // ZEP_CODEC_DECOMPRESS_SIZES_H_
