// SPDX-License-Identifier: MIT
// The ".hfm" layout, byte for byte.
#include <gtest/gtest.h>

#include "codec/format/header.h"
#include "test_support/temp_dir.h"
#include "tests/codec/hfm_builder.h"
#include "tests/codec/huffman_test_peer.h"

namespace {

using hfm::testing::Bytes;
using hfm::testing::HfmBuilder;
using hfm::testing::ReadFile;
using hfm::testing::TempDir;
using hfm::testing::ToBytes;
using hfm::testing::WriteFile;

struct GoldenCase {
  const char* name;
  std::string file_name;
  std::string input;
  Bytes compressed;
  friend void PrintTo(const GoldenCase& row, std::ostream* os) { *os << row.name; }
};

class GoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenTest, CompressesByteForByteAndRestores) {
  const GoldenCase& row = GetParam();
  TempDir dir;
  const std::string input = dir.File(row.file_name);
  WriteFile(input, ToBytes(row.input));
  THuffman compressor;
  ASSERT_TRUE(compressor.Compress(input, input + ".hfm"));
  EXPECT_EQ(ReadFile(input + ".hfm"), row.compressed);

  THuffman decompressor;
  ASSERT_TRUE(decompressor.Decompress(input + ".hfm", dir.File("restored")));
  EXPECT_EQ(ReadFile(dir.File("restored")), ToBytes(row.input));
}

INSTANTIATE_TEST_SUITE_P(
    Examples, GoldenTest,
    ::testing::Values(
        GoldenCase{"abb", "abb.txt", "abb", {0x18, 0x00, 0x10, 0x00, 0x03, 0x00, 0x00, 0x00, 0x07,
                                             0x61, 0x62, 0x62, 0x2E, 0x74, 0x78, 0x74, 0x02, 0x00,
                                             0x61, 0x01, 0x00, 0x62, 0x01, 0x80, 0x60}},
        // Eight 0 bits fill the first stream byte: a whole zero byte follows.
        GoldenCase{"eight_a", "a.txt", "aaaaaaaa", {0x13, 0x00, 0x10, 0x00, 0x08, 0x00, 0x00,
                                                    0x00, 0x05, 0x61, 0x2E, 0x74, 0x78, 0x74,
                                                    0x01, 0x00, 0x61, 0x01, 0x00, 0x00, 0x00}},
        GoldenCase{"seven_a", "a.txt", "aaaaaaa", {0x13, 0x00, 0x10, 0x00, 0x07, 0x00, 0x00,
                                                   0x00, 0x05, 0x61, 0x2E, 0x74, 0x78, 0x74,
                                                   0x01, 0x00, 0x61, 0x01, 0x00, 0x00}},
        // The worked example of codec/FORMAT.md.
        GoldenCase{"abracadabra", "abra", "abracadabra", {0x1E, 0x00, 0x10, 0x00, 0x0B, 0x00, 0x00,
                                                          0x00, 0x04, 0x61, 0x62, 0x72, 0x61, 0x05,
                                                          0x00, 0x61, 0x01, 0x00, 0x62, 0x02, 0x80,
                                                          0x63, 0x04, 0xD0, 0x64, 0x04, 0xC0, 0x72,
                                                          0x03, 0xE0, 0x5D, 0xAC, 0x5C}}),
    [](const auto& row) { return std::string(row.param.name); });

// Header of the file compressed from `input` stored at `file_name`.
Bytes CompressedFile(const TempDir& dir, const std::string& file_name, const Bytes& input) {
  WriteFile(dir.File(file_name), input);
  THuffman h;
  EXPECT_TRUE(h.Compress(dir.File(file_name), dir.File("out.hfm")));
  return ReadFile(dir.File("out.hfm"));
}

