// SPDX-License-Identifier: MIT
#include "codec/messages.h"

#include "codec/status.h"

namespace hfm {

std::string RatioMessage(const std::string& output_name, std::uint64_t packed_size,
                         std::uint64_t original_size) {
  // 64-bit: 100 x packed overflows 32 bits from 42,949,673 bytes on.
  const std::uint64_t percent = 100 * packed_size / original_size;
  std::string message = output_name;
  if (packed_size > original_size) {
    message += text::kGrownBy;
    message += std::to_string(percent - 100);
  } else {
    message += text::kCompressedBy;
    message += std::to_string(100 - percent);
  }
  message += text::kPercentOfOriginal;
  return message;
}

std::string DecompressedMessage(std::uint32_t original_size) {
  std::string message(text::kDecompressedIn);
  message += std::to_string(original_size);
  message += text::kBytes;
  return message;
}

std::string TruncatedMessage(std::uint64_t restored, std::uint32_t original_size) {
  std::string message(text::kTruncated);
  message += std::to_string(restored);
  message += text::kRestoredOutOf;
  message += std::to_string(original_size);
  return message;
}

}  // namespace hfm
