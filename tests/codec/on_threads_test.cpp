// SPDX-License-Identifier: MIT
// Decoding in segments against the bit-at-a-time walk: the same bytes and count
// whatever the threads, pieces and room, for streams whose segments fall in
// step at once, late or never; every stop (failed read or write, cancel,
// exception) ends it cleanly. Then whole files through THuffman: one thread
// or several give the same output, status and message.
#include "codec/decompress/on_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "codec/decompress/decode_tree.h"
#include "codec/decompress/sizes.h"
#include "codec/format/header.h"
#include "codec/huffman.h"
#include "codec/reference/bitwise.h"
#include "test_support/forced_threads.h"
#include "test_support/temp_dir.h"
#include "test_support/text_like.h"
#include "tests/codec/hfm_builder.h"

namespace {

using hfm::SegmentLayout;
using hfm::SegmentOutcome;
using hfm::testing::Bytes;
using hfm::testing::ForcedThreads;
using hfm::testing::HfmBuilder;
using hfm::testing::HfmRecord;
using hfm::testing::TempDir;
using hfm::testing::TextLike;
using Random = std::mt19937_64;

Bytes RandomBytes(std::size_t size, std::uint64_t seed, std::uint8_t ones_from = 0) {
  Random random(seed);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) {
    byte = static_cast<std::uint8_t>(random());
    // Mostly 1 bits: the comb's longest codes.
    if (ones_from != 0 && byte >= ones_from) byte = 0xFF;
  }
  return bytes;
}

// Records of `count` values, all with codes of `bits` bits: a complete tree
// when count is 2^bits.
std::vector<HfmRecord> EvenCodes(int count, int bits) {
  std::vector<HfmRecord> records;
  for (int v = 0; v < count; ++v) {
    records.push_back({static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(bits),
                       static_cast<std::uint16_t>(v << (16 - bits))});
  }
  return records;
}

hfm::Tree TreeOf(const std::vector<HfmRecord>& records) {
  std::array<TCodeEntry, 256> table{};
  for (const HfmRecord& r : records) table[r.symbol] = {0, r.code, r.length};
  return hfm::BuildDecodeTree(table, false);
}

// 0 -> 'a', 10 -> 'b', 110 -> 'c', ... down to two codes of `depth` bits:
// codes longer than a table's levels, and longer than a segment's piece.
hfm::Tree Comb(int depth) {
  const auto leaf = [](int symbol) {
    return new THuffNode{static_cast<std::uint8_t>(symbol), 0, nullptr, nullptr};
  };
  hfm::Tree root(new THuffNode{0, 0, nullptr, nullptr});
  THuffNode* node = root.get();
  for (int d = 1; d < depth; ++d) {
    node->Left = leaf('a' + d % 26);
    node->Right = d + 1 < depth ? new THuffNode{0, 0, nullptr, nullptr} : leaf('Z');
    node = node->Right;
  }
  return root;
}

// The stream and tree of a file that THuffman wrote.
struct Packed {
  Bytes stream;
  hfm::Tree root;
};

Packed Compressed(const Bytes& bytes) {
  TempDir dir;
  hfm::testing::WriteFile(dir.File("in"), bytes);
  THuffman codec;
  EXPECT_TRUE(codec.Compress(dir.File("in"), dir.File("in.hfm")));
  const Bytes file = hfm::testing::ReadFile(dir.File("in.hfm"));
  const hfm::ParsedHeader parsed = hfm::ParseHeader(file);
  EXPECT_EQ(parsed.status, hfm::Status::kOk);
  return {Bytes(file.begin() + parsed.header.header_size, file.end()),
          hfm::BuildDecodeTree(parsed.header.code_table, false)};
}

// What one decoding in segments did.
struct SegmentRun {
  std::optional<SegmentOutcome> outcome;  // none when it threw
  std::uint64_t restored = 0;
  Bytes written;
  std::vector<std::uint64_t> observed;
  int reads = 0;
  int writes = 0;
  std::uint64_t end_bit = 0;
  std::uint64_t rest_from = 0;
  Bytes rest;             // given after the end
  std::size_t given = 0;  // stream bytes read in all
};

