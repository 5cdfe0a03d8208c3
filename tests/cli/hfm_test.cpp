// SPDX-License-Identifier: MIT
// End-to-end runs of the built hfm: exit status, stdout, stderr and the files
// left in its working directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/texts.h"
#include "codec/format/names.h"
#include "codec/format/split.h"
#include "codec/huffman.h"
#include "codec/messages.h"
#include "codec/status.h"
#include "test_support/temp_dir.h"
#include "tests/cli/hfm_fixture.h"
#include "tests/codec/huffman_test_peer.h"

namespace {

using namespace hfm::cli_testing;  // NOLINT: the fixture's helpers, as if written here

// The tables below compare against the program's own constants, so a reworded message needs no
// change here. The first two reasons come from hfm::text and the third from hfm::cli::text.
constexpr std::string_view kBadExtension = hfm::text::kBadExtensionRefusal;
constexpr std::string_view kBadName = hfm::text::kBadNameRefusal;
constexpr std::string_view kNothingLeft = hfm::cli::text::kNothingLeft;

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

  // A name that ends in .hfm is compressed again only with -f.
  std::vector<std::string> forced = inputs;
  forced.insert(forced.begin(), "-f");
  const Result packed = Run(forced);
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

// One name to decompress and the path where the result must appear. PrintTo makes googletest show
// the row's name rather than a dump of its bytes.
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
  // For the row "/abs.txt.hfm" this gives "abs.txt.hfm", a name that can be written inside the
  // working directory. Path() below then turns it into a real absolute path for the command line,
  // so nothing is created at the root.
  const std::string file = absolute ? fs::relative(row.given, "/").string() : row.given;
  WriteCompressed(file, Text());
  const std::string given = absolute ? Path(file) : row.given;

  const Result result = Run({"-d", given});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, Decompressed(Text().size()) + "\n");
  // An assertion rather than an expectation: without the file there is nothing to read on the next
  // line.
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

// A name that must be refused and the reason expected on standard error.
struct RefusedCase {
  const char* name;
  std::string given;
  std::string_view why;
  friend void PrintTo(const RefusedCase& row, std::ostream* os) { *os << row.name; }
};

class RefusedNameTest : public HfmTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedNameTest, IsRefusedBeforeTheCodec) {
  const RefusedCase& row = GetParam();
  // The relative names get sound compressed data, so the name is the one thing that can cause the
  // refusal. Names that begin with "/" stand at the root of the file system and are not created.
  if (row.given.front() != '/') WriteCompressed(row.given, Text());
  // Taken after the input is written, so that the comparison at the end shows just what the run
  // itself added or removed.
  const std::set<std::string> before = Listing();

  const Result result = Run({"-d", row.given});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  // The whole of standard error is compared, with the name exactly as it was typed: "./.hfm" must
  // not come back as ".hfm".
  EXPECT_EQ(result.err, "hfm: " + row.given + ": " + Str(row.why) + "\n");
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
                      RefusedCase{"FailsBothTests", "/a.HFM", kBadExtension},
                      // Names that pass both tests yet leave nothing to restore into.
                      RefusedCase{"OnlyTheExtension", ".hfm", kNothingLeft},
                      RefusedCase{"OnlyTheExtensionAfterDotSlash", "./.hfm", kNothingLeft},
                      RefusedCase{"OnlyTheExtensionInAFolder", "sub/.hfm", kNothingLeft}),
    RowName());

// `args` is the full command line and `who` the name that the message must begin with. The two
// differ in the row that writes through "link", where the message names the input "x".
struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  std::string who;
  std::string_view why;
  friend void PrintTo(const RefusalCase& row, std::ostream* os) { *os << row.name; }
};

class RefusalTest : public HfmTest, public ::testing::WithParamInterface<RefusalCase> {};

// Folders and an output that is the input: exit 2, why, and nothing touched.
TEST_P(RefusalTest, SaysWhyAndTouchesNothing) {
  const RefusalCase& row = GetParam();
  // Every row starts from the same tree: a plain file, a compressed one, a folder with the
  // extension and one without, and a link to the plain file.
  Write("x", Text());
  WriteCompressed("x.hfm", Text());
  fs::create_directories(Path("sub"));
  fs::create_directories(Path("sub.hfm"));
  // The target is relative, so it is resolved from the folder that holds the link. Writing to
  // "link" would thus overwrite "x", which is what the OutputIsTheInputThroughALink row tries to
  // do with -f.
  fs::create_symlink("x", Path("link"));
  const std::set<std::string> before = Listing();
  // The listing holds names alone, so an input overwritten in place would not show in it. The
  // contents are kept here and compared at the end.
  const Bytes packed = Read("x.hfm");

  const Result result = Run(row.args);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "hfm: " + row.who + ": " + Str(row.why) + "\n");
  EXPECT_EQ(Listing(), before);
  EXPECT_EQ(Read("x"), Text());
  EXPECT_EQ(Read("x.hfm"), packed);
}

constexpr std::string_view kFolder = hfm::cli::text::kFolder;
constexpr std::string_view kOutputIsInput = hfm::cli::text::kOutputIsInput;

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(
        RefusalCase{"CompressAFolder", {"sub"}, "sub", kFolder},
        RefusalCase{"DecompressAFolder", {"-d", "sub.hfm"}, "sub.hfm", kFolder},
        RefusalCase{"TestAFolder", {"-t", "sub.hfm"}, "sub.hfm", kFolder},
        RefusalCase{"ListAFolder", {"-l", "sub"}, "sub", kFolder},
        RefusalCase{"OutputIsTheInput", {"-o", "x", "x"}, "x", kOutputIsInput},
        RefusalCase{"ForcedOutputIsTheInput", {"-f", "-o", "x", "x"}, "x", kOutputIsInput},
        RefusalCase{"OutputIsTheInputThroughALink", {"-f", "-o", "link", "x"}, "x", kOutputIsInput},
        RefusalCase{"DecompressedOutputIsTheInput",
                    {"-d", "-f", "-o", "x.hfm", "x.hfm"},
                    "x.hfm",
                    kOutputIsInput}),
    RowName());

// The refused name comes first, to show that the run goes on to the next file and still ends with
// 2. "bad.txt" does not exist, yet the message speaks of its extension: the name is judged before
// the file is opened.
TEST_F(HfmTest, RefusedNameDoesNotStopTheOtherFiles) {
  WriteCompressed("good.hfm", Text());
  const Result result = Run({"-d", "bad.txt", "good.hfm"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "hfm: bad.txt: " + Str(kBadExtension) + "\n");
  EXPECT_EQ(result.out, Decompressed(Text().size()) + "\n");
  EXPECT_EQ(Read("good"), Text());
}

struct StoredNameCase {
  const char* name;
  std::string stored;
  std::string_view why;  // empty: restored under the stored name
  bool empty = false;    // no name stored at all
  friend void PrintTo(const StoredNameCase& row, std::ostream* os) { *os << row.name; }
};

class StoredNameTest : public HfmTest, public ::testing::WithParamInterface<StoredNameCase> {};

// -N restores under the name in the header, in the compressed file's folder,
// when it is a plain name; any other is refused before the codec, whatever
// it would reach.
TEST_P(StoredNameTest, RestoresUnderAPlainNameOnly) {
  const StoredNameCase& row = GetParam();
  fs::create_directories(Path("sub"));
  const std::string original = capture_.File("original");
  WriteFile(original, Text());
  THuffman codec;
  codec.SetStoredName(row.stored);
  ASSERT_TRUE(codec.Compress(original, Path("sub/x.hfm"))) << codec.GetResultMessage();
  const std::set<std::string> before = Listing();

  const Result result = Run({"-d", "-N", "sub/x.hfm"});
  if (row.why.empty() && !row.empty) {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Read("sub/" + row.stored), Text());
    return;
  }
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  const std::string reason = row.empty
                                 ? Str(hfm::cli::text::kNoStoredName)
                                 : Str(hfm::cli::text::kStoredNameIs) + hfm::Escaped(row.stored) +
                                       Str(hfm::cli::text::kStoredNameNotPlain) + Str(row.why) +
                                       Str(hfm::cli::text::kStoredNameEnd);
  EXPECT_EQ(result.err, "hfm: sub/x.hfm: " + reason + "\n");
  EXPECT_EQ(Listing(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Names, StoredNameTest,
    ::testing::Values(StoredNameCase{"Plain", "notes.txt", ""},
                      StoredNameCase{"PlainWithDots", "v1.2.tar", ""},
                      StoredNameCase{"Folders", "../x", hfm::cli::text::kHasSlash},
                      StoredNameCase{"Absolute", "/etc/passwd", hfm::cli::text::kHasSlash},
                      StoredNameCase{"Parent", "..", hfm::cli::text::kHasDotDot},
                      StoredNameCase{"Here", ".", hfm::cli::text::kHasDotDot},
                      StoredNameCase{"DotsInside", "a..b", hfm::cli::text::kHasDotDot},
                      StoredNameCase{"Newline", "a\nb", hfm::cli::text::kHasControl},
                      StoredNameCase{"Escape", "\x1b[2J", hfm::cli::text::kHasControl},
                      StoredNameCase{"Delete", "a\x7f", hfm::cli::text::kHasControl},
                      StoredNameCase{"Nothing", "", "", true}),
    RowName());

TEST_F(HfmTest, OutputOptionWritesThereAndSkipsTheNameTests) {
  Write("in.txt", Text());
  const Result packed = Run({"-o", "packed.bin", "in.txt"});
  EXPECT_EQ(packed.status, 0) << packed.err;
  // rfind with position 0 can match only at the start, so this is a "begins with" test. The blank
  // after the name makes sure that the whole path was printed and not a longer one.
  EXPECT_EQ(packed.out.rfind("packed.bin ", 0), 0u) << packed.out;
  EXPECT_FALSE(Exists("in.txt.hfm"));

  // packed.bin would be refused by name; with -o there is nothing to protect.
  const Result restored = Run({"-d", "-o", "back.txt", "packed.bin"});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.out, Decompressed(Text().size()) + "\n");
  EXPECT_EQ(Read("back.txt"), Text());
  // "packed" is what dropping the last extension of packed.bin would give. With -o nothing may be
  // written there.
  EXPECT_FALSE(Exists("packed"));
}

// A command line whose output already exists. `input` and `output` are spelled as the refusal must
// quote them, and `decompress` tells whether the input has to be prepared as compressed data.
struct ExistingCase {
  const char* name;
  std::vector<std::string> args;  // without -f
  std::string input;
  std::string output;
  bool decompress;
  friend void PrintTo(const ExistingCase& row, std::ostream* os) { *os << row.name; }
};

// Each row runs twice on the same files, first without -f and then with it, so the second run also
// shows that the refusal left the input usable.
class ExistingOutputTest : public HfmTest, public ::testing::WithParamInterface<ExistingCase> {};

TEST_P(ExistingOutputTest, IsKeptWithoutForceAndReplacedWithIt) {
  const ExistingCase& row = GetParam();
  if (row.decompress) {
    WriteCompressed(row.input, Text());
  } else {
    Write(row.input, Text());
  }
  // A short marker that neither a compression nor a decompression of Text() yields, so any write
  // to the output can be told from its being kept.
  const Bytes precious = ToBytes("précieux");
  Write(row.output, precious);
  const std::set<std::string> before = Listing();

  const Result refused = Run(row.args);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "hfm: " + row.input + ": le fichier de sortie « " + row.output +
                             " » existe déjà (-f pour le remplacer)\n");
  EXPECT_EQ(Read(row.output), precious);
  // The same names as before: the refused run left no partial file next to the output.
  EXPECT_EQ(Listing(), before);

  std::vector<std::string> forced = row.args;
  // For the Decompression row this turns "-d a.txt.hfm" into "-f -d a.txt.hfm". Going in front
  // keeps -o next to its argument.
  forced.insert(forced.begin(), "-f");
  const Result replaced = Run(forced);
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(replaced.err, "");
  if (row.decompress) {
    EXPECT_EQ(Read(row.output), Text());
  } else {
    // The exact compressed bytes are not spelled out in this test, so it is enough that the marker
    // is gone. Decompression has a known result and is compared in full.
    EXPECT_NE(Read(row.output), precious);
  }
  EXPECT_TRUE(Exists(row.input)) << "the input is kept";
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ExistingOutputTest,
    ::testing::Values(
        ExistingCase{"Compression", {"a.txt"}, "a.txt", "a.txt.hfm", false},
        ExistingCase{"Decompression", {"-d", "a.txt.hfm"}, "a.txt.hfm", "a.txt", true},
        ExistingCase{"KeepIsAccepted", {"-k", "a.txt"}, "a.txt", "a.txt.hfm", false},
        ExistingCase{"OutputOption", {"-o", "out", "in"}, "in", "out", false},
        ExistingCase{
            "OutputOptionDecompressing", {"-d", "-o", "out", "in.hfm"}, "in.hfm", "out", true}),
    RowName());

