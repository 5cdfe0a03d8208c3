// SPDX-License-Identifier: MIT
// Bit order: the stream is read from bit 7 of each byte down to bit 0; a
// lane's 64-bit window holds its next bits from bit 63 down.
#include "codec/decompress/table_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "codec/decompress/tables.h"

namespace hfm {
namespace {

using decoding::Code;
using decoding::DecodeTables;
using decoding::Outcome;
using decoding::Trie;

// Lanes decoding one stream at once, their lookups overlapping in one loop.
constexpr int kLanes = 4;
// Code ends noted at the start of a lane, to find where the lane before it
// meets it: codes fall in step within a few dozen bits.
constexpr int kMarks = 16;

// One decoder's place in the stream and in the output.
struct Lane {
  std::uint64_t pos;  // the bit of the next code
  std::uint8_t* out;  // where the next restored byte goes
};

// A lane alone: `count` stream bits from bit 63 of `bits` down, then zeros
// or stream bits again; a refill ORs 8 bytes in behind the valid bits.
struct CarriedLane {
  const std::uint8_t* next;  // the first stream byte not wholly in `bits`
  std::uint64_t bits;
  unsigned count;
  std::uint8_t* out;

  // REQUIRES: 8 stream bytes from byte pos / 8 on.
  static CarriedLane At(const std::uint8_t* stream, std::uint64_t pos, std::uint8_t* out) {
    const std::uint8_t* at = stream + (pos >> 3);
    return {at + 7, decoding::LoadBigEndian(at) << (pos & 7), 56 - static_cast<unsigned>(pos & 7),
            out};
  }

  std::uint64_t Pos(const std::uint8_t* stream) const {
    return static_cast<std::uint64_t>(next - stream) * 8 - count;
  }
};

// The most bits one window takes.
constexpr std::uint64_t kWindowBits = 56;

template <int kFirstBits, class Entry>
struct Windows {
  // A load leaves at least 57 bits. Each lookup takes at most kFirstBits,
  // and the last one still finds the kFirstBits + kMaxSubBits that a second
  // level needs.
  static constexpr int kLookups =
      std::min<int>(7, (kWindowBits - decoding::kMaxSubBits) / kFirstBits);
  // The most one window stores.
  static constexpr std::ptrdiff_t kRoom = 8 * kLookups;

  // One load of the stream, then up to kLookups lookups. Only the place is
  // kept from one window to the next, which keeps a lane to two registers.
  // REQUIRES: 8 stream bytes from byte lane.pos / 8 on, kRoom bytes of room
  // at lane.out.
  // False, with the lane at the start of the code, on a code that neither
  // level restores.
  static bool Step(const Entry* entries, const std::uint8_t* stream, Lane& lane) {
    using namespace decoding;
    std::uint64_t bits = LoadBigEndian(stream + (lane.pos >> 3)) << (lane.pos & 7);
    // The entries summed whole: their low six bits add up to the bits taken
    // (56 at most, no carry out of them), known as soon as the last entry
    // is, without waiting on its shift.
    std::uint64_t taken = 0;
    bool restored = true;
    for (int j = 0; j < kLookups; ++j) {
      const Entry e = entries[bits >> (64 - kFirstBits)];
      if (Count(e) == 0) [[unlikely]] {
        restored = false;
        if (Kind(e) == kSubtable) {
          const Entry sub = entries[Index(e) + ((bits << kFirstBits) >> (64 - Depth(e)))];
          if (Count(sub) != 0) {
            *lane.out++ = FirstSymbol(sub);
            taken += Bits(sub);
            restored = true;
          }
        }
        break;
      }
      StoreSymbols(lane.out, e);
      lane.out += Count(e);
      // The consumed bits are the entry's low six bits: nothing between
      // the load and the shift that the next lookup waits for.
      bits <<= e & 63;
      taken += e;
    }
    lane.pos += taken & 63;
    return restored;
  }

