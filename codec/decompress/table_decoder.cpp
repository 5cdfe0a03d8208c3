// SPDX-License-Identifier: MIT
#include "codec/decompress/table_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "codec/decompress/lanes.h"
#include "codec/decompress/tables.h"
#include "codec/decompress/windows.h"
#include "codec/io/processor.h"

namespace hfm {
namespace {

using namespace decoding;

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

// With kSmall, for the one layout of small streams: their lanes hold few
// windows, which they note as they go rather than one call each. The two
// are apart so that neither loop shares its registers with the other's.
template <int kFirstBits, class Entry, bool kSmall = false>
void Decode(const DecodeTables<Entry>& tables, const LaneShape* lanes, std::uint8_t* scratch,
            double bytes_per_bit, const std::uint8_t* stream, std::size_t size, std::uint8_t* out,
            std::uint64_t capacity, std::uint64_t& pos, std::uint64_t& n) {
  if (lanes != nullptr) {
    DecodeInLanes<kFirstBits, Entry, kSmall>(tables, *lanes, scratch, bytes_per_bit, stream, size,
                                             out, capacity, pos, n);
  }
  DecodeWindows<kFirstBits, Entry>(tables, stream, size, out, capacity, pos, n);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same, every loop compiled for shifts by a register that need neither
// the count in CL nor a copy of their operand: most of a lookup's
// instructions are shifts.
template <int kFirstBits, class Entry, bool kSmall = false>
__attribute__((target("bmi,bmi2"), flatten)) void DecodeShifting(
    const DecodeTables<Entry>& tables, const LaneShape* lanes, std::uint8_t* scratch,
    double bytes_per_bit, const std::uint8_t* stream, std::size_t size, std::uint8_t* out,
    std::uint64_t capacity, std::uint64_t& pos, std::uint64_t& n) {
  Decode<kFirstBits, Entry, kSmall>(tables, lanes, scratch, bytes_per_bit, stream, size, out,
                                    capacity, pos, n);
}

bool CanShift() {
  static const bool can = CanShiftBits();
  return can;
}
#else
template <int kFirstBits, class Entry, bool kSmall = false>
constexpr auto DecodeShifting = Decode<kFirstBits, Entry, kSmall>;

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
        lanes(Fitted(shape, capacity)),
        // Lanes only where at least one round fits.
        in_lanes(std::uint64_t{stream_size} * 8 >= kLanes * shape.least_span),
        small(stream_size < kSmallStream),
        bytes_per_bit(static_cast<double>(capacity) / (8.0 * static_cast<double>(stream_size))) {}

  ~Tables() {
    // Kept for the next decoder under the same tables, if any may come.
    if (scratch && built.use_count() > 1) built->GiveRoom(std::move(scratch), RoomSize());
  }
  Tables(const Tables&) = delete;
  Tables& operator=(const Tables&) = delete;

  std::size_t RoomSize() const { return (kLanes - 1) * lanes.lane_room; }

  // Rooms no larger than a small output needs: each lane restores about
  // its share of it, and a round fills half a room at that rate. A small
  // file then touches no more memory than it restores.
  static LaneShape Fitted(LaneShape shape, std::uint64_t capacity) {
    const std::uint64_t need = (capacity / 2 + 4095) / 4096 * 4096;
    if (need < shape.lane_room) shape.lane_room = static_cast<std::size_t>(need);
    return shape;
  }

  // The lanes' room, taken on their first use.
  std::uint8_t* Scratch() {
    if (!scratch) scratch = built->TakeRoom(RoomSize());
    return scratch.get();
  }

  std::shared_ptr<const Built> built;
  LaneShape lanes;
  bool in_lanes;
  bool small;  // in the layout of small streams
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
      if (tables_->small) {
        constexpr Layout kSmall = sizeof(Entry) == 4 ? kSmallLayout : kSmallShortLayout;
        if (tables.first_bits() == kSmall.first_bits) {
          run(shifting ? DecodeShifting<kSmall.first_bits, Entry, true>
                       : Decode<kSmall.first_bits, Entry, true>);
          left_tree_ = DecodeLast(tables, stream_, stream_size_, out, capacity, pos_, n);
          return;
        }
      }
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