// A command line on which the codec fails for at least one file. `err` is the complete standard
// error, while `out_begins` is just the start of standard output, empty when nothing may be
// printed.
struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  std::string err;
  std::string out_begins;  // success lines of the other files
  friend void PrintTo(const FailureCase& row, std::ostream* os) { *os << row.name; }
};

class CodecFailureTest : public HfmTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CodecFailureTest, ExitsWithOneAndSaysWhyOnStandardError) {
  const FailureCase& row = GetParam();
  // The files that the rows name: "empty" has no byte to compress and "good" compresses without
  // trouble. The names with "missing" are deliberately not created.
  Write("empty", {});
  Write("good", Text());
  WriteCompressed(".hfm", Text());
  WriteCompressed("sub/.hfm", Text());
  const Result result = Run(row.args);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, row.err);
  EXPECT_EQ(result.out.rfind(row.out_begins, 0), 0u) << result.out;
  // Each string begins with the empty string, so the check above accepts any output for such a
  // row. This one demands that there be none.
  if (row.out_begins.empty()) {
    EXPECT_EQ(result.out, "");
  }
}

// Built once as std::string so that the rows can join them with +. The listing test further down
// uses them as well.
const std::string kCannotOpen = Str(hfm::text::kOpenInputFailed);
// The system's reason follows the codec's text.
const std::string kNoSuchFile = " (fichier ou dossier inexistant)";
const std::string kEmpty = Str(hfm::text::kEmptyInput);

INSTANTIATE_TEST_SUITE_P(
    Failures, CodecFailureTest,
    ::testing::Values(FailureCase{"MissingFile",
                                  {"missing.txt"},
                                  "hfm: missing.txt: " + kCannotOpen + kNoSuchFile + "\n",
                                  ""},
                      FailureCase{"MissingCompressedFile",
                                  {"-d", "missing.hfm"},
                                  "hfm: missing.hfm: " + kCannotOpen + kNoSuchFile + "\n",
                                  ""},
                      FailureCase{"EmptyFile", {"empty"}, "hfm: empty: " + kEmpty + "\n", ""},
                      FailureCase{"QuietStillReportsFailures",
                                  {"-q", "good", "empty"},
                                  "hfm: empty: " + kEmpty + "\n",
                                  ""},
                      FailureCase{"FailureAmongSuccesses",
                                  {"missing", "good"},
                                  "hfm: missing: " + kCannotOpen + kNoSuchFile + "\n",
                                  "good.hfm "},
                      FailureCase{"NameWithControlCharacters",
                                  {"a\nb\x1b\\"},
                                  "hfm: a\\nb\\x1b\\\\: " + kCannotOpen + kNoSuchFile + "\n",
                                  ""},
                      // The output is named, not the input; no blank doubled
                      // before the reason.
                      FailureCase{"OutputCannotBeWritten",
                                  {"-f", "-o", "/dev/full", "good"},
                                  "hfm: /dev/full: Problème d'écriture du fichier de sortie (plus "
                                  "de place sur le disque)\n",
                                  ""}),
    RowName());

// The worked example of the format: "abracadabra" in a file named "abra".
Bytes Abracadabra() {
  // Numbers are little-endian. Bytes 0-1 give HeaderSize, 30; bytes 2-3 the version, 16; bytes 4-7
  // the original size, 11; byte 8 the name's length, 4, followed by "abra". SymbolCount, 5, is at
  // offset 13. The records start at 15, three bytes each: value, code length in bits, code aligned
  // to the left. They give a = 0, b = 10, c = 1101, d = 1100 and r = 111.
  return {0x1E, 0x00, 0x10, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x04, 0x61, 0x62,
          0x72, 0x61, 0x05, 0x00, 0x61, 0x01, 0x00, 0x62, 0x02, 0x80, 0x63,
          0x04, 0xD0, 0x64, 0x04, 0xC0, 0x72, 0x03, 0xE0, 0x5D, 0xAC, 0x5C};
}

// The example with `bytes` put before the stream and HeaderSize moved past
// them; `symbol_count` replaces its SymbolCount.
Bytes AbracadabraWithRecords(const Bytes& bytes, std::uint8_t symbol_count) {
  Bytes file = Abracadabra();
  file.insert(file.begin() + 30, bytes.begin(), bytes.end());
  // One byte of HeaderSize is enough: a three-byte record gives 33. `bytes` must stay under 226
  // bytes, or the sum would no longer fit in it.
  file[0] = static_cast<std::uint8_t>(30 + bytes.size());
  // With 5 the added record contradicts the count; with 6 the count agrees, and the row gets as
  // far as the checks on the records themselves.
  file[13] = symbol_count;
  return file;
}

// The bytes of a file, damaged or not, and what -t must say about it. An empty `err_begins` asks
// for an empty standard error.
struct TestModeCase {
  const char* name;
  Bytes file;
  int status;
  std::string out;
  std::string err_begins;  // after "hfm: x.hfm: "
  friend void PrintTo(const TestModeCase& row, std::ostream* os) { *os << row.name; }
};

class TestModeTest : public HfmTest, public ::testing::WithParamInterface<TestModeCase> {};

