// SPDX-License-Identifier: MIT
// Outputs on file systems of their own: FAT through FUSE, which has neither
// unnamed files, RENAME_NOREPLACE, links nor holes, and ext4 and xfs on loop
// devices. A new file is made without replacing anything, an older one is
// kept unless replacing is allowed, and restored zeros are holes where the
// file system has them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "codec/huffman.h"
#include "codec/status.h"
#include "test_support/scratch_mount.h"
#include "test_support/temp_dir.h"
#include "test_support/text_like.h"

namespace {

namespace fs = std::filesystem;
using hfm::testing::Bytes;
using hfm::testing::ReadFile;
using hfm::testing::ScratchKind;
using hfm::testing::ScratchMount;
using hfm::testing::ToBytes;
using hfm::testing::WriteFile;

class FileSystemsTest : public ::testing::TestWithParam<ScratchKind> {
 protected:
  void SetUp() override {
    if (!mount_.mounted()) GTEST_SKIP() << mount_.skip_reason();
  }

  // Only the names given, nothing hidden beside them.
  void ExpectOnly(std::initializer_list<const char*> names) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(mount_.File("")))) {
      const std::string name = entry.path().filename().string();
      if (name == "lost+found") continue;  // ext4's own
      EXPECT_NE(name.front(), '.') << name;
      ++count;
    }
    EXPECT_EQ(count, names.size());
    for (const char* name : names) EXPECT_TRUE(fs::exists(mount_.File(name))) << name;
  }

  ScratchMount mount_{GetParam()};
};

TEST_P(FileSystemsTest, NewFilesAreMadeAndOlderOnesReplacedOnlyWithLeave) {
  // Held whole: written by one thread, which FAT through FUSE takes.
  const Bytes text = hfm::testing::TextLike(std::size_t{512} << 10, 3);
  WriteFile(mount_.File("in"), text);
  for (bool compress : {true, false}) {
    SCOPED_TRACE(compress ? "compress" : "decompress");
    const std::string input = mount_.File(compress ? "in" : "in.hfm");
    const std::string output = mount_.File(compress ? "in.hfm" : "back");
    THuffman h;
    h.SetIntegrityTrailer(true);
    h.SetReplaceExisting(false);
    ASSERT_TRUE(compress ? h.Compress(input, output) : h.Decompress(input, output))
        << h.GetResultMessage() << " " << h.GetSystemError();
    const Bytes made = ReadFile(output);
    if (!compress) {
      EXPECT_EQ(made, text);
    }

    // Removed first: fusefat shortens a file badly.
    fs::remove(output);
    WriteFile(output, ToBytes("older"));
    EXPECT_FALSE(compress ? h.Compress(input, output) : h.Decompress(input, output));
    EXPECT_EQ(h.GetRefusal(), hfm::Refusal::kExists);
    EXPECT_EQ(ReadFile(output), ToBytes("older"));

    h.SetReplaceExisting(true);
    ASSERT_TRUE(compress ? h.Compress(input, output) : h.Decompress(input, output))
        << h.GetResultMessage() << " " << h.GetSystemError();
    EXPECT_EQ(ReadFile(output), made);
  }
  ExpectOnly({"in", "in.hfm", "back"});
}

TEST_P(FileSystemsTest, RestoredZerosAreHolesWhereTheFileSystemHasThem) {
  Bytes zeros(std::size_t{16} << 20, 0);
  for (std::size_t at = 5000; at < zeros.size(); at += zeros.size() / 3) zeros[at] = 'x';
  // Compressed elsewhere: only the restoring is of interest here.
  hfm::testing::TempDir elsewhere;
  WriteFile(elsewhere.File("zeros"), zeros);
  THuffman h;
  ASSERT_TRUE(h.Compress(elsewhere.File("zeros"), elsewhere.File("zeros.hfm")));
  WriteFile(mount_.File("zeros.hfm"), ReadFile(elsewhere.File("zeros.hfm")));
  ASSERT_TRUE(h.Decompress(mount_.File("zeros.hfm"), mount_.File("zeros")))
      << h.GetResultMessage() << " " << h.GetSystemError();
  EXPECT_EQ(ReadFile(mount_.File("zeros")), zeros);
  struct stat st;
  ASSERT_EQ(stat(mount_.File("zeros").c_str(), &st), 0);
  if (GetParam() != ScratchKind::kFuseFat) {
    EXPECT_LE(st.st_blocks * 512, std::int64_t{256} << 10);
  }
  ExpectOnly({"zeros", "zeros.hfm"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileSystemsTest,
                         ::testing::Values(ScratchKind::kFuseFat, ScratchKind::kExt4,
                                           ScratchKind::kXfs),
                         [](const auto& row) { return std::string(Name(row.param)); });

}  // namespace
