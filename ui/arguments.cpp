// SPDX-License-Identifier: MIT
#include "ui/arguments.h"

#include <algorithm>
#include <array>

namespace hfm::ui {

namespace {

// The options that QGuiApplication and QApplication take out of the command
// line themselves (with one dash or two).
constexpr std::array<std::string_view, 12> kToolkitValueOptions = {
    "platform",        "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
    "display",         "geometry",           "style",         "stylesheet"};
// Options that take no value, so the argument after one is read on its own: in "-reverse a.txt",
// a.txt is still a file.
constexpr std::array<std::string_view, 5> kToolkitFlags = {"reverse", "widgetcount", "nograb",
                                                           "dograb", "qmljsdebugger"};

template <std::size_t N>
bool Among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Builds a fresh result, so files and toolkit options gathered before the error are not returned
// with it.
Arguments UsageError(std::string_view what, std::string_view argument) {
  Arguments result;
  result.action = Arguments::Action::kUsageError;
  result.error = std::string(what) + std::string(argument);
  return result;
}

}  // namespace

Arguments ParseArguments(const std::vector<std::string_view>& argv) {
  Arguments result;
  // Index 0 is the program's name, which the toolkit expects first in its own argument list; an
  // empty `argv` skips both this and the loop.
  if (!argv.empty()) result.toolkit.emplace_back(argv.front());
  bool options_end = false;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view argument = argv[i];
    // An empty argument and a lone "-" count as files. The size test also guarantees that
    // argument[1] exists where the dashes are stripped below.
    if (options_end || argument.size() < 2 || argument.front() != '-') {
      result.files.emplace_back(argument);
      continue;
    }
    if (argument == "--") {
      options_end = true;
    } else if (argument == "--help" || argument == "-h") {
      result.action = Arguments::Action::kHelp;
    } else if (argument == "--version") {
      // Set only while the action is still kRun, whereas --help overwrites it unconditionally, so
      // help wins over version in either order.
      if (result.action == Arguments::Action::kRun) result.action = Arguments::Action::kVersion;
    } else if (argument == "--compress" || argument == "--decompress") {
      const FileCommand command =
          argument == "--compress" ? FileCommand::kCompress : FileCommand::kDecompress;
      // Repeating the same option is accepted; only the opposite one, met after a first choice, is
      // an error.
      if (result.command != FileCommand::kByName && result.command != command) {
        return UsageError(text::kBothCommands, "");
      }
      result.command = command;
    } else {
      // One or two dashes are dropped, then anything from "=" on: "--style=fusion" gives the name
      // "style" with `joined` true, and is passed on whole as one argument.
      std::string_view name = argument.substr(argument[1] == '-' ? 2 : 1);
      const std::size_t equals = name.find('=');
      const bool joined = equals != std::string_view::npos;
      if (joined) name = name.substr(0, equals);
      if (Among(kToolkitFlags, name) || (joined && Among(kToolkitValueOptions, name))) {
        result.toolkit.emplace_back(argument);
      } else if (Among(kToolkitValueOptions, name)) {
        // The next argument is taken as the value whatever it looks like, even with a leading
        // dash; only the end of the line counts as missing.
        if (i + 1 == argv.size()) return UsageError(text::kMissingValue, argument);
        result.toolkit.emplace_back(argument);
        // Advancing `i` here keeps the value from being read again as a file or an option.
        result.toolkit.emplace_back(argv[++i]);
      } else {
        // Parsing stops at the first unknown option, so this error is returned even when --help
        // came earlier.
        return UsageError(text::kUnknownOption, argument);
      }
    }
  }
  return result;
}

}  // namespace hfm::ui
