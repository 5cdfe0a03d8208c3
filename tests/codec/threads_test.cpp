// SPDX-License-Identifier: MIT
// The threads of an operation: how many the cores allowed, a caller or the
// variable ask for, and the archive that compression on threads writes in
// order, to a pipe as to a file, whatever the pace of its reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "codec/huffman.h"
#include "codec/io/workers.h"
#include "test_support/forced_threads.h"
#include "test_support/scratch_mount.h"
#include "test_support/temp_dir.h"
#include "test_support/text_like.h"
#include "tests/codec/hfm_builder.h"

namespace {

using hfm::testing::Bytes;
using hfm::testing::ForcedThreads;
using hfm::testing::HfmBuilder;
using hfm::testing::ReadFile;
using hfm::testing::TempDir;
using hfm::testing::TextLike;
using hfm::testing::WriteFile;

TEST(WorkerCountTest, FollowsTheVariableOnlyWhenItHoldsACount) {
  const unsigned cores = hfm::AllowedCores();
  const struct {
    const char* value;
    unsigned expected;
  } cases[] = {
      {"1", 1},    {"3", 3},       {"64", 64},    {"0", cores},  {"65", cores},
      {"", cores}, {"two", cores}, {"2x", cores}, {"-1", cores}, {" 2", cores},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("ZEP_THREADS=\"") + c.value + "\"");
    ForcedThreads forced(c.value);
    EXPECT_EQ(hfm::WorkerCount(), c.expected);
  }
}

TEST(WorkerCountTest, ACountAskedForOverridesTheVariable) {
  const ForcedThreads forced(5);
  EXPECT_EQ(hfm::WorkerCount(3), 3u);
  EXPECT_EQ(hfm::WorkerCount(1), 1u);
  EXPECT_EQ(hfm::WorkerCount(200), 64u);
  EXPECT_EQ(hfm::WorkerCount(0), 5u);
}

// taskset, a container's cpuset or a CI job's cores: the affinity of the
// calling thread, which the threads it starts inherit.
TEST(AllowedCoresTest, FollowsTheAffinity) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const unsigned before = hfm::AllowedCores();
  EXPECT_LE(before, static_cast<unsigned>(CPU_COUNT(&all)));
  for (const unsigned wanted : {1u, 2u}) {
    if (static_cast<unsigned>(CPU_COUNT(&all)) < wanted) GTEST_SKIP() << "fewer cores here";
    SCOPED_TRACE(std::to_string(wanted) + " cores");
    cpu_set_t some;
    CPU_ZERO(&some);
    unsigned taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < wanted; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &some);
        ++taken;
      }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(hfm::AllowedCores(), std::min(wanted, before));
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  }
}

TEST(CoresOfQuotaTest, RoundsUpAndReadsNoQuotaAsNone) {
  const struct {
    const char* line;
    unsigned cores;
  } cases[] = {
      {"max 100000", 0},
      {"200000 100000", 2},
      {"150000 100000", 2},
      {"50000 100000", 1},
      {"100000 100000", 1},
      {"1 100000", 1},
      {"", 0},
      {"200000", 0},
      {"200000 0", 0},
      {"x 100000", 0},
      {"200000 100000 7", 0},
      {"9000000 1000", 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("cpu.max \"") + c.line + "\"");
    EXPECT_EQ(hfm::CoresOfQuota(c.line), c.cores);
  }
}

