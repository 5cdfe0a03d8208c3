// SPDX-License-Identifier: MIT
// A table decoder given its stream in pieces, as the codec's reading gives
// it: shared by the tests and the fuzzers.
#ifndef ZEP_TEST_SUPPORT_FED_DECODING_H_
#define ZEP_TEST_SUPPORT_FED_DECODING_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/decompress/table_decoder.h"

namespace hfm::testing {

struct FedDecoding {
  std::vector<std::uint8_t> restored;
  bool stalled = false;      // starved with the whole stream given
  bool short_piece = false;  // a Next gave less than its room with bytes and room left
};

// Runs `decoder` (made for `size` stream bytes, nothing fed yet) to its end,
// feeding it `feed` bytes at a time, each piece in a buffer of exactly its
// size (the unused bytes of the one before, then the next ones), so that a
// read past a piece shows under ASan; restores into buffers of `room` bytes.
// REQUIRES: feed > 0, room > 0.
inline FedDecoding DecodeFed(TableDecoder& decoder, const std::uint8_t* stream, std::size_t size,
                             std::size_t feed, std::size_t room) {
  FedDecoding result;
  const auto out = std::make_unique<std::uint8_t[]>(room);
  std::unique_ptr<std::uint8_t[]> piece;
  std::size_t piece_size = 0;
  std::size_t given = 0;
  while (!decoder.finished()) {
    if (decoder.starved()) {
      const std::size_t carry = piece_size == 0 ? 0 : decoder.unused();
      const std::size_t more = std::min(feed, size - given);
      if (more == 0) {
        result.stalled = true;
        break;
      }
      auto next = std::make_unique<std::uint8_t[]>(carry + more);
      if (carry != 0) std::memcpy(next.get(), piece.get() + piece_size - carry, carry);
      std::memcpy(next.get() + carry, stream + given, more);
      given += more;
      piece = std::move(next);
      piece_size = carry + more;
      decoder.Feed(piece.get(), piece_size, given == size);
      continue;
    }
    const std::size_t n = decoder.Next(out.get(), room);
    if (n != room && !decoder.finished() && !decoder.starved()) result.short_piece = true;
    result.restored.insert(result.restored.end(), out.get(), out.get() + n);
  }
  return result;
}

}  // namespace hfm::testing

#endif  // ZEP_TEST_SUPPORT_FED_DECODING_H_
