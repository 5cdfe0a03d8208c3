// SPDX-License-Identifier: MIT
// zep.h alone, from C++: the names are C's (extern "C").
#include <zep.h>

int ZepHeaderCheck();
int ZepHeaderCheck() {
  const zep_progress_fn progress = nullptr;
  const zep_error code = ZEP_OK;
  return progress == nullptr && code == ZEP_OK && ZEP_VERSION_NUMBER > 0 ? 0 : 1;
}
