// SPDX-License-Identifier: MIT
#include "platform/file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace hfm::platform {
namespace {

// Descriptor 0 would read as "no file" to callers; move it out of the way.
int AvoidZero(int fd) {
  if (fd != 0) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
  close(fd);
  return moved;
}

std::atomic<bool (*)()> g_stop{nullptr};

// A call that EINTR interrupted is made again, unless the process was told
// to stop meanwhile.
bool Retry() {
  if (errno != EINTR) return false;
  bool (*const stop)() = g_stop.load();
  return stop == nullptr || !stop();
}

int OpenNoIntr(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && Retry());
  return fd;
}

// Every read and write of this layer: `count` bytes through op(bytes done),
// retrying short transfers and EINTR. The count done; -1 when an error came
// before any byte moved.
template <class Op>
std::int64_t Transfer(std::size_t count, const Op& op) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = op(done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (!Retry()) {
      return done == 0 ? -1 : static_cast<std::int64_t>(done);
    }
  }
  return static_cast<std::int64_t>(done);
}

// A file that one operation reads or writes is its own until closed: an
// advisory lock that every open of this layer takes keeps another window or
// hfm from opening it meanwhile. Filesystems without flock support simply go
// unshared.
bool LockExclusive(int fd) {
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && Retry());
  return rc == 0 || errno != EWOULDBLOCK;
}

// O_NONBLOCK was only there so that opening a FIFO cannot hang.
bool ClearNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Keeps the errno of the refusal, which close() may change.
Handle Refuse(int fd, int error = EINVAL) {
  close(fd);
  errno = error;
  return kInvalidHandle;
}

