// SPDX-License-Identifier: MIT
// The integrity trailer and members: a checked file restores or says it is
// damaged, never restores wrong bytes in silence; files and pipes of several
// members restore each in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/format/trailer.h"
#include "codec/huffman.h"
#include "test_support/forced_threads.h"
#include "test_support/temp_dir.h"
#include "test_support/text_like.h"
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
using hfm::testing::ToBytes;
using hfm::testing::WriteFile;

Bytes Text(std::size_t size, unsigned seed = 7) { return hfm::testing::TextLike(size, seed); }

// `input` compressed by a THuffman, with or without its trailer.
Bytes Compressed(const TempDir& dir, const Bytes& input, bool checked,
                 const std::string& name = "plain") {
  WriteFile(dir.File(name), input);
  THuffman h;
  h.SetIntegrityTrailer(checked);
  EXPECT_TRUE(h.Compress(dir.File(name), dir.File(name + ".hfm"))) << h.GetResultMessage();
  return ReadFile(dir.File(name + ".hfm"));
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(TrailerTest, WorkedExampleOfTheFormatByteForByte) {
  TempDir dir;
  WriteFile(dir.File("abra"), ToBytes("abracadabra"));
  THuffman h;
  h.SetIntegrityTrailer(true);
  ASSERT_TRUE(h.Compress(dir.File("abra"), dir.File("abra.hfm")));
  const Bytes expected = {// The classic file, but for its version, 17.
                          0x1E, 0x00, 0x11, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x04, 0x61, 0x62, 0x72,
                          0x61, 0x05, 0x00, 0x61, 0x01, 0x00, 0x62, 0x02, 0x80, 0x63, 0x04, 0xD0,
                          0x64, 0x04, 0xC0, 0x72, 0x03, 0xE0, 0x5D, 0xAC, 0x5C,
                          // Its trailer.
                          0x5A, 0x45, 0x01, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x21, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0xA6, 0xA0, 0xBB, 0x67, 0x23, 0x63,
                          0x4B, 0x7E, 0xBD, 0xCF, 0x3B, 0xD1, 0x1A, 0x54, 0x9A, 0x80, 0xB1, 0xC8,
                          0x9D, 0x10, 0x7B, 0x9A};
  EXPECT_EQ(ReadFile(dir.File("abra.hfm")), expected);
  EXPECT_EQ(h.GetPackedSize(), expected.size());
  const Restored restored = Restore(dir, expected);
  EXPECT_TRUE(restored.ok);
  EXPECT_EQ(restored.bytes, ToBytes("abracadabra"));
}

// The classic file is unchanged by the trailer but for its version, which
// says that the trailer follows.
TEST(TrailerTest, ACheckedFileIsTheClassicFileAsVersion17WithTheTrailerAppended) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{5000}, std::size_t{3} << 20}) {
    SCOPED_TRACE(size);
    TempDir dir;
    const Bytes input = Text(size);
    Bytes classic = Compressed(dir, input, false);
    const Bytes checked = Compressed(dir, input, true);
    EXPECT_EQ(classic[2], 16);
    EXPECT_EQ(checked[2], 17);
    classic[2] = 17;
    ASSERT_EQ(checked.size(), classic.size() + hfm::kTrailerSize);
    EXPECT_TRUE(std::equal(classic.begin(), classic.end(), checked.begin()));
  }
}

// The data hash is the same whether the writer hashed its input in one run
// or in ranges on several threads.
TEST(TrailerTest, EveryThreadCountWritesTheSameTrailer) {
  TempDir dir;
  const Bytes input = Text((std::size_t{9} << 20) + 12345);
  Bytes first;
  for (const unsigned threads : {1u, 2u, 3u}) {
    const ForcedThreads forced(threads);
    const Bytes checked = Compressed(dir, input, true);
    if (first.empty()) first = checked;
    EXPECT_EQ(checked, first) << threads << " threads";
  }
}

// The file that the trailer's first writers made: version 16, the trailer
// appended. It restores as it always did.
Bytes WithVersion16Trailer(const TempDir& dir, const Bytes& input) {
  Bytes file = Compressed(dir, input, false, "classic");
  const std::size_t header = file[0] | file[1] << 8;
  hfm::BlockHasher hasher;
  hasher.Update(input.data(), input.size());
  std::uint8_t trailer[hfm::kTrailerSize];
  hfm::WriteTrailer(trailer, {static_cast<std::uint32_t>(input.size()), file.size(),
                              hfm::HeaderHash({file.data(), header}), hasher.Finish()});
  file.insert(file.end(), trailer, trailer + sizeof trailer);
  return file;
}