// Failures to inject: the call (from 0) of each kind that fails.
struct Faults {
  int read = -1;
  int write = -1;
  int observe = -1;
  int throw_on_write = -1;
};

// How the segments after the first piece are read: in order, one read at a
// time (a pipe, or a file read through), or each where it lies, by the
// thread that decodes it (a file).
enum class Reads { kInOrder, kAtOffsets };

SegmentRun DecodeInSegments(const THuffNode* root, const Bytes& stream, std::uint64_t limit,
                            std::size_t first, const SegmentLayout& layout,
                            const Faults& faults = {}, Reads reads = Reads::kInOrder) {
  SegmentRun run;
  std::mutex reading;  // reads at offsets come from several threads at once
  std::set<std::uint64_t> offsets_read;
  first = std::min(first, stream.size());
  // Each read and the first piece in a buffer of its own size, so that a
  // read past them shows under the sanitizers.
  const std::unique_ptr<std::uint8_t[]> head(new std::uint8_t[first]);
  if (first != 0) std::memcpy(head.get(), stream.data(), first);
  std::size_t given = first;
  bool failed = false;
  hfm::SegmentIo io = {[&](std::uint8_t* at, std::size_t& count) {
                         EXPECT_EQ(reads, Reads::kInOrder) << "a read in order";
                         EXPECT_FALSE(failed) << "a read after a failed one";
                         if (!layout.size_known) {
                           count = std::min(count, stream.size() - given);
                         }
                         EXPECT_LE(given + count, stream.size()) << "a read past the stream";
                         if (run.reads++ == faults.read) return !(failed = true);
                         std::memcpy(at, stream.data() + given, count);
                         given += count;
                         return true;
                       },
                       [&](const std::uint8_t* at, std::size_t count) {
                         EXPECT_LE(count, hfm::kWriteChunk);
                         EXPECT_EQ(run.observed.size(), static_cast<std::size_t>(run.writes))
                             << "the observer not told";
                         if (run.writes == faults.throw_on_write) throw std::bad_alloc();
                         if (run.writes++ == faults.write) return false;
                         run.written.insert(run.written.end(), at, at + count);
                         return true;
                       },
                       [&](std::uint64_t restored) {
                         EXPECT_EQ(restored, run.written.size());
                         run.observed.push_back(restored);
                         return static_cast<int>(run.observed.size()) - 1 != faults.observe;
                       },
                       [&](const std::uint8_t* at, std::size_t count) {
                         run.rest.insert(run.rest.end(), at, at + count);
                       },
                       [&](std::uint8_t* at, std::size_t count, std::uint64_t offset) {
                         const std::lock_guard<std::mutex> lock(reading);
                         EXPECT_GE(offset, first) << "a read of the first piece";
                         EXPECT_LE(offset + count, stream.size()) << "a read past the stream";
                         EXPECT_TRUE(offsets_read.insert(offset).second) << "read twice";
                         if (run.reads++ == faults.read) return !(failed = true);
                         std::memcpy(at, stream.data() + offset, count);
                         given += count;
                         return true;
                       }};
  if (reads == Reads::kInOrder) io.read_at = nullptr;
  try {
    // Of a stream of unknown size, the segments are sized by a guess.
    const std::uint64_t size = layout.size_known ? stream.size() : stream.size() / 2 + 1;
    const hfm::SegmentResult result =
        hfm::DecodeOnThreads(root, size, limit, head.get(), first, io, layout);
    run.outcome = result.outcome;
    run.restored = result.restored;
    run.end_bit = result.end_bit;
    run.rest_from = result.rest_from;
    run.given = given;
  } catch (const std::bad_alloc&) {
  }
  return run;
}

// The bit-at-a-time walk's bytes.
Bytes Walk(const THuffNode* root, const Bytes& stream, std::uint64_t limit) {
  const std::uint64_t room = std::min<std::uint64_t>(limit, 8 * stream.size());
  Bytes out(room);
  const hfm::DecodeResult result =
      hfm::DecodeBitwise(root, false, stream.data(), stream.size(), out.data(), limit);
  EXPECT_FALSE(result.left_tree);
  out.resize(result.restored);
  return out;
}

