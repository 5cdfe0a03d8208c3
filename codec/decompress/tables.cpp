// SPDX-License-Identifier: MIT
// Bit order: the stream is read from bit 7 of each byte down to bit 0; a
// 64-bit window holds the next bits from its bit 63 down.
#include "codec/decompress/tables.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace hfm::decoding {
namespace {

Code Checked(Outcome outcome, std::uint8_t symbol, unsigned bits, std::uint64_t avail) {
  // Bits past the stream's end read as zeros: a code that needs them was
  // cut short, and the walk had simply run out.
  if (bits > avail) return {Outcome::kRanOut, 0, 0};
  return {outcome, symbol, bits};
}

// Levels of the trie down to `cap`: its shortest code, its depth, and the
// codes of each length.
void Measure(const Trie& trie, const THuffNode* node, int depth, int cap, int& shortest,
             int& deepest, std::array<int, kMaxFirstBits + 1>& codes) {
  for (unsigned bit = 0; bit < 2; ++bit) {
    const Trie::Child child = trie.Step(node, bit);
    if (child.kind != Trie::Child::kInner) {
      shortest = std::min(shortest, depth + 1);
      deepest = std::max(deepest, depth + 1);
      if (child.kind == Trie::Child::kLeaf) ++codes[depth + 1];
    } else if (depth + 1 == cap) {
      deepest = cap;
    } else {
      Measure(trie, child.node, depth + 1, cap, shortest, deepest, codes);
    }
  }
}

// Of the codes that entries of `bits` bits restore, the share that follows
// 3 others, with each code as likely as its length says: what narrow
// entries would give up.
double ShareBeyondThree(const std::array<int, kMaxFirstBits + 1>& codes, int bits) {
  std::array<double, kMaxFirstBits + 1> likely{};
  for (int l = 1; l <= bits; ++l) likely[l] = std::ldexp(codes[l], -l);
  // runs[t]: the chance that the codes so far take t bits.
  std::array<double, kMaxFirstBits + 1> runs{};
  runs[0] = 1;
  double all = 0;
  double beyond = 0;
  for (unsigned count = 1; count <= kMaxSymbols<std::uint64_t>; ++count) {
    std::array<double, kMaxFirstBits + 1> next{};
    for (int t = 0; t <= bits; ++t) {
      for (int l = 1; t + l <= bits; ++l) next[t + l] += runs[t] * likely[l];
    }
    runs = next;
    double restored = 0;
    for (double chance : runs) restored += chance;
    all += restored;
    if (count > kMaxSymbols<std::uint32_t>) beyond += restored;
  }
  return all > 0 ? beyond / all : 0;
}

}  // namespace

bool Trie::OneBytePerBit(std::uint8_t& symbol) const {
  const Child zero = Step(root_, 0);
  const Child one = Step(root_, 1);
  symbol = zero.symbol;
  return zero.kind == Child::kLeaf && one.kind == Child::kLeaf && zero.symbol == one.symbol;
}

// Narrow entries where they restore nearly as many codes as wide ones.
// When no two codes fit in the first level, one code per lookup is all it
// gives: then no wider than the codes.
Layout ChooseLayout(const Trie& trie, std::size_t stream_size, std::uint64_t symbols) {
  // A small stream: measuring the trie would cost more than it saves.
  if (stream_size < kSmallStream) {
    return std::uint64_t{stream_size} * 8 < 3 * symbols ? kSmallShortLayout : kSmallLayout;
  }
  const int bits =
      std::clamp(static_cast<int>(std::bit_width(stream_size)) - 4, kMinFirstBits, kMaxFirstBits);
  int shortest = kMaxFirstBits + 1;
  int deepest = 0;
  std::array<int, kMaxFirstBits + 1> codes{};
  Measure(trie, trie.root(), 0, bits, shortest, deepest, codes);
  if (2 * shortest > bits) return {std::max(kMinFirstBits, deepest), false, true};
  return {bits, true, ShareBeyondThree(codes, bits) < 0.03};
}

