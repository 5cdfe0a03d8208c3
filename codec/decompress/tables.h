// SPDX-License-Identifier: MIT
// The lookup tables of table-driven decoding (codec/decompress/table_decoder.h), built
// from a decoding tree.
//
// Seen from the root, the walk of DecodeBitwise runs in a complete binary
// trie: a leaf restores its Symbol and goes back to the root; a missing child
// is a leaf holding the root's Symbol when `single_value` (once per bit, as
// the walk does), and the end of the walk (left_tree) otherwise. The root
// itself is never a leaf of the walk. The tables tell, for each value of the
// next bits, where that trie leads: one or more whole codes, a code that
// leaves the tree, or a code longer than the table.
//
// Internal to the codec (codec/README.md).
#ifndef ZEP_CODEC_DECOMPRESS_TABLES_H_
#define ZEP_CODEC_DECOMPRESS_TABLES_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/format/code_table.h"

namespace hfm::decoding {

// A table entry comes in two widths, each laid out so that the decoding
// loop shifts by it as it is, stores it shifted once and counts its codes
// with one shift; the low six bits of a window's entries sum to its bits.
//
// Wide, 64 bits (std::uint64_t), for the shortest codes:
//   bits 0-7    bits consumed: by all its codes (first level), or from the
//               start of its code (second level)
//   bits 8-55   the restored bytes, the first in bits 8-15
//   bits 56-59  bits of the first code (first level)
//   bits 60-63  codes restored, up to 6; 0 for the special entries
// A special entry restores nothing:
//   bits 8-15   its Special kind, bits 16-23 a depth, bits 24-55 an index
//
// Narrow, 32 bits (std::uint32_t): half the table, which then leaves L1 to
// the stream and the output, where codes are long enough that few entries
// would restore more than 3:
//   bits 0-5    bits consumed, as above
//   bits 6-29   the restored bytes, the first in bits 6-13
//   bits 30-31  codes restored, up to 3; 0 for the special entries
// A special entry: bits 6-7 its kind, 8-12 a depth, 13-29 an index. The
// first code's bits are not kept: one code is found by walking the trie.
template <class Entry>
inline constexpr unsigned kMaxSymbols = sizeof(Entry) == 8 ? 6 : 3;
// The first level stays in L1; 12 bits fit the 4-bit first-code field.
inline constexpr int kMaxFirstBits = 12;
inline constexpr int kMinFirstBits = 8;
// Second-level tables reach 16 bits past a first level of 10 or more; the
// cap bounds them all to 256 x 64 entries.
inline constexpr int kMaxSubBits = 6;

enum Special : std::uint64_t {
  kLeavesTree = 1,  // depth: the bit of the code that meets a missing child
  kSubtable = 2,    // depth: the second level's index bits; index: its start
  kWalk = 3,        // depth: bits from the root to a node; index: that node
};

// Where the restored bytes begin, in bits.
constexpr unsigned SymbolShift(std::uint64_t) { return 8; }
constexpr unsigned SymbolShift(std::uint32_t) { return 6; }

constexpr unsigned Count(std::uint64_t e) { return static_cast<unsigned>(e >> 60); }
constexpr unsigned Count(std::uint32_t e) { return e >> 30; }
constexpr unsigned Bits(std::uint64_t e) { return e & 0xFF; }
constexpr unsigned Bits(std::uint32_t e) { return e & 63; }
constexpr unsigned FirstBits(std::uint64_t e) { return (e >> 56) & 0xF; }
template <class Entry>
constexpr std::uint8_t FirstSymbol(Entry e) {
  return static_cast<std::uint8_t>(e >> SymbolShift(e));
}
constexpr std::uint64_t Kind(std::uint64_t e) { return (e >> 8) & 0xFF; }
constexpr std::uint64_t Kind(std::uint32_t e) { return (e >> 6) & 3; }
constexpr unsigned Depth(std::uint64_t e) { return (e >> 16) & 0xFF; }
constexpr unsigned Depth(std::uint32_t e) { return (e >> 8) & 31; }
constexpr std::size_t Index(std::uint64_t e) { return (e >> 24) & 0xFFFFFFFF; }
constexpr std::size_t Index(std::uint32_t e) { return (e >> 13) & 0x1FFFF; }

template <class Entry>
constexpr Entry SymbolEntry(std::uint8_t symbol, unsigned bits, unsigned first_bits) {
  if constexpr (sizeof(Entry) == 8) {
    return bits | std::uint64_t{symbol} << 8 | std::uint64_t{first_bits} << 56 |
           std::uint64_t{1} << 60;
  } else {
    return static_cast<Entry>(bits | std::uint32_t{symbol} << 6 | std::uint32_t{1} << 30);
  }
}

template <class Entry>
constexpr Entry SpecialEntry(Special kind, unsigned depth, std::size_t index) {
  if constexpr (sizeof(Entry) == 8) {
    return std::uint64_t{kind} << 8 | std::uint64_t{depth} << 16 | std::uint64_t{index} << 24;
  } else {
    return static_cast<Entry>(kind << 6 | depth << 8 | index << 13);
  }
}

// `entry`, which restores `count` codes, followed by one more code that
// restores `symbol`: the bits of all of them.
template <class Entry>
constexpr Entry Append(Entry entry, unsigned bits, std::uint8_t symbol, unsigned count) {
  const Entry one_code = Entry{1} << (sizeof(Entry) == 8 ? 60 : 30);
  const Entry bits_field = sizeof(Entry) == 8 ? 0xFF : 63;
  return static_cast<Entry>(
      ((entry & ~bits_field) | bits | Entry{symbol} << (SymbolShift(entry) + 8 * count)) +
      one_code);
}

inline std::uint64_t LoadBigEndian(const std::uint8_t* at) {
  std::uint64_t word;
  std::memcpy(&word, at, 8);
  if constexpr (std::endian::native == std::endian::little) {
    word = __builtin_bswap64(word);
  }
  return word;
}

// Stores an entry's width of bytes: its restored bytes first, then its
// other fields.
template <class Entry>
inline void StoreSymbols(std::uint8_t* at, Entry entry) {
  entry >>= SymbolShift(entry);
  if constexpr (std::endian::native == std::endian::big) {
    entry = sizeof(Entry) == 8 ? __builtin_bswap64(entry) : __builtin_bswap32(entry);
  }
  std::memcpy(at, &entry, sizeof(Entry));
}

// The 64 - pos % 8 stream bits from bit `pos` on, zeros past the stream's
// end.
inline std::uint64_t LoadWindow(const std::uint8_t* stream, std::size_t size, std::uint64_t pos) {
  const std::uint64_t byte = pos >> 3;
  std::uint8_t bytes[8] = {};
  if (byte < size) {
    const std::uint64_t left = size - byte;
    std::memcpy(bytes, stream + byte, left < 8 ? left : 8);
  }
  return LoadBigEndian(bytes) << (pos & 7);
}

enum class Outcome { kSymbol, kLeftTree, kRanOut };

struct Code {
  Outcome outcome;
  std::uint8_t symbol;
  unsigned bits;  // the code's length, or the bit that left the tree
};

// The tree as the walk sees it.
class Trie {
 public:
  struct Child {
    enum Kind { kInner, kLeaf, kOut } kind;
    const THuffNode* node;
    std::uint8_t symbol;
  };

