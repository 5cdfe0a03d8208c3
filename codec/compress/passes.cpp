// SPDX-License-Identifier: MIT
#include "codec/compress/passes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "codec/compress/histogram.h"
#include "codec/compress/pack.h"
#include "codec/compress/sizes.h"
#include "codec/format/trailer.h"
#include "codec/io/page_advice.h"

namespace hfm {

namespace {

bool HasUncodedByte(const std::uint8_t* in, std::size_t size, const TCodeEntry* table) {
  for (std::size_t i = 0; i < size; ++i) {
    if (table[in[i]].Length == 0) return true;
  }
  return false;
}

}  // namespace

Outcome CountWhole(platform::Handle input, std::uint32_t size, std::uint8_t* held,
                   TCodeEntry* table, const Observer& observer) {
  AdviseHugePages(held, std::size_t{size} + 1);
  const std::uint64_t total = 2 * std::uint64_t{size};
  std::optional<PairHistogram> pairs;
  if (size >= kCountPairsFrom) pairs.emplace();
  for (std::size_t done = 0; done < size;) {
    const std::size_t piece = std::min<std::size_t>(size - done, kReadPiece);
    errno = 0;
    if (platform::Read(input, held + done, piece) != static_cast<std::int64_t>(piece)) {
      return {Status::kReadInputFailed, errno};
    }
    if (pairs) {
      pairs->Add(held + done, piece, table);
    } else {
      CountBytesFast(held + done, piece, table);
    }
    done += piece;
    if (!observer(done, total)) return {Status::kCancelled};
  }
  if (pairs) pairs->Fold(table);
  return {};
}

std::uint64_t CodeBits(const TCodeEntry* counts, const TCodeEntry* table) {
  std::uint64_t bits = 0;
  for (int v = 0; v < 256; ++v) bits += std::uint64_t{counts[v].Count} * table[v].Length;
  return bits;
}

// Reads the input again and packs it behind the header, a slice at a time so
// that packing finds the bytes in cache, and writes the image whenever
// kFlushAt bytes are ready; the partial last byte then moves to the front
// and the next slice goes on from it.
//
// The header describes what the first pass read, so the second pass must
// match it. A slice equal to what the first pass read needs no further
// look. After a read error, reading stops and packing goes on over the buffer,
// which still holds what the first pass read. The file receives exactly the
// bytes of one image packed whole.
Outcome PackWhole(const PackJob& job, std::uint8_t* held, std::uint64_t& packed_size) {
  const std::uint32_t size = job.original_size;
  std::uint8_t* const image = job.image;
  std::uint8_t* const input = held;
  const TCodeEntry* const table = job.table;
  const Packer packer(table);
  const std::uint64_t expected_bits = CodeBits(table, table);
  BlockHasher hasher;
  std::uint64_t packed_bits = 0;
  std::uint64_t flushed = 0;
  std::size_t ready = job.header_size;  // whole bytes in the image
  unsigned pending = 0;                 // code bits in image[ready]
  int write_error = 0;
  const auto write = [&](std::size_t count) {
    errno = 0;
    const std::int64_t written = platform::Write(job.output, image, count);
    write_error = errno;
    flushed += count;
    return written >= 0 && static_cast<std::uint64_t>(written) == count;
  };

  image[ready] = 0;
  // Whole slices are read into a small buffer that stays in cache; the
  // bytes of a read cut by an error go to their place in the input buffer,
  // whose remaining bytes are then packed as the first pass read them.
  const std::size_t slice_room =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kPackSlice));
  const auto slice_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(slice_room);
  bool reading = true;
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t slice =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - at, kPackSlice));
    const std::uint8_t* from = input + at;
    if (reading) {
      errno = 0;
      const std::int64_t got = platform::Read(job.input, slice_buffer.get(), slice);
      const int error = errno;
      if (at == 0 && got == 0) return {Status::kReadInputFailed, error};
      const std::size_t fresh = got > 0 ? static_cast<std::size_t>(got) : 0;
      // The end of the file came sooner than in the first pass.
      if (fresh < slice && error == 0) return {Status::kInputChanged};
      if (std::memcmp(slice_buffer.get(), input + at, fresh) != 0 &&
          HasUncodedByte(slice_buffer.get(), fresh, table)) {
        return {Status::kInputChanged};
      }
      reading = fresh == slice;
      if (reading) {
        from = slice_buffer.get();
      } else if (fresh > 0) {
        std::memcpy(input + at, slice_buffer.get(), fresh);
      }
    }
    if (job.data_hash != nullptr) hasher.Update(from, slice);
    const std::uint64_t bits = packer.Pack(from, slice, image + ready, pending);
    packed_bits += bits - pending;
    at += slice;
    if (!job.observer(size + at, 2 * std::uint64_t{size})) return {Status::kCancelled};
    ready += static_cast<std::size_t>(bits / 8);
    pending = static_cast<unsigned>(bits % 8);
    if (ready >= kFlushAt && at < size) {
      if (!write(ready)) {
        packed_size = flushed + (pending + CountCodeBits(input + at, size - at, table)) / 8 + 1;
        return {Status::kWriteFailed, write_error};
      }
      image[0] = image[ready];
      ready = 0;
    }
  }
  // The file grew since the first pass, or its bytes now take other codes.
  if (reading) {
    std::uint8_t beyond;
    if (platform::Read(job.input, &beyond, 1) > 0) return {Status::kInputChanged};
  }
  if (packed_bits != expected_bits) return {Status::kInputChanged};
  // The byte holding the last code bits, or a whole zero byte when they end
  // on a byte boundary.
  packed_size = flushed + ready + 1;
  if (!write(ready + 1)) return {Status::kWriteFailed, write_error};
  if (job.data_hash != nullptr) *job.data_hash = hasher.Finish();
  return {};
}

}  // namespace hfm
