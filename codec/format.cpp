// SPDX-License-Identifier: MIT
#include "codec/format.h"

namespace hfm::format {

std::string StoredName(const std::string& path) {
  // This platform's separator; a Windows build would look for '\\'.
  const std::size_t slash = path.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(start, kMaxNameLength);
}

}  // namespace hfm::format
