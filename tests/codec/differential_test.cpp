// SPDX-License-Identifier: MIT
// The fast loops against the bit-at-a-time ones they replace: for random,
// foreign and damaged inputs both must give the same bytes, the same count
// and the same outcome.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/compress/histogram.h"
#include "codec/compress/pack.h"
#include "codec/decompress/decode_tree.h"
#include "codec/decompress/table_decoder.h"
#include "codec/format/header.h"
#include "codec/huffman.h"
#include "codec/reference/bitwise.h"
#include "test_support/fed_decoding.h"
#include "test_support/temp_dir.h"
#include "tests/codec/hfm_builder.h"

namespace {

using hfm::testing::Bytes;
using hfm::testing::HfmBuilder;
using hfm::testing::HfmRecord;
using hfm::testing::TempDir;
using Random = std::mt19937_64;
using Table = std::array<TCodeEntry, 256>;

int Uniform(Random& random, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random);
}

// Bytes whose statistic depends on `shape`: uniform, geometric (a deep
// tree), a few values, long runs, or eight values (codes of 3 bits).
Bytes RandomBytes(Random& random, std::size_t size, int shape) {
  Bytes out(size);
  std::geometric_distribution<int> geometric(0.35);
  std::uint8_t run_value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    switch (shape % 5) {
      case 0:
        out[i] = static_cast<std::uint8_t>(random());
        break;
      case 1:
        out[i] = static_cast<std::uint8_t>(std::min(geometric(random), 255));
        break;
      case 2:
        out[i] = static_cast<std::uint8_t>('a' + random() % 3);
        break;
      case 3:
        out[i] = static_cast<std::uint8_t>(random() % 8);
        break;
      default:
        if (random() % 64 == 0) run_value = static_cast<std::uint8_t>(random());
        out[i] = run_value;
    }
  }
  return out;
}

// A prefix code grown by splitting random leaves: complete, or with holes
// when some leaves are dropped. Codes stop at 16 bits, as records carry.
std::vector<HfmRecord> PrefixCode(Random& random, int leaves, bool holes) {
  std::vector<std::pair<std::uint16_t, int>> codes = {{0x0000, 1}, {0x8000, 1}};
  for (int tries = 0; static_cast<int>(codes.size()) < leaves && tries < 4096; ++tries) {
    const std::size_t at = random() % codes.size();
    const auto [code, length] = codes[at];
    if (length >= 16) continue;
    codes[at] = {code, length + 1};
    codes.push_back({static_cast<std::uint16_t>(code | (0x8000 >> length)), length + 1});
  }
  std::array<std::uint8_t, 256> symbols;
  for (int v = 0; v < 256; ++v) symbols[v] = static_cast<std::uint8_t>(v);
  std::shuffle(symbols.begin(), symbols.end(), random);
  std::vector<HfmRecord> records;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (holes && random() % 4 == 0) continue;
    records.push_back({symbols[i], static_cast<std::uint8_t>(codes[i].second), codes[i].first});
  }
  return records;
}

// Code records as foreign or damaged headers may hold them: duplicates,
// prefixes of one another, lengths 0 or past 16, bits below the length.
std::vector<HfmRecord> ForeignRecords(Random& random) {
  std::vector<HfmRecord> records;
  switch (Uniform(random, 0, 5)) {
    case 0:  // complete code
      return PrefixCode(random, Uniform(random, 2, 256), false);
    case 1:  // a code with holes: bits that leave the tree
      return PrefixCode(random, Uniform(random, 2, 256), true);
    case 2:  // one value, any length
      return {{static_cast<std::uint8_t>(random()),
               static_cast<std::uint8_t>(Uniform(random, 0, 20)),
               static_cast<std::uint16_t>(random())}};
    case 3:  // nothing listed, or only lengths of 0
      for (int i = Uniform(random, 0, 3); i > 0; --i) {
        records.push_back({static_cast<std::uint8_t>(random()), 0, 0});
      }
      return records;
    case 4:  // random short codes: prefixes, duplicates, leaves passed through
      for (int i = Uniform(random, 1, 300); i > 0; --i) {
        records.push_back({static_cast<std::uint8_t>(random()),
                           static_cast<std::uint8_t>(Uniform(random, 1, 12)),
                           static_cast<std::uint16_t>(random())});
      }
      return records;
    default:  // long codes, up to 255 bits
      for (int i = Uniform(random, 1, 40); i > 0; --i) {
        const int length = random() % 3 == 0 ? Uniform(random, 17, 255) : Uniform(random, 0, 24);
        records.push_back({static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(length),
                           static_cast<std::uint16_t>(random())});
      }
      return records;
  }
}