// Test mode must leave both the folder and the tested file as they were, so the names are compared
// first and then the bytes.
TEST_P(TestModeTest, DecodesChecksAndWritesNothing) {
  const TestModeCase& row = GetParam();
  Write("x.hfm", row.file);
  const std::set<std::string> before = Listing();

  const Result result = Run({"-t", "x.hfm"});
  EXPECT_EQ(result.status, row.status);
  EXPECT_EQ(result.out, row.out);
  if (row.err_begins.empty()) {
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_EQ(result.err.rfind("hfm: x.hfm: " + row.err_begins, 0), 0u) << result.err;
    // A row may give just the beginning of the message, so the count of line ends makes sure that
    // a single line was printed, with no second error after it.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  }
  EXPECT_EQ(Listing(), before);
  EXPECT_EQ(Read("x.hfm"), row.file);
}

// `bytes` is taken by value, so the caller's data stays as it was. `at` is not checked and must
// lie inside the vector. The rows use it for single-byte damage, such as 15 in the version at
// offset 2.
Bytes With(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}
// Joins whole files end to end, which is how the listing table builds a file with two members.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Drops `count` bytes from the end. `count` must not exceed the size, since the unsigned
// subtraction would wrap. From the 33-byte example, 2 leaves the header and one stream byte, 3
// leaves the header alone, and 10 cuts into the records.
Bytes Cut(Bytes bytes, std::size_t count) {
  bytes.resize(bytes.size() - count);
  return bytes;
}
// One more byte makes the example 34 bytes long while its stream still ends at 33, the two numbers
// that the ByteAppended row expects in the message.
Bytes Appended(Bytes bytes, std::uint8_t value) {
  bytes.push_back(value);
  return bytes;
}
// Exchanges the records of a and b, at offsets 15 to 20. Both are three bytes long, so no size or
// count changes and each value keeps its code: the order is the one thing wrong.
Bytes OutOfOrder() {
  Bytes file = Abracadabra();
  const Bytes swapped = {0x62, 0x02, 0x80, 0x61, 0x01, 0x00};
  std::copy(swapped.begin(), swapped.end(), file.begin() + 15);
  return file;
}

// c's code 1101 stretched to 17 bits by zeros (a record of four bytes), and
// the stream written with it: 36 code bits.
Bytes SeventeenBitCode() {
  // c's record starts at offset 21, so its length is byte 22 and its code begins at 23. The byte
  // inserted at 24 moves the end of the header from 30 to 31.
  Bytes file = Abracadabra();
  file[0] = 31;
  file[22] = 17;
  file.insert(file.begin() + 24, 0x00);
  // Cuts off the old stream, which starts right after the lengthened header. The five bytes that
  // replace it hold 40 bits: 36 of code and four zeros of padding, so the padding gives no other
  // reason to refuse the file.
  file.resize(31);
  file.insert(file.end(), {0x5D, 0xA0, 0x00, 0x62, 0xE0});
  return file;
}

// The French beginning shared by the damage messages of test mode. It is not hfm::text::kDamaged,
// the text that the listing table uses under its qualified name.
const std::string kDamaged = "fichier compressé endommagé : ";
// Built from kDamaged, so it must stay below it: the dynamic initialisation of these strings runs
// in the order of their definitions in the file.
const std::string kNotACode = kDamaged + "la table des codes n'est pas un code de Huffman valide\n";

// Every damaged row restores its bytes all the same ("abracadabra" but the last).
INSTANTIATE_TEST_SUITE_P(
    Files, TestModeTest,
    ::testing::Values(
        TestModeCase{"Sound", Abracadabra(), 0, Decompressed(11) + "\n", ""},
        TestModeCase{"OlderVersion", With(Abracadabra(), 2, 15), 1, "",
                     Str(hfm::text::kBadVersion)},
        TestModeCase{"Truncated", Cut(Abracadabra(), 2), 1, "", Str(hfm::text::kTruncated)},
        TestModeCase{"ByteAppended", Appended(Abracadabra(), 0), 1, "",
                     kDamaged + "le fichier fait 34 octets alors que son flux finit à 33\n"},
        TestModeCase{"PaddingBitSet", With(Abracadabra(), 32, 0x5D), 1, "",
                     kDamaged + "des bits non nuls suivent le dernier code\n"},
        TestModeCase{"RecordNotCounted", AbracadabraWithRecords({0x7A, 0x04, 0xF0}, 5), 1, "",
                     kDamaged + "l'entête annonce 5 codes mais en contient 6\n"},
        TestModeCase{"HeaderSizePastTheRecords", AbracadabraWithRecords({0x00, 0x09, 0x00}, 5), 1,
                     "", kDamaged + "l'entête annonce 33 octets mais ses codes finissent à 30\n"},
        TestModeCase{
            "RecordsOutOfOrder", OutOfOrder(), 1, "",
            kDamaged + "les codes de l'entête ne suivent pas l'ordre croissant des octets\n"},
        TestModeCase{
            "ValueListedTwice", AbracadabraWithRecords({0x72, 0x03, 0xE0}, 6), 1, "",
            kDamaged + "les codes de l'entête ne suivent pas l'ordre croissant des octets\n"},
        // z's code 11 begins r's 111: decoding keeps r.
        TestModeCase{"CodeBeginsAnother", AbracadabraWithRecords({0x7A, 0x02, 0xC0}, 6), 1, "",
                     kNotACode},
        TestModeCase{"CodeOf17Bits", SeventeenBitCode(), 1, "", kNotACode},
        // a's code 0 with a 1 after it in its record: decoding reads one bit.
        TestModeCase{"BitsPastTheCode", With(Abracadabra(), 17, 0x40), 1, "", kNotACode},
        // Eight a's, their lone code 0 once written as a 1, which the walk
        // restores as an a too.
        TestModeCase{"LoneValueWithAOneBit",
                     {0x13, 0x00, 0x10, 0x00, 0x08, 0x00, 0x00, 0x00, 0x05, 0x61, 0x2E,
                      0x74, 0x78, 0x74, 0x01, 0x00, 0x61, 0x01, 0x00, 0x10, 0x00},
                     1,
                     "",
                     kDamaged + "le flux d'une valeur unique contient des bits non nuls\n"}),
    RowName());

// The table above feeds files made by hand to the strict checks of -t; this test makes sure that
// the same checks accept real output.
TEST_F(HfmTest, TestModePassesWhatCompressionWrites) {
  // A lone value, codes of 9 bits and more, and a stream ending on a byte.
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"lone", Bytes(4096, 'a')},
      {"random", RandomBytes(100000, 5)},
      {"eight_bits", Bytes{'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b'}},
      {"text", Text()},
  };
  // In "eight_bits" two values take one bit each, so eight of them fill exactly one byte and no
  // padding bit is left. "lone" has a single value, and "random" spreads over enough values to
  // need long codes.
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    WriteCompressed(name + ".hfm", bytes);
    const Result result = Run({"-t", name + ".hfm"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, Decompressed(bytes.size()) + "\n");
  }
}

// A 1 bit in a lone value's stream restores the value, as the classic walk
// reads it: a classic file restores, and only -t tells it; a checked member,
// whose hashes still match, is damaged. In any piece of the stream.
TEST_F(HfmTest, AOneBitInALoneValuesLongStream) {
  const Bytes lone(std::size_t{20} << 20, 'a');  // 2.5 MiB of stream, read in pieces
  Write("lone", lone);
  ASSERT_EQ(Run({"-q", "lone"}).status, 0);
  WriteCompressed("classic.hfm", lone);
  for (const std::string name : {"classic.hfm", "lone.hfm"}) {
    const Bytes written = Read(name);
    const std::size_t header = written[0] | written[1] << 8;
    EXPECT_EQ(Run({"-t", name}).status, 0) << name;  // a trailer is no part of the stream
    for (const std::size_t at : {header, header + (std::size_t{2} << 20)}) {
      SCOPED_TRACE(name + " at " + std::to_string(at));
      Write("x.hfm", With(written, at, 0x01));
      const Result tested = Run({"-t", "x.hfm"});
      EXPECT_EQ(tested.status, 1);
      const Result restored = Run({"-d", "-o", "x", "x.hfm"});
      if (name == "classic.hfm") {
        EXPECT_EQ(tested.err, "hfm: x.hfm: " + kDamaged +
                                  "le flux d'une valeur unique contient des bits non nuls\n");
        EXPECT_EQ(restored.status, 0) << restored.err;
        EXPECT_EQ(Read("x"), lone);
        fs::remove(Path("x"));
      } else {
        EXPECT_EQ(tested.err, "hfm: x.hfm: " + std::string(hfm::text::kDamaged) + "\n");
        EXPECT_EQ(restored.status, 1);
        EXPECT_FALSE(fs::exists(Path("x")));
      }
    }
  }
}

// `out_line` holds the rows printed under the heading, more than one when the file has several
// members. When it is empty, not even the heading may appear.
struct ListCase {
  const char* name;
  Bytes file;
  int status;
  std::string out_line;  // after the heading
  std::string err;
  friend void PrintTo(const ListCase& row, std::ostream* os) { *os << row.name; }
};

class ListTest : public HfmTest, public ::testing::WithParamInterface<ListCase> {};

// The whole output is compared, so the widths of the columns are part of what is checked.
TEST_P(ListTest, ListsEachMember) {
  const ListCase& row = GetParam();
  Write("x.hfm", row.file);
  const Result result = Run({"-l", "x.hfm"});
  EXPECT_EQ(result.status, row.status);
  EXPECT_EQ(result.err, row.err);
  EXPECT_EQ(result.out, row.out_line.empty()
                            ? ""
                            : "   compressé     original   taux  contrôle  nom\n" + row.out_line);
}

// abracadabra with its integrity trailer.
Bytes CheckedAbracadabra() {
  // The trailer adds 40 bytes to the 33 of the example, which is why the rows list it with 73
  // compressed bytes and "oui" in the check column.
  Bytes file = Abracadabra();
  const Bytes trailer = {0x5A, 0x45, 0x01, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x21, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x99, 0x52, 0x9D, 0xF3,
                         0xD2, 0xC3, 0xD0, 0x8F, 0x4B, 0x7E, 0xBD, 0xCF, 0x3B, 0xD1,
                         0x1A, 0x54, 0x11, 0x8B, 0xF6, 0x84, 0xEE, 0x69, 0xEF, 0x65};
  file.insert(file.end(), trailer.begin(), trailer.end());
  return file;
}

