// SPDX-License-Identifier: MIT
// Handle-based file routines over POSIX. No policy and no texts: each routine
// returns what the system gives, and the caller decides what a failure means.
#ifndef ZEP_PLATFORM_FILE_H_
#define ZEP_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace hfm::platform {

// A handle is above 0 when it stands for an open file; -1 means failure.
// 0 is never returned, even when the process was started with fd 0 closed.
using Handle = std::int32_t;
inline constexpr Handle kInvalidHandle = -1;

enum class SeekOrigin { kStart, kEnd };

// Opens an existing regular file for reading, not shared: a second open of the
// same file through this layer fails until Close. Never blocks (FIFOs are
// refused, not waited on). Returns kInvalidHandle on failure.
Handle OpenRead(const std::string& path);

// Creates `path` empty for reading and writing, not shared, replacing any
// existing file. Regular files and character devices (/dev/null) are
// accepted; a file already held open by this layer (the same file under
// another name, a hard or symbolic link) is refused and left untouched.
Handle Create(const std::string& path);

// Moves to `offset` from the origin; returns the new position, or -1.
std::int64_t Seek(Handle handle, std::int64_t offset, SeekOrigin origin);

// Transfer `count` bytes, retrying short transfers and EINTR. Return the count
// transferred, which is below `count` at end of file or after an error that
// came once some bytes had moved, and -1 for an error before any byte did.
std::int64_t Read(Handle handle, void* buffer, std::size_t count);
std::int64_t Write(Handle handle, const void* buffer, std::size_t count);

// Cuts the file to `size` bytes; false when the system refuses, as it does
// for devices.
bool Truncate(Handle handle, std::int64_t size);

void Close(Handle handle);

}  // namespace hfm::platform

#endif  // ZEP_PLATFORM_FILE_H_