// A member as `hfm --no-check` writes it, whose header no longer reads as
// one this program writes: its records are out of order.
Bytes DamagedClassicMember(const TempDir& dir) {
  Bytes member = Compressed(dir, Text(3000, 9), false, "after");
  const std::size_t records = 9 + member[8] + 2;
  std::swap(member[records], member[records + 3 + (member[records + 1] >= 9)]);
  return member;
}

struct DamageCase {
  const char* name;
  // Changes a checked file; `header` is its header's size.
  void (*damage)(Bytes& file, std::size_t header);
  Status expected;  // for -d; kOk: restores the original
  // The same damage to a file of version 16 with its trailer; nothing: it
  // may restore other bytes, as it always did.
  std::optional<Status> version_16;
  friend void PrintTo(const DamageCase& row, std::ostream* os) { *os << row.name; }
};

class DamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamageTest, EndsAsExpectedFromAFileAndAPipe) {
  const DamageCase& row = GetParam();
  TempDir dir;
  const Bytes input = Text(20000);
  for (const bool version_17 : {true, false}) {
    SCOPED_TRACE(version_17 ? "version 17" : "version 16 with its trailer");
    const std::optional<Status> expected = version_17 ? row.expected : row.version_16;
    Bytes file = version_17 ? Compressed(dir, input, true) : WithVersion16Trailer(dir, input);
    const std::size_t header = file[0] | file[1] << 8;
    row.damage(file, header);
    for (const Restored& restored : {Restore(dir, file), RestoreFromPipe(dir, file)}) {
      if (!expected) continue;
      EXPECT_EQ(restored.status, static_cast<int>(*expected));
      EXPECT_EQ(restored.ok, *expected == Status::kOk);
      if (restored.ok) {
        EXPECT_EQ(restored.bytes, input);
      }
    }
  }
}

void Flip(Bytes& file, std::size_t at, std::uint8_t bits) { file[at] ^= bits; }

INSTANTIATE_TEST_SUITE_P(
    Damage, DamageTest,
    ::testing::Values(
        DamageCase{"StoredName", [](Bytes& f, std::size_t) { Flip(f, 10, 0x20); },
                   Status::kDamaged, Status::kDamaged},
        DamageCase{"Version", [](Bytes& f, std::size_t) { Flip(f, 2, 0x01); }, Status::kDamaged,
                   Status::kDamaged},
        DamageCase{"OriginalSizeSmaller", [](Bytes& f, std::size_t) { Flip(f, 4, 0x01); },
                   Status::kDamaged, Status::kDamaged},
        DamageCase{"OriginalSizeLarger", [](Bytes& f, std::size_t) { Flip(f, 4, 0x02); },
                   Status::kDamaged, Status::kDamaged},
        DamageCase{"HeaderSize", [](Bytes& f, std::size_t) { Flip(f, 0, 0x10); }, Status::kDamaged,
                   Status::kDamaged},
        DamageCase{"StreamMiddle",
                   [](Bytes& f, std::size_t) { Flip(f, (f.size() - hfm::kTrailerSize) / 2, 0x04); },
                   Status::kDamaged, Status::kDamaged},
        // Its last byte gone, the stream ends where its trailer begins.
        DamageCase{"StreamOneByteShort",
                   [](Bytes& f, std::size_t) {
                     f.erase(f.end() - static_cast<std::ptrdiff_t>(hfm::kTrailerSize) - 1);
                   },
                   Status::kDamaged, Status::kDamaged},
        DamageCase{"BurstAcrossTheStreamsEnd",
                   [](Bytes& f, std::size_t) {
                     const std::size_t at = f.size() - hfm::kTrailerSize - 9;
                     for (std::size_t i = 0; i < 20; ++i) f[at + i] = static_cast<std::uint8_t>(0x5A + 37 * i);
                   },
                   Status::kDamaged, std::nullopt},
        // Its last bit is never a code's: as a classic reader, version 16
        // ignores it.
        DamageCase{"PaddingBit",
                   [](Bytes& f, std::size_t) { Flip(f, f.size() - hfm::kTrailerSize - 1, 0x01); },
                   Status::kDamaged, Status::kOk},
        DamageCase{"TrailerMarker",
                   [](Bytes& f, std::size_t) { Flip(f, f.size() - hfm::kTrailerSize, 0x01); },
                   Status::kDamaged, Status::kDamaged},
        DamageCase{"TrailerMemberSize",
                   [](Bytes& f, std::size_t) { Flip(f, f.size() - hfm::kTrailerSize + 8, 0x01); },
                   Status::kDamaged, Status::kDamaged},
        DamageCase{"TrailerDataHash", [](Bytes& f, std::size_t) { Flip(f, f.size() - 12, 0x80); },
                   Status::kDamaged, Status::kDamaged},
        DamageCase{"TrailerOwnHash", [](Bytes& f, std::size_t) { Flip(f, f.size() - 1, 0x01); },
                   Status::kDamaged, Status::kDamaged},
        DamageCase{"TrailerZeroed",
                   [](Bytes& f, std::size_t) {
                     std::fill(f.end() - static_cast<std::ptrdiff_t>(hfm::kTrailerSize), f.end(), 0);
                   },
                   Status::kDamaged, std::nullopt},
        DamageCase{"CutInTheMarker", [](Bytes& f, std::size_t) { f.resize(f.size() - 38); },
                   Status::kDamaged, Status::kDamaged},
        DamageCase{"CutInTheHashes", [](Bytes& f, std::size_t) { f.resize(f.size() - 1); },
                   Status::kDamaged, Status::kDamaged},
        DamageCase{"TrailerMovedOneByteOn",
                   [](Bytes& f, std::size_t) {
                     f.insert(f.end() - static_cast<std::ptrdiff_t>(hfm::kTrailerSize), 0x00);
                   },
                   Status::kDamaged, Status::kDamaged},
        // The check is gone with its trailer: version 17 tells.
        DamageCase{"TrailerGone",
                   [](Bytes& f, std::size_t) { f.resize(f.size() - hfm::kTrailerSize); },
                   Status::kDamaged, Status::kOk},
        DamageCase{"BytesAfterTheTrailer",
                   [](Bytes& f, std::size_t) {
                     f.insert(f.end(), {0x00, 0x11, 0x22, 0x33});
                   },
                   Status::kDamaged, Status::kOk},
        // Past what a header can take: not read as a member, and the
        // member's own trailer is not mistaken for one it fell short of.
        DamageCase{"LongBytesAfterTheTrailer",
                   [](Bytes& f, std::size_t) { f.insert(f.end(), 300000, 'x'); },
                   Status::kDamaged, Status::kOk},
        DamageCase{"DamagedMemberAfter",
                   [](Bytes& f, std::size_t) {
                     const TempDir other;
                     const Bytes member = DamagedClassicMember(other);
                     f.insert(f.end(), member.begin(), member.end());
                   },
                   Status::kDamaged, Status::kOk},
        DamageCase{"StreamCut",
                   [](Bytes& f, std::size_t) { f.resize(f.size() - hfm::kTrailerSize - 100); },
                   Status::kTruncatedStream, Status::kTruncatedStream}),
    [](const auto& row) { return std::string(row.param.name); });

