// SPDX-License-Identifier: MIT
// What an operation leaves at its output path: the new file on success, the
// older file untouched or nothing after a failure, a refusal, a cancel or a
// kill, with unnamed new files and with named ones; nothing replaced when
// the caller does not allow it; the permission bits, times and group of the
// input; links replaced, devices and pipes written in place, other users'
// FIFOs in sticky folders refused.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "codec/huffman.h"
#include "codec/status.h"
#include "platform/file.h"
#include "test_support/temp_dir.h"
#include "tests/codec/hfm_builder.h"

namespace {

namespace fs = std::filesystem;
using hfm::testing::Bytes;
using hfm::testing::HfmBuilder;
using hfm::testing::OpenDescriptorCount;
using hfm::testing::ReadFile;
using hfm::testing::TempDir;
using hfm::testing::ToBytes;
using hfm::testing::WriteFile;

using hfm::Refusal;
using Observer = THuffman::Observer;

// The generator has a fixed seed, so equal sizes give equal bytes on each run and a failure can be
// repeated. Sixteen letters of about equal weight keep an archive of this text large, near four
// bits a byte, so its decompression has real work to report.
Bytes RandomText(std::size_t size) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick('a', 'p');
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(pick(random));
  return bytes;
}

// Copies of what the THuffman object reported, since Operate destroys the object before its caller
// looks at the outcome.
struct Result {
  bool ok;
  int status;
  std::string message;
};

// Runs one operation on an object of its own, so no status, observer or setting passes from one
// call to the next. Tests that need a setter or the refusal reason build a THuffman themselves. An
// observer that captures by reference is fine here, because the object ends with the call.
Result Operate(bool compress, const std::string& input, const std::string& output,
               Observer observer = {}) {
  THuffman h;
  h.SetObserver(std::move(observer));
  const bool ok = compress ? h.Compress(input, output) : h.Decompress(input, output);
  return {ok, h.GetStatus(), h.GetResultMessage()};
}

// The small input "in" and its archive "in.hfm" exist before each test body. Tests may overwrite
// them, but archive_ keeps the archive's bytes as the reference for later comparisons.
class OutputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(File("in"), ToBytes("abracadabra"));
    ASSERT_TRUE(Operate(true, File("in"), File("in.hfm")).ok);
    archive_ = ReadFile(File("in.hfm"));
    // Counted last, when the setup has closed its own files: TearDown compares against this
    // number, so a test has to close what it opens itself.
    descriptors_ = OpenDescriptorCount();
  }
  // Whatever the outcome: no descriptor and no temporary file left.
  void TearDown() override {
    EXPECT_EQ(OpenDescriptorCount(), descriptors_);
    // Only the top level of the folder is searched, and a leading dot is what marks a temporary
    // file. A test must therefore not leave a dotted name of its own there.
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
  }

  std::string File(const char* name) const { return dir_.File(name); }

  // An older file at `path` with contents, mode and times of its own.
  void PlantOlder(const std::string& path) {
    WriteFile(path, ToBytes("older contents"));
    // Set explicitly to 0640, so that the mode checked later does not depend on the umask of
    // whoever runs the tests.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Access and modification times far in the past: a rewrite, even with the same bytes, would
    // move the modification time to the present and be noticed. They have to be set after the
    // contents, since writing changes them.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  // Contents, mode and modification time together tell an untouched file from one that was written
  // again. The access time is left out, because the ReadFile here may change it.
  void ExpectOlder(const std::string& path) {
    EXPECT_EQ(ReadFile(path), ToBytes("older contents"));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  }

  // Declared first and so destroyed last; TearDown still finds the folder in place.
  TempDir dir_;
  Bytes archive_;
  int descriptors_ = 0;
};

// Rewrites `path` with `bytes` when the first pass of a compression has
// read it all: between the two passes.
Observer RewriteBetweenPasses(std::string path, Bytes bytes) {
  // Path and bytes are captured by value, as the observer is stored in tables and runs long after
  // the arguments are gone.
  return
      [path = std::move(path), bytes = std::move(bytes)](std::uint64_t done, std::uint64_t total) {
        // A compression counts its input twice, once a pass. For the 11 bytes of "abracadabra" the
        // total is 22, and the call with 11 done is the end of the first pass. The comparison is
        // exact, so it relies on a call at precisely the half.
        if (2 * done == total) WriteFile(path, bytes);
        return true;
      };
}

