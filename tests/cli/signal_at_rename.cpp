// SPDX-License-Identifier: MIT
// Preloaded into hfm by a test (LD_PRELOAD): raises the signal numbered by
// ZEP_SIGNAL_AT_RENAME just before each rename or link goes through (a new
// file gets its name by one or the other), so that it
// lands after the codec's last look at its observer, while the new file is
// put in place. With ZEP_MOVE_FROM and ZEP_MOVE_TO, the first of them
// moves one file over another instead, as a user replacing the input while
// the output is put in place. With ZEP_CALLS_TO, each of these calls and
// each flush is told there as a line: "name", "flush", "flush folder".
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace {

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void Tell(const char* call) {
  const char* path = getenv("ZEP_CALLS_TO");
  if (path == nullptr) return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::size_t size = std::strlen(call);
  if (write(fd, call, size) == static_cast<ssize_t>(size)) {
    (void)!write(fd, "\n", 1);
  }
  close(fd);
}

void TellFlush(int fd) {
  struct stat st;
  Tell(fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "flush folder" : "flush");
}

void RaiseRequested() {
  Tell("name");
  if (const char* signal = getenv("ZEP_SIGNAL_AT_RENAME")) std::raise(atoi(signal));
  static bool moved = false;
  const char* from = getenv("ZEP_MOVE_FROM");
  const char* to = getenv("ZEP_MOVE_TO");
  if (!moved && from != nullptr && to != nullptr) {
    moved = true;
    static const auto rename = Next<int (*)(const char*, const char*)>("rename");
    rename(from, to);
  }
}

}  // namespace

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  RaiseRequested();
  return next(from, to);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned flags) noexcept {
  static const auto next = Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  RaiseRequested();
  return next(from_dir, from, to_dir, to, flags);
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to,
                      int flags) noexcept {
  static const auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
  RaiseRequested();
  return next(from_dir, from, to_dir, to, flags);
}

extern "C" int fdatasync(int fd) {
  static const auto next = Next<int (*)(int)>("fdatasync");
  TellFlush(fd);
  return next(fd);
}

extern "C" int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  TellFlush(fd);
  return next(fd);
}