// Every tail zeroed, as a crash before the data reached the disk leaves it,
// or set to 0xFF, every burst across the end and every two flips: a file
// that changed restores nothing, however little changed.
TEST(TrailerTest, NoDamageToTheEndRestores) {
  TempDir dir;
  const Bytes input = Text(4000, 12);
  const Bytes file = Compressed(dir, input, true);
  ASSERT_GT(file.size(), 600u);
  std::vector<std::pair<std::string, Bytes>> damaged;
  for (const std::uint8_t fill : {0x00, 0xFF}) {
    for (std::size_t k = 1; k <= 600; ++k) {
      Bytes tail = file;
      std::fill(tail.end() - static_cast<std::ptrdiff_t>(k), tail.end(), fill);
      damaged.emplace_back("last " + std::to_string(k) + " bytes set to " + std::to_string(fill),
                           std::move(tail));
    }
  }
  std::mt19937 random(5);
  for (int i = 0; i < 300; ++i) {
    Bytes burst = file;
    const std::size_t length = 2 + random() % 31;
    const std::size_t at = burst.size() - 64 + random() % (64 - length + 1);
    for (std::size_t j = 0; j < length; ++j) burst[at + j] = static_cast<std::uint8_t>(random());
    damaged.emplace_back("burst of " + std::to_string(length) + " at " + std::to_string(at),
                         std::move(burst));
    Bytes flips = file;
    const std::size_t first = random() % (8 * (file.size() - hfm::kTrailerSize));
    const std::size_t second =
        8 * (file.size() - hfm::kTrailerSize) + random() % (8 * hfm::kTrailerSize);
    flips[first / 8] ^= static_cast<std::uint8_t>(1u << (first % 8));
    flips[second / 8] ^= static_cast<std::uint8_t>(1u << (second % 8));
    damaged.emplace_back("bits " + std::to_string(first) + " and " + std::to_string(second),
                         std::move(flips));
  }
  for (const auto& [name, bytes] : damaged) {
    if (bytes == file) continue;
    const Restored restored = Restore(dir, bytes);
    EXPECT_FALSE(restored.ok) << name;
    EXPECT_FALSE(std::filesystem::exists(dir.File("out"))) << name;
  }
}