// Each row runs four times: with unnamed and named new files, and with or without an older file at
// the output. A status of 0 demands the full contents; any other demands the older file as it was,
// or no file.
TEST_F(OutputsTest, OnlySuccessLeavesANewFile) {
  WriteFile(File("empty"), {});
  WriteFile(File("v15.hfm"), {0x10, 0x00, 0x0F, 0x00});
  HfmBuilder three;
  // Codes sit at the top of 16 bits: a is 0, b is 10 and c is 11.
  three.records = {{'a', 1, 0x0000}, {'b', 2, 0x8000}, {'c', 2, 0xC000}};
  three.original_size = 6;
  // Read from the top bit, 10 11 0 10 1 gives b, c, a, b and then half a code. Six bytes are
  // announced and only four can be restored, so the stream ends too early: status 14.
  three.stream = {0b10110101};
  WriteFile(File("cut.hfm"), three.Build());
  // Without c, the code 11 leads nowhere. The new stream starts with just those bits, so decoding
  // leaves the tree at once: status 7.
  three.records.pop_back();
  three.stream = {0b11000000};
  WriteFile(File("off.hfm"), three.Build());
  // Restores whole, but its version says that a trailer follows.
  HfmBuilder unchecked;
  unchecked.version = 17;
  unchecked.records = {{'a', 1, 0x0000}, {'b', 1, 0x8000}};
  unchecked.original_size = 3;
  // The bits 0, 1, 1 restore "abb", the three bytes announced. The decoding itself succeeds, so
  // the row shows that output already produced is still withheld when the check that should follow
  // it cannot be made.
  unchecked.stream = {0b01100000};
  WriteFile(File("v17.hfm"), unchecked.Build());
  // Refuses at the first call, so the cancel comes as early as an observer can make it.
  const Observer stop = [](std::uint64_t, std::uint64_t) { return false; };
  const struct {
    const char* name;
    bool compress;
    const char* input;
    int status;
    // The default lets rows without an observer stop at the status.
    Observer observer = {};
  } rows[] = {
      {"compressed", true, "in", 0},
      {"restored", false, "in.hfm", 0},
      {"empty_input", true, "empty", 4},
      {"trailer_missing", false, "v17.hfm", 17},
      {"old_version", false, "v15.hfm", 9},
      {"not_compressed", false, "in", 12},
      {"bit_off_the_tree", false, "off.hfm", 7},
      {"stream_cut", false, "cut.hfm", 14},
      {"cancelled_compression", true, "in", 15, stop},
      {"cancelled_decompression", false, "in.hfm", 15, stop},
      {"input_changed", true, "in", 16, RewriteBetweenPasses(File("in"), ToBytes("abracadabrax"))},
  };
  for (bool unnamed : {true, false}) {
    // The switch is a free function and not a setting of one THuffman, so it stays in force for
    // later operations in this process. That is why it is turned back on after the loops.
    hfm::platform::SetUnnamedTemporaries(unnamed);
    for (const auto& row : rows) {
      for (bool older : {false, true}) {
        SCOPED_TRACE(std::string(row.name) + (older ? " over an older file" : " alone") +
                     (unnamed ? "" : ", named new file"));
        // The "input_changed" row leaves "in" with a twelfth byte. Written anew each time, the
        // input matches archive_ again for the rows that follow.
        WriteFile(File("in"), ToBytes("abracadabra"));
        const std::string output = File("out");
        fs::remove(output);
        if (older) PlantOlder(output);
        const Result run = Operate(row.compress, File(row.input), output, row.observer);
        EXPECT_EQ(run.ok, row.status == 0);
        EXPECT_EQ(run.status, row.status);
        if (row.status == 0) {
          // Compared byte for byte: the same input has to give the same archive, whatever the
          // output is called and whether or not it replaced something.
          EXPECT_EQ(ReadFile(output), row.compress ? archive_ : ToBytes("abracadabra"));
        } else if (older) {
          ExpectOlder(output);
        } else {
          EXPECT_FALSE(fs::exists(output));
        }
      }
    }
  }
  hfm::platform::SetUnnamedTemporaries(true);
}