Table ToTable(const std::vector<HfmRecord>& records) {
  Table table{};
  for (const HfmRecord& r : records) {
    table[r.symbol].Code = r.code;
    table[r.symbol].Length = r.length;
  }
  return table;
}

// The decoding tree that the codec's reading steps make from the ".hfm" file
// `file`.
class LoadedTree {
 public:
  explicit LoadedTree(const Bytes& file) {
    const hfm::ParsedHeader parsed = hfm::ParseHeader(file);
    loaded_ = parsed.status == hfm::Status::kOk;
    single_value_ = parsed.header.symbol_count == 1;
    if (loaded_) root_ = hfm::BuildDecodeTree(parsed.header.code_table, single_value_);
  }

  bool loaded() const { return loaded_; }
  const THuffNode* root() const { return root_.get(); }
  bool single_value() const { return single_value_; }

 private:
  hfm::Tree root_;
  bool loaded_;
  bool single_value_;
};

// Compresses `bytes` with THuffman and returns the compressed file.
Bytes CompressedFile(const TempDir& dir, const Bytes& bytes) {
  hfm::testing::WriteFile(dir.File("in"), bytes);
  THuffman compressor;
  EXPECT_TRUE(compressor.Compress(dir.File("in"), dir.File("in.hfm")));
  return hfm::testing::ReadFile(dir.File("in.hfm"));
}

Bytes StreamOf(const Bytes& file) {
  const std::size_t header_size = file[0] | file[1] << 8;
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(header_size), file.end());
}

// Bits that mostly follow the tree: at each node an existing child, now and
// then a missing one (a damaged stream).
Bytes WalkStream(Random& random, const THuffNode* root, std::size_t size, int damage_one_in) {
  Bytes out(size);
  const THuffNode* node = root;
  for (std::size_t bit = 0; bit < 8 * size; ++bit) {
    unsigned b = random() & 1;
    const THuffNode* next = b ? node->Right : node->Left;
    if (next == nullptr && random() % damage_one_in != 0) {
      b ^= 1;
      next = b ? node->Right : node->Left;
    }
    if (b) out[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    node = next == nullptr || (next->Left == nullptr && next->Right == nullptr) ? root : next;
  }
  return out;
}

// Where a decoder's tables come from: its own, or those of another decoder
// under the same tree, gone by the time it decodes (one that built them, or
// one that had none to share: its limit of 0 needed none).
enum class Tables { kOwn, kShared, kSharedFromEmpty };

std::unique_ptr<hfm::TableDecoder> MakeDecoder(const THuffNode* root, bool single_value,
                                               const std::uint8_t* stream, std::size_t size,
                                               std::uint64_t limit, const hfm::LaneShape& lanes,
                                               Tables tables) {
  if (tables == Tables::kOwn) {
    return std::make_unique<hfm::TableDecoder>(root, single_value, stream, size, limit, lanes);
  }
  const hfm::TableDecoder model(root, single_value, size, tables == Tables::kShared ? limit : 0,
                                lanes);
  auto decoder = std::make_unique<hfm::TableDecoder>(model, size, limit, lanes);
  decoder->Feed(stream, size, true);
  return decoder;
}

// Decodes piece by piece into buffers of exactly `room` bytes and returns
// the bytes restored, with the decoder's outcome.
hfm::DecodeResult DecodeInPieces(const THuffNode* root, bool single_value,
                                 const std::uint8_t* stream, std::size_t size, std::uint64_t limit,
                                 std::size_t room, const hfm::LaneShape& lanes, Tables tables,
                                 Bytes& out) {
  const std::unique_ptr<hfm::TableDecoder> owned =
      MakeDecoder(root, single_value, stream, size, limit, lanes, tables);
  hfm::TableDecoder& decoder = *owned;
  const std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[room]);
  out.clear();
  while (!decoder.finished()) {
    const std::size_t n = decoder.Next(piece.get(), room);
    EXPECT_TRUE(n == room || decoder.finished()) << "a short piece before the end";
    out.insert(out.end(), piece.get(), piece.get() + n);
  }
  EXPECT_EQ(decoder.Next(piece.get(), room), 0u) << "bytes after the end";
  return {decoder.restored(), decoder.left_tree()};
}