  // The same for a lane alone, whose bits go on from one window to the
  // next: its loads of the stream then wait on nothing.
  // REQUIRES: 8 stream bytes at lane.next, kRoom bytes of room at lane.out.
  static bool StepCarried(const Entry* entries, struct CarriedLane& lane);
};

template <int kFirstBits, class Entry>
bool Windows<kFirstBits, Entry>::StepCarried(const Entry* entries, CarriedLane& lane) {
  using namespace decoding;
  lane.bits |= LoadBigEndian(lane.next) >> lane.count;
  lane.next += (63 - lane.count) >> 3;
  lane.count |= 56;
  // The bits taken summed as in Step: one addition a lookup.
  std::uint64_t taken = 0;
  bool restored = true;
  for (int j = 0; j < kLookups; ++j) {
    const Entry e = entries[lane.bits >> (64 - kFirstBits)];
    if (Count(e) == 0) [[unlikely]] {
      restored = false;
      if (Kind(e) == kSubtable) {
        const Entry sub = entries[Index(e) + ((lane.bits << kFirstBits) >> (64 - Depth(e)))];
        if (Count(sub) != 0) {
          *lane.out++ = FirstSymbol(sub);
          lane.bits <<= Bits(sub);
          taken += Bits(sub);
          restored = true;
        }
      }
      break;
    }
    StoreSymbols(lane.out, e);
    lane.out += Count(e);
    lane.bits <<= e & 63;
    taken += e;
  }
  lane.count -= taken & 63;
  return restored;
}

// The last bit a lane may start a window at: 8 stream bytes on from it.
inline std::uint64_t LastStart(std::size_t size) { return std::uint64_t{size - 8} * 8 + 7; }

// The code at which Step stopped `lane`, through DecodeOne. True when the
// lane goes on; false when it stops, at `stop`: the code did not restore a
// byte, or fewer than 8 stream bytes remain after it.
template <class Entry>
bool Resume(const DecodeTables<Entry>& tables, const std::uint8_t* stream, std::size_t size,
            Lane& lane, std::uint64_t& stop) {
  stop = lane.pos;
  const Code code = tables.DecodeOne(stream, size, stop);
  if (code.outcome != Outcome::kSymbol) return false;
  *lane.out++ = code.symbol;
  stop += code.bits;
  lane.pos = stop;
  return stop <= LastStart(size);
}

// Pre: `pos` is at the start of a code, `n` bytes restored.
// Post: `pos` and `n` advanced over whole codes as far as 8 stream bytes and
// the room of a window remain, up to a code that restores no byte, and no
// further than the stream's byte `until` / 8.
template <int kFirstBits, class Entry>
void DecodeWindows(const DecodeTables<Entry>& tables, const std::uint8_t* stream, std::size_t size,
                   std::uint8_t* out, std::uint64_t capacity, std::uint64_t& pos, std::uint64_t& n,
                   std::uint64_t until = UINT64_MAX) {
  using W = Windows<kFirstBits, Entry>;
  if (size < 8 || pos > std::min(LastStart(size), until)) return;
  const std::uint8_t* const last = stream + std::min<std::uint64_t>(size - 8, until >> 3);
  std::uint8_t* const end = out + capacity;
  CarriedLane lane = CarriedLane::At(stream, pos, out + n);
  for (;;) {
    // Windows the lane surely has stream and room for: a refill takes at
    // most 7 bytes. The last few go one by one.
    std::ptrdiff_t windows = std::min((last - lane.next) / 7, (end - lane.out) / W::kRoom);
    if (windows <= 0) {
      windows = lane.next <= last && end - lane.out >= W::kRoom ? 1 : 0;
    }
    if (windows == 0) {
      pos = lane.Pos(stream);
      break;
    }
    bool stopped = false;
    for (; windows > 0; --windows) {
      if (!W::StepCarried(tables.entries(), lane)) {
        stopped = true;
        break;
      }
    }
    if (stopped) {
      // The code that Step stopped at, through DecodeOne.
      pos = lane.Pos(stream);
      const Code code = tables.DecodeOne(stream, size, pos);
      if (code.outcome != Outcome::kSymbol) break;
      *lane.out++ = code.symbol;
      pos += code.bits;
      if (pos > std::min(LastStart(size), until)) break;
      lane = CarriedLane::At(stream, pos, lane.out);
    }
  }
  n = static_cast<std::uint64_t>(lane.out - out);
}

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

// The last codes: the stream's last bytes and the bytes before the limit,
// one code at a time but still by table, every bound checked. True when a
// code left the tree.
template <class Entry>
bool DecodeLast(const DecodeTables<Entry>& tables, const std::uint8_t* stream, std::size_t size,
                std::uint8_t* out, std::uint64_t limit, std::uint64_t& pos, std::uint64_t& n) {
  using namespace decoding;
  const Entry* entries = tables.entries();
  const unsigned shift = 64 - static_cast<unsigned>(tables.first_bits());
  const std::uint64_t end = std::uint64_t{size} * 8;
  while (n < limit && pos < end) {
    // Codes that end within the window's sure bits and the stream.
    std::uint64_t window = LoadWindow(stream, size, pos);
    const std::uint64_t sure = std::min<std::uint64_t>(64 - (pos & 7), end - pos);
    std::uint64_t used = 0;
    while (n < limit) {
      const Entry e = entries[window >> shift];
      if (Count(e) == 0) break;
      unsigned bits = Bits(e);
      unsigned count = Count(e);
      if (used + bits > sure || n + count > limit) {
        // Only the entry's first code, if that fits.
        bits = tables.FirstCodeBits(e, window);
        if (used + bits > sure) break;
        count = 1;
      }
      for (unsigned i = 0; i < count; ++i) {
        out[n++] = static_cast<std::uint8_t>(e >> (SymbolShift(e) + 8 * i));
      }
      window <<= bits;
      used += bits;
    }
    pos += used;
    if (used != 0) continue;
    // A code that the first level does not restore, or that the stream cuts.
    const Code code = tables.DecodeOne(stream, size, pos);
    if (code.outcome == Outcome::kRanOut) break;
    if (code.outcome == Outcome::kLeftTree) return true;
    out[n++] = code.symbol;
    pos += code.bits;
  }
  return false;
}

template <int kFirstBits, class Entry>
void Decode(const DecodeTables<Entry>& tables, const LaneShape* lanes, std::uint8_t* scratch,
            double bytes_per_bit, const std::uint8_t* stream, std::size_t size, std::uint8_t* out,
            std::uint64_t capacity, std::uint64_t& pos, std::uint64_t& n) {
  if (lanes != nullptr) {
    DecodeInLanes<kFirstBits, Entry>(tables, *lanes, scratch, bytes_per_bit, stream, size, out,
                                     capacity, pos, n);
  }
  DecodeWindows<kFirstBits, Entry>(tables, stream, size, out, capacity, pos, n);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same, every loop compiled for shifts by a register that need neither
// the count in CL nor a copy of their operand: most of a lookup's
// instructions are shifts.
template <int kFirstBits, class Entry>
__attribute__((target("bmi,bmi2"), flatten)) void DecodeShifting(
    const DecodeTables<Entry>& tables, const LaneShape* lanes, std::uint8_t* scratch,
    double bytes_per_bit, const std::uint8_t* stream, std::size_t size, std::uint8_t* out,
    std::uint64_t capacity, std::uint64_t& pos, std::uint64_t& n) {
  Decode<kFirstBits, Entry>(tables, lanes, scratch, bytes_per_bit, stream, size, out, capacity, pos,
                            n);
}

bool CanShift() {
  static const bool can = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  return can;
}
#else
template <int kFirstBits, class Entry>
constexpr auto DecodeShifting = Decode<kFirstBits, Entry>;

bool CanShift() { return false; }
#endif

}  // namespace

// What decoders under one tree share: the tables, built once and read only,
// and the lanes' rooms that decoders gone left for the next ones.
struct TableDecoder::Built {
  Built(const THuffNode* root, bool single_value, std::size_t stream_size, std::uint64_t capacity)
      : trie(root, single_value), one_byte_per_bit(trie.OneBytePerBit(symbol)) {
    if (!one_byte_per_bit) {
      const decoding::Layout layout = decoding::ChooseLayout(trie, stream_size, capacity);
      if (layout.narrow) {
        narrow.emplace(trie, layout);
      } else {
        wide.emplace(trie, layout);
      }
    }
  }

