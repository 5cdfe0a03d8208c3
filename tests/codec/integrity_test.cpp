// SPDX-License-Identifier: MIT
// The integrity trailer and members: a checked file restores or says it is
// damaged, never restores wrong bytes in silence; files and pipes of several
// members restore each in turn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "codec/format/trailer.h"
#include "codec/huffman.h"
#include "test_support/forced_threads.h"
#include "test_support/temp_dir.h"
#include "test_support/text_like.h"

namespace {

using hfm::Status;
using hfm::testing::Bytes;
using hfm::testing::ForcedThreads;
using hfm::testing::ReadFile;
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

struct Restored {
  bool ok;
  int status;
  Bytes bytes;
};

Restored Restore(const TempDir& dir, const Bytes& file) {
  WriteFile(dir.File("in.hfm"), file);
  unlink(dir.File("out").c_str());
  THuffman h;
  const bool ok = h.Decompress(dir.File("in.hfm"), dir.File("out"));
  return {ok, h.GetStatus(), ok ? ReadFile(dir.File("out")) : Bytes{}};
}

// The bytes read from a pipe that a thread fills with `file`.
Restored RestoreFromPipe(const TempDir& dir, const Bytes& file) {
  // A writer left alone gets EPIPE, not a signal that ends the tests.
  signal(SIGPIPE, SIG_IGN);
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  std::thread writer([&] {
    for (std::size_t at = 0; at < file.size();) {
      const ssize_t put = write(ends[1], file.data() + at, file.size() - at);
      if (put <= 0) break;
      at += static_cast<std::size_t>(put);
    }
    close(ends[1]);
  });
  THuffman h;
  h.SetPipeInput(true);
  const bool ok = h.Decompress("/proc/self/fd/" + std::to_string(ends[0]), dir.File("piped"));
  // A decompression that stopped early leaves the writer nobody to write to.
  close(ends[0]);
  writer.join();
  return {ok, h.GetStatus(), ok ? ReadFile(dir.File("piped")) : Bytes{}};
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
  const Bytes expected = {// The classic file.
                          0x1E, 0x00, 0x10, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x04, 0x61, 0x62, 0x72,
                          0x61, 0x05, 0x00, 0x61, 0x01, 0x00, 0x62, 0x02, 0x80, 0x63, 0x04, 0xD0,
                          0x64, 0x04, 0xC0, 0x72, 0x03, 0xE0, 0x5D, 0xAC, 0x5C,
                          // Its trailer.
                          0x5A, 0x45, 0x01, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x21, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x99, 0x52, 0x9D, 0xF3, 0xD2, 0xC3, 0xD0, 0x8F,
                          0x4B, 0x7E, 0xBD, 0xCF, 0x3B, 0xD1, 0x1A, 0x54, 0x11, 0x8B, 0xF6, 0x84,
                          0xEE, 0x69, 0xEF, 0x65};
  EXPECT_EQ(ReadFile(dir.File("abra.hfm")), expected);
  EXPECT_EQ(h.GetPackedSize(), expected.size());
  const Restored restored = Restore(dir, expected);
  EXPECT_TRUE(restored.ok);
  EXPECT_EQ(restored.bytes, ToBytes("abracadabra"));
}

TEST(TrailerTest, ACheckedFileIsTheClassicFileWithTheTrailerAppended) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{5000}, std::size_t{3} << 20}) {
    SCOPED_TRACE(size);
    TempDir dir;
    const Bytes input = Text(size);
    const Bytes classic = Compressed(dir, input, false);
    const Bytes checked = Compressed(dir, input, true);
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

struct DamageCase {
  const char* name;
  // Changes a checked file; `header` is its header's size.
  void (*damage)(Bytes& file, std::size_t header);
  Status expected;  // for -d; kOk: restores the original
  friend void PrintTo(const DamageCase& row, std::ostream* os) { *os << row.name; }
};

class DamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamageTest, EndsAsExpectedFromAFileAndAPipe) {
  const DamageCase& row = GetParam();
  TempDir dir;
  const Bytes input = Text(20000);
  Bytes file = Compressed(dir, input, true);
  const std::size_t header = file[0] | file[1] << 8;
  row.damage(file, header);
  for (const Restored& restored : {Restore(dir, file), RestoreFromPipe(dir, file)}) {
    EXPECT_EQ(restored.status, static_cast<int>(row.expected));
    EXPECT_EQ(restored.ok, row.expected == Status::kOk);
    if (restored.ok) {
      EXPECT_EQ(restored.bytes, input);
    }
  }
}

