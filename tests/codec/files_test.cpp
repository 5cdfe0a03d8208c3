// SPDX-License-Identifier: MIT
// How an operation treats the files around it: names, opening, the output
// created before reading and named only on success, and nothing left open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "codec/format/split.h"
#include "codec/format/trailer.h"
#include "platform/file.h"
#include "test_support/temp_dir.h"
#include "tests/codec/huffman_test_peer.h"

namespace {

namespace fs = std::filesystem;
using hfm::testing::Bytes;
using hfm::testing::OpenDescriptorCount;
using hfm::testing::ReadFile;
using hfm::testing::TempDir;
using hfm::testing::ToBytes;
using hfm::testing::WriteFile;
using Peer = HuffmanTestPeer;

// Runs whole compressions and decompressions in a scratch folder and checks the status, the
// message and what is left on disk. A test starts from the 11-byte file "in", drives THuffman
// through its public calls and reads status, names and handles through Peer. SetUp counts the open
// descriptors and TearDown expects the same count, so a test has to close what it opens itself and
// let its THuffman objects go out of scope before it ends.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_.File("in"), ToBytes("abracadabra"));
    // Counted after the folder and "in" are made, so that anything they keep open belongs to the
    // baseline.
    descriptors_ = OpenDescriptorCount();
  }
  // Whatever the outcome, an operation leaves no descriptor behind.
  void TearDown() override { EXPECT_EQ(OpenDescriptorCount(), descriptors_); }

  std::string File(const char* name) const { return dir_.File(name); }

  TempDir dir_;
  int descriptors_ = 0;
};