TEST_F(OutputsTest, ChangesBetweenThePassesThatTheHeaderCannotDescribeGiveStatus16) {
  // The first pass sees a five times, b and r twice, c and d once. Ten or twelve bytes break the
  // announced size; z has no code. In "abracadabrr" the size stays 11, but an r takes the place of
  // an a, whose code is shorter, so the number of bits grows.
  const struct {
    const char* name;
    const char* second;
    bool ok;
  } rows[] = {
      {"shorter", "abracadabr", false},
      {"longer", "abracadabraa", false},
      {"value_without_code", "abracadabrz", false},
      {"other_bit_count", "abracadabrr", false},
      // Same counts in another order: the header still fits.
      {"same_counts", "aaaaabbrrcd", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(File("in"), ToBytes("abracadabra"));
    const Result run = Operate(true, File("in"), File("out.hfm"),
                               RewriteBetweenPasses(File("in"), ToBytes(row.second)));
    EXPECT_EQ(run.ok, row.ok);
    if (!row.ok) {
      EXPECT_EQ(run.status, 16);
      EXPECT_EQ(run.message, "Le fichier d'entrée a changé pendant la compression");
      EXPECT_FALSE(fs::exists(File("out.hfm")));
      continue;
    }
    // The archive holds what the second pass read, not the first: restoring it has to give the
    // reordered text.
    ASSERT_TRUE(Operate(false, File("out.hfm"), File("back")).ok);
    EXPECT_EQ(ReadFile(File("back")), ToBytes(row.second));
    fs::remove(File("out.hfm"));
  }
}

TEST_F(OutputsTest, ProgressIsMonotonicAndCancelStopsAtOnceAtAnyCall) {
  const struct {
    const char* name;
    std::size_t size;
    // A single step may cover at most 1 MiB, as checked below, so restoring 3 MiB takes three
    // calls or more. Compression reports twice the size and needs more still; the bound holds for
    // both directions.
    std::size_t least_calls;
  } rows[] = {
      {"read in pieces", std::size_t{3} << 20, 3},
      // Held whole: one call for the first pass, one a slice for the second.
      {"held whole", std::size_t{600} << 10, 1},
  };
  for (const auto& row : rows) {
    WriteFile(File("big"), RandomText(row.size));
    ASSERT_TRUE(Operate(true, File("big"), File("big.hfm")).ok);
    for (bool compress : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (compress ? ", compress" : ", decompress"));
      const std::string input = File(compress ? "big" : "big.hfm");
      std::vector<std::uint64_t> calls;
      std::uint64_t total = 0;
      ASSERT_TRUE(Operate(compress, input, File("out"), [&](std::uint64_t done, std::uint64_t all) {
                    // The first call has nothing before it to be compared with; each later one
                    // must not go back and must repeat the same total.
                    EXPECT_TRUE(calls.empty() || (done >= calls.back() && all == total));
                    // The first step is measured from zero. This limit bounds the work done
                    // between two chances to cancel.
                    EXPECT_LE(done - (calls.empty() ? 0 : calls.back()), std::uint64_t{1} << 20);
                    calls.push_back(done);
                    total = all;
                    return true;
                  }).ok);
      // Both passes of a compression count, so 3 MiB of input give a total of 6 MiB; a
      // decompression counts the restored bytes once.
      EXPECT_EQ(total, (compress ? 2u : 1u) * row.size);
      // Fatal, because the code below takes the last element and subtracts one from the size,
      // which an empty list would not survive.
      ASSERT_GE(calls.size(), row.least_calls);
      EXPECT_EQ(calls.back(), total);
      const Bytes whole = ReadFile(File("out"));

      // First, middle and last call. The last reports done equal to total, so a cancel there shows
      // that the new file takes its name only after the observer has agreed to the final report.
      for (std::size_t stop_at : {std::size_t{0}, calls.size() / 2, calls.size() - 1}) {
        for (bool older : {false, true}) {
          SCOPED_TRACE("cancel at call " + std::to_string(stop_at) + (older ? " over a file" : ""));
          fs::remove(File("out"));
          if (older) PlantOlder(File("out"));
          std::size_t seen = 0;
          // Returns false for call number stop_at alone and true again after it. With stop_at 2,
          // calls 0 and 1 pass, call 2 cancels and seen ends at 3; a further call would not be
          // stopped and would show up as 4.
          const Result run =
              Operate(compress, input, File("out"),
                      [&](std::uint64_t, std::uint64_t) { return seen++ != stop_at; });
          EXPECT_FALSE(run.ok);
          EXPECT_EQ(run.status, 15);
          EXPECT_EQ(run.message, "Opération annulée");
          EXPECT_EQ(seen, stop_at + 1) << "called again after the cancel";
          if (older) {
            ExpectOlder(File("out"));
          } else {
            EXPECT_FALSE(fs::exists(File("out")));
          }
        }
      }
      fs::remove(File("out"));
      // The same operation once more: the cancelled runs must have left the input usable and
      // nothing in the way of the output.
      ASSERT_TRUE(Operate(compress, input, File("out")).ok);
      EXPECT_EQ(ReadFile(File("out")), whole);
    }
    fs::remove(File("out"));
  }
}

// An archive that ends with its header restores nothing, yet the observer
// hears of its end, and a cancel there is honoured.
TEST_F(OutputsTest, AnArchiveWithoutStreamStillReportsItsEnd) {
  HfmBuilder empty;
  empty.original_size = 0;
  WriteFile(File("empty.hfm"), empty.Build());
  // The header of "abracadabra" alone: 11 bytes announced, none restored.
  Bytes header = archive_;
  // The first byte of the archive gives the length of its header, so this cuts off exactly the
  // stream.
  header.resize(header[0]);
  WriteFile(File("header.hfm"), header);
  const struct {
    const char* name;
    const char* archive;
    std::uint64_t total;
    int status;
  } rows[] = {
      {"nothing_announced", "empty.hfm", 0, 0},
      {"bytes_announced", "header.hfm", 11, 14},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    const Result run = Operate(false, File(row.archive), File("out"),
                               [&](std::uint64_t done, std::uint64_t total) {
                                 calls.emplace_back(done, total);
                                 return true;
                               });
    EXPECT_EQ(run.status, row.status);
    ASSERT_FALSE(calls.empty()) << "the observer was never called";
    // Nothing was restored in either case, so the final call reports zero done, against a total of
    // 0 or of 11.
    EXPECT_EQ(calls.back(), std::make_pair(std::uint64_t{0}, row.total));
    fs::remove(File("out"));

    const Result cancelled = Operate(false, File(row.archive), File("out"),
                                     [](std::uint64_t, std::uint64_t) { return false; });
    // The cancel takes precedence over the result the archive would otherwise give, be it success
    // or status 14.
    EXPECT_EQ(cancelled.status, 15);
    EXPECT_FALSE(fs::exists(File("out")));
  }
}