TEST(FormatTest, NineBitCodesTakeFourByteRecordsWithTheNinthBitInCodeLow) {
  // Counts 1, 1, 2, 4, ..., 256: a chain tree whose lighter side is always
  // Left, so 0x01 gets nine 0 bits and 0x00 eight 0 bits then a 1.
  Bytes input;
  for (int v = 0; v < 10; ++v) {
    input.insert(input.end(), v == 0 ? 1u : 1u << (v - 1), static_cast<std::uint8_t>(v));
  }
  TempDir dir;
  const Bytes file = CompressedFile(dir, "f", input);
  // Records start at 12 (name "f"); 0x00 and 0x01 come first, 4 bytes each.
  EXPECT_EQ(Bytes(file.begin() + 12, file.begin() + 20),
            (Bytes{0x00, 0x09, 0x00, 0x80, 0x01, 0x09, 0x00, 0x00}));
  // 0x02 (00000001, length 8): three bytes.
  EXPECT_EQ(Bytes(file.begin() + 20, file.begin() + 23), (Bytes{0x02, 0x08, 0x01}));
}

TEST(FormatTest, StoresTheNameAfterTheLastSlashCutTo255Bytes) {
  const struct {
    const char* name;
    std::string file_name;
    std::string stored;
  } rows[] = {
      {"plain", "data.bin", "data.bin"},
      {"backslash_is_a_character", "a\\b.txt", "a\\b.txt"},
      {"two_hundred", std::string(200, 'n'), std::string(200, 'n')},
  };
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes file = CompressedFile(dir, "sub/" + row.file_name, ToBytes("q"));
    ASSERT_GE(file.size(), 9u + row.stored.size());
    EXPECT_EQ(file[8], row.stored.size());
    EXPECT_EQ(std::string(file.begin() + 9, file.begin() + 9 + row.stored.size()), row.stored);
    // The reader skips exactly NameLength bytes.
    THuffman h;
    EXPECT_TRUE(h.Decompress(dir.File("out.hfm"), dir.File("restored")));
    EXPECT_EQ(ReadFile(dir.File("restored")), ToBytes("q"));
  }
}

TEST(FormatTest, StoredNameOfPathsNoFileSystemHolds) {
  EXPECT_EQ(hfm::format::StoredName("plain.txt"), "plain.txt");
  // Longer than any file name here; cut to the 255 bytes the header holds.
  EXPECT_EQ(hfm::format::StoredName("d/" + std::string(255, 'x') + "yz"), std::string(255, 'x'));
}

TEST(FormatTest, ReadHeaderFillsTheTableFromTheRecords) {
  hfm::testing::HfmBuilder b;
  b.original_size = 3;
  b.name = "abc";
  b.records = {{0x61, 1, 0x0000}, {0x62, 9, 0x8080}, {0x62, 2, 0xC000}};
  b.stream = {0x00};
  TempDir dir;
  WriteFile(dir.File("in.hfm"), b.Build());
  THuffman h;
  ASSERT_TRUE(HuffmanTestPeer::OpenFiles(h, dir.File("in.hfm"), dir.File("out")));
  ASSERT_TRUE(HuffmanTestPeer::ReadHeader(h));
  const auto table = HuffmanTestPeer::CodeTable(h);
  EXPECT_EQ(table[0x61].Length, 1);
  // A later record for the same value replaces the earlier one.
  EXPECT_EQ(table[0x62].Length, 2);
  EXPECT_EQ(table[0x62].Code, 0xC000);
  EXPECT_EQ(table[0x63].Length, 0);
  EXPECT_EQ(HuffmanTestPeer::HeaderSize(h), 11 + 3 + 3 + 4 + 3);
  EXPECT_EQ(HuffmanTestPeer::SymbolCount(h), 3);
  EXPECT_EQ(HuffmanTestPeer::OriginalSize(h), 3u);
  EXPECT_EQ(HuffmanTestPeer::PackedSize(h), b.Build().size());
  HuffmanTestPeer::ReleaseResources(h);
}

