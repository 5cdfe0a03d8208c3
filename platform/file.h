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

// OpenRead, accepting a FIFO, pipe or character device as well (not
// locked): for a stream that the caller already holds open, such as
// /proc/self/fd/0. Reading one may wait for its writer.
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

// What the checks of an output written in place approved: the object they
// found, and the path that leads to it with the links they followed
// resolved, so that opening it cannot be steered elsewhere meanwhile.
struct InPlaceTarget {
  std::string path;
  bool through_proc = false;  // named through /proc: its own link is followed
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t kind = 0;  // the S_IFMT bits
  // A FIFO that another user owns in a sticky folder, not the folder's
  // owner: someone else's trap, which OpenInPlace refuses.
  bool foreign = false;
};

// Outputs written where they stand, never replaced: true when `path` is or
// leads to a character device or a FIFO (a pipe behind /dev/stdout), or
// when it or a symbolic link on the way names an entry of /proc; `target`
// then tells what was found. Only links owned by the user or by root are
// followed.
bool FindInPlaceOutput(const std::string& path, InPlaceTarget& target);

// Opens what FindInPlaceOutput found, for writing, without creating it: the
// same object or nothing. Fails with ELOOP when a link, and ESTALE when
// another file, now stands where the checks found it; a path outside /proc
// is never followed through a link. A FIFO without a reader fails at once
// (ENXIO); one that another user owns in a sticky folder, not the folder's
// owner, is refused (EACCES) unless named through /proc, as the kernel's
// protected-FIFO rule does for creating opens. Neither locked nor emptied:
// the caller first checks that it is not its own input.
Handle OpenInPlace(const InPlaceTarget& target);

// Takes the lock that every open of this layer takes on a regular file;
// false (EWOULDBLOCK) when another open of this layer holds it.
bool Lock(Handle handle);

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

// A regular file in `folder` ("" for the working folder) that no name leads
// to, mode 0600 and not locked: for data held a while and opened again
// through /proc/self/fd.
// O_TMPFILE where the file system allows, else a fresh name removed at once.
Handle CreateUnnamed(const std::string& folder);
// The same in memory, which goes with its last handle.
Handle CreateInMemory();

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
// for other kinds of file, ESTALE when the file opened is not the one that
// stood there a moment before.
Handle HoldExisting(const std::string& path);

// Whether anything, a dangling symbolic link included, stands at `path`.
bool Exists(const std::string& path);
// Whether `path` is or leads to a folder.
bool IsFolder(const std::string& path);

// Whether `path` names the open file `handle`, by any name or link.
bool IsSameFile(Handle handle, const std::string& path);
// Whether two handles stand for one file (same device and inode).
bool IsSameOpenFile(Handle one, Handle other);
// Whether `one` and `other` name the same file, by any names or links.
bool IsSameFile(const std::string& one, const std::string& other);

// The permission bits (user, group, others) of the open file; -1 on failure.
int PermissionBits(Handle handle);
bool SetPermissionBits(Handle handle, int bits);
// The bits a file newly created with 0666 gets: 0666 less the process's
// umask, read without changing it (0644 where the system does not say).
int NewFileBits();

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
// rather than replace a file that stands at `to`; on file systems that have
// neither RENAME_NOREPLACE nor hard links (FAT, exFAT, many FUSE file
// systems) by looking first, so that a file appearing between the look and
// the rename is replaced: those file systems offer nothing better.
bool Rename(const std::string& from, const std::string& to, bool replace);
bool Remove(const std::string& path);

// Cuts the file to `size` bytes; false when the system refuses, as it does
// for devices.
bool Truncate(Handle handle, std::int64_t size);

// Puts the file's data on the disk (fdatasync); true also where there is
// nothing to flush (a pipe, a character device, a file system that keeps
// no disk).
bool FlushData(Handle handle);
// Puts the folder that holds `path` on the disk: the names it gained or
// lost. Same answers as FlushData.
bool FlushFolder(const std::string& path);

// Whether the open file lies on a file system known to keep holes (ext4,
// xfs, btrfs, tmpfs and the like); not FAT, exFAT, NTFS or FUSE, some of
// which take writes past a file's end badly.
bool KeepsHoles(Handle handle);

// Zero bytes that WriteSparse leaves as a hole come in whole blocks of this
// size, at offsets that are multiples of it.
inline constexpr std::size_t kHoleBlock = 4096;

// Write, at the file's position, except that each whole block of zero bytes
// is skipped (the position moves over it) and so stays a hole where the
// file system has them; so are zero bytes that begin or end `buffer` within
// a block, which the writes before and after may leave a hole too. Where it refuses a write past
// the file's end (FAT through FUSE), the zeros are written instead. The file's size lags behind its
// position after a final hole: EndSparse sets it.
std::int64_t WriteSparse(Handle handle, const void* buffer, std::size_t count);
// Sets the size of a file that WriteSparse wrote to its position when that
// lies past its end; false when neither cutting nor writing zeros can.
bool EndSparse(Handle handle);

void Close(Handle handle);

}  // namespace hfm::platform

#endif  // ZEP_PLATFORM_FILE_H_
