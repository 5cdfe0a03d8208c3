// SPDX-License-Identifier: MIT
// Reads that end early or fail, injected under the file layer: this test
// program is linked with --wrap=read and --wrap=pread, so every read() of
// the codec goes through __wrap_read below, which passes it on until a test
// arms a fault, and every pread() through __wrap_pread, which does the same
// when the fault takes positioned reads too (the threads' own segments).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "codec/status.h"
#include "test_support/forced_threads.h"
#include "tests/faults/fault_support.h"

extern "C" ssize_t __real_read(int fd, void* buffer, size_t count);
extern "C" ssize_t __real_pread(int fd, void* buffer, size_t count, off_t offset);

namespace {

// kChanged reads, then overwrites what it read with `fill`, as if the file
// had changed since the previous read.
enum class ReadFault { kEndOfFile, kError, kChanged };

struct ArmedFault {
  bool armed = false;
  int passing = 0;  // reads still let through
  ReadFault fault = ReadFault::kEndOfFile;
  int injected = 0;
  std::uint8_t fill = 0;
  bool positioned = false;  // pread() counts and fails as read() does
};
ArmedFault g_read;
// Reads come from several threads at once.
std::mutex g_read_mutex;

// The armed fault over one read, which `real` makes.
template <class R>
ssize_t Inject(void* buffer, const R& real) {
  std::unique_lock<std::mutex> lock(g_read_mutex);
  if (!g_read.armed || g_read.passing > 0) {
    if (g_read.armed) --g_read.passing;
    lock.unlock();
    return real();
  }
  ++g_read.injected;
  if (g_read.fault == ReadFault::kChanged) {
    const std::uint8_t fill = g_read.fill;
    lock.unlock();
    const ssize_t got = real();
    if (got > 0) std::memset(buffer, fill, static_cast<std::size_t>(got));
    return got;
  }
  if (g_read.fault == ReadFault::kError) {
    errno = EIO;
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t count) {
  return Inject(buffer, [&] { return __real_read(fd, buffer, count); });
}

extern "C" ssize_t __wrap_pread(int fd, void* buffer, size_t count, off_t offset) {
  const auto real = [&] { return __real_pread(fd, buffer, count, offset); };
  {
    const std::lock_guard<std::mutex> lock(g_read_mutex);
    if (!g_read.positioned) return real();
  }
  return Inject(buffer, real);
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
  hfm::testing::SampleFiles sample_ =
      hfm::testing::MakeSampleFiles(dir_, "sample.txt", hfm::testing::SampleBytes(16 * 1024));
};

TEST_P(ReadFaultTest, EndsWithTheStatusOfTheRead) {
  const ReadCase& row = GetParam();
  const std::string output = dir_.File("out");
  const int descriptors = hfm::testing::OpenDescriptorCount();

  g_read = {true, row.passing, row.fault, 0};
  const auto outcome = hfm::testing::Run(row.direction, sample_.InputFor(row.direction), output);
  g_read.armed = false;

  EXPECT_GT(g_read.injected, 0) << "the fault was never reached";
  EXPECT_EQ(hfm::testing::OpenDescriptorCount(), descriptors);
  if (row.message.empty()) {
    EXPECT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(hfm::testing::ReadFile(output), sample_.OutputFor(row.direction));
  } else {
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, row.message);
    EXPECT_FALSE(std::filesystem::exists(output));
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
        ReadCase{"CompressFirstReadEmpty", Direction::kCompress, 0, ReadFault::kEndOfFile,
                 hfm::text::kReadFailed},
        ReadCase{"CompressFirstReadFails", Direction::kCompress, 0, ReadFault::kError,
                 hfm::text::kReadFailed},
        // ...or the second pass reads nothing at all.
        ReadCase{"CompressSecondReadEmpty", Direction::kCompress, 1, ReadFault::kEndOfFile,
                 hfm::text::kReadFailed},
        // Only a count of 0 fails the second pass: after an error packing
        // goes on over what the first pass read, which is the same input.
        ReadCase{"CompressSecondReadFails", Direction::kCompress, 1, ReadFault::kError, {}},
        // Status 10: the compressed file is not read whole.
        ReadCase{"DecompressReadEmpty", Direction::kDecompress, 0, ReadFault::kEndOfFile,
                 hfm::text::kReadFailed},
        ReadCase{"DecompressReadFails", Direction::kDecompress, 0, ReadFault::kError,
                 hfm::text::kReadFailed}),
    PrintName<ReadCase>);

// Large compressed files are read a piece of 1 MiB at a time, decoded and
// written as they come; longer ones by two threads, which read ahead. A read
// that fails later on fails the whole file as before: status 10, and the
// restored bytes already written are taken back.
enum class Sample {
  kText,
  kOneValue,  // decoding needs none of its stream
  kLongText,  // decoded on threads
};

struct LaterReadCase {
  const char* name;
  Sample sample;
  int passing;
  ReadFault fault;
};
void PrintTo(const LaterReadCase& row, std::ostream* out) { *out << row.name; }

class LaterReadFaultTest : public ::testing::TestWithParam<LaterReadCase> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new hfm::testing::TempDir;
    // About 2.9 MiB once compressed (three pieces), and 1.5 MiB of stream
    // for one value (two).
    text_ = new hfm::testing::SampleFiles(
        hfm::testing::MakeSampleFiles(*dir_, "text", hfm::testing::SampleBytes(5 << 20)));
    one_value_ = new hfm::testing::SampleFiles(
        hfm::testing::MakeSampleFiles(*dir_, "one", Bytes(12 << 20, 'A')));
    // About 7 MiB once compressed.
    long_text_ = new hfm::testing::SampleFiles(
        hfm::testing::MakeSampleFiles(*dir_, "long", hfm::testing::SampleBytes(12 << 20)));
  }
  static void TearDownTestSuite() {
    delete text_;
    delete one_value_;
    delete long_text_;
    delete dir_;
  }
  void TearDown() override { g_read = {}; }

  static const hfm::testing::SampleFiles& Of(Sample sample) {
    return sample == Sample::kText       ? *text_
           : sample == Sample::kOneValue ? *one_value_
                                         : *long_text_;
  }

  static hfm::testing::TempDir* dir_;
  static hfm::testing::SampleFiles* text_;
  static hfm::testing::SampleFiles* one_value_;
  static hfm::testing::SampleFiles* long_text_;
  // Two threads at least, whatever the machine.
  hfm::testing::ForcedThreads threads_{"2"};
};
hfm::testing::TempDir* LaterReadFaultTest::dir_ = nullptr;
hfm::testing::SampleFiles* LaterReadFaultTest::text_ = nullptr;
hfm::testing::SampleFiles* LaterReadFaultTest::one_value_ = nullptr;
hfm::testing::SampleFiles* LaterReadFaultTest::long_text_ = nullptr;