  // Decoders made one after another (a lane each) then touch no new memory.
  std::unique_ptr<std::uint8_t[]> TakeRoom(std::size_t size) const {
    const std::lock_guard<std::mutex> lock(mutex);
    for (auto& [room_size, room] : rooms) {
      if (room && room_size >= size) return std::move(room);
    }
    return std::make_unique_for_overwrite<std::uint8_t[]>(size);
  }
  // Never throws: a room that finds no place is freed.
  void GiveRoom(std::unique_ptr<std::uint8_t[]> room, std::size_t size) const noexcept {
    const std::lock_guard<std::mutex> lock(mutex);
    for (auto& [room_size, spare] : rooms) {
      if (!spare) {
        spare = std::move(room);
        room_size = size;
        return;
      }
    }
    try {
      rooms.emplace_back(size, std::move(room));
    } catch (const std::bad_alloc&) {
    }
  }

  Trie trie;
  std::uint8_t symbol = 0;
  bool one_byte_per_bit;
  // One of them, none for one byte per bit.
  std::optional<DecodeTables<std::uint64_t>> wide;
  std::optional<DecodeTables<std::uint32_t>> narrow;
  mutable std::mutex mutex;
  mutable std::vector<std::pair<std::size_t, std::unique_ptr<std::uint8_t[]>>> rooms;
};

struct TableDecoder::Tables {
  Tables(std::shared_ptr<const Built> shared, std::size_t stream_size, std::uint64_t capacity,
         const LaneShape& shape)
      : built(std::move(shared)),
        lanes(shape),
        // Lanes only where at least one round fits.
        in_lanes(std::uint64_t{stream_size} * 8 >= kLanes * shape.least_span),
        bytes_per_bit(static_cast<double>(capacity) / (8.0 * static_cast<double>(stream_size))) {}