// Everything that comes out of the pipe's read end, read a piece at a time,
// with a pause after each when `slow`.
Bytes Drain(int fd, bool slow) {
  Bytes all;
  std::uint8_t piece[64 << 10];
  for (;;) {
    const ssize_t got = read(fd, piece, sizeof piece);
    if (got <= 0) return all;
    all.insert(all.end(), piece, piece + got);
    if (slow) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// A slow reader keeps every buffer of the ranges full: packers wait for
// one, and the last range taken must still let them all go.
TEST(CompressOnThreadsTest, APipeTakesTheArchiveThatAFileTakes) {
  TempDir dir;
  const std::string input = dir.File("in");
  WriteFile(input, TextLike((std::size_t{24} << 20) + 5, 3));
  {
    const ForcedThreads one(1);
    THuffman codec;
    ASSERT_TRUE(codec.Compress(input, dir.File("in.hfm"))) << codec.GetResultMessage();
  }
  const Bytes archive = ReadFile(dir.File("in.hfm"));
  const struct {
    const char* name;
    unsigned threads;
    bool slow;
  } rows[] = {
      {"one thread", 1, false},
      {"two threads", 2, false},
      {"eight threads", 8, false},
      {"eight threads, slow reader", 8, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const ForcedThreads forced(row.threads);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    Bytes read_back;
    std::thread reader([&] { read_back = Drain(ends[0], row.slow); });
    THuffman codec;
    const bool ok = codec.Compress(input, "/proc/self/fd/" + std::to_string(ends[1]));
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_TRUE(ok) << codec.GetResultMessage();
    EXPECT_EQ(codec.GetPackedSize(), archive.size());
    EXPECT_TRUE(read_back == archive) << "the pipe took other bytes than the file";
  }
}

// The threads of this process now.
int ThreadsNow() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// The most threads that ran beside the caller's during `run`, as the
// observer, called on the caller's thread, saw them.
template <class F>
int MostHelpers(THuffman& codec, const F& run) {
  const int before = ThreadsNow();
  int most = before;
  codec.SetObserver([&](std::uint64_t, std::uint64_t) {
    most = std::max(most, ThreadsNow());
    return true;
  });
  EXPECT_TRUE(run()) << codec.GetResultMessage();
  return most - before;
}

TEST(ThreadCountTest, TheSettingOverridesTheVariableInBothDirections) {
  TempDir dir;
  const std::string input = dir.File("in");
  WriteFile(input, TextLike(std::size_t{24} << 20, 5));
  const struct {
    const char* name;
    unsigned setting;
    const char* variable;
    int helpers;
  } rows[] = {
      {"setting 1 over the variable's 8", 1, "8", 0},
      {"setting 3 over the variable's 8", 3, "8", 2},
      {"variable 2, no setting", 0, "2", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const ForcedThreads forced(row.variable);
    THuffman codec;
    codec.SetThreads(row.setting);
    EXPECT_EQ(MostHelpers(codec, [&] { return codec.Compress(input, dir.File("in.hfm")); }),
              row.helpers)
        << "compressing";
    EXPECT_EQ(MostHelpers(codec, [&] { return codec.Decompress(dir.File("in.hfm"), "/dev/null"); }),
              row.helpers)
        << "decompressing";
  }
}

// FAT through FUSE refuses writes past a file's end: threads that wrote
// their ranges where they belong failed there. Written in order, the
// archive of many threads is the one of a file elsewhere, and restores.
TEST(CompressOnThreadsTest, FatThroughFuseTakesTheArchiveOfEightThreads) {
  hfm::testing::ScratchMount fat(hfm::testing::ScratchKind::kFuseFat);
  if (!fat.mounted()) GTEST_SKIP() << fat.skip_reason();
  TempDir dir;
  const Bytes original = TextLike(std::size_t{40} << 20, 11);
  WriteFile(dir.File("in"), original);
  WriteFile(fat.File("in"), original);
  THuffman codec;
  codec.SetThreads(8);
  codec.SetIntegrityTrailer(true);
  ASSERT_TRUE(codec.Compress(dir.File("in"), dir.File("in.hfm"))) << codec.GetResultMessage();
  ASSERT_TRUE(codec.Compress(fat.File("in"), fat.File("in.hfm")))
      << codec.GetResultMessage() << " " << codec.GetSystemError();
  EXPECT_TRUE(ReadFile(fat.File("in.hfm")) == ReadFile(dir.File("in.hfm")));
  ASSERT_TRUE(codec.Decompress(fat.File("in.hfm"), fat.File("back")))
      << codec.GetResultMessage() << " " << codec.GetSystemError();
  EXPECT_TRUE(ReadFile(fat.File("back")) == original);
}

// An open descriptor as the output: written in order from where it
// stands, after what it held, and never cut. With several threads, and
// with the trailer, which comes last.
class OutputDescriptorTest : public ::testing::Test {
 protected:
  // A file holding "HEAD!", open at its end; the descriptor is closed by
  // the fixture.
  int Opened(const char* name) {
    const std::string path = dir_.File(name);
    WriteFile(path, {'H', 'E', 'A', 'D', '!'});
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(lseek(fd_, 0, SEEK_END), 5);
    return fd_;
  }
  static Bytes Headed(const Bytes& bytes) {
    Bytes headed(5 + bytes.size());
    std::memcpy(headed.data(), "HEAD!", 5);
    std::copy(bytes.begin(), bytes.end(), headed.begin() + 5);
    return headed;
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
  }

  TempDir dir_;
  int fd_ = -1;
};

TEST_F(OutputDescriptorTest, TakesWhatAFileTakesAfterWhatItHeld) {
  const std::string input = dir_.File("in");
  const Bytes original = TextLike((std::size_t{9} << 20) + 3, 7);
  WriteFile(input, original);
  for (const bool trailer : {false, true}) {
    THuffman reference;
    reference.SetIntegrityTrailer(trailer);
    ASSERT_TRUE(reference.Compress(input, dir_.File("in.hfm")));
    const Bytes archive = ReadFile(dir_.File("in.hfm"));
    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(trailer ? "with" : "without") + " trailer, " +
                   std::to_string(threads) + " threads");
      THuffman codec;
      codec.SetThreads(threads);
      codec.SetIntegrityTrailer(trailer);
      codec.SetOutputDescriptor(Opened("packed"));
      ASSERT_TRUE(codec.Compress(input, "packed")) << codec.GetResultMessage();
      EXPECT_TRUE(ReadFile(dir_.File("packed")) == Headed(archive));
      EXPECT_GE(fcntl(fd_, F_GETFD), 0) << "the descriptor stays open";
      close(fd_);
      codec.SetOutputDescriptor(Opened("restored"));
      ASSERT_TRUE(codec.Decompress(dir_.File("in.hfm"), "restored")) << codec.GetResultMessage();
      EXPECT_TRUE(ReadFile(dir_.File("restored")) == Headed(original));
      close(fd_);
      fd_ = -1;
    }
  }
}

// A bit that leaves the tree after the first MiB restored: a path keeps
// nothing, a descriptor what came out before, as a pipe would.
TEST_F(OutputDescriptorTest, KeepsWhatCameOutBeforeAFailure) {
  constexpr std::size_t kRestored = std::size_t{1} << 20;
  HfmBuilder damaged;
  damaged.original_size = 2 * kRestored;
  damaged.records = {{'a', 1, 0x0000}, {'b', 2, 0x8000}};
  damaged.stream.assign(kRestored / 8 + 100, 0x00);
  damaged.stream.push_back(0xFF);  // 11: off the tree
  WriteFile(dir_.File("bad.hfm"), damaged.Build());
  THuffman codec;
  EXPECT_FALSE(codec.Decompress(dir_.File("bad.hfm"), dir_.File("by_path")));
  EXPECT_EQ(codec.GetStatus(), 7);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("by_path")));
  codec.SetOutputDescriptor(Opened("given"));
  EXPECT_FALSE(codec.Decompress(dir_.File("bad.hfm"), "given"));
  EXPECT_EQ(codec.GetStatus(), 7);
  EXPECT_TRUE(ReadFile(dir_.File("given")) == Headed(Bytes(kRestored, 'a')));
}

}  // namespace
