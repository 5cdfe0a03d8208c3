// SPDX-License-Identifier: MIT
// The command line of hfm, parsed without side effects: no output, no exit,
// no file touched. main.cpp acts on the result.
#ifndef ZEP_CLI_ARGS_H_
#define ZEP_CLI_ARGS_H_

#include <optional>
#include <string>
#include <vector>

namespace hfm::cli {

enum class Mode {
  kCompress,    // FILE -> FILE.hfm
  kDecompress,  // -d: FILE.hfm -> FILE
  kTest,        // -t: decode FILE, write nothing
};

enum class Action {
  kRun,
  kHelp,
  kVersion,
  kUsageError,  // Options::error says why
};

struct Options {
  Action action = Action::kRun;
  Mode mode = Mode::kCompress;
  std::optional<std::string> output;  // -o OUT
  bool quiet = false;                 // -q
  std::vector<std::string> files;
  std::string error;  // French text of a usage error, without the program name
};

// Parses the arguments that follow the program name. Short options may be
// grouped (-dq) and come before or after the files; -o takes the rest of its
// group or the next argument; "--" ends the options. --help and --version
// win when met before any error. A usage error is a missing FILE, -d with -t,
// -o with -t or with several FILEs, an unknown option, or "-" (standard
// input is not supported).
Options ParseArgs(const std::vector<std::string>& args);

}  // namespace hfm::cli

#endif  // ZEP_CLI_ARGS_H_
