// SPDX-License-Identifier: MIT
#include "cli/sources.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <span>
#include <vector>

#include "cli/texts.h"
#include "codec/format/header.h"
#include "codec/messages.h"
#include "codec/status.h"
#include "platform/file.h"

namespace hfm::cli {
namespace {

// A socket is held in memory up to this size, then on disk.
constexpr std::uint64_t kMemoryBound = std::uint64_t{64} << 20;
// What a pipe into hfm may hold: the system's default limit for a user.
constexpr int kPipeSize = 1 << 20;
constexpr std::size_t kCopyPiece = std::size_t{1} << 20;

// Whether the first bytes are a compressed file's: a header whose records
// end where it says the stream starts, as every writer of the format lays
// them. The codec reads more leniently, but text parses as such a header
// (two letters give any header size, any version above 16) while its
// records end nowhere near it: zcat -f must pass it through.
bool IsCompressed(const ParsedHeader& parsed) {
  return parsed.status == Status::kOk && parsed.needed == parsed.header.header_size;
}

// The status a signal that came gives.
int Interrupted() { return 128 + g_signal; }

// Writes all of `count` bytes on standard output: 0, or the errno.
int WriteOut(const std::uint8_t* data, std::size_t count) {
  errno = 0;
  if (platform::Write(STDOUT_FILENO, data, count) == static_cast<std::int64_t>(count)) return 0;
  return errno != 0 ? errno : EIO;
}

// The first bytes of a regular file, read again as the header asks.
HeaderPeek PeekFile(const Source& source) {
  HeaderPeek peek;
  const Descriptor fd(open(source.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return peek;  // the codec says why
  std::vector<std::uint8_t> bytes(format::kMaxHeaderSize);
  for (;;) {
    const std::int64_t got = platform::ReadAt(fd.get(), bytes.data(), bytes.size(), 0);
    if (got < 0) return peek;
    const std::span<const std::uint8_t> read(bytes.data(), static_cast<std::size_t>(got));
    const ParsedHeader parsed = ParseHeader(read);
    if (parsed.status == Status::kOk) {
      peek.compressed = IsCompressed(parsed);
      peek.name = std::string(parsed.header.name);
      return peek;
    }
    // Cut short by the file's end: no header.
    if (parsed.status != Status::kBadHeader || read.size() < bytes.size()) return peek;
    bytes.resize(parsed.needed);
  }
}

// The same from a pipe, whose bytes are copied out by tee(2) and left in it
// for the codec. The header may come in several writes: while the pipe
// holds fewer bytes than it needs and its writer is still there, look again
// a moment later.
HeaderPeek PeekPipe(int fd) {
  HeaderPeek peek;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    peek.compressed = true;  // the codec decides
    return peek;
  }
  const Descriptor copy_out(ends[0]);
  const Descriptor copy_in(ends[1]);
  // What can be seen at once: the pipe's bytes, as many as the copy holds.
  const int capacity = fcntl(fd, F_GETPIPE_SZ);
  if (capacity > 0) fcntl(copy_in.get(), F_SETPIPE_SZ, capacity);
  const int copy_capacity = fcntl(copy_in.get(), F_GETPIPE_SZ);
  if (capacity <= 0 || copy_capacity <= 0) {
    peek.compressed = true;
    return peek;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(capacity, copy_capacity)));
  for (;;) {
    pollfd wait = {fd, POLLIN, 0};
    if (poll(&wait, 1, -1) < 0) {
      if (g_signal != 0) {
        peek.status = Interrupted();
        return peek;
      }
      if (errno == EINTR) continue;
      peek.compressed = true;
      return peek;
    }
    const ssize_t copied = tee(fd, copy_in.get(), bytes.size(), SPLICE_F_NONBLOCK);
    if (copied < 0 && errno == EAGAIN) continue;
    if (copied < 0) {
      peek.compressed = true;  // not a pipe tee can read: the codec decides
      return peek;
    }
    std::size_t have = 0;
    while (have < static_cast<std::size_t>(copied)) {
      const ssize_t got = read(copy_out.get(), bytes.data() + have, copied - have);
      if (got <= 0) break;
      have += static_cast<std::size_t>(got);
    }
    const ParsedHeader parsed = ParseHeader(std::span<const std::uint8_t>(bytes.data(), have));
    if (parsed.status == Status::kOk) {
      peek.compressed = IsCompressed(parsed);
      peek.name = std::string(parsed.header.name);
      return peek;
    }
    const bool writer_gone = (wait.revents & POLLHUP) != 0;
    if (parsed.status != Status::kBadHeader || copied == 0 || writer_gone) return peek;
    // More than can be seen at once: the codec decides.
    if (parsed.needed > bytes.size()) {
      peek.compressed = true;
      return peek;
    }
    if (g_signal != 0) {
      peek.status = Interrupted();
      return peek;
    }
    usleep(1000);
  }
}

}  // namespace

void ComplainOfTemporaryFolder(const Source& source, int error) {
  const bool full = error == ENOSPC || error == EDQUOT;
  Complain(source.shown,
           std::string(text::kTemporaryFolder) + Escaped(TemporaryFolder()) +
               std::string(full ? text::kTemporaryFull : text::kTemporaryFailed) +
               std::string(source.standard ? text::kStdinNotHeld : text::kFifoNotHeld),
           error);
}

std::optional<int> OpenStandardInput(Mode mode, bool peeked, const StartState& start,
                                     Source& source) {
  source.file = std::string(kStandardStream);
  source.standard = true;
  source.stream = true;
  source.shown = text::kStdinName;
  if (start.input_closed) {
    Complain(source.shown, text::kStdinFailed, EBADF);
    return kFailed;
  }
  if (mode != Mode::kCompress && isatty(STDIN_FILENO)) {
    Complain(source.shown, text::kTerminalInput);
    return kRefused;
  }
  return PrepareStream(STDIN_FILENO, peeked, start, source);
}

std::optional<int> OpenNamedStream(const std::string& file, const StartState& start,
                                   Source& source) {
  source.file = file;
  source.shown = file;
  source.stream = true;
  // Waits for a writer, as reading a FIFO does; the signals' handlers do
  // not restart the call.
  for (;;) {
    source.opened = Descriptor(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.opened.get() >= 0) break;
    if (g_signal != 0) return Interrupted();
    if (errno == EINTR) continue;
    Complain(file, hfm::StatusText(Status::kOpenInputFailed), errno);
    return kFailed;
  }
  return PrepareStream(source.opened.get(), false, start, source);
}

std::optional<int> PrepareStream(int fd, bool peeked, const StartState& start, Source& source) {
  // A regular file given whole is read in place.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lseek(fd, 0, SEEK_CUR) == 0 &&
      access(DescriptorPath(fd).c_str(), R_OK) == 0) {
    source.path = DescriptorPath(fd);
    return std::nullopt;
  }
  // A pipe or a device is read once, as it comes, in every mode: decoded
  // so, bad bytes failing at once however many follow; compression, which
  // reads twice, has the codec hold it a part at a time.
  if (fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && !peeked))) {
    source.path = DescriptorPath(fd);
    source.pipe = true;
    // A larger pipe lets the writer run ahead in larger pieces: fewer
    // switches between it and the decoding. A hint, the system may refuse.
    if (S_ISFIFO(st.st_mode)) fcntl(fd, F_SETPIPE_SZ, kPipeSize);
    return std::nullopt;
  }
  // A socket cannot be opened again by its path, nor a device's first bytes
  // be left in it: held whole first.
  HoldResult held = HoldStream(fd, kMemoryBound, UINT64_MAX, start.new_file_bits);
  if (held.interrupted) return Interrupted();
  if (held.file.get() < 0) {
    if (held.in_temporary) {
      ComplainOfTemporaryFolder(source, held.error);
    } else if (source.standard) {
      Complain(source.shown, text::kStdinFailed, held.error);
    } else {
      Complain(source.shown, hfm::StatusText(Status::kReadInputFailed), held.error);
    }
    return kFailed;
  }
  source.held = std::move(held.file);
  source.path = DescriptorPath(source.held.get());
  return std::nullopt;
}

