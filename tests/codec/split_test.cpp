// SPDX-License-Identifier: MIT
// Split files, on parts of a few KiB: an input of more than a part as a
// leading block and checked parts, from a file and from a stream, restored
// whole from a file and from a pipe; a part dropped, repeated, moved or cut,
// and each field that places a part, found out.
#include "codec/format/split.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codec/format/header.h"
#include "codec/format/trailer.h"
#include "codec/huffman.h"
#include "test_support/forced_threads.h"
#include "test_support/scratch_mount.h"
#include "test_support/temp_dir.h"
#include "test_support/text_like.h"
#include "tests/codec/huffman_test_peer.h"
#include "tests/codec/restoring.h"

namespace {

using hfm::Status;
using hfm::testing::Bytes;
using hfm::testing::ForcedThreads;
using hfm::testing::ReadFile;
using hfm::testing::Restore;
using hfm::testing::Restored;
using hfm::testing::RestoreFromPipe;
using hfm::testing::TempDir;
using hfm::testing::WriteFile;

constexpr std::uint32_t kPart = 1000;

Bytes Text(std::size_t size, unsigned seed = 3) { return hfm::testing::TextLike(size, seed); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// `input` compressed in parts of `part` bytes, read from a file or from a
// pipe; with the trailer asked for or not (parts are checked anyway).
Bytes Split(const TempDir& dir, const Bytes& input, std::uint32_t part, bool from_pipe = false,
            bool trailer = false) {
  WriteFile(dir.File("plain"), input);
  const auto compress = [&](const std::string& path) {
    THuffman h;
    HuffmanTestPeer::SetPartSize(h, part);
    h.SetIntegrityTrailer(trailer);
    h.SetPipeInput(from_pipe);
    h.SetStoredName("plain");
    const bool ok = h.Compress(path, dir.File("plain.hfm"));
    EXPECT_TRUE(ok) << h.GetResultMessage();
    EXPECT_EQ(h.GetOriginalSize(), input.size());
    EXPECT_EQ(h.GetPackedSize(), ReadFile(dir.File("plain.hfm")).size());
    return ok;
  };
  if (from_pipe) {
    hfm::testing::WithPipe(input, compress);
  } else {
    compress(dir.File("plain"));
  }
  return ReadFile(dir.File("plain.hfm"));
}

std::uint16_t U16(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

struct RoundTrip {
  const char* name;
  std::uint32_t part;
  std::size_t size;
  bool from_pipe;
  unsigned threads = 0;  // 0: as the machine has
  friend void PrintTo(const RoundTrip& row, std::ostream* os) { *os << row.name; }
};

class SplitRoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(SplitRoundTripTest, RestoresWholeFromAFileAndAPipe) {
  const RoundTrip& row = GetParam();
  const ForcedThreads forced(row.threads == 0 ? nullptr : std::to_string(row.threads).c_str());
  TempDir dir;
  const Bytes input = Text(row.size);
  const Bytes file = Split(dir, input, row.part, row.from_pipe);
  const std::optional<hfm::LeadingBlock> block = hfm::ReadBlock(file);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->part_size, row.part);
  // A stream's length is known only at its end.
  EXPECT_EQ(block->total_size, row.from_pipe ? hfm::kUnknownTotal : row.size);
  const std::size_t parts = (row.size + row.part - 1) / row.part;
  for (const Restored& restored : {Restore(dir, file), RestoreFromPipe(dir, file)}) {
    ASSERT_TRUE(restored.ok) << restored.status;
    EXPECT_EQ(restored.bytes, input);
    ASSERT_EQ(restored.members.size(), parts);
    std::uint64_t offset = hfm::kBlockSize;
    for (std::size_t k = 0; k < parts; ++k) {
      const THuffman::Member& member = restored.members[k];
      SCOPED_TRACE(k);
      EXPECT_EQ(member.offset, offset);
      EXPECT_EQ(member.original_size, std::min<std::size_t>(row.part, row.size - k * row.part));
      EXPECT_TRUE(member.checked);
      EXPECT_EQ(U16(member.header, 2), hfm::format::kCheckedVersion);
      ASSERT_TRUE(member.part);
      EXPECT_EQ(member.part->file_offset, 0u);
      EXPECT_EQ(member.part->index, k);
      EXPECT_EQ(member.part->last, k + 1 == parts);
      offset += member.size;
    }
    EXPECT_EQ(offset, file.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Split, SplitRoundTripTest,
    ::testing::Values(RoundTrip{"OneByteMoreThanAPart", kPart, kPart + 1, false},
                      RoundTrip{"ThreeWholeParts", kPart, 3 * kPart, false},
                      RoundTrip{"UnevenParts", 4096, 10000, false},
                      RoundTrip{"FromAStream", kPart, 2500, true},
                      // The stream's end comes right after a whole part.
                      RoundTrip{"StreamOfWholeParts", kPart, 2 * kPart, true},
                      RoundTrip{"LargePartsOnThreads", 3u << 20, (7u << 20) + 5, false, 3},
                      RoundTrip{"StreamOfLargePartsHeldOnDisk", 65u << 20, (66u << 20) + 1, true},
                      RoundTrip{"OnOneThread", 3u << 20, (5u << 20) + 3, false, 1}),
    [](const auto& row) { return std::string(row.param.name); });

// A stream's zeros are held as holes, in memory and then on disk, and
// read back as zeros.
TEST(SplitTest, AStreamOfZerosHeldOnDisk) {
  TempDir dir;
  Bytes input(std::size_t{66} << 20, 0);
  const Bytes text = Text(5000);
  std::copy(text.begin(), text.end(), input.end() - static_cast<std::ptrdiff_t>(text.size()));
  const Bytes file = Split(dir, input, 65u << 20, true);
  const Restored restored = Restore(dir, file);
  ASSERT_TRUE(restored.ok) << restored.status;
  EXPECT_EQ(restored.bytes, input);
}

// Up to a part, the input is one member as it always was: the classic
// file, or a checked member with its trailer.
TEST(SplitTest, APartOrLessIsOneMember) {
  TempDir dir;
  const Bytes input = Text(kPart);
  for (const bool trailer : {false, true}) {
    for (const bool from_pipe : {false, true}) {
      SCOPED_TRACE(std::string(trailer ? "checked" : "classic") + (from_pipe ? ", piped" : ""));
      const Bytes file = Split(dir, input, kPart, from_pipe, trailer);
      THuffman h;
      h.SetIntegrityTrailer(trailer);
      h.SetStoredName("plain");
      ASSERT_TRUE(h.Compress(dir.File("plain"), dir.File("whole.hfm")));
      EXPECT_EQ(file, ReadFile(dir.File("whole.hfm")));
      EXPECT_EQ(file[2], trailer ? 17 : 16);
    }
  }
}

// What a part of the file says: the trailer of its place.
struct PartEdit {
  std::optional<std::uint32_t> index = {};
  std::optional<bool> last = {};
  std::optional<std::uint64_t> offset = {};
  std::optional<std::uint64_t> previous = {};
  // Changes the part's header, whose hash is then taken again.
  void (*header)(Bytes& member) = nullptr;
};

// A split file laid by hand from the parts' inputs, each compressed as a
// checked member whose trailer gives way to the part's; `edits` change
// what a part's trailer says, the chain of hashes kept whole.
Bytes LaidOut(const TempDir& dir, const hfm::LeadingBlock& block, const std::vector<Bytes>& parts,
              const std::vector<std::pair<std::size_t, PartEdit>>& edits = {}) {
  Bytes file(hfm::kBlockSize);
  std::uint64_t chain = hfm::WriteBlock(file.data(), block);
  std::uint64_t offset = 0;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    WriteFile(dir.File("part"), parts[k]);
    THuffman h;
    h.SetIntegrityTrailer(true);
    h.SetStoredName("plain");
    EXPECT_TRUE(h.Compress(dir.File("part"), dir.File("part.hfm")));
    Bytes member = ReadFile(dir.File("part.hfm"));
    const std::optional<hfm::Trailer> checked =
        hfm::ReadTrailer({member.data() + member.size() - hfm::kTrailerSize, hfm::kTrailerSize});
    member.resize(member.size() - hfm::kTrailerSize);
    hfm::PartTrailer trailer = {*checked, static_cast<std::uint32_t>(k), k + 1 == parts.size(),
                                offset, chain};
    for (const auto& [which, edit] : edits) {
      if (which != k) continue;
      if (edit.header != nullptr) {
        edit.header(member);
        trailer.member.header_hash = hfm::HeaderHash({member.data(), U16(member, 0)});
      }
      trailer.index = edit.index.value_or(trailer.index);
      trailer.last = edit.last.value_or(trailer.last);
      trailer.offset = edit.offset.value_or(trailer.offset);
      trailer.previous = edit.previous.value_or(trailer.previous);
    }
    std::uint8_t bytes[hfm::kPartTrailerSize];
    chain = hfm::WritePartTrailer(bytes, trailer);
    member.insert(member.end(), bytes, bytes + sizeof bytes);
    file.insert(file.end(), member.begin(), member.end());
    offset += parts[k].size();
  }
  return file;
}

std::vector<Bytes> Pieces(const Bytes& input, std::size_t size) {
  std::vector<Bytes> pieces;
  for (std::size_t at = 0; at < input.size(); at += size) {
    pieces.emplace_back(
        input.begin() + static_cast<std::ptrdiff_t>(at),
        input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), at + size)));
  }
  return pieces;
}

