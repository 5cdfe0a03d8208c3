// SPDX-License-Identifier: MIT
// The byte histogram of compression's first pass, fast.
// Internal to the codec (codec/README.md).
#ifndef ZEP_CODEC_COMPRESS_HISTOGRAM_H_
#define ZEP_CODEC_COMPRESS_HISTOGRAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/format/code_table.h"

namespace hfm {

// From this size on, bytes are counted in pairs: the pair table's fixed cost
// (256 KiB to zero and sum) is then a small share.
inline constexpr std::size_t kCountPairsFrom = std::size_t{1} << 20;

// Adds the occurrences of each byte value of `in` to table[v].Count, exactly
// as CountBytes does (modulo 2^32 per value).
void CountBytesFast(const std::uint8_t* in, std::size_t size, TCodeEntry* table);

// The pair counting of CountBytesFast for data that comes in pieces: the
// pair table lasts from piece to piece, so a piece costs only its bytes.
// Pieces keep their pairs at even offsets when every piece but the last
// has a size that is a multiple of 16.
class PairHistogram {
 public:
  PairHistogram();
  // Counts the pairs of `in`; the last size % 16 bytes go straight to
  // table[v].Count.
  void Add(const std::uint8_t* in, std::size_t size, TCodeEntry* table);
  // Adds the pairs counted so far to table[v].Count, once.
  void Fold(TCodeEntry* table) const;
  // Forgets the pairs counted so far, to count another part of the data.
  void Clear();

 private:
  std::unique_ptr<std::uint32_t[]> pairs_;  // 65,536 counters
};

}  // namespace hfm

#endif  // ZEP_CODEC_COMPRESS_HISTOGRAM_H_
