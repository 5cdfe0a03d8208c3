// SPDX-License-Identifier: MIT
// The compression driver.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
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
  {
    const hfm::ScopeExit release([this, unwinding = std::uncaught_exceptions()] {
      FAborted = std::uncaught_exceptions() > unwinding;
      ReleaseResources();
    });
    FCompleted = [this] {
      if (!Analyze() || !BuildCodes() || !WriteHeader()) return false;
      if (FLarge) {
        if (!SecondPassInPieces()) return false;
      } else {
        platform::Seek(FInputHandle, 0, platform::SeekOrigin::kStart);
        if (!SecondPass()) return false;
      }
      FStatus = 0;
      FMessage = hfm::RatioMessage(FOutputName, FPackedSize, FOriginalSize);
      return true;
    }();
  }
  // Putting the file in place may still fail.
  return FCompleted;
}

namespace {

bool HasUncodedByte(const std::uint8_t* in, std::size_t size, const TCodeEntry* table) {
  for (std::size_t i = 0; i < size; ++i) {
    if (table[in[i]].Length == 0) return true;
  }
  return false;
}

}  // namespace

// Reads the input again and packs it behind the header, a slice at a time so
// that packing finds the bytes in cache, and writes the image whenever
// kFlushAt bytes are ready; the partial last byte then moves to the front
// and the next slice goes on from it.
//
// The header describes what the first pass read, so the second pass must
// match it: a byte value without a code, an input that ends sooner or later
// or packs into another number of bits ends with status 16 (the file is
// then discarded). A slice equal to what the first pass read needs no
// further look. Reading nothing at all fails (status 6, before any write);
// after a read error, reading stops and packing goes on over the buffer,
// which still holds what the first pass read. The file receives exactly the
// bytes of one image packed whole. A write that stores less than it was
// given ends with status 5; FPackedSize is then the size the file would
// have had.
bool THuffman::SecondPass() {
  std::uint8_t* const image = FOutputBuffer.get();
  std::uint8_t* const input = FInputBuffer.get();
  const TCodeEntry* const table = FCodeTable.get();
  const hfm::Packer packer(table);
  std::uint64_t expected_bits = 0;
  for (int v = 0; v < 256; ++v) expected_bits += std::uint64_t{table[v].Count} * table[v].Length;
  std::uint64_t packed_bits = 0;
  std::uint64_t flushed = 0;
  std::size_t ready = FHeaderSize;  // whole bytes in the image
  unsigned pending = 0;             // code bits in image[ready]
  int write_error = 0;
  const auto write = [&](std::size_t count) {
    errno = 0;
    const std::int64_t written = platform::Write(FOutputHandle, image, count);
    write_error = errno;
    flushed += count;
    return written >= 0 && static_cast<std::uint64_t>(written) == count;
  };

  image[ready] = 0;
  // Whole slices are read into a small buffer that stays in cache; the
  // bytes of a read cut by an error go to their place in the input buffer,
  // whose remaining bytes are then packed as the first pass read them.
  const std::size_t slice_room =
      static_cast<std::size_t>(std::min<std::uint64_t>(FOriginalSize, hfm::kPackSlice));
  const auto slice_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(slice_room);
  bool reading = true;
  for (std::uint64_t at = 0; at < FOriginalSize;) {
    const std::size_t slice =
        static_cast<std::size_t>(std::min<std::uint64_t>(FOriginalSize - at, hfm::kPackSlice));
    const std::uint8_t* from = input + at;
    if (reading) {
      errno = 0;
      const std::int64_t got = platform::Read(FInputHandle, slice_buffer.get(), slice);
      const int error = errno;
      if (at == 0 && got == 0) return Fail(Status::kReadInputFailed, error);
      const std::size_t fresh = got > 0 ? static_cast<std::size_t>(got) : 0;
      // The end of the file came sooner than in the first pass.
      if (fresh < slice && error == 0) return Fail(Status::kInputChanged);
      if (std::memcmp(slice_buffer.get(), input + at, fresh) != 0 &&
          HasUncodedByte(slice_buffer.get(), fresh, table)) {
        return Fail(Status::kInputChanged);
      }
      reading = fresh == slice;
      if (reading) {
        from = slice_buffer.get();
      } else if (fresh > 0) {
        std::memcpy(input + at, slice_buffer.get(), fresh);
      }
    }
    const std::uint64_t bits = packer.Pack(from, slice, image + ready, pending);
    packed_bits += bits - pending;
    at += slice;
    if (!Report(FOriginalSize + at, 2 * std::uint64_t{FOriginalSize})) return false;
    ready += static_cast<std::size_t>(bits / 8);
    pending = static_cast<unsigned>(bits % 8);
    if (ready >= hfm::kFlushAt && at < FOriginalSize) {
      if (!write(ready)) {
        FPackedSize =
            flushed + (pending + hfm::CountCodeBits(input + at, FOriginalSize - at, table)) / 8 + 1;
        return Fail(Status::kWriteFailed, write_error);
      }
      image[0] = image[ready];
      ready = 0;
    }
  }
  // The file grew since the first pass, or its bytes now take other codes.
  if (reading) {
    std::uint8_t beyond;
    if (platform::Read(FInputHandle, &beyond, 1) > 0) return Fail(Status::kInputChanged);
  }
  if (packed_bits != expected_bits) return Fail(Status::kInputChanged);
  // The byte holding the last code bits, or a whole zero byte when they end
  // on a byte boundary.
  FPackedSize = flushed + ready + 1;
  return write(ready + 1) || Fail(Status::kWriteFailed, write_error);
}
