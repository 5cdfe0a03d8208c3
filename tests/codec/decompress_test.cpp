// SPDX-License-Identifier: MIT
// Decompression of sound, foreign and damaged ".hfm" files: each gets its
// status and French message, and never more bytes than announced.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/decompress/decode_tree.h"
#include "codec/messages.h"
#include "codec/status.h"
#include "test_support/temp_dir.h"
#include "tests/codec/hfm_builder.h"
#include "tests/codec/huffman_test_peer.h"

namespace {

using hfm::testing::Bytes;
using hfm::testing::HfmBuilder;
using hfm::testing::HfmRecord;
using hfm::testing::ReadFile;
using hfm::testing::TempDir;
using hfm::testing::ToBytes;
using hfm::testing::WriteFile;

// a = 0, b = 10, c = 11.
HfmBuilder ThreeSymbols(std::uint32_t original_size, Bytes stream) {
  // `original_size` is only what the header announces; it is not derived from `stream`, so a row
  // can announce more than its stream holds. The codes fill the tree, so no bit can leave it.
  HfmBuilder b;
  b.original_size = original_size;
  b.records = {{'a', 1, 0x0000}, {'b', 2, 0x8000}, {'c', 2, 0xC000}};
  b.stream = std::move(stream);
  return b;
}

// Takes the builder by value and returns the changed copy, so that a row can be written as one
// expression. The row decoding_starts_at_header_size uses it to set header_size one byte short of
// the whole file: 0xFF is skipped, and the first bit of 0x00 gives 'a', where 0xFF would have
// given 'c'.
template <class F>
HfmBuilder With(HfmBuilder b, F change) {
  change(b);
  return b;
}

Bytes Join(Bytes bytes, const Bytes& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

// Callers pass a size below that of `bytes`; a larger one would pad with zeros instead of cutting.
Bytes Cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// A row with status 0 needs its message spelled out, as it names the size; most failures can leave
// it empty and get the text of their status.
struct DamageCase {
  const char* name;
  Bytes file;
  int status;
  Bytes restored;            // decoded; a failure keeps none of it
  std::string message = {};  // default: the status text
  friend void PrintTo(const DamageCase& row, std::ostream* os) { *os << row.name; }
};

class DecompressTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DecompressTest, GivesStatusMessageAndOutput) {
  const DamageCase& row = GetParam();
  TempDir dir;
  WriteFile(dir.File("in.hfm"), row.file);
  THuffman h;
  // Decompress must return true for status 0 alone, so the return value and the status are checked
  // against each other.
  EXPECT_EQ(h.Decompress(dir.File("in.hfm"), dir.File("out")), row.status == 0);
  EXPECT_EQ(HuffmanTestPeer::Status(h), row.status);
  std::string message = row.message;
  if (message.empty()) message = hfm::StatusText(static_cast<hfm::Status>(row.status));
  EXPECT_EQ(h.GetResultMessage(), message);
  if (row.status == 0) {
    EXPECT_EQ(ReadFile(dir.File("out")), row.restored);
  } else {
    // After a failure no output file may remain, even when some bytes were decoded. How many there
    // were shows in the message of a cut stream, not in a file.
    EXPECT_FALSE(std::filesystem::exists(dir.File("out")));
  }
}

// These bytes are fixed rather than made by HfmBuilder, so a change to the builder cannot shift
// them. The Damaged rows cut this array at positions inside given fields; changing its layout, or
// the length of the name in it, would move those cuts to other fields.
const Bytes kAbb = {0x18, 0x00, 0x10, 0x00, 0x03, 0x00, 0x00, 0x00, 0x07, 0x61, 0x62, 0x62, 0x2E,
                    0x74, 0x78, 0x74, 0x02, 0x00, 0x61, 0x01, 0x00, 0x62, 0x01, 0x80, 0x60};
const Bytes kEightA = {0x13, 0x00, 0x10, 0x00, 0x08, 0x00, 0x00, 0x00, 0x05, 0x61, 0x2E,
                       0x74, 0x78, 0x74, 0x01, 0x00, 0x61, 0x01, 0x00, 0x00, 0x00};

// In codes_across_bytes the stream 10110101 10000000 reads as 10 11 0 10 1|1 0, "bcabca": the
// second c has one bit in each byte. The zeros after the sixth value are padding, which the
// announced size keeps from being decoded as more 'a'.
INSTANTIATE_TEST_SUITE_P(
    Sound, DecompressTest,
    ::testing::Values(
        DamageCase{"abb", kAbb, 0, ToBytes("abb"), hfm::DecompressedMessage(3)},
        DamageCase{"eight_a", kEightA, 0, ToBytes("aaaaaaaa"), hfm::DecompressedMessage(8)},
        DamageCase{"codes_across_bytes", ThreeSymbols(6, {0b10110101, 0b10000000}).Build(), 0,
                   ToBytes("bcabca"), hfm::DecompressedMessage(6)},
        // Version 17 says that a trailer ends the stream: none is damage.
        DamageCase{"version_17_without_its_trailer",
                   With(ThreeSymbols(2, {0b11100000}), [](auto& b) { b.version = 17; }).Build(),
                   17,
                   {},
                   std::string(hfm::text::kDamaged)},
        DamageCase{"version_18_reads_alike",
                   With(ThreeSymbols(2, {0b11100000}), [](auto& b) { b.version = 18; }).Build(), 0,
                   ToBytes("cb"), hfm::DecompressedMessage(2)},
        DamageCase{"nothing_announced", HfmBuilder{}.Build(), 0, {}, hfm::DecompressedMessage(0)},
        // A lone value restores itself on any bit, one byte per bit.
        DamageCase{"one_value_with_1_bits",
                   With(HfmBuilder{},
                        [](auto& b) {
                          b.original_size = 5;
                          b.records = {{'z', 1, 0x0000}};
                          // The first five bits, 0 1 0 1 1, each give one 'z'; the announced size
                          // stops the decoding before the last three.
                          b.stream = {0b01011000};
                        })
                       .Build(),
                   0, ToBytes("zzzzz"), hfm::DecompressedMessage(5)},
        // Never written by the compressor: a lone value without a code
        // leaves the root bare; each bit yields one byte of value 0.
        DamageCase{"one_value_without_code",
                   With(HfmBuilder{},
                        [](auto& b) {
                          b.original_size = 3;
                          b.records = {{'z', 0, 0x0000}};
                          // Eight bits are there, but only the announced 3 bytes are restored.
                          b.stream = {0xFF};
                        })
                       .Build(),
                   0, Bytes(3, 0), hfm::DecompressedMessage(3)},
        // Bits past the sixteenth of a long code are 0.
        DamageCase{"code_of_20_bits",
                   With(HfmBuilder{},
                        [](auto& b) {
                          b.original_size = 2;
                          b.records = {{'a', 20, 0x0000}, {'b', 1, 0x8000}};
                          // The code of 'a' is the record's 16 bits and four more zeros, so the
                          // first 20 bits give 'a' and the 1 after them gives 'b'.
                          b.stream = {0x00, 0x00, 0x08};
                        })
                       .Build(),
                   0, ToBytes("ab"), hfm::DecompressedMessage(2)},
        // Equal codes: the first listed value stands.
        DamageCase{"equal_codes",
                   With(HfmBuilder{},
                        [](auto& b) {
                          b.original_size = 2;
                          b.records = {{'a', 1, 0x0000}, {'b', 1, 0x0000}, {'c', 1, 0x8000}};
                          // Bit 0 gives 'a', not 'b', and bit 1 gives 'c'.
                          b.stream = {0b01000000};
                        })
                       .Build(),
                   0, ToBytes("ac"), hfm::DecompressedMessage(2)},
        // A later code through an earlier leaf turns it into an inner node.
        DamageCase{"code_through_a_leaf",
                   With(HfmBuilder{},
                        [](auto& b) {
                          b.original_size = 2;
                          b.records = {{'a', 1, 0x0000}, {'b', 2, 0x4000}, {'c', 1, 0x8000}};
                          // The bits 01 give 'b' and the next 1 gives 'c'. The node of 'a' now has
                          // a child, so a 0 alone no longer ends a code.
                          b.stream = {0b01100000};
                        })
                       .Build(),
                   0, ToBytes("bc"), hfm::DecompressedMessage(2)},
        DamageCase{
            "decoding_starts_at_header_size",
            With(ThreeSymbols(1, {0xFF, 0x00}),
                 [](auto& b) { b.header_size = static_cast<std::uint16_t>(b.Build().size() - 1); })
                .Build(),
            0, ToBytes("a"), hfm::DecompressedMessage(1)}),
    [](const auto& row) { return std::string(row.param.name); });

// Status 12 stands for a file that ends inside its header, 9 for a version too low, 7 for a bit
// that leaves the tree and 14 for a stream that ends too soon. In stream_cut, 10 11 0 10 1 gives
// "bcab" and a last 1 that begins a code without finishing it: that is 14, not 7, because the bit
// still follows the tree.
INSTANTIATE_TEST_SUITE_P(
    Damaged, DecompressTest,
    ::testing::Values(
        DamageCase{"empty_file", {}, 12, {}}, DamageCase{"header_size_cut", {0x18}, 12, {}},
        DamageCase{"version_cut", Cut(kAbb, 3), 12, {}},
        // The version test keeps its place before the later fields.
        DamageCase{"version_15_alone", {0x18, 0x00, 0x0F, 0x00}, 9, {}},
        DamageCase{"version_15",
                   With(ThreeSymbols(1, {0}), [](auto& b) { b.version = 15; }).Build(),
                   9,
                   {}},
        DamageCase{"original_size_cut", Cut(kAbb, 7), 12, {}},
        DamageCase{"name_length_cut", Cut(kAbb, 8), 12, {}},
        DamageCase{"name_cut", Cut(kAbb, 12), 12, {}},
        DamageCase{"symbol_count_cut", Cut(kAbb, 17), 12, {}},
        DamageCase{"record_cut", Cut(kAbb, 20), 12, {}},
        DamageCase{"huge_symbol_count",
                   With(ThreeSymbols(3, {0}), [](auto& b) { b.symbol_count = 65535; }).Build(),
                   12,
                   {}},
        DamageCase{"nine_bit_record_without_low_byte",
                   Join(With(HfmBuilder{},
                             [](auto& b) {
                               b.original_size = 1;
                               // The count announces one record, which the builder does not hold;
                               // Join appends it by hand, with a single code byte where nine bits
                               // need two.
                               b.symbol_count = 1;
                             })
                            .Build(),
                        {'a', 9, 0x00}),
                   12,
                   {}},
        DamageCase{"bit_off_the_tree",
                   With(HfmBuilder{},
                        [](auto& b) {
                          b.original_size = 4;
                          b.records = {{'a', 1, 0x0000}, {'b', 2, 0x8000}};
                          // 0 gives 'a' and 10 gives 'b'; the next 11 has no node, as only 10 is
                          // listed below the first 1. The fourth announced byte is never reached.
                          b.stream = {0b01011000};
                        })
                       .Build(),
                   7,
                   {}},
        DamageCase{"no_code_listed",
                   With(HfmBuilder{},
                        [](auto& b) {
                          // At least one byte must be announced: with none, as in the row
                          // nothing_announced, no bit is read and the same empty table is no
                          // error.
                          b.original_size = 1;
                          b.stream = {0x00};
                        })
                       .Build(),
                   7,
                   {}},
        DamageCase{"code_through_a_leaf_then_off",
                   With(HfmBuilder{},
                        [](auto& b) {
                          b.original_size = 1;
                          b.records = {{'a', 1, 0x0000}, {'b', 2, 0x4000}, {'c', 1, 0x8000}};
                          // The code 01 of 'b' made the leaf of 'a' an inner node with a right
                          // child only, so the second 0 has nowhere to go.
                          b.stream = {0b00000000};
                        })
                       .Build(),
                   7,
                   {}},
        // The stream runs out: what was restored is written, as a failure.
        DamageCase{"stream_cut", ThreeSymbols(6, {0b10110101}).Build(), 14, ToBytes("bcab"),
                   hfm::TruncatedMessage(4, 6)},
        DamageCase{"no_stream", Cut(kAbb, 24), 14, {}, hfm::TruncatedMessage(0, 3)},
        // One byte short of its end, the stream has no bits for the last
        // bytes, which are not made up.
        DamageCase{"nine_a_one_byte_short",
                   With(HfmBuilder{},
                        [](auto& b) {
                          b.original_size = 9;
                          b.records = {{'a', 1, 0x0000}};
                          // Eight bits give eight bytes; the ninth has no bit left and must be
                          // reported missing, not restored from nothing.
                          b.stream = {0x00};
                        })
                       .Build(),
                   14, ToBytes("aaaaaaaa"), hfm::TruncatedMessage(8, 9)},
        DamageCase{"three_values_one_byte_short", ThreeSymbols(5, {0b10110101}).Build(), 14,
                   ToBytes("bcab"), hfm::TruncatedMessage(4, 5)},
        DamageCase{"header_size_past_the_end",
                   With(ThreeSymbols(3, {0x00}), [](auto& b) { b.header_size = 0xFFFF; }).Build(),
                   14,
                   {},
                   hfm::TruncatedMessage(0, 3)},
        // A 4 GiB claim on a few stream bytes: sized by the stream, not the claim.
        DamageCase{"claims_4_gib", ThreeSymbols(0xFFFFFFFF, {0x00, 0x00}).Build(), 14,
                   Bytes(16, 'a'), hfm::TruncatedMessage(16, 0xFFFFFFFF)}),
    [](const auto& row) { return std::string(row.param.name); });

// 3000000000 is past 2147483647, the largest signed 32-bit number; printed as signed it would come
// out as -1294967296.
TEST(DecompressMessageTest, SizeAbove2GiBIsPrintedUnsigned) {
  EXPECT_EQ(hfm::DecompressedMessage(3000000000u), "Fichier décompressé en 3000000000 octets");
}

TEST(DecodeTreeTest, SingleValueHeaderSetsTheRootSymbolAndItsLeftLeaf) {
  TempDir dir;
  WriteFile(dir.File("a.hfm"), kEightA);
  THuffman h;
  ASSERT_TRUE(HuffmanTestPeer::OpenFiles(h, dir.File("a.hfm"), dir.File("out")));
  ASSERT_TRUE(HuffmanTestPeer::ReadHeader(h));
  // The tree is made from the codes that ReadHeader has just loaded, so this order matters.
  HuffmanTestPeer::BuildDecodeTree(h);
  const THuffNode* root = HuffmanTestPeer::Root(h);
  EXPECT_EQ(root->Symbol, 0x61);
  ASSERT_NE(root->Left, nullptr);
  EXPECT_EQ(root->Left->Symbol, 0x61);
  // No right child is made, although a lone value is also restored on 1 bits
  // (one_value_with_1_bits). The decoder therefore cannot treat a missing right child as damage in
  // this case.
  EXPECT_EQ(root->Right, nullptr);
  // The root is looked at before this call, since the tree belongs to `h`.
  HuffmanTestPeer::ReleaseResources(h);
}

// The tree from a table alone: each listed code's path ends on a leaf of its
// value, except where an earlier code already made the node.
TEST(DecodeTreeTest, BuiltFromATableAlone) {
  // Entries left at zero have length 0 and add no path to the tree.
  std::array<TCodeEntry, 256> table{};
  table['a'] = {0, 0x0000, 1};
  table['b'] = {0, 0x8000, 2};
  table['c'] = {0, 0xC000, 2};
  // The node for the single bit 1 already exists as the parent of 'b' and 'c', so 'd' gets no leaf
  // and their paths stay whole. In the row code_through_a_leaf the shorter code comes first, and
  // there it is the leaf that gives way.
  table['d'] = {0, 0x8000, 1};  // a prefix of b's code, listed later
  const hfm::Tree tree = hfm::BuildDecodeTree(table, false);
  const THuffNode* root = tree.get();
  ASSERT_NE(root->Left, nullptr);
  ASSERT_NE(root->Right, nullptr);
  EXPECT_EQ(root->Left->Symbol, 'a');
  EXPECT_EQ(root->Left->Left, nullptr);
  EXPECT_EQ(root->Left->Right, nullptr);
  ASSERT_NE(root->Right->Left, nullptr);
  ASSERT_NE(root->Right->Right, nullptr);
  EXPECT_EQ(root->Right->Left->Symbol, 'b');
  EXPECT_EQ(root->Right->Right->Symbol, 'c');

  std::array<TCodeEntry, 256> lone{};
  lone['z'] = {0, 0x0000, 1};
  // The flag tells that the header lists one value; the table alone is not relied on for it. It
  // makes the root carry the symbol as well as the left leaf.
  const hfm::Tree single = hfm::BuildDecodeTree(lone, true);
  EXPECT_EQ(single->Symbol, 'z');
  ASSERT_NE(single->Left, nullptr);
  EXPECT_EQ(single->Left->Symbol, 'z');
  EXPECT_EQ(single->Right, nullptr);

  // An empty table still yields a root, not null, so decoding has a node to start from and the
  // first bit leaves the tree, as in the row no_code_listed.
  const hfm::Tree bare = hfm::BuildDecodeTree(std::array<TCodeEntry, 256>{}, false);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->Left, nullptr);
  EXPECT_EQ(bare->Right, nullptr);
}

}  // namespace
