// SPDX-License-Identifier: MIT
// A damaged compressed file through every restoring entry point of libzep:
// each gives the error that the file function gives, never a success.
#include <gtest/gtest.h>
#include <zep.h>

#include <string>

#include "test_support/temp_dir.h"
#include "test_support/text_like.h"
#include "tests/lib/driving.h"

namespace {

using hfm::testing::Bytes;
using hfm::testing::kDecoder;
using hfm::testing::Result;
using hfm::testing::TempDir;
using hfm::testing::WriteFile;

// One way to spoil a packed file. The function edits the bytes in place and may change their
// number, so sizes are read again afterwards.
struct DamageRow {
  const char* name;
  void (*damage)(Bytes& bytes);
};

void FlipInStream(Bytes& bytes) { bytes[bytes.size() / 2] ^= 0x08; }
void FlipInHeader(Bytes& bytes) { bytes[20] ^= 0x40; }
// Lands in the middle of the 40 bytes that CutTheTrailer drops.
void FlipInTrailer(Bytes& bytes) { bytes[bytes.size() - 20] ^= 0x01; }
void CutInStream(Bytes& bytes) { bytes.resize(bytes.size() / 2); }
void CutOneByte(Bytes& bytes) { bytes.pop_back(); }
void CutTheTrailer(Bytes& bytes) { bytes.resize(bytes.size() - 40); }
// Reaches 24 bytes further back than the 40 that CutTheTrailer drops, so the end of what precedes
// them is zeroed too.
void ZeroTheTail(Bytes& bytes) { std::fill(bytes.end() - 64, bytes.end(), 0); }
// All the original bytes stay intact; only what follows them is wrong.
void AppendGarbage(Bytes& bytes) { bytes.insert(bytes.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}); }

class DamageTest : public ::testing::TestWithParam<DamageRow> {};

TEST_P(DamageTest, EveryEntryPointFailsAsTheFileFunctionDoes) {
  const Bytes plain = hfm::testing::TextLike(200000, 1);
  Bytes packed = hfm::testing::CompressBuffer(plain).bytes;
  // The damage functions index and subtract from the size unchecked, so an empty result must stop
  // here.
  ASSERT_FALSE(packed.empty());
  GetParam().damage(packed);

  TempDir dir;
  WriteFile(dir.File("x.hfm"), packed);
  const int expected =
      zep_decompress_file(dir.File("x.hfm").c_str(), dir.File("out").c_str(), nullptr);
  // Without this, entry points that all accepted the damage would agree and pass.
  EXPECT_NE(expected, ZEP_OK);

  // 400000 bytes of room, given outright so that the capacity isn't taken from a header that may
  // be damaged.
  EXPECT_EQ(hfm::testing::DecompressBuffer(packed, 2 * plain.size()).code, expected);
  struct Pieces {
    const char* name;
    std::size_t feed;
    std::size_t take;
  };
  // Feeding 7 and taking 5 makes input and output run out at different moments.
  for (const Pieces& pieces : {Pieces{"whole", packed.size(), 1 << 20},
                               Pieces{"feed_7_take_5", 7, 5}, Pieces{"feed_4k", 4096, 4096}}) {
    SCOPED_TRACE(pieces.name);
    // A cut may show only when the stream is ended, and RunStream returns that code too.
    const Result decoded = hfm::testing::RunStream(kDecoder, packed, pieces.feed, pieces.take);
    EXPECT_EQ(decoded.code, expected) << zep_error_text(decoded.code);
  }
}

// The row's name becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Damages, DamageTest,
                         ::testing::Values(DamageRow{"flip_in_stream", FlipInStream},
                                           DamageRow{"flip_in_header", FlipInHeader},
                                           DamageRow{"flip_in_trailer", FlipInTrailer},
                                           DamageRow{"cut_in_stream", CutInStream},
                                           DamageRow{"cut_one_byte", CutOneByte},
                                           DamageRow{"cut_the_trailer", CutTheTrailer},
                                           DamageRow{"zero_the_tail", ZeroTheTail},
                                           DamageRow{"append_garbage", AppendGarbage}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
