// SPDX-License-Identifier: MIT
// Text-like bytes for the tests: letters at the rates of a text, so that
// their codes run from 2 to 9 bits or so.
#ifndef ZEP_TEST_SUPPORT_TEXT_LIKE_H_
#define ZEP_TEST_SUPPORT_TEXT_LIKE_H_

#include <cstddef>
#include <cstdint>
#include <random>

#include "test_support/temp_dir.h"

namespace hfm::testing {

inline Bytes TextLike(std::size_t size, std::uint64_t seed) {
  static constexpr char kLetters[] = "eeeeeeaaaassssiiinnnttrrullodcpmvqfbghjxyzkw  \n,.";
  std::mt19937_64 random(seed);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) {
    byte = static_cast<std::uint8_t>(kLetters[random() % (sizeof kLetters - 1)]);
  }
  return bytes;
}

}  // namespace hfm::testing

#endif  // ZEP_TEST_SUPPORT_TEXT_LIKE_H_