// The ratio is the share saved, negative when the file grew: 33 bytes for 11 give 1 - 3 = -200 %,
// and 73 for 11 give -563.6, shown as -563 and so cut towards zero. Offset 50 in the Damaged row
// is 17 bytes into the trailer, past the stream, and offset 10 in NameWithNewline is the second
// letter of the stored name.
INSTANTIATE_TEST_SUITE_P(
    Files, ListTest,
    ::testing::Values(ListCase{"Sound", Abracadabra(), 0,
                               "          33           11 -200 %  non       abra\n", ""},
                      ListCase{"Checked", CheckedAbracadabra(), 0,
                               "          73           11 -563 %  oui       abra\n", ""},
                      ListCase{"Members", Cat({CheckedAbracadabra(), Abracadabra()}), 0,
                               "          73           11 -563 %  oui       abra\n"
                               "          33           11 -200 %  non       abra\n",
                               ""},
                      // The members' ends are found by decoding: a missing
                      // stream shows.
                      ListCase{"StreamMissing", Cut(Abracadabra(), 3), 1, "",
                               "hfm: x.hfm: " + Str(hfm::text::kTruncated) + "0" +
                                   Str(hfm::text::kRestoredOutOf) + "11\n"},
                      ListCase{"Damaged", With(CheckedAbracadabra(), 50, 0x00), 1, "",
                               "hfm: x.hfm: " + Str(hfm::text::kDamaged) + "\n"},
                      ListCase{"NameWithNewline", With(Abracadabra(), 10, '\n'), 0,
                               "          33           11 -200 %  non       a\\nra\n", ""},
                      ListCase{"HeaderCut", Cut(Abracadabra(), 10), 1, "",
                               "hfm: x.hfm: " + Str(hfm::text::kBadHeader) + "\n"},
                      ListCase{"OlderVersion", With(Abracadabra(), 2, 15), 1, "",
                               "hfm: x.hfm: " + Str(hfm::text::kBadVersion) + "\n"}),
    RowName());

// The missing file stands between two good ones: it must give an error and status 1 without
// leaving a row or stopping the listing.
TEST_F(HfmTest, ListingShowsTheOriginalSizeOfEachFile) {
  WriteCompressed("one.hfm", RandomBytes(5000, 1));
  WriteCompressed("two.hfm", Text());
  const Result result = Run({"-l", "one.hfm", "missing.hfm", "two.hfm"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "hfm: missing.hfm: " + kCannotOpen + kNoSuchFile + "\n");
  std::istringstream lines(result.out);
  std::string heading;
  // The heading is read once. Since the numbers that follow are read without skipping anything, a
  // heading repeated for each file would make the extraction fail.
  std::getline(lines, heading);
  for (const std::size_t size : {std::size_t{5000}, Text().size()}) {
    std::uint64_t packed = 0;
    std::uint64_t original = 0;
    std::string ratio;
    std::string percent;
    std::string checked;
    std::string name;
    // Extraction splits at blanks, so the ratio and its % sign arrive as two words. The last word
    // is the name stored in the file, "original", and not the path one.hfm or two.hfm.
    lines >> packed >> original >> ratio >> percent >> checked >> name;
    EXPECT_EQ(original, size);
    EXPECT_EQ(name, "original");
  }
}

TEST_F(HfmTest, QuietPrintsNothingOnSuccess) {
  WriteCompressed("x.hfm", Text());
  Write("y", Text());
  // The three runs share one folder and none meets the output of another: the first writes y.hfm,
  // the second nothing, the third x. A further row that writes one of these names would be refused
  // without -f.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-q", "y"}, {"-qt", "x.hfm"}, {"-d", "-q", "x.hfm"}}) {
    SCOPED_TRACE(args.front() + " " + args.back());
    const Result result = Run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
}

// Help that was asked for goes to standard output with status 0. The test below expects the same
// usage text on standard error, with status 2, after a wrong command line.
TEST_F(HfmTest, VersionAndHelp) {
  const Result version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("hfm ") + HFM_VERSION + "\n");
  EXPECT_EQ(version.err, "");

  const Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage : hfm [-d | -t | -l] [-c | -o SORTIE]", 0), 0u);
  EXPECT_EQ(help.err, "");
}

// Whether `text` names `option` as a word of its own: not inside a longer
// option (-n in --no-name) or a word.
bool Names(const std::string& text, const std::string& option) {
  const auto part_of_a_word = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  };
  for (std::size_t at = text.find(option); at != std::string::npos;
       at = text.find(option, at + 1)) {
    const std::size_t end = at + option.size();
    if ((at == 0 || !part_of_a_word(text[at - 1])) &&
        (end == text.size() || !part_of_a_word(text[end]))) {
      return true;
    }
  }
  return false;
}

// The README, --help and the manual page name every option, and the other
// names hfm answers to.
TEST_F(HfmTest, EveryOptionIsDocumented) {
  const Result help = Run({"--help"});
  ASSERT_EQ(help.status, 0);
  std::string manual = ReadString(ZEP_SOURCE_DIR "/cli/hfm.1");
  for (std::size_t at = manual.find("\\-"); at != std::string::npos; at = manual.find("\\-", at)) {
    manual.erase(at, 1);
  }
  const std::string readme = ReadString(ZEP_SOURCE_DIR "/README.md");
  for (const std::string option :
       {"-z",         "--compress",  "-d",        "--decompress", "--uncompress",
        "-t",         "--test",      "-l",        "--list",       "-c",
        "--stdout",   "--to-stdout", "-o",        "--output",     "-f",
        "--force",    "-k",          "--keep",    "--rm",         "-q",
        "--quiet",    "-v",          "--verbose", "-r",           "--recursive",
        "-T",         "--threads",   "-S",        "--suffix",     "-n",
        "--no-name",  "-N",          "--name",    "--progress",   "--no-progress",
        "--no-check", "-1",          "-9",        "--fast",       "--best",
        "-h",         "--help",      "-V",        "--version",    "--",
        "hfmcat",     "unhfm",       "--sparse",  "--no-sparse",  "--synchronous"}) {
    SCOPED_TRACE(option);
    EXPECT_TRUE(Names(help.out, option)) << "--help";
    EXPECT_TRUE(Names(manual, option)) << "hfm.1";
    EXPECT_TRUE(Names(readme, option)) << "README.md";
  }
}

