// SPDX-License-Identifier: MIT
#include "cli/lines.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "cli/texts.h"
#include "codec/messages.h"
#include "platform/file.h"

namespace hfm::cli {
namespace {

// Set when a write meets EPIPE and never cleared, so the answer holds for the rest of the process.
bool g_stdout_broken = false;

}  // namespace

void WriteError(std::string_view text) {
  // The write may change errno, which a caller may still need to read after reporting.
  const int saved = errno;
  hfm::platform::Write(STDERR_FILENO, text.data(), text.size());
  errno = saved;
}

void Complain(std::string_view who, std::string_view message, int error) {
  WriteError(std::string(kProgram) + ": " + hfm::Escaped(who) + ": " +
             hfm::WithSystemReason(message, error) + "\n");
}

bool StandardOutputBroken() { return g_stdout_broken; }

int StdoutFailure(int error, const StartState& start) {
  // Recorded before the status is chosen: even where SIGPIPE was ignored and the result is
  // kFailed, no further FILE is opened.
  if (error == EPIPE) g_stdout_broken = true;
  if (error == EPIPE && !start.sigpipe_ignored) return kBrokenPipe;
  WriteError(std::string(kProgram) + ": " + std::string(text::kStdoutFailed) + " (" +
             hfm::SystemReason(error) + ")\n");
  return kFailed;
}

int WriteStandardOutput(std::string_view what, bool data, bool& failed, const StartState& start) {
  if (failed) return data ? kFailed : kSuccess;
  // Kept when output was closed at start: /dev/null would accept the write and hide the loss.
  int error = EBADF;
  if (!start.output_closed) {
    // Cleared so that a short write that sets no errno is reported as EIO, not as a stale error.
    errno = 0;
    if (hfm::platform::Write(STDOUT_FILENO, what.data(), what.size()) ==
        static_cast<std::int64_t>(what.size())) {
      return kSuccess;
    }
    error = errno != 0 ? errno : EIO;
  }
  // Set before any return below, so a failure is reported once; later data still yields kFailed,
  // silently.
  failed = true;
  if (data) return StdoutFailure(error, start);
  // A reader that left stops the run as SIGPIPE would have; where the caller
  // ignores SIGPIPE, a line that cannot be printed changes nothing.
  if (error == EPIPE && !start.sigpipe_ignored) {
    g_stdout_broken = true;
    return kBrokenPipe;
  }
  return kSuccess;
}

}  // namespace hfm::cli