// Unnamed, the new file dies with the process; named, it stays hidden.
TEST_F(OutputsTest, KilledMidwayLeavesTheOlderFileOrNothingAndNoUnnamedFile) {
  WriteFile(File("big"), RandomText(3 << 20));
  const struct {
    bool unnamed;
    bool older;
  } rows[] = {{true, false}, {true, true}, {false, false}, {false, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.older ? "over an older file" : "alone") +
                 (row.unnamed ? "" : ", named new file"));
    // Set before the fork, so that the child inherits the choice.
    hfm::platform::SetUnnamedTemporaries(row.unnamed);
    fs::remove(File("out"));
    if (row.older) PlantOlder(File("out"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Killed from inside, half-way through the second pass: as a user's
      // kill would land, but at a known point.
      Operate(true, File("big"), File("out"), [](std::uint64_t done, std::uint64_t total) {
        // With 3 MiB of input the total is 6 MiB and the threshold 4.5 MiB. Steps of at most 1 MiB
        // cross it by 5.5 MiB, so the kill lands while part of the second pass is still to do.
        if (4 * done >= 3 * total) raise(SIGKILL);
        return true;
      });
      // Reached only if the kill did not happen, and the parent then sees a normal exit and fails.
      // Leaving by _exit keeps the child from running the parent's test cleanup, which would
      // delete the shared folder.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    if (row.older) {
      ExpectOlder(File("out"));
    } else {
      EXPECT_FALSE(fs::exists(File("out")));
    }
    int leftovers = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      // True for names that begin with ".out.": a named new file lies beside its output, with a
      // dot before and after the output's name.
      if (name.rfind(".out.", 0) == 0) {
        ++leftovers;
        // While unfinished, the file is open to its owner alone, whatever mode the finished output
        // would take.
        EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write);
        // Removed here, or TearDown would report the dotted name and the next row would count it
        // again.
        fs::remove(entry.path());
      }
    }
    EXPECT_EQ(leftovers, row.unnamed ? 0 : 1);
  }
  hfm::platform::SetUnnamedTemporaries(true);
}

TEST_F(OutputsTest, OutputsTakeThePermissionBitsOfTheInputWhateverTheUmask) {
  // Under umask 077 a file created with 0755 would end up as 0700. The full 0755 is expected, so
  // the mode must be set on the output explicitly. The 6 of 06755 and the 1 of 01644 are the
  // special bits that must not be carried over.
  const struct {
    const char* name;
    mode_t input;
    mode_t output;
  } rows[] = {{"private", 0600, 0600},
              {"group", 0640, 0640},
              {"executable", 0755, 0755},
              // Never set-id or sticky.
              {"set_id", 06755, 0755},
              {"sticky", 01644, 0644}};
  // The mask can only be read by setting one, so this call fetches the caller's value to be put
  // back at the end.
  const mode_t saved = umask(0);
  for (mode_t mask : {mode_t{022}, mode_t{077}}) {
    umask(mask);
    for (const auto& row : rows) {
      for (bool compress : {true, false}) {
        SCOPED_TRACE(std::string(row.name) + " umask " + std::to_string(mask) +
                     (compress ? " compress" : " decompress"));
        const std::string input = File(compress ? "in" : "in.hfm");
        ASSERT_EQ(chmod(input.c_str(), row.input), 0);
        fs::remove(File("out"));
        ASSERT_TRUE(Operate(compress, input, File("out")).ok);
        struct stat st;
        ASSERT_EQ(stat(File("out").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.output);
        ASSERT_EQ(chmod(input.c_str(), 0600), 0);
      }
    }
  }
  umask(saved);
}

TEST_F(OutputsTest, LinksAtTheOutputAreReplacedNotWrittenThrough) {
  WriteFile(File("victim"), ToBytes("victim"));
  const struct {
    const char* name;
    bool hard;
    const char* target;
  } rows[] = {
      {"symbolic", false, "victim"}, {"dangling", false, "absent"}, {"hard", true, "victim"}};
  for (const auto& row : rows) {
    for (bool succeed : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (succeed ? " success" : " failure"));
      // Takes away the link itself, not the file it leads to, so "victim" is still there for the
      // next round.
      fs::remove(File("out"));
      if (row.hard) {
        fs::create_hard_link(File(row.target), File("out"));
      } else {
        fs::create_symlink(File(row.target), File("out"));
      }
      // The flag serves as the direction too: compressing "in" succeeds, while restoring it fails
      // because it is no archive.
      const Result run = Operate(succeed, File("in"), File("out"));
      EXPECT_EQ(run.ok, succeed);
      // A hard link shares its data with "victim", so writing into the existing output would
      // change both; only a new file under the name leaves it alone.
      EXPECT_EQ(ReadFile(File("victim")), ToBytes("victim"));
      EXPECT_FALSE(fs::exists(File("absent")));
      // A symbolic link outlives a failed operation and gives way to a regular file after a
      // successful one. A hard link never counts as symbolic.
      EXPECT_EQ(fs::is_symlink(File("out")), !succeed && !row.hard);
      if (succeed) {
        EXPECT_EQ(ReadFile(File("out")), archive_);
      }
    }
  }
}