TEST_F(HfmTest, UsageErrorsExitWithTwoAndTouchNothing) {
  Write("a", Text());
  Write("b", Text());
  const std::set<std::string> before = Listing();
  for (const auto& args : std::vector<std::vector<std::string>>{{"-x", "a"},
                                                                {"-d", "-t", "a"},
                                                                {"-S", "", "a"},
                                                                {"--no", "a"},
                                                                {"-T", "x", "a"},
                                                                {"-t", "-o", "out", "a"},
                                                                {"a", "-o"},
                                                                {"-c", "-o", "out", "a"},
                                                                {"-l", "-d", "a"},
                                                                {"-t", "-c", "a"},
                                                                {"-", "a", "-"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Result result = Run(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("hfm: ", 0), 0u);
    EXPECT_NE(result.err.find("Usage : hfm"), std::string::npos);
    EXPECT_EQ(Listing(), before);
  }
}

// The status tells how the operations went: a success line that cannot be
// printed changes nothing, data (a listing, -c) that cannot be written fails.
TEST_F(HfmTest, UnwritableStandardOutputFailsOnlyForData) {
  // The commands go through sh because the cases depend on redirections: /dev/full accepts the
  // open and fails the writes, while >&- starts hfm with no standard output at all.
  struct Case {
    const char* name;
    std::string command;  // run by sh in the working directory
    int status;
    bool written;  // a.hfm is there afterwards
  };
  const std::string hfm = kHfm;
  const Case cases[] = {
      {"SuccessLineToAFullDevice", hfm + " a > /dev/full", 0, true},
      {"SuccessLineToAClosedOutput", hfm + " a >&-", 0, true},
      {"ListingToAFullDevice", hfm + " -l b.hfm > /dev/full", 1, false},
      {"DataToAClosedOutput", hfm + " -c a >&-", 1, false},
      {"HelpToAFullDevice", hfm + " --help > /dev/full", 1, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Write("a", Text());
    WriteCompressed("b.hfm", Text());
    const Result result = Run(Spawn{{"-c", row.command}, "/dev/null", {}, "sh"});
    EXPECT_EQ(result.status, row.status) << result.err;
    // Both directions are checked: a failure must say something, and a success line that could not
    // be printed must not even cause a warning.
    EXPECT_EQ(result.err.empty(), row.status == 0) << result.err;
    EXPECT_EQ(Exists("a.hfm"), row.written);
    // The next row needs a free output name, as an existing a.hfm would be refused with status 2.
    // Removing a file that is not there is no error.
    fs::remove(Path("a.hfm"));
  }
}

// A pair of command lines that must undo each other through standard streams. `piped` feeds both
// of them from a FIFO instead of a regular file.
struct StreamCase {
  const char* name;
  std::vector<std::string> compress;  // read `in` or standard input
  std::vector<std::string> decompress;
  bool piped;
  friend void PrintTo(const StreamCase& row, std::ostream* os) { *os << row.name; }
};

class StreamTest : public HfmTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamTest, RoundTripsThroughStandardStreamsAndCreatesNoFile) {
  const StreamCase& row = GetParam();
  const Bytes original = RandomBytes(300000, 9);
  Write("in", original);
  const std::set<std::string> before = Listing();
  // The results go to the capture folder, apart from the working directory, so the listing can
  // show that hfm created nothing of its own there.
  const std::string packed = capture_.File("packed");
  const std::string restored = capture_.File("restored");
  const auto run = [&](const std::vector<std::string>& args, const std::string& in,
                       const std::string& out) {
    if (!row.piped) return Run(Spawn{args, in, out});
    // Declared before the pipe so that it is destroyed after it: the writer thread reads these
    // bytes until its join.
    const Bytes bytes = ReadFile(in);
    const PipedInput pipe(capture_.File("fifo"), bytes);
    const Result result = Run(Spawn{args, capture_.File("fifo"), out});
    // The helper runs twice in each test with the same FIFO name, and the second mkfifo needs the
    // name to be free.
    fs::remove(capture_.File("fifo"));
    return result;
  };

  const Result compressed = run(row.compress, Path("in"), packed);
  EXPECT_EQ(compressed.status, 0) << compressed.err;
  // Data on standard output goes without a word.
  EXPECT_EQ(compressed.err, "");
  const Bytes header = ReadFile(packed);
  ASSERT_GT(header.size(), 9u);
  // The input is a named file only when "in" is among the arguments. Its two letters then give a
  // stored name length of 2; standard input has no name to store, hence 0.
  const bool from_stdin =
      std::find(row.compress.begin(), row.compress.end(), "in") == row.compress.end();
  EXPECT_EQ(header[8], from_stdin ? 0 : 2) << "stored name length";

  const Result decompressed = run(row.decompress, packed, restored);
  EXPECT_EQ(decompressed.status, 0) << decompressed.err;
  EXPECT_EQ(decompressed.err, "");
  EXPECT_EQ(ReadFile(restored), original);
  EXPECT_EQ(Listing(), before);
  EXPECT_FALSE(TemporariesLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamTest,
    ::testing::Values(StreamCase{"NoFile", {}, {"-d"}, false},
                      StreamCase{"NoFilePiped", {}, {"-d"}, true},
                      StreamCase{"Dash", {"-"}, {"-d", "-"}, false},
                      StreamCase{"ToStdoutPiped", {"-c"}, {"-d", "-c"}, true},
                      StreamCase{"FileToStdout", {"-c", "in"}, {"-dc"}, false},
                      StreamCase{"OutputDash", {"-o", "-", "in"}, {"-d", "-o", "-"}, true},
                      StreamCase{
                          "OutputDevStdout", {"-o", "/dev/stdout"}, {"-do/dev/stdout"}, true}),
    RowName());

// Decompression reads a pipe as it comes, without its size: whatever the
// bytes, the outcome is the one the same bytes give from a file.
struct PipedDecompressionCase {
  const char* name;
  Bytes (*original)();
  void (*damage)(Bytes& packed);
  int status;
  friend void PrintTo(const PipedDecompressionCase& row, std::ostream* os) { *os << row.name; }
};

class PipedDecompressionTest : public HfmTest,
                               public ::testing::WithParamInterface<PipedDecompressionCase> {};

TEST_P(PipedDecompressionTest, EndsAsFromAFile) {
  const PipedDecompressionCase& row = GetParam();
  WriteCompressed("x.hfm", row.original());
  Bytes packed = Read("x.hfm");
  row.damage(packed);
  // The damaged bytes are written back, so the file and the pipe carry exactly the same data.
  Write("x.hfm", packed);
  const Result from_file = Run(Spawn{{"-dc"}, Path("x.hfm"), capture_.File("file_out")});
  Result from_pipe;
  {
    const PipedInput pipe(capture_.File("fifo"), packed);
    from_pipe = Run(Spawn{{"-dc"}, capture_.File("fifo"), capture_.File("pipe_out")});
  }
  // The run from the file is held to the status of the row, and the run from the pipe to the run
  // from the file: same status, same message, and the same bytes on standard output even when the
  // run fails part of the way.
  EXPECT_EQ(from_file.status, row.status) << from_file.err;
  EXPECT_EQ(from_pipe.status, from_file.status);
  EXPECT_EQ(from_pipe.err, from_file.err);
  EXPECT_EQ(ReadFile(capture_.File("pipe_out")), ReadFile(capture_.File("file_out")));
}

// Past the first piece that decompression reads, so that a pipe's end is
// not known with its header.
Bytes SeveralPieces() { return RandomBytes(3u << 19, 21); }
// One value: each stream bit restores a byte, whatever it holds.
Bytes OneValue() { return Bytes(24u << 20, 'a'); }
// Small data for the rows that damage the header or empty the file.
Bytes Short() { return Text(); }

// OneValue needs one bit per byte, so its 24 MiB become a stream of 3 MiB, and cutting the file to
// 2 MiB loses about a third of it. BytesAppended expects success: -dc accepts what follows the
// stream here, in contrast with -t, which refuses an appended byte.
INSTANTIATE_TEST_SUITE_P(
    Damage, PipedDecompressionTest,
    ::testing::Values(
        PipedDecompressionCase{"Sound", SeveralPieces, [](Bytes&) {}, 0},
        PipedDecompressionCase{"BytesAppended", SeveralPieces,
                               [](Bytes& p) { p.insert(p.end(), 5000, 0xA5); }, 0},
        PipedDecompressionCase{"TruncatedStream", SeveralPieces,
                               [](Bytes& p) { p.resize(p.size() - 300000); }, 1},
        PipedDecompressionCase{"OneValueTruncated", OneValue, [](Bytes& p) { p.resize(2u << 20); },
                               1},
        PipedDecompressionCase{"TruncatedHeader", Short, [](Bytes& p) { p.resize(6); }, 1},
        PipedDecompressionCase{"BadVersion", Short, [](Bytes& p) { p[2] = 1, p[3] = 0; }, 1},
        PipedDecompressionCase{"Empty", Short, [](Bytes& p) { p.clear(); }, 1}),
    RowName());

// Writes `bytes` into a FIFO, then keeps it open without writing more
// until its reader leaves: a writer that may yet go on.
class HeldOpenPipe {
 public:
  HeldOpenPipe(const std::string& fifo, Bytes bytes) : fifo_(fifo), bytes_(std::move(bytes)) {
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    writer_ = std::thread([this] {
      const int fd = open(fifo_.c_str(), O_WRONLY);
      for (std::size_t at = 0; fd >= 0 && at < bytes_.size();) {
        const ssize_t put = write(fd, bytes_.data() + at, bytes_.size() - at);
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
      }
      pollfd gone = {fd, 0, 0};  // POLLERR once the reader closed its end
      while (fd >= 0 && poll(&gone, 1, -1) == 0) {
      }
      if (fd >= 0) close(fd);
    });
  }
  ~HeldOpenPipe() { writer_.join(); }

 private:
  std::string fifo_;
  Bytes bytes_;
  std::thread writer_;
};

// Bytes that cannot start a member end the run as soon as they are read,
// however many follow, from a device or from a pipe whose writer has not
// finished; so do bytes after a checked member that start none.
TEST_F(HfmTest, BadBytesFailAtOnceWhateverFollows) {
  WriteCompressed("a.hfm", Text());
  Write("in", Text());
  ASSERT_EQ(Run({"-qf", "in"}).status, 0);
  const Bytes checked = Read("in.hfm");
  const std::string kVersion = Str(hfm::text::kBadVersion);
  const struct {
    const char* name;
    std::string device;  // standard input, or else a pipe of `bytes` held open
    Bytes bytes;
    std::string message;  // empty: any failure of the codec's
  } rows[] = {
      {"zeros", "/dev/zero", {}, kVersion},
      {"random bytes", "/dev/urandom", {}, ""},
      {"a few zeros", "", Bytes(100, 0), kVersion},
      {"four zeros", "", Bytes(4, 0), kVersion},
      {"a trailer", "", Bytes(checked.end() - 40, checked.end()), kVersion},
      {"junk after a checked member", "", Cat({checked, ToBytes("junk")}),
       Str(hfm::text::kDamaged)},
      {"zeros after a checked member", "", Cat({checked, Bytes(40, 0)}), Str(hfm::text::kDamaged)},
  };
  for (const auto& row : rows) {
    for (const char* mode : {"-d", "-t", "-l"}) {
      SCOPED_TRACE(std::string(row.name) + ", " + mode);
      const std::vector<std::string> args = {mode, "-c"};
      const std::vector<std::string> used(args.begin(), args.begin() + (mode[1] == 'd' ? 2 : 1));
      Result result;
      if (!row.device.empty()) {
        result = Run(Spawn{used, row.device, capture_.File("out")});
      } else {
        fs::remove(capture_.File("fifo"));
        const HeldOpenPipe pipe(capture_.File("fifo"), row.bytes);
        result = Run(Spawn{used, capture_.File("fifo"), capture_.File("out")});
      }
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err.rfind("hfm: (entrée standard): ", 0), 0u) << result.err;
      if (!row.message.empty()) {
        EXPECT_EQ(result.err, "hfm: (entrée standard): " + row.message + "\n");
      }
    }
  }
}

// Zeros are no compressed data: -dcf passes a device's through as they
// come, as zcat -f does, and never holds them, which would be without end.
TEST_F(HfmTest, PassThroughOfADeviceFlowsAsItComes) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const Spawn spawn{{"-dcf"}, "/dev/zero", "", kHfm, ends[1]};
  const pid_t pid = Start(spawn);
  close(ends[1]);
  ASSERT_GT(pid, 0);
  std::size_t seen = 0;
  bool zeros = true;
  std::vector<std::uint8_t> buffer(1 << 16);
  constexpr std::size_t kWanted = std::size_t{8} << 20;  // past every buffer and pipe
  while (seen < kWanted) {
    pollfd ready = {ends[0], POLLIN, 0};
    if (poll(&ready, 1, 10000) != 1) break;
    const ssize_t got = read(ends[0], buffer.data(), buffer.size());
    if (got <= 0) break;
    zeros =
        zeros && std::all_of(buffer.begin(), buffer.begin() + got, [](auto b) { return b == 0; });
    seen += static_cast<std::size_t>(got);
  }
  close(ends[0]);  // the reader leaves
  if (seen < kWanted) kill(pid, SIGKILL);
  const Result result = Finish(pid, spawn);
  EXPECT_EQ(seen, kWanted);
  EXPECT_TRUE(zeros);
  EXPECT_EQ(result.signal, 0);
  EXPECT_NE(result.status, 0);  // it cannot write all of them
}

// A device that fails to be read is no end of data to pass through.
TEST_F(HfmTest, PassThroughOfADeviceThatFailsFails) {
  // Read before it is attached to an interface, the tunnel device fails.
  const int tun = open("/dev/net/tun", O_RDONLY | O_CLOEXEC);
  if (tun < 0) GTEST_SKIP() << "no /dev/net/tun to read";
  close(tun);
  const Result result = Run(Spawn{{"-dcf"}, "/dev/net/tun", ""});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.rfind("hfm: (entrée standard): " + Str(hfm::cli::text::kStdinFailed), 0), 0u)
      << result.err;
  EXPECT_EQ(result.out, "");
}

