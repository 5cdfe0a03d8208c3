// SPDX-License-Identifier: MIT
// Large inputs, read a piece at a time and spread over several threads:
// the same archive whatever the thread count, the same checks of an input
// that changes between or during the passes, progress and cancel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/huffman.h"
#include "test_support/forced_threads.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using hfm::testing::Bytes;
using hfm::testing::ForcedThreads;
using hfm::testing::OpenDescriptorCount;
using hfm::testing::ReadFile;
using hfm::testing::TempDir;
using hfm::testing::WriteFile;
using Observer = THuffman::Observer;

constexpr std::size_t kMiB = std::size_t{1} << 20;

enum class Kind { kText, kSkewed, kSingle };

// Text over a few letters; skewed: all 256 values, some codes of 16 bits;
// single: one value, codes of one bit that end each range on a byte
// boundary or not depending on the size.
Bytes Sample(Kind kind, std::size_t size) {
  std::mt19937 random(11);
  Bytes bytes(size);
  switch (kind) {
    case Kind::kText: {
      std::discrete_distribution<int> pick({30, 12, 9, 8, 7, 6, 5, 4, 3, 2, 1, 1});
      for (auto& byte : bytes) byte = static_cast<std::uint8_t>(" etaoinshrdl"[pick(random)]);
      break;
    }
    case Kind::kSkewed: {
      std::geometric_distribution<int> pick(0.45);
      for (auto& byte : bytes) byte = static_cast<std::uint8_t>(std::min(pick(random), 255));
      for (int v = 0; v < 256; ++v) bytes[(size / 256) * v] = static_cast<std::uint8_t>(v);
      break;
    }
    case Kind::kSingle:
      std::fill(bytes.begin(), bytes.end(), 'z');
      break;
  }
  return bytes;
}

struct Result {
  bool ok;
  int status;
  int system_error;
};

Result Compress(const std::string& input, const std::string& output, Observer observer = {}) {
  THuffman h;
  h.SetObserver(std::move(observer));
  const bool ok = h.Compress(input, output);
  return {ok, h.GetStatus(), h.GetSystemError()};
}

class LargeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { descriptors_ = OpenDescriptorCount(); }
  // Whatever the outcome: no descriptor and no temporary file left.
  void TearDown() override {
    EXPECT_EQ(OpenDescriptorCount(), descriptors_);
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
  }
  std::string File(const char* name) const { return dir_.File(name); }

  // Restores `archive` and returns what it holds.
  Bytes Restore(const std::string& archive) {
    THuffman h;
    EXPECT_TRUE(h.Decompress(archive, File("restored"))) << h.GetResultMessage();
    Bytes restored = ReadFile(File("restored"));
    fs::remove(File("restored"));
    return restored;
  }

  TempDir dir_;
  int descriptors_ = 0;
};

