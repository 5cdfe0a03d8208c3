// SPDX-License-Identifier: MIT
// The restored folder taking its name while another program takes it too:
// every rename of the program goes through __wrap_renameat2, which can
// plant or remove something at a name just before the call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "archive/folder_archive.h"
#include "tests/archive/archive_fixture.h"

namespace {
// Called with each rename's target before the rename is made.
std::function<void(const std::string& to)> g_before_rename;
}  // namespace

extern "C" {
int __real_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
int __wrap_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (g_before_rename) g_before_rename(to);
  return __real_renameat2(from_dir, from, to_dir, to, flags);
}
}

namespace {

namespace fs = std::filesystem;
using hfm::archive::Failure;
using hfm::testing::Names;

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PlaceFaultTest : public hfm::testing::ArchiveTest {
 protected:
  void TearDown() override { g_before_rename = nullptr; }
};

// Replacing a folder, the older one goes aside while the new one takes its
// name. When another program takes the name in between, the older folder
// goes back, or where the name is still taken, stays whole in the hidden
// folder beside it: never removed with the new one.
TEST_F(PlaceFaultTest, AnOlderFolderIsNeverLostWhenTheNameIsTakenMeanwhile) {
  const std::string folder = File("Photos");
  fs::create_directories(folder);
  Write(folder + "/new.txt", "new\n");
  ASSERT_TRUE(hfm::archive::CompressFolder(folder, File("Photos.tar.hfm"), {}).ok);
  for (bool taken_for_good : {false, true}) {
    SCOPED_TRACE(taken_for_good ? "taken for good" : "taken a moment");
    fs::remove_all(folder);
    fs::create_directories(folder);
    Write(folder + "/old.txt", "older\n");
    int renames_to_folder = 0;
    g_before_rename = [&](const std::string& to) {
      if (to != folder) return;
      // The new folder's rename finds the name taken; the older folder's
      // rename back finds it taken still, or free again.
      if (++renames_to_folder == 1) {
        fs::create_directories(folder);
        Write(folder + "/theirs.txt", "theirs\n");
      } else if (!taken_for_good) {
        fs::remove_all(folder);
      }
    };
    const hfm::archive::Result result =
        hfm::archive::RestoreFolder(File("Photos.tar.hfm"), folder, {});
    g_before_rename = nullptr;
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failure, Failure::kOutputFailed);
    EXPECT_EQ(result.system_error, EEXIST);
    EXPECT_EQ(renames_to_folder, 2);
    std::vector<std::string> names = Names(dir_.path());
    if (!taken_for_good) {
      EXPECT_EQ(names, (std::vector<std::string>{"Photos", "Photos.tar.hfm"}));
      EXPECT_EQ(Names(folder), (std::vector<std::string>{"old.txt"}));
      continue;
    }
    EXPECT_EQ(Read(folder + "/theirs.txt"), "theirs\n");
    ASSERT_EQ(names.size(), 3u);
    const std::string hidden = File(names[0]);
    EXPECT_EQ(names[0].rfind(".Photos.", 0), 0u) << names[0];
    EXPECT_EQ(Read(hidden + "/old/old.txt"), "older\n");
    EXPECT_EQ(Names(hidden), (std::vector<std::string>{"old"}));
    fs::remove_all(hidden);
  }
}

}  // namespace
