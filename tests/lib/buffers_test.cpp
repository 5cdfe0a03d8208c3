// SPDX-License-Identifier: MIT
// libzep's buffer functions: the bound holds for the worst inputs, a buffer
// one byte short is refused and never overrun, the size announced is the
// header's or the leading block's, and bad arguments are refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zep.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/huffman.h"
#include "test_support/temp_dir.h"
#include "test_support/text_like.h"
#include "tests/codec/huffman_test_peer.h"
#include "tests/lib/driving.h"

namespace {

using hfm::testing::Bytes;
using hfm::testing::ReadFile;
using hfm::testing::Result;
using hfm::testing::TempDir;
using hfm::testing::WriteFile;

// The descriptor that the next open takes: with a limit of this plus N, at
// most N more can open.
int LowestFreeDescriptor() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(fd);
  return fd;
}

Bytes RandomBytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// Every value as often as every other: 8 bits each, the longest that an
// optimal code gives on average.
Bytes EveryValueAlike(std::size_t rounds) {
  Bytes bytes;
  for (std::size_t round = 0; round < rounds; ++round) {
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

TEST(BufferTest, TheBoundHoldsForTheWorstInputs) {
  struct Row {
    const char* name;
    Bytes bytes;
  };
  const Row rows[] = {
      {"one_byte", {7}},
      {"every_value_once", EveryValueAlike(1)},
      {"every_value_alike", EveryValueAlike(300)},
      {"random", RandomBytes(100000, 1)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t bound = zep_compress_bound(row.bytes.size());
    Bytes packed(bound);
    std::size_t size = 0;
    EXPECT_EQ(zep_compress_buffer(row.bytes.data(), row.bytes.size(), packed.data(), bound, &size,
                                  nullptr),
              ZEP_OK);
    EXPECT_LE(size, bound);
  }
  EXPECT_EQ(zep_compress_bound(0), 0u);
  // Past SIZE_MAX, no bound.
  EXPECT_EQ(zep_compress_bound(SIZE_MAX - 100), 0u);
  // A split file's parts each add their overhead.
  EXPECT_GT(zep_compress_bound(std::size_t{10} << 30) - (std::size_t{10} << 30),
            2 * (zep_compress_bound(1000) - 1000));
}

// The exact size fits; a byte less is refused, and nothing is written past
// the room given, whose end a fence of bytes follows.
TEST(BufferTest, ABufferOneByteShortIsRefusedAndNotOverrun) {
  const Bytes plain = hfm::testing::TextLike(3 << 20, 2);
  const Bytes packed = hfm::testing::CompressBuffer(plain).bytes;
  ASSERT_FALSE(packed.empty());
  struct Row {
    const char* name;
    bool compress;
    const Bytes& input;
    std::size_t exact;
  };
  const Row rows[] = {{"compress", true, plain, packed.size()},
                      {"decompress", false, packed, plain.size()}};
  constexpr std::size_t kFence = 4096;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto run = [&](std::size_t capacity, Bytes& out, std::size_t& size) {
      out.assign(capacity + kFence, 0xAA);
      size = 12345;
      return row.compress ? zep_compress_buffer(row.input.data(), row.input.size(), out.data(),
                                                capacity, &size, nullptr)
                          : zep_decompress_buffer(row.input.data(), row.input.size(), out.data(),
                                                  capacity, &size, nullptr);
    };
    Bytes out;
    std::size_t size = 0;
    EXPECT_EQ(run(row.exact, out, size), ZEP_OK);
    EXPECT_EQ(size, row.exact);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(row.exact)),
              row.compress ? packed : plain);
    for (const std::size_t short_of : {std::size_t{1}, row.exact / 2, row.exact}) {
      SCOPED_TRACE(short_of);
      const std::size_t capacity = row.exact - short_of;
      EXPECT_EQ(run(capacity, out, size), ZEP_ERROR_OUTPUT_TOO_SMALL);
      EXPECT_EQ(size, 0u);
      EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(capacity), out.end()),
                Bytes(kFence, 0xAA));
    }
  }
}

// A header that announces more than the room stops the restore at once,
// not once the room is full.
int MostDone(void* context, std::uint64_t done, std::uint64_t) {
  auto& most = *static_cast<std::uint64_t*>(context);
  most = std::max(most, done);
  return 0;
}