// How the table decoder splits streams into lanes: as it does, and with
// lanes so short and rooms so small that short streams reach every case
// (many rounds, lanes out of room before they meet, lanes that hold no
// window at all).
struct NamedShape {
  const char* name;
  hfm::LaneShape lanes;
};
const NamedShape kShapes[] = {
    {"usual lanes", {}},
    {"short lanes", {.least_span = 256, .lane_room = 2048}},
    {"lanes out of room", {.least_span = 512, .lane_room = 200}},
    {"lanes without room", {.least_span = 0, .lane_room = 16}},
};

// Both decoders over the same inputs, each with an output of exactly the
// size the contract asks for, so that a store past it shows under ASan; the
// table decoder whole, and piece by piece in rooms of every scale: a few
// bytes, and pieces large enough to decode in lanes.
void ExpectSameDecode(const THuffNode* root, bool single_value, const Bytes& stream,
                      std::uint64_t limit) {
  SCOPED_TRACE("stream of " + std::to_string(stream.size()) + " bytes, limit " +
               std::to_string(limit) + (single_value ? ", single value" : ""));
  const std::uint64_t room = std::min<std::uint64_t>(limit, 8 * stream.size());
  // Stream in a buffer of its own size: a read past it shows under ASan.
  const std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[stream.size()]);
  if (!stream.empty()) std::memcpy(in.get(), stream.data(), stream.size());
  const std::unique_ptr<std::uint8_t[]> want(new std::uint8_t[room]);
  const std::unique_ptr<std::uint8_t[]> got(new std::uint8_t[room]);
  const hfm::DecodeResult expected =
      hfm::DecodeBitwise(root, single_value, in.get(), stream.size(), want.get(), limit);
  for (const NamedShape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const hfm::DecodeResult actual = hfm::DecodeByTable(root, single_value, in.get(), stream.size(),
                                                        got.get(), limit, shape.lanes);
    ASSERT_EQ(actual.restored, expected.restored);
    EXPECT_EQ(actual.left_tree, expected.left_tree);
    EXPECT_EQ(std::memcmp(got.get(), want.get(), expected.restored), 0);
  }

  const std::size_t pieces[] = {stream.size() <= 4096 ? std::size_t{1} : std::size_t{777},
                                std::size_t{61} + stream.size() % 131, std::size_t{1} << 17,
                                std::size_t{1} << 20};
  for (std::size_t i = 0; i < std::size(pieces); ++i) {
    const std::size_t piece = pieces[i];
    // Each room with lanes of another shape, and tables of another origin.
    const NamedShape& shape = kShapes[i % std::size(kShapes)];
    const Tables tables = static_cast<Tables>(i % 3);
    SCOPED_TRACE("pieces of " + std::to_string(piece) + ", " + shape.name + ", tables " +
                 std::to_string(i % 3));
    Bytes restored;
    const hfm::DecodeResult in_pieces = DecodeInPieces(root, single_value, in.get(), stream.size(),
                                                       limit, piece, shape.lanes, tables, restored);
    ASSERT_EQ(in_pieces.restored, expected.restored);
    EXPECT_EQ(in_pieces.left_tree, expected.left_tree);
    ASSERT_EQ(restored.size(), expected.restored);
    EXPECT_TRUE(restored.empty() || std::memcmp(restored.data(), want.get(), restored.size()) == 0);
  }
  // The stream in pieces too: from one byte (every code cut somewhere) to
  // pieces that decode in lanes.
  const std::size_t feeds[] = {std::size_t{1}, std::size_t{5} + stream.size() % 61,
                               std::size_t{4099}, std::size_t{1} << 19};
  for (std::size_t i = 0; i < std::size(feeds); ++i) {
    const std::size_t feed = feeds[i];
    if (feed == 1 && stream.size() > 4096) continue;
    const NamedShape& shape = kShapes[(i + 1) % std::size(kShapes)];
    SCOPED_TRACE("stream fed " + std::to_string(feed) + " bytes at a time, " + shape.name);
    hfm::TableDecoder decoder(root, single_value, stream.size(), limit, shape.lanes);
    const hfm::testing::FedDecoding fed = hfm::testing::DecodeFed(
        decoder, in.get(), stream.size(), feed, feed < 4096 ? 61 + feed : std::size_t{1} << 20);
    EXPECT_FALSE(fed.stalled) << "starved with the whole stream given";
    EXPECT_FALSE(fed.short_piece) << "a short piece with bytes and room left";
    ASSERT_EQ(decoder.restored(), expected.restored);
    EXPECT_EQ(decoder.left_tree(), expected.left_tree);
    ASSERT_EQ(fed.restored.size(), expected.restored);
    EXPECT_TRUE(fed.restored.empty() ||
                std::memcmp(fed.restored.data(), want.get(), fed.restored.size()) == 0);
  }
}

