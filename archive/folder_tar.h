// SPDX-License-Identifier: MIT
// Writing a folder as a POSIX (pax) tar through libarchive: folders before
// what they hold, each folder's names in byte order, symbolic links as
// links, hard links as links to the first name, special files left out.
// Names, modification times to the nanosecond, modes and owners are kept.
#ifndef ZEP_ARCHIVE_FOLDER_TAR_H_
#define ZEP_ARCHIVE_FOLDER_TAR_H_

#include <cstdint>
#include <functional>
#include <string>

#include "archive/folder_archive.h"
#include "platform/file.h"

namespace hfm::archive {

// Hears the bytes of files read so far; false stops the writing.
using ReadProgress = std::function<bool(std::uint64_t bytes_read)>;

// The bytes of the regular files beneath `folder` (a link to a folder
// followed, the links inside not), leaving out what cannot be read.
std::uint64_t FolderBytes(const std::string& folder);

// Writes the tar of `folder` to `output` from its current position, the
// folder's entries named `name`, `name`/... . On failure, `result` holds
// its failure, entry and errno; special files left out go to
// `result.skipped` either way.
bool WriteFolderTar(const std::string& folder, const std::string& name, platform::Handle output,
                    const ReadProgress& progress, Result& result);

}  // namespace hfm::archive

#endif  // ZEP_ARCHIVE_FOLDER_TAR_H_
