// SPDX-License-Identifier: MIT
// The lookup tables of table-driven decoding (codec/kernels/decode_table.h), built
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
// Internal to the codec (codec/kernels/README.md).
#ifndef ZEP_CODEC_KERNELS_DECODE_TRIE_H_
#define ZEP_CODEC_KERNELS_DECODE_TRIE_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/huffman_types.h"

namespace hfm::decoding {

// A table entry, 64 bits, laid out so that the decoding loop shifts by it
// as it is, stores it shifted once, and counts its codes with one shift:
//   bits 0-7    bits consumed: by all its codes (first level), or from the
//               start of its code (second level)
//   bits 8-55   the restored bytes, the first in bits 8-15
//   bits 56-59  bits of the first code (first level)
//   bits 60-63  codes restored, up to kMaxSymbols; 0 for the special entries
// A special entry restores nothing:
//   bits 8-15   its Special kind, bits 16-23 a depth, bits 24-55 an index
inline constexpr unsigned kMaxSymbols = 6;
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

constexpr unsigned Count(std::uint64_t e) { return static_cast<unsigned>(e >> 60); }
constexpr unsigned Bits(std::uint64_t e) { return e & 0xFF; }
constexpr unsigned FirstBits(std::uint64_t e) { return (e >> 56) & 0xF; }
constexpr std::uint8_t FirstSymbol(std::uint64_t e) { return static_cast<std::uint8_t>(e >> 8); }
constexpr std::uint64_t Kind(std::uint64_t e) { return (e >> 8) & 0xFF; }
constexpr unsigned Depth(std::uint64_t e) { return (e >> 16) & 0xFF; }
constexpr std::size_t Index(std::uint64_t e) { return (e >> 24) & 0xFFFFFFFF; }

inline std::uint64_t LoadBigEndian(const std::uint8_t* at) {
  std::uint64_t word;
  std::memcpy(&word, at, 8);
  if constexpr (std::endian::native == std::endian::little) {
    word = __builtin_bswap64(word);
  }
  return word;
}

// Stores 8 bytes: an entry's restored bytes first (the entry shifted by 8),
// then its other fields.
inline void StoreSymbols(std::uint8_t* at, std::uint64_t entry) {
  if constexpr (std::endian::native == std::endian::big) {
    entry = __builtin_bswap64(entry);
  }
  std::memcpy(at, &entry, 8);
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
  // No bit leaves the trie: every stream decodes to the end.
  bool Complete() const;

 private:
  const THuffNode* root_;
  bool single_value_;
};

// How wide the first level is, and whether its entries restore several
// codes.
struct Layout {
  int first_bits;  // from kMinFirstBits to kMaxFirstBits
  bool combine;
};

class DecodeTables {
 public:
  DecodeTables(const Trie& trie, Layout layout);

  // A first level no larger than the stream it serves, so that small files
  // stay cheap; narrower when no two codes fit in it. `symbols` is the
  // number of bytes the stream is to restore.
  static Layout ChooseLayout(const Trie& trie, std::size_t stream_size, std::uint64_t symbols);

  int first_bits() const { return first_bits_; }
  const std::uint64_t* entries() const { return entries_.data(); }

  // The code that starts at bit `pos` of the `size` bytes of `stream`, every
  // bound checked: for the stream's last bytes and the rare special entries.
  Code DecodeOne(const std::uint8_t* stream, std::size_t size, std::uint64_t pos) const;

 private:
  void Fill(const THuffNode* node, int depth, std::uint32_t prefix, int width, std::size_t base,
            bool first_level);
  std::uint64_t Subtable(const THuffNode* node);
  std::uint64_t Walk(const THuffNode* node, unsigned depth);
  int Height(const THuffNode* node, int cap) const;
  void CombineCodes();
  void Join(std::uint32_t prefix, unsigned used, unsigned count, std::uint64_t entry);

  // A code that the first level restores: its bits, from the root.
  struct FirstCode {
    std::uint32_t bits;
    std::uint8_t length;
    std::uint8_t symbol;
  };

  const Trie& trie_;
  int first_bits_;
  bool joins_;  // first-level entries restore runs of codes
  std::vector<std::uint64_t> entries_;
  std::vector<const THuffNode*> nodes_;
  std::vector<FirstCode> codes_;  // shortest first, once CombineCodes sorts them
};

}  // namespace hfm::decoding

#endif  // ZEP_CODEC_KERNELS_DECODE_TRIE_H_
