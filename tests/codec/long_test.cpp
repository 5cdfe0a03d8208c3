// SPDX-License-Identifier: MIT
// Sizes at and past the format's 4 GiB limit. Disk-hungry (about 13 GB of
// files and 4.3 GB of memory for the first, 7 GB of files for the split
// file): labelled "long", outside the default run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "codec/format/split.h"
#include "test_support/temp_dir.h"
#include "tests/codec/huffman_test_peer.h"

namespace {

using hfm::testing::TempDir;

// Reads in 1 MiB pieces, so files of several GiB are compared without being held in memory. A file
// that cannot be opened gives false: the loop is skipped and no end of file was reached.
bool SameContents(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    // The last, short piece also fails its stream, so its count and bytes must be compared here,
    // before the loop condition ends the loop.
    if (fa.gcount() != fb.gcount() ||
        !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) {
      return false;
    }
  }
  return fa.eof() && fb.eof();
}

TEST(LongTest, InputJustUnder4GiBWhoseCompressedFileExceeds4GiB) {
  TempDir dir;
  const std::string in = dir.File("in"), packed = dir.File("in.hfm"), out = dir.File("out");
  constexpr std::uint64_t kSize = 0xFFFFFFFFull;
  {
    // Uniform bytes: 8-bit codes, so the file outgrows its input.
    std::ofstream file(in, std::ios::binary);
    std::vector<std::uint8_t> chunk(1 << 20);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t done = 0; done < kSize; done += chunk.size()) {
      for (auto& byte : chunk) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<std::uint8_t>(state >> 24);
      }
      const std::uint64_t take = std::min<std::uint64_t>(chunk.size(), kSize - done);
      file.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(take));
    }
  }
  THuffman compressor;
  ASSERT_TRUE(compressor.Compress(in, packed)) << compressor.GetResultMessage();
  EXPECT_GT(std::filesystem::file_size(packed), kSize);
  EXPECT_EQ(HuffmanTestPeer::PackedSize(compressor), std::filesystem::file_size(packed));
  // Under 4 GiB: one member, the classic file.
  std::uint8_t header[4];
  std::ifstream(packed, std::ios::binary).read(reinterpret_cast<char*>(header), sizeof header);
  EXPECT_EQ(header[2], 16);

  THuffman decompressor;
  ASSERT_TRUE(decompressor.Decompress(packed, out)) << decompressor.GetResultMessage();
  EXPECT_EQ(decompressor.GetResultMessage(), "Fichier décompressé en 4294967295 octets");
  EXPECT_TRUE(SameContents(in, out));
}

// Zeros with islands of text and of random bytes, one across the parts'
// border: the bytes of [at, at + size) into `out`.
class IslandInput {
 public:
  static constexpr std::uint64_t kSize = (std::uint64_t{5} << 30) + 12345;

  IslandInput() {
    std::mt19937_64 random(17);
    const std::uint64_t border = hfm::kPartSize;
    for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{1} << 30, border - 300000,
                                   (std::uint64_t{9} << 29) + 7, kSize - 600000}) {
      std::vector<std::uint8_t> bytes(at == 0 ? 4096 : 600000);
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = i % 2000 < 1000 ? static_cast<std::uint8_t>("islands of text\n"[random() % 16])
                                   : static_cast<std::uint8_t>(random());
      }
      islands_.emplace_back(at, std::move(bytes));
    }
  }

  void Read(std::uint64_t at, std::size_t size, std::uint8_t* out) const {
    std::fill(out, out + size, 0);
    for (const auto& [start, bytes] : islands_) {
      const std::uint64_t from = std::max(at, start);
      const std::uint64_t to = std::min(at + size, start + bytes.size());
      if (from < to) {
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(from - start),
                  bytes.begin() + static_cast<std::ptrdiff_t>(to - start), out + (from - at));
      }
    }
  }

  // A sparse file: the islands written, the zeros holes.
  void WriteFile(const std::string& path) const {
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kSize)), 0);
    for (const auto& [start, bytes] : islands_) {
      ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(start)),
                static_cast<ssize_t>(bytes.size()));
    }
    close(fd);
  }

  // Whether the `fd` gives exactly these bytes, read to its end.
  bool Matches(int fd) const {
    std::vector<std::uint8_t> expected(1 << 20), got(1 << 20);
    for (std::uint64_t at = 0;; at += got.size()) {
      std::size_t filled = 0;
      while (filled < got.size()) {
        const ssize_t n = read(fd, got.data() + filled, got.size() - filled);
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
      }
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(got.size(), kSize - at));
      if (filled != want) return false;
      Read(at, want, expected.data());
      if (!std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(want),
                      got.begin())) {
        return false;
      }
      if (want < got.size()) return true;
    }
  }

  // Writes these bytes into `fd`, then closes it.
  void Feed(int fd) const {
    std::vector<std::uint8_t> piece(1 << 20);
    for (std::uint64_t at = 0; at < kSize; at += piece.size()) {
      const std::size_t size =
          static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), kSize - at));
      Read(at, size, piece.data());
      for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(fd, piece.data() + done, size - done);
        if (n <= 0) {
          close(fd);
          return;
        }
        done += static_cast<std::size_t>(n);
      }
    }
    close(fd);
  }

 private:
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> islands_;
};

