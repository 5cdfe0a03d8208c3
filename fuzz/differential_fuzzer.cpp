// SPDX-License-Identifier: MIT
// The fast loops against the bit-at-a-time ones, over arbitrary trees,
// streams, limits and code tables: the table-driven decoder must restore the
// same bytes, count and outcome as the tree walk, the word-wise packer the
// same bytes and bit count, the fast histogram the same counts; and
// decoding and packing piece by piece the same as in one piece.
//
// Input: a decoding tree in preorder (a byte per node: 0 leaf, then its
// Symbol; 1 only a 0 child, 2 only a 1 child, 3 both), a flag byte, a 16-bit
// limit, a byte that shapes the decoding lanes (short lanes and small rooms,
// so that short streams reach every way lanes meet or not; or the usual
// lanes over the stream repeated to a few KiB), then the stream. The stream
// bytes are also packed and counted, under a code table derived from the
// flag byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/compress/histogram.h"
#include "codec/compress/pack.h"
#include "codec/decompress/table_decoder.h"
#include "codec/huffman.h"
#include "codec/reference/bitwise.h"
#include "fuzz/fuzz_support.h"
#include "test_support/fed_decoding.h"

namespace {

// Codes up to 255 bits long are in reach; a bound on nodes keeps runs fast.
constexpr int kMaxDepth = 260;
constexpr std::size_t kMaxNodes = 4096;

void CheckDecoding(const THuffNode* root, bool single_value, const std::uint8_t* stream,
                   std::size_t size, std::uint64_t limit, std::size_t piece,
                   const hfm::LaneShape& lanes) {
  const std::uint64_t room = std::min<std::uint64_t>(limit, 8 * std::uint64_t{size});
  std::vector<std::uint8_t> want(room);
  std::vector<std::uint8_t> got(room);
  const hfm::DecodeResult expected =
      hfm::DecodeBitwise(root, single_value, stream, size, want.data(), limit);
  const hfm::DecodeResult actual =
      hfm::DecodeByTable(root, single_value, stream, size, got.data(), limit, lanes);
  ZEP_FUZZ_CHECK(actual.restored == expected.restored);
  ZEP_FUZZ_CHECK(actual.left_tree == expected.left_tree);
  ZEP_FUZZ_CHECK(expected.restored == 0 ||
                 std::memcmp(got.data(), want.data(), expected.restored) == 0);

  // Piece by piece, into a buffer of exactly `piece` bytes.
  hfm::TableDecoder decoder(root, single_value, stream, size, limit, lanes);
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[piece]);
  std::uint64_t restored = 0;
  while (!decoder.finished()) {
    const std::size_t n = decoder.Next(buffer.get(), piece);
    ZEP_FUZZ_CHECK(n == piece || decoder.finished());
    ZEP_FUZZ_CHECK(restored + n <= expected.restored);
    ZEP_FUZZ_CHECK(n == 0 || std::memcmp(buffer.get(), want.data() + restored, n) == 0);
    restored += n;
  }
  ZEP_FUZZ_CHECK(restored == expected.restored);
  ZEP_FUZZ_CHECK(decoder.restored() == expected.restored);
  ZEP_FUZZ_CHECK(decoder.left_tree() == expected.left_tree);

  // The stream fed `piece` bytes at a time as well.
  hfm::TableDecoder fed(root, single_value, size, limit, lanes);
  const hfm::testing::FedDecoding result = hfm::testing::DecodeFed(fed, stream, size, piece, piece);
  ZEP_FUZZ_CHECK(!result.stalled);
  ZEP_FUZZ_CHECK(!result.short_piece);
  ZEP_FUZZ_CHECK(result.restored.size() == expected.restored);
  ZEP_FUZZ_CHECK(result.restored.empty() ||
                 std::memcmp(result.restored.data(), want.data(), result.restored.size()) == 0);
  ZEP_FUZZ_CHECK(fed.restored() == expected.restored);
  ZEP_FUZZ_CHECK(fed.left_tree() == expected.left_tree);
}

