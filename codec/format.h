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

// The name stored in the header: the part of `path` after its last '/', cut
// to 255 bytes.
std::string StoredName(const std::string& path);

}  // namespace hfm::format

#endif  // ZEP_CODEC_FORMAT_H_