template <class Entry>
DecodeTables<Entry>::DecodeTables(const Trie& trie, Layout layout)
    : trie_(trie), first_bits_(layout.first_bits), joins_(layout.combine) {
  // One allocation for the codes of a byte-wide alphabet.
  if (joins_) codes_.reserve(256);
  // Room for second levels as large as the first without moving it.
  room_ = std::size_t{2} << first_bits_;
  entries_.reset(new Entry[room_]);
  Grow(std::size_t{1} << first_bits_);
  FillFirst();
  if (layout.combine) CombineCodes();
}

template <class Entry>
unsigned DecodeTables<Entry>::FirstCodeBits(Entry e, std::uint64_t window) const {
  if constexpr (sizeof(Entry) == 8) {
    return FirstBits(e);
  } else {
    if (Count(e) == 1) return Bits(e);
    // The entry restores whole codes: the walk meets a leaf within its bits.
    const THuffNode* node = trie_.root();
    for (unsigned depth = 1;; ++depth, window <<= 1) {
      const Trie::Child child = trie_.Step(node, static_cast<unsigned>(window >> 63));
      if (child.kind != Trie::Child::kInner) return depth;
      node = child.node;
    }
  }
}

template <class Entry>
Code DecodeTables<Entry>::DecodeOne(const std::uint8_t* stream, std::size_t size,
                                    std::uint64_t pos) const {
  const std::uint64_t avail = std::uint64_t{size} * 8 - pos;
  const std::uint64_t window = LoadWindow(stream, size, pos);
  Entry e = entries_[window >> (64 - first_bits_)];
  if (Count(e) != 0) {
    return Checked(Outcome::kSymbol, FirstSymbol(e), FirstCodeBits(e, window), avail);
  }
  if (Kind(e) == kSubtable) {
    e = entries_[Index(e) + ((window << first_bits_) >> (64 - Depth(e)))];
    if (Count(e) != 0) {
      return Checked(Outcome::kSymbol, FirstSymbol(e), Bits(e), avail);
    }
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
    const Trie::Child child = trie_.Step(node, bit);
    if (child.kind == Trie::Child::kLeaf) {
      return {Outcome::kSymbol, child.symbol, static_cast<unsigned>(depth)};
    }
    if (child.kind == Trie::Child::kOut) {
      return {Outcome::kLeftTree, 0, static_cast<unsigned>(depth)};
    }
    node = child.node;
  }
  return {Outcome::kRanOut, 0, 0};
}

// Pre: `node` is an inner node of the trie, reached after `depth` bits that
// form `prefix`, inside a second-level table of `width` index bits at
// `base`, whose codes began first_bits_ bits earlier.
// Post: every entry under `prefix` tells where its bits lead.
template <class Entry>
void DecodeTables<Entry>::FillSecond(const THuffNode* node, int depth, std::uint32_t prefix,
                                     int width, std::size_t base) {
  const unsigned offset = static_cast<unsigned>(first_bits_);
  if (depth == width) {
    entries_[base + prefix] = Walk(node, offset + static_cast<unsigned>(depth));
    return;
  }
  for (unsigned bit = 0; bit < 2; ++bit) {
    const Trie::Child child = trie_.Step(node, bit);
    const int d = depth + 1;
    const std::uint32_t p = prefix * 2 + bit;
    if (child.kind == Trie::Child::kInner) {
      FillSecond(child.node, d, p, width, base);
      continue;
    }
    const unsigned bits = offset + static_cast<unsigned>(d);
    const Entry value = child.kind == Trie::Child::kLeaf
                            ? SymbolEntry<Entry>(child.symbol, bits, static_cast<unsigned>(d))
                            : SpecialEntry<Entry>(kLeavesTree, bits, 0);
    Entry* const at = entries_.get() + base + (std::size_t{p} << (width - d));
    const std::size_t n = std::size_t{1} << (width - d);
    for (std::size_t k = 0; k < n; ++k) at[k] = value;
  }
}

