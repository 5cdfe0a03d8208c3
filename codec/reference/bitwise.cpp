// SPDX-License-Identifier: MIT
// The straightforward loops: one byte counted, one bit packed or walked at a
// time.
#include "codec/reference/bitwise.h"

namespace hfm {

void CountBytes(const std::uint8_t* in, std::size_t size, TCodeEntry* table) {
  for (std::size_t i = 0; i < size; ++i) ++table[in[i]].Count;
}

// Bit order: a code goes out from its bit 15 on; position p of a stream byte
// stands for bit 7 - p, so the most significant bit fills first.
std::uint64_t PackBitwise(const std::uint8_t* in, std::size_t size, const TCodeEntry* table,
                          std::uint8_t* out) {
  std::uint64_t index = 0;
  int position = 0;
  for (std::size_t i = 0; i < size; ++i) {
    std::uint16_t code = table[in[i]].Code;
    for (int left = table[in[i]].Length; left != 0; --left) {
      if (code & 0x8000) out[index] |= static_cast<std::uint8_t>(0x80 >> position);
      code = static_cast<std::uint16_t>(code << 1);
      if (++position == 8) {
        position = 0;
        ++index;
      }
    }
  }
  return index * 8 + static_cast<std::uint64_t>(position);
}

// Pre: `root` is a decoding tree (an inner node may miss a child).
// Post: the bytes restored before a bit met a missing child (left_tree) or
// `limit` was reached or the stream ran out; the limit is tested before
// every bit, so padding bits after the last code are never walked.
DecodeResult DecodeBitwise(const THuffNode* root, bool single_value, const std::uint8_t* stream,
                           std::size_t stream_size, std::uint8_t* out, std::uint64_t limit) {
  std::uint64_t n = 0;
  const THuffNode* node = root;
  for (std::size_t p = 0; p < stream_size && n < limit; ++p) {
    unsigned b = stream[p];
    for (int bit = 0; bit < 8 && n < limit; ++bit, b <<= 1) {
      const THuffNode* child = (b & 0x80) ? node->Right : node->Left;
      if (child == nullptr) {
        if (!single_value) return {n, true};
        // A file of one value: any bit off its code restores that value,
        // once per bit (the root may have no child at all).
        out[n++] = root->Symbol;
        node = root;
        continue;
      }
      node = child;
      if (node->Left == nullptr && node->Right == nullptr) {
        out[n++] = node->Symbol;
        node = root;
      }
    }
  }
  return {n, false};
}

}  // namespace hfm
