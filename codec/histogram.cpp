// SPDX-License-Identifier: MIT
#include "codec/histogram.h"

#include <cstring>

namespace hfm {
namespace {

// Below this, zeroing and summing the interleaved tables costs more than it
// saves.
constexpr std::size_t kInterleaveFrom = 2048;
constexpr int kTables = 4;

}  // namespace

void CountBytesInterleaved(const std::uint8_t* in, std::size_t size,
                           TCodeEntry* table) {
  if (size < kInterleaveFrom) {
    for (std::size_t i = 0; i < size; ++i) ++table[in[i]].Count;
    return;
  }
  // One counter per value would make runs of equal bytes (a file of one
  // value, the zeros of a binary) wait on the previous increment's store;
  // consecutive bytes go to different tables instead.
  std::uint32_t counts[kTables][256] = {};
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, in + i, 8);
    std::memcpy(&b, in + i + 8, 8);
    for (int byte = 0; byte < 8; byte += kTables) {
      for (int t = 0; t < kTables; ++t) {
        ++counts[t][(a >> (8 * (byte + t))) & 0xFF];
        ++counts[t][(b >> (8 * (byte + t))) & 0xFF];
      }
    }
  }
  for (; i < size; ++i) ++counts[0][in[i]];
  for (int v = 0; v < 256; ++v) {
    std::uint32_t sum = 0;
    for (int t = 0; t < kTables; ++t) sum += counts[t][v];
    table[v].Count += sum;
  }
}

}  // namespace hfm
