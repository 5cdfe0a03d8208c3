// SPDX-License-Identifier: MIT
// Bit order: the stream is read from bit 7 of each byte down to bit 0; a
// lane's 64-bit window holds its next bits from bit 63 down.
#include "codec/kernels/decode_table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "codec/kernels/decode_trie.h"

namespace hfm {
namespace {

using decoding::Code;
using decoding::DecodeTables;
using decoding::Outcome;
using decoding::Trie;

// Below this, the second half's head start and the move of its bytes cost
// more than the overlap of the two halves saves.
constexpr std::size_t kTwoHalvesFrom = std::size_t{256} << 10;
// The least stream, in bytes, for each of the two halves of one call.
constexpr std::size_t kHalfFrom = std::size_t{32} << 10;
// Code ends of the second half kept to find where the halves meet: codes
// fall in step within a few dozen codes.
constexpr std::size_t kMarks = 1024;

// One decoder's place in the stream and in the output.
struct Lane {
  const std::uint8_t* next;  // the first stream byte not wholly in `bits`
  // `count` stream bits from bit 63 down, then zeros or stream bits again:
  // a refill ORs 8 bytes in behind the valid bits, which keeps the chain
  // from one lookup to the next short.
  std::uint64_t bits;
  unsigned count;
  std::uint8_t* out;  // where the next restored byte goes

  // REQUIRES: 8 stream bytes from byte pos / 8 on.
  static Lane At(const std::uint8_t* stream, std::uint64_t pos, std::uint8_t* out) {
    const std::uint8_t* at = stream + (pos >> 3);
    return {at + 7, decoding::LoadBigEndian(at) << (pos & 7), 56 - static_cast<unsigned>(pos & 7),
            out};
  }

  std::uint64_t Pos(const std::uint8_t* stream) const {
    return static_cast<std::uint64_t>(next - stream) * 8 - count;
  }
};

template <int kFirstBits>
struct Windows {
  // A refill leaves at least 56 bits. Each lookup takes at most kFirstBits,
  // and the last one still finds the kFirstBits + kMaxSubBits that a second
  // level needs.
  static constexpr int kLookups = std::min(7, (56 - decoding::kMaxSubBits) / kFirstBits);
  // The most one window stores.
  static constexpr std::ptrdiff_t kRoom = 8 * kLookups;

