// SPDX-License-Identifier: MIT
// The buffer functions of include/zep.h. The caller's bytes go into a
// memory file, which THuffman compresses or restores into another one by
// their /proc/self/fd names, as it does hfm's files: the same reader and
// writer, split files and threads included. Only a success is copied into
// the caller's buffer.
#include <zep.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <string>

#include "codec/format/header.h"
#include "codec/format/split.h"
#include "codec/format/trailer.h"
#include "codec/huffman.h"
#include "lib/layer.h"
#include "platform/file.h"

namespace platform = hfm::platform;

namespace {

// A file in memory, closed with the object.
class MemoryFile {
 public:
  MemoryFile() : handle_(platform::CreateInMemory()) {}
  ~MemoryFile() {
    if (handle_ > 0) platform::Close(handle_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  bool ok() const { return handle_ > 0; }
  platform::Handle handle() const { return handle_; }
  // The name by which the codec opens it anew.
  std::string path() const { return "/proc/self/fd/" + std::to_string(handle_); }
  // Its size; the codec writes through a descriptor of its own, so that
  // this one's position does not matter.
  std::int64_t size() const { return platform::Seek(handle_, 0, platform::SeekOrigin::kEnd); }

 private:
  platform::Handle handle_;
};

enum class Direction { kCompress, kDecompress };

int Run(Direction direction, const void* src, std::size_t src_size, void* dst,
        std::size_t dst_capacity, std::size_t* dst_size, const zep_options* options) {
  hfm::lib::ErrnoKeeper keeper;
  if (dst_size == nullptr || (src == nullptr && src_size != 0) ||
      (dst == nullptr && dst_capacity != 0)) {
    return ZEP_ERROR_INVALID_ARGUMENT;
  }
  *dst_size = 0;
  if (direction == Direction::kCompress && src_size == 0) return ZEP_ERROR_EMPTY_INPUT;
  const zep_options& chosen = hfm::lib::Chosen(options);
  try {
    errno = 0;
    const MemoryFile input;
    if (!input.ok()) return keeper.Give(ZEP_ERROR_SYSTEM, errno);
    const MemoryFile output;
    if (!output.ok()) return keeper.Give(ZEP_ERROR_SYSTEM, errno);
    if (src_size != 0 && platform::WriteAt(input.handle(), src, src_size, 0) !=
                             static_cast<std::int64_t>(src_size)) {
      return keeper.Give(ZEP_ERROR_SYSTEM, errno);
    }

    THuffman codec;
    hfm::lib::Configure(codec, chosen);
    // The memory file named through /proc is written in place.
    codec.SetReplaceExisting(true);
    codec.SetStoredName("");
    // Stops as soon as the output cannot fit: the compressed file outgrew
    // the room, or the headers read announce more than it.
    bool too_small = false;
    codec.SetObserver([&](std::uint64_t done, std::uint64_t total) {
      const std::uint64_t room = dst_capacity;
      if (direction == Direction::kCompress ? output.size() > static_cast<std::int64_t>(room)
                                            : total > room) {
        too_small = true;
        return false;
      }
      return chosen.progress == nullptr || chosen.progress(chosen.context, done, total) == 0;
    });
    const bool ok = direction == Direction::kCompress
                        ? codec.Compress(input.path(), output.path())
                        : codec.Decompress(input.path(), output.path());
    if (too_small) return ZEP_ERROR_OUTPUT_TOO_SMALL;
    int error = 0;
    const int code = hfm::lib::ResultOf(codec, ok, hfm::lib::Ends::kOwn, error);
    if (code != ZEP_OK) return keeper.Give(code, error);

    errno = 0;
    const std::int64_t made = output.size();
    if (made < 0) return keeper.Give(ZEP_ERROR_SYSTEM, errno);
    const std::uint64_t told =
        direction == Direction::kCompress ? codec.GetPackedSize() : codec.GetOriginalSize();
    if (static_cast<std::uint64_t>(made) != told) return ZEP_ERROR_INTERNAL;
    if (told > dst_capacity) return ZEP_ERROR_OUTPUT_TOO_SMALL;
    const std::size_t size = static_cast<std::size_t>(told);
    if (size != 0 && platform::ReadAt(output.handle(), dst, size, 0) != made) {
      return keeper.Give(ZEP_ERROR_SYSTEM, errno);
    }
    *dst_size = size;
    return ZEP_OK;
  } catch (const std::bad_alloc&) {
    return ZEP_ERROR_NO_MEMORY;
  } catch (...) {
    // Nothing but allocation throws in the codec; whatever else comes must
    // still not unwind into a C caller.
    return ZEP_ERROR_INTERNAL;
  }
}

}  // namespace

extern "C" {

size_t zep_compress_bound(size_t size) {
  if (size == 0) return 0;
  const std::uint64_t parts = size <= hfm::kPartSize ? 1 : (size - 1) / hfm::kPartSize + 1;
  // Each part: the largest header, its bytes at 8 bits at most (the codes
  // are optimal, and 8 bits for each of 256 values is a prefix code too),
  // the stream's last byte, and the larger trailer; before the parts, a
  // split file's block.
  const std::uint64_t each = hfm::format::kMaxHeaderSize + 1 + hfm::kPartTrailerSize;
  static_assert(hfm::kPartTrailerSize >= hfm::kTrailerSize);
  const std::uint64_t overhead = hfm::kBlockSize + parts * each;
  if (overhead > std::numeric_limits<std::size_t>::max() - size) return 0;
  return size + static_cast<std::size_t>(overhead);
}

int zep_compress_buffer(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                        size_t* dst_size, const zep_options* options) {
  return Run(Direction::kCompress, src, src_size, dst, dst_capacity, dst_size, options);
}

int zep_decompress_buffer(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                          size_t* dst_size, const zep_options* options) {
  return Run(Direction::kDecompress, src, src_size, dst, dst_capacity, dst_size, options);
}

int zep_decompressed_size(const void* src, size_t src_size, uint64_t* size) {
  if (size == nullptr || (src == nullptr && src_size != 0)) return ZEP_ERROR_INVALID_ARGUMENT;
  *size = 0;
  const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(src),
                                            std::min(src_size, hfm::kMaxParsedHeaderSize));
  // As the codec judges a member's start: four bytes tell a leading block.
  if (bytes.size() >= sizeof hfm::kBlockMarker && hfm::StartsLikeBlock(bytes)) {
    const std::optional<hfm::LeadingBlock> block = hfm::ReadBlock(bytes);
    if (!block) return ZEP_ERROR_DAMAGED;
    *size = block->total_size == hfm::kUnknownTotal ? ZEP_SIZE_UNKNOWN : block->total_size;
    return ZEP_OK;
  }
  const hfm::ParsedHeader parsed = hfm::ParseHeader(bytes);
  if (parsed.status != hfm::Status::kOk) return static_cast<int>(parsed.status);
  *size = parsed.header.original_size;
  return ZEP_OK;
}

}  // extern "C"
