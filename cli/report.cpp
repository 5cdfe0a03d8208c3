// SPDX-License-Identifier: MIT
#include "cli/report.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codec/status.h"

namespace hfm::cli {
namespace {

// Before this, a file is quick enough to need no progress line.
constexpr auto kMoment = std::chrono::milliseconds(1000);
// Least time between two draws; it bounds the writes to the terminal however often Update is
// called.
constexpr auto kRedraw = std::chrono::milliseconds(250);

void WriteErr(const std::string& text) {
  // Straight to the descriptor: the line must not wait in a buffer.
  std::size_t at = 0;
  // write may take only part of the text, so the rest is sent again from `at`. A signal's
  // interruption is retried; any other failure drops what remains, without a report.
  while (at < text.size()) {
    const ssize_t put = write(STDERR_FILENO, text.data() + at, text.size() - at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    at += static_cast<std::size_t>(put);
  }
}

}  // namespace

std::string Escaped(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // below; as unsigned they are copied unchanged, so accented UTF-8 names stay readable.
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
          // Room for the backslash, the x, two digits and the final NUL: byte 0x1b becomes \x1b.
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

// Errors that call for the same explanation share one text; those not listed fall to the system's
// own wording.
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
      // tolower is defined only for unsigned char values and EOF, hence the cast before the call.
      reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
      return reason;
    }
    case EPIPE:
      return "tube fermé par le lecteur";
    default:
      return std::strerror(error);
  }
}

Progress::Progress(bool enabled, std::string label, std::uint64_t size)
    : enabled_(enabled),
      label_(std::move(label)),
      size_(size),
      start_(Clock::now()),
      last_draw_(start_) {}

// Takes the line off the terminal however the operation's scope is left, so the next message
// starts on a clean line.
Progress::~Progress() { Clear(); }

void Progress::Update(std::uint64_t done, std::uint64_t total) {
  if (!enabled_ || total == 0) return;
  const Clock::time_point now = Clock::now();
  // Until the first draw only the time since the start counts; after it, calls closer than kRedraw
  // to the last draw are dropped.
  if (now - start_ < kMoment || (drawn_ && now - last_draw_ < kRedraw)) return;
  last_draw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  char line[64];
  // Without a known size the codec's total stands in: done 3000000 of 12000000 after 1.5 seconds
  // gives 25 % and 2.0 Mo/s.
  std::snprintf(line, sizeof line, " %3u %%  %.1f Mo/s", static_cast<unsigned>(done * 100 / total),
                static_cast<double>(done) / static_cast<double>(total) *
                    static_cast<double>(size_ != 0 ? size_ : total) / seconds / 1e6);
  // The return to column one overwrites the previous line, and the closing erase removes what a
  // longer one left behind.
  WriteErr("\rhfm: " + label_ + ":" + line + "\x1b[K");
  drawn_ = true;
}

// Does nothing unless a line is showing, so it can be called repeatedly.
void Progress::Clear() {
  if (!drawn_) return;
  WriteErr("\r\x1b[K");
  drawn_ = false;
}

}  // namespace hfm::cli