// Inlined: its loops then know the first level's width and the arrays.
template <class Entry>
[[gnu::always_inline]] inline int DecodeTables<Entry>::FillDepth(const Reached* __restrict now,
                                                                 int count, int depth,
                                                                 Reached* __restrict next,
                                                                 Ended* __restrict ended) {
  const THuffNode* const root = trie_.root();
  const bool single_value = trie_.single_value();
  // Stands for a missing child: it has no children either.
  static constexpr THuffNode kMissing{};
  int inner = 0;
  int ends = 0;
  for (int i = 0; i < count; ++i) {
    for (unsigned bit = 0; bit < 2; ++bit) {
      const THuffNode* const child = bit != 0 ? now[i].node->Right : now[i].node->Left;
      const bool missing = child == nullptr;
      const THuffNode* const node = missing ? &kMissing : child;
      const bool is_inner = node->Left != nullptr || node->Right != nullptr;
      const std::uint32_t p = now[i].prefix * 2 + bit;
      next[inner] = {node, p};
      inner += is_inner;
      ended[ends] = {p, !missing || single_value, missing ? root->Symbol : node->Symbol};
      ends += !is_inner;
    }
  }
  const int width = first_bits_;
  const unsigned bits = static_cast<unsigned>(depth);
  const std::size_t n = std::size_t{1} << (width - depth);
  for (int e = 0; e < ends; ++e) {
    const Ended& end = ended[e];
    if (end.leaf && joins_) {
      codes_.push_back({end.prefix, static_cast<std::uint8_t>(depth), end.symbol});
    }
    const Entry value = end.leaf ? SymbolEntry<Entry>(end.symbol, bits, bits)
                                 : SpecialEntry<Entry>(kLeavesTree, bits, 0);
    Entry* const at = entries_.get() + (std::size_t{end.prefix} << (width - depth));
    for (std::size_t k = 0; k < n; ++k) at[k] = value;
  }
  if (depth == width) {
    // Codes longer than the first level: a second level each.
    for (int i = 0; i < inner; ++i) {
      const Entry sub = Subtable(next[i].node);
      entries_[next[i].prefix] = sub;
    }
  }
  return inner;
}

// The first level, a depth of the trie at a time: the children of a
// depth's nodes are read all at once, rather than each after the one
// before as a walk down the trie would, and sorted into inner nodes and
// ends without a branch that the shape of the tree would mislead; then the
// entries of each end at that depth, all of one length.
// Post: every first-level entry tells where its bits lead.
template <class Entry>
void DecodeTables<Entry>::FillFirst() {
  // Each child is written to both lists and kept in one: two slots per
  // node of the depth before. The trees of code tables, of 256 leaves at
  // most, never have more than 256 nodes at one depth; wider ones get
  // their room on the heap.
  constexpr int kMost = 256;
  std::array<Reached, 2 * kMost> reached[2];
  std::array<Ended, 2 * kMost> ended;
  reached[0][0] = {trie_.root(), 0};
  int count = 1;
  for (int depth = 1; depth <= first_bits_ && count != 0; ++depth) {
    if (count > kMost) [[unlikely]] {
      return FillWide(reached[(depth - 1) & 1].data(), count, depth);
    }
    count = FillDepth(reached[(depth - 1) & 1].data(), count, depth, reached[depth & 1].data(),
                      ended.data());
  }
}

template <class Entry>
void DecodeTables<Entry>::FillWide(const Reached* now, int count, int depth) {
  std::vector<Reached> reached[2];
  reached[(depth - 1) & 1].assign(now, now + count);
  std::vector<Ended> ended;
  for (; depth <= first_bits_ && count != 0; ++depth) {
    reached[depth & 1].resize(2 * static_cast<std::size_t>(count));
    ended.resize(2 * static_cast<std::size_t>(count));
    count = FillDepth(reached[(depth - 1) & 1].data(), count, depth, reached[depth & 1].data(),
                      ended.data());
  }
}

