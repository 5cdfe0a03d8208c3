// SPDX-License-Identifier: MIT
// The rules each entry of an archive must pass before it is restored, kept
// over the whole archive: what came before decides whether a hard link, or
// a name beneath a link, may follow.
#ifndef ZEP_ARCHIVE_ENTRY_RULES_H_
#define ZEP_ARCHIVE_ENTRY_RULES_H_

#include <string>
#include <string_view>
#include <unordered_map>

#include "archive/folder_archive.h"

namespace hfm::archive {

enum class EntryKind { kFile, kFolder, kSymbolicLink, kHardLink, kSpecial };

// Whether `text` holds a byte below 0x20 or 0x7F, which no entry's name or
// link may hold (Rule::kControlByte).
bool HasControlByte(std::string_view text);

struct Verdict {
  Rule rule = Rule::kNone;
  // On kNone: the name cleaned of empty and "." parts ("a//./b/" gives
  // "a/b"), empty for the top folder itself ("./"), and for a hard link its
  // target cleaned so.
  std::string path;
  std::string link;
};

class EntryRules {
 public:
  // Checks the entry `name` of kind `kind`, `link` being a link's target,
  // and on success remembers it for the entries after it.
  Verdict Check(std::string_view name, EntryKind kind, std::string_view link);

 private:
  // Every name restored so far, cleaned, with what it is (a hard link is a
  // file).
  std::unordered_map<std::string, EntryKind> seen_;
};

}  // namespace hfm::archive

#endif  // ZEP_ARCHIVE_ENTRY_RULES_H_
