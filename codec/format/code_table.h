// SPDX-License-Identifier: MIT
// The code table entry, the tree node and the code-length limit: what both
// directions share, below THuffman.
#ifndef ZEP_CODEC_FORMAT_CODE_TABLE_H_
#define ZEP_CODEC_FORMAT_CODE_TABLE_H_

#include <cstdint>
#include <memory>

// One entry of the 256-entry code table, indexed by byte value.
struct TCodeEntry {
  std::uint32_t Count;  // occurrences in the input (compression only)
  std::uint16_t Code;   // left-aligned: first bit in bit 15, zeros below
  std::uint8_t Length;  // in bits; 0 means the value has no code
};

// Node of the code tree (compression) and of the decoding tree.
struct THuffNode {
  std::uint8_t Symbol;   // byte value, on a leaf
  std::uint32_t Weight;  // code tree only
  THuffNode* Left;       // reached by a 0 bit
  THuffNode* Right;      // reached by a 1 bit; the next leaf while sorting
};

namespace hfm {

// The longest code a code record carries: Code holds 16 bits.
inline constexpr int kMaxCodeLength = 16;

// Frees `root` and every node below it; a null root is nothing to free.
void FreeTree(THuffNode* root);

struct TreeDeleter {
  void operator()(THuffNode* root) const { FreeTree(root); }
};
using Tree = std::unique_ptr<THuffNode, TreeDeleter>;

}  // namespace hfm

#endif  // ZEP_CODEC_FORMAT_CODE_TABLE_H_