TEST_F(FilesTest, EmptyNamesGiveStatus11AndTouchNothing) {
  const struct {
    const char* name;
    // Complete paths, not passed through File() in the loop, so that an empty one reaches the call
    // still empty.
    std::string input, output;
  } rows[] = {
      {"empty_input", "", File("out")}, {"empty_output", File("in"), ""}, {"both_empty", "", ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (bool compress : {true, false}) {
      THuffman h;
      EXPECT_FALSE(compress ? h.Compress(row.input, row.output)
                            : h.Decompress(row.input, row.output));
      EXPECT_EQ(Peer::Status(h), 11);
      EXPECT_EQ(h.GetResultMessage(), "Nom de fichier incorrect");
      // Both names stay blank even in the rows where one of the two given was usable.
      EXPECT_EQ(Peer::InputName(h), "");
      EXPECT_EQ(Peer::OutputName(h), "");
    }
  }
  EXPECT_FALSE(fs::exists(File("out")));
}

TEST_F(FilesTest, InputThatCannotBeOpenedGivesStatus1AndNoOutput) {
  ASSERT_EQ(mkfifo(File("fifo").c_str(), 0600), 0);
  fs::create_directory(File("dir"));
  // A plain open() for reading succeeds on a directory, so refusing "dir" takes a look at the file
  // type and not just a failed open.
  for (const char* input : {"missing", "dir", "fifo"}) {
    SCOPED_TRACE(input);
    THuffman h;
    // A FIFO without a writer must not block the open.
    EXPECT_FALSE(h.Compress(File(input), File("out")));
    EXPECT_EQ(Peer::Status(h), 1);
    EXPECT_EQ(h.GetResultMessage(), "Ouverture du fichier d'entrée en lecture impossible");
    // Unlike with empty names, the refused name is kept and can still be read afterwards.
    EXPECT_EQ(Peer::InputName(h), File(input));
    EXPECT_FALSE(fs::exists(File("out")));
  }
}

TEST_F(FilesTest, OutputThatCannotBeCreatedGivesStatus2AndClosesTheInput) {
  fs::create_directory(File("dir"));
  for (const char* output : {"no/such/dir/out", "dir"}) {
    SCOPED_TRACE(output);
    THuffman h;
    // "in" is not a compressed file, which alone would give status 12. Getting 2 here shows that
    // the output is created before the header is judged.
    EXPECT_FALSE(h.Decompress(File("in"), File(output)));
    EXPECT_EQ(Peer::Status(h), 2);
    EXPECT_EQ(h.GetResultMessage(), "Creation du fichier de sortie impossible");
    // The input is free again at once.
    THuffman again;
    // The first object is still alive at this point, so the input was released by the failed call
    // itself and not by a destructor.
    EXPECT_TRUE(again.Compress(File("in"), File("in.hfm")));
  }
}

TEST_F(FilesTest, OutputNamingTheInputIsRefusedAndTheInputKept) {
  // A hard link and a symbolic link reach the same file under other names, so comparing the paths
  // would catch only the first of the three rows.
  ASSERT_EQ(link(File("in").c_str(), File("hard").c_str()), 0);
  fs::create_symlink(File("in"), File("soft"));
  for (const char* output : {"in", "hard", "soft"}) {
    SCOPED_TRACE(output);
    for (bool compress : {true, false}) {
      THuffman h;
      EXPECT_FALSE(compress ? h.Compress(File("in"), File(output))
                            : h.Decompress(File("in"), File(output)));
      EXPECT_EQ(Peer::Status(h), 2);
      EXPECT_EQ(ReadFile(File("in")), ToBytes("abracadabra"));
    }
  }
}

TEST_F(FilesTest, OpenFilesWritesBesideTheOutputAndLeavesItAlone) {
  WriteFile(File("out"), ToBytes("old contents"));
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    // This setting belongs to the process and not to h, which is why the test puts it back to true
    // at its end.
    hfm::platform::SetUnnamedTemporaries(unnamed);
    THuffman h;
    ASSERT_TRUE(Peer::OpenFiles(h, File("in"), File("out")));
    EXPECT_EQ(Peer::Status(h), 0);
    EXPECT_EQ(h.GetResultMessage(), "");
    // A handle of 0 stands for no file, the value both handles return to after the release below.
    EXPECT_GT(Peer::InputHandle(h), 0);
    EXPECT_GT(Peer::OutputHandle(h), 0);
    EXPECT_EQ(ReadFile(File("out")), ToBytes("old contents"));
    // The file being written: private, in the output's folder; hidden, or
    // with no name at all.
    struct stat st;
    ASSERT_EQ(fstat(Peer::OutputHandle(h), &st), 0);
    // The mask drops the file type bits and keeps the permissions with the setuid, setgid and
    // sticky bits, so none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    int temporary = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      // Searching backwards from position 0 can match only at the very start, which makes this a
      // prefix test.
      if (name.rfind(".out.", 0) != 0) continue;
      ++temporary;
      EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
    // An unnamed file has no directory entry to find, while a named one shows up exactly once.
    EXPECT_EQ(temporary, unnamed ? 0 : 1);
    // An operation that never finished leaves the output as it was.
    Peer::ReleaseResources(h);
    EXPECT_EQ(Peer::InputHandle(h), 0);
    EXPECT_EQ(Peer::OutputHandle(h), 0);
    EXPECT_EQ(ReadFile(File("out")), ToBytes("old contents"));
    // The two entries are "in" and "out", so a named temporary is gone after the release.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
  }
  hfm::platform::SetUnnamedTemporaries(true);
}

TEST_F(FilesTest, FailedOperationsLeaveNoOutputAndTheInputFree) {
  WriteFile(File("empty"), {});
  WriteFile(File("bad.hfm"), {0x10, 0x00, 0x0F, 0x00});
  // One row for each way of failing after both files could be opened: nothing to compress, a
  // header refused with 9, and plain text with no valid header, refused with 12.
  const struct {
    const char* name;
    bool compress;
    const char* input;
    int status;
  } rows[] = {{"empty_input", true, "empty", 4},
              {"old_version", false, "bad.hfm", 9},
              {"not_compressed", false, "in", 12}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    THuffman h;
    EXPECT_FALSE(row.compress ? h.Compress(File(row.input), File("out"))
                              : h.Decompress(File(row.input), File("out")));
    EXPECT_EQ(Peer::Status(h), row.status);
    EXPECT_FALSE(fs::exists(File("out")));
    // Nothing holds the input any more.
    const hfm::platform::Handle handle = hfm::platform::OpenRead(File(row.input));
    EXPECT_GT(handle, 0);
    hfm::platform::Close(handle);
  }
}

