// SPDX-License-Identifier: MIT
#include "codec/format/code_table.h"

namespace hfm {

// Recurses as deep as the tree; both subtrees go before their parent.
void FreeTree(THuffNode* root) {
  if (root == nullptr) return;
  FreeTree(root->Left);
  FreeTree(root->Right);
  delete root;
}

}  // namespace hfm
