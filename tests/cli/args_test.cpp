// SPDX-License-Identifier: MIT
#include "cli/args.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/texts.h"

namespace hfm::cli {
namespace {

using Args = std::vector<std::string>;

// Names each row of a table after its `name` field.
struct RowName {
  // One functor serves all the tables here that have a `name` field, whatever their row type.
  // GoogleTest puts the string at the end of the test's name, as in
  // Args/AcceptedTest.Parses/CompressOne, so names must be unique within a table and made of
  // letters and digits only.
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return row.param.name;
  }
};

// A command line that must parse, with what must come out of it. The last two members have
// defaults, so most rows stop at `files`. Initialization goes by position, so a row that expects
// to_stdout has to spell out the personality before it, even when it is the default kHfm.
struct AcceptedCase {
  const char* name;
  Args args;
  Action action;
  Mode mode;
  // Empty when no -o was given, which is not the same as an empty name: {"-o", "", "a"} must give
  // a present "", while {"a"} must give nothing.
  std::optional<std::string> output;
  bool quiet;
  // What is left once options and their values are taken out, in command line order. With no file
  // named, the parser itself puts "-" here, so rows such as OptionsOnly expect {"-"} and not an
  // empty list.
  Args files;
  Personality personality = Personality::kHfm;
  bool to_stdout = false;
  // GoogleTest finds this by argument lookup when it prints a parameter. Without it the row would
  // be shown as raw bytes.
  friend void PrintTo(const AcceptedCase& row, std::ostream* os) { *os << row.name; }
};

class AcceptedTest : public ::testing::TestWithParam<AcceptedCase> {};

// Runs once for each row of the table below. The checks are EXPECTs, so one run shows all the
// fields that differ.
TEST_P(AcceptedTest, Parses) {
  const AcceptedCase& row = GetParam();
  const Options options = ParseArgs(row.args, row.personality);
  // The parser's own message is streamed in, so a row that is refused by mistake says why.
  EXPECT_EQ(options.action, row.action) << options.error;
  // Holds for help and version too: in {"--help", "-x"} the unknown -x comes after the request for
  // help and must leave no error behind.
  EXPECT_EQ(options.error, "");
  // Help and version rows end here, so the mode, output and files written in them are fillers that
  // are not compared. HelpWithoutFile, for one, says kCompress although its arguments hold -d.
  if (row.action != Action::kRun) return;
  EXPECT_EQ(options.mode, row.mode);
  // Compares two optionals: an absent value and a present empty string differ, so a dropped -o ""
  // is caught.
  EXPECT_EQ(options.output, row.output);
  EXPECT_EQ(options.quiet, row.quiet);
  EXPECT_EQ(options.files, row.files);
  EXPECT_EQ(options.to_stdout, row.to_stdout);
}

// Short names that keep the rows of the next table narrow.
constexpr auto kRun = Action::kRun;
constexpr auto kCompress = Mode::kCompress;
constexpr auto kDecompress = Mode::kDecompress;
constexpr auto kTest = Mode::kTest;

// In a group, a letter that takes a value uses the rest of the argument, or the next argument when
// nothing is left: "-oout" and "-qo", "out" both give "out". That next argument is taken as it is,
// so "-o", "-d", "a" writes to a file named "-d" and still compresses. After "--" everything is a
// file, a second "--" included. Started as hfmcat, {"a.hfm"} decompresses to standard output; -t
// or -o turns that output off, and the mode stays kDecompress with -o alone.
INSTANTIATE_TEST_SUITE_P(
    Args, AcceptedTest,
    ::testing::Values(
        AcceptedCase{"CompressOne", {"a.txt"}, kRun, kCompress, {}, false, {"a.txt"}},
        AcceptedCase{"DecompressSeveral",
                     {"-d", "a.hfm", "b.hfm"},
                     kRun,
                     kDecompress,
                     {},
                     false,
                     {"a.hfm", "b.hfm"}},
        AcceptedCase{"Test", {"-t", "a.hfm"}, kRun, kTest, {}, false, {"a.hfm"}},
        AcceptedCase{
            "RepeatedFlag", {"-d", "-d", "a.hfm"}, kRun, kDecompress, {}, false, {"a.hfm"}},
        AcceptedCase{"GroupedFlags", {"-dq", "a.hfm"}, kRun, kDecompress, {}, true, {"a.hfm"}},
        AcceptedCase{"OutputSeparate", {"-o", "out", "a"}, kRun, kCompress, "out", false, {"a"}},
        AcceptedCase{"OutputAttached", {"-oout", "a"}, kRun, kCompress, "out", false, {"a"}},
        AcceptedCase{"OutputEndsGroup", {"-qo", "out", "a"}, kRun, kCompress, "out", true, {"a"}},
        AcceptedCase{
            "OutputValueLooksLikeOption", {"-o", "-d", "a"}, kRun, kCompress, "-d", false, {"a"}},
        AcceptedCase{
            "EmptyOutputIsTheCodecsToRefuse", {"-o", "", "a"}, kRun, kCompress, "", false, {"a"}},
        AcceptedCase{"OptionsAfterFiles",
                     {"a.hfm", "-d", "b.hfm", "-q"},
                     kRun,
                     kDecompress,
                     {},
                     true,
                     {"a.hfm", "b.hfm"}},
        AcceptedCase{"DoubleDashEndsOptions",
                     {"-d", "--", "-x.hfm", "-", "--"},
                     kRun,
                     kDecompress,
                     {},
                     false,
                     {"-x.hfm", "-", "--"}},
        AcceptedCase{"EmptyNameIsAFile", {""}, kRun, kCompress, {}, false, {""}},
        AcceptedCase{
            "HelpBeforeAnError", {"--help", "-x"}, Action::kHelp, kCompress, {}, false, {}},
        AcceptedCase{
            "VersionAfterAFile", {"a", "--version"}, Action::kVersion, kCompress, {}, false, {}},
        AcceptedCase{"HelpWithoutFile", {"-d", "--help"}, Action::kHelp, kCompress, {}, false, {}},
        AcceptedCase{"NoFileIsStandardInput", {}, kRun, kCompress, {}, false, {"-"}},
        AcceptedCase{"OptionsOnly", {"-d", "-q"}, kRun, kDecompress, {}, true, {"-"}},
        AcceptedCase{
            "DashAmongFiles", {"a", "-", "b"}, kRun, kCompress, {}, false, {"a", "-", "b"}},
        AcceptedCase{"OutputDash", {"-o", "-"}, kRun, kCompress, "-", false, {"-"}},
        AcceptedCase{"List", {"-l", "a.hfm"}, kRun, Mode::kList, {}, false, {"a.hfm"}},
        // Long options, whole or shortened to a prefix that only one has.
        AcceptedCase{
            "LongModes", {"--decompress", "a.hfm"}, kRun, kDecompress, {}, false, {"a.hfm"}},
        AcceptedCase{
            "Uncompress", {"--uncompress", "a.hfm"}, kRun, kDecompress, {}, false, {"a.hfm"}},
        AcceptedCase{
            "Abbreviated", {"--dec", "--qu", "a.hfm"}, kRun, kDecompress, {}, true, {"a.hfm"}},
        AcceptedCase{"TwoNamesOfOneOption",
                     {"--std", "a"},
                     kRun,
                     kCompress,
                     {},
                     false,
                     {"a"},
                     Personality::kHfm,
                     true},
        AcceptedCase{"LongTestAndList", {"--test", "a.hfm"}, kRun, kTest, {}, false, {"a.hfm"}},
        AcceptedCase{"LongList", {"--list"}, kRun, Mode::kList, {}, false, {"-"}},
        AcceptedCase{
            "LongOutputWithEquals", {"--output=out", "a"}, kRun, kCompress, "out", false, {"a"}},
        AcceptedCase{
            "LongOutputSeparate", {"--output", "-x", "a"}, kRun, kCompress, "-x", false, {"a"}},
        AcceptedCase{"LongOutputEmpty", {"--output=", "a"}, kRun, kCompress, "", false, {"a"}},
        AcceptedCase{"OutputWithSeveralFiles",
                     {"-o", "x", "a", "b"},
                     kRun,
                     kCompress,
                     "x",
                     false,
                     {"a", "b"}},
        AcceptedCase{"ExplicitCompression", {"-z", "a"}, kRun, kCompress, {}, false, {"a"}},
        AcceptedCase{"LevelsChangeNothing",
                     {"-9", "--fast", "-1c", "--best", "a"},
                     kRun,
                     kCompress,
                     {},
                     false,
                     {"a"},
                     Personality::kHfm,
                     true},
        AcceptedCase{"ShortHelp", {"-dh"}, Action::kHelp, kCompress, {}, false, {}},
        AcceptedCase{"ShortVersion", {"-V", "-x"}, Action::kVersion, kCompress, {}, false, {}},
        AcceptedCase{"LongStdout",
                     {"--to-stdout", "a"},
                     kRun,
                     kCompress,
                     {},
                     false,
                     {"a"},
                     Personality::kHfm,
                     true},
        // The name hfm was started under gives a mode, until one is asked for.
        AcceptedCase{"Hfmcat",
                     {"a.hfm"},
                     kRun,
                     kDecompress,
                     {},
                     false,
                     {"a.hfm"},
                     Personality::kHfmcat,
                     true},
        AcceptedCase{"HfmcatTests",
                     {"-t", "a.hfm"},
                     kRun,
                     kTest,
                     {},
                     false,
                     {"a.hfm"},
                     Personality::kHfmcat,
                     false},
        AcceptedCase{"HfmcatToAFile",
                     {"-o", "x", "a.hfm"},
                     kRun,
                     kDecompress,
                     "x",
                     false,
                     {"a.hfm"},
                     Personality::kHfmcat,
                     false},
        AcceptedCase{"Unhfm",
                     {"a.hfm"},
                     kRun,
                     kDecompress,
                     {},
                     false,
                     {"a.hfm"},
                     Personality::kUnhfm,
                     false},
        AcceptedCase{"UnhfmCompresses",
                     {"-z", "a"},
                     kRun,
                     kCompress,
                     {},
                     false,
                     {"a"},
                     Personality::kUnhfm,
                     false}),
    RowName());

// The personality comes from the program's name as it was started, and a name that is not known
// gives plain hfm instead of an error.
TEST(PersonalityTest, ComesFromTheLastPartOfTheName) {
  EXPECT_EQ(PersonalityOf("hfm"), Personality::kHfm);
  EXPECT_EQ(PersonalityOf("/usr/bin/hfmcat"), Personality::kHfmcat);
  EXPECT_EQ(PersonalityOf("./unhfm"), Personality::kUnhfm);
  // The name must match whole: a prefix is not enough, so a renamed copy behaves as hfm.
  EXPECT_EQ(PersonalityOf("hfmcat-old"), Personality::kHfm);
  // A folder called unhfm earlier in the path must not count; only what follows the last slash
  // does.
  EXPECT_EQ(PersonalityOf("/opt/unhfm/hfm"), Personality::kHfm);
  // A process can be started with an empty name, so this input needs a defined answer.
  EXPECT_EQ(PersonalityOf(""), Personality::kHfm);
}

// Settings beyond the mode and the files. No member has a default, so a row lists all of them in
// this order, and a new member has to be added to the rows at the same position.
struct SettingCase {
  const char* name;
  Args args;
  std::string suffix;
  // Absent when no -T was given, while 0 is a real value the user can ask for: "-qT0" must give a
  // present 0, not an absent count.
  std::optional<unsigned> threads;
  // This and restores_name are the two effects of one choice with three states: nothing given
  // stores the name but does not restore it (true, false), -n does neither (false, false), and -N
  // does both (true, true).
  bool stores_name;
  bool restores_name;
  ProgressDisplay progress;
  bool recursive;
  bool remove_input;
  friend void PrintTo(const SettingCase& row, std::ostream* os) { *os << row.name; }
};

class SettingTest : public ::testing::TestWithParam<SettingCase> {};

// Parses without naming a personality, so these rows see the settings as plain hfm has them.
TEST_P(SettingTest, Sets) {
  const SettingCase& row = GetParam();
  const Options options = ParseArgs(row.args);
  // Stops the row at once: the settings of a refused command line mean nothing, and comparing them
  // would bury the error shown here.
  ASSERT_EQ(options.action, Action::kRun) << options.error;
  EXPECT_EQ(options.suffix, row.suffix);
  EXPECT_EQ(options.threads, row.threads);
  // StoresName and RestoresName are asked as methods because the answer depends on whether -n or
  // -N was given at all, not on a single flag.
  EXPECT_EQ(options.StoresName(), row.stores_name);
  EXPECT_EQ(options.RestoresName(), row.restores_name);
  EXPECT_EQ(options.progress, row.progress);
  EXPECT_EQ(options.recursive, row.recursive);
  EXPECT_EQ(options.remove_input, row.remove_input);
}

constexpr auto kAuto = ProgressDisplay::kAuto;

// Where two options contradict each other the later one wins, in both directions: "-N",
// "--no-name" ends with no name, "-dn", "--name" with one. "--no-p" is long enough to mean
// --no-progress, as the other options that start with --no- go on with n, c or s. A suffix is
// taken as written, with or without a dot: "-S.z" gives ".z" and "--suffix", "T" gives "T".
INSTANTIATE_TEST_SUITE_P(
    Args, SettingTest,
    ::testing::Values(
        SettingCase{"Defaults", {"a"}, ".hfm", {}, true, false, kAuto, false, false},
        SettingCase{"SuffixAttached", {"-S.z", "a"}, ".z", {}, true, false, kAuto, false, false},
        SettingCase{
            "SuffixLong", {"--suffix", "T", "a"}, "T", {}, true, false, kAuto, false, false},
        SettingCase{
            "ThreadsSeparate", {"-T", "4", "a"}, ".hfm", 4u, true, false, kAuto, false, false},
        SettingCase{"ThreadsInAGroup", {"-qT0", "a"}, ".hfm", 0u, true, false, kAuto, false, false},
        SettingCase{
            "ThreadsLong", {"--threads=12", "a"}, ".hfm", 12u, true, false, kAuto, false, false},
        SettingCase{"NoName", {"-n", "a"}, ".hfm", {}, false, false, kAuto, false, false},
        SettingCase{"NameThenNoName",
                    {"-N", "--no-name", "a"},
                    ".hfm",
                    {},
                    false,
                    false,
                    kAuto,
                    false,
                    false},
        SettingCase{
            "NoNameThenName", {"-dn", "--name", "a"}, ".hfm", {}, true, true, kAuto, false, false},
        SettingCase{"Progress",
                    {"--progress", "a"},
                    ".hfm",
                    {},
                    true,
                    false,
                    ProgressDisplay::kAlways,
                    false,
                    false},
        SettingCase{"NoProgressLast",
                    {"--progress", "--no-p", "a"},
                    ".hfm",
                    {},
                    true,
                    false,
                    ProgressDisplay::kNever,
                    false,
                    false},
        SettingCase{"Recursive", {"-r", "--rm", "a"}, ".hfm", {}, true, false, kAuto, true, true},
        SettingCase{
            "RecursiveLong", {"--recursive", "a"}, ".hfm", {}, true, false, kAuto, true, false},
        // Of --rm and -k, the last one counts.
        SettingCase{
            "RemoveThenKeep", {"--rm", "-k", "a"}, ".hfm", {}, true, false, kAuto, false, false},
        SettingCase{"KeepThenRemove",
                    {"--keep", "--rm", "a"},
                    ".hfm",
                    {},
                    true,
                    false,
                    kAuto,
                    false,
                    true}),
    RowName());

// A command line that must be refused, with the whole message expected. Some rows take the message
// from cli/texts.h; those that write it out also pin how option names and values are set into the
// sentence.
struct RefusedCase {
  const char* name;
  Args args;
  std::string error;
  friend void PrintTo(const RefusedCase& row, std::ostream* os) { *os << row.name; }
};

class RefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// Both the action and the message are checked: the action alone would let a row pass when it is
// refused for another reason than the one it is about.
TEST_P(RefusedTest, IsAUsageError) {
  const RefusedCase& row = GetParam();
  const Options options = ParseArgs(row.args);
  EXPECT_EQ(options.action, Action::kUsageError);
  EXPECT_EQ(options.error, row.error);
}

// Builds the expected message from a fixed text and, where there is one, the argument it complains
// about. The views are turned into strings first because two string_views cannot be joined with +.
std::string Text(std::string_view text, std::string_view detail = {}) {
  return std::string(text) + std::string(detail);
}

// The first error in command line order decides: "-x", "--help" is refused, although "--help",
// "-x" is accepted above. In a group only the faulty letter is named, so "-dj" reports "-j".
// Messages use an option's usual spelling and not what was typed: "--for=1" is reported as
// --force, and "--compress", "--list" as -z and -l. An ambiguous prefix lists its candidates, but
// the empty name in "--=x" is an unknown option, although it begins all of them.
INSTANTIATE_TEST_SUITE_P(
    Args, RefusedTest,
    ::testing::Values(
        RefusedCase{"UnknownShort", {"-x", "a"}, Text(text::kUnknownOption, "-x")},
        RefusedCase{"UnknownInGroup", {"-dj", "a"}, Text(text::kUnknownOption, "-j")},
        RefusedCase{
            "UnknownLong", {"--decompressed", "a"}, Text(text::kUnknownOption, "--decompressed")},
        RefusedCase{"ErrorBeforeHelp", {"-x", "--help"}, Text(text::kUnknownOption, "-x")},
        RefusedCase{"DecompressAndTest", {"-d", "-t", "a"}, Text(text::kDecompressAndTest)},
        RefusedCase{"DecompressAndTestGrouped", {"-td", "a"}, Text(text::kDecompressAndTest)},
        RefusedCase{"OutputWithTest", {"-t", "-o", "x", "a"}, "l'option -o est sans objet avec -t"},
        RefusedCase{"StdoutWithList", {"-l", "-c", "a"}, "l'option -c est sans objet avec -l"},
        RefusedCase{"ListAndDecompress", {"-ld", "a"}, Text(text::kListAlone)},
        RefusedCase{"StdoutAndOutput", {"-c", "-o", "x", "a"}, Text(text::kStdoutAndOutput)},
        RefusedCase{"StandardInputTwice", {"-", "-"}, Text(text::kStandardInputTwice)},
        RefusedCase{"OutputWithoutValue", {"a", "-o"}, Text(text::kMissingOutput)},
        RefusedCase{"OutputTwice", {"-o", "x", "-oy", "a"}, Text(text::kRepeatedOutput)},
        RefusedCase{"Ambiguous",
                    {"--no", "a"},
                    "option ambiguë : --no (--no-name, --no-progress, --no-check, --no-sparse)"},
        RefusedCase{
            "AmbiguousT", {"--t", "a"}, "option ambiguë : --t (--test, --to-stdout, --threads)"},
        RefusedCase{"NoNameAtAll", {"--=x", "a"}, Text(text::kUnknownOption, "--")},
        RefusedCase{
            "ValueForAFlag", {"--force=yes", "a"}, "l'option --force ne prend pas de valeur"},
        RefusedCase{"ValueForAnAbbreviatedFlag",
                    {"--for=1", "a"},
                    "l'option --force ne prend pas de valeur"},
        RefusedCase{"ValueForHelp", {"--help=1"}, "l'option --help ne prend pas de valeur"},
        RefusedCase{"ThreadsNotANumber",
                    {"-T", "x", "a"},
                    "nombre de fils d'exécution incorrect : « x » (un entier, 0 pour tous les "
                    "cœurs)"},
        RefusedCase{"ThreadsNegative",
                    {"--threads=-1", "a"},
                    "nombre de fils d'exécution incorrect : « -1 » (un entier, 0 pour tous les "
                    "cœurs)"},
        RefusedCase{"ThreadsEmpty",
                    {"--threads=", "a"},
                    "nombre de fils d'exécution incorrect : «  » (un entier, 0 pour tous les "
                    "cœurs)"},
        RefusedCase{"ThreadsWithoutValue",
                    {"a", "-T"},
                    "l'option -T demande un nombre de fils d'exécution (0 : tous les cœurs)"},
        RefusedCase{
            "SuffixWithoutValue", {"a", "--suffix"}, "l'option --suffix demande un suffixe"},
        RefusedCase{"EmptySuffix", {"-S", "", "a"}, Text(text::kEmptySuffix)},
        RefusedCase{"SuffixWithASlash", {"--suffix=a/b", "a"}, Text(text::kSuffixWithSlash)},
        RefusedCase{"CompressAndDecompress", {"-z", "-d", "a"}, "les options -z et -d s'excluent"},
        RefusedCase{"CompressAndList", {"--compress", "--list"}, "les options -z et -l s'excluent"},
        RefusedCase{"RemoveWithTest", {"-t", "--rm", "a"}, "l'option --rm est sans objet avec -t"},
        RefusedCase{"StdoutWithTestGrouped", {"-tc", "a"}, "l'option -c est sans objet avec -t"}),
    RowName());

// Holes and flushes, in every mode; of --sparse and --no-sparse the last
// one counts.
TEST(OutputFlagsTest, Set) {
  // A small table inside the test, looped over. The name is used only to tell which row failed.
  const struct {
    const char* name;
    Args args;
    bool sparse;
    // False unless --synchronous is given, whereas sparse starts true; the Defaults row pins both.
    bool synchronous;
  } rows[] = {
      {"Defaults", {"-d", "a.hfm"}, true, false},
      {"NoSparse", {"-d", "--no-sparse", "a.hfm"}, false, false},
      {"SparseLast", {"--no-sparse", "-d", "--sparse", "a.hfm"}, true, false},
      {"NoSparseLast", {"--sparse", "--no-sparse", "a.hfm"}, false, false},
      {"Synchronous", {"--synchronous", "a"}, true, true},
      {"Shortened", {"-t", "--no-sp", "--sy", "a.hfm"}, false, true},
  };
  for (const auto& row : rows) {
    // Adds the row's name to failures inside the loop, which would otherwise show the same line
    // for all rows.
    SCOPED_TRACE(row.name);
    const Options options = ParseArgs(row.args);
    // Unlike in the parameterized tests, a failure here ends the whole test: the rows after it and
    // the last check are not run.
    ASSERT_EQ(options.action, Action::kRun) << options.error;
    EXPECT_EQ(options.sparse, row.sparse);
    EXPECT_EQ(options.synchronous, row.synchronous);
  }
  // Outside the table because the rows must parse, while a value given to a plain switch is a
  // usage error.
  EXPECT_EQ(ParseArgs({"--sparse=yes", "a"}).error, "l'option --sparse ne prend pas de valeur");
}

// Switches that are simply on or off. Rows may leave out the file, as in {"-k"}, because the
// parser then takes standard input instead of refusing.
struct FlagCase {
  const char* name;
  Args args;
  bool to_stdout;
  bool force;
  // There is no column for quiet: -q shows here by putting verbose back to false.
  bool verbose;
  friend void PrintTo(const FlagCase& row, std::ostream* os) { *os << row.name; }
};

class FlagTest : public ::testing::TestWithParam<FlagCase> {};

// Keeps to three fields, so a row can also show that an option changes none of them: -k expects
// the same result as no option.
TEST_P(FlagTest, Sets) {
  const FlagCase& row = GetParam();
  const Options options = ParseArgs(row.args);
  // A refused command line would leave the flags without meaning, so the row stops here with the
  // parser's message.
  ASSERT_EQ(options.action, Action::kRun) << options.error;
  EXPECT_EQ(options.to_stdout, row.to_stdout);
  EXPECT_EQ(options.force, row.force);
  EXPECT_EQ(options.verbose, row.verbose);
}

// "-dcfkv" sets all three flags from one group, in which -d and -k leave them alone. Order matters
// inside a group as well as between arguments: "-vq" ends quiet, so verbose is false, and "-q",
// "-v" ends verbose. AfterFiles shows that switches count after a file name too.
INSTANTIATE_TEST_SUITE_P(
    Args, FlagTest,
    ::testing::Values(
        FlagCase{"None", {"a"}, false, false, false},
        FlagCase{"Stdout", {"-c", "a"}, true, false, false},
        FlagCase{"Grouped", {"-dcfkv", "a"}, true, true, true},
        FlagCase{"KeepChangesNothing", {"-k"}, false, false, false},
        FlagCase{"AfterFiles", {"a", "-f", "-v"}, false, true, true},
        FlagCase{"LongFlags", {"--stdout", "--force", "--verbose", "--keep"}, true, true, true},
        // Of -q and -v, the last one counts.
        FlagCase{"QuietThenVerbose", {"-q", "-v"}, false, false, true},
        FlagCase{"VerboseThenQuiet", {"-vq"}, false, false, false}),
    RowName());

}  // namespace
}  // namespace hfm::cli
