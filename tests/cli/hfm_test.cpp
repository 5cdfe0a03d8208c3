// SPDX-License-Identifier: MIT
// End-to-end runs of the built hfm: exit status, stdout, stderr and the files
// left in its working directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codec/huffman.h"
#include "codec/status.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using hfm::testing::Bytes;
using hfm::testing::ReadFile;
using hfm::testing::TempDir;
using hfm::testing::ToBytes;
using hfm::testing::WriteFile;

constexpr char kHfm[] = HFM_EXECUTABLE;
constexpr char kBadExtension[] = "Le fichier a une extension incorrecte";
constexpr char kBadName[] = "Le fichier a un nom incorrect";

// Names each row of a table after its `name` field.
struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return row.param.name;
  }
};

struct Result {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out;
  std::string err;
};

std::string Str(std::string_view text) { return std::string(text); }

std::string Decompressed(std::size_t size) {
  return Str(hfm::text::kDecompressedIn) + std::to_string(size) + Str(hfm::text::kBytes);
}

Bytes RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(generator));
  return bytes;
}

const Bytes& Text() {
  static const Bytes text = ToBytes(
      "Le codage de Huffman donne aux octets fréquents des codes courts.\n"
      "Le codage de Huffman donne aux octets rares des codes longs.\n");
  return text;
}

class HfmTest : public ::testing::Test {
 protected:
  // Runs hfm with `args` in the working directory; stdout goes to
  // `stdout_path` when given.
  Result Run(const std::vector<std::string>& args, const std::string& stdout_path = {}) {
    const std::string out = stdout_path.empty() ? capture_.File("stdout") : stdout_path;
    const std::string err = capture_.File("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, work_.path().c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(kHfm)};
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, kHfm, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Result result;
    if (spawned != 0) {
      ADD_FAILURE() << "cannot run " << kHfm;
      return result;
    }
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    if (stdout_path.empty()) result.out = ReadString(out);
    result.err = ReadString(err);
    return result;
  }

  static std::string ReadString(const std::string& path) {
    const Bytes bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
  }

  std::string Path(const std::string& name) const { return work_.File(name); }
  bool Exists(const std::string& name) const { return fs::exists(fs::symlink_status(Path(name))); }
  void Write(const std::string& name, const Bytes& bytes) {
    fs::create_directories(fs::path(Path(name)).parent_path());
    WriteFile(Path(name), bytes);
  }
  Bytes Read(const std::string& name) const { return ReadFile(Path(name)); }

  // `name` in the working directory, holding `bytes` compressed by the codec.
  void WriteCompressed(const std::string& name, const Bytes& bytes) {
    const std::string original = capture_.File("original");
    WriteFile(original, bytes);
    fs::create_directories(fs::path(Path(name)).parent_path());
    THuffman codec;
    ASSERT_TRUE(codec.Compress(original, Path(name))) << codec.GetResultMessage();
  }

  // Names of everything below the working directory.
  std::set<std::string> Listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(work_.path())) {
      names.insert(fs::relative(entry.path(), work_.path()).string());
    }
    return names;
  }

  TempDir work_;
  TempDir capture_;
};

TEST_F(HfmTest, RoundTripOfSeveralFilesKeepsTheInputs) {
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"texte.txt", Text()},
      {"random.bin", RandomBytes(64 * 1024, 7)},
      {"no_extension", Bytes(1000, 'z')},
      {"already.hfm", RandomBytes(300, 8)},
  };
  std::vector<std::string> inputs;
  std::vector<std::string> compressed;
  for (const auto& [name, bytes] : files) {
    Write(name, bytes);
    inputs.push_back(name);
    compressed.push_back(name + ".hfm");
  }

  const Result packed = Run(inputs);
  EXPECT_EQ(packed.status, 0);
  EXPECT_EQ(packed.err, "");
  std::string expected_lines;
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Read(name), bytes) << "the input is kept";
    EXPECT_TRUE(Exists(name + ".hfm"));
    // One line per file: the codec's message, which begins with the output
    // path.
    expected_lines += name + ".hfm";
  }
  std::string first_words;
  for (std::size_t at = 0; at < packed.out.size();) {
    const std::size_t end = packed.out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = packed.out.substr(at, end - at);
    EXPECT_NE(line.find(Str(hfm::text::kPercentOfOriginal)), std::string::npos) << line;
    first_words += line.substr(0, line.find(' '));
    at = end + 1;
  }
  EXPECT_EQ(first_words, expected_lines);

  for (const auto& [name, bytes] : files) fs::remove(Path(name));
  const Result restored = Run([&] {
    std::vector<std::string> args{"-d"};
    args.insert(args.end(), compressed.begin(), compressed.end());
    return args;
  }());
  EXPECT_EQ(restored.status, 0);
  EXPECT_EQ(restored.err, "");
  std::string expected_out;
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Read(name), bytes);
    expected_out += Decompressed(bytes.size()) + "\n";
  }
  EXPECT_EQ(restored.out, expected_out);
}