TEST(ParseHeaderTest, GivesTheFieldsAndTheTable) {
  HfmBuilder b;
  b.version = 17;
  b.original_size = 0x89ABCDEF;
  b.name = "abc";
  b.header_size = 7;  // not checked against the records
  b.records = {{0x61, 1, 0x0000}, {0x62, 9, 0x8080}, {0x62, 2, 0xC000}, {0xFF, 16, 0xFFFF}};
  b.stream = {0x12, 0x34};
  const Bytes file = b.Build();  // outlives the name, which points into it
  const hfm::ParsedHeader parsed = hfm::ParseHeader(file);
  ASSERT_EQ(parsed.status, hfm::Status::kOk);
  EXPECT_EQ(parsed.needed, 11u + 3 + 3 + 4 + 3 + 4);
  const hfm::HeaderInfo& header = parsed.header;
  EXPECT_EQ(header.header_size, 7);
  EXPECT_EQ(header.version, 17);
  EXPECT_EQ(header.original_size, 0x89ABCDEFu);
  EXPECT_EQ(header.name, "abc");
  EXPECT_EQ(header.symbol_count, 4);
  for (int v = 0; v < 256; ++v) {
    SCOPED_TRACE(v);
    const TCodeEntry& entry = header.code_table[v];
    EXPECT_EQ(entry.Count, 0u);
    switch (v) {
      case 0x61:
        EXPECT_EQ(entry.Length, 1);
        EXPECT_EQ(entry.Code, 0x0000);
        break;
      case 0x62:  // a later record for the same value replaces the earlier one
        EXPECT_EQ(entry.Length, 2);
        EXPECT_EQ(entry.Code, 0xC000);
        break;
      case 0xFF:
        EXPECT_EQ(entry.Length, 16);
        EXPECT_EQ(entry.Code, 0xFFFF);
        break;
      default:
        EXPECT_EQ(entry.Length, 0);
        EXPECT_EQ(entry.Code, 0);
    }
  }
}

// A reader that has only the first bytes learns how many more to read: every
// cut header asks for more than it was given and no more than the whole, and
// reading what it asks for, again and again, reaches the header.
TEST(ParseHeaderTest, CutHeadersTellHowManyBytesTheyNeed) {
  const struct {
    const char* name;
    HfmBuilder file;
    hfm::Status status;  // of the whole file
  } rows[] = {
      {"no_records", HfmBuilder{}, hfm::Status::kOk},
      {"short_and_long_codes",
       [] {
         HfmBuilder b;
         b.name = "name";
         b.records = {{1, 9, 0x0080}, {2, 3, 0x2000}, {3, 16, 0xFFFF}, {4, 1, 0x8000}};
         return b;
       }(),
       hfm::Status::kOk},
      {"longest_name_and_300_long_records",
       [] {
         HfmBuilder b;
         b.name = std::string(255, 'n');
         for (int i = 0; i < 300; ++i) {
           b.records.push_back({static_cast<std::uint8_t>(i), 12, 0x1230});
         }
         return b;
       }(),
       hfm::Status::kOk},
      {"version_15",
       [] {
         HfmBuilder b;
         b.version = 15;
         b.records = {{'a', 1, 0}};
         return b;
       }(),
       hfm::Status::kBadVersion},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes whole = row.file.Build();
    const hfm::ParsedHeader full = hfm::ParseHeader(whole);
    ASSERT_EQ(full.status, row.status);
    if (row.status == hfm::Status::kOk) {
      EXPECT_EQ(full.needed, whole.size());
    }
    for (std::size_t size = 0; size < whole.size(); ++size) {
      SCOPED_TRACE("cut to " + std::to_string(size));
      const hfm::ParsedHeader cut = hfm::ParseHeader({whole.data(), size});
      if (row.status == hfm::Status::kBadVersion && size >= 4) {
        EXPECT_EQ(cut.status, hfm::Status::kBadVersion);
        EXPECT_EQ(cut.needed, 4u);
        continue;
      }
      ASSERT_EQ(cut.status, hfm::Status::kBadHeader);
      EXPECT_GT(cut.needed, size);
      if (row.status == hfm::Status::kOk) {
        EXPECT_LE(cut.needed, whole.size());
      }
    }
    // As a reader would: what it has, then what the parser asks for.
    std::size_t have = 0;
    hfm::ParsedHeader step = hfm::ParseHeader({whole.data(), have});
    for (int reads = 0; step.status == hfm::Status::kBadHeader && reads < 1000; ++reads) {
      have = std::min(step.needed, whole.size());
      step = hfm::ParseHeader({whole.data(), have});
    }
    EXPECT_EQ(step.status, row.status);
  }
}

