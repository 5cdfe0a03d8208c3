// SPDX-License-Identifier: MIT
// Compression end to end: round trips, sizes and result messages.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <random>

#include "codec/messages.h"
#include "test_support/temp_dir.h"
#include "tests/codec/huffman_test_peer.h"

namespace {

using hfm::testing::Bytes;
using hfm::testing::ReadFile;
using hfm::testing::TempDir;
using hfm::testing::ToBytes;
using hfm::testing::WriteFile;

// The range includes both ends, so alphabet must lie in 1 to 256: 2 yields only 0 and 1. The fixed
// seed repeats the same input on each run.
Bytes RandomBytes(std::size_t size, int alphabet, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, alphabet - 1);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(pick(rng));
  return bytes;
}

// Counts of 1, 1, 2, 3, 5 and so on make each Huffman merge take in the previous subtree, so the
// tree is a chain whose longest code has values - 1 bits: 17 for 18 values and 29 for 30, both
// past the 16 code bits a record holds.
Bytes Fibonacci(int values) {
  Bytes input;
  std::uint64_t a = 1, b = 1;
  for (int v = 0; v < values; ++v) {
    input.insert(input.end(), a, static_cast<std::uint8_t>(0x40 + v));
    const std::uint64_t next = a + b;
    a = b;
    b = next;
  }
  // Shuffling keeps the counts, hence the tree's depth, while mixing long and short codes.
  std::shuffle(input.begin(), input.end(), std::mt19937(3));
  return input;
}

// Equal counts for 256 values give a balanced tree of 8-bit codes, so the stream gains nothing
// over the input.
Bytes AllValues(int repeat) {
  Bytes input;
  for (int r = 0; r < repeat; ++r) {
    for (int v = 0; v < 256; ++v) input.push_back(static_cast<std::uint8_t>(v));
  }
  return input;
}

struct RoundTripCase {
  const char* name;
  Bytes input;
  friend void PrintTo(const RoundTripCase& row, std::ostream* os) { *os << row.name; }
};

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// Restores the input exactly; the file is HeaderSize + floor(B / 8) + 1 bytes
// and the messages carry the sizes.
TEST_P(RoundTripTest, RestoresTheInputAndReportsSizes) {
  const Bytes& input = GetParam().input;
  TempDir dir;
  const std::string in = dir.File("in"), packed = dir.File("in.hfm"), out = dir.File("out");
  WriteFile(in, input);

  THuffman compressor;
  ASSERT_TRUE(compressor.Compress(in, packed)) << compressor.GetResultMessage();
  const Bytes file = ReadFile(packed);
  const std::uint16_t header_size = static_cast<std::uint16_t>(file[0] | file[1] << 8);
  std::array<std::uint64_t, 256> counts{};
  for (std::uint8_t byte : input) ++counts[byte];
  // Skips nine fixed bytes and the name, whose length is the byte at offset 8, to reach the record
  // count.
  std::size_t at = 9u + file[8];
  const int records = file[at] | file[at + 1] << 8;
  at += 2;
  std::uint64_t bits = 0;
  for (int r = 0; r < records; ++r) {
    bits += counts[file[at]] * file[at + 1];
    // A record is the value, the code length and the code, which takes a second byte only from 9
    // bits on.
    at += file[at + 1] >= 9 ? 4 : 3;
  }
  EXPECT_EQ(at, header_size);
  // Eight 1-bit codes fill one byte exactly, yet 8 / 8 + 1 still expects two.
  EXPECT_EQ(file.size(), header_size + bits / 8 + 1);
  EXPECT_EQ(compressor.GetResultMessage(), hfm::RatioMessage(packed, file.size(), input.size()));

  THuffman decompressor;
  ASSERT_TRUE(decompressor.Decompress(packed, out)) << decompressor.GetResultMessage();
  EXPECT_EQ(ReadFile(out), input);
  EXPECT_EQ(decompressor.GetResultMessage(),
            "Fichier décompressé en " + std::to_string(input.size()) + " octets");
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RoundTripTest,
    ::testing::Values(
        RoundTripCase{"one_byte", {0x00}}, RoundTripCase{"one_value", Bytes(1000, 0xFF)},
        RoundTripCase{"two_values", RandomBytes(999, 2, 1)},
        RoundTripCase{"all_values", AllValues(3)}, RoundTripCase{"deep_tree", Fibonacci(18)},
        RoundTripCase{"deeper_tree", Fibonacci(30)},
        RoundTripCase{"random_64k", RandomBytes(65536, 256, 2)},
        // Written in several pieces both ways.
        RoundTripCase{"random_3m", RandomBytes(3 << 20, 256, 4)},
        RoundTripCase{"one_value_3m", Bytes(3 << 20, 'x')},
        RoundTripCase{
            "text",
            ToBytes(std::string("Le vif zéphyr jubile sur les kumquats du clown gracieux. "))}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CompressTest, EmptyInputFailsWithStatus4AndLeavesNoOutput) {
  TempDir dir;
  WriteFile(dir.File("empty"), {});
  THuffman h;
  EXPECT_FALSE(h.Compress(dir.File("empty"), dir.File("out")));
  EXPECT_EQ(HuffmanTestPeer::Status(h), 4);
  EXPECT_EQ(h.GetResultMessage(), "Fichier d'entrée vide : pas de compression effectuée");
  EXPECT_FALSE(std::filesystem::exists(dir.File("out")));
}

TEST(CompressTest, AbbReportsGrowthOf733Percent) {
  TempDir dir;
  WriteFile(dir.File("abb.txt"), ToBytes("abb"));
  THuffman h;
  ASSERT_TRUE(h.Compress(dir.File("abb.txt"), dir.File("abb.txt.hfm")));
  // The header takes 9 fixed bytes, 7 for the name, 2 for the count and 3 for each of two records:
  // 24. Three 1-bit codes add one byte. That is 22 bytes more than the original 3, and 2200 / 3 is
  // 733.
  EXPECT_EQ(
      h.GetResultMessage(),
      dir.File("abb.txt.hfm") + " augmenté (entête volumineux) de 733 % par rapport à l'original");
  EXPECT_EQ(HuffmanTestPeer::PackedSize(h), 25u);
}

TEST(CompressTest, RatioMessageTakesTheIntegerPartWithoutOverflow) {
  const struct {
    std::uint64_t packed, original;
    std::string expected;
  } rows[] = {
      {555, 1000, "o compressé de 45 % par rapport à l'original"},
      {1555, 1000, "o augmenté (entête volumineux) de 55 % par rapport à l'original"},
      {1000, 1000, "o compressé de 0 % par rapport à l'original"},
      {1001, 1000, "o augmenté (entête volumineux) de 0 % par rapport à l'original"},
      // 100 x 50,000,000 needs more than 32 bits.
      {50000000, 60000000, "o compressé de 17 % par rapport à l'original"},
      {4294968585ull, 4294967295ull,
       "o augmenté (entête volumineux) de 0 % par rapport à l'original"},
  };
  // The fraction is dropped from 100 x packed / original before the distance to 100 is taken: 555
  // of 1000 gives 55, so 45 and not 44. The wording follows the sizes, so 1001 against 1000 is a
  // growth of 0 %. In the last row, 4294968585 cut to 32 bits would be 1289 and look like a
  // compression.
  for (const auto& row : rows) {
    EXPECT_EQ(hfm::RatioMessage("o", row.packed, row.original), row.expected);
  }
}

}  // namespace
