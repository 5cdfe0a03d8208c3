// SPDX-License-Identifier: MIT
// hfm's names: which output a FILE gets, and which names it refuses. The
// window's two tests hold for ".hfm"; the suffix of -S and the stored name
// of -N are hfm's alone. No file is opened.
#ifndef ZEP_CLI_NAMING_H_
#define ZEP_CLI_NAMING_H_

#include <optional>
#include <string>
#include <string_view>

namespace hfm::cli {

// Whether the last part of `file` (after its last '/') ends with `suffix`.
bool HasSuffix(std::string_view file, std::string_view suffix);

// Why `file` cannot be restored under its name less `suffix`, or nothing.
// For ".hfm", the window's two tests on the absolute path (lexically: a link
// is judged by its own name); for any other suffix, that the name ends with
// it. Then that something is left once it is taken off.
std::optional<std::string_view> RestoreRefusal(const std::string& file, std::string_view suffix);

// `file` less `suffix`. REQUIRES: RestoreRefusal(file, suffix) is empty.
std::string WithoutSuffix(const std::string& file, std::string_view suffix);

// Whether a name stored in a header may name a restored file (-N): a plain
// name, to be put in the compressed file's folder.
enum class StoredName {
  kPlain,
  kEmpty,    // no name stored (standard input, -n)
  kFolders,  // a '/' in it
  kDotDot,   // ".." in it, or "." alone
  kControl,  // a control byte in it
};
StoredName CheckStoredName(std::string_view name);

// The path of `name` in the folder of `file`.
std::string BesideFile(const std::string& file, std::string_view name);

}  // namespace hfm::cli

#endif  // ZEP_CLI_NAMING_H_