TEST(BufferTest, TooMuchAnnouncedStopsAtOnce) {
  const Bytes plain = hfm::testing::TextLike(16 << 20, 7);
  const Bytes packed = hfm::testing::CompressBuffer(plain).bytes;
  zep_options* options = zep_options_create();
  std::uint64_t most = 0;
  ASSERT_EQ(zep_options_set_progress(options, MostDone, &most), ZEP_OK);
  Bytes out(plain.size() - 1);
  std::size_t size = 0;
  EXPECT_EQ(
      zep_decompress_buffer(packed.data(), packed.size(), out.data(), out.size(), &size, options),
      ZEP_ERROR_OUTPUT_TOO_SMALL);
  EXPECT_LT(most, std::uint64_t{4} << 20);
  zep_options_free(options);
}

// A split file of small parts, as THuffman writes it from a file or a pipe.
Bytes SplitFile(const Bytes& plain, bool from_pipe) {
  TempDir dir;
  WriteFile(dir.File("plain"), plain);
  THuffman codec;
  HuffmanTestPeer::SetPartSize(codec, 1000);
  codec.SetPipeInput(from_pipe);
  std::string input = dir.File("plain");
  int fd = -1;
  if (from_pipe) {
    fd = open(input.c_str(), O_RDONLY);
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    // Small enough for the pipe's room: written whole before it is read.
    EXPECT_EQ(write(ends[1], plain.data(), plain.size()), static_cast<ssize_t>(plain.size()));
    close(ends[1]);
    close(fd);
    fd = ends[0];
    input = "/proc/self/fd/" + std::to_string(fd);
  }
  EXPECT_TRUE(codec.Compress(input, dir.File("split.hfm"))) << codec.GetResultMessage();
  if (fd >= 0) close(fd);
  return ReadFile(dir.File("split.hfm"));
}