TEST_F(LargeFilesTest, EveryThreadCountWritesTheSameArchive) {
  const struct {
    const char* name;
    Kind kind;
    std::size_t size;
  } rows[] = {
      {"text_below_pieces", Kind::kText, kMiB - 1},
      {"text_at_pieces", Kind::kText, kMiB},
      {"text_below_threads", Kind::kText, 4 * kMiB - 1},
      {"text_at_threads", Kind::kText, 4 * kMiB},
      {"text_ranges_and_a_bit", Kind::kText, 9 * kMiB + 17},
      {"skewed_ranges", Kind::kSkewed, 6 * kMiB + 255},
      {"single_whole_bytes", Kind::kSingle, 8 * kMiB},
      {"single_partial_bytes", Kind::kSingle, 8 * kMiB + 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes input = Sample(row.kind, row.size);
    WriteFile(File("in"), input);
    std::optional<Bytes> first;
    for (unsigned threads : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const ForcedThreads forced(threads);
      ASSERT_TRUE(Compress(File("in"), File("in.hfm")).ok);
      const Bytes archive = ReadFile(File("in.hfm"));
      if (first) {
        EXPECT_TRUE(archive == *first) << "archives differ";
      } else {
        EXPECT_TRUE(Restore(File("in.hfm")) == input) << "restored data differ";
        first = archive;
      }
    }
  }
}

// Calls `change` once, at the first report that `when` accepts.
Observer ChangeAt(std::function<bool(std::uint64_t, std::uint64_t)> when,
                  std::function<void()> change) {
  return [when = std::move(when), change = std::move(change), done = false](
             std::uint64_t at, std::uint64_t total) mutable {
    if (!done && when(at, total)) {
      done = true;
      change();
    }
    return true;
  };
}

void CutTo(const std::string& path, off_t size) { ASSERT_EQ(truncate(path.c_str(), size), 0); }

void Overwrite(const std::string& path, off_t at, const Bytes& bytes) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

TEST_F(LargeFilesTest, AnInputThatChangesGivesTheOutcomeOfTheWholeBufferPath) {
  const std::size_t size = 9 * kMiB;
  // Text over " etaoinshrdl": ' ' and 'e' take codes of different lengths,
  // 'x' none.
  const Bytes text = Sample(Kind::kText, size);
  const std::size_t e_at = std::find(text.begin(), text.end(), 'e') - text.begin();
  const std::size_t space_at = std::find(text.begin() + 7 * kMiB, text.end(), ' ') - text.begin();
  const std::size_t first_space = std::find(text.begin(), text.end(), ' ') - text.begin();
  Bytes swapped = text;
  std::swap(swapped[e_at], swapped[space_at]);
  // 16 bits move between the first range and the last, one way or the
  // other: packed where the counts place it, the last range would reach
  // past the archive's end, or stop short of it.
  const auto swap_16 = [&](char first, char last) {
    Bytes bytes = text;
    std::size_t i = 0;
    std::size_t j = 8 * kMiB;
    for (int n = 0; n < 16; ++n, ++i, ++j) {
      while (bytes[i] != first) ++i;
      while (bytes[j] != last) ++j;
      std::swap(bytes[i], bytes[j]);
    }
    return bytes;
  };
  const Bytes swapped_last = swap_16('e', ' ');
  const Bytes swapped_back = swap_16(' ', 'e');
  const auto between = [](std::uint64_t at, std::uint64_t total) { return 2 * at == total; };
  const auto in_second = [](std::uint64_t at, std::uint64_t total) {
    return at >= total / 2 + 2 * kMiB;
  };
  const auto in_first = [](std::uint64_t at, std::uint64_t) { return at >= 2 * kMiB; };
  const std::string in = File("in");
  const struct {
    const char* name;
    std::function<bool(std::uint64_t, std::uint64_t)> when;
    std::function<void()> change;
    int status;  // 0: success, restoring `restores`
    std::optional<Bytes> restores = std::nullopt;
  } rows[] = {
      {"cut_between", between, [&] { CutTo(in, size - 1); }, 16},
      {"emptied_between", between, [&] { CutTo(in, 0); }, 6},
      {"grown_between", between, [&] { Overwrite(in, size, {'e'}); }, 16},
      {"value_without_code", between, [&] { Overwrite(in, 5 * kMiB, {'x'}); }, 16},
      {"other_bit_count", between, [&] { Overwrite(in, first_space, {'l'}); }, 16},
      // Bits move from one range to another, their sum stays: the header
      // still fits what the second pass read.
      {"same_counts_bits_moved", between, [&] { WriteFile(in, swapped); }, 0, swapped},
      {"same_counts_last_range_changed", between, [&] { WriteFile(in, swapped_last); }, 0,
       swapped_last},
      {"same_counts_last_range_changed_back", between, [&] { WriteFile(in, swapped_back); }, 0,
       swapped_back},
      {"cut_during_second", in_second, [&] { CutTo(in, size / 2); }, 16},
      {"emptied_during_first", in_first, [&] { CutTo(in, 0); }, 6},
  };
  for (const auto& row : rows) {
    for (unsigned threads : {1u, 2u}) {
      SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(threads) + " threads");
      const ForcedThreads forced(threads);
      WriteFile(in, text);
      const Result run = Compress(in, File("out.hfm"), ChangeAt(row.when, row.change));
      EXPECT_EQ(run.status, row.status);
      EXPECT_EQ(run.ok, row.status == 0);
      if (row.status == 16) {
        EXPECT_FALSE(fs::exists(File("out.hfm")));
      }
      if (row.status == 6) {
        EXPECT_EQ(run.system_error, 0) << "a short read, no system error";
      }
      if (row.restores) {
        EXPECT_TRUE(Restore(File("out.hfm")) == *row.restores);
        // The very archive that the changed input gives, no byte more.
        WriteFile(in, *row.restores);
        ASSERT_EQ(Compress(in, File("again.hfm")).status, 0);
        EXPECT_TRUE(ReadFile(File("out.hfm")) == ReadFile(File("again.hfm")));
        fs::remove(File("again.hfm"));
      }
      fs::remove(File("out.hfm"));
    }
  }
}