// Each tree with streams that follow it, random streams, cut streams and
// limits below, at and beyond what the stream yields.
void ExpectSameDecodes(Random& random, const THuffNode* root, bool single_value, Bytes stream) {
  const std::uint64_t yield = 8 * stream.size();
  for (std::uint64_t limit : {yield, std::uint64_t{UINT32_MAX}, std::uint64_t{0}, std::uint64_t{1},
                              static_cast<std::uint64_t>(random() % (yield + 2)),
                              static_cast<std::uint64_t>(random() % (yield / 16 + 2))}) {
    ExpectSameDecode(root, single_value, stream, limit);
  }
  stream.resize(random() % (stream.size() + 1));
  ExpectSameDecode(root, single_value, stream, UINT32_MAX);
}

TEST(DifferentialTest, HistogramCountsLikeTheReference) {
  Random random(1);
  const std::size_t pairs = hfm::kCountPairsFrom;
  const std::size_t sizes[] = {0,    1,    15,     16,        17,    2047,      2048,
                               2049, 4111, 100003, pairs - 1, pairs, pairs + 17};
  for (std::size_t size : sizes) {
    for (int shape = 0; shape < 4; ++shape) {
      SCOPED_TRACE("size " + std::to_string(size) + ", shape " + std::to_string(shape));
      const Bytes in = RandomBytes(random, size + 3, shape);
      const std::size_t offset = random() % 4;
      Table want{};
      // Counts already there are added to, and wrap as 32-bit numbers do.
      for (TCodeEntry& e : want) {
        e.Count = random() % 2 ? static_cast<std::uint32_t>(random()) : 0;
      }
      Table got = want;
      hfm::CountBytes(in.data() + offset, size, want.data());
      hfm::CountBytesFast(in.data() + offset, size, got.data());
      for (int v = 0; v < 256; ++v) EXPECT_EQ(got[v].Count, want[v].Count) << v;
    }
  }
}

// Compression counts its input a piece at a time as it reads it.
TEST(DifferentialTest, PairHistogramInPiecesCountsLikeTheReference) {
  Random random(3);
  for (std::size_t piece : {std::size_t{16}, std::size_t{4096}, std::size_t{1} << 16}) {
    for (std::size_t size : {piece * 5, piece * 5 + 1, piece * 5 + 15, piece * 5 + 17}) {
      SCOPED_TRACE("piece " + std::to_string(piece) + ", size " + std::to_string(size));
      const Bytes in = RandomBytes(random, size, static_cast<int>(size % 4));
      Table want{};
      Table got{};
      hfm::CountBytes(in.data(), size, want.data());
      hfm::PairHistogram pairs;
      for (std::size_t at = 0; at < size; at += piece) {
        pairs.Add(in.data() + at, std::min(piece, size - at), got.data());
      }
      pairs.Fold(got.data());
      for (int v = 0; v < 256; ++v) EXPECT_EQ(got[v].Count, want[v].Count) << v;
    }
  }
}

