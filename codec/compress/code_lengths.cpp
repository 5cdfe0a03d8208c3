// SPDX-License-Identifier: MIT
#include "codec/compress/code_lengths.h"

#include <algorithm>
#include <array>
#include <vector>

namespace hfm {
namespace {

struct Leaf {
  std::uint64_t weight;
  std::uint8_t symbol;
};

struct Item {
  std::uint64_t weight;
  bool package;
};

// Pre: `leaves` sorted lightest first, at least 2, at most 2^kMaxCodeLength.
// Post: lengths[i] for leaves[i], each in 1..kMaxCodeLength, Kraft sum 1,
// minimal total weighted length (package-merge, as coin collecting: level 0
// holds coins of denomination 2^-16, the last level those of 2^-1).
std::vector<int> PackageMerge(const std::vector<Leaf>& leaves) {
  const std::size_t n = leaves.size();
  std::array<std::vector<Item>, kMaxCodeLength> levels;
  for (const Leaf& leaf : leaves) levels[0].push_back({leaf.weight, false});
  for (int level = 1; level < kMaxCodeLength; ++level) {
    const std::vector<Item>& below = levels[level - 1];
    std::vector<Item>& items = levels[level];
    items.reserve(n + below.size() / 2);
    std::size_t leaf = 0;
    std::size_t pair = 0;
    while (leaf < n || pair + 1 < below.size()) {
      const bool take_package =
          pair + 1 < below.size() &&
          (leaf == n || below[pair].weight + below[pair + 1].weight <= leaves[leaf].weight);
      if (take_package) {
        // A package goes before leaves of equal weight, as a merged node
        // goes before nodes of equal weight in the tree.
        items.push_back({below[pair].weight + below[pair + 1].weight, true});
        pair += 2;
      } else {
        items.push_back({leaves[leaf++].weight, false});
      }
    }
  }

  std::vector<int> lengths(n, 0);
  std::size_t take = 2 * n - 2;
  for (int level = kMaxCodeLength - 1; level >= 0 && take > 0; --level) {
    std::size_t leaf_count = 0;
    std::size_t package_count = 0;
    for (std::size_t i = 0; i < take && i < levels[level].size(); ++i) {
      (levels[level][i].package ? package_count : leaf_count) += 1;
    }
    // Leaves keep their order through every merge, so the leaves taken at a
    // level are always the lightest ones.
    for (std::size_t i = 0; i < leaf_count; ++i) ++lengths[i];
    take = 2 * package_count;
  }
  return lengths;
}

}  // namespace

void LimitCodeLengths(TCodeEntry* table) {
  std::vector<Leaf> leaves;
  for (int v = 0; v < 256; ++v) {
    if (table[v].Count != 0) {
      leaves.push_back({table[v].Count, static_cast<std::uint8_t>(v)});
    }
  }
  // Lightest first; among equal weights the highest byte value first, the
  // order in which the tree builder meets them.
  std::sort(leaves.begin(), leaves.end(), [](const Leaf& a, const Leaf& b) {
    return a.weight != b.weight ? a.weight < b.weight : a.symbol > b.symbol;
  });
  const std::vector<int> lengths = PackageMerge(leaves);
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    table[leaves[i].symbol].Length = static_cast<std::uint8_t>(lengths[i]);
  }

  // Canonical codes: the first code of each length follows the last code of
  // the length before, so shorter codes come first.
  std::array<int, kMaxCodeLength + 1> per_length{};
  for (int v = 0; v < 256; ++v) {
    if (table[v].Count != 0) ++per_length[table[v].Length];
  }
  std::array<std::uint32_t, kMaxCodeLength + 1> next{};
  std::uint32_t code = 0;
  for (int length = 1; length <= kMaxCodeLength; ++length) {
    code = (code + static_cast<std::uint32_t>(per_length[length - 1])) << 1;
    next[length] = code;
  }
  for (int v = 0; v < 256; ++v) {
    if (table[v].Count == 0) continue;
    const int length = table[v].Length;
    table[v].Code = static_cast<std::uint16_t>(next[length]++ << (kMaxCodeLength - length));
  }
}

}  // namespace hfm