// codec/FORMAT.md's example: abracadabra in parts of 6 bytes.
TEST(SplitTest, WorkedExampleOfTheFormatByteForByte) {
  TempDir dir;
  WriteFile(dir.File("abra"), hfm::testing::ToBytes("abracadabra"));
  THuffman h;
  HuffmanTestPeer::SetPartSize(h, 6);
  ASSERT_TRUE(h.Compress(dir.File("abra"), dir.File("abra.hfm")));
  const Bytes expected = {
      // The leading block.
      0x5A, 0x45, 0x02, 0x00, 0x06, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x52, 0x79, 0xF2, 0xCA, 0x52, 0x9F, 0x58, 0x1C,
      // The first part: "abraca".
      0x1B, 0x00, 0x11, 0x00, 0x06, 0x00, 0x00, 0x00, 0x04, 0x61, 0x62, 0x72, 0x61, 0x04, 0x00,
      0x61, 0x01, 0x80, 0x62, 0x02, 0x00, 0x63, 0x03, 0x60, 0x72, 0x03, 0x40, 0x8A, 0xE0,
      // Its trailer.
      0x5A, 0x45, 0x03, 0x00, 0x06, 0x00, 0x00, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x75, 0x53, 0x7D, 0x2A, 0xBA, 0x6E, 0xF3, 0xF2, 0xDE, 0x09, 0xD8, 0x93, 0x1E, 0x03,
      0xC6, 0x9C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x52, 0x79, 0xF2, 0xCA, 0x52, 0x9F, 0x58, 0x1C, 0x95, 0x4C, 0x71, 0x12,
      0x01, 0x69, 0xB3, 0x85,
      // The second and last: "dabra".
      0x1B, 0x00, 0x11, 0x00, 0x05, 0x00, 0x00, 0x00, 0x04, 0x61, 0x62, 0x72, 0x61, 0x04, 0x00,
      0x61, 0x01, 0x00, 0x62, 0x02, 0x80, 0x64, 0x03, 0xE0, 0x72, 0x03, 0xC0, 0xEB, 0x00,
      // Its trailer.
      0x5A, 0x45, 0x03, 0x00, 0x05, 0x00, 0x00, 0x00, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0xD1, 0xFA, 0x62, 0x9D, 0x9A, 0xF8, 0x2C, 0x80, 0x4C, 0x8E, 0x90, 0x95, 0x0A, 0xEC,
      0x59, 0x43, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x95, 0x4C, 0x71, 0x12, 0x01, 0x69, 0xB3, 0x85, 0xFE, 0xC7, 0xCA, 0x6B,
      0x20, 0xF5, 0x23, 0x6E};
  EXPECT_EQ(ReadFile(dir.File("abra.hfm")), expected);
  const Restored restored = Restore(dir, expected);
  EXPECT_TRUE(restored.ok);
  EXPECT_EQ(restored.bytes, hfm::testing::ToBytes("abracadabra"));
}