enum class Shape { kText, kEightBits, kThreeBits, kComb, kCombOnes };

struct SegmentCase {
  const char* name;
  Shape shape;
  std::size_t size;  // the original's bytes, or the stream's
  SegmentLayout layout;
  std::size_t first;
  double limit = 1.0;    // of what the stream restores
  bool damaged = false;  // bytes flipped, and the stream cut short
  friend void PrintTo(const SegmentCase& row, std::ostream* os) { *os << row.name; }
};

class SegmentDecodingTest : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(SegmentDecodingTest, RestoresWhatTheWalkRestores) {
  const SegmentCase& row = GetParam();
  Random random(row.size);
  Packed packed;
  switch (row.shape) {
    case Shape::kText:
      packed = Compressed(TextLike(row.size, row.size));
      break;
    case Shape::kEightBits:
      packed = {RandomBytes(row.size, 1), TreeOf(EvenCodes(256, 8))};
      break;
    case Shape::kThreeBits:
      packed = {RandomBytes(row.size, 2), TreeOf(EvenCodes(8, 3))};
      break;
    case Shape::kComb:
      packed = {RandomBytes(row.size, 3), Comb(40)};
      break;
    case Shape::kCombOnes:
      packed = {RandomBytes(row.size, 4, 8), Comb(40)};
      break;
  }
  Bytes& stream = packed.stream;
  if (row.damaged) {
    for (int i = 0; i < 16; ++i) stream[random() % stream.size()] ^= 1 << (random() % 8);
    stream.resize(stream.size() - stream.size() / 5);
  }
  const Bytes whole = Walk(packed.root.get(), stream, UINT32_MAX);
  const auto limit = static_cast<std::uint64_t>(row.limit * static_cast<double>(whole.size()));
  const Bytes want = Walk(packed.root.get(), stream, limit);

  // Where one decoder's last code ends, when the limit stopped it.
  hfm::TableDecoder one(packed.root.get(), false, stream.data(), stream.size(), limit);
  Bytes sink(std::max<std::size_t>(want.size(), 1));
  while (!one.finished()) one.Next(sink.data(), sink.size());

  for (const auto& [known, reads, how] :
       {std::tuple{true, Reads::kInOrder, "size known, read in order"},
        std::tuple{false, Reads::kInOrder, "size unknown"},
        std::tuple{true, Reads::kAtOffsets, "size known, read where each segment lies"}}) {
    SCOPED_TRACE(how);
    SegmentLayout layout = row.layout;
    layout.size_known = known;
    const SegmentRun run =
        DecodeInSegments(packed.root.get(), stream, limit, row.first, layout, {}, reads);
    ASSERT_EQ(run.outcome, SegmentOutcome::kDecoded);
    EXPECT_EQ(run.restored, want.size());
    ASSERT_EQ(run.written.size(), want.size());
    EXPECT_TRUE(run.written == want) << "restored bytes differ";
    EXPECT_TRUE(std::is_sorted(run.observed.begin(), run.observed.end()));
    if (!want.empty()) {
      EXPECT_EQ(run.observed.back(), want.size());
    }
    if (run.restored == limit) {
      EXPECT_EQ(run.end_bit, one.position());
    }
    if (reads == Reads::kAtOffsets) continue;  // a file: nothing to hand on
    // What was read from the last code's piece on, in order.
    ASSERT_LE(run.rest_from + run.rest.size(), run.given);
    EXPECT_EQ(run.rest_from + run.rest.size(), run.given);
    EXPECT_TRUE(std::equal(run.rest.begin(), run.rest.end(), stream.begin() + run.rest_from));
    EXPECT_LE(run.rest_from, run.end_bit / 8);
  }
}