TEST_F(OutputsTest, DevicesPipesAndProcEntriesAreWrittenInPlace) {
  // A FIFO with a reader: a pipe cannot seek and is not renamed over.
  ASSERT_EQ(mkfifo(File("fifo").c_str(), 0600), 0);
  // Opened without blocking, the reading end does not wait for a writer, and it must exist before
  // the compression opens the other end. The small archive fits in the pipe's buffer, so no second
  // thread is needed to drain it.
  const int reader = open(File("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(Operate(true, File("in"), File("fifo")).ok);
  // Room for one byte more than expected, so that a surplus would show in the count returned by
  // read.
  Bytes piped(archive_.size() + 1);
  EXPECT_EQ(read(reader, piped.data(), piped.size()), static_cast<ssize_t>(archive_.size()));
  piped.resize(archive_.size());
  EXPECT_EQ(piped, archive_);
  close(reader);

  // A file reached through /proc, as /dev/stdout leads to one.
  WriteFile(File("target"), ToBytes("to be replaced"));
  const int fd = open(File("target").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  EXPECT_TRUE(Operate(true, File("in"), proc).ok);
  close(fd);
  // Read by its name after the descriptor is closed: the archive alone, with no rest of the older
  // text after it.
  EXPECT_EQ(ReadFile(File("target")), archive_);

  fs::create_symlink("/dev/null", File("sink"));
  EXPECT_TRUE(Operate(false, File("in.hfm"), File("sink")).ok);
  // The link belongs to the user running the test, so it is followed to the device and survives.
  EXPECT_TRUE(fs::is_symlink(File("sink")));
}

// A link that another user planted at the output is replaced like any
// link, never followed into /proc or to a device.
TEST_F(OutputsTest, LinksOfOtherUsersToProcOrDevicesAreReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "making a link owned by another user needs root";
  WriteFile(File("target"), ToBytes("kept"));
  const int fd = open(File("target").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const std::string& target :
       {std::string("/dev/null"), "/proc/self/fd/" + std::to_string(fd)}) {
    SCOPED_TRACE(target);
    fs::remove(File("planted"));
    fs::create_symlink(target, File("planted"));
    // lchown changes the link and not what it points to, so the output name now belongs to a user
    // other than root.
    ASSERT_EQ(lchown(File("planted").c_str(), 12345, 12345), 0);
    EXPECT_TRUE(Operate(true, File("in"), File("planted")).ok);
    EXPECT_FALSE(fs::is_symlink(File("planted")));
    EXPECT_EQ(ReadFile(File("planted")), archive_);
  }
  close(fd);
  // The second link led to this file through the open descriptor; it still has its first contents,
  // so nothing went through.
  EXPECT_EQ(ReadFile(File("target")), ToBytes("kept"));
}

// The observer runs during the operation: what it plants at the output
// path appears there while the new file is being written.
TEST_F(OutputsTest, AFileThatAppearsDuringTheRunIsReplacedOnlyWhenAllowed) {
  for (bool unnamed : {true, false}) {
    hfm::platform::SetUnnamedTemporaries(unnamed);
    for (bool compress : {true, false}) {
      for (bool replace : {false, true}) {
        SCOPED_TRACE(std::string(compress ? "compress" : "decompress") +
                     (replace ? ", replacing" : "") + (unnamed ? "" : ", named new file"));
        const std::string output = File("out");
        fs::remove(output);
        bool planted = false;
        THuffman h;
        h.SetReplaceExisting(replace);
        h.SetObserver([&](std::uint64_t, std::uint64_t) {
          // Planted at the first call only. By then the check made before the work has passed, so
          // the file can only be noticed when the new one is put in place.
          if (!planted) WriteFile(output, ToBytes("appeared"));
          planted = true;
          return true;
        });
        const bool ok =
            compress ? h.Compress(File("in"), output) : h.Decompress(File("in.hfm"), output);
        EXPECT_TRUE(planted);
        EXPECT_EQ(ok, replace);
        if (replace) {
          EXPECT_EQ(ReadFile(output), compress ? archive_ : ToBytes("abracadabra"));
        } else {
          // The late discovery gives the same status and system error as a file that was there
          // from the start, and the file that appeared is kept.
          EXPECT_EQ(h.GetStatus(), 2);
          EXPECT_EQ(h.GetSystemError(), EEXIST);
          EXPECT_EQ(ReadFile(output), ToBytes("appeared"));
        }
      }
    }
  }
  hfm::platform::SetUnnamedTemporaries(true);
}

// Makes a Unix socket at `path`; its descriptor, to be closed.
int MakeSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The copy stops one byte short of the array, so the zero from the initialisation still ends the
  // path. A longer path would be cut, and the socket made under another name.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

TEST_F(OutputsTest, WithoutReplacingAnythingAtTheOutputIsRefusedBeforeAnyWork) {
  fs::create_directory(File("folder"));
  const struct {
    const char* name;
    // The type of the entry itself, links not followed: it must be the same after the refusal.
    fs::file_type type;
    int error;
  } rows[] = {
      {"file", fs::file_type::regular, EEXIST},     {"link", fs::file_type::symlink, EEXIST},
      {"dangling", fs::file_type::symlink, EEXIST}, {"device", fs::file_type::symlink, EEXIST},
      {"fifo", fs::file_type::fifo, EEXIST},        {"socket", fs::file_type::socket, EEXIST},
      {"folder", fs::file_type::directory, EISDIR}};
  PlantOlder(File("file"));
  fs::create_symlink(File("file"), File("link"));
  fs::create_symlink(File("absent"), File("dangling"));
  fs::create_symlink("/dev/null", File("device"));
  ASSERT_EQ(mkfifo(File("fifo").c_str(), 0600), 0);
  const int socket = MakeSocket(File("socket"));
  for (const auto& row : rows) {
    for (bool compress : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (compress ? " compress" : " decompress"));
      int calls = 0;
      THuffman h;
      h.SetReplaceExisting(false);
      // Counts the call and agrees to go on; the count has to stay zero, as the refusal comes
      // before the work starts.
      h.SetObserver([&calls](std::uint64_t, std::uint64_t) { return ++calls, true; });
      EXPECT_FALSE(compress ? h.Compress(File("in"), File(row.name))
                            : h.Decompress(File("in.hfm"), File(row.name)));
      EXPECT_EQ(h.GetStatus(), 2);
      EXPECT_EQ(h.GetSystemError(), row.error);
      EXPECT_EQ(calls, 0);
      EXPECT_EQ(fs::symlink_status(File(row.name)).type(), row.type);
    }
  }
  close(socket);
  // Also covers the "link" row, which leads to this same file.
  ExpectOlder(File("file"));
  // Closing a Unix socket leaves its name in the folder, so it is removed separately.
  fs::remove(File("socket"));
}

// A FIFO that nobody reads fails at once; one that another user planted in
// a shared folder such as /tmp receives nothing, reader or not.
TEST_F(OutputsTest, FifosAreNeverWaitedOnNorAnotherUsersWrittenInto) {
  ASSERT_EQ(mkfifo(File("lonely").c_str(), 0600), 0);
  THuffman h;
  EXPECT_FALSE(h.Compress(File("in"), File("lonely")));
  EXPECT_EQ(h.GetStatus(), 2);
  // ENXIO is how the system answers a non-blocking open for writing when the FIFO has no reader. A
  // blocking open would hang here.
  EXPECT_EQ(h.GetSystemError(), ENXIO);

  if (geteuid() != 0) GTEST_SKIP() << "a FIFO owned by another user needs root";
  fs::create_directory(File("shared"));
  // World-writable and sticky, as /tmp is. The mode is set by chmod because the umask would have
  // narrowed it at creation.
  ASSERT_EQ(chmod(File("shared").c_str(), 01777), 0);
  const struct {
    const char* name;
    bool fifo;
    uid_t owner;
    bool written;
  } rows[] = {{"fifo_of_another_user", true, 12345, false},
              {"socket_of_another_user", false, 12345, false},
              {"own_fifo", true, 0, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = File("shared/") + row.name;
    int socket = -1;
    if (row.fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    } else {
      socket = MakeSocket(path);
    }
    ASSERT_EQ(lchown(path.c_str(), row.owner, row.owner), 0);
    // With a reader present, a missing one cannot be the cause of the failure: only the owner
    // decides between the rows.
    const int reader = row.fifo ? open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    THuffman writer;
    EXPECT_EQ(writer.Compress(File("in"), path), row.written);
    if (!row.written) {
      EXPECT_EQ(writer.GetStatus(), 2);
      EXPECT_EQ(writer.GetSystemError(), EACCES);
    }
    if (row.fifo) {
      Bytes piped(archive_.size() + 1);
      const ssize_t got = read(reader, piped.data(), piped.size());
      // Once no writer has the pipe open, an empty one reads as 0 bytes, which shows that nothing
      // was put into it.
      EXPECT_EQ(got, row.written ? static_cast<ssize_t>(archive_.size()) : 0);
      close(reader);
    }
    if (socket >= 0) close(socket);
  }
  // Through /proc, a descriptor that the caller opened: its own choice.
  const int held =
      open(File("shared/fifo_of_another_user").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  THuffman writer;
  // The FIFO refused by name a moment ago is accepted through a descriptor already open. That
  // descriptor reads and writes, so the archive can be read back from it below.
  EXPECT_TRUE(writer.Compress(File("in"), "/proc/self/fd/" + std::to_string(held)));
  Bytes piped(archive_.size() + 1);
  EXPECT_EQ(read(held, piped.data(), piped.size()), static_cast<ssize_t>(archive_.size()));
  close(held);
}

void SetTimes(const std::string& path, std::int64_t accessed, std::int64_t modified) {
  // The odd nanoseconds show whether the full precision is kept: cut to microseconds, 123 would
  // become 0 and 456789 would become 456000.
  const timespec times[2] = {{accessed, 123}, {modified, 456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(OutputsTest, OutputsTakeTheTimesOfTheInput) {
  for (bool compress : {true, false}) {
    SCOPED_TRACE(compress ? "compress" : "decompress");
    const std::string input = File(compress ? "in" : "in.hfm");
    // The access time is old enough for a file system that tracks it to renew it on reading. The
    // output must carry the value from before the operation read its input.
    SetTimes(input, 1200000000, 1100000000);
    fs::remove(File("out"));
    ASSERT_TRUE(Operate(compress, input, File("out")).ok);
    struct stat st;
    ASSERT_EQ(stat(File("out").c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_atim.tv_nsec, 123);
    EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 456789);
  }
}

// Root keeps owner and group; a user keeps a group of theirs, and else
// takes the group's bits away, so that the folder's group (set-group-ID
// here) cannot read what the input's group could not.
TEST_F(OutputsTest, OutputsTakeTheOwnerAndGroupOfTheInputOrCloseToTheGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "files of other users and groups need root";
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 4343;
  constexpr gid_t kFolderGroup = 4545;
  // The user owns the folder, so a child without root's rights can still create and replace files
  // in it.
  ASSERT_EQ(chown(dir_.path().c_str(), kUser, kFolderGroup), 0);
  // The set-group-ID bit gives new files the folder's group, 4545, unless the operation changes
  // it.
  ASSERT_EQ(chmod(dir_.path().c_str(), 02775), 0);
  const struct {
    const char* name;
    bool as_root;
    bool member;  // the user is in the input's group
    uid_t owner;
    gid_t group;
    // For a user outside the group, the output stays with group 4545, and 0640 becomes 0600:
    // keeping the group's read bit would let 4545 read what only 4343 could.
    mode_t mode;
  } rows[] = {{"root", true, false, kUser, kGroup, 0640},
              {"user_in_the_group", false, true, kUser, kGroup, 0640},
              {"user_outside_the_group", false, false, kUser, kFolderGroup, 0600}};
  for (const auto& row : rows) {
    for (bool compress : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (compress ? " compress" : " decompress"));
      const std::string input = File(compress ? "in" : "in.hfm");
      ASSERT_EQ(chown(input.c_str(), kUser, kGroup), 0);
      ASSERT_EQ(chmod(input.c_str(), 0640), 0);
      fs::remove(File("out"));
      // Rights given up cannot be regained, so they are dropped in a child and the parent stays
      // root for the next rows.
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (!row.as_root) {
          const gid_t groups[] = {kGroup};
          // The order matters: the groups can only be changed while still root, so setuid comes
          // last. With setgid to 65534, group 4343 is held only through the supplementary list,
          // and only in the "member" row.
          if (setgroups(row.member ? 1 : 0, groups) != 0 || setgid(kUser) != 0 ||
              setuid(kUser) != 0) {
            // A different code from the failed operation's 1, so that a failed setup can be told
            // apart.
            _exit(2);
          }
        }
        _exit(Operate(compress, input, File("out")).ok ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      struct stat st;
      ASSERT_EQ(stat(File("out").c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, row.owner);
      EXPECT_EQ(st.st_gid, row.group);
      EXPECT_EQ(st.st_mode & 07777, row.mode);
    }
  }
}

}  // namespace

// The input survives whichever name or descriptor leads the output to it;
// each way is a refusal that says so, before anything is written.
TEST_F(OutputsTest, AnOutputThatIsTheInputIsRefusedByAnyName) {
  const struct {
    const char* name;
    const char* how;  // "hard", "symbolic" or "descriptor"
  } rows[] = {{"hard_link", "hard"}, {"symbolic_link", "symbolic"}, {"proc_entry", "descriptor"}};
  for (const auto& row : rows) {
    for (bool compress : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (compress ? " compress" : " decompress"));
      const std::string input = File(compress ? "in" : "in.hfm");
      // Read afresh for each round and compared after the refusal, since an output opened for
      // writing could have emptied the input.
      const Bytes before = ReadFile(input);
      std::string output = File("out");
      fs::remove(output);
      int held = -1;
      if (std::string(row.how) == "hard") fs::create_hard_link(input, output);
      if (std::string(row.how) == "symbolic") fs::create_symlink(input, output);
      if (std::string(row.how) == "descriptor") {
        // A descriptor on the input itself: its /proc entry leads to the same file under a path
        // that shares nothing with the input's name.
        held = open(input.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        output = "/proc/self/fd/" + std::to_string(held);
      }
      THuffman h;
      EXPECT_FALSE(compress ? h.Compress(input, output) : h.Decompress(input, output));
      EXPECT_EQ(h.GetStatus(), 2);
      EXPECT_EQ(h.GetRefusal(), Refusal::kIsInput);
      EXPECT_EQ(ReadFile(input), before);
      if (held >= 0) close(held);
    }
  }
  fs::remove(File("out"));
}

TEST_F(OutputsTest, RefusalsSayWhy) {
  fs::create_directory(File("folder"));
  WriteFile(File("file"), ToBytes("kept"));
  // A folder is named as such even when replacing is off, so that reason comes before "exists". A
  // trailing slash asks for a folder, and "file/" is refused that way although a regular file has
  // the name.
  const struct {
    const char* name;
    const char* output;
    bool replace;
    Refusal refusal;
  } rows[] = {
      {"folder", "folder", true, Refusal::kFolder},
      {"folder_without_replacing", "folder", false, Refusal::kFolder},
      {"trailing_slash", "file/", true, Refusal::kFolder},
      {"existing", "file", false, Refusal::kExists},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    THuffman h;
    h.SetReplaceExisting(row.replace);
    EXPECT_FALSE(h.Compress(File("in"), File(row.output)));
    EXPECT_EQ(h.GetStatus(), 2);
    EXPECT_EQ(h.GetRefusal(), row.refusal);
  }
  // A failure is no refusal, and the next operation forgets the last one's.
  THuffman h;
  h.SetReplaceExisting(false);
  EXPECT_FALSE(h.Compress(File("in"), File("file")));
  // The call before has just set a refusal; here the parent folder is missing, so the reason must
  // be back to kNone with ENOENT from the system.
  EXPECT_FALSE(h.Compress(File("in"), File("absent/out")));
  EXPECT_EQ(h.GetStatus(), 2);
  EXPECT_EQ(h.GetSystemError(), ENOENT);
  EXPECT_EQ(h.GetRefusal(), Refusal::kNone);
  EXPECT_EQ(ReadFile(File("file")), ToBytes("kept"));

  // The system's own refusal to open a FIFO is a failure, with its reason.
  if (geteuid() != 0) return;
  // Opens the way for the other user to the folder and the input, so that writing to the FIFO is
  // the only thing that can be denied. Its 0644 gives that user no right to write.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(File("in").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(File("root_fifo").c_str(), 0644), 0);
  // A reader is there, so the open cannot fail with ENXIO instead of EACCES.
  const int reader = open(File("root_fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(12345) != 0 || setuid(12345) != 0) _exit(10);
    THuffman user;
    const bool ok = user.Compress(File("in"), File("root_fifo"));
    // Exit code 0 needs all three: a failed operation, the system's EACCES and no refusal. Code 10
    // above means that the change of user failed.
    _exit(!ok && user.GetSystemError() == EACCES && user.GetRefusal() == Refusal::kNone ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(reader);
}

// Another user swaps the output's name in a sticky folder between a FIFO
// and a link to a file of their choice, as fast as they can, while root
// replaces it: the file they chose is never written.
TEST_F(OutputsTest, AnotherUserSwappingTheOutputNeverGetsAFileOfTheirsWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's links need root";
  fs::create_directory(File("shared"));
  ASSERT_EQ(chmod(File("shared").c_str(), 01777), 0);
  const std::string victim = File("victim");
  WriteFile(victim, ToBytes("victim"));
  const std::string name = File("shared/out");
  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    if (setgid(12345) != 0 || setuid(12345) != 0) _exit(2);
    const std::string link = File("shared/l");
    const std::string fifo = File("shared/p");
    for (;;) {
      // A rename that failed leaves its entry behind, and symlink or mkfifo would then fail on the
      // existing name; both are cleared first.
      unlink(link.c_str());
      unlink(fifo.c_str());
      // Each entry is made under a name of its own and renamed over the output, so the change from
      // one kind to the other happens in one step.
      if (symlink(victim.c_str(), link.c_str()) == 0) rename(link.c_str(), name.c_str());
      if (mkfifo(fifo.c_str(), 0666) == 0) rename(fifo.c_str(), name.c_str());
    }
  }
  // Nothing in this loop may return from the test early, as the child runs until it is killed
  // below.
  for (int run = 0; run < 300; ++run) {
    for (bool compress : {true, false}) {
      THuffman h;
      // The outcome is ignored: it depends on what stood at the name at that moment. Only the
      // contents of "victim" count.
      compress ? h.Compress(File("in"), name) : h.Decompress(File("in.hfm"), name);
    }
  }
  kill(swapper, SIGKILL);
  // Waited for before the check, so that no swap is still running when the folder is read and
  // emptied.
  ASSERT_EQ(waitpid(swapper, nullptr, 0), swapper);
  EXPECT_EQ(ReadFile(victim), ToBytes("victim"));
  for (const auto& entry : fs::directory_iterator(File("shared"))) fs::remove(entry.path());
}

// Zeros, with a few bytes of text here and there, as in a disk image.
Bytes MostlyZeros(std::size_t size) {
  Bytes bytes(size, 0);
  // Steps of a fifth of the size give five islands of 300 bytes. For 256 KiB they start at 1000,
  // 53428, 105856, 158284 and 210712, so the last part of the file is zeros only.
  for (std::size_t at = 1000; at < size; at += size / 5) {
    for (std::size_t i = 0; i < 300 && at + i < size; ++i) bytes[at + i] = "island"[i % 6];
  }
  return bytes;
}

std::int64_t AllocatedBytes(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  // st_blocks counts units of 512 bytes, whatever the block size of the file system. Holes take up
  // none, so this can be far below the file's size.
  return static_cast<std::int64_t>(st.st_blocks) * 512;
}

// Held whole or restored on threads, a new file gets holes where the zeros
// were; off, or into a pipe, every byte is written.
TEST_F(OutputsTest, RestoredZeroBlocksAreHolesInNewFilesOnly) {
  const struct {
    const char* name;
    std::size_t size;
  } rows[] = {{"small", std::size_t{256} << 10}, {"large", std::size_t{24} << 20}};
  for (const auto& row : rows) {
    const Bytes original = MostlyZeros(row.size);
    WriteFile(File("zeros"), original);
    ASSERT_TRUE(Operate(true, File("zeros"), File("zeros.hfm")).ok);
    for (bool sparse : {true, false}) {
      for (bool older : {false, true}) {
        SCOPED_TRACE(std::string(row.name) + (sparse ? " sparse" : " in full") +
                     (older ? " over an older file" : ""));
        fs::remove(File("out"));
        if (older) PlantOlder(File("out"));
        THuffman h;
        h.SetSparseOutput(sparse);
        ASSERT_TRUE(h.Decompress(File("zeros.hfm"), File("out")));
        EXPECT_EQ(ReadFile(File("out")), original);
        // The data ends in zeros, so a hole at the very end must still count towards the size.
        EXPECT_EQ(fs::file_size(File("out")), row.size);
        if (sparse) {
          // The islands' blocks, and those where writes met.
          EXPECT_LE(AllocatedBytes(File("out")), std::int64_t{256} << 10);
        } else {
          EXPECT_GE(AllocatedBytes(File("out")), static_cast<std::int64_t>(row.size));
        }
      }
    }
    // A pipe gets the zeros too.
    ASSERT_EQ(mkfifo(File("fifo").c_str(), 0600), 0);
    // Read and write: a reader that never sees the end, so read to the size.
    const int reader = open(File("fifo").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    Bytes piped;
    // The data is larger than a pipe's usual buffer, so the decompression would block without
    // someone reading at the same time.
    std::thread drain([&] {
      std::vector<std::uint8_t> buffer(1 << 16);
      while (piped.size() < original.size()) {
        const ssize_t got = read(reader, buffer.data(), buffer.size());
        if (got <= 0) break;
        piped.insert(piped.end(), buffer.begin(), buffer.begin() + got);
      }
    });
    THuffman h;
    // Not fatal on failure: returning here would destroy a thread that has not been joined, which
    // ends the program.
    EXPECT_TRUE(h.Decompress(File("zeros.hfm"), File("fifo")));
    // piped is filled by the other thread, so it may be compared, and the descriptor closed, only
    // after the join.
    drain.join();
    close(reader);
    EXPECT_EQ(piped, original);
    fs::remove(File("fifo"));
  }
  fs::remove(File("out"));
}