// Whatever single bit is flipped in a checked file, it fails: never other
// bytes, and not the original either, which a flipped padding bit would
// give a classic reader.
TEST(TrailerTest, NoSingleBitFlipRestoresOtherBytes) {
  TempDir dir;
  const Bytes input = Text(300, 11);
  const Bytes file = Compressed(dir, input, true);
  int failed = 0;
  for (std::size_t bit = 0; bit < 8 * file.size(); ++bit) {
    Bytes damaged = file;
    damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    const Restored restored = Restore(dir, damaged);
    if (restored.ok) {
      EXPECT_EQ(restored.bytes, input) << "bit " << bit;
    } else {
      ++failed;
    }
  }
  EXPECT_EQ(failed, static_cast<int>(8 * file.size()));
}

TEST(MembersTest, EveryMemberOfAFileOrAPipeIsRestoredInTurn) {
  TempDir dir;
  const Bytes a = Text(5000, 1);
  const Bytes b = Text(1, 2);
  const Bytes c = Text(70000, 3);
  const Bytes file = Cat({Compressed(dir, a, false, "a"), Compressed(dir, b, true, "b"),
                          Compressed(dir, c, true, "c"), Compressed(dir, a, false, "a")});
  const Bytes expected = Cat({a, b, c, a});
  for (const Restored& restored : {Restore(dir, file), RestoreFromPipe(dir, file)}) {
    EXPECT_TRUE(restored.ok);
    EXPECT_EQ(restored.bytes, expected);
  }
}

// A member decoded on several threads, from a file or a pipe, ends where its
// writer ended it, so that its trailer and the next member are found.
TEST(MembersTest, LargeMembersOnSeveralThreads) {
  const ForcedThreads forced(2u);
  TempDir dir;
  const Bytes big = Text(std::size_t{6} << 20, 4);
  const Bytes small = Text(3000, 5);
  const Bytes file = Cat({Compressed(dir, big, true, "big"), Compressed(dir, small, true, "s"),
                          Compressed(dir, big, true, "big")});
  for (const Restored& restored : {Restore(dir, file), RestoreFromPipe(dir, file)}) {
    EXPECT_TRUE(restored.ok);
    EXPECT_EQ(restored.bytes, Cat({big, small, big}));
  }

  Bytes damaged = file;
  damaged[damaged.size() / 2] ^= 0x10;
  EXPECT_EQ(Restore(dir, damaged).status, static_cast<int>(Status::kDamaged));
  EXPECT_EQ(RestoreFromPipe(dir, damaged).status, static_cast<int>(Status::kDamaged));
}

// A long member in a pipe, a short one after it: the threads read ahead to
// the pipe's end, and both trailers are still checked from what they read.
TEST(MembersTest, TrailersAreCheckedWhenThePipeEndedAhead) {
  const ForcedThreads forced(2u);
  TempDir dir;
  const Bytes big = Text(std::size_t{24} << 20, 8);
  const Bytes small = Text(std::size_t{600} << 10, 9);
  for (const bool version_17 : {true, false}) {
    SCOPED_TRACE(version_17 ? "version 17" : "version 16 with its trailer");
    const Bytes first = version_17 ? Compressed(dir, big, true) : WithVersion16Trailer(dir, big);
    Bytes file = Cat({first, Compressed(dir, small, true, "small")});
    const Restored whole = RestoreFromPipe(dir, file);
    EXPECT_TRUE(whole.ok);
    ASSERT_EQ(whole.members.size(), 2u);
    EXPECT_TRUE(whole.members[0].checked && whole.members[1].checked);
    for (const std::size_t at : {first.size() - 12, file.size() - 12}) {  // the data hashes
      SCOPED_TRACE(at);
      Bytes damaged = file;
      damaged[at] ^= 0x01;
      EXPECT_EQ(RestoreFromPipe(dir, damaged).status, static_cast<int>(Status::kDamaged));
    }
  }
}

TEST(MembersTest, ProgressNeverGoesBackAcrossMembers) {
  TempDir dir;
  const Bytes a = Text(std::size_t{2} << 20, 6);
  WriteFile(dir.File("in.hfm"), Cat({Compressed(dir, a, true), Compressed(dir, a, true)}));
  THuffman h;
  std::uint64_t last = 0;
  bool backwards = false;
  h.SetObserver([&](std::uint64_t done, std::uint64_t total) {
    backwards = backwards || done < last || done > total;
    last = done;
    return true;
  });
  ASSERT_TRUE(h.Decompress(dir.File("in.hfm"), dir.File("out")));
  EXPECT_FALSE(backwards);
  EXPECT_EQ(last, 2 * a.size());
  EXPECT_EQ(h.GetOriginalSize(), 2 * a.size());
}

}  // namespace
