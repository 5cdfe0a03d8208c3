// SPDX-License-Identifier: MIT
#include "codec/format/names.h"

namespace hfm {

// The zero-based index is shifted by one so that 0 is free to mean no match: "a.hfm" gives 2.
std::size_t LastDelimiter(std::string_view delimiters, std::string_view text) {
  const std::size_t at = text.find_last_of(delimiters);
  return at == std::string_view::npos ? 0 : at + 1;
}

NameCheck CheckCompressedName(std::string_view path) {
  const std::size_t dot = LastDelimiter(".", path);
  // The zero case comes first because dot - 1 would wrap and make substr throw.
  const std::string_view extension = dot == 0 ? std::string_view() : path.substr(dot - 1);
  if (extension != kCompressedExtension) return NameCheck::kBadExtension;
  // A "." in fifth position or later leaves a name before the extension.
  if (dot < 5) return NameCheck::kBadName;
  return NameCheck::kOk;
}

std::string CompressedName(std::string_view path) {
  std::string name(path);
  name += kCompressedExtension;
  return name;
}

std::string RestoredName(std::string_view path) {
  // For "data.hfm" the position is 5, so 4 characters stay.
  return std::string(path.substr(0, LastDelimiter(".", path) - 1));
}

}  // namespace hfm
