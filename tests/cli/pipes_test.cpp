// SPDX-License-Identifier: MIT
// hfm at the ends of a pipeline: a signal while it waits on the other side,
// a reader that leaves early, and standard output that is a file.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cli/texts.h"
#include "tests/cli/hfm_fixture.h"

namespace {

using namespace hfm::cli_testing;  // NOLINT: the fixture's helpers, as if written here

// Whether a thread of `pid` is asleep in read() or write() on the file
// `target` (a FIFO or a socket), by whatever descriptor.
bool WaitsOn(pid_t pid, const struct stat& target) {
  const std::string process = "/proc/" + std::to_string(pid);
  DIR* const tasks = opendir((process + "/task").c_str());
  if (tasks == nullptr) return false;
  bool waits = false;
  while (const dirent* const entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream calls(process + "/task/" + entry->d_name + "/syscall");
    long call = -1;
    std::string fd_hex;
    if (!(calls >> call >> fd_hex) || (call != SYS_read && call != SYS_write)) continue;
    const std::string fd = std::to_string(std::strtol(fd_hex.c_str(), nullptr, 16));
    struct stat st;
    if (stat((process + "/fd/" + fd).c_str(), &st) == 0 && st.st_dev == target.st_dev &&
        st.st_ino == target.st_ino) {
      waits = true;
    }
  }
  closedir(tasks);
  return waits;
}

// Whether `pid` has not ended yet; an ended one is left for Finish to reap.
bool Running(pid_t pid) {
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

// Gives `pid` five seconds to end, then kills it, so that a test that fails
// does not hang; returns how long it ran from the call.
std::chrono::steady_clock::duration EndWithin(pid_t pid) {
  const auto start = std::chrono::steady_clock::now();
  while (Running(pid) && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    usleep(1000);
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  kill(pid, SIGKILL);
  return waited;
}

enum class Stall {
  kReader,        // standard output is a FIFO that nobody reads
  kWriter,        // standard input is a FIFO whose writer gave a part and waits
  kSocketReader,  // standard output is a socket that nobody reads, written by descriptor
};

struct StallCase {
  const char* name;
  int signal;
  std::vector<std::string> args;
  Stall stall;
  friend void PrintTo(const StallCase& row, std::ostream* os) { *os << row.name; }
};

class StallTest : public HfmTest, public ::testing::WithParamInterface<StallCase> {};

// However long the other side waits, the signal ends the run at once, by
// the cancel path: 128 + n, nothing left in the folder or in $TMPDIR.
TEST_P(StallTest, SignalEndsTheRunAtOnce) {
  const StallCase& row = GetParam();
  // Far more than a pipe or a socket holds.
  const Bytes original = RandomBytes(24u << 20, 3);
  Write("x", original);
  WriteCompressed("x.hfm", original);
  const Bytes packed = Read("x.hfm");
  const std::set<std::string> before = Listing();

  const std::string fifo = capture_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Spawn spawn{row.args, "/dev/null", capture_.File("out")};
  int ours = -1;  // the end the test holds and leaves alone
  int sockets[2] = {-1, -1};
  switch (row.stall) {
    case Stall::kReader:
      ours = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      spawn.stdout_path = fifo;
      break;
    case Stall::kWriter: {
      // Read-write, so that opening never waits and the FIFO never ends.
      ours = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
      const std::size_t part = 100000;
      ASSERT_GE(fcntl(ours, F_SETPIPE_SZ, 1 << 20), static_cast<int>(part));
      ASSERT_EQ(write(ours, packed.data(), part), static_cast<ssize_t>(part));
      spawn.stdin_path = fifo;
      break;
    }
    case Stall::kSocketReader:
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
      ours = sockets[0];
      spawn.stdout_fd = sockets[1];
      break;
  }
  ASSERT_GE(ours, 0);
  // What the run waits on: the FIFO, or its own end of the socket pair.
  struct stat target;
  ASSERT_EQ(fstat(sockets[1] >= 0 ? sockets[1] : ours, &target), 0);

  const pid_t pid = Start(spawn);
  ASSERT_GT(pid, 0);
  if (sockets[1] >= 0) close(sockets[1]);
  while (!WaitsOn(pid, target) && Running(pid)) usleep(1000);
  // Twice, a moment apart: the wait is the run's, not a passing one.
  usleep(50000);
  ASSERT_TRUE(WaitsOn(pid, target)) << "the run does not wait on the other side";

  kill(pid, row.signal);
  const auto waited = EndWithin(pid);
  const Result result = Finish(pid, spawn);
  close(ours);

  EXPECT_EQ(result.status, 128 + row.signal) << result.err;
  EXPECT_EQ(result.err, "");
  // A bound, not a speed: the other side would have waited forever.
  EXPECT_LT(waited, std::chrono::milliseconds(500));
  EXPECT_EQ(Listing(), before);
  EXPECT_FALSE(TemporariesLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Waits, StallTest,
    ::testing::Values(
        StallCase{"InterruptDecompressionWritingAPipe", SIGINT, {"-dc", "x.hfm"}, Stall::kReader},
        StallCase{"TerminateCompressionWritingAPipe", SIGTERM, {"-c", "x"}, Stall::kReader},
        StallCase{"HangUpDecompressionReadingAPipe", SIGHUP, {"-d"}, Stall::kWriter},
        StallCase{"TerminateCompressionHoldingAPipe", SIGTERM, {}, Stall::kWriter},
        StallCase{"InterruptDecompressionWritingASocket",
                  SIGINT,
                  {"-dc", "x.hfm"},
                  Stall::kSocketReader}),
    RowName());

// hfm -c a b c | head -c 1: the reader's leaving ends the run with 128 +
// SIGPIPE, like the tools around it, without a word and without opening the
// files that remain.
TEST_F(HfmTest, ReaderLeavingEndsAMultiFileRun) {
  const Bytes original = RandomBytes(8u << 20, 5);
  for (const std::string name : {"a", "b", "c"}) Write(name, original);
  const std::set<std::string> before = Listing();
  // A pipe, opened anew, and a socket, written by its descriptor.
  for (const bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "socket" : "pipe");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const std::string name : {"b", "c"}) {
      ASSERT_GE(inotify_add_watch(watch, Path(name).c_str(), IN_OPEN), 0);
    }
    Spawn spawn{{"-c", "a", "b", "c"}, "/dev/null", capture_.File("fifo")};
    int reader = -1;
    int ends[2] = {-1, -1};
    if (socket) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
      reader = ends[0];
      spawn.stdout_fd = ends[1];
    } else {
      ASSERT_EQ(mkfifo(spawn.stdout_path.c_str(), 0600), 0);
      reader = open(spawn.stdout_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ASSERT_GE(reader, 0);
    fcntl(reader, F_SETFL, O_NONBLOCK);
    const pid_t pid = Start(spawn);
    ASSERT_GT(pid, 0);
    if (ends[1] >= 0) close(ends[1]);
    char byte;
    while (read(reader, &byte, 1) != 1 && Running(pid)) usleep(1000);
    close(reader);
    const Result result = Finish(pid, spawn);
    fs::remove(spawn.stdout_path);

    EXPECT_EQ(result.status, 128 + SIGPIPE);
    EXPECT_EQ(result.err, "");
    alignas(inotify_event) char events[8 * (sizeof(inotify_event) + NAME_MAX + 1)];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "a file after the first was opened";
    close(watch);
    EXPECT_EQ(Listing(), before);
    EXPECT_FALSE(TemporariesLeft());
  }
}

// A FIFO named as FILE is read as standard input is: held for compression,
// -t and -l, read as it comes by -d, once a writer has opened it.
TEST_F(HfmTest, NamedFifosAreReadLikeStandardInput) {
  WriteCompressed("x.hfm", Text());
  const Bytes packed = Read("x.hfm");
  const std::string fifo = Path("f");
  const struct {
    const char* name;
    std::vector<std::string> args;
    const Bytes& fed;
    std::string out;
  } rows[] = {
      {"restored", {"-dc", "f"}, packed, std::string(Text().begin(), Text().end())},
      {"tested", {"-t", "f"}, packed, Decompressed(Text().size()) + "\n"},
      {"listed", {"-l", "f"}, packed, "   compressé"},
      {"compressed", {"-q", "f"}, Text(), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Result result;
    {
      const PipedInput pipe(fifo, row.fed);
      result = Run(row.args);
    }
    fs::remove(fifo);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.substr(0, row.out.size()), row.out);
  }
  // The new file holds the FIFO's data under the FIFO's name, and takes a
  // new file's bits.
  ASSERT_TRUE(Exists("f.hfm"));
  THuffman codec;
  ASSERT_TRUE(codec.Decompress(Path("f.hfm"), Path("back"))) << codec.GetResultMessage();
  EXPECT_EQ(Read("back"), Text());
  ASSERT_EQ(codec.GetMembers().size(), 1u);
  const Bytes& header = codec.GetMembers().front().header;
  EXPECT_EQ(std::string(header.begin() + 9, header.begin() + 9 + header[8]), "f");
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(Path("f.hfm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// Whether a thread of `pid` is asleep in openat(), as on a FIFO without a
// writer.
bool WaitsInOpen(pid_t pid) {
  std::ifstream calls("/proc/" + std::to_string(pid) + "/syscall");
  long call = -1;
  return calls >> call && call == SYS_openat;
}

// Waiting for a FIFO's writer, as reading one does, ends at a signal like
// any other wait: 128 + n, and nothing left.
TEST_F(HfmTest, SignalEndsTheWaitForAFifosWriter) {
  ASSERT_EQ(mkfifo(Path("f").c_str(), 0600), 0);
  const std::set<std::string> before = Listing();
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"f"}, {"-dc", "f"}, {"-l", "f"}}) {
    SCOPED_TRACE(args.front());
    const Spawn spawn{args, "/dev/null", ""};
    const pid_t pid = Start(spawn);
    ASSERT_GT(pid, 0);
    while (!WaitsInOpen(pid) && Running(pid)) usleep(1000);
    usleep(20000);
    kill(pid, SIGTERM);
    EndWithin(pid);
    const Result result = Finish(pid, spawn);
    EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Listing(), before);
    EXPECT_FALSE(TemporariesLeft());
  }
}

// Standard output that is a file is written from where the shell left it
// (">>" appends), in order, on every thread; a write that fails there says
// so.
TEST_F(HfmTest, StandardOutputFileTakesTheDataWhereTheShellLeftIt) {
  // Large enough for several threads both ways.
  const Bytes original = RandomBytes(9u << 20, 13);
  Write("a", original);
  ASSERT_EQ(Run({"-o", "a.ref", "a"}).status, 0);
  const Bytes archive = Read("a.ref");
  const std::string hfm = kHfm;
  const struct {
    const char* name;
    std::string command;  // run by sh, appending to `out`
    const Bytes& data;
  } rows[] = {
      {"compression, one thread", "ZEP_THREADS=1 " + hfm + " -c a >> out", archive},
      {"compression, four threads", "ZEP_THREADS=4 " + hfm + " -c a >> out", archive},
      {"decompression, one thread", "ZEP_THREADS=1 " + hfm + " -dc a.ref >> out", original},
      {"decompression, four threads", "ZEP_THREADS=4 " + hfm + " -d < a.ref >> out", original},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Write("out", {'H', 'E', 'A', 'D'});
    const Result result = Run(Spawn{{"-c", row.command}, "/dev/null", {}, "sh"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    Bytes expected = {'H', 'E', 'A', 'D'};
    expected.resize(4 + row.data.size());
    std::copy(row.data.begin(), row.data.end(), expected.begin() + 4);
    EXPECT_TRUE(Read("out") == expected);
  }
  // A file size limit, its signal ignored: the write fails with EFBIG.
  const Result full = Run(Spawn{
      {"-c", "trap '' XFSZ; ulimit -f 64; exec " + hfm + " -c a > out"}, "/dev/null", {}, "sh"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err.rfind("hfm: " + Str(hfm::cli::text::kStdoutFailed) + " (", 0), 0) << full.err;
}

// hfm -dc <(cmd): a process substitution is a pipe reached by /dev/fd.
TEST_F(HfmTest, ProcessSubstitutionIsRead) {
  WriteCompressed("x.hfm", Text());
  const std::string hfm = kHfm;
  const Result result =
      Run(Spawn{{"-c", hfm + " -dc <(cat x.hfm) && " + hfm + " -c <(cat x.hfm) | " + hfm +
                           " -dc | " + hfm + " -dc"},
                "/dev/null",
                {},
                "bash"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string text(Text().begin(), Text().end());
  EXPECT_EQ(result.out, text + text);
}

}  // namespace
