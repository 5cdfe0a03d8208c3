// SPDX-License-Identifier: MIT
#include "cli/args.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "cli/texts.h"

namespace hfm::cli {
namespace {

// Turns the argument strings into one Options value, or into a usage error carried in that same
// type. ParseArgs walks the arguments once: FindLong and FindShort look options up in the tables,
// and Apply records each effect in Options, with the modes kept aside in Flags. Combinations are
// judged only after the walk, when everything asked for is known. The name the program was started
// under supplies a mode only if no option did. The first error found ends the parse, and so does a
// request for help or the version.
enum class Id {
  kCompress,
  kDecompress,
  kTest,
  kList,
  kStdout,
  kOutput,
  kForce,
  kKeep,
  kRemove,
  kQuiet,
  kVerbose,
  kRecursive,
  kThreads,
  kSuffix,
  kNoName,
  kName,
  kProgress,
  kNoProgress,
  kNoCheck,
  kSparse,
  kNoSparse,
  kSynchronous,
  kLevel,  // -1 to -9, --fast, --best
  kHelp,
  kVersion,
};

struct KnownOption {
  std::string_view name;  // the long name, or the letter
  Id id;
  // Tells ParseArgs to fetch a value, which may use up the next argument; for the other options a
  // long form with '=' is refused.
  bool takes_value;
};

// Two names for one option (--stdout, --to-stdout) make no ambiguity.
constexpr KnownOption kLongOptions[] = {
    {"compress", Id::kCompress, false},
    {"decompress", Id::kDecompress, false},
    {"uncompress", Id::kDecompress, false},
    {"test", Id::kTest, false},
    {"list", Id::kList, false},
    {"stdout", Id::kStdout, false},
    {"to-stdout", Id::kStdout, false},
    {"output", Id::kOutput, true},
    {"force", Id::kForce, false},
    {"keep", Id::kKeep, false},
    {"rm", Id::kRemove, false},
    {"quiet", Id::kQuiet, false},
    {"verbose", Id::kVerbose, false},
    {"recursive", Id::kRecursive, false},
    {"threads", Id::kThreads, true},
    {"suffix", Id::kSuffix, true},
    {"no-name", Id::kNoName, false},
    {"name", Id::kName, false},
    {"progress", Id::kProgress, false},
    {"no-progress", Id::kNoProgress, false},
    {"no-check", Id::kNoCheck, false},
    {"sparse", Id::kSparse, false},
    {"no-sparse", Id::kNoSparse, false},
    {"synchronous", Id::kSynchronous, false},
    {"fast", Id::kLevel, false},
    {"best", Id::kLevel, false},
    {"help", Id::kHelp, false},
    {"version", Id::kVersion, false},
};

// FindShort compares only the first character, so each name here is a single letter or digit.
// Options such as --rm and --sparse have no letter.
constexpr KnownOption kShortOptions[] = {
    {"z", Id::kCompress, false}, {"d", Id::kDecompress, false}, {"t", Id::kTest, false},
    {"l", Id::kList, false},     {"c", Id::kStdout, false},     {"o", Id::kOutput, true},
    {"f", Id::kForce, false},    {"k", Id::kKeep, false},       {"q", Id::kQuiet, false},
    {"v", Id::kVerbose, false},  {"r", Id::kRecursive, false},  {"T", Id::kThreads, true},
    {"S", Id::kSuffix, true},    {"n", Id::kNoName, false},     {"N", Id::kName, false},
    {"h", Id::kHelp, false},     {"V", Id::kVersion, false},    {"1", Id::kLevel, false},
    {"2", Id::kLevel, false},    {"3", Id::kLevel, false},      {"4", Id::kLevel, false},
    {"5", Id::kLevel, false},    {"6", Id::kLevel, false},      {"7", Id::kLevel, false},
    {"8", Id::kLevel, false},    {"9", Id::kLevel, false},
};

// Starts from fresh Options, so nothing parsed before the error reaches the caller; only the
// action and the text are set.
Options UsageError(std::string_view text, std::string_view detail = {}) {
  Options options;
  options.action = Action::kUsageError;
  options.error = std::string(text) + std::string(detail);
  return options;
}

// "l'option -o est sans objet avec -t", and the like.
std::string Pointless(std::string_view option, std::string_view mode) {
  return std::string(text::kOptionWord) + std::string(option) + std::string(text::kPointlessWith) +
         std::string(mode);
}

std::string Exclusive(std::string_view one, std::string_view other) {
  return std::string(text::kOptionsWord) + std::string(one) + std::string(text::kAndWord) +
         std::string(other) + std::string(text::kExclusive);
}

// The long option that `typed` names in full, or that only it begins with;
// nullptr and a usage error in `error` otherwise.
const KnownOption* FindLong(std::string_view typed, std::string& error) {
  std::vector<const KnownOption*> candidates;
  for (const KnownOption& known : kLongOptions) {
    if (known.name == typed) return &known;
    // An empty name, as in "--=x", is a prefix of every entry; leaving it out makes it an unknown
    // option instead of an ambiguous one listing the whole table.
    if (!typed.empty() && known.name.starts_with(typed)) candidates.push_back(&known);
  }
  // Candidates are compared by id, not by spelling. "--verb" leaves only verbose and is accepted;
  // "--ver" leaves verbose and version, two ids, and is refused with both names listed.
  const bool one_option =
      !candidates.empty() && std::all_of(candidates.begin(), candidates.end(), [&](const auto* s) {
        return s->id == candidates.front()->id;
      });
  if (one_option) return candidates.front();
  if (candidates.empty()) {
    error = std::string(text::kUnknownOption) + "--" + std::string(typed);
    return nullptr;
  }
  error = std::string(text::kAmbiguousOption) + "--" + std::string(typed) + " (";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i != 0) error += ", ";
    error += "--" + std::string(candidates[i]->name);
  }
  error += ")";
  return nullptr;
}

