// SPDX-License-Identifier: MIT
// Compression's code construction: the sorted leaves, the merge tree and
// the 16-bit left-aligned codes read off it.
#ifndef ZEP_CODEC_COMPRESS_CODE_TREE_H_
#define ZEP_CODEC_COMPRESS_CODE_TREE_H_

#include <cstdint>

#include "codec/format/code_table.h"
#include "codec/status.h"

namespace hfm {

// Keeps the list (linked through Right) sorted by ascending weight; `leaf`
// goes before the nodes of equal weight. Returns the new head.
THuffNode* InsertByWeight(THuffNode* head, THuffNode* leaf);

// Pre: `head` lists `count` leaves in ascending weight, linked through Right.
// Post: the root of the merge tree, which owns every leaf; null when `count`
// is not 1 to 256 or the list is empty.
THuffNode* BuildTree(THuffNode* head, int count);

// Gives each leaf below `node`, reached by `path` of `depth` bits, its Code
// and Length in `table`. False for a null node.
bool AssignCodes(TCodeEntry* table, const THuffNode* node, std::uint16_t path, std::uint8_t depth);

// The codes of the values with a nonzero Count in `table`: the merge tree
// (kept in `root`), its codes, or the length-limited canonical codes when it
// is deeper than kMaxCodeLength; a single value gets the code 0 of 1 bit.
// kEmptyInput when no value has a count.
Status BuildCodes(TCodeEntry* table, Tree& root, std::uint16_t& symbol_count);

}  // namespace hfm

#endif  // ZEP_CODEC_COMPRESS_CODE_TREE_H_
