// SPDX-License-Identifier: MIT
// The shell completions of hfm, hfmcat and unhfm offer every option. Each
// shell's part is skipped where that shell is not installed.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "tests/cli/hfm_fixture.h"

namespace {

using namespace hfm::cli_testing;  // NOLINT: the fixture's helpers, as if written here

const std::set<std::string>& LongOptions() {
  static const std::set<std::string> options = {
      "--compress",  "--decompress",  "--uncompress", "--test",       "--list",    "--stdout",
      "--to-stdout", "--output=",     "--force",      "--keep",       "--rm",      "--quiet",
      "--verbose",   "--recursive",   "--threads=",   "--suffix=",    "--no-name", "--name",
      "--progress",  "--no-progress", "--no-check",   "--fast",       "--best",    "--help",
      "--version",   "--sparse",      "--no-sparse",  "--synchronous"};
  return options;
}

bool Installed(const std::string& program) {
  return std::system(("command -v " + program + " > /dev/null").c_str()) == 0;
}

// What bash offers after `words`, through bash-completion as it runs.
TEST_F(HfmTest, BashOffersEveryOption) {
  const std::string library = "/usr/share/bash-completion/bash_completion";
  if (!fs::exists(library) || !Installed("bash")) GTEST_SKIP() << "no bash-completion";
  const std::string script = ". " + library + "; . " ZEP_SOURCE_DIR "/cli/hfm.bash; " +
                             "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; " +
                             "COMP_POINT=${#COMP_LINE}; _hfm 2> /dev/null; " +
                             "printf '%s\\n' \"${COMPREPLY[@]}\"";
  for (const std::string command : {"hfm", "hfmcat", "unhfm"}) {
    SCOPED_TRACE(command);
    const Result result =
        Run(Spawn{{"-c", script, "complete", command, "--"}, "/dev/null", {}, "bash"});
    std::set<std::string> offered;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) offered.insert(line);
    EXPECT_EQ(offered, LongOptions());
  }
  // Compressed files only, once -d is there.
  Write("a.hfm", {});
  Write("b.txt", {});
  const Result files =
      Run(Spawn{{"-c", script, "complete", "hfm", "-d", ""}, "/dev/null", {}, "bash"});
  EXPECT_EQ(files.out, "a.hfm\n");
}

TEST_F(HfmTest, ZshAndFishCompletionsReadAndOfferEveryOption) {
  for (const std::string shell : {"zsh", "fish"}) {
    SCOPED_TRACE(shell);
    const std::string file = std::string(ZEP_SOURCE_DIR "/cli/hfm.") + shell;
    const std::string text = ReadString(file);
    for (std::string option : LongOptions()) {
      if (option.ends_with('=')) option.pop_back();
      // fish names long options without their dashes.
      const std::string named = shell == "fish" ? " -l " + option.substr(2) : option;
      EXPECT_NE(text.find(named), std::string::npos) << option;
    }
    if (!Installed(shell)) continue;
    const Result result = Run(Spawn{{"-n", file}, "/dev/null", {}, shell});  // read, not run
    EXPECT_EQ(result.status, 0) << result.err;
  }
  if (Installed("fish")) {
    const Result offered =
        Run(Spawn{{"-c", "source " ZEP_SOURCE_DIR "/cli/hfm.fish; complete -C 'hfmcat --no-'"},
                  "/dev/null",
                  {},
                  "fish"});
    EXPECT_EQ(offered.out.find("--no-check"), 0u) << offered.out;
  }
}

}  // namespace