const KnownOption* FindShort(char letter) {
  for (const KnownOption& known : kShortOptions) {
    if (known.name.front() == letter) return &known;
  }
  return nullptr;
}

// What the options said before the checks that look at them together.
struct Flags {
  bool compress = false;
  bool decompress = false;
  bool test = false;
  bool list = false;
  // Set by -c alone, whereas Options::to_stdout may also be set on account of the hfmcat name.
  bool stdout_given = false;
};

// Applies one option to `options`; the text of a usage error, or empty.
std::string Apply(Id id, const std::string& value, Options& options, Flags& flags) {
  switch (id) {
    case Id::kCompress:
      flags.compress = true;
      break;
    case Id::kDecompress:
      flags.decompress = true;
      break;
    case Id::kTest:
      flags.test = true;
      break;
    case Id::kList:
      flags.list = true;
      break;
    case Id::kStdout:
      options.to_stdout = true;
      flags.stdout_given = true;
      break;
    case Id::kOutput:
      // The optional tells "given" from "empty", so a second -o is refused even after an empty
      // first value.
      if (options.output) return std::string(text::kRepeatedOutput);
      options.output = value;
      break;
    case Id::kForce:
      options.force = true;
      break;
    case Id::kKeep:  // as zstd's: undoes an --rm before it
      options.remove_input = false;
      break;
    case Id::kLevel:  // one static code has no levels
      break;
    case Id::kRemove:
      options.remove_input = true;
      break;
    case Id::kQuiet:
      options.quiet = true;
      options.verbose = false;
      break;
    case Id::kVerbose:
      options.verbose = true;
      options.quiet = false;
      break;
    case Id::kRecursive:
      options.recursive = true;
      break;
    case Id::kThreads: {
      unsigned count = 0;
      const char* end = value.data() + value.size();
      const auto [last, error] = std::from_chars(value.data(), end, count);
      // The whole value has to be a number that fits: "4x" stops before the end, "-1" does not
      // parse as unsigned, and a count too large for the type sets the error code. "0" passes and
      // stays 0 here.
      if (value.empty() || error != std::errc() || last != end) {
        return std::string(text::kBadThreads) + value + std::string(text::kBadThreadsEnd);
      }
      options.threads = count;
      break;
    }
    case Id::kSuffix:
      if (value.empty()) return std::string(text::kEmptySuffix);
      if (value.find('/') != std::string::npos) return std::string(text::kSuffixWithSlash);
      options.suffix = value;
      break;
    case Id::kNoName:
      options.name = false;
      break;
    case Id::kName:
      options.name = true;
      break;
    case Id::kProgress:
      options.progress = ProgressDisplay::kAlways;
      break;
    case Id::kNoProgress:
      options.progress = ProgressDisplay::kNever;
      break;
    case Id::kNoCheck:
      options.check = false;
      break;
    case Id::kSparse:
    case Id::kNoSparse:
      options.sparse = id == Id::kSparse;
      break;
    case Id::kSynchronous:
      options.synchronous = true;
      break;
    case Id::kHelp:
    case Id::kVersion:
      break;  // handled by the caller
  }
  return {};
}

