// SPDX-License-Identifier: MIT
// Writes that store less than asked give status 5 in both directions: a
// device that is always full, and a file size limit that cuts the one write
// short, after which no output is left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "codec/format/trailer.h"
#include "codec/huffman.h"
#include "codec/status.h"
#include "tests/codec/huffman_test_peer.h"
#include "tests/faults/fault_support.h"

namespace {

using hfm::testing::Bytes;
using hfm::testing::Direction;
using hfm::testing::OpenDescriptorCount;
using hfm::testing::Outcome;

class WriteFaultTest : public ::testing::Test {
 protected:
  hfm::testing::TempDir dir_;
  // Large enough in both forms for the limit below to cut the write.
  hfm::testing::SampleFiles sample_ =
      hfm::testing::MakeSampleFiles(dir_, "sample.txt", hfm::testing::SampleBytes(64 * 1024));
};

TEST_F(WriteFaultTest, FullDeviceGivesStatus5) {
  const int descriptors = OpenDescriptorCount();
  for (Direction direction : hfm::testing::kBothDirections) {
    SCOPED_TRACE(Name(direction));
    const Outcome outcome = hfm::testing::Run(direction, sample_.InputFor(direction), "/dev/full");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, hfm::text::kWriteFailed);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
  }
}

// Runs `run` in a child whose files may not grow past `limit` bytes; SIGXFSZ
// ignored turns the excess into a short write instead of a kill.
Outcome RunLimited(rlim_t limit, const std::function<Outcome()>& run) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {true, "pipe failed"};
  std::fflush(nullptr);  // or the child's exit prints our buffered output again
  const pid_t child = fork();
  if (child < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return {true, "fork failed"};
  }
  if (child == 0) {
    close(pipe_fds[0]);
    const rlimit small = {limit, limit};
    signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(3);
    const Outcome outcome = run();
    const auto size = static_cast<ssize_t>(outcome.message.size());
    const bool sent = write(pipe_fds[1], outcome.message.data(), outcome.message.size()) == size;
    _exit(!sent ? 3 : outcome.ok ? 0 : 1);
  }
  close(pipe_fds[1]);
  std::string message;
  char buffer[256];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    message.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    return {true, "child failed"};
  }
  return {WEXITSTATUS(status) == 0, message};
}

Outcome RunWithFileSizeLimit(Direction direction, const std::string& input,
                             const std::string& output, rlim_t limit, bool checked = false) {
  return RunLimited(limit, [&] { return hfm::testing::Run(direction, input, output, checked); });
}

TEST_F(WriteFaultTest, FileSizeLimitGivesStatus5AndLeavesNoOutput) {
  constexpr rlim_t kLimit = 4096;
  for (Direction direction : hfm::testing::kBothDirections) {
    SCOPED_TRACE(Name(direction));
    const Bytes& whole = sample_.OutputFor(direction);
    ASSERT_GT(whole.size(), kLimit);
    const std::string output = dir_.File("out");
    std::remove(output.c_str());
    const Outcome outcome =
        RunWithFileSizeLimit(direction, sample_.InputFor(direction), output, kLimit);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, hfm::text::kWriteFailed);
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

// The stream fits under the limit, its trailer does not: a compression
// whose trailer was not written is no success, and leaves nothing.
TEST_F(WriteFaultTest, AFailedWriteOfTheTrailerGivesStatus5) {
  const hfm::testing::Bytes& classic = sample_.packed_bytes;
  for (const rlim_t cut : {rlim_t{0}, rlim_t{20}, rlim_t{39}}) {
    SCOPED_TRACE(cut);
    const std::string output = dir_.File("checked.hfm");
    std::remove(output.c_str());
    const Outcome outcome = RunWithFileSizeLimit(Direction::kCompress, sample_.plain, output,
                                                 classic.size() + cut, /*checked=*/true);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, hfm::text::kWriteFailed);
    EXPECT_FALSE(std::filesystem::exists(output));
  }
  // With room for it, the same run succeeds.
  const Outcome whole = RunWithFileSizeLimit(Direction::kCompress, sample_.plain,
                                             dir_.File("checked.hfm"), classic.size() + 40, true);
  EXPECT_TRUE(whole.ok) << whole.message;
}

// The same for each part of a split file: a part whose trailer was not
// written whole is no success either, the last one included.
TEST_F(WriteFaultTest, AFailedWriteOfAPartTrailerGivesStatus5) {
  constexpr std::uint32_t kPart = 20000;  // the sample in four parts
  const std::string output = dir_.File("split.hfm");
  const auto compress = [&] {
    THuffman h;
    HuffmanTestPeer::SetPartSize(h, kPart);
    const bool ok = h.Compress(sample_.plain, output);
    return Outcome{ok, h.GetResultMessage()};
  };
  ASSERT_TRUE(compress().ok);
  THuffman reader;
  ASSERT_TRUE(reader.Decompress(output, dir_.File("restored")));
  ASSERT_EQ(reader.GetMembers().size(), 4u);
  for (const THuffman::Member& part : reader.GetMembers()) {
    const std::uint64_t trailer = part.offset + part.size - hfm::kPartTrailerSize;
    for (const rlim_t cut : {rlim_t{0}, rlim_t{63}}) {
      SCOPED_TRACE(std::to_string(part.part->index) + ", " + std::to_string(cut));
      std::remove(output.c_str());
      const Outcome outcome = RunLimited(trailer + cut, compress);
      EXPECT_FALSE(outcome.ok);
      EXPECT_EQ(outcome.message, hfm::text::kWriteFailed);
      EXPECT_FALSE(std::filesystem::exists(output));
    }
  }
}

}  // namespace
