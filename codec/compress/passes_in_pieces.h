// SPDX-License-Identifier: MIT
// Compression's two passes over a large input (kPiecesFrom bytes on), read a
// piece at a time in each pass and never held whole, both spread over the
// workers from kThreadsFrom bytes on. Same contracts as passes.h.
#ifndef ZEP_CODEC_COMPRESS_PASSES_IN_PIECES_H_
#define ZEP_CODEC_COMPRESS_PASSES_IN_PIECES_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/compress/passes.h"
#include "codec/format/code_table.h"
#include "codec/status.h"
#include "platform/file.h"

namespace hfm {

// What a compression of a large input keeps from its first pass to its
// second.
struct PiecePlan {
  unsigned workers = 1;  // threads for both passes, the caller's included
  // With several workers, the input goes in ranges of `range` bytes (a
  // MiB), and the first pass keeps each range's counts (256 per range),
  // from which the second knows where each range's codes start.
  std::size_t range = 0;
  std::size_t ranges = 0;
  std::unique_ptr<TCodeEntry[]> counts;
};

// The plan for an input of `size` bytes, or null when it is small enough to
// be held whole (passes.h) and `may_hold`; on WorkerCount(threads) threads
// at most. A part of a larger input is read in pieces whatever its size.
std::unique_ptr<PiecePlan> PlanPieces(std::uint32_t size, bool may_hold = true,
                                      unsigned threads = 0);

// The first pass: counts the `size` bytes of `input` from offset `base` on
// into table[v].Count (and each range's into plan.counts), telling
// `observer` (bytes, 2 x size). A read that gives less than asked fails
// with kReadInputFailed.
Outcome CountInPieces(platform::Handle input, std::uint64_t base, std::uint32_t size,
                      PiecePlan& plan, TCodeEntry* table, const Observer& observer);

// The second pass: writes the header and the packed input's bytes from
// job.input_base on to job.output in order, from its current position (a
// pipe or standard output as well as a file), each range packed apart at
// the bit its counts give. The checks and `packed_size` (the member's) are
// those of PackWhole; a file emptied since the first pass, or a read error,
// gives kReadInputFailed.
Outcome PackInPieces(const PackJob& job, const PiecePlan& plan, std::uint64_t& packed_size);

}  // namespace hfm

#endif  // ZEP_CODEC_COMPRESS_PASSES_IN_PIECES_H_
