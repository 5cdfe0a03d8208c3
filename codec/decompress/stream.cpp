// SPDX-License-Identifier: MIT
#include "codec/decompress/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codec/decompress/on_threads.h"
#include "codec/decompress/sizes.h"
#include "codec/decompress/table_decoder.h"
#include "codec/format/header.h"
#include "codec/io/page_advice.h"
#include "codec/io/workers.h"

namespace hfm {

Outcome LoadFirstPiece(platform::Handle input, std::unique_ptr<std::uint8_t[]>& buffer,
                       FirstPiece& first) {
  errno = 0;
  const std::int64_t size = platform::Seek(input, 0, platform::SeekOrigin::kEnd);
  // A pipe has no size to ask: it is read to its end (DecodeStream).
  const bool pipe = size < 0 && errno == ESPIPE;
  if (!pipe && (size < 0 || platform::Seek(input, 0, platform::SeekOrigin::kStart) != 0)) {
    return {Status::kReadCompressedFailed, errno};
  }
  first.packed_size = pipe ? 0 : static_cast<std::uint64_t>(size);
  // The whole file when it is small; else a first piece, which holds any
  // header.
  static_assert(kMaxParsedHeaderSize <= kLoadPiece);
  const bool whole = !pipe && first.packed_size <= kLoadPiece;
  const std::uint64_t wanted = whole ? first.packed_size : kLoadPiece;
  buffer = std::make_unique_for_overwrite<std::uint8_t[]>(whole ? first.packed_size + 1
                                                                : kLoadPiece + kCarryRoom);
  PrefaultPages(buffer.get(), static_cast<std::size_t>(wanted));
  errno = 0;
  const std::int64_t got = platform::Read(input, buffer.get(), wanted);
  const bool full = got == static_cast<std::int64_t>(wanted);
  // A pipe that ends within the first piece is, from here on, a file of
  // that size: the same bytes give the same outcome as from a file.
  const bool pipe_ended = pipe && got >= 0 && !full && errno == 0;
  if (!full && !pipe_ended) return {Status::kReadCompressedFailed, errno};
  first.size = static_cast<std::size_t>(got);
  if (pipe) first.packed_size = first.size;
  first.packed_size_known = !pipe || pipe_ended;
  return {};
}

namespace {

// One stream's decoding: where the reading stands, and what was restored.
class Decoding {
 public:
  Decoding(const StreamJob& job, std::uint8_t* buffer, FirstPiece& first)
      : job_(job),
        buffer_(buffer),
        first_(first),
        known_(first.packed_size_known),
        // The decoder bounds the restored bytes by 8 per stream byte. With
        // the size unknown, it is told at least OriginalSize bytes, which
        // bound nothing, and the pipe's end does the bounding.
        stream_size_(
            known_
                ? (first.packed_size > job.header_size ? first.packed_size - job.header_size : 0)
                : std::max<std::uint64_t>(job.original_size, first.packed_size - job.header_size)),
        loaded_(std::min<std::uint64_t>(first.packed_size, kLoadPiece)),
        at_end_(known_ && loaded_ == first.packed_size),
        piece_(stream_size_ != 0 ? buffer + job.header_size : nullptr),
        piece_size_(stream_size_ != 0 ? loaded_ - job.header_size : 0) {}

  Outcome Run(std::uint64_t& restored) {
    // A large file of a tree that no bit leaves: decoded by every core.
    // The thread count only then: asking the system costs system calls.
    const bool on_threads =
        known_ && ThreadsPay(job_.root, job_.single_value, stream_size_, job_.original_size);
    const unsigned threads = on_threads ? WorkerCount() : 1;
    Outcome outcome = threads > 1 ? OnThreads(threads) : Alone();
    if (outcome.ok()) outcome = Drain();
    restored = restored_;
    return outcome;
  }

 private:
  // Reads up to `count` bytes at `at`; false after a failure. Only a pipe
  // may end before `count`.
  bool ReadMore(std::uint8_t* at, std::size_t count, std::size_t& got) {
    errno = 0;
    const std::int64_t n = platform::Read(job_.input, at, count);
    if (n < 0 || (static_cast<std::size_t>(n) < count && (known_ || errno != 0))) return false;
    got = static_cast<std::size_t>(n);
    loaded_ += got;
    at_end_ = known_ ? loaded_ == first_.packed_size : got < count;
    return true;
  }

  // A file that cannot be read whole fails whole.
  Outcome ReadFailed(int error) {
    platform::Truncate(job_.output, 0);
    return {Status::kReadCompressedFailed, error};
  }

  bool Report(std::uint64_t done) {
    reported_ = true;
    return job_.report(done, job_.original_size);
  }