TEST(SplitTest, TheWriterLaysTheFormatOut) {
  TempDir dir;
  const Bytes input = Text(3 * kPart + 500);
  EXPECT_EQ(Split(dir, input, kPart), LaidOut(dir, {kPart, input.size()}, Pieces(input, kPart)));
  EXPECT_EQ(Split(dir, input, kPart, true),
            LaidOut(dir, {kPart, hfm::kUnknownTotal}, Pieces(input, kPart)));
}

// The bytes of each part of a split file, the block apart.
struct Layout {
  Bytes block;
  std::vector<Bytes> parts;
  Bytes Join(const std::vector<std::size_t>& order) const {
    Bytes out = block;
    for (const std::size_t k : order) out.insert(out.end(), parts[k].begin(), parts[k].end());
    return out;
  }
};

Layout LayoutOf(const TempDir& dir, const Bytes& file) {
  const Restored restored = Restore(dir, file);
  Layout layout{Bytes(file.begin(), file.begin() + hfm::kBlockSize), {}};
  for (const THuffman::Member& member : restored.members) {
    const auto from = file.begin() + static_cast<std::ptrdiff_t>(member.offset);
    layout.parts.emplace_back(from, from + static_cast<std::ptrdiff_t>(member.size));
  }
  return layout;
}