// Pieces of a few KiB and less keep the segments many; a room smaller than a
// segment's bytes leaves the rest of each segment to the true decoding.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SegmentDecodingTest,
    ::testing::Values(
        SegmentCase{"TextAsTheCodecCutsIt", Shape::kText, 9 << 20, {.threads = 2}, (1 << 20) - 200},
        SegmentCase{"TextSmallPieces", Shape::kText, 300000, {2, 4099, 0}, 5000},
        SegmentCase{"TextOneThread", Shape::kText, 300000, {1, 4099, 0}, 5000},
        SegmentCase{"TextNoThreadCallerDecodes", Shape::kText, 300000, {0, 4099, 0}, 5000},
        SegmentCase{"TextThreeThreads", Shape::kText, 300000, {3, 1000, 0}, 77},
        SegmentCase{"TextNothingReadBefore", Shape::kText, 300000, {2, 4099, 0}, 0},
        SegmentCase{"TextAllReadBefore", Shape::kText, 300000, {2, 4099, 0}, 1 << 20},
        SegmentCase{"TextRoomShorterThanSegments", Shape::kText, 300000, {2, 4099, 1000}, 5000},
        SegmentCase{"TextRoomOfOneByte", Shape::kText, 30000, {2, 301, 1}, 5000},
        SegmentCase{"TextLimitHalfWay", Shape::kText, 300000, {2, 4099, 0}, 5000, 0.5},
        SegmentCase{"TextLimitInFirstPiece", Shape::kText, 300000, {2, 4099, 0}, 5000, 0.001},
        SegmentCase{"TextLimitZero", Shape::kText, 300000, {2, 4099, 0}, 5000, 0.0},
        SegmentCase{"TextStreamRunsOut", Shape::kText, 300000, {2, 4099, 0}, 5000, 1.5},
        SegmentCase{"TextDamagedAndCut", Shape::kText, 300000, {2, 4099, 0}, 5000, 1.0, true},
        // Byte codes: every segment starts on a code.
        SegmentCase{"EightBitCodes", Shape::kEightBits, 200000, {2, 1000, 0}, 1000},
        // 3-bit codes: segments starting 8 * 999 bits apart after a first
        // piece of 8 * 1000 never fall in step; 1000-byte segments now and then.
        SegmentCase{"ThreeBitCodesNeverInStep", Shape::kThreeBits, 200000, {2, 999, 0}, 1000},
        SegmentCase{"ThreeBitCodesSometimesInStep", Shape::kThreeBits, 200000, {2, 1000, 0}, 1000},
        SegmentCase{
            "ThreeBitCodesDamagedAndCut", Shape::kThreeBits, 200000, {2, 1000, 0}, 1000, 1.2, true},
        // Codes up to 40 bits, longer than a segment of 3 bytes: the code the
        // segment before cut spans several segments.
        SegmentCase{"LongCodes", Shape::kComb, 20000, {2, 7, 0}, 5},
        SegmentCase{"LongCodesLongerThanSegments", Shape::kCombOnes, 12000, {2, 3, 0}, 1},
        SegmentCase{"LongCodesRunOut", Shape::kCombOnes, 12000, {2, 5, 64}, 1, 2.0, true}),
    [](const auto& row) { return std::string(row.param.name); });