struct NameCase {
  const char* name;
  std::string given;     // as typed on the command line
  std::string restored;  // relative to the working directory
  friend void PrintTo(const NameCase& row, std::ostream* os) { *os << row.name; }
};

class OutputNameTest : public HfmTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(OutputNameTest, DecompressionDropsTheFinalExtension) {
  const NameCase& row = GetParam();
  const bool absolute = row.given.front() == '/';
  const std::string file = absolute ? fs::relative(row.given, "/").string() : row.given;
  WriteCompressed(file, Text());
  const std::string given = absolute ? Path(file) : row.given;

  const Result result = Run({"-d", given});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, Decompressed(Text().size()) + "\n");
  ASSERT_TRUE(Exists(row.restored));
  EXPECT_EQ(Read(row.restored), Text());
}

// Absolute rows stand for a path inside the working directory.
INSTANTIATE_TEST_SUITE_P(Names, OutputNameTest,
                         ::testing::Values(NameCase{"ShortRelativeName", "a.hfm", "a"},
                                           NameCase{"DottedFolder", "v1.2/data.hfm", "v1.2/data"},
                                           NameCase{"DoubleExtension", "x.txt.hfm.hfm",
                                                    "x.txt.hfm"},
                                           NameCase{"DotSlash", "./b.hfm", "b"},
                                           NameCase{"AbsolutePath", "/abs.txt.hfm", "abs.txt"}),
                         RowName());

struct RefusedCase {
  const char* name;
  std::string given;
  const char* why;
  friend void PrintTo(const RefusedCase& row, std::ostream* os) { *os << row.name; }
};

class RefusedNameTest : public HfmTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedNameTest, IsRefusedBeforeTheCodec) {
  const RefusedCase& row = GetParam();
  if (row.given.front() != '/') WriteCompressed(row.given, Text());
  const std::set<std::string> before = Listing();

  const Result result = Run({"-d", row.given});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "hfm: " + row.given + ": " + row.why + "\n");
  EXPECT_EQ(Listing(), before);
}

// The name test counts positions in the absolute path, so only a file at the
// root can have its last "." among the first four characters; nothing is
// created or read there.
INSTANTIATE_TEST_SUITE_P(
    Names, RefusedNameTest,
    ::testing::Values(RefusedCase{"CapitalExtension", "a.HFM", kBadExtension},
                      RefusedCase{"MixedCaseExtension", "a.Hfm", kBadExtension},
                      RefusedCase{"OtherExtension", "a.txt", kBadExtension},
                      RefusedCase{"NoDot", "plain", kBadExtension},
                      RefusedCase{"DotOnlyInAFolder", "v1.2/data", kBadExtension},
                      RefusedCase{"DotInThirdPlace", "/a.hfm", kBadName},
                      RefusedCase{"DotInFourthPlace", "/ab.hfm", kBadName},
                      RefusedCase{"FailsBothTests", "/a.HFM", kBadExtension}),
    RowName());

TEST_F(HfmTest, RefusedNameDoesNotStopTheOtherFiles) {
  WriteCompressed("good.hfm", Text());
  const Result result = Run({"-d", "bad.txt", "good.hfm"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "hfm: bad.txt: " + Str(kBadExtension) + "\n");
  EXPECT_EQ(result.out, Decompressed(Text().size()) + "\n");
  EXPECT_EQ(Read("good"), Text());
}

TEST_F(HfmTest, OutputOptionWritesThereAndSkipsTheNameTests) {
  Write("in.txt", Text());
  const Result packed = Run({"-o", "packed.bin", "in.txt"});
  EXPECT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(packed.out.rfind("packed.bin ", 0), 0u) << packed.out;
  EXPECT_FALSE(Exists("in.txt.hfm"));

  // packed.bin would be refused by name; with -o there is nothing to protect.
  const Result restored = Run({"-d", "-o", "back.txt", "packed.bin"});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.out, Decompressed(Text().size()) + "\n");
  EXPECT_EQ(Read("back.txt"), Text());
  EXPECT_FALSE(Exists("packed"));
}

TEST_F(HfmTest, ExistingOutputIsReplacedAsTheWindowDoes) {
  Write("a.txt", Text());
  Write("a.txt.hfm", ToBytes("précieux"));
  const Result result = Run({"a.txt"});
  EXPECT_EQ(result.status, 0) << result.err;
  // Restoring over the kept original is the usual round trip.
  const Result restored = Run({"-d", "a.txt.hfm"});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(Read("a.txt"), Text());
}

TEST_F(HfmTest, OutputOnTheInputItselfDestroysNothing) {
  Write("a.txt", Text());
  const Result result = Run({"-o", "a.txt", "a.txt"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, Str(hfm::text::kCreateOutputFailed) + "\n");
  EXPECT_EQ(Read("a.txt"), Text());
}

struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  std::string out_begins;  // ends where a message carries a figure
  long lines;
  friend void PrintTo(const FailureCase& row, std::ostream* os) { *os << row.name; }
};

