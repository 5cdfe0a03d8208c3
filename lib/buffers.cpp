// SPDX-License-Identifier: MIT
// The buffer functions of include/zep.h. The caller's bytes go into a
// memory file, which THuffman reads as it reads a file (split files and
// threads included), on the thread of a PipedCodec whose output pipe is
// drained straight into the caller's buffer: the same reader and writer as
// hfm's, and no second copy of the output.
#include <zep.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "codec/format/header.h"
#include "codec/format/split.h"
#include "codec/format/trailer.h"
#include "lib/layer.h"
#include "lib/piped_codec.h"
#include "platform/file.h"

namespace platform = hfm::platform;
using hfm::lib::PipedCodec;

namespace {

int Run(PipedCodec::Direction direction, const void* src, std::size_t src_size, void* dst,
        std::size_t dst_capacity, std::size_t* dst_size, const zep_options* options) {
  hfm::lib::ErrnoKeeper keeper;
  if (dst_size == nullptr || (src == nullptr && src_size != 0) ||
      (dst == nullptr && dst_capacity != 0)) {
    return ZEP_ERROR_INVALID_ARGUMENT;
  }
  *dst_size = 0;
  if (direction == PipedCodec::Direction::kCompress && src_size == 0) {
    return ZEP_ERROR_EMPTY_INPUT;
  }
  try {
    errno = 0;
    PipedCodec::Input input;
    input.file = platform::CreateInMemory();
    if (input.file < 0) return keeper.Give(ZEP_ERROR_SYSTEM, errno);
    bool copied = true;
    if (src_size != 0) {
      const hfm::lib::FileSizeSignalBlock no_signal;
      copied =
          platform::WriteAt(input.file, src, src_size, 0) == static_cast<std::int64_t>(src_size);
    }
    if (!copied) {
      const int error = errno;
      platform::Close(input.file);
      return keeper.Give(ZEP_ERROR_SYSTEM, error);
    }
    // A restore stops at the first header that announces too much.
    if (direction == PipedCodec::Direction::kDecompress) input.most_restored = dst_capacity;

    std::unique_ptr<PipedCodec> codec;
    int error = 0;
    int code = PipedCodec::Start(direction, hfm::lib::Chosen(options), input, codec, error);
    if (code != ZEP_OK) return keeper.Give(code, error);
    zep_out_buffer out = {dst, dst_capacity, 0};
    bool done = false;
    while (code == ZEP_OK && !done) code = codec->End(out, true, done, error);
    if (code != ZEP_OK) return keeper.Give(code, error);
    *dst_size = out.pos;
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
  return Run(PipedCodec::Direction::kCompress, src, src_size, dst, dst_capacity, dst_size, options);
}

int zep_decompress_buffer(const void* src, size_t src_size, void* dst, size_t dst_capacity,
                          size_t* dst_size, const zep_options* options) {
  return Run(PipedCodec::Direction::kDecompress, src, src_size, dst, dst_capacity, dst_size,
             options);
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