// Each packing loop this processor runs, against the bit-at-a-time one.
class PackingTest : public ::testing::TestWithParam<hfm::PackLoop> {
 protected:
  void SetUp() override {
    if (!hfm::CanPackWith(GetParam())) GTEST_SKIP() << "not on this processor";
  }
};

TEST_P(PackingTest, WritesTheReferenceBytes) {
  const hfm::PackLoop loop = GetParam();
  Random random(2);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Sound codes most of the time, foreign ones (long, with bits below the
    // length, values of length 0 in the input) otherwise.
    std::vector<HfmRecord> records = round % 3 == 0
                                         ? ForeignRecords(random)
                                         : PrefixCode(random, Uniform(random, 2, 256), false);
    if (round % 7 == 1) {
      // Every code 16 bits long: four of them fill a word exactly.
      records.clear();
      for (int v = 0; v < 256; ++v) {
        records.push_back({static_cast<std::uint8_t>(v), 16, static_cast<std::uint16_t>(random())});
      }
    }
    const Table table = ToTable(records);
    const std::size_t size = round % 10 == 0 ? 70000 + random() % 1000 : random() % 300;
    Bytes in = RandomBytes(random, size, round);
    if (round % 2 == 0 && !records.empty()) {
      for (std::uint8_t& byte : in) byte = records[random() % records.size()].symbol;
    }
    const std::uint64_t bits = hfm::CountCodeBits(in.data(), in.size(), table.data());
    Bytes want(bits / 8 + 1, 0);
    // Garbage where the fast packer writes: it must not rely on zeros.
    Bytes got(bits / 8 + hfm::kPackSlack, 0xA5);
    EXPECT_EQ(hfm::PackBitwise(in.data(), in.size(), table.data(), want.data()), bits);
    const hfm::Packer packer(table.data(), loop);
    ASSERT_EQ(packer.Pack(in.data(), in.size(), got.data()), bits);
    got.resize(want.size());
    EXPECT_EQ(got, want);

    // The same stream packed in pieces, each going on from the partial last
    // byte of the one before, checked for bytes without a code.
    Bytes pieces(bits / 8 + hfm::kPackSlack, 0x5A);
    pieces[0] = 0;  // the driver's start: no input at all packs nothing
    std::uint64_t at_bit = 0;
    bool uncoded = false;
    for (std::size_t at = 0; at < in.size();) {
      const std::size_t piece =
          std::min<std::size_t>(in.size() - at, 1 + random() % (round % 2 ? 7 : 5000));
      const std::size_t byte = at_bit / 8;
      at_bit = byte * 8 +
               packer.PackChecked(in.data() + at, piece, pieces.data() + byte, at_bit % 8, uncoded);
      at += piece;
    }
    ASSERT_EQ(at_bit, bits);
    pieces.resize(want.size());
    EXPECT_EQ(pieces, want);
    EXPECT_EQ(uncoded, std::any_of(in.begin(), in.end(),
                                   [&](std::uint8_t v) { return table[v].Length == 0; }));
  }
}

INSTANTIATE_TEST_SUITE_P(Loops, PackingTest,
                         ::testing::Values(hfm::PackLoop::kPortable, hfm::PackLoop::kWide),
                         [](const ::testing::TestParamInfo<hfm::PackLoop>& loop) {
                           return loop.param == hfm::PackLoop::kWide ? "Wide" : "Portable";
                         });

