// SPDX-License-Identifier: MIT
// Lanes of one stream decoded at once on one thread, their lookups
// overlapping in one loop (DecodeInLanes below).
//
// Internal to the codec (codec/README.md).
#ifndef ZEP_CODEC_DECOMPRESS_LANES_H_
#define ZEP_CODEC_DECOMPRESS_LANES_H_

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
// Each lane's lookups form one chain (a lookup waits on the shift before
// it); a core keeps about six such chains busy, and more lanes would not
// fit the registers.
constexpr int kLanes = 6;
// Lanes of a small stream: few enough that the lanes and what they test
// as they go all stay in registers.
constexpr int kSmallLanes = 4;
// Code ends noted at the start of a lane, to find where the lane before it
// meets it: codes fall in step within a few dozen bits.
constexpr int kMarks = 16;
// How far ahead of a lane its stream is fetched: the lanes then read
// nothing that memory has not sent yet.
constexpr std::uint64_t kPrefetchAhead = 2048;

// Where the lanes' bytes will be copied once a round ends: the cache lines
// from `next` to `end` are fetched for writing while the lanes decode, a
// line per window, so that an output larger than the caches does not make
// the copy wait on memory.
struct Ahead {
  std::uintptr_t next;
  std::uintptr_t end;
};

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

// Whether `run` has a window left: stream bits before its last and room
// for what a window restores. A lane without one stops where it is.
template <int kFirstBits, class Entry>
bool HasWindow(LaneRun& run) {
  using W = Windows<kFirstBits, Entry>;
  if (run.on && (run.lane.pos > run.last || run.end - run.lane.out < W::kRoom)) {
    run.stop = run.lane.pos;
    run.on = false;
  }
  return run.on;
}

// Windows that every lane in `runs` surely has stream and room for, at
// most `most`, so that the loop tests none.
// REQUIRES: every lane has a window left (HasWindow).
template <int kFirstBits, class Entry, int kCount>
std::ptrdiff_t WindowsLeft(const std::array<LaneRun*, kCount>& runs, std::ptrdiff_t most) {
  for (const LaneRun* run : runs) {
    most =
        std::min({most, static_cast<std::ptrdiff_t>((run->last - run->lane.pos) / kWindowBits + 1),
                  (run->end - run->lane.out) / Windows<kFirstBits, Entry>::kRoom});
  }
  return most;
}

// Up to `windows` windows of every lane in `runs` at once, fewer when one
// of them meets a code that neither level restores. The lanes take their
// lookups in turn, one each, so that the instructions in flight at any
// time belong to every lane's chain, not to one lane's window.
//
// A set bit below each loaded window, which no lookup reaches, ends up
// where the lookups' shifts left it: its trailing zeros give the lane's
// new place, with nothing summed along the way. Only a window's first
// lookup tests for a special entry: a special entry restores nothing and
// takes no bits, so a lane that meets one later waits on it for the rest
// of the window, and the next window's first lookup deals with it.
//
// REQUIRES: every lane in `runs` has stream and room for `windows` windows.
template <int kFirstBits, class Entry, int kCount, bool kMarking = false, bool kChecked = false>
void StepTogether(const DecodeTables<Entry>& tables, const std::uint8_t* stream, std::size_t size,
                  const std::array<LaneRun*, kCount>& runs, std::ptrdiff_t windows, Ahead& ahead) {
  using W = Windows<kFirstBits, Entry>;
  constexpr unsigned kCountShift = sizeof(Entry) == 8 ? 60 : 30;
  const Entry* entries = tables.entries();
  // In locals, so that they stay in registers.
  std::array<std::uint64_t, kCount> pos;
  std::array<std::uint8_t*, kCount> out;
  for (int k = 0; k < kCount; ++k) {
    pos[k] = runs[k]->lane.pos;
    out[k] = runs[k]->lane.out;
  }
  std::uintptr_t next = ahead.next;
  const std::uintptr_t end = ahead.end;
  bool stopped = false;
  for (; windows > 0 && !stopped; --windows) {
    __builtin_prefetch(reinterpret_cast<const void*>(next), 1);
    next = next < end ? next + 64 : next;
    std::array<std::uint64_t, kCount> base;
    std::array<std::uint64_t, kCount> bits;
#pragma GCC unroll 8
    for (int k = 0; k < kCount; ++k) {
      base[k] = pos[k] >> 3;
      bits[k] = (LoadBigEndian(stream + base[k]) | 1) << (pos[k] & 7);
      // Streams larger than the caches arrive in time: a hint, which never
      // faults, past the stream's end too.
      __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(stream) +
                                                       base[k] + kPrefetchAhead));
    }
#pragma GCC unroll 8
    for (int k = 0; k < kCount; ++k) {
      const std::uint64_t e = entries[bits[k] >> (64 - kFirstBits)];
      const std::uint64_t n = e >> kCountShift;
      if (n == 0) [[unlikely]] {
        // Copies: a reference would keep the lanes out of registers. The
        // second level's code takes at most kMaxSubBits more than a
        // lookup, which the window leaves room for once.
        std::uint64_t b = bits[k];
        std::uint8_t* o = out[k];
        stopped |= W::Second(entries, static_cast<Entry>(e), b, o) == 0;
        bits[k] = b;
        out[k] = o;
      } else {
        StoreSymbols(out[k], static_cast<Entry>(e));
        out[k] += n;
        bits[k] <<= e & 63;
      }
    }
