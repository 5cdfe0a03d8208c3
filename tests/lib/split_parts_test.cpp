// SPDX-License-Identifier: MIT
// Split files through the library's layer, with parts of 1000 bytes (the
// codec's test knob, reached through lib/layer.h): the buffer functions,
// the streams and the file functions write them and restore them, and a
// part missing, moved or cut off fails at every entry point.
#include <gtest/gtest.h>
#include <zep.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codec/huffman.h"
#include "lib/layer.h"
#include "test_support/temp_dir.h"
#include "test_support/text_like.h"
#include "tests/codec/huffman_test_peer.h"
#include "tests/lib/driving.h"

namespace {

using hfm::testing::Bytes;
using hfm::testing::kDecoder;
using hfm::testing::kEncoder;
using hfm::testing::ReadFile;
using hfm::testing::Result;
using hfm::testing::TempDir;
using hfm::testing::WriteFile;

// The tests derive their number of parts from it: an input of n bytes takes n / 1000 parts,
// rounded up.
constexpr std::uint32_t kPart = 1000;
// The first four bytes of a split file, which StartsWithBlock looks for.
constexpr std::uint8_t kBlockMarker[4] = {0x5A, 0x45, 0x02, 0x00};
// The first four bytes of the trailer that closes each part; Parts searches for them.
constexpr std::uint8_t kPartMarker[4] = {0x5A, 0x45, 0x03, 0x00};

void SmallParts(THuffman& codec) { HuffmanTestPeer::SetPartSize(codec, kPart); }

class SmallPartsTest : public ::testing::Test {
 protected:
  // The hook stays in force until it is replaced, so TearDown clears it and later tests get the
  // usual part size back.
  void SetUp() override { hfm::lib::SetCodecSetupForTesting(SmallParts); }
  void TearDown() override { hfm::lib::SetCodecSetupForTesting(nullptr); }

  // Room enough for parts of 1000 bytes, whose overheads the bound does
  // not count.
  static Result Compress(const Bytes& plain) {
    Result result;
    // For 10123 bytes this makes room for 21246. The vector is cut to the written size below, so
    // callers can compare it whole.
    result.bytes.resize(2 * plain.size() + 1000);
    std::size_t size = 0;
    result.code = zep_compress_buffer(plain.data(), plain.size(), result.bytes.data(),
                                      result.bytes.size(), &size, nullptr);
    result.bytes.resize(size);
    return result;
  }
};

bool StartsWithBlock(const Bytes& bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), kBlockMarker, 4) == 0;
}

