// SPDX-License-Identifier: MIT
#include "cli/args.h"

#include <algorithm>

#include "cli/texts.h"

namespace hfm::cli {
namespace {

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

}  // namespace

Options ParseArgs(const std::vector<std::string>& args) {
  Options options;
  bool decompress = false;
  bool test = false;
  bool list = false;
  bool options_ended = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      options.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "--help") {
      options.action = Action::kHelp;
      return options;
    }
    if (arg == "--version") {
      options.action = Action::kVersion;
      return options;
    }
    if (arg == "--no-check") {
      options.check = false;
      continue;
    }
    if (arg == "--sparse" || arg == "--no-sparse") {
      options.sparse = arg == "--sparse";
      continue;
    }
    if (arg == "--synchronous") {
      options.synchronous = true;
      continue;
    }
    if (arg[1] == '-') return UsageError(text::kUnknownOption, arg);

    // A group of short options; -o ends it, taking what follows as its value.
    for (std::size_t at = 1; at < arg.size(); ++at) {
      const char flag = arg[at];
      if (flag == 'd') {
        decompress = true;
      } else if (flag == 't') {
        test = true;
      } else if (flag == 'l') {
        list = true;
      } else if (flag == 'c') {
        options.to_stdout = true;
      } else if (flag == 'f') {
        options.force = true;
      } else if (flag == 'k') {
        // Inputs are always kept; accepted for the habits of other tools.
      } else if (flag == 'q') {
        options.quiet = true;
      } else if (flag == 'v') {
        options.verbose = true;
      } else if (flag == 'o') {
        if (options.output) return UsageError(text::kRepeatedOutput);
        if (at + 1 < arg.size()) {
          options.output = arg.substr(at + 1);
        } else if (i + 1 < args.size()) {
          options.output = args[++i];
        } else {
          return UsageError(text::kMissingOutput);
        }
        break;
      } else {
        return UsageError(text::kUnknownOption, std::string{'-', flag});
      }
    }
  }

  if (decompress && test) return UsageError(text::kDecompressAndTest);
  if (list && (decompress || test)) return UsageError(text::kListAlone);
  if (test || list) {
    const std::string_view mode = test ? "-t" : "-l";
    if (options.output) return UsageError(Pointless("-o", mode));
    if (options.to_stdout) return UsageError(Pointless("-c", mode));
  }
  if (!options.check && (decompress || test || list)) {
    return UsageError(Pointless("--no-check", decompress ? "-d" : test ? "-t" : "-l"));
  }
  if (options.to_stdout && options.output) return UsageError(text::kStdoutAndOutput);
  if (options.files.empty()) options.files.emplace_back(kStandardStream);
  if (std::count(options.files.begin(), options.files.end(), kStandardStream) > 1) {
    return UsageError(text::kStandardInputTwice);
  }
  if (options.output && options.files.size() > 1) {
    return UsageError(text::kOutputWithSeveralFiles);
  }
  options.mode = list         ? Mode::kList
                 : test       ? Mode::kTest
                 : decompress ? Mode::kDecompress
                              : Mode::kCompress;
  return options;
}

}  // namespace hfm::cli
