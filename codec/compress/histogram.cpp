// SPDX-License-Identifier: MIT
#include "codec/compress/histogram.h"

#include <cstring>
#include <memory>

namespace hfm {
namespace {

// Below this, zeroing and summing the kTables tables costs more than they
// save.
constexpr std::size_t kSplitTablesFrom = 2048;
constexpr int kTables = 4;

void CountSingles(const std::uint8_t* in, std::size_t size, TCodeEntry* table) {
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

}  // namespace

// One increment per byte is what bounds the loop above: the processor
// stores about one counter per cycle. Counting the pairs of bytes at even
// offsets halves the stores; the pair table (256 KiB) mostly stays in L2,
// and summing it back into bytes costs a fixed 65,536 additions.
PairHistogram::PairHistogram() : pairs_(std::make_unique<std::uint32_t[]>(std::size_t{1} << 16)) {}

void PairHistogram::Add(const std::uint8_t* in, std::size_t size, TCodeEntry* table) {
  std::uint32_t* const counts = pairs_.get();
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, in + i, 8);
    std::memcpy(&b, in + i + 8, 8);
    for (int pair = 0; pair < 4; ++pair) {
      ++counts[(a >> (16 * pair)) & 0xFFFF];
      ++counts[(b >> (16 * pair)) & 0xFFFF];
    }
  }
  for (; i < size; ++i) ++table[in[i]].Count;
}

void PairHistogram::Fold(TCodeEntry* table) const {
  // Pair v counts both its bytes: v & 0xFF through `lows`, v >> 8 through
  // the sum of its row.
  const std::uint32_t* const counts = pairs_.get();
  std::uint32_t lows[256] = {};
  for (int high = 0; high < 256; ++high) {
    const std::uint32_t* row = counts + 256 * high;
    std::uint32_t sum = 0;
    for (int low = 0; low < 256; ++low) {
      lows[low] += row[low];
      sum += row[low];
    }
    table[high].Count += sum;
  }
  for (int v = 0; v < 256; ++v) table[v].Count += lows[v];
}

void PairHistogram::Clear() { std::memset(pairs_.get(), 0, sizeof(std::uint32_t) << 16); }

void CountBytesFast(const std::uint8_t* in, std::size_t size, TCodeEntry* table) {
  if (size >= kCountPairsFrom) {
    PairHistogram pairs;
    pairs.Add(in, size, table);
    pairs.Fold(table);
  } else if (size >= kSplitTablesFrom) {
    CountSingles(in, size, table);
  } else {
    for (std::size_t i = 0; i < size; ++i) ++table[in[i]].Count;
  }
}

}  // namespace hfm
