// SPDX-License-Identifier: MIT
// Restoring a tar archive's entries through libarchive with its secure
// options (no absolute name, no "..", nothing through a symbolic link, no
// overwriting), after the rules of entry_rules.h: the first entry that
// breaks one fails the whole archive.
#ifndef ZEP_ARCHIVE_EXTRACT_H_
#define ZEP_ARCHIVE_EXTRACT_H_

#include "archive/folder_archive.h"
#include "archive/folders.h"
#include "platform/file.h"

namespace hfm::archive {

// Reads a tar archive from `input`, a pipe, up to its end marker, and
// creates its entries in the working folder (empty, the thread's own:
// worker.h). Times and modes within the umask are kept, set-id and sticky
// bits never, owners only as root. On failure `result` holds its failure,
// entry, rule and errno; on success its entries and bytes, and in `top`
// the entry "./" if there was one, which is the working folder itself.
bool ExtractTar(platform::Handle input, Result& result, TopFolder& top);

}  // namespace hfm::archive

#endif  // ZEP_ARCHIVE_EXTRACT_H_
