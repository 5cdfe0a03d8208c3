// SPDX-License-Identifier: MIT
// The compression driver.
#include <algorithm>
#include <cstring>
#include <memory>

#include "codec/huffman.h"
#include "codec/kernels/pack.h"
#include "codec/kernels/reference_loops.h"
#include "codec/messages.h"
#include "codec/pieces.h"
#include "codec/scope_exit.h"
#include "platform/file.h"

namespace platform = hfm::platform;
using hfm::Status;

bool THuffman::Compress(std::string input_path, std::string output_path) {
  if (!OpenFiles(input_path, output_path)) return false;
  const hfm::ScopeExit release([this] { ReleaseResources(); });
  if (!Analyze() || !BuildCodes() || !WriteHeader()) return false;

  platform::Seek(FInputHandle, 0, platform::SeekOrigin::kStart);
  platform::Seek(FOutputHandle, 0, platform::SeekOrigin::kEnd);
  if (!SecondPass()) return false;

  FStatus = 0;
  FMessage = hfm::RatioMessage(FOutputName, FPackedSize, FOriginalSize);
  return true;
}

// Reads the input again and packs it behind the header, a slice at a time so
// that packing finds the bytes in cache, and writes the image whenever
// kFlushAt bytes are ready; the partial last byte then moves to the front
// and the next slice goes on from it.
//
// The reads together act as one read of the whole input: only reading
// nothing at all fails (status 6, before any write); after a short read or
// an error, reading stops and packing goes on over the buffer, which still
// holds what the first pass read. The file receives exactly the bytes of
// one image packed whole. A write that stores less than it was given ends
// with status 5; FPackedSize is then the size the file would have had.
bool THuffman::SecondPass() {
  std::uint8_t* const image = FOutputBuffer.get();
  const std::uint8_t* const input = FInputBuffer.get();
  const TCodeEntry* const table = FCodeTable.get();
  const hfm::Packer packer(table);
  std::uint64_t flushed = 0;
  std::size_t ready = FHeaderSize;  // whole bytes in the image
  unsigned pending = 0;             // code bits in image[ready]
  const auto write = [&](std::size_t count) {
    const std::int64_t written = platform::Write(FOutputHandle, image, count);
    flushed += count;
    return written >= 0 && static_cast<std::uint64_t>(written) == count;
  };

  image[ready] = 0;
  // Whole slices are read into a small buffer that stays in cache; the
  // bytes of a short read go to their place in the input buffer, whose
  // remaining bytes are then packed as the first pass read them.
  const std::size_t slice_room =
      static_cast<std::size_t>(std::min<std::uint64_t>(FOriginalSize, hfm::kPackSlice));
  const auto slice_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(slice_room);
  bool reading = true;
  for (std::uint64_t at = 0; at < FOriginalSize;) {
    const std::size_t slice =
        static_cast<std::size_t>(std::min<std::uint64_t>(FOriginalSize - at, hfm::kPackSlice));
    const std::uint8_t* from = input + at;
    if (reading) {
      const std::int64_t got = platform::Read(FInputHandle, slice_buffer.get(), slice);
      if (at == 0 && got == 0) return Fail(Status::kReadInputFailed);
      reading = got >= 0 && static_cast<std::uint64_t>(got) == slice;
      if (reading) {
        from = slice_buffer.get();
      } else if (got > 0) {
        std::memcpy(FInputBuffer.get() + at, slice_buffer.get(), static_cast<std::size_t>(got));
      }
    }
    const std::uint64_t bits = packer.Pack(from, slice, image + ready, pending);
    at += slice;
    if (!Report(FOriginalSize + at, 2 * std::uint64_t{FOriginalSize})) return false;
    ready += static_cast<std::size_t>(bits / 8);
    pending = static_cast<unsigned>(bits % 8);
    if (ready >= hfm::kFlushAt && at < FOriginalSize) {
      if (!write(ready)) {
        FPackedSize =
            flushed + (pending + hfm::CountCodeBits(input + at, FOriginalSize - at, table)) / 8 + 1;
        return Fail(Status::kWriteFailed);
      }
      image[0] = image[ready];
      ready = 0;
    }
  }
  // The byte holding the last code bits, or a whole zero byte when they end
  // on a byte boundary.
  FPackedSize = flushed + ready + 1;
  return write(ready + 1) || Fail(Status::kWriteFailed);
}