// Reads eight bytes as a little-endian number, from the highest address down. The bytes E8 03
// followed by six zeros give 0x03E8, which is 1000. The caller makes sure that eight bytes follow.
std::uint64_t U64At(const Bytes& bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// The parts of a split file, each with its trailer: the trailer is where
// the marker stands whose MemberSize reaches back to the part's start.
std::vector<Bytes> Parts(const Bytes& split) {
  std::vector<Bytes> parts;
  // The block at the front takes 24 bytes, the same number that Join copies back.
  std::size_t start = 24;
  // A trailer takes 64 bytes. Stopping where fewer remain also keeps the read of the size at at +
  // 8 inside the file.
  for (std::size_t at = start; at + 64 <= split.size(); ++at) {
    // Compressed data may hold the four marker bytes by chance, so the stored size has to match
    // the distance from the part's start as well.
    if (std::memcmp(split.data() + at, kPartMarker, 4) == 0 && U64At(split, at + 8) == at - start) {
      parts.emplace_back(split.begin() + static_cast<std::ptrdiff_t>(start),
                         split.begin() + static_cast<std::ptrdiff_t>(at + 64));
      start = at + 64;
      // The loop's ++at then lands on the new start. A part from 24 with its trailer at 724 stores
      // 700 and ends at 788; at becomes 787, then 788.
      at = start - 1;
    }
  }
  return parts;
}

// Puts the parts behind the original block without changing it or their trailers, so what these
// say about the file no longer fits once the list has been altered.
Bytes Join(const Bytes& block, const std::vector<Bytes>& parts) {
  Bytes joined(block.begin(), block.begin() + 24);
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

TEST_F(SmallPartsTest, EveryEntryPointWritesAndRestoresSplitFiles) {
  const Bytes plain = hfm::testing::TextLike(10 * kPart + 123, 1);
  const Result buffer = Compress(plain);
  ASSERT_EQ(buffer.code, ZEP_OK) << zep_error_text(buffer.code);
  EXPECT_TRUE(StartsWithBlock(buffer.bytes));
  // 10 * 1000 + 123 bytes need eleven parts, the last one not full.
  EXPECT_EQ(Parts(buffer.bytes).size(), 11u);
  std::uint64_t announced = 0;
  EXPECT_EQ(zep_decompressed_size(buffer.bytes.data(), buffer.bytes.size(), &announced), ZEP_OK);
  EXPECT_EQ(announced, plain.size());

  // A stream does not know its total.
  const Result encoded = hfm::testing::RunStream(kEncoder, plain, 100, 333);
  ASSERT_EQ(encoded.code, ZEP_OK) << zep_error_text(encoded.code);
  EXPECT_TRUE(StartsWithBlock(encoded.bytes));
  EXPECT_EQ(zep_decompressed_size(encoded.bytes.data(), encoded.bytes.size(), &announced), ZEP_OK);
  EXPECT_EQ(announced, ZEP_SIZE_UNKNOWN);

  TempDir dir;
  WriteFile(dir.File("plain"), plain);
  ASSERT_EQ(zep_compress_file(dir.File("plain").c_str(), dir.File("file.hfm").c_str(), nullptr),
            ZEP_OK);
  const Bytes file = ReadFile(dir.File("file.hfm"));
  EXPECT_TRUE(StartsWithBlock(file));

  // Each writer's output goes through each reader, so a file from one entry point must be readable
  // by the others.
  for (const auto& [name, packed] :
       {std::pair{"buffer", buffer.bytes}, std::pair{"encoder", encoded.bytes},
        std::pair{"file", file}}) {
    SCOPED_TRACE(name);
    const Result restored = hfm::testing::DecompressBuffer(packed, plain.size());
    EXPECT_EQ(restored.code, ZEP_OK) << zep_error_text(restored.code);
    EXPECT_EQ(restored.bytes, plain);
    // Seven bytes at a time splits markers and trailers across calls; the other size gives the
    // whole input in one call.
    for (const std::size_t piece : {std::size_t{7}, packed.size()}) {
      const Result decoded = hfm::testing::RunStream(kDecoder, packed, piece, piece);
      EXPECT_EQ(decoded.code, ZEP_OK) << zep_error_text(decoded.code);
      EXPECT_EQ(decoded.bytes, plain);
    }
    WriteFile(dir.File("x.hfm"), packed);
    // The null options do not allow a replacement, so the file of the previous pass has to go. On
    // the first pass there is none, and the result is ignored.
    std::remove(dir.File("back").c_str());
    EXPECT_EQ(zep_decompress_file(dir.File("x.hfm").c_str(), dir.File("back").c_str(), nullptr),
              ZEP_OK);
    EXPECT_EQ(ReadFile(dir.File("back")), plain);
  }
}

TEST_F(SmallPartsTest, APartMissingMovedOrCutOffFailsEverywhere) {
  const Bytes plain = hfm::testing::TextLike(5 * kPart + 10, 2);
  const Bytes split = Compress(plain).bytes;
  const std::vector<Bytes> parts = Parts(split);
  // Fatal, because the edits below index and erase parts up to number 3.
  ASSERT_EQ(parts.size(), 6u);
  std::vector<Bytes> missing = parts;
  missing.erase(missing.begin() + 2);
  std::vector<Bytes> moved = parts;
  std::swap(moved[1], moved[2]);
  std::vector<Bytes> repeated = parts;
  // Puts a copy of the fourth part right before it, so that it comes twice in a row.
  repeated.insert(repeated.begin() + 3, parts[3]);
  std::vector<Bytes> last_gone = parts;
  last_gone.pop_back();
  struct Row {
    const char* name;
    Bytes bytes;
  };
  // Every part keeps its own bytes and trailer intact. Only the order or the number of parts is
  // wrong, so checking each part by itself would not be enough.
  const Row rows[] = {{"missing", Join(split, missing)},
                      {"moved", Join(split, moved)},
                      {"repeated", Join(split, repeated)},
                      {"last_gone", Join(split, last_gone)}};
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(dir.File("x.hfm"), row.bytes);
    EXPECT_EQ(zep_decompress_file(dir.File("x.hfm").c_str(), dir.File("back").c_str(), nullptr),
              ZEP_ERROR_DAMAGED);
    // Room for 10020 bytes. The repeated row could restore up to 6010, so a smaller buffer might
    // fail with ZEP_ERROR_OUTPUT_TOO_SMALL and hide the code under test.
    EXPECT_EQ(hfm::testing::DecompressBuffer(row.bytes, 2 * plain.size()).code, ZEP_ERROR_DAMAGED);
    EXPECT_EQ(hfm::testing::RunStream(kDecoder, row.bytes, 7, 1000).code, ZEP_ERROR_DAMAGED);
  }
}

}  // namespace