TEST_F(LaterReadFaultTest, SoundFilesRestoreWhole) {
  for (Sample kind : {Sample::kText, Sample::kOneValue, Sample::kLongText}) {
    const auto& sample = Of(kind);
    ASSERT_GT(sample.packed_bytes.size(), std::size_t{kind == Sample::kOneValue ? 1u : 2u} << 20);
    const std::string output = dir_->File("sound");
    const auto outcome = hfm::testing::Run(Direction::kDecompress, sample.packed, output);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(hfm::testing::ReadFile(output), sample.plain_bytes);
  }
}

TEST_P(LaterReadFaultTest, FailsTheWholeFile) {
  const LaterReadCase& row = GetParam();
  const std::string output = dir_->File(row.name);
  const int descriptors = hfm::testing::OpenDescriptorCount();

  {
    const std::lock_guard<std::mutex> lock(g_read_mutex);
    g_read = {true, row.passing, row.fault, 0, 0, true};
  }
  const auto outcome = hfm::testing::Run(Direction::kDecompress, Of(row.sample).packed, output);
  {
    const std::lock_guard<std::mutex> lock(g_read_mutex);
    g_read.armed = false;
  }

  EXPECT_GT(g_read.injected, 0) << "the fault was never reached";
  EXPECT_EQ(hfm::testing::OpenDescriptorCount(), descriptors);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, hfm::text::kReadFailed);
  EXPECT_FALSE(std::filesystem::exists(output));
}

INSTANTIATE_TEST_SUITE_P(
    Reads, LaterReadFaultTest,
    ::testing::Values(LaterReadCase{"SecondPieceFails", Sample::kText, 1, ReadFault::kError},
                      LaterReadCase{"SecondPieceEnds", Sample::kText, 1, ReadFault::kEndOfFile},
                      LaterReadCase{"ThirdPieceFails", Sample::kText, 2, ReadFault::kError},
                      LaterReadCase{"UnneededPieceFails", Sample::kOneValue, 1, ReadFault::kError},
                      LaterReadCase{"FirstSegmentFails", Sample::kLongText, 1, ReadFault::kError},
                      LaterReadCase{"LaterSegmentEnds", Sample::kLongText, 3,
                                    ReadFault::kEndOfFile},
                      LaterReadCase{"LaterSegmentFails", Sample::kLongText, 6, ReadFault::kError}),
    PrintName<LaterReadCase>);

// The input changes between the two passes, behind the lock's back: the
// second pass finds its rarest value, which has a 16-bit code, everywhere.
// Packing twice as many bits as the first pass counted must stay inside the
// image (the sanitizer and valgrind runs watch it), and the archive, which
// could not be restored, is not kept.
TEST(ChangedInputTest, LongerCodesInTheSecondPassStayInTheImage) {
  hfm::testing::TempDir dir;
  const Bytes deep = hfm::testing::DeepTreeBytes();
  hfm::testing::WriteFile(dir.File("in"), deep);

  g_read = {true, 1, ReadFault::kChanged, 0, 'A'};
  const auto outcome = hfm::testing::Run(Direction::kCompress, dir.File("in"), dir.File("in.hfm"));
  g_read = {};
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, hfm::text::kInputChanged);
  EXPECT_FALSE(std::filesystem::exists(dir.File("in.hfm")));
}

}  // namespace
