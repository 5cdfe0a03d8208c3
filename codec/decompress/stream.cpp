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

Outcome DecodeStream(const StreamJob& job, std::uint8_t* buffer, FirstPiece& first,
                     std::uint64_t& restored) {
  const bool known = first.packed_size_known;
  const std::uint64_t header_end = job.header_size;
  const std::uint32_t original_size = job.original_size;
  std::uint64_t& packed_size = first.packed_size;
  // The decoder bounds the restored bytes by 8 per stream byte. With the
  // size unknown, it is told at least OriginalSize bytes, which bound
  // nothing, and the pipe's end does the bounding.
  const std::uint64_t stream_size =
      known ? (packed_size > header_end ? packed_size - header_end : 0)
            : std::max<std::uint64_t>(original_size, packed_size - header_end);
  std::uint64_t loaded = std::min<std::uint64_t>(packed_size, kLoadPiece);
  bool at_end = known && loaded == packed_size;
  // A file that cannot be read whole fails whole (status 10).
  const auto read_failed = [&](int error) {
    platform::Truncate(job.output, 0);
    return Outcome{Status::kReadCompressedFailed, error};
  };
  // Reads up to `count` bytes at `at`; false after a failure. Only a pipe
  // may end before `count`.
  const auto read_more = [&](std::uint8_t* at, std::size_t count, std::size_t& got) {
    errno = 0;
    const std::int64_t n = platform::Read(job.input, at, count);
    if (n < 0 || (static_cast<std::size_t>(n) < count && (known || errno != 0))) return false;
    got = static_cast<std::size_t>(n);
    loaded += got;
    at_end = known ? loaded == packed_size : got < count;
    return true;
  };
  const std::uint8_t* piece = stream_size != 0 ? buffer + header_end : nullptr;
  std::size_t piece_size = stream_size != 0 ? loaded - header_end : 0;
  bool reported = false;
  restored = 0;
  Outcome write_failure;

  // A large file of a tree that no bit leaves: decoded by every core.
  // The thread count only then: asking the system costs system calls.
  const bool on_threads =
      known && ThreadsPay(job.root, job.single_value, stream_size, original_size);
  const unsigned threads = on_threads ? WorkerCount() : 1;
  if (threads > 1) {
    int read_error = 0;
    const SegmentIo io = {[&](std::uint8_t* at, std::size_t count) {
                            std::size_t got = 0;
                            if (read_more(at, count, got)) return true;
                            read_error = errno;
                            return false;
                          },
                          [&](const std::uint8_t* at, std::size_t count) {
                            errno = 0;
                            const std::int64_t written = platform::Write(job.output, at, count);
                            if (written >= 0 && static_cast<std::uint64_t>(written) == count)
                              return true;
                            write_failure = {Status::kWriteFailed, errno};
                            return false;
                          },
                          [&](std::uint64_t done) {
                            reported = true;
                            return job.report(done, original_size);
                          }};
    // The caller's thread decodes too, between its writes: one thread fewer
    // than the cores keeps each on a core of its own.
    const SegmentResult result = DecodeOnThreads(job.root, stream_size, original_size, piece,
                                                 piece_size, io, {.threads = threads - 1});
    if (result.outcome == SegmentOutcome::kReadFailed) return read_failed(read_error);
    if (result.outcome == SegmentOutcome::kStopped) {
      return write_failure.ok() ? Outcome{Status::kCancelled} : write_failure;
    }
    restored = result.restored;
  } else {
    TableDecoder decoder(job.root, job.single_value, stream_size, original_size);
    decoder.Feed(piece, piece_size, at_end);
    // Each stream bit restores at most one byte, so a small file announcing
    // a huge size cannot make us allocate that size.
    const std::uint64_t capacity = std::min<std::uint64_t>(original_size, 8 * stream_size);
    const std::uint64_t room = std::min<std::uint64_t>(capacity, kWriteChunk);
    const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(room + 1);
    PrefaultPages(out.get(), static_cast<std::size_t>(room));
    const std::size_t buffer_size = kLoadPiece + kCarryRoom;
    for (;;) {
      while (!decoder.finished() && !decoder.starved()) {
        const std::size_t n = decoder.Next(out.get(), room);
        if (decoder.left_tree()) {
          platform::Truncate(job.output, 0);
          return {Status::kTreeReadFailed};
        }
        out[n] = 0;
        errno = 0;
        const std::int64_t written = platform::Write(job.output, out.get(), n);
        if (written < 0 || static_cast<std::uint64_t>(written) != n) {
          return {Status::kWriteFailed, errno};
        }
        reported = true;
        if (!job.report(decoder.restored(), original_size)) return {Status::kCancelled};
      }
      if (decoder.finished()) break;
      // The next piece, behind the bytes of the code the last one cut (a
      // few dozen at most: codes are shorter than 256 bits).
      const std::size_t carry = decoder.unused();
      const std::size_t space = buffer_size - std::min(carry, buffer_size);
      const std::size_t count =
          known ? static_cast<std::size_t>(std::min<std::uint64_t>(packed_size - loaded, space))
                : space;
      if (count == 0) return read_failed(0);  // no progress: never loop on it
      std::memmove(buffer, piece + piece_size - carry, carry);
      std::size_t got = 0;
      if (!read_more(buffer + carry, count, got)) return read_failed(errno);
      piece = buffer;
      piece_size = carry + got;
      decoder.Feed(piece, piece_size, at_end);
    }
    restored = decoder.restored();
  }
  // What decoding did not need (bytes past the stream) is read all the
  // same.
  while (!at_end) {
    const std::size_t count =
        known ? static_cast<std::size_t>(std::min<std::uint64_t>(packed_size - loaded, kLoadPiece))
              : kLoadPiece;
    std::size_t got = 0;
    if (!read_more(buffer, count, got)) return read_failed(errno);
    reported = true;
    if (!job.report(restored, original_size)) return {Status::kCancelled};
  }
  packed_size = loaded;
  first.packed_size_known = true;
  if (!reported && !job.report(restored, original_size)) return {Status::kCancelled};
  return {};
}

}  // namespace hfm