struct SplitDamage {
  const char* name;
  // The damaged file, from the input, its split file in parts of kPart and
  // its layout, and a directory to work in.
  Bytes (*damage)(const TempDir& dir, const Bytes& input, const Bytes& file, const Layout& parts);
  Status expected;  // for both the known and the unknown total
  friend void PrintTo(const SplitDamage& row, std::ostream* os) { *os << row.name; }
};

class SplitDamageTest : public ::testing::TestWithParam<SplitDamage> {};

TEST_P(SplitDamageTest, FailsFromAFileAndAPipe) {
  const SplitDamage& row = GetParam();
  TempDir dir;
  const Bytes input = Text(3 * kPart + 500);
  for (const bool from_pipe : {false, true}) {
    SCOPED_TRACE(from_pipe ? "total unknown" : "total known");
    const Bytes file = Split(dir, input, kPart, from_pipe);
    const Layout layout = LayoutOf(dir, file);
    ASSERT_EQ(layout.parts.size(), 4u);
    const Bytes damaged = row.damage(dir, input, file, layout);
    for (const Restored& restored : {Restore(dir, damaged), RestoreFromPipe(dir, damaged)}) {
      EXPECT_EQ(restored.status, static_cast<int>(row.expected));
      EXPECT_FALSE(restored.ok);
    }
  }
}

// The total a file's block gives: the parts' sizes, or unknown.
std::uint64_t TotalOf(const Bytes& file) { return hfm::ReadBlock(file)->total_size; }

