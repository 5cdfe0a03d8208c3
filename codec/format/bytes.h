// SPDX-License-Identifier: MIT
// The little-endian fields of the leading block and the trailers.
#ifndef ZEP_CODEC_FORMAT_BYTES_H_
#define ZEP_CODEC_FORMAT_BYTES_H_

#include <cstdint>

namespace hfm::format {

// Shifting puts the lowest byte first on a host of any byte order: 0x01020304 is stored as 04 03
// 02 01.
inline void PutU32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void PutU64(std::uint8_t* at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint32_t GetU32(const std::uint8_t* at) {
  // at[3] is widened to unsigned before its shift; as a promoted int, 0x80 or more would reach the
  // sign bit.
  return static_cast<std::uint32_t>(at[0] | at[1] << 8 | at[2] << 16) |
         static_cast<std::uint32_t>(at[3]) << 24;
}

inline std::uint64_t GetU64(const std::uint8_t* at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

}  // namespace hfm::format

#endif  // ZEP_CODEC_FORMAT_BYTES_H_
