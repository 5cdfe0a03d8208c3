// SPDX-License-Identifier: MIT
#include "codec/compress/code_tree.h"

#include <algorithm>
#include <vector>

#include "codec/compress/code_lengths.h"

namespace hfm {

Status BuildCodes(TCodeEntry* table, Tree& root, std::uint16_t& symbol_count) {
  symbol_count = 0;
  THuffNode* list = nullptr;
  try {
    for (int v = 0; v < 256; ++v) {
      if (table[v].Count == 0) continue;
      ++symbol_count;
      auto* leaf = new THuffNode{static_cast<std::uint8_t>(v), table[v].Count, nullptr, nullptr};
      list = InsertByWeight(list, leaf);
    }
  } catch (...) {
    FreeTree(list);  // the list is linked through Right, so this frees it all
    throw;
  }
  if (symbol_count == 0) return Status::kEmptyInput;

  root.reset(BuildTree(list, symbol_count));
  if (!root) return Status::kTreeReadFailed;
  if (!AssignCodes(table, root.get(), 0, 0)) return Status::kTreeWriteFailed;
  if (symbol_count == 1) {
    table[root->Symbol].Code = 0;
    table[root->Symbol].Length = 1;
  }
  // A record holds at most 16 code bits: a deeper tree is replaced by the
  // optimal code whose lengths stay within 16.
  const bool too_deep = std::any_of(table, table + 256,
                                    [](const TCodeEntry& e) { return e.Length > kMaxCodeLength; });
  if (too_deep) LimitCodeLengths(table);
  return Status::kOk;
}

// Keeps the list sorted by weight; a leaf goes before nodes of equal weight,
// so with leaves inserted by ascending byte value, equal weights end up from
// the highest byte value to the lowest.
THuffNode* InsertByWeight(THuffNode* head, THuffNode* leaf) {
  if (head == nullptr) return leaf;
  if (head->Weight >= leaf->Weight) {
    leaf->Right = head;
    return leaf;
  }
  head->Right = InsertByWeight(head->Right, leaf);
  return head;
}

// Pre: `head` lists `count` leaves in ascending weight.
// Post: the root of the merge tree. Each merge takes the two first nodes, and
// the new node goes before every remaining node of equal weight; these ties
// decide every byte of a compressed file.
THuffNode* BuildTree(THuffNode* head, int count) {
  if (head == nullptr || count < 1 || count > 256) return nullptr;
  if (count == 1) return head;

  std::vector<THuffNode*> nodes;
  // One spare slot: each merge inserts before it erases, and must not
  // reallocate (a throw there would lose the new node).
  try {
    nodes.reserve(static_cast<std::size_t>(count) + 1);
  } catch (...) {
    FreeTree(head);  // the leaves are still linked through Right
    throw;
  }
  for (THuffNode* at = head; at != nullptr && nodes.size() < static_cast<std::size_t>(count);) {
    THuffNode* next = at->Right;
    at->Left = nullptr;
    at->Right = nullptr;
    nodes.push_back(at);
    at = next;
  }
  try {
    while (nodes.size() > 2) {
      auto* merged = new THuffNode{0, nodes[0]->Weight + nodes[1]->Weight, nodes[0], nodes[1]};
      auto k = std::find_if(nodes.begin() + 2, nodes.end(), [merged](const THuffNode* node) {
        return node->Weight >= merged->Weight;
      });
      nodes.insert(k, merged);
      nodes.erase(nodes.begin(), nodes.begin() + 2);
    }
    return new THuffNode{0, 0, nodes[0], nodes[1]};
  } catch (...) {
    for (THuffNode* node : nodes) FreeTree(node);
    throw;
  }
}

bool AssignCodes(TCodeEntry* table, const THuffNode* node, std::uint16_t path, std::uint8_t depth) {
  if (node == nullptr) return false;
  if (node->Left == nullptr && node->Right == nullptr) {
    TCodeEntry& entry = table[node->Symbol];
    entry.Length = depth;
    // A leaf deeper than 16 levels keeps its length only as a mark for the
    // length limiter, which then assigns every code anew.
    entry.Code = depth <= kMaxCodeLength ? static_cast<std::uint16_t>(path << (16 - depth)) : 0;
    return true;
  }
  AssignCodes(table, node->Left, static_cast<std::uint16_t>(path << 1),
              static_cast<std::uint8_t>(depth + 1));
  AssignCodes(table, node->Right, static_cast<std::uint16_t>((path << 1) | 1),
              static_cast<std::uint8_t>(depth + 1));
  return true;
}

}  // namespace hfm