// Between the passes one 'a' (a 1-bit code) becomes 'x' (no code) and one
// 'b' (2 bits) becomes 'c' (3 bits): the bits packed add up to what the
// header announces, only the value without a code tells the change.
TEST_F(LargeFilesTest, AValueWithoutCodeIsFoundThoughTheBitCountHolds) {
  // Counts a 4, b 2, c 1, d 1: lengths a 1, b 2, c 3, d 3 whatever the ties.
  constexpr char kPattern[] = "aaaabbcd";
  const auto between = [](std::uint64_t done, std::uint64_t total) { return 2 * done == total; };
  // Held whole, then read in pieces (spread over ranges with two threads).
  for (const std::size_t size : {std::size_t{600} << 10, 5 * kMiB}) {
    Bytes input(size);
    for (std::size_t i = 0; i < size; ++i) input[i] = kPattern[i % 8];
    // Both changes within one pattern, far into the input.
    const off_t at = static_cast<off_t>(size / 16 * 8 + 8);
    const auto change = [&] {
      Overwrite(File("in"), at, {'x'});
      Overwrite(File("in"), at + 4, {'c'});
    };
    for (unsigned threads : {1u, 2u}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(threads) + " threads");
      const ForcedThreads forced(threads);
      WriteFile(File("in"), input);
      const Result run = Compress(File("in"), File("out.hfm"), ChangeAt(between, change));
      EXPECT_FALSE(run.ok);
      EXPECT_EQ(run.status, 16);
      EXPECT_FALSE(fs::exists(File("out.hfm")));
      fs::remove(File("out.hfm"));
    }
  }
}

TEST_F(LargeFilesTest, ProgressAndCancelWithSeveralThreads) {
  const std::size_t size = 9 * kMiB + 5;
  WriteFile(File("big"), Sample(Kind::kText, size));
  const ForcedThreads forced(2);
  std::vector<std::uint64_t> calls;
  ASSERT_TRUE(Compress(File("big"), File("out"), [&](std::uint64_t done, std::uint64_t total) {
                EXPECT_EQ(total, 2 * size);
                EXPECT_TRUE(calls.empty() || done >= calls.back());
                EXPECT_LE(done - (calls.empty() ? 0 : calls.back()), kMiB);
                calls.push_back(done);
                return true;
              }).ok);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), 2 * size);
  // How many calls the workers' pace leaves to the calling thread varies from
  // run to run: the stops are set by the work done, not by a call's rank.
  const struct {
    const char* name;
    std::uint64_t done;  // the first call reporting at least this stops
  } stops[] = {
      {"first call", 0},
      {"a quarter", size / 2},
      {"second pass", size + 1},
      {"last call", 2 * size},
  };
  for (const auto& stop : stops) {
    SCOPED_TRACE(std::string("cancel at the ") + stop.name);
    fs::remove(File("out"));
    bool stopped = false;
    bool called_after = false;
    const Result run = Compress(File("big"), File("out"), [&](std::uint64_t done, std::uint64_t) {
      called_after = called_after || stopped;
      stopped = stopped || done >= stop.done;
      return !stopped;
    });
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.status, 15);
    EXPECT_FALSE(called_after) << "called again after the cancel";
    EXPECT_FALSE(fs::exists(File("out")));
  }
}

TEST_F(LargeFilesTest, AFailedWriteGivesStatus5) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  WriteFile(File("big"), Sample(Kind::kText, 5 * kMiB));
  for (unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const ForcedThreads forced(threads);
    const Result run = Compress(File("big"), "/dev/full");
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.system_error, ENOSPC);
  }
}

}  // namespace
