// SPDX-License-Identifier: MIT
// Runs the built hfm as a process in a temporary working directory, with
// TMPDIR a folder of its own, and captures exit status, stdout and stderr.
#ifndef ZEP_TESTS_CLI_HFM_FIXTURE_H_
#define ZEP_TESTS_CLI_HFM_FIXTURE_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "codec/huffman.h"
#include "codec/status.h"
#include "test_support/temp_dir.h"

// Starts a program with posix_spawn, waits for it and hands back its exit status and output. Start
// builds the child's files, arguments and environment, Finish reaps it and reads what it wrote,
// and Run chains the two; a test calls them separately to act while the child runs. Standard error
// goes to one fixed file for each fixture, so finish a run before starting the next, which would
// empty that file.
extern char** environ;

namespace hfm::cli_testing {

namespace fs = std::filesystem;
using hfm::testing::Bytes;
using hfm::testing::ReadFile;
using hfm::testing::TempDir;
using hfm::testing::ToBytes;
using hfm::testing::WriteFile;

constexpr char kHfm[] = HFM_EXECUTABLE;

// Names each row of a table after its `name` field.
struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return row.param.name;
  }
};

struct Result {
  // The exit status; -1 when a signal ended the process, `signal` then
  // saying which. hfm's own 128 + n after a signal is an exit status: a
  // death by the signal is not the same.
  int status = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

inline std::string Str(std::string_view text) { return std::string(text); }

inline std::string Decompressed(std::size_t size) {
  return Str(hfm::text::kDecompressedIn) + std::to_string(size) + Str(hfm::text::kBytes);
}

// Repeatable for a given seed. The distribution draws int because the standard does not allow it a
// byte type.
inline Bytes RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(generator));
  return bytes;
}

inline const Bytes& Text() {
  static const Bytes text = ToBytes(
      "Le codage de Huffman donne aux octets fréquents des codes courts.\n"
      "Le codage de Huffman donne aux octets rares des codes longs.\n");
  return text;
}

// Feeds `bytes` to a run through a pipe, as a shell pipeline does.
class PipedInput {
 public:
  PipedInput(const std::string& fifo, const Bytes& bytes) : fifo_(fifo) {
    std::signal(SIGPIPE, SIG_IGN);  // a run may stop reading early
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    writer_ = std::thread([this, &bytes] {
      const int fd = open(fifo_.c_str(), O_WRONLY);
      for (std::size_t at = 0; fd >= 0 && at < bytes.size();) {
        const ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
      }
      if (fd >= 0) close(fd);
    });
  }
  ~PipedInput() { writer_.join(); }

 private:
  std::string fifo_;
  std::thread writer_;
};

// One run of hfm (or of another program, `program`).
struct Spawn {
  std::vector<std::string> args;
  std::string stdin_path = "/dev/null";
  std::string stdout_path;  // captured in Result::out when empty
  std::string program = kHfm;
  int stdout_fd = -1;                 // standard output instead of stdout_path (a socket)
  std::vector<std::string> env = {};  // NAME=value, before the test's own
  int stdin_fd = -1;                  // standard input instead of stdin_path (a socket)
};

class HfmTest : public ::testing::Test {
 protected:
  // Runs the program in the working directory, with TMPDIR set to a folder
  // of its own.
  Result Run(const Spawn& spawn) {
    const pid_t pid = Start(spawn);
    return pid > 0 ? Finish(pid, spawn) : Result{};
  }
  Result Run(const std::vector<std::string>& args, const std::string& stdout_path = {}) {
    return Run(Spawn{args, "/dev/null", stdout_path});
  }

  pid_t Start(const Spawn& spawn) {
    const std::string out = spawn.stdout_path.empty() ? capture_.File("stdout") : spawn.stdout_path;
    const std::string err = capture_.File("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, work_.path().c_str());
    if (spawn.stdin_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, spawn.stdin_fd, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, spawn.stdin_path.c_str(), O_RDONLY, 0);
    }
    if (spawn.stdout_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, spawn.stdout_fd, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(spawn.program.c_str())};
    for (const std::string& arg : spawn.args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const std::string tmpdir = "TMPDIR=" + tmp_.path().string();
    std::vector<char*> env;
    for (const std::string& entry : spawn.env) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(const_cast<char*>(tmpdir.c_str()));
    for (char** at = environ; *at != nullptr; ++at) {
      if (std::string_view(*at).rfind("TMPDIR=", 0) != 0) env.push_back(*at);
    }
    env.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, spawn.program.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot run " << spawn.program;
      return -1;
    }
    return pid;
  }

  Result Finish(pid_t pid, const Spawn& spawn) {
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    Result result;
    if (WIFEXITED(wait_status)) {
      result.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
      result.signal = WTERMSIG(wait_status);
    }
    if (spawn.stdout_path.empty() && spawn.stdout_fd < 0)
      result.out = ReadString(capture_.File("stdout"));
    result.err = ReadString(capture_.File("stderr"));
    return result;
  }

  static std::string ReadString(const std::string& path) {
    const Bytes bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
  }

  std::string Path(const std::string& name) const { return work_.File(name); }
  // Looks at the link itself, so a dangling symbolic link counts as existing.
  bool Exists(const std::string& name) const { return fs::exists(fs::symlink_status(Path(name))); }
  void Write(const std::string& name, const Bytes& bytes) {
    // Lets a test name a file in a subfolder that does not exist yet.
    fs::create_directories(fs::path(Path(name)).parent_path());
    WriteFile(Path(name), bytes);
  }
  Bytes Read(const std::string& name) const { return ReadFile(Path(name)); }

  // `name` in the working directory, holding `bytes` compressed by the codec.
  void WriteCompressed(const std::string& name, const Bytes& bytes) {
    // The uncompressed source is kept outside the working directory, so that Listing does not
    // report it.
    const std::string original = capture_.File("original");
    WriteFile(original, bytes);
    fs::create_directories(fs::path(Path(name)).parent_path());
    THuffman codec;
    // A failed assertion leaves only this helper; the calling test goes on unless it checks for a
    // fatal failure.
    ASSERT_TRUE(codec.Compress(original, Path(name))) << codec.GetResultMessage();
  }

  // Names of everything below the working directory.
  std::set<std::string> Listing() const {
    std::set<std::string> names;
    // Folders are listed too: a file "d/a" yields both "d" and "d/a".
    for (const auto& entry : fs::recursive_directory_iterator(work_.path())) {
      names.insert(fs::relative(entry.path(), work_.path()).string());
    }
    return names;
  }
  bool TemporariesLeft() const { return !fs::is_empty(tmp_.path()); }

  // Three separate folders, so that captured output and the child's temporary files never mix with
  // the files a test lists.
  TempDir work_;
  TempDir capture_;
  TempDir tmp_;
};

}  // namespace hfm::cli_testing

#endif  // ZEP_TESTS_CLI_HFM_FIXTURE_H_
