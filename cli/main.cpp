// SPDX-License-Identifier: MIT
// hfm: the command-line companion of the window. One THuffman per FILE; data
// or success lines on stdout, failures, refusals and usage on stderr. Here
// the parse and the dispatch; the file work is in file_io.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/file_io.h"
#include "cli/streams.h"
#include "cli/texts.h"

namespace {

namespace cli = hfm::cli;
namespace text = hfm::cli::text;
using cli::kFailed;
using cli::kProgram;

// Descriptors 0 to 2 that the caller closed are opened on /dev/null, so that
// no file opened later takes their number.
cli::ClosedStreams FillStandardDescriptors() {
  cli::ClosedStreams closed;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == STDIN_FILENO) closed.input = true;
    if (fd == STDOUT_FILENO) closed.output = true;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  return closed;
}

int UsageError(const std::string& error) {
  std::cerr << kProgram << ": " << error << '\n' << text::kUsage << text::kTryHelp;
  return cli::kRefused;
}

int Run(const cli::Options& options, cli::ClosedStreams closed) {
  switch (options.action) {
    case cli::Action::kHelp:
      return cli::PrintData(std::string(text::kUsage) + std::string(text::kHelp));
    case cli::Action::kVersion:
      return cli::PrintData(std::string(kProgram) + ' ' + HFM_VERSION + '\n');
    case cli::Action::kUsageError:
      return UsageError(options.error);
    case cli::Action::kRun:
      break;
  }
  cli::InstallSignalHandlers();
  cli::FileRun run(options, closed);
  int status = cli::kSuccess;
  for (const std::string& file : options.files) {
    status = std::max(status, run.Process(file));
    // After the last FILE, the signal came once its work was done.
    if (cli::g_signal != 0) return &file == &options.files.back() ? status : 128 + cli::g_signal;
    if (status == cli::kBrokenPipe) break;  // nothing more can be delivered
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const cli::ClosedStreams closed = FillStandardDescriptors();
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    return Run(cli::ParseArgs(args), closed);
  } catch (const std::exception& error) {
    std::cerr << kProgram << ": " << error.what() << '\n';
    return kFailed;
  }
}
