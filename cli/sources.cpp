// SPDX-License-Identifier: MIT
#include "cli/sources.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "cli/texts.h"
#include "codec/format/header.h"
#include "codec/format/split.h"
#include "codec/messages.h"
#include "codec/status.h"
#include "platform/file.h"

namespace hfm::cli {
namespace {

// A stream held whole stays in memory up to this size, then goes to disk.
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

// Judges the first bytes of a source, `whole` when no more will come: a
// header, after a split file's leading block if it begins with one. 0 once
// judged into `peek`, else how many bytes to look at.
std::size_t Judge(std::span<const std::uint8_t> bytes, bool whole, HeaderPeek& peek) {
  std::size_t skip = 0;
  if (bytes.size() >= sizeof kBlockMarker && StartsLikeBlock(bytes)) {
    // Compressed, whole or damaged: the codec tells which.
    peek.split = true;
    if (bytes.size() < kBlockSize) return whole ? 0 : kBlockSize;
    if (!ReadBlock(bytes)) return 0;
    skip = kBlockSize;
  }
  const ParsedHeader parsed = ParseHeader(bytes.subspan(skip));
  if (parsed.status == Status::kOk) {
    peek.compressed = IsCompressed(parsed);
    peek.name = std::string(parsed.header.name);
    return 0;
  }
  // Cut short by the end: no header.
  if (parsed.status != Status::kBadHeader || whole) return 0;
  return skip + parsed.needed;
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
  std::vector<std::uint8_t> bytes(kBlockSize + format::kMaxHeaderSize);
  for (;;) {
    const std::int64_t got = platform::ReadAt(fd.get(), bytes.data(), bytes.size(), 0);
    if (got < 0) return peek;
    const std::span<const std::uint8_t> read(bytes.data(), static_cast<std::size_t>(got));
    const std::size_t needed = Judge(read, read.size() < bytes.size(), peek);
    if (needed == 0) return peek;
    bytes.resize(needed);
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
    const bool writer_gone = (wait.revents & POLLHUP) != 0;
    const std::size_t needed =
        Judge(std::span<const std::uint8_t>(bytes.data(), have), copied == 0 || writer_gone, peek);
    if (needed == 0) return peek;
    // More than can be seen at once: the codec decides.
    if (needed > bytes.size()) {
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

// Copies the device `from` into the pipe `to` as it comes, until its end, a
// failure (whose errno goes into `error` first) or a signal, then closes
// both: the pipe's reader sees the end.
void Feed(int from, int to, const std::shared_ptr<std::atomic<int>>& error) {
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCopyPiece);
  for (;;) {
    errno = 0;
    const std::int64_t got = platform::ReadSome(from, buffer.get(), kCopyPiece);
    if (got < 0 && errno == EINTR && g_signal == 0) continue;
    if (got < 0 && g_signal == 0) error->store(errno != 0 ? errno : EIO);
    if (got <= 0 || g_signal != 0) break;
    // A failed write is the reader's to tell: it left, or a signal came.
    if (platform::Write(to, buffer.get(), static_cast<std::size_t>(got)) != got) break;
  }
  close(from);
  close(to);
}

// Puts a pipe in the place of the device `fd`, filled from it by a thread
// of its own until its end: the pipe's first bytes can be looked at and
// left for the codec, a device's cannot, and neither is held. False, errno
// set, when it cannot.
bool FeedThroughPipe(int fd, Source& source) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  const int device = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (device < 0 || dup2(ends[0], fd) < 0) {
    const int error = errno;
    if (device >= 0) close(device);
    close(ends[0]);
    close(ends[1]);
    errno = error;
    return false;
  }
  close(ends[0]);
  fcntl(fd, F_SETPIPE_SZ, kPipeSize);
  source.feed_error = std::make_shared<std::atomic<int>>(0);
  // Detached: at the run's end it may still wait on the device, and the
  // process's exit ends it.
  std::thread(Feed, device, ends[1], source.feed_error).detach();
  return true;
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
  const bool stat_ok = fstat(fd, &st) == 0;
  const bool device = stat_ok && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode));
  if (stat_ok && (S_ISFIFO(st.st_mode) || (device && !peeked))) {
    source.path = DescriptorPath(fd);
    source.pipe = true;
    // A larger pipe lets the writer run ahead in larger pieces: fewer
    // switches between it and the decoding. A hint, the system may refuse.
    if (S_ISFIFO(st.st_mode)) fcntl(fd, F_SETPIPE_SZ, kPipeSize);
    return std::nullopt;
  }
  // A socket cannot be opened again by its path, nor a device's first bytes
  // be left in it once looked at (-dcf < /dev/zero): a pipe takes its place,
  // read so, and nothing is held whole.
  if (stat_ok && (S_ISSOCK(st.st_mode) || device)) {
    if (!FeedThroughPipe(fd, source)) {
      Complain(source.shown, text::kStdinFailed, errno);
      return kFailed;
    }
    source.path = DescriptorPath(fd);
    source.pipe = true;
    return std::nullopt;
  }
  // Anything else (a file read from elsewhere than its start) is held whole
  // first.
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

std::optional<int> FeedFailure(const Source& source) {
  const int error = source.feed_error ? source.feed_error->load() : 0;
  if (error == 0) return std::nullopt;
  Complain(source.shown, text::kStdinFailed, error);
  return kFailed;
}

HeaderPeek PeekHeader(const Source& source) {
  if (source.pipe) return PeekPipe(source.standard ? STDIN_FILENO : source.opened.get());
  return PeekFile(source);
}

std::optional<int> CopyToStandardOutput(const Source& source, const StartState& start) {
  const int fd = source.pipe ? (source.standard ? STDIN_FILENO : source.opened.get())
                             : open(source.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const Descriptor owned(source.pipe ? -1 : fd);
  if (fd < 0) {
    Complain(source.shown, hfm::StatusText(Status::kOpenInputFailed), errno);
    return kFailed;
  }
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCopyPiece);
  std::uint64_t at = 0;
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
