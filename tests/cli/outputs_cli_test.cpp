// SPDX-License-Identifier: MIT
// What hfm says about its outputs: every refusal exits 2 with its reason,
// the input is never the output whatever names it, a signal once an older
// file is replaced ends as the success it is, restored zeros leave holes
// unless --no-sparse.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/scratch_mount.h"
#include "tests/cli/hfm_fixture.h"

namespace hfm::cli_testing {
namespace {

TEST_F(HfmTest, AnOutputThatIsTheInputIsRefusedWithStatus2WhateverNamesIt) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* link;  // made to "in" at this name first, or null
  } rows[] = {
      {"hard_link", {"-f", "in"}, "in.hfm"},
      {"symbolic_link", {"-f", "in"}, "in.hfm"},
      {"dev_stdout", {"-f", "-o", "/dev/stdout", "in"}, nullptr},
      {"proc_self_fd", {"-f", "-o", "/proc/self/fd/1", "in"}, nullptr},
      {"dev_stdout_decompressing", {"-d", "-f", "-o", "/dev/stdout", "in"}, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(Path("in.hfm"));
    Write("in", Text());
    if (row.link != nullptr) {
      if (std::string(row.name) == "hard_link") {
        fs::create_hard_link(Path("in"), Path(row.link));
      } else {
        fs::create_symlink("in", Path(row.link));
      }
    }
    // Standard output open on the input, read and write, as `1<>in` does.
    const int out = open(Path("in").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(out, 0);
    const Result result = Run(Spawn{row.args, "/dev/null", "", kHfm, out});
    close(out);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("la sortie est le fichier d'entrée lui-même"), std::string::npos)
        << result.err;
    EXPECT_EQ(Read("in"), Text());
  }
  // -c into the input is the user's own act.
  fs::remove_all(Path("in.hfm"));
  const int out = open(Path("in").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(out, 0);
  EXPECT_EQ(Run(Spawn{{"-c", "in"}, "/dev/null", "", kHfm, out}).status, 0);
  close(out);
}

TEST_F(HfmTest, RefusedOutputsExitWith2AndTheirReason) {
  Write("in", Text());
  Write("in2", Text());
  fs::create_directory(Path("folder"));
  // One FILE, and several that fill one output.
  const std::vector<std::vector<std::string>> inputs = {{"in"}, {"in", "in2"}};
  const auto run_into = [this](const std::string& output, const std::vector<std::string>& files) {
    std::vector<std::string> args = {"-f", "-o", output};
    args.insert(args.end(), files.begin(), files.end());
    return Run(args);
  };
  for (const auto& files : inputs) {
    SCOPED_TRACE(files.size());
    const Result result = run_into("folder", files);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("Creation du fichier de sortie impossible (c'est un dossier)"),
              std::string::npos)
        << result.err;
  }

  if (geteuid() != 0) GTEST_SKIP() << "another user's FIFO needs root";
  fs::create_directory(Path("shared"));
  ASSERT_EQ(chmod(Path("shared").c_str(), 01777), 0);
  ASSERT_EQ(mkfifo(Path("shared/out").c_str(), 0666), 0);
  ASSERT_EQ(lchown(Path("shared/out").c_str(), 12345, 12345), 0);
  const int reader = open(Path("shared/out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  for (const auto& files : inputs) {
    SCOPED_TRACE(files.size());
    const Result result = run_into("shared/out", files);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("FIFO ou socket d'un autre utilisateur dans un dossier partagé"),
              std::string::npos)
        << result.err;
  }
  close(reader);
}

// Raised just before the rename that replaces the older file: the file is
// replaced, and the run says so.
TEST_F(HfmTest, ASignalOnceTheOlderFileIsReplacedEndsAsASuccess) {
  Write("x", Text());
  WriteCompressed("y.hfm", Text());
  const std::vector<std::string> env = {"LD_PRELOAD=" SIGNAL_AT_RENAME,
                                        "ZEP_SIGNAL_AT_RENAME=" + std::to_string(SIGTERM),
                                        "ASAN_OPTIONS=verify_asan_link_order=0"};
  const struct {
    std::vector<std::string> args;
    const char* output;
  } rows[] = {{{"-f", "x"}, "x.hfm"}, {{"-d", "-f", "y.hfm"}, "y"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.output);
    Write(row.output, ToBytes("older"));
    const Result result = Run(Spawn{row.args, "/dev/null", "", kHfm, -1, env});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(Read(row.output), ToBytes("older"));
    EXPECT_FALSE(TemporariesLeft());
  }
}

// A name that replaces another waits for the data; asked to, every output
// goes to the disk, and its folder after its name. One FILE and several
// that fill one output alike.
TEST_F(HfmTest, DataReachesTheDiskBeforeANameThatReplacesAnother) {
  Write("a", Text());
  Write("b", Text());
  const std::string calls = Path("calls");
  const std::vector<std::string> env = {"LD_PRELOAD=" SIGNAL_AT_RENAME, "ZEP_CALLS_TO=" + calls,
                                        "ASAN_OPTIONS=verify_asan_link_order=0"};
  const struct {
    const char* name;
    bool older;
    bool synchronous;
  } rows[] = {{"new_name", false, false}, {"replacing", true, false}, {"synchronous", false, true}};
  for (const auto& row : rows) {
    for (const std::vector<std::string>& files : {std::vector<std::string>{"a"}, {"a", "b"}}) {
      SCOPED_TRACE(std::string(row.name) + " " + std::to_string(files.size()));
      fs::remove(Path("out"));
      fs::remove(calls);
      if (row.older) Write("out", ToBytes("older"));
      std::vector<std::string> args = {"-f", "-o", "out"};
      if (row.synchronous) args.push_back("--synchronous");
      args.insert(args.end(), files.begin(), files.end());
      const Result result = Run(Spawn{args, "/dev/null", "", kHfm, -1, env});
      ASSERT_EQ(result.status, 0) << result.err;
      std::vector<std::string> events;
      std::istringstream lines(ReadString(calls));
      for (std::string line; std::getline(lines, line);) events.push_back(line);
      ASSERT_FALSE(events.empty());
      const auto name = std::find(events.begin(), events.end(), "name");
      const bool flushed_first = std::find(events.begin(), name, "flush") != name;
      EXPECT_EQ(flushed_first, row.older || row.synchronous);
      EXPECT_EQ(events.back() == "flush folder", row.synchronous);
    }
  }
}

std::int64_t AllocatedBytes(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return static_cast<std::int64_t>(st.st_blocks) * 512;
}

TEST_F(HfmTest, RestoredZerosAreHolesUnlessNoSparse) {
  Bytes zeros(std::size_t{8} << 20, 0);
  zeros[100] = 'a';
  WriteCompressed("z.hfm", zeros);
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool sparse;
  } rows[] = {{"default", {"-d", "-f", "z.hfm"}, true},
              {"sparse", {"-d", "-f", "--sparse", "z.hfm"}, true},
              {"no_sparse", {"-d", "-f", "--no-sparse", "z.hfm"}, false},
              {"synchronous", {"-d", "-f", "--synchronous", "z.hfm"}, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Result result = Run(row.args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Read("z"), zeros);
    if (row.sparse) {
      EXPECT_LE(AllocatedBytes(Path("z")), std::int64_t{64} << 10);
    } else {
      EXPECT_GE(AllocatedBytes(Path("z")), static_cast<std::int64_t>(zeros.size()));
    }
  }
  // Standard output gets every byte, whatever it is.
  const Result piped = Run({"-d", "-c", "--sparse", "z.hfm"}, Path("piped"));
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(Read("piped"), zeros);
  EXPECT_GE(AllocatedBytes(Path("piped")), static_cast<std::int64_t>(zeros.size()));
}

// A USB stick or a phone, as FUSE shows them: no unnamed files, no
// RENAME_NOREPLACE, no links.
TEST_F(HfmTest, CompressesAndRestoresOnFatThroughFuse) {
  const hfm::testing::ScratchMount fat(hfm::testing::ScratchKind::kFuseFat, 64);
  if (!fat.mounted()) GTEST_SKIP() << fat.skip_reason();
  WriteFile(fat.File("f"), Text());
  Result result = Run({fat.File("f")});
  EXPECT_EQ(result.status, 0) << result.err;
  fs::remove(fat.File("f"));
  result = Run({"-d", fat.File("f.hfm")});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(fat.File("f")), Text());
  // Nothing replaced without -f, and the reason is the true one.
  result = Run({"-d", fat.File("f.hfm")});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("existe déjà"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace hfm::cli_testing
