// SPDX-License-Identifier: MIT
// hfm's file work: for each FILE, where its data comes from and where it
// goes, the codec run over it, and the lines that tell of it. main.cpp parses
// the command line and hands the FILEs over one at a time. No Qt.
#ifndef ZEP_CLI_FILE_IO_H_
#define ZEP_CLI_FILE_IO_H_

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/args.h"
#include "cli/lines.h"

class THuffman;

namespace hfm::cli {

struct Source;
class SharedOutput;

// Writes `data` (the help, the version) on standard output at once:
// kSuccess, or the status of the failed write (said on stderr).
int PrintData(std::string_view data, const StartState& start);

// One run over the FILEs of `options`, handed to Process one at a time and in
// order; what they share (the listing's heading, a standard output that
// failed, one output that several FILEs fill) is kept here. REQUIRES:
// options.action is kRun, `options` outlives the run, InstallSignalHandlers
// was called (a signal cancels the FILE under way, and Process then returns
// 128 + its number).
class FileRun {
 public:
  FileRun(const Options& options, StartState start);
  ~FileRun();
  FileRun(const FileRun&) = delete;
  FileRun& operator=(const FileRun&) = delete;

  // Compresses, restores, tests or lists `file` ("-": standard input; with
  // -r, every file under a folder), as the options say; the exit status of
  // that FILE.
  int Process(const std::string& file);
  // True once nothing more can be delivered (standard output's reader left,
  // the one output refused): the FILEs left are not to be opened.
  bool stopped() const { return stopped_; }
  // Ends the run: puts the output that several FILEs filled in place when
  // they all succeeded. The exit status of that step.
  int Finish();

 private:
  struct Destination;

  int ProcessOne(const std::string& file);
  int Walk(const std::string& folder);
  int List(const Source& source);
  std::optional<int> ChooseOutput(const Source& source, Destination& to);
  std::optional<int> RestoredOutput(const Source& source, Destination& to);
  std::optional<int> PassThrough(const Source& source, bool& copied);
  std::optional<int> RunCodec(const Source& source, Destination& to, THuffman& codec);
  int Conclude(const Source& source, Destination& to, const THuffman& codec);
  int RemoveInput(const Source& source, const struct stat& read);
  int Print(std::string_view what, bool data);
  int Say(std::string_view line);

  const Options& options_;
  StartState start_;
  bool data_on_stdout_;  // this run writes data on standard output
  bool several_;         // more than one FILE, or -r
  bool stopped_ = false;
  bool stdout_failed_ = false;
  bool heading_shown_ = false;
  std::unique_ptr<SharedOutput> shared_;  // -o OUT for several FILEs
  bool shared_incomplete_ = false;        // a FILE failed or was refused
};

}  // namespace hfm::cli

#endif  // ZEP_CLI_FILE_IO_H_