// A socket on standard input is read as it comes, as a pipe is: compressed
// and restored, and endless zeros on it fail at once instead of being held.
TEST_F(HfmTest, ASocketIsReadAsItComes) {
  std::signal(SIGPIPE, SIG_IGN);
  const auto through_socket = [this](const std::vector<std::string>& args, const Bytes& bytes,
                                     bool endless) {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const pid_t pid = Start(Spawn{args, "", capture_.File("out"), kHfm, -1, {}, ends[1]});
    close(ends[1]);
    std::thread writer([&] {
      do {
        for (std::size_t at = 0; at < bytes.size();) {
          const ssize_t put = send(ends[0], bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
          if (put <= 0) return;
          at += static_cast<std::size_t>(put);
        }
      } while (endless);
      shutdown(ends[0], SHUT_WR);
    });
    // Bounded, so that a run that holds the zeros fails the test, not hangs it.
    bool ended = false;
    for (int waited = 0; !ended && waited < 10000; waited += 10) {
      siginfo_t info = {};
      ended = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
              info.si_pid == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) kill(pid, SIGKILL);
    const Result result = Finish(pid, Spawn{args, "", capture_.File("out")});
    close(ends[0]);  // the writer's next send fails
    writer.join();
    EXPECT_TRUE(ended);
    return result;
  };
  const Result compressed = through_socket({"-c"}, Text(), false);
  EXPECT_EQ(compressed.status, 0) << compressed.err;
  fs::copy_file(capture_.File("out"), Path("x.hfm"));
  EXPECT_EQ(Run({"-dc", "x.hfm"}).out, std::string(Text().begin(), Text().end()));
  const Result restored = through_socket({"-d"}, Read("x.hfm"), false);
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(ReadFile(capture_.File("out")), Text());
  const Result zeros = through_socket({"-d"}, Bytes(1 << 16, 0), true);
  EXPECT_EQ(zeros.status, 1);
  EXPECT_EQ(zeros.err, "hfm: (entrée standard): " + Str(hfm::text::kBadVersion) + "\n");
}

// A split file is one file to -l and -t, its parts counted in 64 bits, and
// restores whole; a member may follow it.
class SplitFileTest : public HfmTest {
 protected:
  // split.hfm: `original_` as a split file of small parts.
  void SetUp() override {
    HfmTest::SetUp();
    WriteFile(capture_.File("original"), original_);
    THuffman codec;
    HuffmanTestPeer::SetPartSize(codec, 1000);
    ASSERT_TRUE(codec.Compress(capture_.File("original"), Path("split.hfm")));
  }

  const Bytes original_ = RandomBytes(3500, 4);
};

TEST_F(SplitFileTest, ASplitFileIsListedTestedAndRestoredWhole) {
  const Bytes& original = original_;
  const Bytes split = Read("split.hfm");
  WriteCompressed("b.hfm", Text());
  Write("x.hfm", Cat({split, Read("b.hfm")}));

  const Result listed = Run({"-l", "x.hfm"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  std::istringstream lines(listed.out);
  std::string heading;
  std::getline(lines, heading);
  const struct {
    std::uint64_t packed;
    std::size_t original;
    const char* checked;
  } expected[] = {{split.size(), original.size(), "oui"},
                  {Read("b.hfm").size(), Text().size(), "non"}};
  for (const auto& file : expected) {
    std::uint64_t packed = 0;
    std::uint64_t size = 0;
    std::string ratio;
    std::string percent;
    std::string checked;
    std::string name;
    lines >> packed >> size >> ratio >> percent >> checked >> name;
    EXPECT_EQ(packed, file.packed);
    EXPECT_EQ(size, file.original);
    EXPECT_EQ(checked, file.checked);
    EXPECT_EQ(name, "original");
  }
  EXPECT_EQ(Run({"-t", "x.hfm"}).status, 0);
  const Result restored = Run({"-dv", "-o", "out", "x.hfm"});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(Read("out"), Cat({original, Text()}));
  EXPECT_NE(restored.out.find(", somme de contrôle vérifiée pour 4 membres sur 5)"),
            std::string::npos)
      << restored.out;
  // Its first part alone is no file.
  Write("cut.hfm",
        Bytes(split.begin(), split.begin() + static_cast<std::ptrdiff_t>(split.size() / 2)));
  EXPECT_EQ(Run({"-d", "-o", "cut", "cut.hfm"}).status, 1);
  EXPECT_FALSE(Exists("cut"));
}

// A split file begins with its leading block, not a header: -dcf restores
// it, from a file and from a pipe, rather than pass it through, and -N
// finds the name stored in its first part.
TEST_F(SplitFileTest, ASplitFileIsCompressedDataToPassThroughAndToName) {
  const Bytes& original = original_;
  const Bytes split = Read("split.hfm");
  const std::string restored(original.begin(), original.end());
  const Result from_file = Run({"-dcf", "split.hfm"});
  EXPECT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_TRUE(from_file.out == restored);
  {
    const PipedInput pipe(capture_.File("fifo"), split);
    const Result from_pipe = Run(Spawn{{"-dcf"}, capture_.File("fifo"), ""});
    EXPECT_EQ(from_pipe.status, 0) << from_pipe.err;
    EXPECT_TRUE(from_pipe.out == restored);
  }
  // Its block alone is damage to tell, not text to copy.
  Write("block.hfm", Bytes(split.begin(), split.begin() + hfm::kBlockSize));
  const Result block = Run({"-dcf", "block.hfm"});
  EXPECT_EQ(block.status, 1);
  EXPECT_EQ(block.out, "");
  fs::rename(Path("split.hfm"), Path("renamed.hfm"));
  const Result named = Run({"-d", "-N", "renamed.hfm"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(Read("original"), original);
  EXPECT_FALSE(Exists("renamed"));
}

TEST_F(HfmTest, LargePipedInputRoundTrips) {
  // Past what standard input may hold in memory.
  Bytes original(80u << 20);
  for (std::size_t i = 0; i < original.size(); ++i) {
    original[i] = static_cast<std::uint8_t>("huffman"[i % 7] + (i >> 20));
  }
  const std::string packed = capture_.File("packed");
  {
    const PipedInput pipe(capture_.File("fifo"), original);
    const Result result = Run(Spawn{{"-q"}, capture_.File("fifo"), packed});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
  }
  const Result result = Run(Spawn{{"-dq"}, packed, capture_.File("restored")});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(capture_.File("restored")), original);
  // The copy held on disk gives a new file's bits, as one held in memory.
  {
    const PipedInput pipe(capture_.File("fifo2"), original);
    EXPECT_EQ(Run(Spawn{{"-q", "-o", Path("named.hfm")}, capture_.File("fifo2"), ""}).status, 0);
  }
  const mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(Path("named.hfm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
  EXPECT_FALSE(TemporariesLeft());
}

// Compression holds a large standard input in $TMPDIR: a failure there says
// which folder, not that standard input could not be read.
TEST_F(HfmTest, TemporaryFolderFailureNamesIt) {
  const Bytes original(65u << 20, 'a');
  // This removes the folder only if it is empty. The input is larger than what is held in memory,
  // so the run needs the folder and finds it gone; the writer may then be left with most of its 65
  // MiB unsent, which PipedInput tolerates.
  fs::remove(tmp_.path());
  Result result;
  {
    const PipedInput pipe(capture_.File("fifo"), original);
    result = Run(Spawn{{"-c"}, capture_.File("fifo"), capture_.File("packed")});
  }
  // Put back before the checks, so that the folder exists again for the fixture whatever their
  // outcome.
  fs::create_directory(tmp_.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "hfm: (entrée standard): dossier temporaire « " + tmp_.path().string() +
                            " » inutilisable : l'entrée standard n'a pu y être gardée (fichier "
                            "ou dossier inexistant)\n");
}

TEST_F(HfmTest, FailureOnStandardStreamsPrintsNothingOnStdout) {
  Write("bad.hfm", ToBytes("abc"));
  // Three bytes that cannot hold a header, an empty standard input, the same bad file given by
  // name, and a file that does not exist. An empty output path here means that standard output is
  // captured in the result.
  for (const auto& spawn :
       {Spawn{{"-d"}, Path("bad.hfm"), ""}, Spawn{{}, "/dev/null", ""},
        Spawn{{"-dc", "bad.hfm"}, "/dev/null", ""}, Spawn{{"-c", "missing"}, "/dev/null", ""}}) {
    SCOPED_TRACE(::testing::PrintToString(spawn.args));
    const Result result = Run(spawn);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("hfm: ", 0), 0u) << result.err;
  }
  EXPECT_FALSE(TemporariesLeft());
}

// The compressed size is read from the file that the run made, so the test does not depend on how
// well Text() compresses.
TEST_F(HfmTest, VerboseAddsTheSizes) {
  Write("in", Text());
  const Result result = Run({"-v", "in"});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string sizes = " (" + std::to_string(Text().size()) + " octets lus, " +
                            std::to_string(Read("in.hfm").size()) +
                            " écrits, avec somme de contrôle)\n";
  // Guards the substr below: with a shorter output the unsigned difference would wrap and substr
  // would throw instead of reporting a failure.
  ASSERT_GE(result.out.size(), sizes.size());
  EXPECT_EQ(result.out.substr(result.out.size() - sizes.size()), sizes);
}

// Singular below two, as French counts; on stderr when the data takes stdout.
TEST_F(HfmTest, VerboseCountsOneByteInTheSingular) {
  Write("one", ToBytes("x"));
  const Result compressed = Run({"-v", "one"});
  EXPECT_EQ(compressed.status, 0) << compressed.err;
  const std::string packed = std::to_string(Read("one.hfm").size());
  EXPECT_TRUE(
      compressed.out.ends_with(" (1 octet lu, " + packed + " écrits, avec somme de contrôle)\n"))
      << compressed.out;
  // Restoring writes "one" again, which would be refused while the original is still there.
  fs::remove(Path("one"));
  const std::string ending = " (" + packed + " octets lus, 1 écrit, somme de contrôle vérifiée)\n";
  const Result restored = Run({"-v", "-d", "one.hfm"});
  EXPECT_EQ(restored.out, Decompressed(1) + ending);
  // "one" exists again by now, but -c creates no file, so nothing is refused. The data takes
  // standard output and the report moves to standard error with the same words.
  const Result to_stdout = Run({"-v", "-dc", "one.hfm"});
  EXPECT_EQ(to_stdout.out, "x");
  EXPECT_EQ(to_stdout.err, Decompressed(1) + ending);
  // Test mode writes nothing, and zero takes the singular as one does: "0 écrit".
  const Result tested = Run({"-v", "-t", "one.hfm"});
  EXPECT_TRUE(
      tested.out.ends_with(" (" + packed + " octets lus, 0 écrit, somme de contrôle vérifiée)\n"))
      << tested.out;
}

// --progress draws the line off a terminal too, even with -q; a run to a
// file gets none otherwise. The run lasts past the moment the line waits
// for: its writer stops a while half-way.
TEST_F(HfmTest, ProgressLineOnRequest) {
  WriteCompressed("x.hfm", RandomBytes(std::size_t{4} << 20, 3));
  const Bytes packed = Read("x.hfm");
  const std::string fifo = capture_.File("fifo");
  std::signal(SIGPIPE, SIG_IGN);
  for (const bool asked : {true, false}) {
    SCOPED_TRACE(asked ? "--progress" : "without");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
      const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      const std::size_t half = std::size_t{1} << 20;
      for (std::size_t at = 0; fd >= 0 && at < packed.size();) {
        if (at == half) std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        const std::size_t end = at < half ? half : packed.size();
        const ssize_t put = write(fd, packed.data() + at, end - at);
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
      }
      if (fd >= 0) close(fd);
    });
    const std::vector<std::string> args = asked
                                              ? std::vector<std::string>{"--progress", "-q", "-dc"}
                                              : std::vector<std::string>{"-dc"};
    const Result result = Run(Spawn{args, fifo, capture_.File("out")});
    writer.join();
    fs::remove(fifo);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("\rhfm: (entrée standard): ") != std::string::npos, asked)
        << result.err;
  }
}

// With -I, tar runs the given program as a filter when it creates an archive and adds -d when it
// extracts. hfm must therefore work between standard streams without arguments and stay silent, or
// its words would show in tar's standard error.
TEST_F(HfmTest, TarRoundTripsATree) {
  Write("tree/a.txt", Text());
  Write("tree/sub/b.bin", RandomBytes(70000, 4));
  Write("tree/sub/empty", {});
  const Result packed =
      Run(Spawn{{"-I", kHfm, "-cf", "x.tar.hfm", "tree"}, "/dev/null", {}, "tar"});
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(packed.err, "");
  // Moved rather than deleted: extraction has to create the tree anew, and the originals remain
  // for the comparison.
  fs::rename(Path("tree"), Path("kept"));
  const Result unpacked = Run(Spawn{{"-I", kHfm, "-xf", "x.tar.hfm"}, "/dev/null", {}, "tar"});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  EXPECT_EQ(unpacked.err, "");
  for (const std::string name : {"a.txt", "sub/b.bin", "sub/empty"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Read("tree/" + name), Read("kept/" + name));
  }
  EXPECT_FALSE(TemporariesLeft());
}

// A pseudo-terminal; the test holds its master side.
class PseudoTerminal {
 public:
  // O_NOCTTY keeps the new terminal from becoming the controlling one of the test process, and
  // O_CLOEXEC keeps the master side out of the programs it starts. The other side can be opened
  // only after grantpt and unlockpt. ptsname returns a shared buffer, so the name is copied at
  // once.
  PseudoTerminal() : master_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      if (const char* name = ptsname(master_)) path_ = name;
    }
  }
  ~PseudoTerminal() {
    if (master_ >= 0) close(master_);
  }
  // A copy would close the same descriptor a second time.
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // The terminal side, empty when none could be made.
  const std::string& path() const { return path_; }
  // Types `text` as a user would.
  bool Type(std::string_view text) {
    // What is written to the master side reaches the terminal side as keyboard input. A short or
    // failed write counts as false.
    return write(master_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

 private:
  int master_;
  std::string path_;
};

TEST_F(HfmTest, CompressedDataNeitherGoesToATerminalNorComesFromOne) {
  const std::string kHfmcat = (fs::path(kHfm).parent_path() / "hfmcat").string();
  PseudoTerminal terminal;
  if (terminal.path().empty()) GTEST_SKIP() << "no pseudo-terminal";
  Write("x", Text());
  WriteCompressed("x.hfm", Text());
  const std::string tty = terminal.path();
  const std::string stdin_name = Str(hfm::cli::text::kStdinName);
  const struct {
    const char* name;
    Spawn spawn;
    int status;
    std::string err_begins;
  } rows[] = {
      {"compressed_to_the_terminal",
       {{"-c", "x"}, "/dev/null", tty},
       2,
       "hfm: x: " + Str(hfm::cli::text::kTerminalOutput) + "\n"},
      {"standard_input_compressed_to_the_terminal",
       {{}, Path("x"), tty},
       2,
       "hfm: " + stdin_name + ": " + Str(hfm::cli::text::kTerminalOutput) + "\n"},
      {"restored_from_the_terminal",
       {{"-d"}, tty, ""},
       2,
       "hfm: " + stdin_name + ": " + Str(hfm::cli::text::kTerminalInput) + "\n"},
      {"tested_from_the_terminal",
       {{"-t", "-"}, tty, ""},
       2,
       "hfm: " + stdin_name + ": " + Str(hfm::cli::text::kTerminalInput) + "\n"},
      // Forced, the data goes to the terminal, and success is silent.
      {"forced_to_the_terminal", {{"-cf", "x"}, "/dev/null", tty}, 0, ""},
      // Restored data is shown there, as zcat shows it.
      {"restored_to_the_terminal", {{"-dc", "x.hfm"}, "/dev/null", tty}, 0, ""},
      {"restored_by_hfmcat", {{"x.hfm"}, "/dev/null", tty, kHfmcat}, 0, ""},
  };
  const std::set<std::string> before = Listing();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // An end of file typed ahead: a run that reads the terminal ends
    // instead of waiting.
    ASSERT_TRUE(terminal.Type("\x04"));
    const Result result = Run(row.spawn);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.err.rfind(row.err_begins, 0), 0u) << result.err;
    if (row.err_begins.empty()) {
      EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(Listing(), before);
  }
}

// A signal that arrives while the new file is renamed into place, after the
// codec's last look at the signals: the file is whole, and goes all the
// same.
TEST_F(HfmTest, ASignalDuringTheFinalRenameRemovesTheNewFile) {
  Write("x", Text());
  WriteCompressed("y.hfm", Text());
  // The macro is a string literal joined to the variable's name at compile time. The signal
  // travels as a decimal number, "15" for SIGTERM on Linux.
  const std::vector<std::string> env = {"LD_PRELOAD=" SIGNAL_AT_RENAME,
                                        "ZEP_SIGNAL_AT_RENAME=" + std::to_string(SIGTERM),
                                        // A sanitizer runtime of hfm's own need not come first.
                                        "ASAN_OPTIONS=verify_asan_link_order=0"};
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"x"}, {"-d", "y.hfm"}}) {
    SCOPED_TRACE(args.back());
    const std::set<std::string> before = Listing();
    const Result result = Run(Spawn{args, "/dev/null", "", kHfm, -1, env});
    // The shell's convention for a run ended by a signal: 128 + 15 = 143 for SIGTERM.
    EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
    EXPECT_EQ(Listing(), before);
    EXPECT_FALSE(TemporariesLeft());
  }
}