// The folder part of `path`, with its final slash ("" for a bare name).
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool OnProc(const std::string& path) {
  const std::string folder = FolderOf(path);
  struct statfs fs;
  return statfs(folder.empty() ? "." : folder.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Kept short enough that the dot, the random letters and the name stay
// within the 255 bytes a folder entry may have.
constexpr std::size_t kTempNameKept = 200;
constexpr std::size_t kRandomLetters = 12;

std::atomic<bool> g_unnamed{true};

// Calls make(name) with fresh names beside `path` (a dot, its name, random
// letters) until one is free; `name` then holds it. make returns false
// with errno set, EEXIST meaning "taken, try another". Allocates nothing,
// so that an output can be put in place when memory has run out.
template <class Make>
bool WithFreshName(const std::string& path, char (&name)[PATH_MAX], const Make& make) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::size_t slash = path.rfind('/');
  const std::size_t folder = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t base = std::min(path.size() - folder, kTempNameKept);
  const std::size_t size = folder + 1 + base + 1 + kRandomLetters;
  if (size >= sizeof name) {
    errno = ENAMETOOLONG;
    return false;
  }
  path.copy(name, folder);
  name[folder] = '.';
  path.copy(name + folder + 1, base, folder);
  name[folder + 1 + base] = '.';
  name[size] = '\0';
  char* const letters = name + size - kRandomLetters;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[kRandomLetters];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      if (errno == EINTR) continue;
      return false;
    }
    for (std::size_t i = 0; i < kRandomLetters; ++i) {
      letters[i] = kLetters[random[i] % (sizeof kLetters - 1)];
    }
    if (make(static_cast<const char*>(name))) return true;
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

// "/proc/self/fd/N", without allocating.
struct SelfPath {
  explicit SelfPath(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
  char text[32];
};

// Names an unnamed file. Through /proc any process may; by descriptor alone
// (no /proc mounted) only one with CAP_DAC_READ_SEARCH.
bool LinkUnnamed(int fd, const char* name) {
  if (linkat(AT_FDCWD, SelfPath(fd).text, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == EEXIST) return false;
  const int error = errno;
  if (linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return true;
  if (errno != EEXIST) errno = error;
  return false;
}

// The kernel's protected-FIFO rule, which guards only creating opens, made
// ours for every open: a FIFO or socket in a sticky folder that belongs
// neither to us nor to the folder's owner is someone else's trap. A folder
// that cannot be examined counts as sticky.
bool ForeignInStickyFolder(const struct stat& st, const std::string& folder) {
  if (st.st_uid == geteuid()) return false;
  struct stat dir;
  if (stat(folder.empty() ? "." : folder.c_str(), &dir) != 0) return true;
  return (dir.st_mode & S_ISVTX) != 0 && st.st_uid != dir.st_uid;
}

}  // namespace

namespace {

Handle OpenForReading(const std::string& path, bool pipes) {
  if (path.empty()) return kInvalidHandle;
  const int fd = AvoidZero(OpenNoIntr(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd < 0) return kInvalidHandle;
  struct stat st;
  if (fstat(fd, &st) != 0) return Refuse(fd, errno);
  const bool pipe = pipes && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
  if (!S_ISREG(st.st_mode) && !pipe) return Refuse(fd, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  if (!ClearNonBlocking(fd)) return Refuse(fd, errno);
  if (!pipe && !LockExclusive(fd)) return Refuse(fd, EWOULDBLOCK);
  return fd;
}

}  // namespace

Handle OpenRead(const std::string& path) { return OpenForReading(path, false); }

Handle OpenReadStream(const std::string& path) { return OpenForReading(path, true); }

bool FindInPlaceOutput(const std::string& path, InPlaceTarget& target) {
  // Links are followed by hand: /dev/stdout leads to /proc/self/fd/1, whose
  // own target may be a plain file that must not be renamed over. Only links
  // that the user or root made are followed: one that another user planted,
  // pointing into /proc or at a device, is replaced like any other link, so
  // that nobody can steer what we write into such a target.
  std::string at = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (OnProc(at)) {
      // The descriptor links of /proc cannot be opened without following;
      // the process's own descriptors are no other user's to move.
      target = {at, true, 0, 0, 0, false};
      if (stat(at.c_str(), &st) == 0) {
        target.device = st.st_dev;
        target.inode = st.st_ino;
        target.kind = st.st_mode & S_IFMT;
      }
      return true;
    }
    if (lstat(at.c_str(), &st) != 0) return false;
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
      target = {at,
                false,
                st.st_dev,
                st.st_ino,
                st.st_mode & S_IFMT,
                S_ISFIFO(st.st_mode) && ForeignInStickyFolder(st, FolderOf(at))};
      return true;
    }
    if (!S_ISLNK(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0)) return false;
    char link[PATH_MAX];
    const ssize_t size = readlink(at.c_str(), link, sizeof link);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof link) return false;
    std::string next(link, static_cast<std::size_t>(size));
    at = next.front() == '/' ? std::move(next) : FolderOf(at) + next;
  }
  return false;
}

Handle OpenInPlace(const InPlaceTarget& target) {
  if (target.path.empty()) return kInvalidHandle;
  // Without O_NOFOLLOW, a name that another user switches from a FIFO to a
  // link after the checks would lead the open to a file of their choice.
  const int follow = target.through_proc ? 0 : O_NOFOLLOW;
  const int fd = AvoidZero(
      OpenNoIntr(target.path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | follow));
  if (fd < 0) return kInvalidHandle;
  struct stat st;
  if (fstat(fd, &st) != 0) return Refuse(fd, errno);
  if (st.st_dev != target.device || st.st_ino != target.inode ||
      (st.st_mode & S_IFMT) != target.kind) {
    return Refuse(fd, ESTALE);
  }
  if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) return Refuse(fd);
  // A descriptor named through /proc (hfm's standard output) was opened by
  // the caller's choice.
  if (S_ISFIFO(st.st_mode) && !target.through_proc) {
    if (target.foreign) return Refuse(fd, EACCES);
    // Where the FIFO really lies, past any link in its folders; a pipe has
    // no folder.
    char where[PATH_MAX];
    const ssize_t size = readlink(SelfPath(fd).text, where, sizeof where);
    if (size > 0 && static_cast<std::size_t>(size) < sizeof where && where[0] == '/' &&
        ForeignInStickyFolder(st, FolderOf(std::string(where, static_cast<std::size_t>(size))))) {
      return Refuse(fd, EACCES);
    }
  }
  if (!ClearNonBlocking(fd)) return Refuse(fd, errno);
  return fd;
}

bool Lock(Handle handle) {
  if (LockExclusive(handle)) return true;
  errno = EWOULDBLOCK;
  return false;
}

Handle CreateTemporary(const std::string& path, std::string& temp_path) {
  if (g_unnamed.load()) {
    const std::string folder = FolderOf(path);
    const int fd = AvoidZero(
        OpenNoIntr(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd >= 0) {
      LockExclusive(fd);  // nobody else can reach it
      temp_path.clear();
      return fd;
    }
    // The file system has no unnamed files (or the kernel predates them).
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return kInvalidHandle;
  }
  int fd = -1;
  char name[PATH_MAX];
  const bool made = WithFreshName(path, name, [&fd](const char* fresh) {
    fd = AvoidZero(
        OpenNoIntr(fresh, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    return fd >= 0;
  });
  if (!made) return kInvalidHandle;
  LockExclusive(fd);  // a new name: nobody else can hold it
  temp_path = name;
  return fd;
}

void SetUnnamedTemporaries(bool allowed) { g_unnamed.store(allowed); }

Handle CreateUnnamed(const std::string& folder_given) {
  // The folder of a name without one (FolderOf("notes")) is the working
  // folder, not the root that "" + "/" would name.
  const std::string folder = folder_given.empty() ? "." : folder_given;
  const int fd = AvoidZero(OpenNoIntr(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  // Kernels without O_TMPFILE answer EISDIR or ENOENT.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)) {
    return fd;
  }
  int named = -1;
  char name[PATH_MAX];
  const bool made = WithFreshName(folder + "/hfm", name, [&named](const char* fresh) {
    named = AvoidZero(
        OpenNoIntr(fresh, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    return named >= 0;
  });
  if (!made) return kInvalidHandle;
  unlink(name);
  return named;
}

Handle CreateInMemory() { return AvoidZero(memfd_create("zep", MFD_CLOEXEC)); }

bool Publish(Handle handle, const std::string& temp_path, const std::string& path, bool replace) {
  if (!temp_path.empty()) return Rename(temp_path, path, replace);
  if (LinkUnnamed(handle, path.c_str())) return true;
  if (errno != EEXIST || !replace) return false;
  // A link cannot replace: the file takes a fresh name beside the path,
  // then the path in one rename.
  char named[PATH_MAX];
  if (!WithFreshName(path, named,
                     [handle](const char* name) { return LinkUnnamed(handle, name); })) {
    return false;
  }
  if (rename(named, path.c_str()) == 0) return true;
  const int error = errno;
  unlink(named);
  errno = error;
  return false;
}

Handle HoldExisting(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return kInvalidHandle;
  }
  if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return 0;
  if (!S_ISREG(st.st_mode)) {
    const bool trap =
        (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) && ForeignInStickyFolder(st, FolderOf(path));
    errno = trap ? EACCES : EINVAL;
    return kInvalidHandle;
  }
  const int fd = AvoidZero(
      OpenNoIntr(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd < 0) return 0;
  struct stat held;
  if (fstat(fd, &held) != 0) return Refuse(fd, errno);
  if (held.st_dev != st.st_dev || held.st_ino != st.st_ino || !S_ISREG(held.st_mode)) {
    return Refuse(fd, ESTALE);
  }
  if (!LockExclusive(fd)) return Refuse(fd, EWOULDBLOCK);
  return fd;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsSameFile(Handle handle, const std::string& path) {
  struct stat open_file;
  struct stat named;
  return fstat(handle, &open_file) == 0 && stat(path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

bool IsSameOpenFile(Handle one, Handle other) {
  struct stat a;
  struct stat b;
  return fstat(one, &a) == 0 && fstat(other, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool IsSameFile(const std::string& one, const std::string& other) {
  struct stat a;
  struct stat b;
  return stat(one.c_str(), &a) == 0 && stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

int PermissionBits(Handle handle) {
  struct stat st;
  if (fstat(handle, &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

bool SetPermissionBits(Handle handle, int bits) {
  return fchmod(handle, static_cast<mode_t>(bits & 0777)) == 0;
}

int NewFileBits() {
  // umask(2) would set it, racing with other threads' creations.
  std::FILE* const status = std::fopen("/proc/self/status", "re");
  unsigned mask = 022;
  if (status != nullptr) {
    char line[128];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    }
    std::fclose(status);
  }
  return static_cast<int>(0666 & ~mask);
}

bool GetTimes(Handle handle, FileTimes& times) {
  struct stat st;
  if (fstat(handle, &st) != 0) return false;
  times = {st.st_atim.tv_sec, st.st_atim.tv_nsec, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  return true;
}

bool SetTimes(Handle handle, const FileTimes& times) {
  const timespec both[2] = {
      {static_cast<time_t>(times.accessed_seconds), static_cast<long>(times.accessed_nanoseconds)},
      {static_cast<time_t>(times.modified_seconds), static_cast<long>(times.modified_nanoseconds)}};
  return futimens(handle, both) == 0;
}

bool CopyOwnership(Handle from, Handle to) {
  struct stat st;
  if (fstat(from, &st) != 0) return false;
  if (geteuid() == 0 && fchown(to, st.st_uid, st.st_gid) == 0) return true;
  return fchown(to, static_cast<uid_t>(-1), st.st_gid) == 0;
}

bool Rename(const std::string& from, const std::string& to, bool replace) {
  if (replace) return rename(from.c_str(), to.c_str()) == 0;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: a new link fails rather than replace.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return true;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
  // Nor links (FAT, exFAT, NTFS, FUSE): look, then rename.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  if (errno != ENOENT) return false;
  return rename(from.c_str(), to.c_str()) == 0;
}

bool Remove(const std::string& path) { return unlink(path.c_str()) == 0; }

std::int64_t Seek(Handle handle, std::int64_t offset, SeekOrigin origin) {
  const off_t pos = lseek(handle, offset, origin == SeekOrigin::kStart ? SEEK_SET : SEEK_END);
  return pos < 0 ? -1 : static_cast<std::int64_t>(pos);
}

std::int64_t Read(Handle handle, void* buffer, std::size_t count) {
  auto* at = static_cast<unsigned char*>(buffer);
  return Transfer(count, [&](std::size_t done) { return read(handle, at + done, count - done); });
}

std::int64_t ReadSome(Handle handle, void* buffer, std::size_t count) {
  ssize_t got;
  do {
    got = read(handle, buffer, count);
  } while (got < 0 && Retry());
  return got;
}

std::int64_t Write(Handle handle, const void* buffer, std::size_t count) {
  const auto* at = static_cast<const unsigned char*>(buffer);
  return Transfer(count, [&](std::size_t done) { return write(handle, at + done, count - done); });
}

std::int64_t ReadAt(Handle handle, void* buffer, std::size_t count, std::int64_t offset) {
  auto* at = static_cast<unsigned char*>(buffer);
  return Transfer(count, [&](std::size_t done) {
    return pread(handle, at + done, count - done, static_cast<off_t>(offset + done));
  });
}

std::int64_t WriteAt(Handle handle, const void* buffer, std::size_t count, std::int64_t offset) {
  const auto* at = static_cast<const unsigned char*>(buffer);
  return Transfer(count, [&](std::size_t done) {
    return pwrite(handle, at + done, count - done, static_cast<off_t>(offset + done));
  });
}

void SetInterruptCheck(bool (*stop)()) { g_stop.store(stop); }

bool IsRegularFile(Handle handle) {
  struct stat st;
  return fstat(handle, &st) == 0 && S_ISREG(st.st_mode);
}

bool Truncate(Handle handle, std::int64_t size) {
  for (;;) {
    if (ftruncate(handle, size) == 0) return true;
    if (!Retry()) return false;
  }
}

namespace {

// Answers of fsync and fdatasync that mean there is nothing to flush.
bool NothingToFlush(int error) { return error == EINVAL || error == EROFS; }

bool IsZeroBlock(const unsigned char* at, std::size_t size) {
  // Most blocks of data show a nonzero byte at once.
  if (at[0] != 0) return false;
  std::size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    std::uint64_t any = 0;
    for (std::size_t j = 0; j < 64; j += sizeof any) {
      std::uint64_t word;
      std::memcpy(&word, at + i + j, sizeof word);
      any |= word;
    }
    if (any != 0) return false;
  }
  for (; i < size; ++i) {
    if (at[i] != 0) return false;
  }
  return true;
}

// Writes zeros from the file's end up to `to`: the hole that a file system
// without holes, or that refuses writes past the end, would not make.
bool FillUpTo(int fd, std::int64_t to) {
  static const unsigned char kZeros[64 * 1024] = {};
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  for (std::int64_t at = st.st_size; at < to;) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::int64_t>(to - at, sizeof kZeros));
    const std::int64_t written = WriteAt(fd, kZeros, count, at);
    if (written <= 0) return false;
    at += written;
  }
  return true;
}

// Writes what follows a hole; a file system that refused to go past its
// end gets the hole's zeros first.
bool WriteAfterHole(int fd, const unsigned char* at, std::size_t count, std::int64_t position) {
  if (Write(fd, at, count) == static_cast<std::int64_t>(count)) return true;
  const int error = errno;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size >= position || !FillUpTo(fd, position) ||
      lseek(fd, position, SEEK_SET) != position) {
    errno = error;
    return false;
  }
  return Write(fd, at, count) == static_cast<std::int64_t>(count);
}

}  // namespace

bool KeepsHoles(Handle handle) {
  struct statfs fs;
  if (fstatfs(handle, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case NFS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case 0x2fc12fc1:  // zfs, which has no constant here
      return true;
    default:
      return false;
  }
}

bool FlushData(Handle handle) {
  int rc;
  do {
    rc = fdatasync(handle);
  } while (rc != 0 && Retry());
  return rc == 0 || NothingToFlush(errno);
}

bool FlushFolder(const std::string& path) {
  const std::string folder = FolderOf(path);
  const int fd = OpenNoIntr(folder.empty() ? "." : folder.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  int rc;
  do {
    rc = fsync(fd);
  } while (rc != 0 && Retry());
  const int error = errno;
  close(fd);
  errno = error;
  return rc == 0 || NothingToFlush(error);
}

std::int64_t WriteSparse(Handle handle, const void* buffer, std::size_t count) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  const off_t start = lseek(handle, 0, SEEK_CUR);
  if (start < 0) return Write(handle, buffer, count);
  std::size_t done = 0;
  while (done < count) {
    const std::uint64_t position = static_cast<std::uint64_t>(start) + done;
    // The blocks from here: a run of zero blocks, or data up to one.
    const auto block_at = [&](std::size_t at) {
      return std::min(count - at,
                      kHoleBlock - (static_cast<std::uint64_t>(start) + at) % kHoleBlock);
    };
    // Whole blocks; and the parts of blocks that begin or end the call,
    // which the writes before or after may leave zero too: what is skipped
    // reads as zeros either way.
    const auto zero_at = [&](std::size_t at) {
      const std::size_t size = block_at(at);
      return (size == kHoleBlock || at == 0 || at + size == count) && IsZeroBlock(bytes + at, size);
    };
    std::size_t end = done;
    if (zero_at(done)) {
      while (end < count && zero_at(end)) end += block_at(end);
      if (lseek(handle, static_cast<off_t>(end - done), SEEK_CUR) < 0) {
        return done == 0 ? -1 : static_cast<std::int64_t>(done);
      }
    } else {
      do {
        end += block_at(end);
      } while (end < count && !zero_at(end));
      if (!WriteAfterHole(handle, bytes + done, end - done, static_cast<std::int64_t>(position))) {
        return done == 0 ? -1 : static_cast<std::int64_t>(done);
      }
    }
    done = end;
  }
  return static_cast<std::int64_t>(done);
}

bool EndSparse(Handle handle) {
  const off_t position = lseek(handle, 0, SEEK_CUR);
  struct stat st;
  if (position < 0 || fstat(handle, &st) != 0) return false;
  if (position <= st.st_size) return true;
  return Truncate(handle, position) || FillUpTo(handle, position);
}

void Close(Handle handle) {
  // After EINTR the descriptor is already released on Linux: never retry.
  if (handle > 0) close(handle);
}

}  // namespace hfm::platform
