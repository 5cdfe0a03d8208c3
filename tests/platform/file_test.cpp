// SPDX-License-Identifier: MIT
#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "test_support/temp_dir.h"

namespace {

namespace platform = hfm::platform;
using hfm::testing::ReadFile;
using hfm::testing::TempDir;
using hfm::testing::ToBytes;
using hfm::testing::WriteFile;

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

  // An output written in place (a file reached through /proc) is emptied.
  const platform::Handle out = platform::OpenInPlace(dir.File("f"));
  ASSERT_GT(out, 0);
  EXPECT_EQ(platform::Seek(out, 0, platform::SeekOrigin::kEnd), 0);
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
  EXPECT_EQ(platform::OpenInPlace(dir.File("f")), platform::kInvalidHandle);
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
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.File("dir"));
  for (const char* name : {"fifo", "dir"}) {
    SCOPED_TRACE(name);
    // Neither call may wait for a FIFO's other end (it has no reader).
    EXPECT_EQ(platform::OpenRead(dir.File(name)), platform::kInvalidHandle);
    EXPECT_EQ(platform::OpenInPlace(dir.File(name)), platform::kInvalidHandle);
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
  // Devices are not locked: two sinks at once.
  const platform::Handle sink = platform::OpenInPlace("/dev/null");
  const platform::Handle other = platform::OpenInPlace("/dev/null");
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

}  // namespace
