// SPDX-License-Identifier: MIT
#include "codec/decompress/decode_tree.h"

#include <vector>

namespace hfm {
namespace {

// Pre: `length` code bits of `code` remain, the next in bit 15; bits past the
// sixteenth read as 0. Post: the path exists below `node`, ending on a new
// leaf for `symbol` unless it ends on a node an earlier code made (an equal
// code, or a proper prefix of an earlier one): that earlier code stands.
THuffNode* InsertCode(THuffNode* node, std::uint16_t code, std::uint8_t length,
                      std::uint8_t symbol) {
  std::unique_ptr<THuffNode> created;
  if (node == nullptr) {
    created.reset(new THuffNode{});
    node = created.get();
    if (length == 0) {
      node->Symbol = symbol;
      return created.release();
    }
  } else if (length == 0) {
    return node;
  }
  THuffNode*& child = (code & 0x8000) != 0 ? node->Right : node->Left;
  child = InsertCode(child, static_cast<std::uint16_t>(code << 1),
                     static_cast<std::uint8_t>(length - 1), symbol);
  created.release();
  return node;
}

}  // namespace

Tree BuildDecodeTree(std::span<const TCodeEntry, 256> table, bool single_value) {
  Tree root(new THuffNode{});
  for (int v = 0; v < 256; ++v) {
    const TCodeEntry& entry = table[v];
    if (entry.Length == 0) continue;
    InsertCode(root.get(), entry.Code, entry.Length, static_cast<std::uint8_t>(v));
    if (single_value) root->Symbol = static_cast<std::uint8_t>(v);
  }
  return root;
}

bool NoBitLeaves(const THuffNode* root) {
  if (root->Left == nullptr || root->Right == nullptr) return false;
  std::vector<const THuffNode*> pending = {root};
  while (!pending.empty()) {
    const THuffNode* node = pending.back();
    pending.pop_back();
    if (node->Left == nullptr && node->Right == nullptr) continue;
    if (node->Left == nullptr || node->Right == nullptr) return false;
    pending.push_back(node->Left);
    pending.push_back(node->Right);
  }
  return true;
}

}  // namespace hfm