template <class Entry>
std::size_t DecodeTables<Entry>::Grow(std::size_t count) {
  const std::size_t base = size_;
  if (base + count > room_) {
    // Second levels past the room made for them: twice as many.
    const std::size_t room = std::max(2 * room_, base + count);
    std::unique_ptr<Entry[]> entries(new Entry[room]);
    std::copy(entries_.get(), entries_.get() + base, entries.get());
    entries_ = std::move(entries);
    room_ = room;
  }
  size_ = base + count;
  return base;
}

template <class Entry>
Entry DecodeTables<Entry>::Subtable(const THuffNode* node) {
  const int width = Height(node, kMaxSubBits);
  const std::size_t base = Grow(std::size_t{1} << width);
  FillSecond(node, 0, 0, width, base);
  return SpecialEntry<Entry>(kSubtable, static_cast<unsigned>(width), base);
}

template <class Entry>
Entry DecodeTables<Entry>::Walk(const THuffNode* node, unsigned depth) {
  nodes_.push_back(node);
  return SpecialEntry<Entry>(kWalk, depth, nodes_.size() - 1);
}

// Levels of the trie below the inner node `node`, at most `cap`.
template <class Entry>
int DecodeTables<Entry>::Height(const THuffNode* node, int cap) const {
  int height = 1;
  for (unsigned bit = 0; bit < 2 && height < cap; ++bit) {
    const Trie::Child child = trie_.Step(node, bit);
    if (child.kind == Trie::Child::kInner) {
      height = std::max(height, 1 + Height(child.node, cap - 1));
    }
  }
  return height;
}

// Lets each first-level entry restore the codes that follow its first one
// within its bits, up to kMaxSymbols: the entries of every run of codes that
// fits get the run, longer runs later. The work follows the runs that the
// code lengths allow, not the table's size times kMaxSymbols lookups.
template <class Entry>
void DecodeTables<Entry>::CombineCodes() {
  std::array<std::uint16_t, kMaxFirstBits + 2> start{};
  for (const FirstCode& code : codes_) ++start[code.length + 1u];
  for (std::size_t l = 1; l < start.size(); ++l) start[l] += start[l - 1];
  for (std::size_t r = 0; r < fits_.size(); ++r) fits_[r] = start[r + 1];
  std::vector<FirstCode> sorted(codes_.size());
  for (const FirstCode& code : codes_) sorted[start[code.length]++] = code;
  codes_.swap(sorted);
  for (const FirstCode& code : codes_) {
    Join(code.bits, code.length, 1, SymbolEntry<Entry>(code.symbol, code.length, code.length));
  }
}

// Pre: `entry` restores the `count` codes that form the `used` bits of
// `prefix`.
// Post: the entries under `prefix` restore them and the codes that follow
// within the first level's bits.
template <class Entry>
void DecodeTables<Entry>::Join(std::uint32_t prefix, unsigned used, unsigned count, Entry entry) {
  const unsigned width = static_cast<unsigned>(first_bits_);
  // Only the codes that fit: no test in the loop ends it.
  const FirstCode* const end = codes_.data() + fits_[width - used];
  for (const FirstCode* code = codes_.data(); code != end; ++code) {
    const unsigned bits = used + code->length;
    const std::uint32_t p = prefix << code->length | code->bits;
    // Same first code, one more byte, the bits of both.
    const Entry e = Append(entry, bits, code->symbol, count);
    Entry* const at = entries_.get() + (std::size_t{p} << (width - bits));
    const std::size_t n = std::size_t{1} << (width - bits);
    for (std::size_t k = 0; k < n; ++k) at[k] = e;
    if (count + 1 < kMaxSymbols<Entry> && fits_[width - bits] != 0) Join(p, bits, count + 1, e);
  }
}

template class DecodeTables<std::uint64_t>;
template class DecodeTables<std::uint32_t>;

}  // namespace hfm::decoding
