// SPDX-License-Identifier: MIT
// The permission bits of what hfm writes, from files and from pipes, for
// root and for an ordinary user, under the umasks 022 and 077: never more
// than the input's, a new file's (0666 less the umask) for data from a pipe,
// never executable unless the input was.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

#include "tests/cli/hfm_fixture.h"

namespace {

using namespace hfm::cli_testing;  // NOLINT: the fixture's helpers, as if written here

// For each input mode: a file compressed and restored, and the same data
// through pipes and redirections; then two inputs into one output. Prints
// "NAME MODE" for every output.
constexpr char kScript[] = R"sh(
set -e
umask "$1"
for bits in 600 640 644 755; do
  printf 'some data\n' > in$bits
  chmod $bits in$bits
  hfm -q in$bits
  hfm -q -d -o back$bits in$bits.hfm
  cat in$bits | hfm -q -o pipe$bits.hfm
  hfm -q -o redirected$bits.hfm < in$bits
  cat in$bits.hfm | hfm -q -d -o pipedback$bits
  hfm -q -d -o redirectedback$bits < in$bits.hfm
  hfm -c in$bits | hfm -q -d -o stream$bits
done
hfm -q -o both.hfm in640 in755
hfm -q -o mixed.hfm in644 - < in755
for name in *; do case $name in in???) ;; *) echo "$name $(stat -c %a "$name")" ;; esac; done
)sh";

class ModesTest : public HfmTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The modes the script leaves under `mask`, run by `user` (empty: this
  // process's) in a folder of its own.
  std::map<std::string, unsigned> ModesUnder(unsigned mask, const std::string& user) {
    const std::string folder = Path(user.empty() ? "self" : user);
    fs::create_directory(folder);
    fs::permissions(work_.path(), fs::perms::others_exec, fs::perm_options::add);
    if (!user.empty()) {
      const passwd* const entry = getpwnam(user.c_str());
      EXPECT_NE(entry, nullptr);
      if (entry == nullptr || chown(folder.c_str(), entry->pw_uid, entry->pw_gid) != 0) return {};
    }
    std::ostringstream umask;
    umask << '0' << std::oct << mask;
    // The build may sit where the other user cannot go (/root): that user
    // runs a copy of the program from the shared folder.
    fs::path program_folder = fs::path(kHfm).parent_path();
    if (!user.empty()) {
      program_folder = Path("bin");
      fs::create_directories(program_folder);
      fs::copy_file(kHfm, program_folder / "hfm", fs::copy_options::overwrite_existing);
      fs::permissions(program_folder, fs::perms::others_read | fs::perms::others_exec,
                      fs::perm_options::add);
    }
    const std::string path = "PATH='" + program_folder.string() + "':$PATH";
    const std::string script = "cd '" + folder + "' && export " + path + " && " + kScript;
    std::vector<std::string> args = {"-c", script, "modes", umask.str()};
    std::string program = "sh";
    if (!user.empty()) {
      args.insert(args.begin(),
                  {"--reuid=" + user, "--regid=" + std::to_string(getpwnam(user.c_str())->pw_gid),
                   "--clear-groups", "sh"});
      program = "setpriv";
    }
    const Result result = Run(Spawn{args, "/dev/null", {}, program});
    EXPECT_EQ(result.status, 0) << result.err;
    std::map<std::string, unsigned> modes;
    std::istringstream lines(result.out);
    std::string name;
    std::string mode;
    while (lines >> name >> mode) modes[name] = static_cast<unsigned>(std::stoul(mode, nullptr, 8));
    return modes;
  }
};

TEST_P(ModesTest, NeverMoreThanTheInputsBits) {
  const bool ordinary_user = GetParam();
  std::string user;
  if (ordinary_user) {
    if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    if (getpwnam("nobody") == nullptr || system("command -v setpriv > /dev/null") != 0) {
      GTEST_SKIP() << "no user nobody or no setpriv";
    }
    user = "nobody";
  }
  for (const unsigned mask : {022u, 077u}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    const std::map<std::string, unsigned> modes = ModesUnder(mask, user);
    fs::remove_all(Path(user.empty() ? "self" : user));
    const unsigned new_file = 0666 & ~mask;
    std::map<std::string, unsigned> expected;
    for (const unsigned bits : {0600u, 0640u, 0644u, 0755u}) {
      std::ostringstream octal;
      octal << std::oct << bits;
      const std::string n = octal.str();
      // A file gives its bits, as does a file redirected, which is read in
      // place; data from a pipe has none to give.
      expected["in" + n + ".hfm"] = bits;
      expected["back" + n] = bits;
      expected["redirected" + n + ".hfm"] = bits;
      expected["redirectedback" + n] = bits;
      expected["pipe" + n + ".hfm"] = new_file;
      expected["pipedback" + n] = new_file;
      expected["stream" + n] = new_file;
    }
    // Several inputs: the bits that all of them have.
    expected["both.hfm"] = 0640 & 0755;
    expected["mixed.hfm"] = 0644;
    EXPECT_EQ(modes, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Users, ModesTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           return row.param ? "OrdinaryUser" : "ThisUser";
                         });

}  // namespace
