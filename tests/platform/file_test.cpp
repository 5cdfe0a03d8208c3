// SPDX-License-Identifier: MIT
#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

namespace {

namespace platform = hfm::platform;
using hfm::testing::ReadFile;
using hfm::testing::TempDir;
using hfm::testing::ToBytes;
using hfm::testing::WriteFile;

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// What the checks find at `path`, which must be an output written in place.
platform::InPlaceTarget InPlace(const std::string& path) {
  platform::InPlaceTarget target;
  EXPECT_TRUE(platform::FindInPlaceOutput(path, target)) << path;
  return target;
}

TEST(FileTest, SeekReportsPositionsAndReadWriteReportCounts) {
  TempDir dir;
  WriteFile(dir.File("f"), ToBytes("0123456789"));
  const platform::Handle in = platform::OpenRead(dir.File("f"));
  ASSERT_GT(in, 0);
  EXPECT_EQ(platform::Seek(in, 0, platform::SeekOrigin::kEnd), 10);
  EXPECT_EQ(platform::Seek(in, 4, platform::SeekOrigin::kStart), 4);
  char buffer[16] = {};
  // Asking for more than is left gives what is left, then 0.
  EXPECT_EQ(platform::Read(in, buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer), "456789");
  EXPECT_EQ(platform::Read(in, buffer, sizeof buffer), 0);
  // A read-only handle cannot write.
  EXPECT_EQ(platform::Write(in, "x", 1), -1);
  platform::Close(in);

  // An output written in place (a file reached through /proc) is written
  // from its start, and left as it was until then: emptying it is the
  // caller's choice.
  const int held = open(dir.File("f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const platform::Handle out = platform::OpenInPlace(InPlace(ProcPath(held)));
  close(held);
  ASSERT_GT(out, 0);
  EXPECT_EQ(platform::Seek(out, 0, platform::SeekOrigin::kEnd), 10);
  EXPECT_EQ(platform::Seek(out, 0, platform::SeekOrigin::kStart), 0);
  EXPECT_TRUE(platform::Truncate(out, 0));
  EXPECT_EQ(platform::Write(out, "abc", 3), 3);
  platform::Close(out);
  EXPECT_EQ(ReadFile(dir.File("f")), ToBytes("abc"));
}

TEST(FileTest, OpenFilesAreNotShared) {
  TempDir dir;
  WriteFile(dir.File("f"), ToBytes("data"));
  const platform::Handle first = platform::OpenRead(dir.File("f"));
  ASSERT_GT(first, 0);
  EXPECT_EQ(platform::OpenRead(dir.File("f")), platform::kInvalidHandle);
  // Refused before anything is emptied.
  const int held = open(dir.File("f").c_str(), O_RDONLY | O_CLOEXEC);
  const platform::Handle in_place = platform::OpenInPlace(InPlace(ProcPath(held)));
  close(held);
  ASSERT_GT(in_place, 0);
  EXPECT_FALSE(platform::Lock(in_place));
  EXPECT_EQ(errno, EWOULDBLOCK);
  platform::Close(in_place);
  EXPECT_EQ(platform::HoldExisting(dir.File("f")), platform::kInvalidHandle);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(ReadFile(dir.File("f")), ToBytes("data"));
  platform::Close(first);
  const platform::Handle again = platform::OpenRead(dir.File("f"));
  EXPECT_GT(again, 0);
  platform::Close(again);
}

TEST(FileTest, OnlyRegularFilesOpenAndCharacterDevicesAreOutputs) {
  TempDir dir;
  platform::InPlaceTarget target;
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.File("dir"));
  for (const char* name : {"fifo", "dir"}) {
    SCOPED_TRACE(name);
    // Neither call may wait for a FIFO's other end (it has no reader).
    EXPECT_EQ(platform::OpenRead(dir.File(name)), platform::kInvalidHandle);
  }
  EXPECT_EQ(platform::OpenRead("/dev/null"), platform::kInvalidHandle);
  // The stream opener takes a FIFO, without waiting, and a character
  // device (hfm -d < /dev/zero), but still no folder.
  for (const std::string& name : {dir.File("fifo"), std::string("/dev/null")}) {
    const platform::Handle stream = platform::OpenReadStream(name);
    EXPECT_GT(stream, 0) << name;
    platform::Close(stream);
  }
  EXPECT_EQ(platform::OpenReadStream(dir.File("dir")), platform::kInvalidHandle);
  // A FIFO is written in place, without waiting for a reader; a folder is
  // no such output.
  EXPECT_TRUE(platform::FindInPlaceOutput(dir.File("fifo"), target));
  EXPECT_EQ(platform::OpenInPlace(target), platform::kInvalidHandle);
  EXPECT_EQ(errno, ENXIO);
  EXPECT_FALSE(platform::FindInPlaceOutput(dir.File("dir"), target));
  // Devices are not locked: two sinks at once.
  const platform::Handle sink = platform::OpenInPlace(InPlace("/dev/null"));
  const platform::Handle other = platform::OpenInPlace(InPlace("/dev/null"));
  EXPECT_GT(sink, 0);
  EXPECT_GT(other, 0);
  EXPECT_EQ(platform::Write(sink, "abc", 3), 3);
  platform::Close(sink);
  platform::Close(other);
}

// Both kinds of new file: unnamed (O_TMPFILE) and the named fallback.
TEST(FileTest, NewFilesArePrivateAndFreshAndTakeTheirNameWithoutReplacingUnlessAsked) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    platform::SetUnnamedTemporaries(unnamed);
    TempDir dir;
    const std::string out = dir.File("out");
    std::string first;
    std::string second;
    const platform::Handle a = platform::CreateTemporary(out, first);
    const platform::Handle b = platform::CreateTemporary(out, second);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    for (const platform::Handle handle : {a, b}) {
      struct stat st;
      ASSERT_EQ(fstat(handle, &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    if (unnamed) {
      // Nothing to see, and so nothing to leave.
      EXPECT_EQ(first, "");
      EXPECT_EQ(second, "");
      EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    } else {
      EXPECT_NE(first, second);
      for (const std::string& name : {first, second}) {
        SCOPED_TRACE(name);
        const std::filesystem::path path(name);
        EXPECT_EQ(path.parent_path(), dir.path());
        EXPECT_EQ(path.filename().string().rfind(".out.", 0), 0u);
      }
    }
    EXPECT_EQ(platform::Write(a, "new", 3), 3);
    EXPECT_EQ(platform::Write(b, "other", 5), 5);

    // Without replacing, an existing file wins and the new one stays.
    WriteFile(out, ToBytes("old"));
    EXPECT_FALSE(platform::Publish(a, first, out, false));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFile(out), ToBytes("old"));
    EXPECT_TRUE(platform::Publish(a, first, out, true));
    EXPECT_EQ(ReadFile(out), ToBytes("new"));
    std::filesystem::remove(out);
    EXPECT_TRUE(platform::Publish(b, second, out, false));
    EXPECT_EQ(ReadFile(out), ToBytes("other"));
    platform::Close(a);
    platform::Close(b);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
  }
  platform::SetUnnamedTemporaries(true);
}

// "" is the working folder: the folder of a name that has none.
TEST(FileTest, AnUnnamedFileWithoutFolderLiesInTheWorkingFolder) {
  TempDir dir;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const platform::Handle handle = platform::CreateUnnamed("");
  std::filesystem::current_path(before);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(platform::Write(handle, "held", 4), 4);
  char where[4096] = {};
  ASSERT_GT(readlink(ProcPath(handle).c_str(), where, sizeof where - 1), 0);
  EXPECT_EQ(std::string(where).rfind(dir.path().string() + "/", 0), 0u) << where;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  platform::Close(handle);
}

}  // namespace

// Another user may switch the name between the checks and the open: what is
// opened is what was checked, or nothing, and never what a link now leads
// to.
TEST(FileTest, InPlaceOutputsOpenOnlyWhatTheirChecksFound) {
  TempDir dir;
  const std::string victim = dir.File("victim");
  WriteFile(victim, ToBytes("victim"));
  const std::string name = dir.File("out");
  const struct {
    const char* name;
    bool fifo_first;  // else a link of ours to /dev/null
    void (*swap)(const std::string& name, const std::string& victim);
    int error;  // 0: opened, and it is what the checks found
  } rows[] = {
      {"fifo_becomes_a_link", true,
       [](const std::string& at, const std::string& to) {
         std::filesystem::remove(at);
         std::filesystem::create_symlink(to, at);
       },
       ELOOP},
      {"fifo_becomes_another_fifo", true,
       [](const std::string& at, const std::string&) {
         std::filesystem::remove(at);
         ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
       },
       ESTALE},
      // The link was followed by the checks: its target is opened, not
      // whatever the name leads to now.
      {"link_to_a_device_becomes_a_link_to_a_file", false,
       [](const std::string& at, const std::string& to) {
         std::filesystem::remove(at);
         std::filesystem::create_symlink(to, at);
       },
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(name);
    if (row.fifo_first) {
      ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink("/dev/null", name);
    }
    // Readers, so that no open fails for want of one.
    const int reader = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    platform::InPlaceTarget target;
    ASSERT_TRUE(platform::FindInPlaceOutput(name, target));
    row.swap(name, victim);
    const int other_reader = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    errno = 0;
    const platform::Handle out = platform::OpenInPlace(target);
    if (row.error != 0) {
      EXPECT_EQ(out, platform::kInvalidHandle);
      EXPECT_EQ(errno, row.error);
    } else {
      ASSERT_GT(out, 0);
      struct stat st;
      ASSERT_EQ(fstat(out, &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode));
      EXPECT_EQ(platform::Write(out, "x", 1), 1);
      platform::Close(out);
    }
    EXPECT_EQ(ReadFile(victim), ToBytes("victim"));
    for (const int fd : {reader, other_reader}) {
      if (fd >= 0) close(fd);
    }
  }
}

std::int64_t AllocatedBytes(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return static_cast<std::int64_t>(st.st_blocks) * 512;
}

// Zero blocks become holes wherever they fall among the writes; the bytes
// read back are the bytes written.
TEST(FileTest, SparseWritesLeaveWholeZeroBlocksAsHolesAndKeepEveryByte) {
  constexpr std::size_t kBlock = platform::kHoleBlock;
  const auto zeros = [](std::size_t size) { return hfm::testing::Bytes(size, 0); };
  const auto data = [](std::size_t size) { return hfm::testing::Bytes(size, 'd'); };
  const auto holed = [](std::size_t size, std::size_t from, std::size_t to) {
    hfm::testing::Bytes bytes(size, 'd');
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from),
              bytes.begin() + static_cast<std::ptrdiff_t>(to), 0);
    return bytes;
  };
  const struct {
    const char* name;
    std::vector<hfm::testing::Bytes> writes;
    std::int64_t most_allocated;
  } rows[] = {
      {"zeros_alone", {zeros(64 * kBlock)}, 0},
      // Blocks that one write ends and the next begins.
      {"zeros_in_pieces", {zeros(kBlock / 2), zeros(40 * kBlock), zeros(kBlock / 2 + 7)}, 0},
      // Data across block edges: the blocks where data and zeros meet.
      {"data_zeros_data", {data(100), zeros(64 * kBlock), data(kBlock + 1)}, 3 * kBlock},
      // Within a write, a zero run shorter than a block is data.
      {"short_runs", {data(10), zeros(kBlock - 11), data(1), zeros(kBlock - 1)}, 2 * kBlock},
      {"short_run_inside", {holed(kBlock, 100, 200)}, kBlock},
  };
  TempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir.File(row.name);
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    hfm::testing::Bytes expected;
    for (const auto& piece : row.writes) {
      EXPECT_EQ(platform::WriteSparse(fd, piece.data(), piece.size()),
                static_cast<std::int64_t>(piece.size()));
      expected.insert(expected.end(), piece.begin(), piece.end());
    }
    EXPECT_TRUE(platform::EndSparse(fd));
    close(fd);
    EXPECT_EQ(ReadFile(path), expected);
    EXPECT_LE(AllocatedBytes(path), row.most_allocated);
  }
}