TEST(DifferentialTest, DecodingForeignTablesMatchesTheWalk) {
  Random random(3);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    HfmBuilder file;
    file.original_size = 1;
    file.records = ForeignRecords(random);
    const LoadedTree tree(file.Build());
    ASSERT_TRUE(tree.loaded());
    const std::size_t size = round % 8 == 0 ? 20000 : random() % 200;
    // Both flags on every tree: the pure functions take any pairing.
    for (bool single_value : {tree.single_value(), !tree.single_value()}) {
      ExpectSameDecodes(random, tree.root(), single_value,
                        WalkStream(random, tree.root(), size, 500));
      ExpectSameDecodes(random, tree.root(), single_value, RandomBytes(random, size, round));
    }
  }
}

// Real files of every shape, whole, cut, flipped and with wrong sizes.
TEST(DifferentialTest, DecodingCompressedFilesMatchesTheWalk) {
  Random random(4);
  TempDir dir;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t size = round % 5 == 0 ? 200000 : 1 + random() % 3000;
    const Bytes file = CompressedFile(dir, RandomBytes(random, size, round));
    const LoadedTree tree(file);
    Bytes stream = StreamOf(file);
    ASSERT_TRUE(tree.loaded());

    ExpectSameDecode(tree.root(), tree.single_value(), stream, size);
    ExpectSameDecodes(random, tree.root(), tree.single_value(), stream);
    for (int flip = 0; flip < 3 && !stream.empty(); ++flip) {
      stream[random() % stream.size()] ^= static_cast<std::uint8_t>(1 << (random() % 8));
      ExpectSameDecode(tree.root(), tree.single_value(), stream, size);
    }
  }
}

// Lanes start on byte boundaries. Where every code takes 16 bits, a lane
// that starts inside a code never ends a code where the lane before it
// does; where every code takes 8 bits, each lane is in step from its start.
// Streams that follow the tree, and streams damaged here and there, so that
// a lane leaves the tree before or after it meets the one before it.
TEST(DifferentialTest, DecodingWhereLanesMeetOrNotMatchesTheWalk) {
  struct Row {
    const char* name;
    std::uint8_t length;
    int damage_one_in;
  };
  const Row rows[] = {
      {"16-bit codes", 16, 1 << 30},
      {"16-bit codes, damaged", 16, 3000},
      {"8-bit codes", 8, 1 << 30},
  };
  Random random(6);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HfmBuilder file;
    file.original_size = 1;
    for (int v = 0; v < 256; ++v) {
      const auto code = static_cast<std::uint16_t>(row.length == 16 ? v * 257 : v << 8);
      file.records.push_back({static_cast<std::uint8_t>(v), row.length, code});
    }
    const LoadedTree tree(file.Build());
    ASSERT_TRUE(tree.loaded());
    for (std::size_t size : {std::size_t{3001}, std::size_t{40000}}) {
      ExpectSameDecodes(random, tree.root(), tree.single_value(),
                        WalkStream(random, tree.root(), size, row.damage_one_in));
    }
  }
}

// Small streams get one of two layouts, and lanes from a few hundred bytes
// on: trees of short codes (entries that restore runs of them, up to the
// most an entry holds), of one very short code among long ones, of codes
// of 3 to 12 bits (one code an entry, the longest on a second level), with
// holes and without, from streams of a few bytes to just past small.
TEST(DifferentialTest, DecodingSmallStreamsMatchesTheWalk) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> lengths;  // a complete code, shortest first
    bool holes;
  };
  const Row rows[] = {
      {"1 bit, then a deep chain",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16},
       false},
      {"1 bit, then a deep chain, with holes",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16},
       true},
      {"2-bit codes", {2, 2, 2, 2}, false},
      {"1 and 3 bits", {1, 3, 3, 3, 3}, false},
      {"3 bits and 11 bits", {3, 3, 3, 3, 3, 3, 3, 4, 11, 11}, true},
      {"3 to 12 bits",
       {3, 3, 3, 4, 4, 4, 4,  4,  4,  5,  5,  5,  5,  6,  6,  6,  6,  7,  7,  7,  7,  8, 8,
        8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 12, 12, 12, 12, 12},
       false},
  };
  // Without lanes, in lanes of a small stream, and past small.
  const std::size_t kSizes[] = {9, 150, 400, 900, 2000, 4000, 5000};
  Random random(7);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Canonical codes for the lengths; with holes, every third is dropped.
    HfmBuilder file;
    file.original_size = 1;
    std::uint32_t code = 0;
    std::uint8_t previous = row.lengths.front();
    for (std::size_t i = 0; i < row.lengths.size(); ++i) {
      code <<= row.lengths[i] - previous;
      previous = row.lengths[i];
      if (!row.holes || i % 3 != 1) {
        file.records.push_back({static_cast<std::uint8_t>(0x41 + i), row.lengths[i],
                                static_cast<std::uint16_t>(code << (16 - row.lengths[i]))});
      }
      ++code;
    }
    const LoadedTree tree(file.Build());
    ASSERT_TRUE(tree.loaded());
    for (std::size_t size : kSizes) {
      SCOPED_TRACE("stream of " + std::to_string(size) + " bytes");
      ExpectSameDecodes(random, tree.root(), tree.single_value(),
                        WalkStream(random, tree.root(), size, row.holes ? 300 : 1 << 30));
    }
  }
}