INSTANTIATE_TEST_SUITE_P(
    Split, SplitDamageTest,
    ::testing::Values(
        SplitDamage{"PartDropped",
                    [](const TempDir&, const Bytes&, const Bytes&, const Layout& l) {
                      return l.Join({0, 2, 3});
                    },
                    Status::kDamaged},
        SplitDamage{"PartRepeated",
                    [](const TempDir&, const Bytes&, const Bytes&, const Layout& l) {
                      return l.Join({0, 1, 1, 2, 3});
                    },
                    Status::kDamaged},
        SplitDamage{"PartsSwapped",
                    [](const TempDir&, const Bytes&, const Bytes&, const Layout& l) {
                      return l.Join({0, 2, 1, 3});
                    },
                    Status::kDamaged},
        SplitDamage{"LastPartDropped",
                    [](const TempDir&, const Bytes&, const Bytes&, const Layout& l) {
                      return l.Join({0, 1, 2});
                    },
                    Status::kDamaged},
        SplitDamage{
            "CutAfterTheFirstPart",
            [](const TempDir&, const Bytes&, const Bytes&, const Layout& l) { return l.Join({0}); },
            Status::kDamaged},
        SplitDamage{
            "BlockAlone",
            [](const TempDir&, const Bytes&, const Bytes&, const Layout& l) { return l.Join({}); },
            Status::kDamaged},
        SplitDamage{"BlockCut",
                    [](const TempDir&, const Bytes&, const Bytes& f, const Layout&) {
                      return Bytes(f.begin(), f.begin() + hfm::kBlockSize - 1);
                    },
                    Status::kDamaged},
        SplitDamage{"BlockTotal",
                    [](const TempDir&, const Bytes&, const Bytes& f, const Layout&) {
                      Bytes d = f;
                      d[9] ^= 0x01;
                      return d;
                    },
                    Status::kDamaged},
        // Its fields as they were: only its own hash tells.
        SplitDamage{"BlockHash",
                    [](const TempDir&, const Bytes&, const Bytes& f, const Layout&) {
                      Bytes d = f;
                      d[20] ^= 0x01;
                      return d;
                    },
                    Status::kDamaged},
        SplitDamage{"PartFromAnotherFile",
                    [](const TempDir& dir, const Bytes& input, const Bytes& f, const Layout& l) {
                      Bytes other_input = input;
                      other_input[1500] ^= 0x01;
                      const Layout other = LayoutOf(
                          dir, Split(dir, other_input, kPart, TotalOf(f) == hfm::kUnknownTotal));
                      Layout mixed = l;
                      mixed.parts[1] = other.parts[1];
                      return mixed.Join({0, 1, 2, 3});
                    },
                    Status::kDamaged},
        // The second part with a member's trailer, whose fields match.
        SplitDamage{"MembersTrailer",
                    [](const TempDir&, const Bytes&, const Bytes&, const Layout& l) {
                      Layout mixed = l;
                      Bytes& part = mixed.parts[1];
                      const std::optional<hfm::PartTrailer> trailer =
                          hfm::ReadPartTrailer({part.data() + part.size() - hfm::kPartTrailerSize,
                                                hfm::kPartTrailerSize});
                      part.resize(part.size() - hfm::kPartTrailerSize);
                      std::uint8_t bytes[hfm::kTrailerSize];
                      hfm::WriteTrailer(bytes, trailer->member);
                      part.insert(part.end(), bytes, bytes + sizeof bytes);
                      return mixed.Join({0, 1, 2, 3});
                    },
                    Status::kDamaged},
        SplitDamage{"BytesAfterTheLastPart",
                    [](const TempDir&, const Bytes&, const Bytes& f, const Layout&) {
                      return Cat({f, {0x01, 0x02, 0x03}});
                    },
                    Status::kDamaged},
        SplitDamage{"TheLastPartsVersion",
                    [](const TempDir&, const Bytes&, const Bytes&, const Layout& l) {
                      Layout d = l;
                      d.parts[3][2] = 16;
                      return d.Join({0, 1, 2, 3});
                    },
                    Status::kDamaged},
        // Each field that places a part, alone wrong, the hashes made to
        // match.
        SplitDamage{
            "IndexWrong",
            [](const TempDir& dir, const Bytes& input, const Bytes& f, const Layout&) {
              return LaidOut(dir, {kPart, TotalOf(f)}, Pieces(input, kPart), {{2, {.index = 5}}});
            },
            Status::kDamaged},
        SplitDamage{"OffsetWrong",
                    [](const TempDir& dir, const Bytes& input, const Bytes& f, const Layout&) {
                      return LaidOut(dir, {kPart, TotalOf(f)}, Pieces(input, kPart),
                                     {{1, {.offset = 999}}});
                    },
                    Status::kDamaged},
        SplitDamage{"ChainBroken",
                    [](const TempDir& dir, const Bytes& input, const Bytes& f, const Layout&) {
                      return LaidOut(dir, {kPart, TotalOf(f)}, Pieces(input, kPart),
                                     {{1, {.previous = 12345}}});
                    },
                    Status::kDamaged},
        SplitDamage{"PartOfVersion16",
                    [](const TempDir& dir, const Bytes& input, const Bytes& f, const Layout&) {
                      return LaidOut(dir, {kPart, TotalOf(f)}, Pieces(input, kPart),
                                     {{2, {.header = [](Bytes& m) { m[2] = 16; }}}});
                    },
                    Status::kDamaged},
        // Decodes alike, but not as this program writes it.
        SplitDamage{"FirstPartWithRecordsOutOfOrder",
                    [](const TempDir& dir, const Bytes& input, const Bytes& f, const Layout&) {
                      return LaidOut(dir, {kPart, TotalOf(f)}, Pieces(input, kPart),
                                     {{0, {.header = [](Bytes& m) {
                                         const std::size_t at = 9 + m[8] + 2;
                                         // Both of 3 bytes: codes of 8 bits or less.
                                         std::swap_ranges(m.begin() + at, m.begin() + at + 3,
                                                          m.begin() + at + 3);
                                       }}}});
                    },
                    Status::kDamaged},
        SplitDamage{"LastMarkMissing",
                    [](const TempDir& dir, const Bytes& input, const Bytes& f, const Layout&) {
                      return LaidOut(dir, {kPart, TotalOf(f)}, Pieces(input, kPart),
                                     {{3, {.last = false}}});
                    },
                    Status::kDamaged},
        SplitDamage{"ShortPartBeforeTheLast",
                    [](const TempDir& dir, const Bytes& input, const Bytes& f, const Layout&) {
                      std::vector<Bytes> parts = Pieces(input, kPart);
                      parts[1].pop_back();
                      parts[2].insert(parts[2].begin(), input[2 * kPart - 1]);
                      return LaidOut(dir, {kPart, TotalOf(f)}, parts);
                    },
                    Status::kDamaged},
        SplitDamage{"LongLastPart",
                    [](const TempDir& dir, const Bytes& input, const Bytes& f, const Layout&) {
                      std::vector<Bytes> parts = Pieces(input, kPart);
                      parts[3].resize(kPart + 1, 'x');
                      const std::uint64_t total = TotalOf(f);
                      return LaidOut(
                          dir, {kPart, total == hfm::kUnknownTotal ? total : total + 501}, parts);
                    },
                    Status::kDamaged}),
    [](const auto& row) { return std::string(row.param.name); });

