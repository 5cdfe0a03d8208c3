// SPDX-License-Identifier: MIT
#include "archive/messages.h"

#include "codec/messages.h"

namespace hfm::archive {
namespace {

// Gives the words that end a kRefused message, after the entry's name. Without a default label,
// compilers that check enum switches can point out a new Rule not handled here.
std::string_view RuleText(Rule rule) {
  switch (rule) {
    case Rule::kAbsolutePath:
      return text::kAbsolutePath;
    case Rule::kParentFolder:
      return text::kParentFolder;
    case Rule::kControlByte:
      return text::kControlByte;
    case Rule::kSpecialFile:
      return text::kSpecialFile;
    case Rule::kThroughLink:
      return text::kThroughLink;
    case Rule::kLinkOutside:
      return text::kLinkOutside;
    case Rule::kDuplicate:
      return text::kDuplicate;
    // kNone shares this text, so a refusal that carries no rule still ends as a full sentence.
    case Rule::kEmptyName:
    case Rule::kNone:
      break;
  }
  return text::kEmptyName;
}

// Adds no spaces or quotes: `before` and `after` carry them, and only the entry is escaped. An
// entry shown as a.txt between the kReadFailed pieces gives "Lecture de « a.txt » impossible".
std::string Quoted(std::string_view before, const std::string& entry, std::string_view after) {
  return std::string(before) + Escaped(entry) + std::string(after);
}

}  // namespace

std::string FailureMessage(const Result& result, const std::string& codec_message) {
  switch (result.failure) {
    case Failure::kNone:
      return {};
    case Failure::kCancelled:
    case Failure::kCodec:
      return codec_message;
    case Failure::kBadFolder:
      return std::string(text::kOpenFolderFailed);
    case Failure::kUnreadable:
      return Quoted(text::kReadFailed, result.entry, text::kReadFailedEnd);
    case Failure::kChanged:
      return Quoted(text::kChanged, result.entry, text::kChangedEnd);
    case Failure::kUnrestorable:
      return Quoted(text::kUnrestorable, result.entry, text::kUnrestorableEnd);
    case Failure::kScratch:
      return std::string(text::kScratchFailed);
    // kRefusedEnd ends in a space, so the rule's text follows directly: "Archive refusée : « x » a
    // un chemin absolu".
    case Failure::kRefused:
      return Quoted(text::kRefused, result.entry, text::kRefusedEnd) +
             std::string(RuleText(result.rule));
    case Failure::kBadTar:
      return std::string(text::kBadTar);
    // An empty entry would leave bare quotes, so the message then speaks of the folder as a whole.
    case Failure::kWriteFailed:
      return result.entry.empty() ? std::string(text::kWriteFolderFailed)
                                  : Quoted(text::kWriteFailed, result.entry, text::kWriteFailedEnd);
    case Failure::kOutputFailed:
      return std::string(text::kOutputFailed);
  }
  // Reached only by a value outside the enumerators.
  return {};
}

// 3 and 2048 give "Dossier restauré : 3 éléments, 2048 octets".
std::string RestoredMessage(std::uint64_t entries, std::uint64_t bytes) {
  return std::string(text::kRestored) + std::to_string(entries) + std::string(text::kEntries) +
         std::to_string(bytes) + std::string(text::kBytes);
}

}  // namespace hfm::archive