void CheckPackingAndCounts(const std::uint8_t* in, std::size_t size, std::uint8_t seed) {
  TCodeEntry table[256] = {};
  for (int v = 0; v < 256; ++v) {
    // Mostly short lengths, some of 0 and some past 16 when the seed says so.
    const unsigned mix = static_cast<unsigned>(v) * 2654435761u + seed * 40503u;
    table[v].Length =
        static_cast<std::uint8_t>((seed & 0x80) != 0 ? (mix >> 8) % 40 : (mix >> 8) % 17);
    table[v].Code = static_cast<std::uint16_t>(mix >> 16);
    table[v].Count = mix;
  }
  TCodeEntry counted[256];
  std::memcpy(counted, table, sizeof table);
  hfm::CountBytes(in, size, table);
  hfm::CountBytesFast(in, size, counted);
  for (int v = 0; v < 256; ++v) ZEP_FUZZ_CHECK(counted[v].Count == table[v].Count);

  const std::uint64_t bits = hfm::CountCodeBits(in, size, table);
  std::vector<std::uint8_t> want(bits / 8 + 1, 0);
  ZEP_FUZZ_CHECK(hfm::PackBitwise(in, size, table, want.data()) == bits);
  for (const hfm::PackLoop loop : {hfm::PackLoop::kPortable, hfm::PackLoop::kWide}) {
    if (!hfm::CanPackWith(loop)) continue;
    std::vector<std::uint8_t> got(bits / 8 + hfm::kPackSlack, 0xA5);
    const hfm::Packer packer(table, loop);
    ZEP_FUZZ_CHECK(packer.Pack(in, size, got.data()) == bits);
    ZEP_FUZZ_CHECK(std::memcmp(got.data(), want.data(), want.size()) == 0);

    // In two pieces, the second going on from the first's partial last byte.
    const std::size_t split = size == 0 ? 0 : seed % (size + 1);
    std::vector<std::uint8_t> pieces(bits / 8 + hfm::kPackSlack, 0x5A);
    pieces[0] = 0;
    const std::uint64_t first = packer.Pack(in, split, pieces.data());
    const std::uint64_t second =
        packer.Pack(in + split, size - split, pieces.data() + first / 8, first % 8);
    ZEP_FUZZ_CHECK(first / 8 * 8 + second == bits);
    ZEP_FUZZ_CHECK(std::memcmp(pieces.data(), want.data(), want.size()) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hfm::fuzz::TreeReader reader(data, size, kMaxDepth, kMaxNodes);
  const THuffNode* root = reader.AnyTree();
  const std::uint8_t flags = reader.Next();
  std::uint64_t limit = reader.Next();
  limit |= std::uint64_t{reader.Next()} << 8;
  // Now and then no limit at all: the stream decides where decoding ends.
  if (flags & 0x40) limit = UINT32_MAX;
  // Lanes of 64 to 512 bits and rooms of 16 to 2048 bytes; the usual shape
  // when both top bits are set.
  const std::uint8_t shape = reader.Next();
  hfm::LaneShape lanes;
  if ((shape & 0xC0) != 0xC0) {
    lanes.least_span = 64u * (1u + (shape & 7u));
    lanes.lane_room = std::size_t{16} << ((shape >> 3) & 7u);
  }
  const std::size_t at = reader.at();
  const std::size_t given = size - at;
  // With the usual shape and bit 0 of its byte, the stream repeated to 4 to
  // 11 KiB: streams that long get the tables that short ones never do
  // (wider first levels, several codes an entry).
  std::size_t stream_size = given;
  if ((shape & 0xC1) == 0xC1 && given != 0) {
    const std::size_t least = (std::size_t{4} + ((shape >> 1) & 7u)) << 10;
    stream_size = (least + given - 1) / given * given;
  }
  // A buffer of the stream's own size, so that a read past it shows.
  const std::unique_ptr<std::uint8_t[]> stream(new std::uint8_t[stream_size]);
  for (std::size_t i = 0; i < stream_size; i += given)
    std::memcpy(stream.get() + i, data + at, given);

  const std::size_t piece = 1 + ((flags >> 1) & 0x1F) * 37;
  CheckDecoding(root, (flags & 1) != 0, stream.get(), stream_size, limit, piece, lanes);
  CheckPackingAndCounts(stream.get(), given, flags);
  return 0;
}
