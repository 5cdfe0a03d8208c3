// SPDX-License-Identifier: MIT
#include "cli/streams.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>

#include "codec/io/workers.h"
#include "platform/file.h"

namespace hfm::cli {

namespace platform = hfm::platform;

volatile std::sig_atomic_t g_signal = 0;

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handlers' byte to the waker, which the write end never blocks on;
// -1 until the waker runs.
std::atomic<int> g_wake_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

void WakeTheWaker() {
  if (const int fd = g_wake_fd.load(); fd >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = write(fd, &byte, 1);
  }
}

extern "C" void OnSignal(int signal) {
  const int saved = errno;
  if (g_signal == 0) g_signal = signal;
  WakeTheWaker();
  errno = saved;
}

// A signal interrupts the one thread it is delivered to, while the call
// that waits on a pipe may be another's (a codec worker). Once
// a signal came, every other thread is sent it again, and again every few
// milliseconds: a thread that looked at g_signal just before the signal and
// then entered a blocking call is still woken, its call failing with EINTR
// that the file layer no longer retries.
[[noreturn]] void WakeEveryThread(int wake_reader) {
  char byte;
  while (read(wake_reader, &byte, 1) != 1) {
  }
  const pid_t process = getpid();
  const auto self = static_cast<pid_t>(syscall(SYS_gettid));
  for (;;) {
    if (DIR* const tasks = opendir("/proc/self/task")) {
      while (const dirent* const entry = readdir(tasks)) {
        const auto thread = static_cast<pid_t>(std::atoi(entry->d_name));
        if (thread > 0 && thread != self) syscall(SYS_tgkill, process, thread, g_signal);
      }
      closedir(tasks);
    }
    usleep(5000);
  }
}

// Starts the waker with the three signals blocked, so that they are never
// delivered to it: before the codec's first worker, as a process alone
// needs none (its blocking call is the one a signal interrupts), and
// starting a thread costs a small file's run a tenth.
void StartWaker() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  const int reader_flags = fcntl(ends[0], F_GETFL);
  fcntl(ends[0], F_SETFL, reader_flags & ~O_NONBLOCK);
  sigset_t stops;
  sigset_t old;
  sigemptyset(&stops);
  for (const int signal : kStopSignals) sigaddset(&stops, signal);
  pthread_sigmask(SIG_BLOCK, &stops, &old);
  std::thread(WakeEveryThread, ends[0]).detach();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  g_wake_fd.store(ends[1]);
  // A signal that came before the waker did not tell it.
  if (g_signal != 0) WakeTheWaker();
}

// Writes all of `count` bytes: 0, or the errno of the failure.
int WriteAll(int fd, const std::uint8_t* data, std::size_t count) {
  errno = 0;
  if (platform::Write(fd, data, count) == static_cast<std::int64_t>(count)) return 0;
  return errno != 0 ? errno : EIO;
}

// An unlinked regular file in the temporary folder.
Descriptor UnnamedTemporary() { return Descriptor(platform::CreateUnnamed(TemporaryFolder())); }

}  // namespace

void InstallSignalHandlers() {
  hfm::SetBeforeFirstThread(StartWaker);
  for (const int signal : kStopSignals) {
    // nohup's wish stands. A shell script starts its background jobs with
    // SIGINT ignored, yet kill -INT on one of them means to stop it.
    struct sigaction old = {};
    if (signal == SIGHUP && sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
  std::signal(SIGPIPE, SIG_IGN);
  platform::SetInterruptCheck([] { return g_signal != 0; });
}

std::string TemporaryFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

Descriptor::~Descriptor() {
  if (fd_ >= 0) close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

HoldResult HoldStream(int fd, std::uint64_t memory_bound, std::uint64_t limit, int bits) {
  HoldResult result;
  Descriptor file(memfd_create("hfm-stream", MFD_CLOEXEC));
  bool in_memory = file.get() >= 0;
  if (!in_memory) file = UnnamedTemporary();
  if (file.get() < 0) {
    result.error = errno;
    result.in_temporary = !in_memory;
    return result;
  }
  // A stream has no bits of its own to give the output: a memory file
  // starts as 0777, an unlinked one as 0600. Nobody reaches either by name.
  fchmod(file.get(), static_cast<mode_t>(bits));
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
  std::uint64_t total = 0;
  for (;;) {
    if (g_signal != 0) {
      result.interrupted = true;
      return result;
    }
    const std::int64_t got = platform::ReadSome(fd, buffer.get(), kPiece);
    if (got < 0) {
      if (errno == EINTR) continue;  // a signal: told above
      result.error = errno;
      return result;
    }
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    if (total >= limit) {
      result.too_large = true;
      return result;
    }
    if (in_memory && total > memory_bound) {
      // Past the bound, what memory holds moves to disk.
      result.in_temporary = true;  // for the two failures below
      Descriptor disk = UnnamedTemporary();
      if (disk.get() < 0) {
        result.error = errno;
        return result;
      }
      fchmod(disk.get(), static_cast<mode_t>(bits));
      off_t from = 0;
      const std::uint64_t held = total - static_cast<std::uint64_t>(got);
      while (static_cast<std::uint64_t>(from) < held) {
        const ssize_t moved = sendfile(disk.get(), file.get(), &from, held - from);
        if (moved <= 0) {
          result.error = moved < 0 ? errno : EIO;
          return result;
        }
      }
      file = std::move(disk);
      in_memory = false;
      result.in_temporary = false;
    }
    if (const int error = WriteAll(file.get(), buffer.get(), static_cast<std::size_t>(got))) {
      result.error = error;
      result.in_temporary = !in_memory;
      return result;
    }
  }
  if (lseek(file.get(), 0, SEEK_SET) != 0) {
    result.error = errno;
    return result;
  }
  result.file = std::move(file);
  return result;
}

}  // namespace hfm::cli
