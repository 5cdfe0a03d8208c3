// SPDX-License-Identifier: MIT
// Streams for the codec, which reads paths: handed over as /proc/self/fd/N.
// Pipes are read and written in place, standard output that is a file or a
// socket by its descriptor (THuffman::SetOutputDescriptor); a stream for
// compression, which reads twice, is held in memory or in an unlinked
// temporary file. The signals that cancel a run.
#ifndef ZEP_CLI_STREAMS_H_
#define ZEP_CLI_STREAMS_H_

#include <csignal>
#include <cstdint>
#include <string>

namespace hfm::cli {

// The first of SIGINT, SIGTERM or SIGHUP received, 0 before. Set by the
// handlers that InstallSignalHandlers puts in place.
extern volatile std::sig_atomic_t g_signal;

// Catches the three signals (SIGHUP only when not ignored at start, as under
// nohup) without restarting system calls, and ignores SIGPIPE so that a
// closed pipe is an error to handle, not an exit that leaves temporary files.
// Once one came, every thread's blocking call fails with EINTR within a few
// milliseconds, whichever thread it reached. Call before starting threads.
void InstallSignalHandlers();

// The path under which the codec reaches descriptor `fd`.
std::string DescriptorPath(int fd);

// An owned descriptor, closed with the object.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;

  int get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

struct HoldResult {
  Descriptor file;         // a regular file holding all of the stream, at 0
  int error = 0;           // errno of the failure, when `file` is not valid
  bool too_large = false;  // `limit` bytes or more were given
  bool interrupted = false;
  bool in_temporary = false;  // the failure was the temporary folder's
};

// $TMPDIR, or /tmp when it is unset or empty.
std::string TemporaryFolder();

// Reads the stream `fd` to its end: into memory up to `memory_bound` bytes,
// then into an unlinked file in $TMPDIR (or /tmp), nameless either way.
// Stops at `limit` bytes. The copy gets the permission bits `bits`, which an
// output made from it takes.
HoldResult HoldStream(int fd, std::uint64_t memory_bound, std::uint64_t limit, int bits);

}  // namespace hfm::cli

#endif  // ZEP_CLI_STREAMS_H_