// Every way of stopping: the outcome says which, nothing is read, written
// or told after it, what was written comes first in the whole, and the
// threads are joined (a later run, and the sanitizers, would see them).
TEST(SegmentDecodingStopTest, StopsAtTheFirstFailure) {
  const Packed packed = Compressed(TextLike(200000, 7));
  const THuffNode* root = packed.root.get();
  const Bytes want = Walk(root, packed.stream, 200000);
  const SegmentLayout layout = {2, 2000, 0};
  const struct {
    const char* name;
    Faults faults;
    std::optional<SegmentOutcome> outcome;
    std::uint64_t limit = 200000;
  } cases[] = {
      {"first read fails", {.read = 0}, SegmentOutcome::kReadFailed},
      {"later read fails", {.read = 20}, SegmentOutcome::kReadFailed},
      // The limit ends decoding in the first piece: a read ahead, made or
      // not, does not count, as one decoder would not have made it.
      {"read fails after the end", {.read = 1}, SegmentOutcome::kDecoded, 100},
      {"first write fails", {.write = 0}, SegmentOutcome::kStopped},
      {"later write fails", {.write = 30}, SegmentOutcome::kStopped},
      {"cancel at once", {.observe = 0}, SegmentOutcome::kStopped},
      {"cancel later", {.observe = 25}, SegmentOutcome::kStopped},
      {"write throws", {.throw_on_write = 10}, std::nullopt},
  };
  for (const auto& c : cases) {
    for (const Reads reads : {Reads::kInOrder, Reads::kAtOffsets}) {
      SCOPED_TRACE(std::string(c.name) +
                   (reads == Reads::kInOrder ? ", read in order" : ", read at offsets"));
      const SegmentRun run =
          DecodeInSegments(root, packed.stream, c.limit, 3000, layout, c.faults, reads);
      EXPECT_EQ(run.outcome, c.outcome);
      ASSERT_LE(run.written.size(), want.size());
      EXPECT_TRUE(std::equal(run.written.begin(), run.written.end(), want.begin()));
      // Reads at offsets run at once: those begun before the failure end too.
      if (reads == Reads::kAtOffsets) {
        if (c.faults.read >= 0 && run.outcome == SegmentOutcome::kReadFailed) {
          EXPECT_GE(run.reads, c.faults.read + 1);
          EXPECT_LE(run.reads, c.faults.read + 1 + static_cast<int>(layout.threads) + 1);
        }
      } else if (c.faults.read >= 0 && run.outcome == SegmentOutcome::kReadFailed) {
        EXPECT_EQ(run.reads, c.faults.read + 1);
      } else if (c.faults.read >= 0) {
        EXPECT_LE(run.reads, c.faults.read + 1);
      }
      if (c.faults.write >= 0) {
        EXPECT_EQ(run.writes, c.faults.write + 1);
      }
      if (c.faults.observe >= 0) {
        EXPECT_EQ(run.observed.size(), static_cast<std::size_t>(c.faults.observe + 1));
      }
    }
  }
}

TEST(SegmentsPayTest, OnlyLongStreamsOfTreesThatNoBitLeaves) {
  const hfm::Tree text = TreeOf(EvenCodes(256, 8));
  const hfm::Tree holes = TreeOf(EvenCodes(200, 8));
  const hfm::Tree one = TreeOf({{'a', 1, 0x0000}});
  const std::uint64_t long_stream = std::uint64_t{64} << 20;
  EXPECT_TRUE(hfm::ThreadsPay(text.get(), false, long_stream, long_stream));
  EXPECT_FALSE(hfm::ThreadsPay(text.get(), false, 64 << 10, 64 << 10));
  EXPECT_FALSE(hfm::ThreadsPay(text.get(), false, long_stream, 1000)) << "a small output";
  EXPECT_FALSE(hfm::ThreadsPay(holes.get(), false, long_stream, long_stream));
  EXPECT_FALSE(hfm::ThreadsPay(one.get(), true, long_stream, long_stream));
  EXPECT_FALSE(hfm::ThreadsPay(Comb(40).get(), true, long_stream, long_stream));
  EXPECT_TRUE(hfm::ThreadsPay(Comb(40).get(), false, long_stream, long_stream));
}

struct Outcome {
  bool ok;
  int status;
  std::string message;
  std::optional<Bytes> output;  // none when no file was left
};

Outcome Decompress(const std::string& input, const std::string& output, const char* threads,
                   THuffman::Observer observer = {}) {
  const ForcedThreads forced(threads);
  std::filesystem::remove(output);
  THuffman codec;
  codec.SetObserver(std::move(observer));
  Outcome outcome;
  outcome.ok = codec.Decompress(input, output);
  outcome.status = codec.GetStatus();
  outcome.message = codec.GetResultMessage();
  if (std::filesystem::exists(output)) outcome.output = hfm::testing::ReadFile(output);
  return outcome;
}