#pragma GCC unroll 8
    for (int j = 1; j < W::kLookups; ++j) {
#pragma GCC unroll 8
      for (int k = 0; k < kCount; ++k) {
        const std::uint64_t e = entries[bits[k] >> (64 - kFirstBits)];
        StoreSymbols(out[k], static_cast<Entry>(e));
        out[k] += e >> kCountShift;
        bits[k] <<= e & 63;
      }
    }
#pragma GCC unroll 8
    for (int k = 0; k < kCount; ++k) {
      pos[k] = base[k] * 8 + static_cast<unsigned>(__builtin_ctzll(bits[k]));
    }
    if constexpr (kMarking) {
      for (int k = 1; k < kCount; ++k) {
        LaneRun& run = *runs[k];
        run.mark[run.marks++] = {pos[k], static_cast<std::uint64_t>(out[k] - run.begin)};
      }
    }
    if constexpr (kChecked) {
      bool over = false;
      for (int k = 0; k < kCount; ++k) over |= pos[k] > runs[k]->last;
      if (over) break;
    }
  }
  ahead.next = next;
  for (int k = 0; k < kCount; ++k) runs[k]->lane = {pos[k], out[k]};
  if (stopped) {
    // Each lane is at the start of a code: the one it stopped at, or where
    // its window left it. One code each through DecodeOne, then the lanes
    // go on.
    for (int k = 0; k < kCount; ++k) {
      runs[k]->on = Resume(tables, stream, size, runs[k]->lane, runs[k]->stop);
    }
  }
}

// The lanes on, all of them or the first `count` of `on`, for as many
// windows as each has left, at most `most`.
template <int kFirstBits, class Entry, int kN, int kCount>
void StepLanes(const DecodeTables<Entry>& tables, const std::uint8_t* stream, std::size_t size,
               const std::array<LaneRun*, kN>& on, int count, std::ptrdiff_t most, Ahead& ahead) {
  if constexpr (kCount > 1) {
    if (count < kCount) {
      return StepLanes<kFirstBits, Entry, kN, kCount - 1>(tables, stream, size, on, count, most,
                                                          ahead);
    }
  }
  std::array<LaneRun*, kCount> runs;
  for (int k = 0; k < kCount; ++k) runs[k] = on[k];
  StepTogether<kFirstBits, Entry, kCount>(
      tables, stream, size, runs, WindowsLeft<kFirstBits, Entry, kCount>(runs, most), ahead);
}

// The lanes of a round, all at once: their first kMarks windows, noting
// where those of every lane but the first end (a call per window, or with
// kSmall in the loop itself, whose registers then hold four lanes only),
// then as many as they have left, fewer lanes as they stop.
template <int kFirstBits, class Entry, int kN, bool kSmall>
void RunLanes(const DecodeTables<Entry>& tables, const std::uint8_t* stream, std::size_t size,
              std::array<LaneRun, kN>& runs, Ahead ahead) {
  for (int w = 0;; ++w) {
    std::array<LaneRun*, kN> on;
    int count = 0;
    for (LaneRun& run : runs) {
      if (HasWindow<kFirstBits, Entry>(run)) on[count++] = &run;
    }
    if (count == 0) return;
    const bool marking = w < kMarks;
    if (kSmall && w == 0 && count == kN) {
      StepTogether<kFirstBits, Entry, kN, true>(
          tables, stream, size, on, WindowsLeft<kFirstBits, Entry, kN>(on, kMarks), ahead);
      w = kMarks - 1;
    } else {
      StepLanes<kFirstBits, Entry, kN, kN>(tables, stream, size, on, count,
                                           marking ? 1 : PTRDIFF_MAX, ahead);
      if (!marking) continue;
      for (int k = 1; k < kN; ++k) {
        LaneRun& run = runs[k];
        if (run.on) {
          run.mark[run.marks++] = {run.lane.pos,
                                   static_cast<std::uint64_t>(run.lane.out - run.begin)};
        }
      }
    }
    if (w + 1 < kMarks) continue;
    // Each lane goes on past the next one's start, up to about the middle
    // of its marks: by then the two are nearly always in step, and the
    // lane meets one of them within a few codes.
    for (int k = 0; k + 1 < kN; ++k) {
      const LaneRun& after = runs[k + 1];
      if (after.marks > kMarks / 2) {
        runs[k].last = std::max(runs[k].last, after.mark[kMarks / 2].pos - kWindowBits);
      }
    }
    if constexpr (kSmall) {
      // Few windows each: all lanes at once until one of them ends,
      // testing where they are after each window, rather than a call for
      // each time the windows that they surely have run out.
      count = 0;
      for (LaneRun& run : runs) {
        if (HasWindow<kFirstBits, Entry>(run)) on[count++] = &run;
      }
      if (count == kN) {
        std::ptrdiff_t room = PTRDIFF_MAX;
        for (const LaneRun* run : on) {
          room = std::min(room, (run->end - run->lane.out) / Windows<kFirstBits, Entry>::kRoom);
        }
        StepTogether<kFirstBits, Entry, kN, false, true>(tables, stream, size, on, room, ahead);
      }
    }
  }
}

