/* SPDX-License-Identifier: MIT */
/* zep.h alone, under the strictest warnings of each C standard. */
#include <zep.h>

int zep_header_check(void);
int zep_header_check(void) {
  zep_progress_fn progress = 0;
  zep_error code = ZEP_OK;
  return progress == 0 && code == ZEP_OK && ZEP_VERSION_NUMBER > 0 ? 0 : 1;
}