// Restores `packed` from a pipe into a FIFO, each checked as it comes.
bool RestoresFromAPipe(const TempDir& dir, const std::string& packed, const IslandInput& input) {
  signal(SIGPIPE, SIG_IGN);
  const std::string fifo = dir.File("restored.fifo");
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Its reader is there before the codec opens it, and waits for its first
  // bytes (or for the codec to close it) before reading on.
  const int restored = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  EXPECT_GE(restored, 0);
  bool matches = false;
  std::thread reader([&] {
    pollfd first = {restored, POLLIN, 0};
    poll(&first, 1, -1);
    fcntl(restored, F_SETFL, fcntl(restored, F_GETFL) & ~O_NONBLOCK);
    matches = input.Matches(restored);
    close(restored);
  });
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  std::thread writer([&] {
    const int fd = open(packed.c_str(), O_RDONLY);
    std::vector<char> piece(1 << 20);
    for (ssize_t n; fd >= 0 && (n = read(fd, piece.data(), piece.size())) > 0;) {
      if (write(ends[1], piece.data(), static_cast<std::size_t>(n)) != n) break;
    }
    if (fd >= 0) close(fd);
    close(ends[1]);
  });
  THuffman h;
  h.SetPipeInput(true);
  const bool ok = h.Decompress("/proc/self/fd/" + std::to_string(ends[0]), fifo);
  EXPECT_TRUE(ok) << h.GetResultMessage();
  close(ends[0]);
  writer.join();
  reader.join();
  unlink(fifo.c_str());
  return ok && matches;
}

// Past 4 GiB, a file and a stream are split files; each restores byte for
// byte from a file and from a pipe, and the restored file keeps its holes.
TEST(LongTest, SplitFileOfMoreThan5GiBThroughFilesAndPipes) {
  TempDir dir;
  const IslandInput input;
  const std::string in = dir.File("in");
  input.WriteFile(in);

  THuffman compressor;
  ASSERT_TRUE(compressor.Compress(in, dir.File("in.hfm"))) << compressor.GetResultMessage();
  EXPECT_EQ(compressor.GetOriginalSize(), IslandInput::kSize);
  THuffman restorer;
  ASSERT_TRUE(restorer.Decompress(dir.File("in.hfm"), dir.File("out")))
      << restorer.GetResultMessage();
  EXPECT_EQ(restorer.GetResultMessage(),
            "Fichier décompressé en " + std::to_string(IslandInput::kSize) + " octets");
  ASSERT_EQ(restorer.GetMembers().size(), 2u);
  EXPECT_TRUE(restorer.GetMembers()[1].part->last);
  EXPECT_TRUE(SameContents(in, dir.File("out")));
  struct stat st;
  ASSERT_EQ(stat(dir.File("out").c_str(), &st), 0);
  EXPECT_LT(st.st_blocks * 512, 256 << 20);
  std::filesystem::remove(dir.File("out"));
  EXPECT_TRUE(RestoresFromAPipe(dir, dir.File("in.hfm"), input));

  // Standard input: held a part at a time, its total unknown.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::thread feeder([&] { input.Feed(ends[1]); });
  THuffman from_pipe;
  from_pipe.SetPipeInput(true);
  const bool ok =
      from_pipe.Compress("/proc/self/fd/" + std::to_string(ends[0]), dir.File("piped.hfm"));
  close(ends[0]);
  feeder.join();
  ASSERT_TRUE(ok) << from_pipe.GetResultMessage();
  EXPECT_EQ(from_pipe.GetOriginalSize(), IslandInput::kSize);
  EXPECT_TRUE(RestoresFromAPipe(dir, dir.File("piped.hfm"), input));
}

}  // namespace
