// SPDX-License-Identifier: MIT
// hfm's file work: for each FILE, where its data comes from and where it
// goes, the codec run over it, and the lines that tell of it. main.cpp parses
// the command line and hands the FILEs over one at a time. No Qt.
#ifndef ZEP_CLI_FILE_IO_H_
#define ZEP_CLI_FILE_IO_H_

#include <csignal>
#include <optional>
#include <string>
#include <string_view>

#include "cli/args.h"

class THuffman;

namespace hfm::cli {

inline constexpr std::string_view kProgram = "hfm";

// Exit statuses; the worst one met over all FILEs is returned, or 128 + the
// number of a signal that stopped the run.
inline constexpr int kSuccess = 0;
inline constexpr int kFailed = 1;   // a codec operation failed
inline constexpr int kRefused = 2;  // usage error, or a name or output refused before the codec
// Standard output's reader left: the status a shell shows for a writer that
// SIGPIPE ended, without its leftovers (SIGPIPE itself is ignored).
inline constexpr int kBrokenPipe = 128 + SIGPIPE;

// The standard streams that were closed when hfm started, /dev/null now
// standing in for them.
struct ClosedStreams {
  bool input = false;
  bool output = false;
};

// Writes `data` (the help, the version) on standard output at once:
// kSuccess, kBrokenPipe when its reader left, or kFailed, said on stderr.
int PrintData(std::string_view data);

// One run over the FILEs of `options`, handed to Process one at a time and in
// order; what they share (the listing's heading, a standard output that
// failed) is kept here. REQUIRES: options.action is kRun, `options` outlives
// the run, InstallSignalHandlers was called (a signal cancels the FILE under
// way, and Process then returns 128 + its number).
class FileRun {
 public:
  FileRun(const Options& options, ClosedStreams closed) : options_(options), closed_(closed) {}
  FileRun(const FileRun&) = delete;
  FileRun& operator=(const FileRun&) = delete;

  // Compresses, restores, tests or lists `file` ("-": standard input), as
  // the options say; the exit status of that FILE.
  int Process(const std::string& file);

 private:
  struct Source;
  struct Destination;

  std::optional<int> OpenStandardInput(Source& source);
  int List(const Source& source);
  std::optional<int> ChooseOutput(const std::string& file, const Source& source, Destination& to);
  std::optional<int> RunCodec(const Source& source, Destination& to, THuffman& codec);
  int Conclude(const Source& source, Destination& to, const THuffman& codec);
  int Print(std::string_view what, bool data);

  const Options& options_;
  ClosedStreams closed_;
  bool stdout_failed_ = false;
  bool heading_shown_ = false;
};

}  // namespace hfm::cli

#endif  // ZEP_CLI_FILE_IO_H_
