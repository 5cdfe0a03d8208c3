// SPDX-License-Identifier: MIT
// Byte statistics and code construction: the tie-breaks decide every byte of
// a compressed file, and deep trees must still yield 16-bit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "codec/compress/code_lengths.h"
#include "codec/compress/code_tree.h"
#include "test_support/temp_dir.h"
#include "tests/codec/huffman_test_peer.h"

namespace {

using hfm::testing::Bytes;
using hfm::testing::TempDir;
using hfm::testing::ToBytes;
using Peer = HuffmanTestPeer;

// `code` is left-aligned in its 16 bits: {0xD000, 4} stands for the bits 1101. The defaulted
// comparison lets whole maps of codes be compared at once.
struct Code {
  std::uint16_t code;
  std::uint8_t length;
  bool operator==(const Code&) const = default;
};

// Runs Analyze and BuildCodes on `input` and returns the code table.
std::array<TCodeEntry, 256> BuildCodesFor(const Bytes& input) {
  TempDir dir;
  hfm::testing::WriteFile(dir.File("in"), input);
  THuffman h;
  EXPECT_TRUE(Peer::OpenFiles(h, dir.File("in"), dir.File("out")));
  EXPECT_TRUE(Peer::Analyze(h));
  EXPECT_TRUE(Peer::BuildCodes(h));
  EXPECT_EQ(Peer::Status(h), 0);
  EXPECT_EQ(h.GetResultMessage(), "");
  // `auto` copies the array, so the table outlives both the release below and `h` itself.
  auto table = Peer::CodeTable(h);
  Peer::ReleaseResources(h);
  return table;
}

// Values of length 0 have no code and are left out, so comparing the map with an expected one also
// proves that no other value received a code.
std::map<int, Code> CodesOf(const std::array<TCodeEntry, 256>& table) {
  std::map<int, Code> codes;
  for (int v = 0; v < 256; ++v) {
    if (table[v].Length != 0) codes[v] = {table[v].Code, table[v].Length};
  }
  return codes;
}

struct TieCase {
  const char* name;
  std::string input;
  std::map<int, Code> codes;
  friend void PrintTo(const TieCase& row, std::ostream* os) { *os << row.name; }
};

class TieBreakTest : public ::testing::TestWithParam<TieCase> {};

TEST_P(TieBreakTest, GivesTheDocumentedCodes) {
  EXPECT_EQ(CodesOf(BuildCodesFor(ToBytes(GetParam().input))), GetParam().codes);
}

// Trace of "abracadabra", with a=5, b=2, r=2, c=1, d=1: d and c merge first (d takes 0), and that
// node of weight 2 goes before r and b. It merges with r, then b (0) with the result (1), then a
// (0) with the rest (1). So a=0, b=10, r=111, d=1100, c=1101.
INSTANTIATE_TEST_SUITE_P(
    Examples, TieBreakTest,
    ::testing::Values(
        TieCase{"abracadabra",
                "abracadabra",
                {{'a', {0x0000, 1}},
                 {'b', {0x8000, 2}},
                 {'c', {0xD000, 4}},
                 {'d', {0xC000, 4}},
                 {'r', {0xE000, 3}}}},
        // The merged node goes before the equal-weight one.
        TieCase{"abcd",
                "abcd",
                {{'a', {0x4000, 2}}, {'b', {0x0000, 2}}, {'c', {0xC000, 2}}, {'d', {0x8000, 2}}}},
        // Equal weights: the higher byte value sorts first and gets 0.
        TieCase{"ab", "ab", {{'a', {0x8000, 1}}, {'b', {0x0000, 1}}}},
        TieCase{"abb", "abb", {{'a', {0x0000, 1}}, {'b', {0x8000, 1}}}},
        // A lone value gets the single bit 0.
        TieCase{"aaaa", "aaaa", {{'a', {0x0000, 1}}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CodeTest, AllByteValuesOnceGiveEightBitCodesInTreeOrder) {
  Bytes input(256);
  for (int v = 0; v < 256; ++v) input[v] = static_cast<std::uint8_t>(v);
  const auto table = BuildCodesFor(input);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(table[v].Length, 8) << v;
  // Merged nodes going before equal weights turn the order around at each level. In these samples
  // the top byte of the code is the value XOR 0x55: 0x80 gives 0xD5.
  const std::map<int, std::uint16_t> expected = {{0x00, 0x5500}, {0x01, 0x5400}, {0x7F, 0x2A00},
                                                 {0x80, 0xD500}, {0xFE, 0xAB00}, {0xFF, 0xAA00}};
  for (const auto& [v, code] : expected) EXPECT_EQ(table[v].Code, code) << v;
}

// The files are opened first, so that the analysis is the only step left out when BuildCodes
// refuses.
TEST(CodeTest, BuildCodesBeforeAnalyzeFailsWithStatus3) {
  TempDir dir;
  hfm::testing::WriteFile(dir.File("in"), ToBytes("abc"));
  THuffman h;
  ASSERT_TRUE(Peer::OpenFiles(h, dir.File("in"), dir.File("out")));
  EXPECT_FALSE(Peer::BuildCodes(h));
  EXPECT_EQ(Peer::Status(h), 3);
  EXPECT_EQ(h.GetResultMessage(), "L'analyse n'a pas été effectuée");
  Peer::ReleaseResources(h);
}

int CountNodes(const THuffNode* node) {
  return node == nullptr ? 0 : 1 + CountNodes(node->Left) + CountNodes(node->Right);
}

// "abracadabra" has 5 distinct values, hence 9 nodes; "aaaa" has one, hence a single node. The
// decoding tree differs here: for a lone value it has a left leaf under the root.
TEST(CodeTest, TreeHasTwoNMinusOneNodesAndLeafIsRootForOneValue) {
  for (const std::string input : {"abracadabra", "aaaa"}) {
    SCOPED_TRACE(input);
    TempDir dir;
    hfm::testing::WriteFile(dir.File("in"), ToBytes(input));
    THuffman h;
    ASSERT_TRUE(Peer::OpenFiles(h, dir.File("in"), dir.File("out")));
    ASSERT_TRUE(Peer::Analyze(h) && Peer::BuildCodes(h));
    const int n = Peer::SymbolCount(h);
    EXPECT_EQ(CountNodes(Peer::Root(h)), 2 * n - 1);
    Peer::ReleaseResources(h);
  }
}

// Counts 0 and 257 lie just outside the accepted range. With count 1 the very same node must come
// back, not a copy; it lives on the stack, so nothing here may free it.
TEST(CodeTest, BuildTreeRefusesEmptyListAndBadCounts) {
  THuffNode leaf{7, 1, nullptr, nullptr};
  EXPECT_EQ(hfm::BuildTree(nullptr, 1), nullptr);
  EXPECT_EQ(hfm::BuildTree(&leaf, 0), nullptr);
  EXPECT_EQ(hfm::BuildTree(&leaf, 257), nullptr);
  EXPECT_EQ(hfm::BuildTree(&leaf, 1), &leaf);
}

// Counts 1, 1, 2, 3, 5, ... for 18 values: the merge tree is 17 levels deep.
Bytes FibonacciInput(int values) {
  Bytes input;
  std::uint64_t a = 1, b = 1;
  for (int v = 0; v < values; ++v) {
    input.insert(input.end(), a, static_cast<std::uint8_t>(v));
    // The first k counts add up to the count two places further on, minus 1, so their merged node
    // is still among the two lightest and joins the next value. Each merge thus adds one level to
    // a single chain.
    const std::uint64_t next = a + b;
    a = b;
    b = next;
  }
  // Shuffling keeps the counts, and so the code lengths; the fixed seed repeats the same order on
  // each run.
  std::shuffle(input.begin(), input.end(), std::mt19937(1));
  return input;
}

// Independent exact minimum of sum(weight x length) over prefix codes with
// lengths at most 16: weights heaviest first take nondecreasing lengths; at
// each depth choose how many of the open slots become leaves.
std::uint64_t OptimalLimitedCost(std::vector<std::uint64_t> weights) {
  std::sort(weights.rbegin(), weights.rend());
  const int n = static_cast<int>(weights.size());
  constexpr std::uint64_t kInf = std::numeric_limits<std::uint64_t>::max();
  // best[i][a]: least cost with i leaves placed and a open slots at this depth.
  std::vector<std::vector<std::uint64_t>> best(n + 1, std::vector<std::uint64_t>(n + 1, kInf));
  // Depth 1 offers two slots. Slots beyond the number of leaves are of no use, so they are capped
  // at n, which also keeps the index inside the table.
  best[0][std::min(2, n)] = 0;
  for (int depth = 1; depth <= hfm::kMaxCodeLength; ++depth) {
    std::vector<std::vector<std::uint64_t>> next(n + 1, std::vector<std::uint64_t>(n + 1, kInf));
    for (int i = 0; i <= n; ++i) {
      for (int a = 0; a <= n; ++a) {
        // Unreached states are skipped; adding a weight to kInf would wrap around to a small cost.
        if (best[i][a] == kInf) continue;
        std::uint64_t cost = best[i][a];
        for (int c = 0; c <= a && i + c <= n; ++c) {
          // `cost` carries over from one c to the next, so each step adds just the newest leaf,
          // the next heaviest weight, at this depth.
          if (c > 0) cost += weights[i + c - 1] * static_cast<std::uint64_t>(depth);
          // A slot that is not a leaf opens two at the next depth, capped at the leaves still to
          // place.
          const int open = std::min(2 * (a - c), n - i - c);
          // A finished code is kept in column 0 and passes through later depths unchanged with c =
          // 0. A state with leaves left but no open slot is a dead end and is dropped.
          if (i + c == n) {
            next[n][0] = std::min(next[n][0], cost);
          } else if (open > 0) {
            next[i + c][open] = std::min(next[i + c][open], cost);
          }
        }
      }
    }
    best = next;
  }
  // For weights 2, 1, 1: one leaf at depth 1 costs 2 and leaves two slots at depth 2, where the
  // others add 2 each, 6 in all.
  return best[n][0];
}

struct DeepCase {
  const char* name;
  Bytes input;
  friend void PrintTo(const DeepCase& row, std::ostream* os) { *os << row.name; }
};

class DeepTreeTest : public ::testing::TestWithParam<DeepCase> {};

TEST_P(DeepTreeTest, LimitsLengthsOptimallyWithCanonicalCodes) {
  const auto table = BuildCodesFor(GetParam().input);
  std::array<std::uint32_t, 256> counts{};
  for (std::uint8_t byte : GetParam().input) ++counts[byte];
  std::vector<std::uint64_t> weights;
  std::uint64_t cost = 0;
  std::vector<std::pair<int, int>> by_length;  // (length, value)
  for (int v = 0; v < 256; ++v) {
    const std::uint32_t count = counts[v];
    if (count == 0) continue;
    weights.push_back(count);
    // A value that occurs must have a code. These two checks stop the test before the length is
    // used as a shift count.
    ASSERT_GE(table[v].Length, 1);
    ASSERT_LE(table[v].Length, 16);
    // Bits below the length must be 0: for length 3 the mask is 0x1FFF.
    EXPECT_EQ(table[v].Code & (0xFFFF >> table[v].Length), 0) << v;
    cost += std::uint64_t{count} * table[v].Length;
    by_length.push_back({table[v].Length, v});
  }
  // Costs are compared rather than lengths, since different sets of lengths can share the least
  // cost.
  EXPECT_EQ(cost, OptimalLimitedCost(weights));
  // Canonical: ordered by (length, value), codes strictly increase.
  std::sort(by_length.begin(), by_length.end());
  for (std::size_t i = 1; i < by_length.size(); ++i) {
    EXPECT_LT(table[by_length[i - 1].second].Code, table[by_length[i].second].Code);
  }
}

Bytes SteepTailInput() {
  // Counts halving from 2^19 down, then a tail of values seen once: about
  // 25 levels deep.
  Bytes input;
  std::mt19937 rng(7);
  for (int v = 0; v < 256; ++v) {
    // Value 0 occurs 2^19 = 524288 times and value 19 once, as do values 20 to 59; values from 60
    // on are absent.
    const std::size_t count = v < 20 ? std::size_t{1} << (19 - v) : (v < 60 ? 1u : 0u);
    input.insert(input.end(), count, static_cast<std::uint8_t>(v));
  }
  std::shuffle(input.begin(), input.end(), rng);
  return input;
}

INSTANTIATE_TEST_SUITE_P(Deep, DeepTreeTest,
                         ::testing::Values(DeepCase{"fibonacci18", FibonacciInput(18)},
                                           DeepCase{"fibonacci25", FibonacciInput(25)},
                                           DeepCase{"steep_tail", SteepTailInput()}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(CodeTest, SixteenLevelsAreNotLimited) {
  // 17 Fibonacci values make a tree of exactly 16 levels: nothing is limited.
  const auto table = BuildCodesFor(FibonacciInput(17));
  // The two values seen once share the deepest level, at exactly the allowed length, and the most
  // frequent value keeps a 1-bit code.
  EXPECT_EQ(table[0].Length, 16);
  EXPECT_EQ(table[1].Length, 16);
  EXPECT_EQ(table[16].Length, 1);
}

}  // namespace