HeaderPeek PeekHeader(const Source& source) {
  if (source.pipe) return PeekPipe(source.standard ? STDIN_FILENO : source.opened.get());
  return PeekFile(source);
}

std::optional<int> CopyToStandardOutput(const Source& source, std::uint64_t from,
                                        const StartState& start) {
  const int fd = source.pipe ? (source.standard ? STDIN_FILENO : source.opened.get())
                             : open(source.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const Descriptor owned(source.pipe ? -1 : fd);
  if (fd < 0) {
    Complain(source.shown, hfm::StatusText(Status::kOpenInputFailed), errno);
    return kFailed;
  }
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCopyPiece);
  std::uint64_t at = from;
  for (;;) {
    const std::int64_t got =
        source.pipe ? platform::ReadSome(fd, buffer.get(), kCopyPiece)
                    : platform::ReadAt(fd, buffer.get(), kCopyPiece, static_cast<std::int64_t>(at));
    if (g_signal != 0) return Interrupted();
    if (got < 0) {
      if (errno == EINTR) continue;
      Complain(source.shown, hfm::StatusText(Status::kReadInputFailed), errno);
      return kFailed;
    }
    if (got == 0) return std::nullopt;
    at += static_cast<std::uint64_t>(got);
    if (const int error = WriteOut(buffer.get(), static_cast<std::size_t>(got))) {
      if (g_signal != 0) return Interrupted();
      return StdoutFailure(error, start);
    }
  }
}

}  // namespace hfm::cli
