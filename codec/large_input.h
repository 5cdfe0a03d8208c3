// SPDX-License-Identifier: MIT
// What a compression of a large file keeps from its first pass to its
// second (huffman_pieces.cpp).
#ifndef ZEP_CODEC_LARGE_INPUT_H_
#define ZEP_CODEC_LARGE_INPUT_H_

#include <cstddef>
#include <memory>

#include "codec/huffman.h"

struct THuffman::LargeInput {
  unsigned workers = 1;  // threads for both passes, the caller's included
  // With several workers, the input goes in ranges of `range` bytes, and
  // the first pass keeps each range's counts (256 per range), from which
  // the second knows where each range's codes start.
  std::size_t range = 0;
  std::size_t ranges = 0;
  std::unique_ptr<TCodeEntry[]> counts;
};

#endif  // ZEP_CODEC_LARGE_INPUT_H_
