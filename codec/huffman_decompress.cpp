// SPDX-License-Identifier: MIT
// The decompression driver and its decoding tree.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "codec/decode_tree.h"
#include "codec/huffman.h"
#include "codec/kernels/decode_table.h"
#include "codec/kernels/huge_pages.h"
#include "codec/messages.h"
#include "codec/parallel_decode.h"
#include "codec/pieces.h"
#include "codec/scope_exit.h"
#include "codec/threads.h"
#include "platform/file.h"

namespace platform = hfm::platform;
using hfm::kCarryRoom;
using hfm::kLoadPiece;
using hfm::kWriteChunk;
using hfm::Status;

// Restored bytes go to the file a piece at a time, through a buffer that
// stays in cache, and the compressed file is read a piece at a time as
// well: no memory the size of either file, whatever the header claims. A
// bit that leads out of the tree (status 7) or a file that cannot be read
// whole (status 10) part-way takes back what was written, so that the
// output is empty as when the whole file was decoded before writing; the
// bytes before a truncated stream (status 14) stay.
bool THuffman::Decompress(std::string input_path, std::string output_path) {
  if (!OpenFiles(input_path, output_path, FPipeInput)) return false;
  {
    const hfm::ScopeExit release([this, unwinding = std::uncaught_exceptions()] {
      FAborted = std::uncaught_exceptions() > unwinding;
      ReleaseResources();
    });
    FCompleted = ReadHeader() && BuildDecodeTree() && DecodeStream();
  }
  // Putting the file in place may still fail.
  return FCompleted;
}

