// SPDX-License-Identifier: MIT
#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace hfm::platform {
namespace {

// Descriptor 0 would read as "no file" to callers; move it out of the way.
int AvoidZero(int fd) {
  if (fd != 0) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
  close(fd);
  return moved;
}

int OpenNoIntr(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A file that one operation reads or writes is its own until closed: an
// advisory lock that every open of this layer takes keeps another window or
// hfm from opening it meanwhile. Filesystems without flock support simply go
// unshared.
bool LockExclusive(int fd) {
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 || errno != EWOULDBLOCK;
}

// O_NONBLOCK was only there so that opening a FIFO cannot hang.
bool ClearNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

Handle Refuse(int fd) {
  close(fd);
  return kInvalidHandle;
}

}  // namespace

Handle OpenRead(const std::string& path) {
  if (path.empty()) return kInvalidHandle;
  const int fd = AvoidZero(OpenNoIntr(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd < 0) return kInvalidHandle;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Refuse(fd);
  if (!ClearNonBlocking(fd) || !LockExclusive(fd)) return Refuse(fd);
  return fd;
}

Handle Create(const std::string& path) {
  if (path.empty()) return kInvalidHandle;
  // No O_TRUNC: the file is emptied only once it is known not to be in use.
  const int fd = AvoidZero(
      OpenNoIntr(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (fd < 0) return kInvalidHandle;
  struct stat st;
  if (fstat(fd, &st) != 0) return Refuse(fd);
  const bool regular = S_ISREG(st.st_mode);
  if (!regular && !S_ISCHR(st.st_mode)) return Refuse(fd);
  if (!ClearNonBlocking(fd)) return Refuse(fd);
  // Devices such as /dev/null are shared by nature: only files are locked.
  if (regular && (!LockExclusive(fd) || ftruncate(fd, 0) != 0)) return Refuse(fd);
  return fd;
}

std::int64_t Seek(Handle handle, std::int64_t offset, SeekOrigin origin) {
  const off_t pos = lseek(handle, offset, origin == SeekOrigin::kStart ? SEEK_SET : SEEK_END);
  return pos < 0 ? -1 : static_cast<std::int64_t>(pos);
}

std::int64_t Read(Handle handle, void* buffer, std::size_t count) {
  auto* at = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = read(handle, at + done, count - done);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      return done == 0 ? -1 : static_cast<std::int64_t>(done);
    }
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t Write(Handle handle, const void* buffer, std::size_t count) {
  const auto* at = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t put = write(handle, at + done, count - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put == 0 || errno != EINTR) {
      return done == 0 && put < 0 ? -1 : static_cast<std::int64_t>(done);
    }
  }
  return static_cast<std::int64_t>(done);
}

bool Truncate(Handle handle, std::int64_t size) {
  for (;;) {
    if (ftruncate(handle, size) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void Close(Handle handle) {
  // After EINTR the descriptor is already released on Linux: never retry.
  if (handle > 0) close(handle);
}

}  // namespace hfm::platform
