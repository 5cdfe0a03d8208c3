// SPDX-License-Identifier: MIT
#include "codec/messages.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codec/status.h"

namespace hfm {

std::string RatioMessage(const std::string& output_name, std::uint64_t packed_size,
                         std::uint64_t original_size) {
  // 64-bit: 100 x packed overflows 32 bits from 42,949,673 bytes on.
  const std::uint64_t percent = 100 * packed_size / original_size;
  std::string message = output_name;
  if (packed_size > original_size) {
    message += text::kGrownBy;
    message += std::to_string(percent - 100);
  } else {
    message += text::kCompressedBy;
    message += std::to_string(100 - percent);
  }
  message += text::kPercentOfOriginal;
  return message;
}

std::string DecompressedMessage(std::uint64_t original_size) {
  std::string message(text::kDecompressedIn);
  message += std::to_string(original_size);
  message += text::kBytes;
  return message;
}

std::string TruncatedMessage(std::uint64_t restored, std::uint64_t original_size) {
  std::string message(text::kTruncated);
  message += std::to_string(restored);
  message += text::kRestoredOutOf;
  message += std::to_string(original_size);
  return message;
}

std::string Escaped(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", byte);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string SystemReason(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "permission refusée";
    case ENOSPC:
      return "plus de place sur le disque";
    case EDQUOT:
      return "quota de disque dépassé";
    case ENAMETOOLONG:
      return "nom trop long";
    case EWOULDBLOCK:
    case EBUSY:
    case ETXTBSY:
      return "fichier utilisé par un autre processus";
    case ENOENT:
      return "fichier ou dossier inexistant";
    case ENOTDIR:
      return "un élément du chemin n'est pas un dossier";
    case EISDIR:
      return "c'est un dossier";
    case EROFS:
      return "système de fichiers en lecture seule";
    case EIO:
      return "erreur d'entrée-sortie";
    case EFBIG:
      return "fichier trop grand";
    case EMFILE:
    case ENFILE:
      return "trop de fichiers ouverts";
    case ELOOP:
      return "trop de liens symboliques";
    case ENOMEM: {
      // The codec's own text, in lower case after the message it follows.
      std::string reason(hfm::text::kOutOfMemory);
      reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
      return reason;
    }
    case EPIPE:
      return "tube fermé par le lecteur";
    default:
      return std::strerror(error);
  }
}

}  // namespace hfm
