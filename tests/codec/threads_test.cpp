// SPDX-License-Identifier: MIT
// The threads of an operation: how many the variable asks for, and the
// archive that compression on threads writes in order, to a pipe as to a
// file, whatever the pace of its reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "codec/huffman.h"
#include "codec/io/workers.h"
#include "test_support/forced_threads.h"
#include "test_support/temp_dir.h"
#include "test_support/text_like.h"

namespace {

using hfm::testing::Bytes;
using hfm::testing::ForcedThreads;
using hfm::testing::ReadFile;
using hfm::testing::TempDir;
using hfm::testing::TextLike;
using hfm::testing::WriteFile;

TEST(WorkerCountTest, FollowsTheVariableOnlyWhenItHoldsACount) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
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

}  // namespace
