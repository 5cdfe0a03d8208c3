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

// OpenRead, accepting a FIFO or pipe as well (not locked): for a stream that
// the caller already holds open, such as /proc/self/fd/0. Reading one may
// wait for its writer.
Handle OpenReadStream(const std::string& path);

// Moves to `offset` from the origin; returns the new position, or -1.
std::int64_t Seek(Handle handle, std::int64_t offset, SeekOrigin origin);

// Transfer `count` bytes, retrying short transfers and EINTR (see
// SetInterruptCheck). Return the count transferred, which is below `count` at end of file or after
// an error that came once some bytes had moved, and -1 for an error before any byte did.
std::int64_t Read(Handle handle, void* buffer, std::size_t count);
std::int64_t Write(Handle handle, const void* buffer, std::size_t count);
// One read of what is there, at most `count` bytes, for a pipe passed on as
// it comes: the count, 0 at its end, -1 on failure.
std::int64_t ReadSome(Handle handle, void* buffer, std::size_t count);
// Read and Write at `offset` from the start, leaving the position as it
// was: for regular files, which several threads may so read and fill at
// once.
std::int64_t ReadAt(Handle handle, void* buffer, std::size_t count, std::int64_t offset);
std::int64_t WriteAt(Handle handle, const void* buffer, std::size_t count, std::int64_t offset);

// A call of this layer that a signal interrupts (EINTR) is made again unless
// `stop`, asked then, says true: it then fails with EINTR. Safe to set from
// any thread; null, the default, always retries.
void SetInterruptCheck(bool (*stop)());

// Whether the open file is a regular file (not a pipe, socket or device).
bool IsRegularFile(Handle handle);

// Outputs written where they stand, never replaced: true when `path` is or
// leads to a character device or a FIFO (a pipe behind /dev/stdout), or
// when it or a symbolic link on the way names an entry of /proc. Only links
// owned by the user or by root are followed.
bool IsInPlaceOutput(const std::string& path);

// Opens such an output for writing without creating it. A FIFO without a
// reader fails at once (ENXIO); one that another user owns in a sticky
// folder, not the folder's owner, is refused (EACCES) unless named through
// /proc, as the kernel's protected-FIFO rule does for creating opens. A regular file reached
// through /proc is locked (refused, untouched, when another open of this
// layer holds it) and emptied.
Handle OpenInPlace(const std::string& path);

// Creates the new file that is to take `path`'s place, in the same folder,
// mode 0600, locked as every open of this layer. Where the file system
// allows (O_TMPFILE) it has no name until Publish, so that a killed process
// leaves nothing, and `temp_path` is emptied; elsewhere it is created
// exclusively under a name that starts with a dot and ends with random
// letters, stored in `temp_path`.
Handle CreateTemporary(const std::string& path, std::string& temp_path);

// Off, CreateTemporary always names its file: tests reach the fallback of
// file systems without O_TMPFILE so. On by default.
void SetUnnamedTemporaries(bool allowed);

// A regular file in `folder` that no name leads to, mode 0600 and not
// locked: for data held a while and opened again through /proc/self/fd.
// O_TMPFILE where the file system allows, else a fresh name removed at once.
Handle CreateUnnamed(const std::string& folder);

// Gives the file that CreateTemporary made (`handle`, `temp_path`) the name
// `path`, in one step. With `replace` false, fails (EEXIST) rather than
// replace anything that stands at `path`. On failure a named temporary file
// keeps its name.
bool Publish(Handle handle, const std::string& temp_path, const std::string& path, bool replace);

// Holds the file that stands at `path` while it is about to be replaced:
// locks it when it is a regular file (not through a symbolic link).
// Returns 0 when there is nothing to hold (no file, a symbolic link, a file
// this process may not read); kInvalidHandle with errno EWOULDBLOCK when
// another open of this layer holds it, EISDIR when `path` is or leads to a
// folder, EACCES for a FIFO or socket that OpenInPlace would refuse, EINVAL
// for other kinds of file.
Handle HoldExisting(const std::string& path);

// Whether anything, a dangling symbolic link included, stands at `path`.
bool Exists(const std::string& path);
// Whether `path` is or leads to a folder.
bool IsFolder(const std::string& path);

// Whether `path` names the open file `handle`, by any name or link.
bool IsSameFile(Handle handle, const std::string& path);
// Whether `one` and `other` name the same file, by any names or links.
bool IsSameFile(const std::string& one, const std::string& other);

// The permission bits (user, group, others) of the open file; -1 on failure.
int PermissionBits(Handle handle);
bool SetPermissionBits(Handle handle, int bits);

// A file's access and modification times.
struct FileTimes {
  std::int64_t accessed_seconds = 0;
  std::int64_t accessed_nanoseconds = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
};
bool GetTimes(Handle handle, FileTimes& times);
bool SetTimes(Handle handle, const FileTimes& times);
// Gives `to` the group of `from`, and its owner too when the process runs
// as root; false when the system refuses (a group the user is not in).
bool CopyOwnership(Handle from, Handle to);

// Moves `from` to `to` in one step. With `replace` false, fails (EEXIST)
// rather than replace a file that stands at `to`.
bool Rename(const std::string& from, const std::string& to, bool replace);
bool Remove(const std::string& path);

// Cuts the file to `size` bytes; false when the system refuses, as it does
// for devices.
bool Truncate(Handle handle, std::int64_t size);

void Close(Handle handle);

}  // namespace hfm::platform

#endif  // ZEP_PLATFORM_FILE_H_