  // One refill, then up to kLookups lookups.
  // REQUIRES: 8 stream bytes at lane.next, kRoom bytes of room at lane.out.
  // False, with the lane at the start of the code, on a code that neither
  // level restores.
  static bool Step(const std::uint64_t* entries, Lane& lane) {
    using namespace decoding;
    lane.bits |= LoadBigEndian(lane.next) >> lane.count;
    lane.next += (63 - lane.count) >> 3;
    lane.count |= 56;
    for (int j = 0; j < kLookups; ++j) {
      std::uint64_t e = entries[lane.bits >> (64 - kFirstBits)];
      if (Count(e) == 0) {
        if (Kind(e) != kSubtable) return false;
        e = entries[Index(e) + ((lane.bits << kFirstBits) >> (64 - Depth(e)))];
        if (Count(e) == 0) return false;
        *lane.out++ = FirstSymbol(e);
        lane.bits <<= Bits(e);
        lane.count -= Bits(e);
        return true;
      }
      StoreSymbols(lane.out, e >> 16);
      lane.out += Count(e);
      lane.bits <<= Bits(e) & 63;
      lane.count -= Bits(e);
    }
    return true;
  }
};

// The code at which Step stopped `lane`, through DecodeOne. True when the
// lane goes on; false when it stops, at `stop`: the code did not restore a
// byte, or fewer than 8 stream bytes remain after it.
bool Resume(const DecodeTables& tables, const std::uint8_t* stream, std::size_t size, Lane& lane,
            std::uint64_t& stop) {
  stop = lane.Pos(stream);
  const Code code = tables.DecodeOne(stream, size, stop);
  if (code.outcome != Outcome::kSymbol) return false;
  *lane.out++ = code.symbol;
  stop += code.bits;
  if ((stop >> 3) > size - 8) return false;
  lane = Lane::At(stream, stop, lane.out);
  return true;
}

// Pre: `pos` is at the start of a code, `n` bytes restored.
// Post: `pos` and `n` advanced over whole codes as far as 8 stream bytes and
// the room of a window remain, and up to a code that restores no byte.
template <int kFirstBits>
void DecodeWindows(const DecodeTables& tables, const std::uint8_t* stream, std::size_t size,
                   std::uint8_t* out, std::uint64_t capacity, std::uint64_t& pos,
                   std::uint64_t& n) {
  using W = Windows<kFirstBits>;
  if (size < 8 || (pos >> 3) > size - 8) return;
  const std::uint8_t* const last = stream + size - 8;
  std::uint8_t* const end = out + capacity;
  Lane lane = Lane::At(stream, pos, out + n);
  for (bool on = true; on;) {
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
    for (; windows > 0; --windows) {
      if (!W::Step(tables.entries(), lane)) {
        on = Resume(tables, stream, size, lane, pos);
        break;
      }
    }
  }
  n = static_cast<std::uint64_t>(lane.out - out);
}

// Codes fall in step by themselves: a decoder started in the middle of the
// stream soon ends its codes where the one started at the beginning ends
// them. Both run in one loop, so that the lookups of one wait while the
// other's go on; the second half's bytes, stored at a guess of where they
// begin, then move to where the first half ends. The halves are those of
// the bytes this call is to restore: the rest of the stream, or about what
// `capacity` takes at `bytes_per_bit`, the whole stream's rate.
//
// Pre: `pos` is at the start of a code and `n` is 0; no bit leaves the trie.
// Post: `pos` and `n` advanced over whole codes, exactly as one decoder
// would have; `pos` only as far as the first half went when the halves did
// not meet.
template <int kFirstBits>
void DecodeTwoHalves(const DecodeTables& tables, const std::uint8_t* stream, std::size_t size,
                     std::uint8_t* out, std::uint64_t capacity, double bytes_per_bit,
                     std::uint64_t& pos, std::uint64_t& n) {
  using W = Windows<kFirstBits>;
  const std::uint64_t* entries = tables.entries();
  if (size < 8 || (pos >> 3) > size - 8) return;
  const std::uint64_t span = std::min<std::uint64_t>(
      (std::uint64_t{size} * 8 - pos) / 2,
      static_cast<std::uint64_t>(static_cast<double>(capacity / 2) / bytes_per_bit));
  if (span < kHalfFrom * 8) return;
  // On a byte boundary: where all code lengths are multiples of 8, only a
  // start on one falls in step.
  const std::uint64_t middle = (pos + span) / 8 * 8;
  // The bytes of the first half, estimated at the whole stream's rate, with
  // a margin: if the guess is short, the first half stops there and goes on
  // alone.
  const auto expected = static_cast<std::uint64_t>(static_cast<double>(span) * bytes_per_bit);
  const std::uint64_t second_at = expected + expected / 32 + 4096;
  if (second_at + kMarks + 2 * W::kRoom > capacity) return;

  // The second half's first codes one at a time, noting where each ends.
  std::array<std::uint32_t, kMarks> ends;
  std::uint64_t pos_b = middle;
  std::uint8_t* out_b = out + second_at;
  for (std::uint32_t& end : ends) {
    const Code code = tables.DecodeOne(stream, size, pos_b);
    if (code.outcome != Outcome::kSymbol) return;
    *out_b++ = code.symbol;
    pos_b += code.bits;
    end = static_cast<std::uint32_t>(pos_b - middle);
  }
  if ((pos_b >> 3) > size - 8) return;

  const std::uint8_t* const a_last = stream + middle / 8;
  const std::uint8_t* const b_last = stream + size - 8;
  std::uint8_t* const a_end = out + second_at;
  std::uint8_t* const b_end = out + capacity;
  Lane a = Lane::At(stream, pos, out);
  Lane b = Lane::At(stream, pos_b, out_b);
  std::uint64_t a_stop = 0;
  std::uint64_t b_stop = 0;
  bool a_on = true;
  bool b_on = true;
  while (a_on && b_on) {
    // Windows that both lanes surely have stream and room for, so that the
    // loop tests neither: a refill takes at most 7 bytes.
    std::ptrdiff_t windows = std::min({(a_last - a.next) / 7, (a_end - a.out) / W::kRoom,
                                       (b_last - b.next) / 7, (b_end - b.out) / W::kRoom});
    if (windows <= 0) break;
    for (; windows > 0; --windows) {
      const bool a_ok = W::Step(entries, a);
      const bool b_ok = W::Step(entries, b);
      if (!a_ok || !b_ok) {
        if (!a_ok) a_on = Resume(tables, stream, size, a, a_stop);
        if (!b_ok) b_on = Resume(tables, stream, size, b, b_stop);
        break;
      }
    }
  }
  while (a_on) {
    if (a.next > a_last || a_end - a.out < W::kRoom) {
      a_stop = a.Pos(stream);
      a_on = false;
    } else if (!W::Step(entries, a)) {
      a_on = Resume(tables, stream, size, a, a_stop);
    }
  }
  while (b_on) {
    if (b.next > b_last || b_end - b.out < W::kRoom) {
      b_stop = b.Pos(stream);
      b_on = false;
    } else if (!W::Step(entries, b)) {
      b_on = Resume(tables, stream, size, b, b_stop);
    }
  }

  // The first half goes on one code at a time until it ends a code where
  // one of the second half's first codes ended: from there on, both decoded
  // the same codes. Otherwise it simply carries on from where it is.
  pos = a_stop;
  n = static_cast<std::uint64_t>(a.out - out);
  std::size_t k = 0;
  for (;;) {
    if (k == kMarks) return;
    const std::uint64_t mark = middle + ends[k];
    if (mark < pos) {
      ++k;
      continue;
    }
    if (mark == pos) break;
    if (n == second_at) return;
    const Code code = tables.DecodeOne(stream, size, pos);
    if (code.outcome != Outcome::kSymbol) return;
    out[n++] = code.symbol;
    pos += code.bits;
  }
  const std::uint64_t skipped = k + 1;
  const std::uint64_t second = static_cast<std::uint64_t>(b.out - (out + second_at));
  std::memmove(out + n, out + second_at + skipped, second - skipped);
  n += second - skipped;
  pos = b_stop;
}

// The last codes: the stream's last bytes and the bytes before the limit,
// one code at a time but still by table, every bound checked. True when a
// code left the tree.
bool DecodeLast(const DecodeTables& tables, const std::uint8_t* stream, std::size_t size,
                std::uint8_t* out, std::uint64_t limit, std::uint64_t& pos, std::uint64_t& n) {
  using namespace decoding;
  const std::uint64_t* entries = tables.entries();
  const unsigned shift = 64 - static_cast<unsigned>(tables.first_bits());
  const std::uint64_t end = std::uint64_t{size} * 8;
  while (n < limit && pos < end) {
    // Codes that end within the window's sure bits and the stream.
    std::uint64_t window = LoadWindow(stream, size, pos);
    const std::uint64_t sure = std::min<std::uint64_t>(64 - (pos & 7), end - pos);
    std::uint64_t used = 0;
    while (n < limit) {
      const std::uint64_t e = entries[window >> shift];
      if (Count(e) == 0 || used + FirstBits(e) > sure) break;
      out[n++] = FirstSymbol(e);
      window <<= FirstBits(e);
      used += FirstBits(e);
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

template <int kFirstBits>
void Decode(const DecodeTables& tables, bool two_halves, double bytes_per_bit,
            const std::uint8_t* stream, std::size_t size, std::uint8_t* out, std::uint64_t capacity,
            std::uint64_t& pos, std::uint64_t& n) {
  if (two_halves) {
    DecodeTwoHalves<kFirstBits>(tables, stream, size, out, capacity, bytes_per_bit, pos, n);
  }
  DecodeWindows<kFirstBits>(tables, stream, size, out, capacity, pos, n);
}

}  // namespace

struct TableDecoder::Tables {
  Tables(const THuffNode* root, bool single_value, std::size_t stream_size, std::uint64_t capacity)
      : trie(root, single_value),
        one_byte_per_bit(trie.OneBytePerBit(symbol)),
        complete(trie.Complete()),
        two_halves(stream_size >= kTwoHalvesFrom && complete),
        bytes_per_bit(static_cast<double>(capacity) / (8.0 * static_cast<double>(stream_size))) {
    if (!one_byte_per_bit) {
      decode.emplace(trie, DecodeTables::ChooseLayout(trie, stream_size, capacity));
    }
  }

  Trie trie;
  std::uint8_t symbol = 0;
  bool one_byte_per_bit;
  bool complete;
  bool two_halves;
  double bytes_per_bit;
  std::optional<DecodeTables> decode;  // none for one byte per bit
};

TableDecoder::TableDecoder(const THuffNode* root, bool single_value, const std::uint8_t* stream,
                           std::size_t stream_size, std::uint64_t limit)
    : TableDecoder(root, single_value, stream_size, limit) {
  Feed(stream, stream_size, true);
}

TableDecoder::TableDecoder(const THuffNode* root, bool single_value, std::size_t stream_size,
                           std::uint64_t limit)
    // Every code takes at least one bit.
    : capacity_(std::min<std::uint64_t>(limit, std::uint64_t{stream_size} * 8)) {
  if (capacity_ == 0) {
    finished_ = true;
    starved_ = false;
    return;
  }
  tables_ = std::make_unique<Tables>(root, single_value, stream_size, capacity_);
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
  if (tables_->one_byte_per_bit) {
    // Every bit is a byte, whatever its value; the bits are still used up,
    // so that the stream's end bounds the bytes even where its size was
    // not known in advance (a pipe).
    n = std::min<std::uint64_t>(capacity, std::uint64_t{stream_size_} * 8 - pos_);
    std::memset(out, tables_->symbol, n);
    pos_ += n;
  } else {
    const DecodeTables& tables = *tables_->decode;
    const auto decode = [&](auto decoder) {
      decoder(tables, tables_->two_halves, tables_->bytes_per_bit, stream_, stream_size_, out,
              capacity, pos_, n);
    };
    switch (tables.first_bits()) {
      case 8:
        decode(Decode<8>);
        break;
      case 9:
        decode(Decode<9>);
        break;
      case 10:
        decode(Decode<10>);
        break;
      case 11:
        decode(Decode<11>);
        break;
      default:
        decode(Decode<12>);
        break;
    }
    // A code cut by the piece's end ends this piece's codes, just as one
    // cut by the stream's end ends the stream's.
    left_tree_ = DecodeLast(tables, stream_, stream_size_, out, capacity, pos_, n);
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
  TableDecoder decoder(root, single_value, stream, stream_size, limit);
  decoder.Next(out, static_cast<std::size_t>(
                        std::min<std::uint64_t>(limit, std::uint64_t{stream_size} * 8)));
  return {decoder.restored(), decoder.left_tree()};
}

}  // namespace hfm
