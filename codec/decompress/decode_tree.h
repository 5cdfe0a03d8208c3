// SPDX-License-Identifier: MIT
// The decoding tree, built from a code table in memory: no file.
#ifndef ZEP_CODEC_DECOMPRESS_DECODE_TREE_H_
#define ZEP_CODEC_DECOMPRESS_DECODE_TREE_H_

#include <cstdint>
#include <memory>
#include <span>

#include "codec/format/code_table.h"

namespace hfm {

// The tree whose paths are the codes of `table`: for each value in
// ascending order with a Length other than 0, the first Length bits of its
// Code (bits past the sixteenth read as 0) lead to a leaf holding the value.
// The root always exists; with `single_value` (a header listing one value)
// its Symbol is that value. Any table is accepted.
Tree BuildDecodeTree(std::span<const TCodeEntry, 256> table, bool single_value);

// Whether every path of bits from `root` ends on a leaf: no stream can lead
// out of the tree, so each decodes to its end.
bool NoBitLeaves(const THuffNode* root);

}  // namespace hfm

#endif  // ZEP_CODEC_DECOMPRESS_DECODE_TREE_H_
