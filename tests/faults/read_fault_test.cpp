// SPDX-License-Identifier: MIT
// Reads that end early or fail, injected under the file layer: this test
// program is linked with --wrap=read, so every read() of the codec goes
// through __wrap_read below, which passes it on until a test arms a fault.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <string_view>

#include "codec/status.h"
#include "tests/faults/fault_support.h"

extern "C" ssize_t __real_read(int fd, void* buffer, size_t count);

namespace {

enum class ReadFault { kEndOfFile, kError };

struct ArmedFault {
  bool armed = false;
  int passing = 0;  // reads still let through
  ReadFault fault = ReadFault::kEndOfFile;
  int injected = 0;
};
ArmedFault g_read;

}  // namespace

extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t count) {
  if (!g_read.armed) return __real_read(fd, buffer, count);
  if (g_read.passing > 0) {
    --g_read.passing;
    return __real_read(fd, buffer, count);
  }
  ++g_read.injected;
  if (g_read.fault == ReadFault::kError) {
    errno = EIO;
    return -1;
  }
  return 0;
}

namespace {

using hfm::testing::Bytes;
using hfm::testing::Direction;

struct ReadCase {
  const char* name;
  Direction direction;
  int passing;  // whole-file reads that succeed before the fault
  ReadFault fault;
  std::string_view message;  // empty: the operation succeeds
};
void PrintTo(const ReadCase& row, std::ostream* out) { *out << row.name; }


class ReadFaultTest : public ::testing::TestWithParam<ReadCase> {
 protected:
  void TearDown() override { g_read = {}; }

  hfm::testing::TempDir dir_;
  hfm::testing::SampleFiles sample_ = hfm::testing::MakeSampleFiles(
      dir_, "sample.txt", hfm::testing::SampleBytes(16 * 1024));
};

TEST_P(ReadFaultTest, EndsWithTheStatusOfTheRead) {
  const ReadCase& row = GetParam();
  const std::string output = dir_.File("out");
  const int descriptors = hfm::testing::OpenDescriptorCount();

  g_read = {true, row.passing, row.fault, 0};
  const auto outcome =
      hfm::testing::Run(row.direction, sample_.InputFor(row.direction), output);
  g_read.armed = false;

  EXPECT_GT(g_read.injected, 0) << "the fault was never reached";
  EXPECT_EQ(hfm::testing::OpenDescriptorCount(), descriptors);
  if (row.message.empty()) {
    EXPECT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(hfm::testing::ReadFile(output), sample_.OutputFor(row.direction));
  } else {
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, row.message);
    EXPECT_TRUE(hfm::testing::ReadFile(output).empty());
  }
}

template <class Case>
std::string PrintName(const ::testing::TestParamInfo<Case>& row) {
  return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ReadFaultTest,
    ::testing::Values(
        // Status 6: the first pass reads less than the file's size...
        ReadCase{"CompressFirstReadEmpty", Direction::kCompress, 0,
                 ReadFault::kEndOfFile, hfm::text::kReadFailed},
        ReadCase{"CompressFirstReadFails", Direction::kCompress, 0,
                 ReadFault::kError, hfm::text::kReadFailed},
        // ...or the second pass reads nothing at all.
        ReadCase{"CompressSecondReadEmpty", Direction::kCompress, 1,
                 ReadFault::kEndOfFile, hfm::text::kReadFailed},
        // Only a count of 0 fails the second pass: after an error packing
        // goes on over what the first pass read, which is the same input.
        ReadCase{"CompressSecondReadFails", Direction::kCompress, 1,
                 ReadFault::kError, {}},
        // Status 10: the compressed file is not read whole.
        ReadCase{"DecompressReadEmpty", Direction::kDecompress, 0,
                 ReadFault::kEndOfFile, hfm::text::kReadFailed},
        ReadCase{"DecompressReadFails", Direction::kDecompress, 0,
                 ReadFault::kError, hfm::text::kReadFailed}),
    PrintName<ReadCase>);

}  // namespace