// --rm removes the input it read, never a file that took its name during
// the run: that one stays, and the run fails.
TEST_F(HfmTest, RemovalKeepsAnInputReplacedDuringTheRun) {
  Write("x", Text());
  Write("other", ToBytes("un autre"));
  const std::vector<std::string> env = {
      "LD_PRELOAD=" SIGNAL_AT_RENAME, "ZEP_MOVE_FROM=" + Path("other"), "ZEP_MOVE_TO=" + Path("x"),
      "ASAN_OPTIONS=verify_asan_link_order=0"};
  const Result result = Run(Spawn{{"-q", "--rm", "x"}, "/dev/null", "", kHfm, -1, env});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "hfm: x: " + Str(hfm::cli::text::kInputChangedKept) + "\n");
  EXPECT_EQ(Read("x"), ToBytes("un autre"));
  EXPECT_EQ(Listing(), (std::set<std::string>{"x", "x.hfm"}));
  THuffman codec;
  ASSERT_TRUE(codec.Decompress(Path("x.hfm"), Path("back"))) << codec.GetResultMessage();
  EXPECT_EQ(Read("back"), Text());
}

struct SignalCase {
  const char* name;
  int signal;
  std::vector<std::string> args;
  bool to_stdout;
  // -o names a device node made for the test: it must survive the signal.
  bool to_device = false;
  friend void PrintTo(const SignalCase& row, std::ostream* os) { *os << row.name; }
};