// Only -o, -T and -S take a value, so whatever is neither output nor threads gets the suffix
// wording; another option with a value would need its own case.
std::string MissingValue(Id id, std::string_view shown) {
  if (id == Id::kOutput) return std::string(text::kMissingOutput);
  return std::string(text::kOptionWord) + std::string(shown) +
         std::string(id == Id::kThreads ? text::kWantsThreads : text::kWantsSuffix);
}

}  // namespace

Personality PersonalityOf(std::string_view argv0) {
  const std::size_t slash = argv0.rfind('/');
  // "/usr/bin/unhfm" gives "unhfm"; without a slash the whole string is compared.
  const std::string_view name = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
  if (name == "hfmcat") return Personality::kHfmcat;
  if (name == "unhfm") return Personality::kUnhfm;
  return Personality::kHfm;
}

Options ParseArgs(const std::vector<std::string>& args, Personality personality) {
  Options options;
  Flags flags;
  bool options_ended = false;

  // The body also advances the index when an option takes the next argument as its value. That
  // argument is never examined as an option: "-o -d" names an output "-d".
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The size test makes a lone "-" a file, and an empty argument too. It also guarantees that
    // arg[1] exists below.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      options.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }

    if (arg[1] == '-') {
      const std::size_t equals = arg.find('=');
      // For "--threads=4" the '=' is at 9, so 7 characters from position 2 give "threads". Only
      // the first '=' splits; later ones belong to the value.
      const std::string_view typed = std::string_view(arg).substr(
          2, equals == std::string::npos ? std::string::npos : equals - 2);
      std::string error;
      const KnownOption* known = FindLong(typed, error);
      if (known == nullptr) return UsageError(error);
      // Messages show the full name even when a shortened one was typed.
      const std::string shown = "--" + std::string(known->name);
      // Returns at once, so later arguments and the checks on combinations can no longer turn the
      // request into an error.
      if (known->id == Id::kHelp || known->id == Id::kVersion) {
        if (equals != std::string::npos)
          return UsageError(std::string(text::kOptionWord) + shown +
                            std::string(text::kTakesNoValue));
        options.action = known->id == Id::kHelp ? Action::kHelp : Action::kVersion;
        return options;
      }
      std::string value;
      if (!known->takes_value) {
        if (equals != std::string::npos) {
          return UsageError(std::string(text::kOptionWord) + shown +
                            std::string(text::kTakesNoValue));
        }
      } else if (equals != std::string::npos) {
        // "--suffix=" yields an empty value rather than a missing one; Apply then decides whether
        // empty is acceptable.
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return UsageError(MissingValue(known->id, shown));
      }
      if (std::string error_text = Apply(known->id, value, options, flags); !error_text.empty()) {
        return UsageError(error_text);
      }
      continue;
    }

    // A group of short options; one that takes a value ends it, taking what
    // follows as its value.
    for (std::size_t at = 1; at < arg.size(); ++at) {
      const KnownOption* known = FindShort(arg[at]);
      if (known == nullptr) return UsageError(text::kUnknownOption, std::string{'-', arg[at]});
      const std::string shown{'-', arg[at]};
      if (known->id == Id::kHelp || known->id == Id::kVersion) {
        options.action = known->id == Id::kHelp ? Action::kHelp : Action::kVersion;
        return options;
      }
      std::string value;
      if (known->takes_value) {
        // In "-dqT4" the T stands at 3 and takes "4"; in "-dqT 4" nothing follows it, so the next
        // argument is taken. An '=' is not stripped here: "-T=4" passes "=4", which Apply refuses.
        if (at + 1 < arg.size()) {
          value = arg.substr(at + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return UsageError(MissingValue(known->id, shown));
        }
      }
      if (std::string error_text = Apply(known->id, value, options, flags); !error_text.empty()) {
        return UsageError(error_text);
      }
      // The rest of the group was the value; going on would read its characters as options.
      if (known->takes_value) break;
    }
  }

  // Repeating one mode is harmless, since each is a flag. When several conflict with -z, the
  // message names the first of -d, -t and -l.
  if (flags.compress && (flags.decompress || flags.test || flags.list)) {
    return UsageError(Exclusive("-z", flags.decompress ? "-d" : flags.test ? "-t" : "-l"));
  }
  if (flags.decompress && flags.test) return UsageError(text::kDecompressAndTest);
  if (flags.list && (flags.decompress || flags.test)) return UsageError(text::kListAlone);
  // The name's own mode holds unless a mode was asked for.
  const bool any_mode = flags.compress || flags.decompress || flags.test || flags.list;
  // Any explicit mode overrides the name entirely: "hfmcat -t" tests and does not turn on standard
  // output. any_mode was computed before this line changes the flags, so the next test still sees
  // what the user asked for.
  if (!any_mode && personality != Personality::kHfm) flags.decompress = true;
  // With -o, hfmcat writes to that file; setting to_stdout as well would run into the -c with -o
  // refusal below.
  if (!any_mode && personality == Personality::kHfmcat && !options.output) {
    options.to_stdout = true;
  }
  if (flags.test || flags.list) {
    const std::string_view mode = flags.test ? "-t" : "-l";
    if (options.output) return UsageError(Pointless("-o", mode));
    if (flags.stdout_given) return UsageError(Pointless("-c", mode));
    // Looks at the final setting, so an --rm undone by a later -k does not clash with -t or -l.
    if (options.remove_input) return UsageError(Pointless("--rm", mode));
  }
  // Comes after the name's mode is filled in, so "unhfm --no-check" is refused just as "hfm -d
  // --no-check" is.
  if (!options.check && (flags.decompress || flags.test || flags.list)) {
    return UsageError(Pointless("--no-check", flags.decompress ? "-d" : flags.test ? "-t" : "-l"));
  }
  if (options.to_stdout && options.output) return UsageError(text::kStdoutAndOutput);
  // Done before the count, and a "-" given after "--" counts as well, because both end up as the
  // same entry in files.
  if (options.files.empty()) options.files.emplace_back(kStandardStream);
  if (std::count(options.files.begin(), options.files.end(), kStandardStream) > 1) {
    return UsageError(text::kStandardInputTwice);
  }
  // The refusals above leave at most one mode flag set, apart from none at all, which means
  // compression; the order of these tests therefore decides nothing.
  options.mode = flags.list         ? Mode::kList
                 : flags.test       ? Mode::kTest
                 : flags.decompress ? Mode::kDecompress
                                    : Mode::kCompress;
  return options;
}

}  // namespace hfm::cli
