// SPDX-License-Identifier: MIT
// Bit order: the stream is read from bit 7 of each byte down to bit 0; a
// 64-bit window holds the next bits from its bit 63 down.
//
// Seen from the root, the walk of DecodeBitwise runs in a complete binary
// trie: a leaf restores its Symbol and goes back to the root; a missing child
// is a leaf holding the root's Symbol when `single_value` (once per bit, as
// the walk does), and the end of the walk (left_tree) otherwise. The root
// itself is never a leaf of the walk. The tables tell, for each value of the
// next bits, where that trie leads: one or more whole codes, a code that
// leaves the tree, or a code longer than the table.
#include "codec/decode_table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace hfm {
namespace {

// A table entry, 64 bits:
//   bits 0-7    bits consumed: by all its codes (first level), or from the
//               start of its code (second level)
//   bits 8-11   codes restored, up to kMaxSymbols; 0 for the special entries
//   bits 12-15  bits of the first code (first level)
//   bits 16-63  the restored bytes, the first in bits 16-23
// A special entry restores nothing:
//   bits 16-23  its Special kind, bits 24-31 a depth, bits 32-63 an index
constexpr unsigned kMaxSymbols = 6;
// The first level stays in L1; 12 bits fit the 4-bit first-code field.
constexpr int kMaxFirstBits = 12;
constexpr int kMinFirstBits = 8;
// Second-level tables reach 16 bits past a first level of 10 or more; the
// cap bounds them all to 256 x 64 entries.
constexpr int kMaxSubBits = 6;

enum Special : std::uint64_t {
  kLeavesTree = 1,  // depth: the bit of the code that meets a missing child
  kSubtable = 2,    // depth: the second level's index bits; index: its start
  kWalk = 3,        // depth: bits from the root to a node; index: that node
};

constexpr unsigned Count(std::uint64_t e) { return (e >> 8) & 0xF; }
constexpr unsigned Bits(std::uint64_t e) { return e & 0xFF; }
constexpr unsigned FirstBits(std::uint64_t e) { return (e >> 12) & 0xF; }
constexpr std::uint8_t FirstSymbol(std::uint64_t e) {
  return static_cast<std::uint8_t>(e >> 16);
}
constexpr std::uint64_t Kind(std::uint64_t e) { return (e >> 16) & 0xFF; }
constexpr unsigned Depth(std::uint64_t e) { return (e >> 24) & 0xFF; }
constexpr std::size_t Index(std::uint64_t e) { return e >> 32; }

constexpr std::uint64_t SymbolEntry(std::uint8_t symbol, unsigned bits,
                                    unsigned first_bits) {
  return bits | std::uint64_t{1} << 8 | std::uint64_t{first_bits} << 12 |
         std::uint64_t{symbol} << 16;
}
constexpr std::uint64_t SpecialEntry(Special kind, unsigned depth,
                                     std::size_t index) {
  return std::uint64_t{kind} << 16 | std::uint64_t{depth} << 24 |
         std::uint64_t{index} << 32;
}

std::uint64_t LoadBigEndian(const std::uint8_t* at) {
  std::uint64_t word;
  std::memcpy(&word, at, 8);
  if constexpr (std::endian::native == std::endian::little) {
    word = __builtin_bswap64(word);
  }
  return word;
}

// Stores 8 bytes: the entry's restored bytes first, then zeros.
void StoreSymbols(std::uint8_t* at, std::uint64_t symbols) {
  if constexpr (std::endian::native == std::endian::big) {
    symbols = __builtin_bswap64(symbols);
  }
  std::memcpy(at, &symbols, 8);
}

// The 57 or more stream bits from bit `pos` on, zeros past the stream's end.
std::uint64_t LoadWindow(const std::uint8_t* stream, std::size_t size,
                         std::uint64_t pos) {
  const std::uint64_t byte = pos >> 3;
  std::uint8_t bytes[8] = {};
  if (byte < size) {
    std::memcpy(bytes, stream + byte, std::min<std::uint64_t>(8, size - byte));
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

  Trie(const THuffNode* root, bool single_value)
      : root_(root), single_value_(single_value) {}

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
  bool OneBytePerBit(std::uint8_t& symbol) const {
    const Child zero = Step(root_, 0);
    const Child one = Step(root_, 1);
    symbol = zero.symbol;
    return zero.kind == Child::kLeaf && one.kind == Child::kLeaf &&
           zero.symbol == one.symbol;
  }

 private:
  const THuffNode* root_;
  bool single_value_;
};

class DecodeTables {
 public:
  DecodeTables(const Trie& trie, int first_bits)
      : trie_(trie), first_bits_(first_bits) {
    entries_.resize(std::size_t{1} << first_bits);
    Fill(trie.root(), 0, 0, first_bits, 0, true);
    CombineCodes();
  }

  int first_bits() const { return first_bits_; }
  const std::uint64_t* entries() const { return entries_.data(); }

  // One code from bit `pos` on, every bound checked: for the stream's last
  // bytes, the last bytes before the limit and the rare special entries.
  Code DecodeOne(const std::uint8_t* stream, std::size_t size,
                 std::uint64_t pos) const {
    const std::uint64_t avail = std::uint64_t{size} * 8 - pos;
    const std::uint64_t window = LoadWindow(stream, size, pos);
    std::uint64_t e = entries_[window >> (64 - first_bits_)];
    if (Count(e) != 0) return Checked(Outcome::kSymbol, e, FirstBits(e), avail);
    if (Kind(e) == kSubtable) {
      e = entries_[Index(e) + ((window << first_bits_) >> (64 - Depth(e)))];
      if (Count(e) != 0) return Checked(Outcome::kSymbol, e, Bits(e), avail);
    }
    if (Kind(e) == kLeavesTree) {
      return Checked(Outcome::kLeftTree, 0, Depth(e), avail);
    }
    // A code deeper than both levels: the rest bit by bit.
    const THuffNode* node = nodes_[Index(e)];
    for (std::uint64_t depth = Depth(e); depth < avail;) {
      const std::uint64_t at = pos + depth;
      const unsigned bit = (stream[at >> 3] >> (7 - (at & 7))) & 1;
      ++depth;
      const Child child = Step(node, bit);
      if (child.kind == Child::kLeaf) {
        return {Outcome::kSymbol, child.symbol, static_cast<unsigned>(depth)};
      }
      if (child.kind == Child::kOut) {
        return {Outcome::kLeftTree, 0, static_cast<unsigned>(depth)};
      }
      node = child.node;
    }
    return {Outcome::kRanOut, 0, 0};
  }

 private:
  using Child = Trie::Child;
  Child Step(const THuffNode* node, unsigned bit) const {
    return trie_.Step(node, bit);
  }

  static Code Checked(Outcome outcome, std::uint64_t e, unsigned bits,
                      std::uint64_t avail) {
    // Bits past the stream's end read as zeros: a code that needs them was
    // cut short, and the walk had simply run out.
    if (bits > avail) return {Outcome::kRanOut, 0, 0};
    return {outcome, FirstSymbol(e), bits};
  }

  // Pre: `node` is an inner node of the trie, reached after `depth` bits
  // that form `prefix`, inside a table of `width` index bits at `base`
  // whose codes began `offset` bits earlier.
  // Post: every entry under `prefix` tells where its bits lead.
  void Fill(const THuffNode* node, int depth, std::uint32_t prefix, int width,
            std::size_t base, bool first_level) {
    const unsigned offset = first_level ? 0 : static_cast<unsigned>(first_bits_);
    if (depth == width) {
      entries_[base + prefix] = first_level ? Subtable(node) : Walk(node, offset + depth);
      return;
    }
    for (unsigned bit = 0; bit < 2; ++bit) {
      const Child child = Step(node, bit);
      const int d = depth + 1;
      const std::uint32_t p = prefix * 2 + bit;
      if (child.kind == Child::kInner) {
        Fill(child.node, d, p, width, base, first_level);
        continue;
      }
      const std::uint64_t value =
          child.kind == Child::kLeaf
              ? SymbolEntry(child.symbol, offset + d, static_cast<unsigned>(d))
              : SpecialEntry(kLeavesTree, offset + d, 0);
      std::fill_n(entries_.begin() + static_cast<std::ptrdiff_t>(
                                         base + (std::size_t{p} << (width - d))),
                  std::size_t{1} << (width - d), value);
    }
  }

  std::uint64_t Subtable(const THuffNode* node) {
    const int width = Height(node, kMaxSubBits);
    const std::size_t base = entries_.size();
    entries_.resize(base + (std::size_t{1} << width));
    Fill(node, 0, 0, width, base, false);
    return SpecialEntry(kSubtable, static_cast<unsigned>(width), base);
  }

  std::uint64_t Walk(const THuffNode* node, unsigned depth) {
    nodes_.push_back(node);
    return SpecialEntry(kWalk, depth, nodes_.size() - 1);
  }

  // Levels of the trie below the inner node `node`, at most `cap`.
  int Height(const THuffNode* node, int cap) const {
    int height = 1;
    for (unsigned bit = 0; bit < 2 && height < cap; ++bit) {
      const Child child = Step(node, bit);
      if (child.kind == Child::kInner) {
        height = std::max(height, 1 + Height(child.node, cap - 1));
      }
    }
    return height;
  }

  // Lets each first-level entry restore the codes that follow its first one
  // within its bits. The first code's fields of every entry stay as they
  // were, so entries already extended still serve as lookups here.
  void CombineCodes() {
    const unsigned width = static_cast<unsigned>(first_bits_);
    const std::uint32_t mask = (std::uint32_t{1} << width) - 1;
    for (std::uint32_t i = 0; i <= mask; ++i) {
      const std::uint64_t e = entries_[i];
      if (Count(e) == 0) continue;
      unsigned used = Bits(e);
      unsigned count = 1;
      std::uint64_t symbols = FirstSymbol(e);
      while (count < kMaxSymbols) {
        const std::uint64_t next = entries_[(i << used) & mask];
        if (Count(next) == 0 || used + FirstBits(next) > width) break;
        symbols |= std::uint64_t{FirstSymbol(next)} << (8 * count);
        used += FirstBits(next);
        ++count;
      }
      entries_[i] = used | std::uint64_t{count} << 8 | (e & 0xF000) | symbols << 16;
    }
  }

  const Trie& trie_;
  int first_bits_;
  std::vector<std::uint64_t> entries_;
  std::vector<const THuffNode*> nodes_;
};

// Levels of the trie down to `cap`: its shortest code and its depth.
void Measure(const Trie& trie, const THuffNode* node, int depth, int cap,
             int& shortest, int& deepest) {
  for (unsigned bit = 0; bit < 2; ++bit) {
    const Trie::Child child = trie.Step(node, bit);
    if (child.kind != Trie::Child::kInner) {
      shortest = std::min(shortest, depth + 1);
      deepest = std::max(deepest, depth + 1);
    } else if (depth + 1 == cap) {
      deepest = cap;
    } else {
      Measure(trie, child.node, depth + 1, cap, shortest, deepest);
    }
  }
}

// A first level no larger than the stream it serves, so that small files
// stay cheap. When no two codes fit in it, one code per lookup is all it
// gives: then as wide as the codes, which spares the second level.
int ChooseFirstBits(const Trie& trie, std::size_t stream_size) {
  const int bits = std::clamp(static_cast<int>(std::bit_width(stream_size)) - 4,
                              kMinFirstBits, kMaxFirstBits);
  int shortest = kMaxFirstBits + 1;
  int deepest = 0;
  Measure(trie, trie.root(), 0, kMaxFirstBits, shortest, deepest);
  if (2 * shortest > bits) return std::max(kMinFirstBits, deepest);
  return bits;
}

// Pre: `pos` is at the start of a code; `n` bytes restored.
// Post: as far as 8 readable stream bytes and room for the stores of one
// refill go, `pos` and `n` advanced over whole codes; true when a code left
// the tree (`n` then counts the bytes restored before it).
template <int kFirstBits>
bool DecodeWindows(const DecodeTables& tables, const std::uint8_t* stream,
                   std::size_t size, std::uint8_t* out, std::uint64_t capacity,
                   std::uint64_t& pos_io, std::uint64_t& n_io) {
  const std::uint64_t* entries = tables.entries();
  // A refill leaves at least 56 bits. Each lookup takes at most kFirstBits,
  // and the last one still finds the kFirstBits + kMaxSubBits that a second
  // level needs.
  constexpr int kLookups = std::min(7, (56 - kMaxSubBits) / kFirstBits);
  constexpr unsigned kShift = 64 - kFirstBits;
  if (size < 8 || (pos_io >> 3) > size - 8) return false;
  const std::uint8_t* const last = stream + size - 8;
  std::uint64_t n = n_io;
  // `bits` holds `count` stream bits from its bit 63 down, then zeros or
  // stream bits again; `next` is the first byte not wholly in it. A refill
  // ORs 8 bytes in behind the valid bits, which keeps the lookup chain short.
  const std::uint8_t* next = stream + (pos_io >> 3);
  std::uint64_t bits = LoadBigEndian(next) << (pos_io & 7);
  unsigned count = 56 - static_cast<unsigned>(pos_io & 7);
  next += 7;
  while (next <= last && n + 8 * kLookups <= capacity) {
    bits |= LoadBigEndian(next) >> count;
    next += (63 - count) >> 3;
    count |= 56;
    std::uint64_t e = 0;
    int j = 0;
    for (; j < kLookups; ++j) {
      e = entries[bits >> kShift];
      if (Count(e) == 0) break;
      StoreSymbols(out + n, e >> 16);
      n += Count(e);
      bits <<= Bits(e) & 63;
      count -= Bits(e);
    }
    if (j == kLookups) continue;
    if (Kind(e) == kSubtable) {
      e = entries[Index(e) + ((bits << kFirstBits) >> (64 - Depth(e)))];
      if (Count(e) != 0) {
        out[n++] = FirstSymbol(e);
        bits <<= Bits(e);
        count -= Bits(e);
        continue;
      }
    }
    // A code that leaves the tree, or one deeper than both levels.
    const std::uint64_t pos =
        static_cast<std::uint64_t>(next - stream) * 8 - count;
    const Code code = tables.DecodeOne(stream, size, pos);
    if (code.outcome != Outcome::kSymbol) {
      pos_io = pos;
      n_io = n;
      return code.outcome == Outcome::kLeftTree;
    }
    out[n++] = code.symbol;
    const std::uint64_t after = pos + code.bits;
    if ((after >> 3) > size - 8) {
      pos_io = after;
      n_io = n;
      return false;
    }
    next = stream + (after >> 3);
    bits = LoadBigEndian(next) << (after & 7);
    count = 56 - static_cast<unsigned>(after & 7);
    next += 7;
  }
  pos_io = static_cast<std::uint64_t>(next - stream) * 8 - count;
  n_io = n;
  return false;
}

}  // namespace

DecodeResult DecodeByTable(const THuffNode* root, bool single_value,
                           const std::uint8_t* stream, std::size_t stream_size,
                           std::uint8_t* out, std::uint64_t limit) {
  if (limit == 0 || stream_size == 0) return {0, false};
  // Every code takes at least one bit.
  const std::uint64_t capacity =
      std::min<std::uint64_t>(limit, std::uint64_t{stream_size} * 8);

  const Trie trie(root, single_value);
  std::uint8_t symbol;
  if (trie.OneBytePerBit(symbol)) {
    std::memset(out, symbol, capacity);
    return {capacity, false};
  }
  const DecodeTables tables(trie, ChooseFirstBits(trie, stream_size));

  std::uint64_t pos = 0;
  std::uint64_t n = 0;
  bool left_tree;
  switch (tables.first_bits()) {
    case 8: left_tree = DecodeWindows<8>(tables, stream, stream_size, out, capacity, pos, n); break;
    case 9: left_tree = DecodeWindows<9>(tables, stream, stream_size, out, capacity, pos, n); break;
    case 10: left_tree = DecodeWindows<10>(tables, stream, stream_size, out, capacity, pos, n); break;
    case 11: left_tree = DecodeWindows<11>(tables, stream, stream_size, out, capacity, pos, n); break;
    default: left_tree = DecodeWindows<12>(tables, stream, stream_size, out, capacity, pos, n); break;
  }
  if (left_tree) return {n, true};

  while (n < limit) {
    const Code code = tables.DecodeOne(stream, stream_size, pos);
    if (code.outcome == Outcome::kRanOut) break;
    if (code.outcome == Outcome::kLeftTree) return {n, true};
    out[n++] = code.symbol;
    pos += code.bits;
  }
  return {n, false};
}

}  // namespace hfm