  Trie(const THuffNode* root, bool single_value) : root_(root), single_value_(single_value) {}

  const THuffNode* root() const { return root_; }
  bool single_value() const { return single_value_; }

  Child Step(const THuffNode* node, unsigned bit) const {
    const THuffNode* child = bit != 0 ? node->Right : node->Left;
    if (child == nullptr) {
      if (single_value_) return {Child::kLeaf, nullptr, root_->Symbol};
      return {Child::kOut, nullptr, 0};
    }
    if (child->Left == nullptr && child->Right == nullptr) {
      return {Child::kLeaf, child, child->Symbol};
    }
    return {Child::kInner, child, 0};
  }

  // The byte that every bit restores, when both children of the root are
  // leaves of one value (a file of one value).
  bool OneBytePerBit(std::uint8_t& symbol) const;

 private:
  const THuffNode* root_;
  bool single_value_;
};

// How wide the first level is, whether its entries restore several codes,
// and in which width of entry.
struct Layout {
  int first_bits;  // from kMinFirstBits to kMaxFirstBits
  bool combine;
  bool narrow;  // std::uint32_t entries, else std::uint64_t
};

// Streams shorter than this, small files, get one of two layouts: a table
// of one code per entry is cheap to build, and their lanes decode those
// codes at once; ten bits hold every code of most small files. Codes of
// less than 3 bits on average (one or two frequent values) are restored
// several at a time.
inline constexpr std::size_t kSmallStream = 4096;
inline constexpr Layout kSmallLayout = {10, false, true};
inline constexpr Layout kSmallShortLayout = {8, true, false};

// A first level no larger than the stream it serves, so that small files
// stay cheap; narrower when no two codes fit in it. `symbols` is the number
// of bytes the stream is to restore.
Layout ChooseLayout(const Trie& trie, std::size_t stream_size, std::uint64_t symbols);

// The tables, of std::uint64_t or std::uint32_t entries.
template <class Entry>
class DecodeTables {
 public:
  DecodeTables(const Trie& trie, Layout layout);

