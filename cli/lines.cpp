// SPDX-License-Identifier: MIT
#include "cli/lines.h"

#include <cerrno>
#include <iostream>

#include "cli/texts.h"
#include "codec/messages.h"

namespace hfm::cli {
namespace {

bool g_stdout_broken = false;

}  // namespace

void Complain(std::string_view who, std::string_view message, int error) {
  std::cerr << kProgram << ": " << hfm::Escaped(who) << ": ";
  if (error == 0) {
    std::cerr << message << '\n';
    return;
  }
  while (message.ends_with(' ')) message.remove_suffix(1);
  std::cerr << message << " (" << hfm::SystemReason(error) << ")\n";
}

bool StandardOutputBroken() { return g_stdout_broken; }

int StdoutFailure(int error, const StartState& start) {
  if (error == EPIPE) g_stdout_broken = true;
  if (error == EPIPE && !start.sigpipe_ignored) return kBrokenPipe;
  std::cerr << kProgram << ": " << text::kStdoutFailed << " (" << hfm::SystemReason(error) << ")\n";
  return kFailed;
}

int WriteStandardOutput(std::string_view what, bool data, bool& failed, const StartState& start) {
  if (failed) return data ? kFailed : kSuccess;
  int error = EBADF;
  if (!start.output_closed) {
    errno = 0;
    std::cout << what << std::flush;
    if (std::cout) return kSuccess;
    error = errno != 0 ? errno : EIO;
  }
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