TEST_F(FilesTest, ResultMessageIsTheLastOperations) {
  WriteFile(File("empty"), {});
  // One object serves all the calls below, so a message or status left over from an earlier call
  // would show.
  THuffman h;
  EXPECT_EQ(h.GetResultMessage(), "");
  ASSERT_TRUE(h.Compress(File("in"), File("in.hfm")));
  // Each later operation replaces the message, failure or success alike.
  EXPECT_FALSE(h.Compress(File("empty"), File("out")));
  EXPECT_EQ(Peer::Status(h), 4);
  EXPECT_EQ(h.GetResultMessage(), "Fichier d'entrée vide : pas de compression effectuée");
  EXPECT_FALSE(h.Decompress(File("in"), File("out")));
  EXPECT_EQ(Peer::Status(h), 12);
  EXPECT_EQ(h.GetResultMessage(), "Entête du fichier compressé incorrect");
  ASSERT_TRUE(h.Decompress(File("in.hfm"), File("out")));
  EXPECT_EQ(Peer::Status(h), 0);
  // 11 is the length of "abracadabra", the content packed into in.hfm at the start.
  EXPECT_EQ(h.GetResultMessage(), "Fichier décompressé en 11 octets");
}

TEST_F(FilesTest, WorksWithStandardInputClosed) {
  // Descriptor 0 is then the first one open() returns; it must not be
  // mistaken for "no file".
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Closed in the child only, so the test runner keeps its own standard input.
    close(0);
    THuffman compressor;
    THuffman decompressor;
    const bool ok = compressor.Compress(File("in"), File("in.hfm")) &&
                    decompressor.Decompress(File("in.hfm"), File("back"));
    // The child reports through its exit code and must not return, or it would carry on running
    // the tests as a second runner. _exit also skips the exit handlers and buffered output
    // inherited from the parent.
    _exit(ok && ReadFile(File("back")) == ToBytes("abracadabra") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit code means something only after a normal exit, so a child killed by a signal fails on
  // the first half.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// From 4 GiB on, the input is a split file: its leading block, then parts
// of just under 4 GiB, each a checked member ending with its part trailer.
TEST_F(FilesTest, InputOf4GiBIsASplitFileOfTwoParts) {
  // One byte more than a part can hold: 4294967296 = 4294967295 + 1, which leaves a second part of
  // a single byte.
  constexpr std::uint64_t kSize = std::uint64_t{1} << 32;
  {
    // Sparse: takes no disk space, and the one byte of the last part.
    const int fd = open(File("huge").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Extending an empty file this way makes all of it read as zeros.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kSize)), 0);
    close(fd);
  }
  THuffman h;
  ASSERT_TRUE(h.Compress(File("huge"), File("huge.hfm"))) << h.GetResultMessage();
  EXPECT_EQ(h.GetOriginalSize(), kSize);
  EXPECT_EQ(h.GetPackedSize(), fs::file_size(File("huge.hfm")));
  const int fd = open(File("huge.hfm").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::uint8_t block[hfm::kBlockSize];
  std::uint8_t header[9];
  std::uint8_t last[hfm::kPartTrailerSize];
  ASSERT_EQ(pread(fd, block, sizeof block, 0), static_cast<ssize_t>(sizeof block));
  // The first member starts right behind the leading block, hence the offset of sizeof block.
  ASSERT_EQ(pread(fd, header, sizeof header, sizeof block), static_cast<ssize_t>(sizeof header));
  // The trailer of the last part is the very end of the file, so it is found by counting back from
  // the packed size.
  ASSERT_EQ(pread(fd, last, sizeof last, static_cast<off_t>(h.GetPackedSize() - sizeof last)),
            static_cast<ssize_t>(sizeof last));
  close(fd);
  const std::optional<hfm::LeadingBlock> read = hfm::ReadBlock(block);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->part_size, 0xFFFFFFFFu);
  EXPECT_EQ(read->total_size, kSize);
  EXPECT_EQ(header[2], 17);  // a checked member
  // The AND is 0xFF only if all four bytes are, so they hold 0xFFFFFFFF, the size of the first
  // part, in either byte order.
  EXPECT_EQ(header[4] & header[5] & header[6] & header[7], 0xFF);
  const std::optional<hfm::PartTrailer> trailer = hfm::ReadPartTrailer(last);
  ASSERT_TRUE(trailer);
  // Parts are numbered from 0, so the second one has index 1.
  EXPECT_EQ(trailer->index, 1u);
  EXPECT_TRUE(trailer->last);
  // The second part begins where the first ended, at original byte 4294967295.
  EXPECT_EQ(trailer->offset, 0xFFFFFFFFu);
  EXPECT_EQ(trailer->member.original_size, 1u);
}

}  // namespace
