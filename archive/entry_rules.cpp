// SPDX-License-Identifier: MIT
#include "archive/entry_rules.h"

#include <algorithm>

namespace hfm::archive {

bool HasControlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

namespace {

// `name` without empty and "." parts; kParentFolder for a ".." part.
Rule Clean(std::string_view name, std::string& cleaned) {
  cleaned.clear();
  std::size_t at = 0;
  while (at <= name.size()) {
    const std::size_t slash = std::min(name.find('/', at), name.size());
    const std::string_view part = name.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return Rule::kParentFolder;
    if (!cleaned.empty()) cleaned += '/';
    cleaned += part;
  }
  return Rule::kNone;
}

}  // namespace

Verdict EntryRules::Check(std::string_view name, EntryKind kind, std::string_view link) {
  Verdict verdict;
  if (HasControlByte(name) || HasControlByte(link)) {
    verdict.rule = Rule::kControlByte;
    return verdict;
  }
  if (!name.empty() && name.front() == '/') {
    verdict.rule = Rule::kAbsolutePath;
    return verdict;
  }
  if ((verdict.rule = Clean(name, verdict.path)) != Rule::kNone) return verdict;
  if (kind == EntryKind::kSpecial) {
    verdict.rule = Rule::kSpecialFile;
    return verdict;
  }
  if (verdict.path.empty()) {
    // "./": the top folder itself, which the restore makes.
    if (kind != EntryKind::kFolder) verdict.rule = Rule::kEmptyName;
    return verdict;
  }
  // Whatever lies above the entry is a folder, made by the archive or by
  // restoring this entry; never one of the archive's links or files.
  for (std::size_t slash = verdict.path.find('/'); slash != std::string::npos;
       slash = verdict.path.find('/', slash + 1)) {
    const auto above = seen_.try_emplace(verdict.path.substr(0, slash), EntryKind::kFolder).first;
    if (above->second != EntryKind::kFolder) {
      verdict.rule = Rule::kThroughLink;
      return verdict;
    }
  }
  if (kind == EntryKind::kHardLink) {
    // Only to a file of this archive restored before: never to a link,
    // which a write would go through, nor to anything outside.
    const bool absolute = !link.empty() && link.front() == '/';
    if (absolute || Clean(link, verdict.link) != Rule::kNone) {
      verdict.rule = Rule::kLinkOutside;
      return verdict;
    }
    const auto target = seen_.find(verdict.link);
    if (target == seen_.end() || target->second != EntryKind::kFile) {
      verdict.rule = Rule::kLinkOutside;
      return verdict;
    }
    kind = EntryKind::kFile;
  }
  const auto [at, fresh] = seen_.try_emplace(verdict.path, kind);
  if (!fresh && !(kind == EntryKind::kFolder && at->second == EntryKind::kFolder)) {
    verdict.rule = Rule::kDuplicate;
  }
  return verdict;
}

}  // namespace hfm::archive