class CodecFailureTest : public HfmTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CodecFailureTest, ExitsWithOneAndPrintsTheCodecsMessage) {
  const FailureCase& row = GetParam();
  Write("empty", {});
  Write("good", Text());
  WriteCompressed(".hfm", Text());
  WriteCompressed("sub/.hfm", Text());
  const Result result = Run(row.args);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out.rfind(row.out_begins, 0), 0u) << result.out;
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), row.lines);
  EXPECT_EQ(result.err, "");
}

const std::string kCannotOpen = Str(hfm::text::kOpenInputFailed);
const std::string kEmpty = Str(hfm::text::kEmptyInput);

INSTANTIATE_TEST_SUITE_P(
    Failures, CodecFailureTest,
    ::testing::Values(
        FailureCase{"MissingFile", {"missing.txt"}, kCannotOpen + "\n", 1},
        FailureCase{"MissingCompressedFile", {"-d", "missing.hfm"}, kCannotOpen + "\n", 1},
        FailureCase{"EmptyFile", {"empty"}, kEmpty + "\n", 1},
        FailureCase{"QuietStillReportsFailures", {"-q", "good", "empty"}, kEmpty + "\n", 1},
        FailureCase{"FailureAmongSuccesses", {"missing", "good"}, kCannotOpen + "\ngood.hfm ", 2},
        // Names that pass both tests yet leave nothing to restore into.
        FailureCase{"OnlyTheExtension", {"-d", ".hfm"}, Str(hfm::text::kBadName) + "\n", 1},
        FailureCase{"OnlyTheExtensionInAFolder",
                    {"-d", "sub/.hfm"},
                    Str(hfm::text::kCreateOutputFailed) + "\n",
                    1}),
    RowName());

struct TestModeCase {
  const char* name;
  std::size_t cut;    // bytes taken off the end
  int version_delta;  // added to the version field
  int status;
  std::string out_begins;  // the codec's message, or its first piece
  friend void PrintTo(const TestModeCase& row, std::ostream* os) { *os << row.name; }
};

class TestModeTest : public HfmTest, public ::testing::WithParamInterface<TestModeCase> {};

TEST_P(TestModeTest, DecodesWholeAndWritesNothing) {
  const TestModeCase& row = GetParam();
  const Bytes original = RandomBytes(5000, 3);
  WriteCompressed("x.hfm", original);
  Bytes damaged = Read("x.hfm");
  damaged.resize(damaged.size() - row.cut);
  damaged[2] = static_cast<std::uint8_t>(damaged[2] + row.version_delta);
  Write("x.hfm", damaged);
  const std::set<std::string> before = Listing();

  const Result result = Run({"-t", "x.hfm"});
  EXPECT_EQ(result.status, row.status);
  EXPECT_EQ(result.out.rfind(row.out_begins, 0), 0u) << result.out;
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Listing(), before);
  EXPECT_EQ(Read("x.hfm"), damaged);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, TestModeTest,
    ::testing::Values(TestModeCase{"Sound", 0, 0, 0, Decompressed(5000) + "\n"},
                      TestModeCase{"OlderVersion", 0, -1, 1, Str(hfm::text::kBadVersion) + "\n"},
                      TestModeCase{"Truncated", 10, 0, 1, Str(hfm::text::kTruncated)}),
    RowName());

TEST_F(HfmTest, QuietPrintsNothingOnSuccess) {
  WriteCompressed("x.hfm", Text());
  Write("y", Text());
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-q", "y"}, {"-qt", "x.hfm"}, {"-d", "-q", "x.hfm"}}) {
    SCOPED_TRACE(args.front() + " " + args.back());
    const Result result = Run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(HfmTest, VersionAndHelp) {
  const Result version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("hfm ") + HFM_VERSION + "\n");
  EXPECT_EQ(version.err, "");

  const Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage : hfm [-d | -t] [-o SORTIE]", 0), 0u);
  EXPECT_EQ(help.err, "");
}

TEST_F(HfmTest, UsageErrorsExitWithTwoAndTouchNothing) {
  Write("a", Text());
  Write("b", Text());
  const std::set<std::string> before = Listing();
  for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                {"-x", "a"},
                                                                {"-d", "-t", "a"},
                                                                {"-o", "out", "a", "b"},
                                                                {"-t", "-o", "out", "a"},
                                                                {"a", "-o"},
                                                                {"-"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Result result = Run(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("hfm: ", 0), 0u);
    EXPECT_NE(result.err.find("Usage : hfm"), std::string::npos);
    EXPECT_EQ(Listing(), before);
  }
}

TEST_F(HfmTest, UnwritableStandardOutputIsAFailure) {
  Write("a", Text());
  const Result result = Run({"a"}, "/dev/full");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err, "");
}

}  // namespace