// Whether process `pid` has `path` open.
bool HasOpen(pid_t pid, const std::string& path) {
  std::error_code error;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    if (fs::read_symlink(entry.path(), error) == fs::path(path)) return true;
  }
  return false;
}

class SignalTest : public HfmTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTest, CancelsAndLeavesNothing) {
  const SignalCase& row = GetParam();
  if (row.to_device && geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  // Large enough that the run is still going when it is first seen to work.
  Bytes big(256u << 20);
  // A fixed seed makes each run use the same bytes, and dropping the low seven bits before the
  // cast takes the byte from the middle of the generator's value.
  std::minstd_rand generator(1);
  for (auto& b : big) b = static_cast<std::uint8_t>(generator() >> 7);
  Write("big", big);
  big.clear();
  // Decompression needs a compressed file first. The original is then removed, so that its name is
  // free for the output and its return would show in the listing.
  if (row.args.front() == "-d") {
    const Result packed = Run({"-q", "big"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    fs::remove(Path("big"));
  }
  std::vector<std::string> args = row.args;
  if (row.to_device) {
    // The null device under a name of the test's own.
    ASSERT_EQ(mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    // The options go in front so that the input stays last: the check below takes the last
    // argument as the file to look for. -f is needed because the device node already exists.
    args.insert(args.begin(), {"-f", "-o", Path("null")});
  }
  // Taken after the device node is made, so the final comparison also fails if the run removed it.
  const std::set<std::string> before = Listing();

  const Spawn spawn{args, "/dev/null", row.to_stdout ? capture_.File("data") : ""};
  // Start and Finish are used apart, where Run would wait for the end, so that the signal can be
  // sent in between.
  const pid_t pid = Start(spawn);
  ASSERT_GT(pid, 0);
  // The run has begun once it has created something (its output, the
  // codec's temporary), written data to standard output, or opened its
  // input (an unnamed new file and a device output show nothing).
  const auto begun = [&] {
    return Listing() != before || TemporariesLeft() ||
           (row.to_stdout && fs::file_size(spawn.stdout_path) > 0) ||
           HasOpen(pid, Path(row.args.back()));
  };
  // waitpid with WNOHANG returns 0 while the child is still running, so a run that ends early
  // stops the polling instead of leaving the test in an endless loop.
  while (!begun() && waitpid(pid, nullptr, WNOHANG) == 0) {
    usleep(1000);
  }
  kill(pid, row.signal);
  const Result result = Finish(pid, spawn);
  // SIGINT, for example, gives 128 + 2 = 130.
  EXPECT_EQ(result.status, 128 + row.signal) << result.err;
  EXPECT_EQ(Listing(), before);
  EXPECT_FALSE(TemporariesLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalTest,
    ::testing::Values(SignalCase{"InterruptCompression", SIGINT, {"big"}, false},
                      SignalCase{"TerminateCompressionToStdout", SIGTERM, {"-c", "big"}, true},
                      SignalCase{"HangUpDecompression", SIGHUP, {"-d", "big.hfm"}, false},
                      SignalCase{"InterruptCompressionToADevice", SIGINT, {"big"}, false, true}),
    RowName());

// Without -f, a file that appears at the output path while the run goes on
// is kept: the compressed data comes through a pipe, and the file is made
// once hfm has read past what the pipe holds, inside the codec.
TEST_F(HfmTest, AnOutputThatAppearsDuringTheRunIsKeptWithoutForce) {
  const Bytes original = RandomBytes(3u << 20, 5);
  WriteCompressed("x.hfm", original);
  const Bytes packed = Read("x.hfm");
  // The compressed bytes are kept in memory alone, which leaves the working directory empty; the
  // last check can then expect "out" and nothing else.
  fs::remove(Path("x.hfm"));
  // Past what the pipe holds (hfm widens it to 1 MiB): hfm has read, so it
  // has opened its output, before the file appears.
  constexpr std::size_t kPlantAt = std::size_t{2} << 20;
  // A run that ends early leaves the writer EPIPE, not a signal.
  signal(SIGPIPE, SIG_IGN);
  // The writer creates the file when it reaches that offset, so the data must be longer than that
  // or the case would not be exercised.
  ASSERT_GT(packed.size(), kPlantAt);
  const std::string fifo = capture_.File("fifo");
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "-f" : "without -f");
    // The first pass leaves both files behind. "out" has to be absent when the second run starts,
    // and mkfifo needs a free name.
    fs::remove(Path("out"));
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
      const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      for (std::size_t at = 0; fd >= 0 && at < packed.size();) {
        // By now the pipe has accepted 2 MiB and can hold at most 1 MiB, so hfm has read at least
        // 1 MiB. The rest of the data is still to come, so the run cannot have finished either.
        if (at == kPlantAt) Write("out", ToBytes("x"));
        // Before the mark a write is limited to what is left up to it, so `at` lands exactly on
        // kPlantAt even after partial writes. Without the limit the comparison above could be
        // jumped over and the file never made. After the mark the rest is offered whole.
        const std::size_t chunk =
            std::min(packed.size() - at, at < kPlantAt ? kPlantAt - at : packed.size());
        const ssize_t put = write(fd, packed.data() + at, chunk);
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
      }
      if (fd >= 0) close(fd);
    });
    std::vector<std::string> args = {"-d", "-o", "out", "-"};
    if (force) args.insert(args.begin(), "-f");
    const Result result = Run(Spawn{args, fifo, ""});
    // The writer creates "out", so it must have finished before the file is read.
    writer.join();
    if (force) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(Read("out"), original);
    } else {
      // The same status and words as for an output that existed from the start, although the file
      // was noticed only at the end of the work.
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.err,
                "hfm: " + std::string("(entrée standard)") +
                    ": le fichier de sortie « out » existe déjà (-f pour le remplacer)\n");
      EXPECT_EQ(Read("out"), ToBytes("x"));
    }
    // In both passes the new data that was being written must have left no other name behind.
    EXPECT_EQ(Listing(), std::set<std::string>{"out"});
  }
}

// A FIFO, a device or a socket at the output path is an existing output:
// refused without -f; with it, a FIFO without a reader fails at once.
TEST_F(HfmTest, SpecialFilesAtTheOutputAreExistingOutputs) {
  Write("x", Text());
  enum class Kind { kFifo, kDevice, kSocket };
  const struct {
    const char* name;
    Kind kind;
    // Even with -f a FIFO and a socket fail, with 1, while the device accepts the data.
    int forced;  // the exit status with -f
  } rows[] = {{"fifo", Kind::kFifo, 1}, {"device", Kind::kDevice, 0}, {"socket", Kind::kSocket, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string output = Path("x.hfm");
    fs::remove(output);
    // Stays -1 for the rows without a socket, which is how the end of the loop knows whether there
    // is something to close.
    int socket_fd = -1;
    if (row.kind == Kind::kFifo) {
      ASSERT_EQ(mkfifo(output.c_str(), 0600), 0);
    } else if (row.kind == Kind::kDevice) {
      // The device is reached through a link, so this row needs no root rights, unlike a node made
      // with mknod.
      fs::create_symlink("/dev/null", output);
    } else {
      socket_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address = {};
      address.sun_family = AF_UNIX;
      // The structure was zeroed and the copy leaves its last byte alone, so the path is always
      // terminated. bind then creates the socket file at that path.
      output.copy(address.sun_path, sizeof address.sun_path - 1);
      ASSERT_EQ(bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    // symlink_status looks at the link itself. The device row thus expects a link at the end as
    // well, which shows that the data went through it and did not replace it by a regular file.
    const fs::file_type type = fs::symlink_status(output).type();

    const Result refused = Run({"x"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "hfm: x: le fichier de sortie « x.hfm » existe déjà (-f pour le remplacer)\n");
    const Result forced = Run({"-f", "x"});
    EXPECT_EQ(forced.status, row.forced) << forced.err;
    if (row.forced != 0) {
      // The message must name the output, since the input "x" is sound. Only its beginning is
      // compared, because the system's reason differs between the two kinds.
      EXPECT_EQ(forced.err.rfind("hfm: x.hfm: " + Str(hfm::text::kCreateOutputFailed), 0), 0u)
          << forced.err;
    }
    // A replacement by rename would have turned the special file into a regular one.
    EXPECT_EQ(fs::symlink_status(output).type(), type);
    EXPECT_EQ(Read("x"), Text());
    if (socket_fd >= 0) close(socket_fd);
  }
}

}  // namespace
