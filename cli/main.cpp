// SPDX-License-Identifier: MIT
// hfm: the command-line companion of the window (also started as hfmcat and
// unhfm). One THuffman per FILE; data or success lines on stdout, failures,
// refusals and usage on stderr. Here the parse and the dispatch; the file
// work is in file_io.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <exception>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/file_io.h"
#include "cli/lines.h"
#include "cli/streams.h"
#include "cli/texts.h"

namespace {

namespace cli = hfm::cli;
namespace text = hfm::cli::text;
using cli::kFailed;
using cli::kProgram;

// Descriptors 0 to 2 that the caller closed are opened on /dev/null, so that
// no file opened later takes their number. Read before any thread starts:
// the umask, which is read by setting it, and how SIGPIPE was left to us.
cli::StartState ReadStartState() {
  cli::StartState start;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == STDIN_FILENO) start.input_closed = true;
    if (fd == STDOUT_FILENO) start.output_closed = true;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  struct sigaction pipe_action = {};
  start.sigpipe_ignored =
      sigaction(SIGPIPE, nullptr, &pipe_action) == 0 && pipe_action.sa_handler == SIG_IGN;
  const mode_t mask = umask(077);
  umask(mask);
  start.new_file_bits = static_cast<int>(0666 & ~mask);
  return start;
}

int UsageError(const std::string& error) {
  cli::WriteError(std::string(kProgram) + ": " + error + '\n' + std::string(text::kUsage) +
                  std::string(text::kTryHelp));
  return cli::kRefused;
}

int Run(const cli::Options& options, const cli::StartState& start) {
  switch (options.action) {
    case cli::Action::kHelp:
      return cli::PrintData(std::string(text::kUsage) + std::string(text::kHelp), start);
    case cli::Action::kVersion:
      return cli::PrintData(std::string(kProgram) + ' ' + HFM_VERSION + '\n', start);
    case cli::Action::kUsageError:
      return UsageError(options.error);
    case cli::Action::kRun:
      break;
  }
  cli::InstallSignalHandlers();
  cli::FileRun run(options, start);
  int status = cli::kSuccess;
  for (const std::string& file : options.files) {
    status = std::max(status, run.Process(file));
    // After the last FILE, the signal came once its work was done: what
    // was cancelled says so in `status`.
    if (cli::g_signal != 0 && &file != &options.files.back()) return 128 + cli::g_signal;
    if (run.stopped()) break;  // nothing more can be delivered
  }
  // The output that several FILEs filled: a signal before it took its name
  // cancels it.
  return std::max(status, run.Finish());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const cli::StartState start = ReadStartState();
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    const cli::Personality personality =
        cli::PersonalityOf(argc > 0 ? argv[0] : std::string_view(kProgram));
    return Run(cli::ParseArgs(args, personality), start);
  } catch (const std::exception& error) {
    cli::WriteError(std::string(kProgram) + ": " + error.what() + '\n');
    return kFailed;
  }
}
