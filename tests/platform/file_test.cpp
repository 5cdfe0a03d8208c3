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
  // The stream opener takes a FIFO, without waiting, but still no folder
  // or device.
  const platform::Handle stream = platform::OpenReadStream(dir.File("fifo"));
  EXPECT_GT(stream, 0);
  platform::Close(stream);
  EXPECT_EQ(platform::OpenReadStream(dir.File("dir")), platform::kInvalidHandle);
  EXPECT_EQ(platform::OpenReadStream("/dev/null"), platform::kInvalidHandle);
  // Devices are not locked: two sinks at once.
  const platform::Handle sink = platform::OpenInPlace("/dev/null");
  const platform::Handle other = platform::OpenInPlace("/dev/null");
  EXPECT_GT(sink, 0);
  EXPECT_GT(other, 0);
  EXPECT_EQ(platform::Write(sink, "abc", 3), 3);
  platform::Close(sink);
  platform::Close(other);
}

TEST(FileTest, TemporariesArePrivateAndFreshAndRenamesMayRefuseToReplace) {
  TempDir dir;
  std::string first;
  std::string second;
  const platform::Handle a = platform::CreateTemporary(dir.File("out"), first);
  const platform::Handle b = platform::CreateTemporary(dir.File("out"), second);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_NE(first, second);
  for (const std::string& name : {first, second}) {
    SCOPED_TRACE(name);
    const std::filesystem::path path(name);
    EXPECT_EQ(path.parent_path(), dir.path());
    EXPECT_EQ(path.filename().string().rfind(".out.", 0), 0u);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  EXPECT_EQ(platform::Write(a, "new", 3), 3);
  platform::Close(a);
  platform::Close(b);

  // Without replacing, an existing file wins and both names stay.
  WriteFile(dir.File("out"), ToBytes("old"));
  EXPECT_FALSE(platform::Rename(first, dir.File("out"), false));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFile(dir.File("out")), ToBytes("old"));
  EXPECT_EQ(ReadFile(first), ToBytes("new"));
  EXPECT_TRUE(platform::Rename(first, dir.File("out"), true));
  EXPECT_EQ(ReadFile(dir.File("out")), ToBytes("new"));
  EXPECT_FALSE(platform::Exists(first));
  EXPECT_TRUE(platform::Remove(second));
}

}  // namespace