  int first_bits() const { return first_bits_; }
  const Entry* entries() const { return entries_.get(); }

  // The code that starts at bit `pos` of the `size` bytes of `stream`, every
  // bound checked: for the stream's last bytes and the rare special entries.
  Code DecodeOne(const std::uint8_t* stream, std::size_t size, std::uint64_t pos) const;

  // The bits of the first code that the first-level entry `e` restores,
  // found at the front of `window`.
  unsigned FirstCodeBits(Entry e, std::uint64_t window) const;

 private:
  // A node of the trie and the bits that reach it; where the walk ends:
  // on a leaf, or out of the tree.
  struct Reached {
    const THuffNode* node;
    std::uint32_t prefix;
  };
  struct Ended {
    std::uint32_t prefix;
    bool leaf;
    std::uint8_t symbol;
  };

  // `count` more entries, not yet written; returns the first one's index.
  std::size_t Grow(std::size_t count);
  void FillFirst();
  // The entries of the walks that end at `depth`, from the `count` inner
  // nodes `now` of the depth before; returns the inner nodes of `depth`,
  // stored in `next`. REQUIRES: 2 * count slots in `next` and `ended`.
  int FillDepth(const Reached* now, int count, int depth, Reached* next, Ended* ended);
  // The rest of the first level from `depth` on, with room on the heap.
  void FillWide(const Reached* now, int count, int depth);
  void FillSecond(const THuffNode* node, int depth, std::uint32_t prefix, int width,
                  std::size_t base);
  Entry Subtable(const THuffNode* node);
  Entry Walk(const THuffNode* node, unsigned depth);
  int Height(const THuffNode* node, int cap) const;
  void CombineCodes();
  void Join(std::uint32_t prefix, unsigned used, unsigned count, Entry entry);

  // A code that the first level restores: its bits, from the root.
  struct FirstCode {
    std::uint32_t bits;
    std::uint8_t length;
    std::uint8_t symbol;
  };

  const Trie& trie_;
  int first_bits_;
  bool joins_;  // first-level entries restore runs of codes
  // Every entry is written once its level is filled: none is set to zero
  // first.
  std::unique_ptr<Entry[]> entries_;
  std::size_t size_ = 0;  // entries in use
  std::size_t room_ = 0;  // entries allocated
  std::vector<const THuffNode*> nodes_;
  std::vector<FirstCode> codes_;  // shortest first, once CombineCodes sorts them
  // fits_[r]: the codes of r bits or fewer, the first ones of the sorted codes_.
  std::array<std::uint16_t, kMaxFirstBits + 1> fits_{};
};

extern template class DecodeTables<std::uint64_t>;
extern template class DecodeTables<std::uint32_t>;

}  // namespace hfm::decoding

#endif  // ZEP_CODEC_DECOMPRESS_TABLES_H_
