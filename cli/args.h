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
inline constexpr std::string_view kDefaultSuffix = ".hfm";

// The name hfm was started under: hfmcat restores to standard output (-dc),
// unhfm restores (-d), as zcat and gunzip do.
enum class Personality { kHfm, kHfmcat, kUnhfm };

// From argv[0]: the part after its last '/'. Any other name is hfm.
Personality PersonalityOf(std::string_view argv0);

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

enum class ProgressDisplay {
  kAuto,    // on a terminal, unless -q
  kAlways,  // --progress: whatever stderr is, -q or not
  kNever,   // --no-progress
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
  bool recursive = false;             // -r: the files under each folder
  bool remove_input = false;          // --rm
  // -N (true) or -n (false), the last one given. Unset, compression stores
  // the name and decompression does not restore it.
  std::optional<bool> name;
  ProgressDisplay progress = ProgressDisplay::kAuto;
  std::optional<unsigned> threads;     // -T N; 0: every core the process may use
  std::string suffix{kDefaultSuffix};  // -S SUF
  std::vector<std::string> files;      // "-" for standard input; never empty on kRun
  std::string error;                   // French text of a usage error, without the program name

  bool StoresName() const { return name.value_or(true); }
  bool RestoresName() const { return name.value_or(false); }
};

// Parses the arguments that follow the program name. Short options may be
// grouped (-dq) and come before or after the files; -o, -S and -T take the
// rest of their group or the next argument; long options take a value after
// '=' or as the next argument, and may be shortened to any prefix that only
// one of them has (--dec); "--" ends the options. --help and --version (-h,
// -V) win when met before any error. No FILE means standard input ("-"),
// which may be given once. -1 to -9, --fast and --best are accepted and
// change nothing. Of -q and -v, of -n and -N, of --sparse and --no-sparse,
// and of --rm and -k, the last one counts; --sparse, --no-sparse and
// --synchronous go with any mode.
// A usage error is an unknown or ambiguous option, a missing or unwanted
// value, two of -z, -d, -t and -l (or -l with -d or -t), -o, -c or --rm with
// -t or -l, --no-check without compression, -o with -c, "-" twice, an empty
// suffix or one with '/', or a thread count that is not a number.
Options ParseArgs(const std::vector<std::string>& args,
                  Personality personality = Personality::kHfm);

}  // namespace hfm::cli

#endif  // ZEP_CLI_ARGS_H_