// Long streams are decoded in lanes, round after round: halves of unlike
// statistics (lanes that run out of room or fall far behind the guess),
// damage and cuts near the middle, limits below the stream's yield.
TEST(DifferentialTest, DecodingLongStreamsMatchesTheWalk) {
  Random random(5);
  TempDir dir;
  struct Shape {
    const char* name;
    int first;  // RandomBytes shapes of the two halves
    int second;
    std::size_t half = 400000;
  };
  const Shape shapes[] = {
      {"geometric", 1, 1},
      {"uniform", 0, 0},
      {"few values, then uniform", 2, 0},
      {"uniform, then few values", 0, 2},
      {"runs, then geometric", 4, 1},
      // 3-bit codes, and a middle that is no code boundary: the halves
      // never fall in step.
      {"eight values", 3, 3, 400003},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    Bytes bytes = RandomBytes(random, shape.half, shape.first);
    const Bytes second = RandomBytes(random, shape.half, shape.second);
    bytes.insert(bytes.end(), second.begin(), second.end());
    const Bytes file = CompressedFile(dir, bytes);
    const LoadedTree tree(file);
    Bytes stream = StreamOf(file);
    ASSERT_TRUE(tree.loaded());
    const THuffNode* root = tree.root();
    const bool single = tree.single_value();

    ExpectSameDecode(root, single, stream, bytes.size());
    ExpectSameDecode(root, single, stream, bytes.size() / 2);
    ExpectSameDecode(root, single, stream, bytes.size() - 1);
    Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() * 3 / 4));
    ExpectSameDecode(root, single, cut, bytes.size());
    for (int flip = 0; flip < 8; ++flip) {
      const std::size_t at = stream.size() / 2 - 64 + random() % 128;
      stream[at] ^= static_cast<std::uint8_t>(1 << (random() % 8));
    }
    ExpectSameDecode(root, single, stream, bytes.size());
  }
}

// Trees that no code table makes, as wide as they can be: every path of 11
// bits a leaf (up to 1024 nodes at one depth, where code tables have 256
// leaves at most), and the same with one leaf made a deep chain.
TEST(DifferentialTest, DecodingTreesWiderThanCodeTablesMatchesTheWalk) {
  struct Nodes {
    std::vector<std::unique_ptr<THuffNode>> all;
    THuffNode* Make() {
      all.push_back(std::make_unique<THuffNode>());
      return all.back().get();
    }
    THuffNode* Complete(int depth, unsigned& symbol) {
      THuffNode* node = Make();
      if (depth == 0) {
        node->Symbol = static_cast<std::uint8_t>(symbol++);
      } else {
        node->Left = Complete(depth - 1, symbol);
        node->Right = Complete(depth - 1, symbol);
      }
      return node;
    }
  };
  Random random(31);
  for (bool chain : {false, true}) {
    SCOPED_TRACE(chain ? "with a deep chain" : "complete");
    Nodes nodes;
    unsigned symbol = 0;
    THuffNode* const root = nodes.Complete(11, symbol);
    if (chain) {
      THuffNode* node = root;
      while (node->Left != nullptr) node = node->Left;
      for (int d = 0; d < 30; ++d) {
        node->Left = nodes.Make();
        node->Right = nodes.Make();
        node->Right->Symbol = static_cast<std::uint8_t>(d);
        node = node->Left;
      }
    }
    for (std::size_t size : {std::size_t{300}, std::size_t{3000}, std::size_t{20000}}) {
      ExpectSameDecodes(random, root, false, WalkStream(random, root, size, 1 << 30));
    }
  }
}