// Files around the size from which segments pay, sound and damaged: two
// threads give what one gives.
TEST(DecompressOnThreadsTest, SameFilesStatusesAndMessagesAsOneThread) {
  TempDir dir;
  const auto compressed = [&](const Bytes& bytes) {
    hfm::testing::WriteFile(dir.File("plain"), bytes);
    THuffman codec;
    EXPECT_TRUE(codec.Compress(dir.File("plain"), dir.File("plain.hfm")));
    return hfm::testing::ReadFile(dir.File("plain.hfm"));
  };
  const Bytes text = compressed(TextLike(12 << 20, 11));
  const Bytes below = compressed(TextLike(6 << 20, 12));
  HfmBuilder three_bits;
  three_bits.records = EvenCodes(8, 3);
  three_bits.stream = RandomBytes((5 << 20) + 1, 13);
  three_bits.original_size = static_cast<std::uint32_t>(three_bits.stream.size() * 8 / 3);
  Bytes damaged = text;
  for (std::size_t at = 4096; at < damaged.size(); at += 999983) damaged[at] ^= 0x10;

  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"text", text},
      {"text below the segments' size", below},
      {"text cut", Bytes(text.begin(), text.end() - 1000000)},
      {"text damaged", damaged},
      {"3-bit codes", three_bits.Build()},
      {"3-bit codes, limit in the middle",
       [&] {
         HfmBuilder b = three_bits;
         b.original_size /= 2;
         return b.Build();
       }()},
      {"3-bit codes, 4 GiB claimed",
       [&] {
         HfmBuilder b = three_bits;
         b.original_size = UINT32_MAX;
         return b.Build();
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hfm::testing::WriteFile(dir.File("in.hfm"), c.file);
    const Outcome alone = Decompress(dir.File("in.hfm"), dir.File("out"), "1");
    const Outcome segments = Decompress(dir.File("in.hfm"), dir.File("out"), "2");
    EXPECT_EQ(segments.ok, alone.ok);
    EXPECT_EQ(segments.status, alone.status);
    EXPECT_EQ(segments.message, alone.message);
    EXPECT_TRUE(segments.output == alone.output) << "outputs differ";
    // A device that takes nothing.
    const auto status_into_full = [&](const char* threads) {
      const ForcedThreads forced(threads);
      THuffman codec;
      codec.Decompress(dir.File("in.hfm"), "/dev/full");
      return std::make_pair(codec.GetStatus(), codec.GetResultMessage());
    };
    EXPECT_EQ(status_into_full("2"), status_into_full("1"));
  }
}

TEST(DecompressOnThreadsTest, ProgressAndCancelKeepTheirPromises) {
  TempDir dir;
  const Bytes plain = TextLike(12 << 20, 21);
  hfm::testing::WriteFile(dir.File("plain"), plain);
  THuffman compressor;
  ASSERT_TRUE(compressor.Compress(dir.File("plain"), dir.File("in.hfm")));

  std::vector<std::uint64_t> calls;
  const Outcome whole = Decompress(dir.File("in.hfm"), dir.File("out"), "2",
                                   [&](std::uint64_t done, std::uint64_t total) {
                                     EXPECT_EQ(total, plain.size());
                                     const std::uint64_t before = calls.empty() ? 0 : calls.back();
                                     EXPECT_GE(done, before);
                                     EXPECT_LE(done - before, std::uint64_t{1} << 20);
                                     calls.push_back(done);
                                     return true;
                                   });
  ASSERT_TRUE(whole.ok) << whole.message;
  EXPECT_TRUE(whole.output == plain);
  ASSERT_GE(calls.size(), 12u);
  EXPECT_EQ(calls.back(), plain.size());

  for (std::size_t stop_at : {std::size_t{0}, std::size_t{1}, calls.size() / 2, calls.size() - 1}) {
    SCOPED_TRACE("cancel at call " + std::to_string(stop_at));
    std::size_t seen = 0;
    const Outcome cancelled =
        Decompress(dir.File("in.hfm"), dir.File("out"), "2",
                   [&](std::uint64_t, std::uint64_t) { return seen++ != stop_at; });
    EXPECT_FALSE(cancelled.ok);
    EXPECT_EQ(cancelled.status, 15);
    EXPECT_EQ(seen, stop_at + 1) << "called again after the cancel";
    EXPECT_FALSE(cancelled.output.has_value());
  }
}

}  // namespace