// The block's total, where the writer knew it, is what the parts make up;
// and a split file has more than a part.
TEST(SplitTest, TheBlockTellsHowTheFileEnds) {
  TempDir dir;
  const Bytes input = Text(3 * kPart + 500);
  const std::vector<Bytes> parts = Pieces(input, kPart);
  const std::vector<Bytes> two(parts.begin(), parts.begin() + 2);
  const std::vector<Bytes> one(parts.begin(), parts.begin() + 1);
  const struct {
    const char* name;
    hfm::LeadingBlock block;
    const std::vector<Bytes>& parts;
    bool ok;
  } rows[] = {
      {"as the total says", {kPart, 2 * kPart}, two, true},
      {"the last part marked early", {kPart, input.size()}, two, false},
      {"one byte short of the total", {kPart, 2 * kPart + 1}, two, false},
      {"unknown total", {kPart, hfm::kUnknownTotal}, two, true},
      {"one part of an unknown total", {kPart, hfm::kUnknownTotal}, one, false},
      {"one part of its total", {kPart, kPart}, one, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Restored restored = Restore(dir, LaidOut(dir, row.block, row.parts));
    EXPECT_EQ(restored.ok, row.ok);
    if (row.ok) {
      EXPECT_EQ(restored.bytes, Cat({parts[0], parts[1]}));
    } else {
      EXPECT_EQ(restored.status, static_cast<int>(Status::kDamaged));
    }
  }
}

// Split files are members like any other: after and before others.
TEST(SplitTest, SplitFilesAmongMembers) {
  TempDir dir;
  const Bytes a = Text(3 * kPart, 5);
  const Bytes b = Text(400, 6);
  const Bytes split_a = Split(dir, a, kPart);
  const Bytes split_b = Split(dir, b, 100, true);
  WriteFile(dir.File("b"), b);
  THuffman classic;
  ASSERT_TRUE(classic.Compress(dir.File("b"), dir.File("b.hfm")));
  const Bytes member_b = ReadFile(dir.File("b.hfm"));
  const Bytes file = Cat({member_b, split_a, split_b, member_b, split_a});
  for (const Restored& restored : {Restore(dir, file), RestoreFromPipe(dir, file)}) {
    ASSERT_TRUE(restored.ok) << restored.status;
    EXPECT_EQ(restored.bytes, Cat({b, a, b, b, a}));
  }
}

// Parts large enough for threads, each packed on eight and written in order
// by one writer at a time, after the block and the parts before it.
constexpr std::uint32_t kThreadedPart = 5u << 20;

// `input` (a path, or a pipe's when `pipe_input`) compressed in threaded
// parts on `threads` threads to `output`, or into `descriptor` when it is
// one.
bool SplitOnThreads(const std::string& input, bool pipe_input, const std::string& output,
                    unsigned threads, int descriptor = -1) {
  THuffman h;
  HuffmanTestPeer::SetPartSize(h, kThreadedPart);
  h.SetThreads(threads);
  h.SetPipeInput(pipe_input);
  h.SetStoredName("plain");
  h.SetOutputDescriptor(descriptor);
  const bool ok = h.Compress(input, output);
  EXPECT_TRUE(ok) << h.GetResultMessage();
  return ok;
}

// Everything the pipe's reading end gives, until its writers close it.
Bytes Drain(int fd) {
  Bytes all;
  std::uint8_t piece[64 << 10];
  for (ssize_t got; (got = read(fd, piece, sizeof piece)) > 0;) {
    all.insert(all.end(), piece, piece + got);
  }
  return all;
}

// Into a file, a descriptor that holds bytes already, and a pipe, from a
// file and from a stream held a part at a time: the bytes that one thread
// writes into a file.
TEST(SplitTest, PartsOnThreadsGoInOrderWhereverTheyAreWritten) {
  TempDir dir;
  // The second part is the first with each MiB reversed: its ranges take
  // the bits of the first's, so that one read from the first part's place
  // would pass for it.
  const Bytes first = Text(kThreadedPart, 9);
  Bytes second = first;
  for (std::size_t at = 0; at < second.size(); at += std::size_t{1} << 20) {
    std::reverse(second.begin() + static_cast<std::ptrdiff_t>(at),
                 second.begin() + static_cast<std::ptrdiff_t>(at + (std::size_t{1} << 20)));
  }
  const Bytes input = Cat({first, second, Text((std::size_t{3} << 20) + 7, 10)});
  WriteFile(dir.File("plain"), input);
  enum class To { kFile, kDescriptor, kPipe };
  const struct {
    const char* name;
    bool pipe_input;
    To to;
  } rows[] = {
      {"file into a file", false, To::kFile},  {"file into a descriptor", false, To::kDescriptor},
      {"file into a pipe", false, To::kPipe},  {"stream into a file", true, To::kFile},
      {"stream into a pipe", true, To::kPipe},
  };
  // From a stream, the block leaves the total unknown: a reference of its own.
  Bytes one_thread[2];
  for (const bool pipe_input : {false, true}) {
    const auto compress = [&](const std::string& path) {
      return SplitOnThreads(path, pipe_input, dir.File("one.hfm"), 1);
    };
    ASSERT_TRUE(pipe_input ? hfm::testing::WithPipe(input, compress) : compress(dir.File("plain")));
    one_thread[pipe_input] = ReadFile(dir.File("one.hfm"));
    const Restored restored = Restore(dir, one_thread[pipe_input]);
    ASSERT_TRUE(restored.ok) << restored.status;
    ASSERT_EQ(restored.members.size(), 3u);
    EXPECT_TRUE(restored.bytes == input);
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto compress = [&](const std::string& path) {
      switch (row.to) {
        case To::kFile:
          if (!SplitOnThreads(path, row.pipe_input, dir.File("eight.hfm"), 8)) return Bytes{};
          return ReadFile(dir.File("eight.hfm"));
        case To::kDescriptor: {
          // Open where its bytes end: the archive goes on from there.
          const Bytes head = {'H', 'E', 'A', 'D', '!'};
          WriteFile(dir.File("held.hfm"), head);
          const int fd = open(dir.File("held.hfm").c_str(), O_WRONLY | O_CLOEXEC);
          lseek(fd, 0, SEEK_END);
          const bool ok = SplitOnThreads(path, row.pipe_input, "held.hfm", 8, fd);
          close(fd);
          Bytes held = ReadFile(dir.File("held.hfm"));
          if (!ok || held.size() < head.size() ||
              !std::equal(head.begin(), head.end(), held.begin())) {
            ADD_FAILURE() << "what the descriptor held is gone";
            return Bytes{};
          }
          held.erase(held.begin(), held.begin() + 5);
          return held;
        }
        case To::kPipe: {
          int ends[2];
          EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
          Bytes drained;
          std::thread reader([&] { drained = Drain(ends[0]); });
          SplitOnThreads(path, row.pipe_input, "/proc/self/fd/" + std::to_string(ends[1]), 8);
          close(ends[1]);
          reader.join();
          close(ends[0]);
          return drained;
        }
      }
      return Bytes{};
    };
    const Bytes written =
        row.pipe_input ? hfm::testing::WithPipe(input, compress) : compress(dir.File("plain"));
    EXPECT_TRUE(written == one_thread[row.pipe_input]) << "other bytes than one thread's";
  }
}

// FAT through FUSE refuses writes past a file's end: the parts and their
// trailers, written in order on threads, are the file of one thread.
TEST(SplitTest, PartsOnThreadsOnFatThroughFuse) {
  hfm::testing::ScratchMount fat(hfm::testing::ScratchKind::kFuseFat);
  if (!fat.mounted()) GTEST_SKIP() << fat.skip_reason();
  TempDir dir;
  const Bytes input = Text(2 * std::size_t{kThreadedPart} + 11, 13);
  WriteFile(dir.File("plain"), input);
  WriteFile(fat.File("plain"), input);
  ASSERT_TRUE(SplitOnThreads(dir.File("plain"), false, dir.File("one.hfm"), 1));
  ASSERT_TRUE(SplitOnThreads(fat.File("plain"), false, fat.File("eight.hfm"), 8));
  const Bytes written = ReadFile(fat.File("eight.hfm"));
  EXPECT_TRUE(written == ReadFile(dir.File("one.hfm")));
  const Restored restored = Restore(dir, written);
  ASSERT_TRUE(restored.ok) << restored.status;
  EXPECT_TRUE(restored.bytes == input);
}

}  // namespace
