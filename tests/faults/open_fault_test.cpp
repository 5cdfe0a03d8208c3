// SPDX-License-Identifier: MIT
// Files that cannot be opened or created, in both directions: an input that
// is no readable regular file gives status 1 without creating the output; an
// output that cannot be created gives status 2 with the input closed again.
// Neither may block, whatever a FIFO has at its other end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "codec/status.h"
#include "platform/file.h"
#include "tests/faults/fault_support.h"

namespace {

namespace fs = std::filesystem;
using hfm::testing::Direction;
using hfm::testing::OpenDescriptorCount;
using hfm::testing::ReadFile;
using hfm::testing::TempDir;

// Root passes permission checks through two capabilities. While this object
// lives they are out of the thread's effective set, so that root meets the
// permission bits like anyone else; they come back at the end.
class WithoutPermissionOverride {
 public:
  WithoutPermissionOverride() {
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH);
    active_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutPermissionOverride() {
    if (active_) syscall(SYS_capset, &header_, saved_);
  }
  WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
  WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

 private:
  __user_cap_header_struct header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool active_ = false;
};

class OpenFaultTest : public ::testing::Test {
 public:
  ~OpenFaultTest() override {
    for (int fd : held_) close(fd);
  }

  std::string File(const char* name) const { return dir_.File(name); }
  // Keeps `fd` open until the test ends (the other end of a FIFO).
  void Hold(int fd) {
    ASSERT_GE(fd, 0);
    held_.push_back(fd);
  }
  std::string Fifo(const char* name) {
    const std::string path = File(name);
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
  }

  // Path makers shared by both tables.
  static std::string LoneFifo(OpenFaultTest& test) { return test.Fifo("fifo"); }
  static std::string Folder(OpenFaultTest& test) {
    fs::create_directory(test.File("folder"));
    return test.File("folder");
  }

  TempDir dir_;
  hfm::testing::SampleFiles sample_ =
      hfm::testing::MakeSampleFiles(dir_, "sample.txt", hfm::testing::SampleBytes(4096));
  std::vector<int> held_;
  WithoutPermissionOverride as_anyone_;
};

// Each row makes the path to open; an empty path skips the row.
struct PathCase {
  const char* name;
  std::string (*make)(OpenFaultTest& test);
};
void PrintTo(const PathCase& row, std::ostream* out) { *out << row.name; }

std::string PrintName(const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; }

class InputFaultTest : public OpenFaultTest, public ::testing::WithParamInterface<PathCase> {
 public:
  static std::string Unreadable(OpenFaultTest& test) {
    const std::string path = test.File("unreadable");
    hfm::testing::WriteFile(path, hfm::testing::SampleBytes(100));
    fs::permissions(path, fs::perms::none);
    // Where root still reads it (capabilities kept), the row proves nothing.
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
      close(fd);
      return {};
    }
    return path;
  }
  static std::string FifoWithWriter(OpenFaultTest& test) {
    const std::string path = test.Fifo("fifo");
    // O_RDWR opens a FIFO without waiting for the other end.
    test.Hold(open(path.c_str(), O_RDWR | O_CLOEXEC));
    return path;
  }
  static std::string EndlessDevice(OpenFaultTest&) { return "/dev/zero"; }
};

TEST_P(InputFaultTest, GivesStatus1AndCreatesNoOutput) {
  const std::string input = GetParam().make(*this);
  if (input.empty()) GTEST_SKIP() << "the unreadable file is readable here";
  const std::string output = File("out");
  const int descriptors = OpenDescriptorCount();
  for (Direction direction : hfm::testing::kBothDirections) {
    SCOPED_TRACE(Name(direction));
    const auto outcome = hfm::testing::Run(direction, input, output);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, hfm::text::kOpenInputFailed);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, InputFaultTest,
    ::testing::Values(PathCase{"NoReadPermission", &InputFaultTest::Unreadable},
                      PathCase{"FifoWithoutWriter", &OpenFaultTest::LoneFifo},
                      PathCase{"FifoWithWriter", &InputFaultTest::FifoWithWriter},
                      PathCase{"Directory", &OpenFaultTest::Folder},
                      // Reading it would never end.
                      PathCase{"EndlessDevice", &InputFaultTest::EndlessDevice}),
    PrintName);

class OutputFaultTest : public OpenFaultTest, public ::testing::WithParamInterface<PathCase> {
 public:
  static std::string InMissingDirectory(OpenFaultTest& test) { return test.File("absent/out"); }
  static std::string UnderRegularFile(OpenFaultTest& test) { return test.File("sample.txt/out"); }
  static std::string InReadOnlyDirectory(OpenFaultTest& test) {
    const std::string folder = test.File("read-only");
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    const std::string path = folder + "/out";
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd >= 0) {
      close(fd);
      fs::remove(path);
      return {};
    }
    return path;
  }
};

TEST_P(OutputFaultTest, GivesStatus2AndClosesTheInputAgain) {
  const std::string output = GetParam().make(*this);
  if (output.empty()) GTEST_SKIP() << "the read-only folder is writable here";
  const int descriptors = OpenDescriptorCount();
  for (Direction direction : hfm::testing::kBothDirections) {
    SCOPED_TRACE(Name(direction));
    const std::string& input = sample_.InputFor(direction);
    const auto outcome = hfm::testing::Run(direction, input, output);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, hfm::text::kCreateOutputFailed);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    // Closed means free: the file layer refuses a file it still holds.
    const hfm::platform::Handle again = hfm::platform::OpenRead(input);
    EXPECT_GT(again, 0);
    hfm::platform::Close(again);
    EXPECT_EQ(ReadFile(input),
              direction == Direction::kCompress ? sample_.plain_bytes : sample_.packed_bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputFaultTest,
    ::testing::Values(PathCase{"MissingDirectory", &OutputFaultTest::InMissingDirectory},
                      PathCase{"ReadOnlyDirectory", &OutputFaultTest::InReadOnlyDirectory},
                      PathCase{"FileAsDirectory", &OutputFaultTest::UnderRegularFile},
                      PathCase{"Directory", &OpenFaultTest::Folder},
                      PathCase{"FifoWithoutReader", &OpenFaultTest::LoneFifo}),
    PrintName);

}  // namespace
