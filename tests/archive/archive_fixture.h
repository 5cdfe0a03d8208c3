// SPDX-License-Identifier: MIT
// What the folder-archive tests share: a temporary folder, trees described
// entry by entry, tar files made with libarchive as an attacker would make
// them, and the codec's compression of such a file.
#ifndef ZEP_TESTS_ARCHIVE_ARCHIVE_FIXTURE_H_
#define ZEP_TESTS_ARCHIVE_ARCHIVE_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "test_support/temp_dir.h"

namespace hfm::testing {

// One entry of a tar made by hand.
struct TarEntry {
  enum Type { kFile, kFolder, kSymbolicLink, kHardLink, kCharDevice, kFifo };
  TarEntry(std::string entry_name, Type entry_type = kFile, std::string bytes = {},
           std::string target = {}, mode_t entry_mode = 0644)
      : name(std::move(entry_name)),
        type(entry_type),
        data(std::move(bytes)),
        link(std::move(target)),
        mode(entry_mode) {}
  std::string name;
  Type type;
  std::string data;  // a file's bytes
  std::string link;  // a link's target
  mode_t mode;
};

// Writes a pax tar holding `entries`, in order, to `path`.
void MakeTar(const std::string& path, const std::vector<TarEntry>& entries);

// Compresses `input` into `output` as the window does (with its trailer).
void CompressFile(const std::string& input, const std::string& output);

// Every entry beneath `root`, sorted: its path from `root`, kind, mode,
// size and modification time to the nanosecond, a link's target.
std::vector<std::string> Listing(const std::string& root);

// The names in `folder`, sorted.
std::vector<std::string> Names(const std::string& folder);

// Runs `body` in a child process, as user and group 65534 when this one
// runs as root (who reads and writes everywhere), and gives its exit code.
// REQUIRES: the child's user may reach what `body` needs.
int AsUser(const std::function<int()>& body);
// Gives `path` and all beneath it to that user when running as root.
void GiveToUser(const std::string& path);

class ArchiveTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }
  TempDir dir_;
};

}  // namespace hfm::testing

#endif  // ZEP_TESTS_ARCHIVE_ARCHIVE_FIXTURE_H_
