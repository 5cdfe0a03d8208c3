// SPDX-License-Identifier: MIT
#include "codec/messages.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "codec/status.h"

namespace hfm {

// Builds the user-facing texts: size reports, names made printable, and French reasons for errno
// values. The functions share no mutable state and need no order of calls; each returns a new
// string. RatioMessage divides by original_size, which must therefore not be 0, and inserts the
// name exactly as it gets it, so any escaping has to come before the call.
std::string RatioMessage(const std::string& output_name, std::uint64_t packed_size,
                         std::uint64_t original_size) {
  // 64-bit: 100 x packed overflows 32 bits from 42,949,673 bytes on.
  const std::uint64_t percent = 100 * packed_size / original_size;
  std::string message = output_name;
  // Comparing the sizes rather than the percentage keeps both unsigned subtractions from wrapping:
  // a larger packed size gives at least 100, any other at most 100. The division rounds down, so
  // 667 of 1000 bytes gives 66 and reports 34, and 1001 of 1000 reports a growth of 0.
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

namespace {

// The length of the well-formed UTF-8 sequence that starts `text`, or 0:
// no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t SequenceLength(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Reads the first byte unchecked, so `text` must not be empty.
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;  // the bounds of the second byte
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte leads begin at 0xC2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // A second byte below 0xA0 would encode a value under U+0800, which fits in two bytes. After
    // 0xED, anything above 0x9F is a surrogate: ED A0 80 would be U+D800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size test comes first because it keeps byte(1) and the loop below inside the text; a
  // sequence cut by the end yields 0.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

void AppendHex(std::string& out, unsigned char byte) {
  // Room for the backslash, the x, two digits and the terminating zero.
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02x", byte);
  out += hex;
}

}  // namespace

std::string Escaped(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // No step in the loop header: each path advances `i` itself, by one byte or by a whole sequence.
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      const std::size_t length = SequenceLength(name.substr(i));
      // U+0080 to U+009F are controls too: some terminals obey U+009B as
      // the start of a sequence.
      const bool control =
          length == 2 && byte == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F;
      // A malformed sequence gives up only its first byte, and the scan resumes at the next, which
      // may start valid text: E2 82 41 becomes \xe2\x82A. A control is well formed, so both its
      // bytes are escaped: C2 9B becomes \xc2\x9b.
      if (length == 0 || control) {
        for (std::size_t j = 0; j < std::max<std::size_t>(length, 1); ++j) {
          AppendHex(out, static_cast<unsigned char>(name[i + j]));
        }
        i += std::max<std::size_t>(length, 1);
      } else {
        out.append(name.substr(i, length));
        i += length;
      }
      continue;
    }
    ++i;
    switch (c) {
      // Doubling the backslash keeps a name that really contains \n as two characters distinct
      // from one with an escaped newline.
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
        // The remaining ASCII controls and DEL, so ESC comes out as \x1b and cannot start a
        // terminal sequence.
        if (byte < 0x20 || byte == 0x7F) {
          AppendHex(out, byte);
        } else {
          out += c;
        }
    }
  }
  return out;
}

namespace {

// The text is a view and owns nothing; the table below points it at string literals, which live as
// long as the program.
struct Reason {
  int error;
  std::string_view text;
};

// Every errno that opening, reading, writing, locking, syncing, renaming and
// linking a file can give, on a local disk, a network one, a pipe or a
// socket. The file layer gives EINVAL for a file that is no regular file.
constexpr Reason kReasons[] = {
    {EACCES, "permission refusée"},
    {EPERM, "permission refusée"},
    {ENOENT, "fichier ou dossier inexistant"},
    {ENOTDIR, "un élément du chemin n'est pas un dossier"},
    {EISDIR, "c'est un dossier"},
    {EEXIST, "un fichier porte déjà ce nom"},
    {ENOTEMPTY, "dossier non vide"},
    {EXDEV, "pas sur le même système de fichiers"},
    {EMLINK, "trop de liens vers ce fichier"},
    {ENAMETOOLONG, "nom trop long"},
    {ELOOP, "trop de liens symboliques"},
    {EROFS, "système de fichiers en lecture seule"},
    {ENOSPC, "plus de place sur le disque"},
    {EDQUOT, "quota de disque dépassé"},
    {EFBIG, "fichier trop grand"},
    {EOVERFLOW, "taille du fichier hors limites"},
    {EIO, "erreur d'entrée-sortie"},
    {EREMOTEIO, "erreur d'entrée-sortie distante"},
    {EUCLEAN, "système de fichiers endommagé"},
    {EBADMSG, "données endommagées sur le support"},
    {EWOULDBLOCK, "fichier utilisé par un autre processus"},
    {EBUSY, "fichier utilisé par un autre processus"},
    {ETXTBSY, "fichier utilisé par un autre processus"},
    {EMFILE, "trop de fichiers ouverts"},
    {ENFILE, "trop de fichiers ouverts"},
    {EINVAL, "ce n'est pas un fichier ordinaire"},
    {ENXIO, "personne ne lit à l'autre bout, ou périphérique absent"},
    {ENODEV, "périphérique absent"},
    {EOPNOTSUPP, "opération non prise en charge par ce système de fichiers"},
    {ESPIPE, "déplacement impossible dans un tube"},
    {EBADF, "descripteur de fichier fermé ou invalide"},
    {EFAULT, "adresse mémoire invalide"},
    {EINTR, "appel interrompu par un signal"},
    {EPIPE, "tube fermé par le lecteur"},
    {ECONNRESET, "connexion coupée par l'autre bout"},
    {ENOTCONN, "connexion absente"},
    {EDESTADDRREQ, "connexion absente"},
    {ENOBUFS, "mémoire du système insuffisante"},
    {ETIMEDOUT, "délai dépassé"},
    {ESTALE, "fichier réseau périmé"},
    {ENOLCK, "plus de verrou disponible"},
};

// Anything else, followed by its number.
constexpr std::string_view kOtherError = "erreur système n° ";

}  // namespace

std::string SystemReason(int error) {
  if (error == ENOMEM) {
    // The codec's own text, in lower case after the message it follows.
    std::string reason(hfm::text::kOutOfMemory);
    // The cast is needed because tolower is undefined for a negative char other than EOF.
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
  }
  // The first match wins, so an errno that shares its value with another name gets the text of
  // whichever entry comes first.
  for (const Reason& reason : kReasons) {
    if (reason.error == error) return std::string(reason.text);
  }
  return std::string(kOtherError) + std::to_string(error);
}

std::string WithSystemReason(std::string_view message, int error) {
  if (error == 0) return std::string(message);
  // Some texts end with a blank where the classic format put nothing after.
  while (message.ends_with(' ')) message.remove_suffix(1);
  std::string joined(message);
  joined += " (";
  joined += SystemReason(error);
  joined += ')';
  return joined;
}

}  // namespace hfm
