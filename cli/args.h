// SPDX-License-Identifier: MIT
// The command line of hfm, parsed without side effects: no output, no exit,
// no file touched. main.cpp acts on the result.
#ifndef ZEP_CLI_ARGS_H_
#define ZEP_CLI_ARGS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hfm::cli {

// The FILE that stands for standard input (and, as -o's value, for standard
// output).
inline constexpr std::string_view kStandardStream = "-";

enum class Mode {
  kCompress,    // FILE -> FILE.hfm
  kDecompress,  // -d: FILE.hfm -> FILE
  kTest,        // -t: decode FILE and check it, write nothing
  kList,        // -l: show what FILE's header holds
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
  bool to_stdout = false;             // -c
  bool force = false;                 // -f
  bool quiet = false;                 // -q
  bool verbose = false;               // -v
  bool check = true;                  // the integrity trailer; --no-check
  bool sparse = true;                 // holes in restored files; --sparse, --no-sparse
  bool synchronous = false;           // every output on the disk before success; --synchronous
  std::vector<std::string> files;     // "-" for standard input; never empty on kRun
  std::string error;                  // French text of a usage error, without the program name
};

// Parses the arguments that follow the program name. Short options may be
// grouped (-dq) and come before or after the files; -o takes the rest of its
// group or the next argument; "--" ends the options. --help and --version
// win when met before any error. No FILE means standard input ("-"), which
// may be given once. -k is accepted and changes nothing (inputs are always
// kept). --no-check goes with compression only; --sparse and --no-sparse
// (the last one wins) and --synchronous with any mode. A usage error is two of -d, -t, -l, -o or -c
// with -t or -l, -o with -c or with several FILEs, "-" twice, or an unknown option.
Options ParseArgs(const std::vector<std::string>& args);

}  // namespace hfm::cli

#endif  // ZEP_CLI_ARGS_H_
