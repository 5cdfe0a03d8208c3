// SPDX-License-Identifier: MIT
// The French texts of folder archives, in one table, and the messages
// joined from them. UTF-8, used to the byte.
#ifndef ZEP_ARCHIVE_MESSAGES_H_
#define ZEP_ARCHIVE_MESSAGES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/folder_archive.h"

namespace hfm::archive {

namespace text {
// The name of the entry or folder goes between the quotes.
inline constexpr std::string_view kOpenFolderFailed = "Ouverture du dossier impossible";
inline constexpr std::string_view kReadFailed = "Lecture de « ";
inline constexpr std::string_view kReadFailedEnd = " » impossible";
inline constexpr std::string_view kChanged = "« ";
inline constexpr std::string_view kChangedEnd = " » a changé pendant la compression";
inline constexpr std::string_view kUnrestorable = "« ";
inline constexpr std::string_view kUnrestorableEnd =
    " » a un caractère de contrôle dans son nom ou sa cible : l'archive ne pourrait pas être "
    "restaurée";
inline constexpr std::string_view kScratchFailed =
    "Écriture de l'archive tar temporaire impossible";
inline constexpr std::string_view kRefused = "Archive refusée : « ";
inline constexpr std::string_view kRefusedEnd = " » ";
inline constexpr std::string_view kAbsolutePath = "a un chemin absolu";
inline constexpr std::string_view kParentFolder = "remonte hors du dossier (« .. »)";
inline constexpr std::string_view kControlByte = "a un caractère de contrôle dans son nom";
inline constexpr std::string_view kSpecialFile =
    "est un fichier spécial (périphérique, tube ou socket)";
inline constexpr std::string_view kThroughLink = "passerait par un lien symbolique ou un fichier";
inline constexpr std::string_view kLinkOutside =
    "est un lien physique vers un fichier hors de l'archive";
inline constexpr std::string_view kDuplicate = "figure deux fois dans l'archive";
inline constexpr std::string_view kEmptyName = "n'a pas de nom";
inline constexpr std::string_view kBadTar =
    "Le fichier restauré n'est pas une archive tar complète";
inline constexpr std::string_view kWriteFailed = "Création de « ";
inline constexpr std::string_view kWriteFailedEnd = " » impossible";
inline constexpr std::string_view kWriteFolderFailed = "Création du dossier impossible";
inline constexpr std::string_view kOutputFailed = "Création du dossier de sortie impossible";
inline constexpr std::string_view kRestored = "Dossier restauré : ";
inline constexpr std::string_view kEntries = " éléments, ";
inline constexpr std::string_view kBytes = " octets";
// Not a failure: the log's line for a special file left out of an archive.
inline constexpr std::string_view kSkipped =
    "fichier spécial laissé hors de l'archive (périphérique, tube ou socket)";
}  // namespace text

// The text of a failure (the entry's name escaped, without the system
// reason), or for kCodec and kCancelled `codec_message`.
std::string FailureMessage(const Result& result, const std::string& codec_message);

// "Dossier restauré : N éléments, M octets".
std::string RestoredMessage(std::uint64_t entries, std::uint64_t bytes);

}  // namespace hfm::archive

#endif  // ZEP_ARCHIVE_MESSAGES_H_
