// SPDX-License-Identifier: MIT
// Standard input and output for a codec that works on paths: standard input
// is held in memory or in an unlinked temporary file and handed over as
// /proc/self/fd/N; data for standard output is written to a private
// temporary directory, then copied out.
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
// nohup) without restarting system calls, and ignores SIGPIPE so that a closed pipe is an
// error to handle, not an exit that leaves temporary files.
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

struct SpoolResult {
  Descriptor file;         // a regular file holding all of standard input, at 0
  int error = 0;           // errno of the failure, when `file` is not valid
  bool too_large = false;  // `limit` bytes or more were given
  bool interrupted = false;
};

// Reads standard input to its end: into memory up to `memory_bound` bytes,
// then into an unlinked file in $TMPDIR (or /tmp). Stops at `limit` bytes.
SpoolResult SpoolStandardInput(std::uint64_t memory_bound, std::uint64_t limit);

// A directory of its own in $TMPDIR (or /tmp) for one output, removed with
// whatever is in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !path_.empty(); }
  int error() const { return error_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  int error_ = 0;
};

// Copies the file at `path` to standard output; 0, or the errno of the
// failure.
int CopyToStandardOutput(const std::string& path);

}  // namespace hfm::cli

#endif  // ZEP_CLI_STREAMS_H_
