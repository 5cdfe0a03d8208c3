// SPDX-License-Identifier: MIT
// Decoding in segments against the bit-at-a-time walk, over arbitrary trees
// that no bit leaves, streams, limits and small segments: the same bytes and
// count, reads in order (or, of a file, where each segment lies) and within
// the stream, writes no longer than a chunk, the observer told after each
// write; where the last code ends, and the bytes read past it given back.
//
// Input: a layout byte (bits 0-1 the threads, bit 2 no limit, bits 3-7 the
// first piece), a segment size byte, a room byte (bits 0-6, 0: the segments'
// own; bit 7 a stream of unknown size, as from a pipe), a 16-bit limit, then the tree in preorder
// (a byte per node: odd an inner node with both children, even a leaf whose Symbol is the next
// byte), then the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "codec/decompress/on_threads.h"
#include "codec/decompress/sizes.h"
#include "codec/decompress/table_decoder.h"
#include "codec/reference/bitwise.h"
#include "fuzz/fuzz_support.h"

namespace {

// Codes up to 64 bits, longer than the segments; a bound on nodes keeps runs
// fast.
constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxNodes = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hfm::fuzz::TreeReader reader(data, size, kMaxDepth, kMaxNodes);
  const std::uint8_t layout_byte = reader.Next();
  const std::size_t piece = 1 + reader.Next();
  const std::size_t room = reader.Next();
  std::uint64_t limit = reader.Next();
  limit |= std::uint64_t{reader.Next()} << 8;
  if (layout_byte & 4) limit = UINT32_MAX;
  const THuffNode* root = reader.FullTree();
  const std::size_t at = reader.at();
  const std::size_t stream_size = size - at;
  const std::size_t first = std::min<std::size_t>(layout_byte >> 3, stream_size);
  // The room's top bit: a stream whose size is not known, as from a pipe.
  const bool size_known = (room & 0x80) == 0;
  const hfm::SegmentLayout layout = {static_cast<unsigned>(layout_byte & 3), piece, room & 0x7F,
                                     size_known};

  const std::uint64_t most = std::min<std::uint64_t>(limit, 8 * std::uint64_t{stream_size});
  std::vector<std::uint8_t> want(most);
  const hfm::DecodeResult expected =
      hfm::DecodeBitwise(root, false, data + at, stream_size, want.data(), limit);
  ZEP_FUZZ_CHECK(!expected.left_tree);

  // A file's segments are read in order, or each where it lies by the
  // thread that decodes it; both decode the same.
  for (const bool at_offsets : {false, true}) {
    if (at_offsets && !size_known) break;
    // The first piece in a buffer of its own size, so that a read past it
    // shows.
    const std::unique_ptr<std::uint8_t[]> head(new std::uint8_t[first]);
    if (first != 0) std::memcpy(head.get(), data + at, first);
    std::size_t given = first;
    std::vector<std::uint8_t> got;
    std::uint64_t told = 0;
    std::vector<std::uint8_t> rest;
    hfm::SegmentIo io = {[&](std::uint8_t* to, std::size_t& count) {
                           if (!size_known) count = std::min(count, stream_size - given);
                           ZEP_FUZZ_CHECK(given + count <= stream_size);
                           std::memcpy(to, data + at + given, count);
                           given += count;
                           return true;
                         },
                         [&](const std::uint8_t* from, std::size_t count) {
                           ZEP_FUZZ_CHECK(count <= hfm::kWriteChunk);
                           ZEP_FUZZ_CHECK(told == got.size());
                           got.insert(got.end(), from, from + count);
                           return true;
                         },
                         [&](std::uint64_t restored) {
                           ZEP_FUZZ_CHECK(restored == got.size());
                           told = restored;
                           return true;
                         },
                         [&](const std::uint8_t* from, std::size_t count) {
                           rest.insert(rest.end(), from, from + count);
                         }};
    std::mutex reading;  // reads at offsets come from several threads at once
    if (at_offsets) {
      io.read = nullptr;
      io.rest = nullptr;
      io.read_at = [&](std::uint8_t* to, std::size_t count, std::uint64_t offset) {
        const std::lock_guard<std::mutex> lock(reading);
        ZEP_FUZZ_CHECK(offset >= first && offset + count <= stream_size);
        std::memcpy(to, data + at + offset, count);
        given += count;
        return true;
      };
    }
    // Of a stream of unknown size, the segments are sized by a guess.
    const hfm::SegmentResult result = hfm::DecodeOnThreads(
        root, size_known ? stream_size : stream_size / 3 + 1, limit, head.get(), first, io, layout);
    ZEP_FUZZ_CHECK(result.outcome == hfm::SegmentOutcome::kDecoded);
    ZEP_FUZZ_CHECK(result.restored == expected.restored);
    ZEP_FUZZ_CHECK(got.size() == expected.restored);
    ZEP_FUZZ_CHECK(got.empty() || std::memcmp(got.data(), want.data(), got.size()) == 0);
    // The last code ends where one decoder's does, and what was read from its
    // piece on is given back, in order.
    if (result.restored == limit) {
      hfm::TableDecoder one(root, false, data + at, stream_size, limit);
      std::vector<std::uint8_t> sink(4096);
      while (!one.finished()) one.Next(sink.data(), sink.size());
      ZEP_FUZZ_CHECK(result.end_bit == one.position());
    }
    if (at_offsets) continue;  // a file: nothing to give back
    ZEP_FUZZ_CHECK(result.rest_from + rest.size() == given);
    ZEP_FUZZ_CHECK(rest.empty() ||
                   std::memcmp(rest.data(), data + at + result.rest_from, rest.size()) == 0);
  }
  return 0;
}
