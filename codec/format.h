// SPDX-License-Identifier: MIT
// Constants and sizes of the ".hfm" format (codec/FORMAT.md).
#ifndef ZEP_CODEC_FORMAT_H_
#define ZEP_CODEC_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace hfm::format {

inline constexpr std::uint16_t kVersion = 16;
// 2 + 2 + 4 + 1 + 255 name bytes + 2 + 256 records of 4 bytes.
inline constexpr std::size_t kMaxHeaderSize = 1290;
inline constexpr std::size_t kMaxNameLength = 255;

// Size of a compression's output image: the largest header and the largest
// stream (8 bits per byte at most, plus the extra byte), with room to spare.
constexpr std::size_t ImageSize(std::uint32_t original_size) {
  return std::size_t{original_size} + 1401;
}

// The name stored in the header: the part of `path` after its last '/', cut
// to 255 bytes.
std::string StoredName(const std::string& path);

}  // namespace hfm::format

#endif  // ZEP_CODEC_FORMAT_H_
