// SPDX-License-Identifier: MIT
// The system calls that put an output in place, watched and refused at
// will: the data flushed before a name that replaces another, every output
// flushed when asked, file systems without RENAME_NOREPLACE and links (FAT,
// exFAT, FUSE), and those that refuse to write past a file's end, which
// cannot keep holes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/huffman.h"
#include "codec/status.h"
#include "platform/file.h"
#include "tests/faults/fault_support.h"

namespace {

// What the calls below saw, in order: "flush", "flush folder", "name".
std::vector<std::string> g_events;
bool g_without_noreplace = false;   // renameat2 knows no flags: EINVAL
bool g_without_links = false;       // link and linkat: EPERM
bool g_no_writes_past_end = false;  // writes and growth past the end: EPERM

bool IsFolder(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

bool PastTheEnd(int fd, off_t to) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && to > st.st_size;
}

}  // namespace

extern "C" {
int __real_fdatasync(int fd);
int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);
int __real_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
int __real_link(const char* from, const char* to);
int __real_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);
ssize_t __real_write(int fd, const void* buffer, size_t count);
int __real_ftruncate(int fd, off_t size);

int __wrap_fdatasync(int fd) {
  g_events.push_back(IsFolder(fd) ? "flush folder" : "flush");
  return __real_fdatasync(fd);
}
int __wrap_fsync(int fd) {
  g_events.push_back(IsFolder(fd) ? "flush folder" : "flush");
  return __real_fsync(fd);
}
int __wrap_rename(const char* from, const char* to) {
  g_events.push_back("name");
  return __real_rename(from, to);
}
int __wrap_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (g_without_noreplace && flags != 0) {
    errno = EINVAL;
    return -1;
  }
  g_events.push_back("name");
  return __real_renameat2(from_dir, from, to_dir, to, flags);
}
int __wrap_link(const char* from, const char* to) {
  if (g_without_links) {
    errno = EPERM;
    return -1;
  }
  g_events.push_back("name");
  return __real_link(from, to);
}
int __wrap_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (g_without_links) {
    errno = EPERM;
    return -1;
  }
  const int rc = __real_linkat(from_dir, from, to_dir, to, flags);
  if (rc == 0) g_events.push_back("name");
  return rc;
}
ssize_t __wrap_write(int fd, const void* buffer, size_t count) {
  if (g_no_writes_past_end && PastTheEnd(fd, lseek(fd, 0, SEEK_CUR))) {
    errno = EPERM;
    return -1;
  }
  return __real_write(fd, buffer, count);
}
int __wrap_ftruncate(int fd, off_t size) {
  if (g_no_writes_past_end && PastTheEnd(fd, size)) {
    errno = EPERM;
    return -1;
  }
  return __real_ftruncate(fd, size);
}
}

namespace {

namespace fs = std::filesystem;
using hfm::testing::Bytes;
using hfm::testing::Direction;
using hfm::testing::ReadFile;
using hfm::testing::ToBytes;
using hfm::testing::WriteFile;

class OutputFaultTest : public ::testing::Test {
 protected:
  void TearDown() override {
    g_without_noreplace = g_without_links = g_no_writes_past_end = false;
    hfm::platform::SetUnnamedTemporaries(true);
  }

  // Runs one operation, the events it caused kept alone.
  bool Run(Direction direction, const std::string& output, bool replace = true,
           bool synchronous = false) {
    THuffman h;
    h.SetReplaceExisting(replace);
    h.SetSynchronous(synchronous);
    g_events.clear();
    const bool ok = direction == Direction::kCompress
                        ? h.Compress(sample_.InputFor(direction), output)
                        : h.Decompress(sample_.InputFor(direction), output);
    events_ = g_events;
    refusal_ = h.GetRefusal();
    error_ = h.GetSystemError();
    return ok;
  }

