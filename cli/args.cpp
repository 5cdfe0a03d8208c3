// SPDX-License-Identifier: MIT
#include "cli/args.h"

#include <string_view>

#include "cli/texts.h"

namespace hfm::cli {
namespace {

Options UsageError(std::string_view text, std::string_view detail = {}) {
  Options options;
  options.action = Action::kUsageError;
  options.error = std::string(text) + std::string(detail);
  return options;
}

}  // namespace

Options ParseArgs(const std::vector<std::string>& args) {
  Options options;
  bool decompress = false;
  bool test = false;
  bool options_ended = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.empty() || arg[0] != '-') {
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
    if (arg == "-") return UsageError(text::kStandardInput);
    if (arg[1] == '-') return UsageError(text::kUnknownOption, arg);

    // A group of short options; -o ends it, taking what follows as its value.
    for (std::size_t at = 1; at < arg.size(); ++at) {
      const char flag = arg[at];
      if (flag == 'd') {
        decompress = true;
      } else if (flag == 't') {
        test = true;
      } else if (flag == 'q') {
        options.quiet = true;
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
  if (test && options.output) return UsageError(text::kOutputWithTest);
  if (options.files.empty()) return UsageError(text::kNoFile);
  if (options.output && options.files.size() > 1) {
    return UsageError(text::kOutputWithSeveralFiles);
  }
  options.mode = test ? Mode::kTest : decompress ? Mode::kDecompress : Mode::kCompress;
  return options;
}

}  // namespace hfm::cli