// Two pages, the second unreadable: bytes placed so that they end where the
// first one does make any read past them fault, in every build.
class GuardedPage {
 public:
  GuardedPage() : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    void* at = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<std::uint8_t*>(at);
    if (mprotect(base_ + page_, page_, PROT_NONE) != 0) {
      munmap(base_, 2 * page_);
      throw std::bad_alloc();
    }
  }
  ~GuardedPage() { munmap(base_, 2 * page_); }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;

  // REQUIRES: bytes.size() <= size().
  const std::uint8_t* Place(const Bytes& bytes) {
    std::uint8_t* const at = base_ + page_ - bytes.size();
    std::copy(bytes.begin(), bytes.end(), at);
    return at;
  }
  std::size_t size() const { return page_; }

 private:
  std::size_t page_;
  std::uint8_t* base_;
};

// The last window, and the lanes before it, stop at the stream's last byte:
// streams of every length up to a page, under codes of 1 to 16 bits.
TEST(DifferentialTest, DecodingAStreamAgainstAnUnreadablePageReadsNothingPastIt) {
  GuardedPage page;
  Random random(29);
  const struct {
    const char* name;
    std::vector<HfmRecord> records;
  } trees[] = {
      {"one value", {{'a', 1, 0x0000}}},
      {"short codes", PrefixCode(random, 8, false)},
      {"long codes", PrefixCode(random, 256, false)},
      {"codes with holes", PrefixCode(random, 60, true)},
  };
  std::vector<std::size_t> sizes;
  for (std::size_t size = 1; size <= 24; ++size) sizes.push_back(size);
  for (std::size_t size : {31, 63, 64, 65, 100, 1000, 4095}) sizes.push_back(size);
  sizes.push_back(page.size());
  for (const auto& tree : trees) {
    const bool single_value = tree.records.size() == 1;
    const hfm::Tree root = hfm::BuildDecodeTree(ToTable(tree.records), single_value);
    for (const std::size_t size : sizes) {
      SCOPED_TRACE(std::string(tree.name) + ", stream of " + std::to_string(size) + " bytes");
      const Bytes stream = WalkStream(random, root.get(), size, 1000);
      const std::uint8_t* const placed = page.Place(stream);
      Bytes want(8 * size);
      Bytes got(8 * size);
      const hfm::DecodeResult expected = hfm::DecodeBitwise(root.get(), single_value, stream.data(),
                                                            size, want.data(), UINT32_MAX);
      for (const NamedShape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const hfm::DecodeResult actual = hfm::DecodeByTable(root.get(), single_value, placed, size,
                                                            got.data(), UINT32_MAX, shape.lanes);
        ASSERT_EQ(actual.restored, expected.restored);
        EXPECT_EQ(actual.left_tree, expected.left_tree);
        EXPECT_TRUE(std::equal(want.begin(), want.begin() + expected.restored, got.begin()));
        for (const std::size_t room : {std::size_t{7}, std::size_t{1} << 16}) {
          Bytes restored;
          const hfm::DecodeResult in_pieces =
              DecodeInPieces(root.get(), single_value, placed, size, UINT32_MAX, room, shape.lanes,
                             Tables::kOwn, restored);
          EXPECT_EQ(in_pieces.restored, expected.restored);
          EXPECT_TRUE(std::equal(restored.begin(), restored.end(), want.begin()));
        }
      }
    }
  }
}

}  // namespace