// Decodes the stream behind the header and writes the restored bytes. A
// pipe (FPackedSizeKnown false) is read piece by piece to its end; its end
// plays the part of the file's size, so that the same bytes give the same
// outcome from either.
bool THuffman::DecodeStream() {
  const bool known = FPackedSizeKnown;
  const std::uint64_t header_end = FHeaderSize;
  // The decoder bounds the restored bytes by 8 per stream byte. With the
  // size unknown, it is told at least OriginalSize bytes, which bound
  // nothing, and the pipe's end does the bounding.
  const std::uint64_t stream_size =
      known ? (FPackedSize > header_end ? FPackedSize - header_end : 0)
            : std::max<std::uint64_t>(FOriginalSize, FPackedSize - header_end);
  std::uint64_t loaded = std::min<std::uint64_t>(FPackedSize, kLoadPiece);
  bool at_end = known && loaded == FPackedSize;
  // A file that cannot be read whole fails whole (status 10).
  const auto read_failed = [this](int error) {
    platform::Truncate(FOutputHandle, 0);
    return Fail(Status::kReadCompressedFailed, error);
  };
  // Reads up to `count` bytes at `at`; false after a failure. Only a pipe
  // may end before `count`.
  const auto read_more = [&](std::uint8_t* at, std::size_t count, std::size_t& got) {
    errno = 0;
    const std::int64_t n = platform::Read(FInputHandle, at, count);
    if (n < 0 || (static_cast<std::size_t>(n) < count && (known || errno != 0))) return false;
    got = static_cast<std::size_t>(n);
    loaded += got;
    at_end = known ? loaded == FPackedSize : got < count;
    return true;
  };
  const std::uint8_t* piece = stream_size != 0 ? FInputBuffer.get() + header_end : nullptr;
  std::size_t piece_size = stream_size != 0 ? loaded - header_end : 0;
  bool reported = false;
  std::uint64_t restored = 0;

  // A large file of a tree that no bit leaves: decoded by every core.
  // The thread count only then: asking the system costs system calls.
  const bool lanes = known && hfm::LanesPay(FRoot, FSymbolCount == 1, stream_size, FOriginalSize);
  const unsigned threads = lanes ? hfm::WorkerCount() : 1;
  if (threads > 1) {
    int read_error = 0;
    const hfm::LaneIo io = {[&](std::uint8_t* at, std::size_t count) {
                              std::size_t got = 0;
                              if (read_more(at, count, got)) return true;
                              read_error = errno;
                              return false;
                            },
                            [&](const std::uint8_t* at, std::size_t count) {
                              errno = 0;
                              const std::int64_t written =
                                  platform::Write(FOutputHandle, at, count);
                              if (written >= 0 && static_cast<std::uint64_t>(written) == count)
                                return true;
                              return Fail(Status::kWriteFailed, errno);
                            },
                            [&](std::uint64_t done) {
                              reported = true;
                              return Report(done, FOriginalSize);
                            }};
    // The caller's thread decodes too, between its writes: one thread fewer
    // than the cores keeps each on a core of its own.
    const hfm::LaneResult result = hfm::DecodeInLanes(FRoot, stream_size, FOriginalSize, piece,
                                                      piece_size, io, {.threads = threads - 1});
    if (result.outcome == hfm::LaneOutcome::kReadFailed) return read_failed(read_error);
    if (result.outcome == hfm::LaneOutcome::kStopped) return false;
    restored = result.restored;
  } else {
    hfm::TableDecoder decoder(FRoot, FSymbolCount == 1, stream_size, FOriginalSize);
    decoder.Feed(piece, piece_size, at_end);
    // Each stream bit restores at most one byte, so a small file announcing
    // a huge size cannot make us allocate that size.
    const std::uint64_t capacity = std::min<std::uint64_t>(FOriginalSize, 8 * stream_size);
    const std::uint64_t room = std::min<std::uint64_t>(capacity, kWriteChunk);
    FOutputBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(room + 1);
    hfm::PrefaultPages(FOutputBuffer.get(), static_cast<std::size_t>(room));
    const std::size_t buffer_size = kLoadPiece + kCarryRoom;
    for (;;) {
      while (!decoder.finished() && !decoder.starved()) {
        const std::size_t n = decoder.Next(FOutputBuffer.get(), room);
        if (decoder.left_tree()) {
          platform::Truncate(FOutputHandle, 0);
          return Fail(Status::kTreeReadFailed);
        }
        FOutputBuffer[n] = 0;
        errno = 0;
        const std::int64_t written = platform::Write(FOutputHandle, FOutputBuffer.get(), n);
        if (written < 0 || static_cast<std::uint64_t>(written) != n) {
          return Fail(Status::kWriteFailed, errno);
        }
        reported = true;
        if (!Report(decoder.restored(), FOriginalSize)) return false;
      }
      if (decoder.finished()) break;
      // The next piece, behind the bytes of the code the last one cut (a
      // few dozen at most: codes are shorter than 256 bits).
      const std::size_t carry = decoder.unused();
      const std::size_t space = buffer_size - std::min(carry, buffer_size);
      const std::size_t count =
          known ? static_cast<std::size_t>(std::min<std::uint64_t>(FPackedSize - loaded, space))
                : space;
      if (count == 0) return read_failed(0);  // no progress: never loop on it
      std::memmove(FInputBuffer.get(), piece + piece_size - carry, carry);
      std::size_t got = 0;
      if (!read_more(FInputBuffer.get() + carry, count, got)) return read_failed(errno);
      piece = FInputBuffer.get();
      piece_size = carry + got;
      decoder.Feed(piece, piece_size, at_end);
    }
    restored = decoder.restored();
  }
  // What decoding did not need (bytes past the stream) is read all the
  // same.
  while (!at_end) {
    const std::size_t count =
        known ? static_cast<std::size_t>(std::min<std::uint64_t>(FPackedSize - loaded, kLoadPiece))
              : kLoadPiece;
    std::size_t got = 0;
    if (!read_more(FInputBuffer.get(), count, got)) return read_failed(errno);
    reported = true;
    if (!Report(restored, FOriginalSize)) return false;
  }
  FPackedSize = loaded;
  FPackedSizeKnown = true;
  if (!reported && !Report(restored, FOriginalSize)) return false;

  FStatus = 0;
  if (restored == FOriginalSize) {
    FMessage = hfm::DecompressedMessage(FOriginalSize);
    return true;
  }
  // The stream ran out: what was restored is written, but this is no
  // success.
  FStatus = static_cast<std::int32_t>(Status::kTruncatedStream);
  FMessage = hfm::TruncatedMessage(restored, FOriginalSize);
  return false;
}

bool THuffman::BuildDecodeTree() {
  FRoot = hfm::BuildDecodeTree(std::span<const TCodeEntry, 256>(FCodeTable.get(), 256),
                               FSymbolCount == 1)
              .release();
  return true;
}