  ~Tables() {
    if (scratch) built->GiveRoom(std::move(scratch), RoomSize());
  }
  Tables(const Tables&) = delete;
  Tables& operator=(const Tables&) = delete;

  std::size_t RoomSize() const { return (kLanes - 1) * lanes.lane_room; }

  // The lanes' room, taken on their first use.
  std::uint8_t* Scratch() {
    if (!scratch) scratch = built->TakeRoom(RoomSize());
    return scratch.get();
  }

  std::shared_ptr<const Built> built;
  LaneShape lanes;
  bool in_lanes;
  double bytes_per_bit;
  std::unique_ptr<std::uint8_t[]> scratch;
};

TableDecoder::TableDecoder(const THuffNode* root, bool single_value, const std::uint8_t* stream,
                           std::size_t stream_size, std::uint64_t limit, const LaneShape& lanes)
    : TableDecoder(root, single_value, stream_size, limit, lanes) {
  Feed(stream, stream_size, true);
}

TableDecoder::TableDecoder(const THuffNode* root, bool single_value, std::size_t stream_size,
                           std::uint64_t limit, const LaneShape& lanes)
    : TableDecoder(nullptr, root, single_value, stream_size, limit, lanes) {}

TableDecoder::TableDecoder(const TableDecoder& model, std::size_t stream_size, std::uint64_t limit,
                           const LaneShape& lanes)
    : TableDecoder(model.tables_ ? model.tables_->built : nullptr, model.root_, model.single_value_,
                   stream_size, limit, lanes) {}

TableDecoder::TableDecoder(std::shared_ptr<const Built> built, const THuffNode* root,
                           bool single_value, std::size_t stream_size, std::uint64_t limit,
                           const LaneShape& lanes)
    // Every code takes at least one bit.
    : root_(root),
      single_value_(single_value),
      capacity_(std::min<std::uint64_t>(limit, std::uint64_t{stream_size} * 8)) {
  if (capacity_ == 0) {
    finished_ = true;
    starved_ = false;
    return;
  }
  if (!built) built = std::make_shared<const Built>(root, single_value, stream_size, capacity_);
  tables_ = std::make_unique<Tables>(std::move(built), stream_size, capacity_, lanes);
}

TableDecoder::~TableDecoder() = default;

void TableDecoder::Feed(const std::uint8_t* piece, std::size_t size, bool last) {
  stream_ = piece;
  stream_size_ = size;
  last_ = last;
  // The unused bytes now come first: only the bit within the first remains.
  pos_ &= 7;
  starved_ = false;
}

std::size_t TableDecoder::Next(std::uint8_t* out, std::size_t room) {
  if (finished_ || starved_) return 0;
  const std::uint64_t capacity = std::min<std::uint64_t>(room, capacity_ - restored_);
  std::uint64_t n = 0;
  const Built& built = *tables_->built;
  if (built.one_byte_per_bit) {
    // Every bit is a byte, whatever its value; the bits are still used up,
    // so that the stream's end bounds the bytes even where its size was
    // not known in advance (a pipe).
    n = std::min<std::uint64_t>(capacity, std::uint64_t{stream_size_} * 8 - pos_);
    std::memset(out, built.symbol, n);
    pos_ += n;
  } else {
    const bool in_lanes = tables_->in_lanes && std::uint64_t{stream_size_} * 8 - pos_ >=
                                                   kLanes * tables_->lanes.least_span;
    std::uint8_t* scratch = in_lanes ? tables_->Scratch() : nullptr;
    const auto decode = [&]<class Entry>(const DecodeTables<Entry>& tables) {
      const auto run = [&](auto decoder) {
        decoder(tables, in_lanes ? &tables_->lanes : nullptr, scratch, tables_->bytes_per_bit,
                stream_, stream_size_, out, capacity, pos_, n);
      };
      const bool shifting = CanShift();
      switch (tables.first_bits()) {
        case 8:
          run(shifting ? DecodeShifting<8, Entry> : Decode<8, Entry>);
          break;
        case 9:
          run(shifting ? DecodeShifting<9, Entry> : Decode<9, Entry>);
          break;
        case 10:
          run(shifting ? DecodeShifting<10, Entry> : Decode<10, Entry>);
          break;
        case 11:
          run(shifting ? DecodeShifting<11, Entry> : Decode<11, Entry>);
          break;
        default:
          run(shifting ? DecodeShifting<12, Entry> : Decode<12, Entry>);
          break;
      }
      // A code cut by the piece's end ends this piece's codes, just as one
      // cut by the stream's end ends the stream's.
      left_tree_ = DecodeLast(tables, stream_, stream_size_, out, capacity, pos_, n);
    };
    if (built.narrow) {
      decode(*built.narrow);
    } else {
      decode(*built.wide);
    }
  }
  restored_ += n;
  // Short of the room only when the piece ran out or a code left the tree.
  const bool ran_out = !left_tree_ && n < capacity;
  finished_ = left_tree_ || restored_ == capacity_ || (ran_out && last_);
  starved_ = !finished_ && ran_out;
  return static_cast<std::size_t>(n);
}

DecodeResult DecodeByTable(const THuffNode* root, bool single_value, const std::uint8_t* stream,
                           std::size_t stream_size, std::uint8_t* out, std::uint64_t limit) {
  return DecodeByTable(root, single_value, stream, stream_size, out, limit, LaneShape{});
}

DecodeResult DecodeByTable(const THuffNode* root, bool single_value, const std::uint8_t* stream,
                           std::size_t stream_size, std::uint8_t* out, std::uint64_t limit,
                           const LaneShape& lanes) {
  TableDecoder decoder(root, single_value, stream, stream_size, limit, lanes);
  decoder.Next(out, static_cast<std::size_t>(
                        std::min<std::uint64_t>(limit, std::uint64_t{stream_size} * 8)));
  return {decoder.restored(), decoder.left_tree()};
}

}  // namespace hfm
