// SPDX-License-Identifier: MIT
// Four lanes of one stream decoded at once on one thread, their lookups
// overlapping in one loop (DecodeInLanes below).
//
// Internal to the codec (codec/README.md).
#ifndef ZEP_CODEC_DECOMPRESS_FOUR_LANES_H_
#define ZEP_CODEC_DECOMPRESS_FOUR_LANES_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/decompress/table_decoder.h"
#include "codec/decompress/tables.h"
#include "codec/decompress/windows.h"

namespace hfm::decoding {

// Lanes decoding one stream at once, their lookups overlapping in one loop.
constexpr int kLanes = 4;
// Code ends noted at the start of a lane, to find where the lane before it
// meets it: codes fall in step within a few dozen bits.
constexpr int kMarks = 16;

// Code ends of a lane, noted as it starts.
struct Mark {
  std::uint64_t pos;
  std::uint64_t bytes;  // what the lane had restored by then
};

// One lane of a round of DecodeInLanes.
struct LaneRun {
  Lane lane;
  std::uint64_t last;      // it stops once its place passes this bit
  std::uint8_t* begin;     // its restored bytes
  std::uint8_t* end;       // the end of its room
  std::uint64_t stop = 0;  // once stopped, the code it stopped at
  bool on = true;
  int marks = 0;
  std::array<Mark, kMarks> mark;
};

// One window of a lane on its own. False once the lane stopped.
template <int kFirstBits, class Entry>
bool StepAlone(const DecodeTables<Entry>& tables, const std::uint8_t* stream, std::size_t size,
               LaneRun& run) {
  using W = Windows<kFirstBits, Entry>;
  if (!run.on) return false;
  if (run.lane.pos > run.last || run.end - run.lane.out < W::kRoom) {
    run.stop = run.lane.pos;
    run.on = false;
  } else if (!W::Step(tables.entries(), stream, run.lane)) {
    run.on = Resume(tables, stream, size, run.lane, run.stop);
  }
  return run.on;
}

// The lanes on, a window each in turn, until one of them has no window
// left or meets a code that Step does not restore.
template <int kFirstBits, class Entry, int kCount>
void StepTogether(const DecodeTables<Entry>& tables, const std::uint8_t* stream, std::size_t size,
                  const std::array<LaneRun*, kCount>& runs) {
  using W = Windows<kFirstBits, Entry>;
  const Entry* entries = tables.entries();
  // Windows that every lane surely has stream and room for, so that the
  // loop tests none.
  std::ptrdiff_t windows = PTRDIFF_MAX;
  for (const LaneRun* run : runs) {
    windows = std::min({windows,
                        static_cast<std::ptrdiff_t>((run->last - run->lane.pos) / kWindowBits + 1),
                        (run->end - run->lane.out) / W::kRoom});
  }
  // In locals, so that they stay in registers.
  std::array<Lane, kCount> lanes;
  for (int k = 0; k < kCount; ++k) lanes[k] = runs[k]->lane;
  for (; windows > 0; --windows) {
    bool ok = true;
#pragma GCC unroll 4
    for (int k = 0; k < kCount; ++k) {
      if (!W::Step(entries, stream, lanes[k])) [[unlikely]] {
        ok = false;
        break;
      }
    }
    if (!ok) [[unlikely]] {
      // Each lane is at the start of a code: the one Step stopped at, the
      // next, or where the window before left it. One code each through
      // DecodeOne, then the lanes go on.
      for (int k = 0; k < kCount; ++k) {
        runs[k]->on = Resume(tables, stream, size, lanes[k], runs[k]->stop);
      }
      break;
    }
  }
  for (int k = 0; k < kCount; ++k) runs[k]->lane = lanes[k];
}

// The lanes of a round, a window each in turn, noting the first kMarks code
// ends of every lane but the first; then together as long as two are on.
template <int kFirstBits, class Entry>
void RunLanes(const DecodeTables<Entry>& tables, const std::uint8_t* stream, std::size_t size,
              std::array<LaneRun, kLanes>& runs) {
  using W = Windows<kFirstBits, Entry>;
  for (int w = 0; w < kMarks; ++w) {
    StepAlone<kFirstBits, Entry>(tables, stream, size, runs[0]);
    for (int k = 1; k < kLanes; ++k) {
      LaneRun& run = runs[k];
      if (StepAlone<kFirstBits, Entry>(tables, stream, size, run)) {
        run.mark[run.marks++] = {run.lane.pos,
                                 static_cast<std::uint64_t>(run.lane.out - run.begin)};
      }
    }
  }
  static_assert(kLanes == 4);
  for (;;) {
    // The lanes that have a window left; the others stop where they are.
    std::array<LaneRun*, kLanes> on;
    int count = 0;
    for (LaneRun& run : runs) {
      if (run.on && (run.lane.pos > run.last || run.end - run.lane.out < W::kRoom)) {
        run.stop = run.lane.pos;
        run.on = false;
      }
      if (run.on) on[count++] = &run;
    }
    switch (count) {
      case 0:
        return;
      case 1:
        StepTogether<kFirstBits, Entry, 1>(tables, stream, size, {on[0]});
        break;
      case 2:
        StepTogether<kFirstBits, Entry, 2>(tables, stream, size, {on[0], on[1]});
        break;
      case 3:
        StepTogether<kFirstBits, Entry, 3>(tables, stream, size, {on[0], on[1], on[2]});
        break;
      default:
        StepTogether<kFirstBits, Entry, 4>(tables, stream, size, on);
        break;
    }
  }
}

// Codes fall in step by themselves: a decoder started anywhere in the
// stream soon ends its codes where the one started at the beginning ends
// them. So a round splits the stream ahead into kLanes lanes, decoded at
// once from byte boundaries (where all code lengths are multiples of 8,
// only those fall in step). The first lane restores into `out`, the others
// into `scratch`, lane_room bytes each. Then the first goes on one code at a
// time until it ends a code where the next lane noted one: from there on,
// both decoded the same codes, and the next lane's bytes from that code on
// follow. A lane never met is decoded again, by the first one going on.
//
// Pre: `pos` is at the start of a code, `n` bytes restored.
// Post: `pos` and `n` advanced over whole codes, exactly as one decoder
// would have, up to a code that restores no byte at the latest.
template <int kFirstBits, class Entry>
void DecodeInLanes(const DecodeTables<Entry>& tables, const LaneShape& shape, std::uint8_t* scratch,
                   double bytes_per_bit, const std::uint8_t* stream, std::size_t size,
                   std::uint8_t* out, std::uint64_t capacity, std::uint64_t& pos,
                   std::uint64_t& n) {
  if (size < 8) return;
  const std::uint64_t end = LastStart(size);
  const double rate = std::max(bytes_per_bit, 1e-9);
  while (pos < end && n < capacity) {
    // Lanes whose bytes fill about half their room at the whole stream's
    // rate, and no more than `capacity` takes.
    const std::uint64_t span = std::min<std::uint64_t>(
        {(end - pos) / kLanes,
         static_cast<std::uint64_t>(static_cast<double>(shape.lane_room / 2) / rate),
         static_cast<std::uint64_t>(static_cast<double>((capacity - n) / kLanes) / rate)});
    // A lane holds a few windows at least: it stops one short of the next.
    if (span < std::max(shape.least_span, 4 * kWindowBits)) return;
    std::array<std::uint64_t, kLanes + 1> starts;
    starts[0] = pos;
    for (int k = 1; k < kLanes; ++k) starts[k] = (pos + k * span) / 8 * 8;
    starts[kLanes] = pos + kLanes * span;
    std::array<LaneRun, kLanes> runs;
    for (int k = 0; k < kLanes; ++k) {
      LaneRun& run = runs[k];
      run.begin = k == 0 ? out + n : scratch + (k - 1) * shape.lane_room;
      run.end = k == 0 ? out + capacity : run.begin + shape.lane_room;
      run.lane = {starts[k], run.begin};
      // A lane stops a window short of the next one's start.
      run.last = k + 1 < kLanes ? starts[k + 1] - kWindowBits : starts[k + 1];
    }
    RunLanes<kFirstBits, Entry>(tables, stream, size, runs);

    const std::uint64_t from = pos;
    pos = runs[0].stop;
    n = static_cast<std::uint64_t>(runs[0].lane.out - out);
    for (int k = 1; k < kLanes; ++k) {
      const LaneRun& run = runs[k];
      // Far behind the lane (the one before stopped early): as fast as
      // alone, up to its start.
      if (pos + 256 < starts[k]) {
        DecodeWindows<kFirstBits, Entry>(tables, stream, size, out, capacity, pos, n,
                                         starts[k] - 128);
      }
      int j = 0;
      for (;;) {
        while (j < run.marks && run.mark[j].pos < pos) ++j;
        if (j == run.marks || run.mark[j].pos == pos) break;
        if (n == capacity) return;
        const Code code = tables.DecodeOne(stream, size, pos);
        if (code.outcome != Outcome::kSymbol) return;
        out[n++] = code.symbol;
        pos += code.bits;
      }
      if (j == run.marks) continue;
      const std::uint64_t skip = run.mark[j].bytes;
      const std::uint64_t bytes = static_cast<std::uint64_t>(run.lane.out - run.begin) - skip;
      // Bytes past the room: the stitched decoder restores what fits.
      if (bytes > capacity - n) return;
      std::memcpy(out + n, run.begin + skip, bytes);
      n += bytes;
      pos = run.stop;
    }
    if (pos == from) return;
  }
}

}  // namespace hfm::decoding

#endif  // ZEP_CODEC_DECOMPRESS_FOUR_LANES_H_