TEST(ParseHeaderTest, AnyRecordCountIsBoundedByTheLargestHeader) {
  HfmBuilder b;
  b.name = std::string(255, 'n');
  b.symbol_count = 65535;
  b.records = {{0, 9, 0}};
  const hfm::ParsedHeader parsed = hfm::ParseHeader(b.Build());
  EXPECT_EQ(parsed.status, hfm::Status::kBadHeader);
  EXPECT_EQ(parsed.needed, 11u + 255 + 65535 * 3 + 1);
  EXPECT_LE(parsed.needed, hfm::kMaxParsedHeaderSize);
}

}  // namespace

// Bytes after a checked member are judged before the header they may begin
// is whole: every cut of a header this program writes may still be one, and
// each field that rules one out does so as soon as it is there.
TEST(ParseHeaderTest, CutHeadersThatNoWriterStartsAreToldEarly) {
  HfmBuilder sound;
  sound.original_size = 7;
  sound.name = "name";
  sound.records = {{'a', 1, 0x0000}, {'b', 9, 0x8000}, {'c', 9, 0x8080}, {'d', 2, 0xC000}};
  const Bytes whole = sound.Build();
  ASSERT_TRUE(hfm::IsCanonicalHeader(whole, hfm::ParseHeader(whole)));
  for (std::size_t size = 0; size <= whole.size(); ++size) {
    EXPECT_TRUE(hfm::MayStartCanonicalHeader({whole.data(), size})) << size;
  }
  const auto with = [&](auto change) {
    HfmBuilder b = sound;
    change(b);
    return b.Build();
  };
  const struct {
    const char* name;
    Bytes bytes;
    std::size_t told_at;  // the bytes it takes to tell
  } rows[] = {
      {"header_size_too_small", with([](HfmBuilder& b) { b.header_size = 13; }), 2},
      {"header_size_too_large", with([](HfmBuilder& b) { b.header_size = 1291; }), 2},
      {"version_15", with([](HfmBuilder& b) { b.version = 15; }), 4},
      {"nothing_to_restore", with([](HfmBuilder& b) { b.original_size = 0; }), 8},
      {"name_past_header_size", with([](HfmBuilder& b) { b.header_size = 17; }), 9},
      {"no_records", with([](HfmBuilder& b) { b.symbol_count = 0; }), 15},
      {"more_records_than_values", with([](HfmBuilder& b) { b.symbol_count = 257; }), 15},
      {"records_past_header_size", with([](HfmBuilder& b) { b.symbol_count = 8; }), 15},
      {"records_out_of_order", with([](HfmBuilder& b) { std::swap(b.records[0], b.records[3]); }),
       20},
      {"length_zero", with([](HfmBuilder& b) { b.records[3].length = 0; }), 28},
      {"length_17", with([](HfmBuilder& b) { b.records[1].length = 17; }), 20},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(hfm::MayStartCanonicalHeader({row.bytes.data(), row.told_at - 1}));
    EXPECT_FALSE(hfm::MayStartCanonicalHeader({row.bytes.data(), row.told_at}));
  }
}