// The one code at `pos` through the first level, restored into `byte`;
// false, with nothing changed, for a code that the first level does not
// restore, or fewer than 8 stream bytes from pos / 8 on.
template <int kFirstBits, class Entry>
bool StepCode(const DecodeTables<Entry>& tables, const std::uint8_t* stream, std::size_t size,
              std::uint64_t& pos, std::uint8_t& byte) {
  if (size < 8 || pos > LastStart(size)) return false;
  const std::uint64_t window = LoadBigEndian(stream + (pos >> 3)) << (pos & 7);
  const Entry e = tables.entries()[window >> (64 - kFirstBits)];
  if (Count(e) == 0) return false;
  byte = FirstSymbol(e);
  pos += tables.FirstCodeBits(e, window);
  return true;
}

// Codes fall in step by themselves: a decoder started anywhere in the
// stream soon ends its codes where the one started at the beginning ends
// them. So a round splits the stream ahead into kLanes lanes (kSmallLanes
// with kSmall), decoded at once from byte boundaries (where all code
// lengths are multiples of 8, only those fall in step). The first lane
// restores into `out`, the others into `scratch`, lane_room bytes each.
// Each lane decodes a little past the next one's start; then the first goes
// on one code at a time until it ends a code where the next lane noted
// one: from there on, both decoded the same codes, and the next lane's
// bytes from that code on follow. A lane never met is decoded again, by
// the first one going on.
//
// Pre: `pos` is at the start of a code, `n` bytes restored.
// Post: `pos` and `n` advanced over whole codes, exactly as one decoder
// would have, up to a code that restores no byte at the latest.
template <int kFirstBits, class Entry, bool kSmall = false>
void DecodeInLanes(const DecodeTables<Entry>& tables, const LaneShape& shape, std::uint8_t* scratch,
                   double bytes_per_bit, const std::uint8_t* stream, std::size_t size,
                   std::uint8_t* out, std::uint64_t capacity, std::uint64_t& pos,
                   std::uint64_t& n) {
  constexpr int kN = kSmall ? kSmallLanes : kLanes;
  if (size < 8) return;
  const std::uint64_t end = LastStart(size);
  const double rate = std::max(bytes_per_bit, 1e-9);
  while (pos < end && n < capacity) {
    // Lanes whose bytes fill about half their room at the whole stream's
    // rate, and no more than `capacity` takes.
    const std::uint64_t span = std::min<std::uint64_t>(
        {(end - pos) / kN,
         static_cast<std::uint64_t>(static_cast<double>(shape.lane_room / 2) / rate),
         static_cast<std::uint64_t>(static_cast<double>((capacity - n) / kN) / rate)});
    // A lane holds a few windows at least: it stops one short of the next.
    if (span < std::max(shape.least_span, 4 * kWindowBits)) return;
    std::array<std::uint64_t, kN + 1> starts;
    starts[0] = pos;
    for (int k = 1; k < kN; ++k) starts[k] = (pos + k * span) / 8 * 8;
    starts[kN] = pos + kN * span;
    std::array<LaneRun, kN> runs;
    for (int k = 0; k < kN; ++k) {
      LaneRun& run = runs[k];
      run.begin = k == 0 ? out + n : scratch + (k - 1) * shape.lane_room;
      run.end = k == 0 ? out + capacity : run.begin + shape.lane_room;
      run.lane = {starts[k], run.begin};
      // A lane stops a window short of the next one's start.
      run.last = k + 1 < kN ? starts[k + 1] - kWindowBits : starts[k + 1];
    }
    // The lanes after the first are copied behind it: about where the
    // rate says its bytes end, up to where theirs do.
    const auto at = reinterpret_cast<std::uintptr_t>(out + n);
    const double lane_bytes = static_cast<double>(span) * rate;
    RunLanes<kFirstBits, Entry, kN, kSmall>(
        tables, stream, size, runs,
        {at + static_cast<std::uintptr_t>(lane_bytes) / 64 * 64,
         at + static_cast<std::uintptr_t>(
                  std::min(lane_bytes * kN, static_cast<double>(capacity - n)))});

    const std::uint64_t from = pos;
    pos = runs[0].stop;
    n = static_cast<std::uint64_t>(runs[0].lane.out - out);
    for (int k = 1; k < kN; ++k) {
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
        if (!StepCode<kFirstBits>(tables, stream, size, pos, out[n])) {
          const Code code = tables.DecodeOne(stream, size, pos);
          if (code.outcome != Outcome::kSymbol) return;
          out[n] = code.symbol;
          pos += code.bits;
        }
        ++n;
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

#endif  // ZEP_CODEC_DECOMPRESS_LANES_H_