  Outcome OnThreads(unsigned threads) {
    int read_error = 0;
    Outcome write_failure;
    const SegmentIo io = {[&](std::uint8_t* at, std::size_t count) {
                            std::size_t got = 0;
                            if (ReadMore(at, count, got)) return true;
                            read_error = errno;
                            return false;
                          },
                          [&](const std::uint8_t* at, std::size_t count) {
                            errno = 0;
                            const std::int64_t written = platform::Write(job_.output, at, count);
                            if (written >= 0 && static_cast<std::uint64_t>(written) == count)
                              return true;
                            write_failure = {Status::kWriteFailed, errno};
                            return false;
                          },
                          [&](std::uint64_t done) { return Report(done); }};
    // The caller's thread decodes too, between its writes: one thread fewer
    // than the cores keeps each on a core of its own.
    const SegmentResult result = DecodeOnThreads(job_.root, stream_size_, job_.original_size,
                                                 piece_, piece_size_, io, {.threads = threads - 1});
    if (result.outcome == SegmentOutcome::kReadFailed) return ReadFailed(read_error);
    if (result.outcome == SegmentOutcome::kStopped) {
      return write_failure.ok() ? Outcome{Status::kCancelled} : write_failure;
    }
    restored_ = result.restored;
    return {};
  }

  Outcome Alone() {
    TableDecoder decoder(job_.root, job_.single_value, stream_size_, job_.original_size);
    decoder.Feed(piece_, piece_size_, at_end_);
    // Each stream bit restores at most one byte, so a small file announcing
    // a huge size cannot make us allocate that size.
    const std::uint64_t capacity = std::min<std::uint64_t>(job_.original_size, 8 * stream_size_);
    const std::uint64_t room = std::min<std::uint64_t>(capacity, kWriteChunk);
    const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(room + 1);
    PrefaultPages(out.get(), static_cast<std::size_t>(room));
    const std::size_t buffer_size = kLoadPiece + kCarryRoom;
    for (;;) {
      while (!decoder.finished() && !decoder.starved()) {
        const std::size_t n = decoder.Next(out.get(), room);
        if (decoder.left_tree()) {
          platform::Truncate(job_.output, 0);
          return {Status::kTreeReadFailed};
        }
        out[n] = 0;
        errno = 0;
        const std::int64_t written = platform::Write(job_.output, out.get(), n);
        if (written < 0 || static_cast<std::uint64_t>(written) != n) {
          return {Status::kWriteFailed, errno};
        }
        if (!Report(decoder.restored())) return {Status::kCancelled};
      }
      if (decoder.finished()) break;
      // The next piece, behind the bytes of the code the last one cut (a
      // few dozen at most: codes are shorter than 256 bits).
      const std::size_t carry = decoder.unused();
      const std::size_t space = buffer_size - std::min(carry, buffer_size);
      const std::size_t count = known_ ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                             first_.packed_size - loaded_, space))
                                       : space;
      if (count == 0) return ReadFailed(0);  // no progress: never loop on it
      std::memmove(buffer_, piece_ + piece_size_ - carry, carry);
      std::size_t got = 0;
      if (!ReadMore(buffer_ + carry, count, got)) return ReadFailed(errno);
      piece_ = buffer_;
      piece_size_ = carry + got;
      decoder.Feed(piece_, piece_size_, at_end_);
    }
    restored_ = decoder.restored();
    return {};
  }

  // What decoding did not need (bytes past the stream) is read all the
  // same; the observer hears once at least.
  Outcome Drain() {
    while (!at_end_) {
      const std::size_t count = known_ ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                             first_.packed_size - loaded_, kLoadPiece))
                                       : kLoadPiece;
      std::size_t got = 0;
      if (!ReadMore(buffer_, count, got)) return ReadFailed(errno);
      if (!Report(restored_)) return {Status::kCancelled};
    }
    first_.packed_size = loaded_;
    first_.packed_size_known = true;
    if (!reported_ && !Report(restored_)) return {Status::kCancelled};
    return {};
  }

  const StreamJob& job_;
  std::uint8_t* const buffer_;
  FirstPiece& first_;
  const bool known_;
  const std::uint64_t stream_size_;
  std::uint64_t loaded_;
  bool at_end_;
  const std::uint8_t* piece_;
  std::size_t piece_size_;
  bool reported_ = false;
  std::uint64_t restored_ = 0;
};

}  // namespace

Outcome DecodeStream(const StreamJob& job, std::uint8_t* buffer, FirstPiece& first,
                     std::uint64_t& restored) {
  return Decoding(job, buffer, first).Run(restored);
}

}  // namespace hfm