TEST(BufferTest, TheSizeAnnouncedIsTheHeadersOrTheBlocks) {
  const Bytes plain = hfm::testing::TextLike(5000, 3);
  const Bytes checked = hfm::testing::CompressBuffer(plain).bytes;
  Bytes damaged_block = SplitFile(plain, false);
  damaged_block[10] ^= 1;
  const std::size_t header_size = checked[0] | checked[1] << 8;
  Bytes old_version = checked;
  old_version[2] = 15;
  struct Row {
    const char* name;
    Bytes bytes;
    int code;
    std::uint64_t size;
  };
  const Row rows[] = {
      {"checked", checked, ZEP_OK, plain.size()},
      {"split", SplitFile(plain, false), ZEP_OK, plain.size()},
      {"split_from_a_pipe", SplitFile(plain, true), ZEP_OK, ZEP_SIZE_UNKNOWN},
      {"header_alone",
       Bytes(checked.begin(), checked.begin() + static_cast<std::ptrdiff_t>(header_size)), ZEP_OK,
       plain.size()},
      {"cut_header", Bytes(checked.begin(), checked.begin() + 12), ZEP_ERROR_BAD_HEADER, 0},
      {"empty", {}, ZEP_ERROR_BAD_HEADER, 0},
      {"old_version", old_version, ZEP_ERROR_BAD_VERSION, 0},
      {"damaged_block", damaged_block, ZEP_ERROR_DAMAGED, 0},
      {"cut_block", Bytes(damaged_block.begin(), damaged_block.begin() + 20), ZEP_ERROR_DAMAGED, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint64_t size = 99;
    EXPECT_EQ(zep_decompressed_size(row.bytes.data(), row.bytes.size(), &size), row.code);
    EXPECT_EQ(size, row.size);
  }
}

TEST(BufferTest, SplitFilesComeBack) {
  const Bytes plain = hfm::testing::TextLike(5000, 4);
  for (const bool from_pipe : {false, true}) {
    SCOPED_TRACE(from_pipe ? "from a pipe" : "from a file");
    const Result restored = hfm::testing::DecompressBuffer(SplitFile(plain, from_pipe), 8000);
    EXPECT_EQ(restored.code, ZEP_OK) << zep_error_text(restored.code);
    EXPECT_EQ(restored.bytes, plain);
  }
}

TEST(BufferTest, RefusesBadArguments) {
  const Bytes plain = {1, 2, 3};
  Bytes out(100);
  std::size_t size = 0;
  std::uint64_t announced = 0;
  EXPECT_EQ(
      zep_compress_buffer(plain.data(), plain.size(), out.data(), out.size(), nullptr, nullptr),
      ZEP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zep_compress_buffer(nullptr, 3, out.data(), out.size(), &size, nullptr),
            ZEP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zep_compress_buffer(plain.data(), plain.size(), nullptr, 100, &size, nullptr),
            ZEP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zep_decompress_buffer(nullptr, 3, out.data(), out.size(), &size, nullptr),
            ZEP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zep_decompressed_size(nullptr, 3, &announced), ZEP_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zep_decompressed_size(plain.data(), plain.size(), nullptr), ZEP_ERROR_INVALID_ARGUMENT);
  // Nothing to compress, and no room at all.
  EXPECT_EQ(zep_compress_buffer(nullptr, 0, out.data(), out.size(), &size, nullptr),
            ZEP_ERROR_EMPTY_INPUT);
  EXPECT_EQ(zep_compress_buffer(plain.data(), plain.size(), nullptr, 0, &size, nullptr),
            ZEP_ERROR_OUTPUT_TOO_SMALL);
  EXPECT_EQ(zep_decompress_buffer(nullptr, 0, out.data(), out.size(), &size, nullptr),
            ZEP_ERROR_BAD_HEADER);
}

// The progress callback hears the buffer's work, and its cancel stops it,
// even given at the last report: on a busy machine the codec's thread may
// be done before the caller hears of anything but the end.
int CountAndCancel(void* context, std::uint64_t done, std::uint64_t /*total*/) {
  auto& calls = *static_cast<std::vector<std::uint64_t>*>(context);
  calls.push_back(done);
  return done > 0 ? 1 : 0;
}

TEST(BufferTest, TheCallbackCancels) {
  const Bytes plain = hfm::testing::TextLike(3 << 20, 5);
  const Bytes packed = hfm::testing::CompressBuffer(plain).bytes;
  zep_options* options = zep_options_create();
  std::vector<std::uint64_t> calls;
  ASSERT_EQ(zep_options_set_progress(options, CountAndCancel, &calls), ZEP_OK);
  for (const bool compress : {true, false}) {
    SCOPED_TRACE(compress ? "compress" : "decompress");
    calls.clear();
    Bytes out(plain.size() * 2);
    std::size_t size = 1;
    const Bytes& input = compress ? plain : packed;
    const int code = compress ? zep_compress_buffer(input.data(), input.size(), out.data(),
                                                    out.size(), &size, options)
                              : zep_decompress_buffer(input.data(), input.size(), out.data(),
                                                      out.size(), &size, options);
    EXPECT_EQ(code, ZEP_ERROR_CANCELLED);
    EXPECT_FALSE(calls.empty());
    EXPECT_EQ(size, 0u);
  }
  zep_options_free(options);
}

// Room for more and more descriptors: too few for the memory file, the
// pipe, the eventfd, then for the codec's own open of the memory file, each
// the system's refusal with its reason; then enough. errno is left alone
// after a success.
TEST(BufferTest, WithoutDescriptorsTheSystemsReasonIsGiven) {
  const Bytes plain = hfm::testing::TextLike(2000, 6);
  const int descriptors = hfm::testing::OpenDescriptorCount();
  rlimit old = {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  Bytes out(zep_compress_bound(plain.size()));
  std::size_t size = 0;
  // Once with every descriptor it wants: UBSan's first check of the
  // thread's type takes a pipe of its own.
  ASSERT_EQ(zep_compress_buffer(plain.data(), plain.size(), out.data(), out.size(), &size, nullptr),
            ZEP_OK);
  int refused = 0;
  for (int room = 0; room < 20; ++room) {
    SCOPED_TRACE(room);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(LowestFreeDescriptor() + room);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    errno = 0;
    const int code =
        zep_compress_buffer(plain.data(), plain.size(), out.data(), out.size(), &size, nullptr);
    const int error = errno;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    if (code == ZEP_OK) break;
    ++refused;
    EXPECT_EQ(code, ZEP_ERROR_SYSTEM);
    EXPECT_EQ(error, EMFILE);
  }
  // The memory file, two ends of a pipe, the eventfd, the codec's open.
  EXPECT_GE(refused, 5);
  EXPECT_EQ(hfm::testing::OpenDescriptorCount(), descriptors);

  errno = 12345;
  EXPECT_EQ(zep_compress_buffer(plain.data(), plain.size(), out.data(), out.size(), &size, nullptr),
            ZEP_OK);
  EXPECT_EQ(errno, 12345);
}

}  // namespace