void Flip(Bytes& file, std::size_t at, std::uint8_t bits) { file[at] ^= bits; }

INSTANTIATE_TEST_SUITE_P(
    Damage, DamageTest,
    ::testing::Values(
        DamageCase{"StoredName", [](Bytes& f, std::size_t) { Flip(f, 10, 0x20); },
                   Status::kDamaged},
        DamageCase{"OriginalSizeSmaller", [](Bytes& f, std::size_t) { Flip(f, 4, 0x01); },
                   Status::kDamaged},
        DamageCase{"OriginalSizeLarger", [](Bytes& f, std::size_t) { Flip(f, 4, 0x02); },
                   Status::kDamaged},
        DamageCase{"HeaderSize", [](Bytes& f, std::size_t) { Flip(f, 0, 0x10); }, Status::kDamaged},
        DamageCase{"StreamMiddle",
                   [](Bytes& f, std::size_t) { Flip(f, (f.size() - hfm::kTrailerSize) / 2, 0x04); },
                   Status::kDamaged},
        DamageCase{"TrailerMarker",
                   [](Bytes& f, std::size_t) { Flip(f, f.size() - hfm::kTrailerSize, 0x01); },
                   Status::kDamaged},
        DamageCase{"TrailerMemberSize",
                   [](Bytes& f, std::size_t) { Flip(f, f.size() - hfm::kTrailerSize + 8, 0x01); },
                   Status::kDamaged},
        DamageCase{"TrailerDataHash", [](Bytes& f, std::size_t) { Flip(f, f.size() - 12, 0x80); },
                   Status::kDamaged},
        DamageCase{"TrailerOwnHash", [](Bytes& f, std::size_t) { Flip(f, f.size() - 1, 0x01); },
                   Status::kDamaged},
        DamageCase{"CutInTheMarker", [](Bytes& f, std::size_t) { f.resize(f.size() - 38); },
                   Status::kDamaged},
        DamageCase{"CutInTheHashes", [](Bytes& f, std::size_t) { f.resize(f.size() - 1); },
                   Status::kDamaged},
        DamageCase{"TrailerMovedOneByteOn",
                   [](Bytes& f, std::size_t) {
                     f.insert(f.end() - static_cast<std::ptrdiff_t>(hfm::kTrailerSize), 0x00);
                   },
                   Status::kDamaged},
        DamageCase{"TrailerGone",
                   [](Bytes& f, std::size_t) { f.resize(f.size() - hfm::kTrailerSize); },
                   Status::kOk},
        DamageCase{"BytesAfterTheTrailer",
                   [](Bytes& f, std::size_t) {
                     f.insert(f.end(), {0x00, 0x11, 0x22, 0x33});
                   },
                   Status::kOk},
        // Past what a header can take: not read as a member, and the
        // member's own trailer is not mistaken for one it fell short of.
        DamageCase{"LongBytesAfterTheTrailer",
                   [](Bytes& f, std::size_t) { f.insert(f.end(), 300000, 'x'); }, Status::kOk},
        DamageCase{"StreamCut",
                   [](Bytes& f, std::size_t) { f.resize(f.size() - hfm::kTrailerSize - 100); },
                   Status::kTruncatedStream}),
    [](const auto& row) { return std::string(row.param.name); });

// Whatever single bit is flipped in a checked file, it restores its original
// or fails: never other bytes.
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
  // Only the padding bits of the stream's last byte change nothing.
  EXPECT_GE(failed, static_cast<int>(8 * file.size()) - 7);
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
