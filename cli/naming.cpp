// SPDX-License-Identifier: MIT
#include "cli/naming.h"

#include <filesystem>

#include "cli/args.h"
#include "cli/texts.h"
#include "codec/format/names.h"

namespace hfm::cli {

// A path that ends in '/' has an empty last part, which no suffix but an empty one matches.
bool HasSuffix(std::string_view file, std::string_view suffix) {
  const std::size_t slash = file.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
  return name.ends_with(suffix);
}

std::optional<std::string_view> RestoreRefusal(const std::string& file, std::string_view suffix) {
  if (suffix == kDefaultSuffix) {
    // The window's dialog always gives an absolute path and the name test
    // counts positions in it, so a short relative name (a.hfm) is judged in
    // absolute form.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(file, error);
    switch (hfm::CheckCompressedName(error ? file : absolute.string())) {
      case hfm::NameCheck::kOk:
        break;
      case hfm::NameCheck::kBadExtension:
        return hfm::text::kBadExtensionRefusal;
      case hfm::NameCheck::kBadName:
        return hfm::text::kBadNameRefusal;
    }
  } else if (!HasSuffix(file, suffix)) {
    return hfm::text::kBadExtensionRefusal;
  }
  // Taking the suffix off can leave no name: with suffix ".z", both ".z" and "dir/.z" pass the
  // test above, leave "" and "dir/", and are refused here.
  const std::string left = WithoutSuffix(file, suffix);
  if (left.empty() || left.ends_with('/')) return text::kNothingLeft;
  return std::nullopt;
}

std::string WithoutSuffix(const std::string& file, std::string_view suffix) {
  // The size must not be below the suffix's: the unsigned difference would wrap and substr would
  // return the whole name.
  return file.substr(0, file.size() - suffix.size());
}

// The first test that matches decides, so a name with both a control byte and a '/' gives
// kControl. Bytes from 0x80 up pass, which keeps UTF-8 names. ".." is refused anywhere, even in
// "a..b".
StoredName CheckStoredName(std::string_view name) {
  if (name.empty()) return StoredName::kEmpty;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return StoredName::kControl;
  }
  if (name.find('/') != std::string_view::npos) return StoredName::kFolders;
  if (name == "." || name.find("..") != std::string_view::npos) return StoredName::kDotDot;
  return StoredName::kPlain;
}

// The slash is kept: "d/a.hfm" and "b" give "d/b".
std::string BesideFile(const std::string& file, std::string_view name) {
  const std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return std::string(name);
  return file.substr(0, slash + 1) + std::string(name);
}

}  // namespace hfm::cli
