// SPDX-License-Identifier: MIT
// Sizes near the format's 4 GiB limit. Disk-hungry (about 13 GB of
// files and 4.3 GB of memory): labelled "long", outside the default run.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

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
    // The xorshift below needs a nonzero start, since zero would stay zero.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t done = 0; done < kSize; done += chunk.size()) {
      for (auto& byte : chunk) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<std::uint8_t>(state >> 24);
      }
      // kSize is 4096 MiB less one byte, so the last of the 4096 pieces is cut to 1048575 bytes.
      const std::uint64_t take = std::min<std::uint64_t>(chunk.size(), kSize - done);
      file.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(take));
    }
  }
  THuffman compressor;
  ASSERT_TRUE(compressor.Compress(in, packed)) << compressor.GetResultMessage();
  // With 8-bit codes the stream is as long as the input, and the header comes on top.
  EXPECT_GT(std::filesystem::file_size(packed), kSize);
  EXPECT_EQ(HuffmanTestPeer::PackedSize(compressor), std::filesystem::file_size(packed));

  THuffman decompressor;
  ASSERT_TRUE(decompressor.Decompress(packed, out)) << decompressor.GetResultMessage();
  EXPECT_EQ(decompressor.GetResultMessage(), "Fichier décompressé en 4294967295 octets");
  EXPECT_TRUE(SameContents(in, out));
}

}  // namespace
