// SPDX-License-Identifier: MIT
// Status numbers of the codec and its French texts. The numbers reach users
// (the window shows only the text, scripts see the CLI's exit status), so each
// enumerator carries its value.
#ifndef ZEP_CODEC_STATUS_H_
#define ZEP_CODEC_STATUS_H_

#include <cstdint>
#include <functional>
#include <string_view>

namespace hfm {

enum class Status : int {
  kOk = 0,
  kOpenInputFailed = 1,
  kCreateOutputFailed = 2,
  kNotAnalyzed = 3,
  kEmptyInput = 4,
  kWriteFailed = 5,
  kReadInputFailed = 6,
  kTreeReadFailed = 7,
  kTreeWriteFailed = 8,
  kBadVersion = 9,
  kReadCompressedFailed = 10,
  kBadName = 11,
  kBadHeader = 12,
  kInputTooLarge = 13,
  kTruncatedStream = 14,
  kCancelled = 15,
  kInputChanged = 16,
  kDamaged = 17,
  kHoldFailed = 18,
};

// Why an output was refused, before anything was written to it: hfm tells
// a refusal (exit status 2) from a failure (1). The reason goes with the
// status kCreateOutputFailed.
enum class Refusal : int {
  kNone = 0,
  kExists = 1,       // something stands at the path, and replacing was not allowed
  kIsInput = 2,      // the output is the input, by whatever name or descriptor
  kFolder = 3,       // the path is or leads to a folder
  kForeignFifo = 4,  // another user's FIFO or socket in a sticky folder
  kMoved = 5,        // what stood at the path changed while it was checked
};

// How a step ended: a status, and the errno of the system call behind a
// failure (0 when it has none: a bad header, a refusal, a cancel).
struct Outcome {
  Status status = Status::kOk;
  int error = 0;
  Refusal refusal = Refusal::kNone;
  bool ok() const { return status == Status::kOk; }
};

// Hears an operation's progress: (bytes done, bytes in all), never going
// back. Returning false asks the operation to stop (status kCancelled).
using Observer = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// The codec's texts, in one table; they are UTF-8 and used to the byte.
namespace text {
inline constexpr std::string_view kBadName = "Nom de fichier incorrect";
inline constexpr std::string_view kOpenInputFailed =
    "Ouverture du fichier d'entrée en lecture impossible";
// Shared by kReadInputFailed and kReadCompressedFailed.
inline constexpr std::string_view kReadFailed = "Problème de lecture du fichier d'entrée";
inline constexpr std::string_view kCreateOutputFailed = "Creation du fichier de sortie impossible";
inline constexpr std::string_view kCompressedBy = " compressé de ";
inline constexpr std::string_view kPercentOfOriginal = " % par rapport à l'original";
inline constexpr std::string_view kTreeReadFailed = "Lecture dans l'arbre de Huffman impossible";
inline constexpr std::string_view kDecompressedIn = "Fichier décompressé en ";
inline constexpr std::string_view kBytes = " octets";
// The trailing blank is part of the text.
inline constexpr std::string_view kWriteFailed = "Problème d'écriture du fichier de sortie ";
inline constexpr std::string_view kBadVersion = "Version de l'entête incorrecte";
inline constexpr std::string_view kNotAnalyzed = "L'analyse n'a pas été effectuée";
inline constexpr std::string_view kEmptyInput =
    "Fichier d'entrée vide : pas de compression effectuée";
inline constexpr std::string_view kTreeWriteFailed = "Ecriture dans l'arbre de Huffman impossible";
inline constexpr std::string_view kGrownBy = " augmenté (entête volumineux) de ";
inline constexpr std::string_view kBadHeader = "Entête du fichier compressé incorrect";
// No longer given: inputs of 4 GiB or more are split files. Its number
// stays taken.
inline constexpr std::string_view kInputTooLarge =
    "Fichier d'entrée trop volumineux (4 Go ou plus)";
inline constexpr std::string_view kTruncated = "Fichier compressé tronqué : ";
inline constexpr std::string_view kRestoredOutOf = " octets restaurés sur ";
inline constexpr std::string_view kCancelled = "Opération annulée";
inline constexpr std::string_view kInputChanged =
    "Le fichier d'entrée a changé pendant la compression";
inline constexpr std::string_view kDamaged =
    "Fichier compressé endommagé : les données restaurées ne correspondent pas";
inline constexpr std::string_view kHoldFailed =
    "Le flux d'entrée n'a pu être conservé dans le dossier temporaire";
// Not a status: what the window and hfm show when an operation runs out of
// memory (the codec throws std::bad_alloc).
inline constexpr std::string_view kOutOfMemory = "Mémoire insuffisante";
}  // namespace text

// The fixed text of a failure status. kTruncatedStream has no fixed text (its message
// carries two counts) and yields its first piece; kOk yields "".
std::string_view StatusText(Status status);

}  // namespace hfm

#endif  // ZEP_CODEC_STATUS_H_
