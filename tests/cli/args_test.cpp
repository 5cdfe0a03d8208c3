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
  // A template, so that one namer serves the three row types below. GoogleTest wants names that
  // are unique within a suite and made of letters and digits.
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return row.param.name;
  }
};

// A command line that ParseArgs must accept, with the options it must give. An output of {} means
// that no -o was given, which differs from "", an -o with an empty value. PrintTo makes a failure
// show the row's name instead of a dump of its bytes.
struct AcceptedCase {
  const char* name;
  Args args;
  Action action;
  Mode mode;
  std::optional<std::string> output;
  bool quiet;
  Args files;
  friend void PrintTo(const AcceptedCase& row, std::ostream* os) { *os << row.name; }
};

class AcceptedTest : public ::testing::TestWithParam<AcceptedCase> {};

// Compares the action first and attaches the parser's error text, so that a command line refused
// by mistake says why.
TEST_P(AcceptedTest, Parses) {
  const AcceptedCase& row = GetParam();
  const Options options = ParseArgs(row.args);
  EXPECT_EQ(options.action, row.action) << options.error;
  EXPECT_EQ(options.error, "");
  // Help and version rows end here, so their mode, output, quiet and files are fillers.
  // HelpWithoutFile passes -d yet lists kCompress, and that mismatch is never compared.
  if (row.action != Action::kRun) return;
  EXPECT_EQ(options.mode, row.mode);
  EXPECT_EQ(options.output, row.output);
  EXPECT_EQ(options.quiet, row.quiet);
  EXPECT_EQ(options.files, row.files);
}

constexpr auto kRun = Action::kRun;
constexpr auto kCompress = Mode::kCompress;
constexpr auto kDecompress = Mode::kDecompress;
constexpr auto kTest = Mode::kTest;

// The rows fix how arguments are consumed. In "-qo out a" the o closes the group and takes the
// next argument, while "-oout" carries its value itself. The value is taken as it stands: "-o -d
// a" writes to "-d" and stays in compress mode. After "--", the arguments "-x.hfm", "-" and a
// second "--" are all file names. Without any file the list becomes {"-"}, whereas an empty
// argument stays a file named "". Help wins over the unknown option that follows it.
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
        AcceptedCase{"List", {"-l", "a.hfm"}, kRun, Mode::kList, {}, false, {"a.hfm"}}),
    RowName());

// A command line that ParseArgs must refuse, with the complete message expected. The message is a
// std::string because most rows assemble it from a shared text and a detail.
struct RefusedCase {
  const char* name;
  Args args;
  std::string error;
  friend void PrintTo(const RefusedCase& row, std::ostream* os) { *os << row.name; }
};

class RefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// Compares the whole message, so a row fails when the right kind of error names the wrong option.
TEST_P(RefusedTest, IsAUsageError) {
  const RefusedCase& row = GetParam();
  const Options options = ParseArgs(row.args);
  EXPECT_EQ(options.action, Action::kUsageError);
  EXPECT_EQ(options.error, row.error);
}

// Joins a message and its detail through strings, since two string_views cannot be added. Without
// a detail it gives the message alone.
std::string Text(std::string_view text, std::string_view detail = {}) {
  return std::string(text) + std::string(detail);
}

// Several rows pin which error is reported. For "-dz" the detail is "-z", the letter at fault and
// not the group, while an unknown long option is quoted whole. "-x --help" is an error although
// "--help -x" is accepted above: the first of the two decides. Conflicts do not depend on
// spelling, so "-d -t" and "-td" give the same text. The two rows with literal messages check the
// finished sentence, with both option letters in place. "-o x -oy" counts as a repeated output
// although the two forms differ.
INSTANTIATE_TEST_SUITE_P(
    Args, RefusedTest,
    ::testing::Values(
        RefusedCase{"UnknownShort", {"-x", "a"}, Text(text::kUnknownOption, "-x")},
        RefusedCase{"UnknownInGroup", {"-dz", "a"}, Text(text::kUnknownOption, "-z")},
        RefusedCase{
            "UnknownLong", {"--decompress", "a"}, Text(text::kUnknownOption, "--decompress")},
        RefusedCase{"ErrorBeforeHelp", {"-x", "--help"}, Text(text::kUnknownOption, "-x")},
        RefusedCase{"DecompressAndTest", {"-d", "-t", "a"}, Text(text::kDecompressAndTest)},
        RefusedCase{"DecompressAndTestGrouped", {"-td", "a"}, Text(text::kDecompressAndTest)},
        RefusedCase{"OutputWithTest", {"-t", "-o", "x", "a"}, "l'option -o est sans objet avec -t"},
        RefusedCase{"StdoutWithList", {"-l", "-c", "a"}, "l'option -c est sans objet avec -l"},
        RefusedCase{"ListAndDecompress", {"-ld", "a"}, Text(text::kListAlone)},
        RefusedCase{"StdoutAndOutput", {"-c", "-o", "x", "a"}, Text(text::kStdoutAndOutput)},
        RefusedCase{"StandardInputTwice", {"-", "-"}, Text(text::kStandardInputTwice)},
        RefusedCase{
            "OutputWithSeveralFiles", {"-o", "x", "a", "b"}, Text(text::kOutputWithSeveralFiles)},
        RefusedCase{"OutputWithoutValue", {"a", "-o"}, Text(text::kMissingOutput)},
        RefusedCase{"OutputTwice", {"-o", "x", "-oy", "a"}, Text(text::kRepeatedOutput)}),
    RowName());

// The switches that AcceptedCase leaves out, kept in a table of their own so that its rows need
// not spell them.
struct FlagCase {
  const char* name;
  Args args;
  bool to_stdout;
  bool force;
  bool verbose;
  friend void PrintTo(const FlagCase& row, std::ostream* os) { *os << row.name; }
};

class FlagTest : public ::testing::TestWithParam<FlagCase> {};

// Stops at once when the action is not kRun, since the flags of a refused command line say
// nothing.
TEST_P(FlagTest, Sets) {
  const FlagCase& row = GetParam();
  const Options options = ParseArgs(row.args);
  ASSERT_EQ(options.action, Action::kRun) << options.error;
  EXPECT_EQ(options.to_stdout, row.to_stdout);
  EXPECT_EQ(options.force, row.force);
  EXPECT_EQ(options.verbose, row.verbose);
}

// "-dcfkv" must set all three flags from within one group, with d and k mixed in between. "-k"
// alone must be accepted and leave the three flags false; it needs no file because standard input
// is then assumed. Flags placed after a file count as much as those before it.
INSTANTIATE_TEST_SUITE_P(
    Args, FlagTest,
    ::testing::Values(FlagCase{"None", {"a"}, false, false, false},
                      FlagCase{"Stdout", {"-c", "a"}, true, false, false},
                      FlagCase{"Grouped", {"-dcfkv", "a"}, true, true, true},
                      FlagCase{"KeepChangesNothing", {"-k"}, false, false, false},
                      FlagCase{"AfterFiles", {"a", "-f", "-v"}, false, true, true}),
    RowName());

}  // namespace
}  // namespace hfm::cli