  hfm::testing::TempDir dir_;
  hfm::testing::SampleFiles sample_ =
      hfm::testing::MakeSampleFiles(dir_, "sample.txt", hfm::testing::SampleBytes(256 * 1024));
  std::vector<std::string> events_;
  hfm::Refusal refusal_ = hfm::Refusal::kNone;
  int error_ = 0;
};

using Events = std::vector<std::string>;

// A new name costs no flush; a name that replaces another waits for the
// data; asked to, everything goes to the disk, the new name too.
TEST_F(OutputFaultTest, DataReachesTheDiskBeforeANameThatReplacesAnother) {
  const int held = open(dir_.File("in_place").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  const std::string through_proc = "/proc/self/fd/" + std::to_string(held);
  const struct {
    const char* name;
    bool older;
    bool synchronous;
    bool unnamed;
    bool in_place;
    Events events;
  } rows[] = {
      {"new_name", false, false, true, false, {"name"}},
      {"replacing", true, false, true, false, {"flush", "name", "name"}},
      {"replacing_named", true, false, false, false, {"flush", "name"}},
      {"synchronous", false, true, true, false, {"flush", "name", "flush folder"}},
      {"synchronous_in_place", false, true, true, true, {"flush"}},
      {"in_place", false, false, true, true, {}},
  };
  for (const auto& row : rows) {
    for (Direction direction : hfm::testing::kBothDirections) {
      SCOPED_TRACE(std::string(row.name) + " " + Name(direction));
      hfm::platform::SetUnnamedTemporaries(row.unnamed);
      const std::string output = row.in_place ? through_proc : dir_.File("out");
      fs::remove(dir_.File("out"));
      if (row.older) WriteFile(output, ToBytes("older"));
      ASSERT_TRUE(Run(direction, output, true, row.synchronous));
      EXPECT_EQ(events_, row.events);
      EXPECT_EQ(ReadFile(row.in_place ? dir_.File("in_place") : output),
                sample_.OutputFor(direction));
    }
  }
  close(held);
}

// Neither RENAME_NOREPLACE nor links: the new file still never replaces
// what stands at its name, and it is made when nothing does.
TEST_F(OutputFaultTest, WithoutRenameFlagsOrLinksNothingIsReplacedWithoutLeave) {
  g_without_noreplace = g_without_links = true;
  // Nor unnamed files, which need links.
  hfm::platform::SetUnnamedTemporaries(false);
  for (Direction direction : hfm::testing::kBothDirections) {
    SCOPED_TRACE(Name(direction));
    const std::string output = dir_.File("out");
    fs::remove(output);
    EXPECT_TRUE(Run(direction, output, false));
    EXPECT_EQ(ReadFile(output), sample_.OutputFor(direction));
    WriteFile(output, ToBytes("older"));
    EXPECT_FALSE(Run(direction, output, false));
    EXPECT_EQ(refusal_, hfm::Refusal::kExists);
    EXPECT_EQ(ReadFile(output), ToBytes("older"));
    EXPECT_TRUE(Run(direction, output, true));
    EXPECT_EQ(ReadFile(output), sample_.OutputFor(direction));

    // Nothing there at the start: what appears during the run is found by
    // the look before the rename, and kept.
    fs::remove(output);
    bool planted = false;
    THuffman h;
    h.SetReplaceExisting(false);
    h.SetObserver([&](std::uint64_t, std::uint64_t) {
      if (!planted) WriteFile(output, ToBytes("appeared"));
      planted = true;
      return true;
    });
    const std::string input = sample_.InputFor(direction);
    EXPECT_FALSE(direction == Direction::kCompress ? h.Compress(input, output)
                                                   : h.Decompress(input, output));
    EXPECT_TRUE(planted);
    EXPECT_EQ(h.GetRefusal(), hfm::Refusal::kExists);
    EXPECT_EQ(ReadFile(output), ToBytes("appeared"));
  }
}

// Mostly zeros, restored where the file system cannot leave holes: the
// zeros are written instead.
TEST_F(OutputFaultTest, ZerosAreWrittenWhereWritesPastTheEndAreRefused) {
  Bytes zeros(std::size_t{3} << 20, 0);
  zeros[12345] = 'a';
  zeros[2000000] = 'b';
  const auto files = hfm::testing::MakeSampleFiles(dir_, "zeros", zeros);
  g_no_writes_past_end = true;
  const std::string output = dir_.File("out");
  THuffman h;
  ASSERT_TRUE(h.Decompress(files.packed, output)) << h.GetResultMessage();
  EXPECT_EQ(ReadFile(output), zeros);
  // Ending in zeros: the last hole too.
  zeros[2000000] = 0;
  const auto tail = hfm::testing::MakeSampleFiles(dir_, "tail", zeros);
  fs::remove(output);
  ASSERT_TRUE(h.Decompress(tail.packed, output)) << h.GetResultMessage();
  EXPECT_EQ(ReadFile(output), zeros);
}

}  // namespace
