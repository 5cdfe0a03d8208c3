// SPDX-License-Identifier: MIT
// Every entry point of libzep over the same inputs: the buffer functions
// and the streams, fed and drained in pieces of every size, write the bytes
// that THuffman writes for hfm's standard input, and each restores them.
#include <gtest/gtest.h>
#include <zep.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "codec/huffman.h"
#include "test_support/temp_dir.h"
#include "test_support/text_like.h"
#include "tests/lib/driving.h"

namespace {

using hfm::testing::Bytes;
using hfm::testing::kDecoder;
using hfm::testing::kEncoder;
using hfm::testing::ReadFile;
using hfm::testing::Result;
using hfm::testing::TempDir;
using hfm::testing::WriteFile;

Bytes RandomBytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// Counts that grow as Fibonacci's numbers: a merge tree deeper than a code
// may be, whose lengths are limited.
Bytes DeepTree() {
  Bytes bytes;
  std::uint32_t a = 1;
  std::uint32_t b = 1;
  for (int value = 0; value < 20; ++value) {
    bytes.insert(bytes.end(), a, static_cast<std::uint8_t>(value));
    const std::uint32_t next = a + b;
    a = b;
    b = next;
  }
  return bytes;
}

// What hfm writes for these bytes on its standard input: THuffman with the
// trailer and no stored name.
Bytes AsTheProgramsWrite(const Bytes& bytes) {
  TempDir dir;
  WriteFile(dir.File("plain"), bytes);
  THuffman codec;
  codec.SetIntegrityTrailer(true);
  codec.SetStoredName("");
  EXPECT_TRUE(codec.Compress(dir.File("plain"), dir.File("plain.hfm"))) << codec.GetResultMessage();
  return ReadFile(dir.File("plain.hfm"));
}

// How a stream is fed and drained.
struct Pieces {
  const char* name;
  std::size_t feed;
  std::size_t take;
};

constexpr std::size_t kWhole = SIZE_MAX;
constexpr Pieces kPieces[] = {
    {"feed_1_take_1", 1, 1},
    {"feed_7_take_3", 7, 3},
    {"feed_64k_take_1m", 64 << 10, 1 << 20},
    {"whole_take_1m", kWhole, 1 << 20},
    {"whole_take_7", kWhole, 7},
};

struct InputRow {
  const char* name;
  Bytes bytes;
  unsigned threads;
};

// Shown by name: gtest would print the row's padding, which holds nothing
// defined.
void PrintTo(const InputRow& row, std::ostream* out) { *out << row.name; }

class EntryPointsTest : public ::testing::TestWithParam<InputRow> {};

TEST_P(EntryPointsTest, WriteWhatTheProgramsWriteAndRestoreIt) {
  const InputRow& row = GetParam();
  zep_options* options = zep_options_create();
  ASSERT_EQ(zep_options_set_threads(options, row.threads), ZEP_OK);
  const Bytes packed = AsTheProgramsWrite(row.bytes);

  const Result buffer = hfm::testing::CompressBuffer(row.bytes, options);
  EXPECT_EQ(buffer.code, ZEP_OK) << zep_error_text(buffer.code);
  EXPECT_EQ(buffer.bytes, packed);
  std::uint64_t announced = 0;
  EXPECT_EQ(zep_decompressed_size(packed.data(), packed.size(), &announced), ZEP_OK);
  EXPECT_EQ(announced, row.bytes.size());
  const Result restored = hfm::testing::DecompressBuffer(packed, SIZE_MAX, options);
  EXPECT_EQ(restored.code, ZEP_OK) << zep_error_text(restored.code);
  EXPECT_EQ(restored.bytes, row.bytes);

  for (const Pieces& pieces : kPieces) {
    // Byte by byte, a large input takes minutes and tells nothing more.
    if (row.bytes.size() > (64 << 10) && std::min(pieces.feed, pieces.take) < 4096) continue;
    SCOPED_TRACE(pieces.name);
    const Result encoded =
        hfm::testing::RunStream(kEncoder, row.bytes, pieces.feed, pieces.take, options);
    EXPECT_EQ(encoded.code, ZEP_OK) << zep_error_text(encoded.code);
    EXPECT_EQ(encoded.bytes, packed);
    const Result decoded =
        hfm::testing::RunStream(kDecoder, packed, pieces.feed, pieces.take, options);
    EXPECT_EQ(decoded.code, ZEP_OK) << zep_error_text(decoded.code);
    EXPECT_EQ(decoded.bytes, row.bytes);
  }
  zep_options_free(options);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, EntryPointsTest,
    ::testing::Values(InputRow{"one_byte", {0x41}, 0},
                      InputRow{"one_value_repeated", Bytes(5000, 0x7f), 0},
                      InputRow{"two_values", {1, 2, 2, 1, 1, 1, 2}, 0},
                      InputRow{"all_values", RandomBytes(4096, 1), 0},
                      InputRow{"deep_tree", DeepTree(), 0},
                      InputRow{"text_64k", hfm::testing::TextLike(64 << 10, 2), 0},
                      InputRow{"random_past_1m", RandomBytes((1 << 20) + 5, 3), 0},
                      InputRow{"text_5m_three_threads", hfm::testing::TextLike(5 << 20, 4), 3}),
    [](const auto& row) { return std::string(row.param.name); });

// Members put end to end, one classic and one checked, come back one after
// the other through the buffer and the decoder alike.
TEST(EntryPointsTest, RestoreMembersOneAfterTheOther) {
  const Bytes first = hfm::testing::TextLike(3000, 5);
  const Bytes second = RandomBytes(2000, 6);
  zep_options* classic = zep_options_create();
  ASSERT_EQ(zep_options_set_trailer(classic, 0), ZEP_OK);
  Bytes packed = hfm::testing::CompressBuffer(first, classic).bytes;
  const Bytes checked = hfm::testing::CompressBuffer(second).bytes;
  packed.insert(packed.end(), checked.begin(), checked.end());
  zep_options_free(classic);
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());

  // Only the first member's size is announced.
  std::uint64_t announced = 0;
  EXPECT_EQ(zep_decompressed_size(packed.data(), packed.size(), &announced), ZEP_OK);
  EXPECT_EQ(announced, first.size());
  EXPECT_EQ(hfm::testing::DecompressBuffer(packed, both.size()).bytes, both);
  EXPECT_EQ(hfm::testing::DecompressBuffer(packed, both.size() - 1).code,
            ZEP_ERROR_OUTPUT_TOO_SMALL);
  const Result decoded = hfm::testing::RunStream(kDecoder, packed, 100, 4096);
  EXPECT_EQ(decoded.code, ZEP_OK) << zep_error_text(decoded.code);
  EXPECT_EQ(decoded.bytes, both);
}

}  // namespace
