// SPDX-License-Identifier: MIT
// What users of gzip, zstd and xz type, run through sh against the built
// hfm, hfmcat and unhfm: one row per habit, with its exit status, stdout,
// stderr and the files it leaves.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "tests/cli/hfm_fixture.h"

namespace {

using namespace hfm::cli_testing;  // NOLINT: the fixture's helpers, as if written here

// Whether `text` matches `pattern`, in which '*' stands for any run of
// characters, newlines included.
bool Matches(std::string_view text, std::string_view pattern) {
  // Splits at the first star only and leaves later ones to the recursion. For the text "a.hfm
  // 50%\n" and the pattern "a.hfm *", star is 6, the first six characters must be equal, and the
  // empty rest is tried at each position from 6 on until the end of the text matches it.
  const std::size_t star = pattern.find('*');
  // Without a star the match is exact. This ends the recursion, and it also means that an empty
  // pattern accepts only empty text: a row with "" for stderr demands silence.
  if (star == std::string_view::npos) return text == pattern;
  // Besides checking the fixed part, this makes sure the text has at least `star` characters,
  // which keeps the substr calls below within range.
  if (!text.starts_with(pattern.substr(0, star))) return false;
  const std::string_view rest = pattern.substr(star + 1);
  // Starts just after the fixed part and includes text.size(): there substr gives an empty view,
  // so a star at the end of a pattern may stand for nothing.
  for (std::size_t at = star; at <= text.size(); ++at) {
    // Each possible length of the star is tried, shortest first. Stopping at the first place where
    // the next fixed part fits would be wrong, as a later one may be needed for the end to match
    // too.
    if (Matches(text.substr(at), rest)) return true;
  }
  return false;
}

// One habit. The setup and the command run in separate shells, so files pass from one to the other
// but shell variables do not.
struct HabitCase {
  const char* name;
  std::string setup;    // sh, in the working directory
  std::string command;  // sh; its status is the row's
  // For a pipeline, sh gives the status of its last command, so in "hfm -h | head -n 2" it is
  // head's. Rows that need hfm's status from inside a pipeline write it out themselves, as
  // ReaderLeaves does with "status $?".
  int status;
  std::string out;  // '*' matches anything
  std::string err;
  // Names are separated by one space, in byte order, with '/' after folders. Files made by the
  // setup and by the command's own redirections count too, so they must be listed.
  std::string files;  // what the working directory holds after, sorted
  friend void PrintTo(const HabitCase& row, std::ostream* os) { *os << row.name; }
};

// HfmTest is already a GoogleTest fixture, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base class.
class HabitTest : public HfmTest, public ::testing::WithParamInterface<HabitCase> {
 protected:
  // sh -c `script`, with hfm, hfmcat and unhfm first on PATH.
  Result Shell(const std::string& script) {
    // hfmcat and unhfm are expected in the same folder as the built hfm, so one folder on PATH
    // serves all three.
    const std::string folder = fs::path(kHfm).parent_path().string();
    // The folder goes first so that an hfm installed on the system is not tested instead. The
    // export hands the path on to programs started by sh: in TarWithLevels it is tar that looks
    // for hfm. The single quotes keep a folder name with spaces in one piece.
    return Run(Spawn{
        {"-c", "PATH='" + folder + "':$PATH; export PATH; " + script}, "/dev/null", {}, "sh"});
  }
  // Every name under the working directory, links as themselves, folders
  // ending in '/'.
  std::string Names() const {
    // Directory iteration has no fixed order; the set gives one by comparing bytes, so digits come
    // before capitals and capitals before small letters.
    std::set<std::string> sorted;
    // By default the iterator does not go into linked folders, so a link such as d/ls gives one
    // name and the files behind it are not listed twice.
    for (const auto& entry : fs::recursive_directory_iterator(work_.path())) {
      // Works on the text of the path alone. A function that resolves links would give the name of
      // a link's target instead of its own.
      std::string name = entry.path().lexically_relative(work_.path()).string();
      // is_directory follows links, so without the second test a link to a folder would also end
      // in '/', and a row could not tell it from a real folder.
      if (entry.is_directory() && !entry.is_symlink()) name += '/';
      // The slash is added before sorting and takes part in it: '.' sorts before '/', so the
      // TarWithLevels row expects "t.tar.hfm t/ t/f", where a bare "t" would have come first.
      sorted.insert(name);
    }
    std::string names;
    // The space goes before each name but the first, so an empty folder gives "", as the rows that
    // leave no file expect.
    for (const std::string& name : sorted) names += (names.empty() ? "" : " ") + name;
    return names;
  }
};

// Setup first, then the command, then the checks on what it printed and left. The checks after the
// command do not stop the test, so one failing row shows its status, output and files together.
TEST_P(HabitTest, BehavesAsUsersExpect) {
  const HabitCase& row = GetParam();
  // With set -e the setup stops at its first failing command instead of hiding it behind a later
  // one that succeeds. A row without setup runs just "set -e; ", which succeeds.
  const Result prepared = Shell("set -e; " + row.setup);
  // The command is not tried in a half-prepared folder, where its result would mislead.
  ASSERT_EQ(prepared.status, 0) << prepared.err;
  // No set -e here: rows such as OverwriteProtection go on after a command that is meant to fail
  // and print its status.
  const Result result = Shell(row.command);
  // About the process that was started, not about those inside a script. When SIGPIPE ends hfm in
  // ReaderLeaves, the shell around it reports 128 + 13 = 141 as a status, and this stays 0.
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, row.status) << result.err;
  // EXPECT_PRED2 prints both the output and the pattern on failure, where EXPECT_TRUE would only
  // say false. The order of arguments matters: the text first, then the pattern that may hold
  // stars.
  EXPECT_PRED2(Matches, result.out, row.out);
  EXPECT_PRED2(Matches, result.err, row.err);
  // Taken after both scripts, so it catches an input removed by mistake as well as an output that
  // should not be there.
  EXPECT_EQ(Names(), row.files);
  // Also asked of rows where hfm refuses or fails, since a failed run must clean up as a good one
  // does.
  EXPECT_FALSE(TemporariesLeft());
}

// Files most rows start from.
const std::string kHello = "printf 'hello\\n' > a; ";
// Like the other setups, it ends in "; " so that a row can add its own commands right after it.
// Each file holds 6 bytes, five characters and a newline, which is the 6 in the expected reports.
const std::string kTwo = "echo file1 > f1; echo file2 > f2; ";
// Compressing keeps the input unless --rm is given, so this leaves both a and a.hfm. Rows that
// restore under the name a remove it first, or the existing file would get in the way.
const std::string kPacked = "printf 'hello\\n' > a; hfm -q a; ";
// Uses kTwo, which must stay above it: globals of one file are initialized in the order they are
// written, and a string used before its turn is not yet built.
const std::string kTwoPacked = kTwo + "hfm -q f1 f2; ";
// One file at the top and one a level down, so that a run that does not go into subfolders is
// noticed. Both hold 2 bytes.
const std::string kTree = "mkdir -p d/s; echo a > d/a; echo b > d/s/b; ";

// Follows the line that names the error whenever the command line itself is refused. A file
// refused later with the same status 2 prints its one line without this text, so the two kinds of
// refusal can be told apart.
const std::string kUsage =
    "Usage : hfm [-d | -t | -l] [-c | -o SORTIE] [-fknNqrv] [-S SUF] [-T N]\n"
    "            [OPTION...] [FICHIER...]\n"
    "Essayez « hfm --help » pour plus d'informations.\n";
// For either "hello\n" or "file1\n". It names no file, as is the case without -v.
const std::string kRestored6 = "Fichier décompressé en 6 octets\n";
// The tree once both files are compressed with their inputs kept, in the order Names gives.
const std::string kTree2 = "d/ d/a d/a.hfm d/s/ d/s/b d/s/b.hfm";

// Options seen from outside, mostly as round trips, so that a row checks the restored bytes and
// not just the status. A bad command line gives status 2 and leaves the files as they were.
// LevelsChangeNothing compares whole files: -9, -1 with --fast, and --best must all give the same
// bytes. ShortHelp cuts the usage text before "Ess", which leaves its first two lines, newlines
// included, just what head -n 2 lets through.
INSTANTIATE_TEST_SUITE_P(
    Options, HabitTest,
    ::testing::Values(
        HabitCase{"LongOptionsRoundTrip", kHello,
                  "hfm --quiet --keep a && rm a && hfm --decompress --quiet a.hfm && cat a", 0,
                  "hello\n", "", "a a.hfm"},
        HabitCase{"Uncompress", kPacked, "hfm --uncompress --stdout a.hfm", 0, "hello\n", "",
                  "a a.hfm"},
        HabitCase{"ToStdout", kHello, "hfm --to-stdout a | hfm --decompress", 0, "hello\n", "",
                  "a"},
        HabitCase{"OutputWithEquals", kHello, "hfm -q --output=x a && hfm -dc x", 0, "hello\n", "",
                  "a x"},
        HabitCase{"OutputSeparate", kHello, "hfm -q --output x a && hfmcat x", 0, "hello\n", "",
                  "a x"},
        HabitCase{"Abbreviated", kPacked, "hfm --dec --std a.hfm", 0, "hello\n", "", "a a.hfm"},
        HabitCase{
            "Ambiguous", kHello, "hfm --no a", 2, "",
            "hfm: option ambiguë : --no (--no-name, --no-progress, --no-check, --no-sparse)\n" +
                kUsage,
            "a"},
        HabitCase{"UnknownLong", kHello, "hfm --blah a", 2, "",
                  "hfm: option inconnue : --blah\n" + kUsage, "a"},
        HabitCase{"UnknownInAGroup", kHello, "hfm -xz a", 2, "",
                  "hfm: option inconnue : -x\n" + kUsage, "a"},
        HabitCase{"ShortHelp", "", "hfm -h | head -n 2", 0, kUsage.substr(0, kUsage.find("Ess")),
                  "", ""},
        HabitCase{"ShortVersion", "", "hfm -V", 0, "hfm " HFM_VERSION "\n", "", ""},
        HabitCase{"ExplicitCompression", kHello, "hfm -z -c a | hfm -d", 0, "hello\n", "", "a"},
        HabitCase{"LevelsChangeNothing", kHello,
                  "hfm -9 -c a > 9 && hfm -1 --fast -c a > 1 && hfm --best -c a | cmp - 9 && "
                  "cmp 1 9",
                  0, "", "", "1 9 a"},
        HabitCase{"KeepIsAccepted", kHello, "hfm -kv a", 0, "a.hfm *", "", "a a.hfm"},
        HabitCase{"QuietAndVerboseLastWins", kHello, "hfm -v -q a", 0, "", "", "a a.hfm"},
        HabitCase{"DoubleDashEndsOptions", "echo x > -a", "hfm -q -- -a && hfmcat -- -a.hfm", 0,
                  "x\n", "", "-a -a.hfm"},
        HabitCase{"ForgottenArgument", kHello, "hfm a -fo", 2, "",
                  "hfm: l'option -o demande un nom de fichier\n" + kUsage, "a"},
        HabitCase{"StdoutAndOutputExclusive", kHello, "hfm a -c -o x", 2, "",
                  "hfm: les options -c et -o s'excluent\n" + kUsage, "a"},
        HabitCase{"ThreadsAccepted", kHello, "hfm -T2 -q a && hfm --threads=0 -dc a.hfm", 0,
                  "hello\n", "", "a a.hfm"},
        HabitCase{"ThreadsNotANumber", kHello, "hfm -T x a", 2, "",
                  "hfm: nombre de fils d'exécution incorrect : « x » (un entier, 0 pour tous "
                  "les cœurs)\n" +
                      kUsage,
                  "a"},
        HabitCase{"ProgressFlagsAccepted", kHello,
                  "hfm --no-progress -q a && hfm --progress -dc a.hfm", 0, "hello\n", "",
                  "a a.hfm"}),
    RowName());

INSTANTIATE_TEST_SUITE_P(
    Names, HabitTest,
    ::testing::Values(
        HabitCase{"Hfmcat", kPacked, "hfmcat a.hfm a.hfm", 0, "hello\nhello\n", "", "a a.hfm"},
        HabitCase{"HfmcatReadsStandardInput", kPacked, "hfmcat < a.hfm", 0, "hello\n", "",
                  "a a.hfm"},
        HabitCase{"HfmcatIntoAPager", kPacked, "hfmcat a.hfm | cat", 0, "hello\n", "", "a a.hfm"},
        HabitCase{"Unhfm", kPacked + "rm a", "unhfm a.hfm && cat a", 0, kRestored6 + "hello\n", "",
                  "a a.hfm"},
        HabitCase{"UnhfmWithoutTheSuffix", kPacked + "rm a", "unhfm -q a && cat a", 0, "hello\n",
                  "", "a a.hfm"},
        HabitCase{"DecompressWithoutTheSuffix", kPacked + "rm a", "hfm -d a", 0, kRestored6, "",
                  "a a.hfm"},
        HabitCase{"WithoutTheSuffixWhenTheFileExists", kPacked, "hfm -d a", 2, "",
                  "hfm: a: Le fichier a une extension incorrecte\n", "a a.hfm"},
        HabitCase{"WrongSuffix", kHello + "hfm -q -o x a", "hfm -d x", 2, "",
                  "hfm: x: Le fichier a une extension incorrecte\n", "a x"},
        HabitCase{"CompressedNameIsNotCompressedAgain", kPacked, "hfm a.hfm", 2, "",
                  "hfm: a.hfm: le nom finit déjà par .hfm : fichier laissé tel quel (-f pour le "
                  "compresser)\n",
                  "a a.hfm"},
        HabitCase{"UnlessForced", kPacked, "hfm -fq a.hfm && hfmcat a.hfm.hfm | cmp - a.hfm", 0, "",
                  "", "a a.hfm a.hfm.hfm"},
        HabitCase{"OrToStandardOutput", kPacked, "hfm -c a.hfm | hfmcat | cmp - a.hfm", 0, "", "",
                  "a a.hfm"},
        HabitCase{"Suffix", kHello, "hfm -S .zz -q a && rm a && hfm -d -S .zz -q a.zz && cat a", 0,
                  "hello\n", "", "a a.zz"},
        HabitCase{"SuffixWithoutADot", "printf anything > F; cp F G",
                  "hfm -Sz --rm -q F && hfm -dSz --rm -q F && cmp F G", 0, "", "", "F G"},
        HabitCase{"UpperCaseSuffix", "echo k | hfm > kT", "hfm -d -S T kT && cat k", 0,
                  "Fichier décompressé en 2 octets\nk\n", "", "k kT"},
        HabitCase{"EmptySuffix", kPacked, "hfm -d -S '' a.hfm", 2, "",
                  "hfm: suffixe vide refusé\n" + kUsage, "a a.hfm"},
        HabitCase{"SuffixOfXz", kHello,
                  "hfm -zfk --suffix=.foo -q a && hfm -df --suffix=.foo a.foo", 0, kRestored6, "",
                  "a a.foo"},
        HabitCase{"NoName", kHello, "hfm -n -c a | hfm -l | tail -n 1", 0, "* oui       \n", "",
                  "a"},
        // NameLength, byte 8, is 0: the trailer's hashes may hold any byte.
        HabitCase{"NoNameLong", kHello,
                  "hfm --no-name -q a && test \"$(od -An -tu1 -j8 -N1 a.hfm)\" -eq 0", 0, "", "",
                  "a a.hfm"},
        HabitCase{"Name", kPacked + "mv a.hfm renamed.hfm; rm a", "hfm -dNq renamed.hfm && cat a",
                  0, "hello\n", "", "a renamed.hfm"},
        HabitCase{"NameInTheCompressedFilesFolder", kPacked + "mkdir sub; mv a.hfm sub/x.hfm; rm a",
                  "hfm -d --name -q sub/x.hfm", 0, "", "", "sub/ sub/a sub/x.hfm"},
        HabitCase{"NameWhenNoneIsStored", "echo x | hfm > s.hfm", "hfm -dN s.hfm", 2, "",
                  "hfm: s.hfm: aucun nom n'est enregistré dans le fichier compressé : -N ne peut "
                  "s'appliquer\n",
                  "s.hfm"}),
    RowName());

// Results keep the order of the arguments, with "-" read at its place. When standard output
// carries data, reports go to stderr so as not to mix with it. One output for several files
// appears only if all succeed: with one of three missing, all.hfm is not written. The 3000000
// bytes keep hfm writing after head has left with its one byte. By default SIGPIPE then ends it,
// seen as 141; with the signal ignored the write fails instead, which gives a message and status
// 1.
INSTANTIATE_TEST_SUITE_P(
    Streams, HabitTest,
    ::testing::Values(
        HabitCase{"ImpliedStandardStreams", "", "echo bob | hfm | hfm -d", 0, "bob\n", "", ""},
        HabitCase{"StandardInputAmongFiles", kTwo,
                  "echo stdin | hfm f1 - f2 > out && hfmcat out f1.hfm f2.hfm", 0,
                  "stdin\nfile1\nfile2\n", "f1.hfm * %*\nf2.hfm * %*\n", "f1 f1.hfm f2 f2.hfm out"},
        HabitCase{"StandardInputAmongFilesRestored", kTwoPacked + "rm f1 f2",
                  "echo stdin | hfm | hfm -d f1.hfm - f2.hfm > out && cat out f1 f2", 0,
                  "stdin\nfile1\nfile2\n",
                  "Fichier décompressé en 6 octets\nFichier décompressé en 6 octets\n",
                  "f1 f1.hfm f2 f2.hfm out"},
        HabitCase{"StandardInputAmongFilesToStdout", kTwoPacked,
                  "echo stdin | hfm | hfm -dc f1.hfm - f2.hfm", 0, "file1\nstdin\nfile2\n", "",
                  "f1 f1.hfm f2 f2.hfm"},
        HabitCase{"StandardInputBetweenTwoReadings", kPacked, "hfm -dc a.hfm - a.hfm < a.hfm", 0,
                  "hello\nhello\nhello\n", "", "a a.hfm"},
        HabitCase{"DecompressStandardInputForms", kPacked,
                  "hfm -dc - < a.hfm && hfm -d < a.hfm && hfm -d - < a.hfm", 0,
                  "hello\nhello\nhello\n", "", "a a.hfm"},
        HabitCase{"EmptyStandardInputIsRefused", "", "printf '' | hfm - --stdout", 1, "",
                  "hfm: (entrée standard): Fichier d'entrée vide : pas de compression "
                  "effectuée\n",
                  ""},
        HabitCase{"SeveralFilesIntoOneOutput", kTwo,
                  "hfm -q -o all.hfm f1 f2 && hfmcat all.hfm && hfm -l all.hfm | wc -l", 0,
                  "file1\nfile2\n3\n", "", "all.hfm f1 f2"},
        HabitCase{"SeveralFilesRestoredIntoOneOutput", kTwoPacked,
                  "hfm -dq -o both f1.hfm f2.hfm && cat both", 0, "file1\nfile2\n", "",
                  "both f1 f1.hfm f2 f2.hfm"},
        HabitCase{"OneOutputIsNotReplaced", kTwo + "touch all.hfm", "hfm -q -o all.hfm f1 f2", 2,
                  "",
                  "hfm: f1: le fichier de sortie « all.hfm » existe déjà (-f pour le "
                  "remplacer)\n",
                  "all.hfm f1 f2"},
        HabitCase{"OneOutputUnlessAllSucceed", kTwo, "hfm -q -o all.hfm f1 nothere f2", 1, "",
                  "hfm: nothere: * (fichier ou dossier inexistant)\n"
                  "hfm: all.hfm: fichier de sortie non écrit : tous les FICHIERs n'ont pas "
                  "réussi\n",
                  "f1 f2"},
        HabitCase{"OneOutputToADevice", kTwo, "hfm -q -f -o /dev/null f1 f2", 0, "", "", "f1 f2"},
        HabitCase{"NamedPipe", "mkfifo p", "(echo hi > p &); hfm -q p -o pc && hfm -dc pc", 0,
                  "hi\n", "", "p pc"},
        HabitCase{"TarWithLevels", "mkdir t; echo x > t/f",
                  "tar -I 'hfm -9' -cf t.tar.hfm t && rm -r t && tar -I hfm -xf t.tar.hfm && "
                  "cat t/f",
                  0, "x\n", "", "t.tar.hfm t/ t/f"},
        HabitCase{"ListingIsTheSameIntoAPipe", kPacked,
                  "hfm -l a.hfm > o1 && hfm -l a.hfm | cat > o2 && cmp o1 o2", 0, "", "",
                  "a a.hfm o1 o2"},
        HabitCase{"ListingToAClosedOutput", kPacked, "hfm -l a.hfm >&-", 1, "",
                  "hfm: écriture impossible sur la sortie standard (descripteur de fichier "
                  "fermé ou invalide)\n",
                  "a a.hfm"},
        HabitCase{"ListingFromAClosedOutputOfStandardInput", kPacked, "hfm -l < a.hfm >&-", 1, "",
                  "hfm: écriture impossible sur la sortie standard (descripteur de fichier "
                  "fermé ou invalide)\n",
                  "a a.hfm"},
        HabitCase{"HelpToAClosedOutput", "", "hfm --help >&-", 1, "",
                  "hfm: écriture impossible sur la sortie standard (descripteur de fichier "
                  "fermé ou invalide)\n",
                  ""},
        HabitCase{"ReaderLeavesWithSigpipeIgnored", "yes abcdefgh | head -c 3000000 > big",
                  "(trap '' PIPE; hfm -c big; echo \"status $?\" >&2) | head -c 1 > /dev/null", 0,
                  "",
                  "hfm: écriture impossible sur la sortie standard (tube fermé par le lecteur)\n"
                  "status 1\n",
                  "big"},
        HabitCase{"ReaderLeaves", "yes abcdefgh | head -c 3000000 > big",
                  "(hfm -c big; echo \"status $?\" >&2) | head -c 1 > /dev/null", 0, "",
                  "status 141\n", "big"},
        HabitCase{"ReaderLeavesARestoreWithSigpipeIgnored",
                  "yes abcdefgh | head -c 3000000 > big; hfm -q big",
                  "(trap '' PIPE; hfmcat big.hfm big.hfm; echo \"status $?\" >&2) | head -c 1", 0,
                  "a",
                  "hfm: écriture impossible sur la sortie standard (tube fermé par le lecteur)\n"
                  "status 1\n",
                  "big big.hfm"}),
    RowName());

// With -d, -f and standard output as the target, input that is not compressed is copied unchanged.
// Take away -f, or write to a file, and the same input fails with status 1. ShortFiles uses inputs
// of 1, 2, 3 and 4 bytes, too short to be judged by a longer header. In the pipe row, w holds what
// m must restore to, so cmp checks every byte, and the 300000 from tail shows that the end came
// through hfmcat as well.
INSTANTIATE_TEST_SUITE_P(
    PassThrough, HabitTest,
    ::testing::Values(
        HabitCase{"PlainFile", kTwo, "hfm -dcf f1", 0, "file1\n", "", "f1 f2"},
        HabitCase{"MixedFiles", kTwo + "hfm -q f2", "hfmcat -f f1 f2.hfm f1", 0,
                  "file1\nfile2\nfile1\n", "", "f1 f2 f2.hfm"},
        HabitCase{"ShortFiles", "echo '' > 1; echo 2 > 2; echo 23 > 3; echo 234 > 4",
                  "hfm -dc --force 1 2 3 4", 0, "\n2\n23\n234\n", "", "1 2 3 4"},
        HabitCase{"FromAPipe", kTwo, "cat f1 | hfm -dcf", 0, "file1\n", "", "f1 f2"},
        // Two letters make a header size, and any version goes: text parses
        // as a header, whose records end nowhere near it.
        HabitCase{"LargeText", "yes 'le texte de tous les jours' | head -c 300000 > t",
                  "hfm -dcf t | cmp - t && cat t | hfmcat -f | cmp - t", 0, "", "", "t"},
        HabitCase{"ImpliedStandardOutput", kTwo, "hfm -df < f1", 0, "file1\n", "", "f1 f2"},
        HabitCase{"EmptyInput", "", "printf '' | hfm -dcf && hfm -dcf < /dev/null", 0, "", "", ""},
        // After a classic member: after a checked one, such bytes are damage.
        HabitCase{"DataAfterTheLastMember", kTwo + "(hfm -c --no-check f1; echo yyy) > m",
                  "hfm -dcf m && hfm -cdf < m", 0, "file1\nyyy\nfile1\nyyy\n", "", "f1 f2 m"},
        // Read from a pipe, they cannot be read again once judged: passed
        // on as they come, past a piece too.
        HabitCase{"DataAfterTheLastMemberFromAPipe",
                  kTwo + "(hfm -c --no-check f1; seq 300000) > m; (cat f1; seq 300000) > w",
                  "cat m | hfm -dcf | cmp - w && cat m | hfmcat -f | tail -n 1", 0, "300000\n", "",
                  "f1 f2 m w"},
        HabitCase{"NotWithoutForce", kTwo, "hfm -dc f1", 1, "",
                  "hfm: f1: Entête du fichier compressé incorrect\n", "f1 f2"},
        HabitCase{"NotIntoAFile", kTwo + "cp f1 p.hfm", "hfm -df p.hfm", 1, "",
                  "hfm: p.hfm: Entête du fichier compressé incorrect\n", "f1 f2 p.hfm"},
        HabitCase{"AsXzCopiesIt", "", "echo foo | hfm -dfc", 0, "foo\n", "", ""}),
    RowName());

// A problem with one entry does not stop the walk: a skipped link or pipe gives status 2, yet
// d/a.hfm and d/s/b.hfm are still made, and AgainRefusesWhatExists gets one message for each file.
// When restoring, a file without the suffix is passed over in silence with status 0, as d/s/b is
// in RestoringSkipsOtherNames. With -f, links to files are followed but links to folders still are
// not. An empty folder is a success with nothing to do.
INSTANTIATE_TEST_SUITE_P(
    Recursive, HabitTest,
    ::testing::Values(
        HabitCase{"EachFileToItsOwn", kTree, "hfm -rq d", 0, "", "", kTree2},
        HabitCase{"RoundTrip", kTree, "hfm -r -q d && rm d/a d/s/b && hfm -d -r -q d && cat d/a", 0,
                  "a\n", "", kTree2},
        HabitCase{"RoundTripRemovingInputs", kTree,
                  "hfm -r --rm -q d && ls d && hfm -dr --rm -q d && cat d/a d/s/b", 0,
                  "a.hfm\ns\na\nb\n", "", "d/ d/a d/s/ d/s/b"},
        HabitCase{"AgainRefusesWhatExists", kTree + "hfm -rq d", "hfm -rq d", 2, "",
                  "hfm: d/a: le fichier de sortie « d/a.hfm » existe déjà (-f pour le "
                  "remplacer)\n"
                  "hfm: d/s/b: le fichier de sortie « d/s/b.hfm » existe déjà (-f pour le "
                  "remplacer)\n",
                  kTree2},
        HabitCase{"RestoringSkipsOtherNames", kTree + "hfm -q d/a; rm d/a", "hfm -drv d", 0,
                  "d/a.hfm: Fichier décompressé en 2 octets (* octets lus, 2 écrits, somme de "
                  "contrôle vérifiée)\n",
                  "", "d/ d/a d/a.hfm d/s/ d/s/b"},
        HabitCase{"LinksAreSkipped", kTree + "ln -s a d/l", "hfm -rq d", 2, "",
                  "hfm: d/l: c'est un lien symbolique : ignoré (-f pour suivre les liens vers des "
                  "fichiers)\n",
                  "d/ d/a d/a.hfm d/l d/s/ d/s/b d/s/b.hfm"},
        HabitCase{"LinksToFilesFollowedWithForce", kTree + "ln -s a d/l; ln -s s d/ls",
                  "hfm -rqf d", 2, "",
                  "hfm: d/ls: c'est un lien symbolique vers un dossier : jamais suivi\n",
                  "d/ d/a d/a.hfm d/l d/l.hfm d/ls d/s/ d/s/b d/s/b.hfm"},
        HabitCase{"SpecialFilesAreSkipped", kTree + "mkfifo d/p", "hfm -rq d", 2, "",
                  "hfm: d/p: ce n'est pas un fichier ordinaire : ignoré\n",
                  "d/ d/a d/a.hfm d/p d/s/ d/s/b d/s/b.hfm"},
        HabitCase{"EmptyFolder", "mkdir e", "hfm -r e", 0, "", "", "e/"},
        HabitCase{"ToStandardOutput", kTree, "hfm -rc d | hfmcat", 0, "a\nb\n", "",
                  "d/ d/a d/s/ d/s/b"},
        HabitCase{"StandardInput", kHello, "hfm -c -r < a | hfmcat", 0, "hello\n", "", "a"},
        HabitCase{"TestsAndLists", kTree + "hfm -rq d", "hfm -rt d && hfm -rl d | wc -l", 0,
                  "Fichier décompressé en 2 octets\nFichier décompressé en 2 octets\n3\n", "",
                  kTree2},
        HabitCase{"WithoutItAFolderIsRefused", kTree, "hfm d", 2, "",
                  "hfm: d: c'est un dossier : hfm ne traite que des fichiers\n",
                  "d/ d/a d/s/ d/s/b"}),
    RowName());

// The input goes only after a success that left its data in a named output. Standard output, a
// refusal, an empty input and a damaged one all leave it in place, which the list of files proves.
// With -o a single input is removed, but several inputs joined in one output are kept: f1 and f2
// are still there next to all.hfm.
INSTANTIATE_TEST_SUITE_P(
    Removal, HabitTest,
    ::testing::Values(
        HabitCase{"RemovesTheInput", kHello, "hfm --rm -q a && hfm -d --rm -q a.hfm && cat a", 0,
                  "hello\n", "", "a"},
        HabitCase{"NotForStandardOutput", kHello,
                  "hfm --rm a -c > /dev/null && hfm --rm --stdout a > /dev/null", 0, "", "", "a"},
        HabitCase{"NotForStandardInput", "", "echo a | hfm --rm > /dev/null", 0, "", "", ""},
        HabitCase{"NotWhenRefused", kPacked, "hfm --rm a", 2, "",
                  "hfm: a: le fichier de sortie « a.hfm » existe déjà (-f pour le remplacer)\n",
                  "a a.hfm"},
        HabitCase{"NotAfterAFailure", "touch e", "hfm --rm e", 1, "",
                  "hfm: e: Fichier d'entrée vide : pas de compression effectuée\n", "e"},
        HabitCase{"NotAfterADamagedRestore", kPacked + "head -c 20 a.hfm > cut.hfm",
                  "hfm -d --rm cut.hfm", 1, "", "hfm: cut.hfm: *\n", "a a.hfm cut.hfm"},
        HabitCase{"KeepUndoesAnEarlierRemove", kHello, "hfm --rm -k -q a", 0, "", "", "a a.hfm"},
        HabitCase{"WithOneOutput", kHello, "hfm --rm -q -o x.hfm a", 0, "", "", "x.hfm"},
        HabitCase{"NotWithOneOutputForSeveral", kTwo, "hfm --rm -q -o all.hfm f1 f2", 0, "", "",
                  "all.hfm f1 f2"}),
    RowName());

// With -v, reports begin with the file's name when several are given; a single one goes without.
// Test reports go to standard output, but those of -dc go to stderr, since the restored bytes take
// standard output. In OverwriteProtection the refusal's status 2 appears as printed text, while
// the row's own status 0 comes from the forced runs after it. -f replaces an existing or read-only
// output, but does not allow a file to be its own output. A missing file gives status 1 and the
// others are still compressed.
INSTANTIATE_TEST_SUITE_P(
    Reports, HabitTest,
    ::testing::Values(
        HabitCase{"VerboseRestoresNameTheirFiles", kTwoPacked, "hfm -dv -c f1.hfm f2.hfm", 0,
                  "file1\nfile2\n",
                  "f1.hfm: Fichier décompressé en 6 octets (* octets lus, 6 écrits, somme de "
                  "contrôle vérifiée)\n"
                  "f2.hfm: Fichier décompressé en 6 octets (* octets lus, 6 écrits, somme de "
                  "contrôle vérifiée)\n",
                  "f1 f1.hfm f2 f2.hfm"},
        HabitCase{"VerboseTestsNameTheirFiles", kTwoPacked, "hfm -tv f1.hfm f2.hfm", 0,
                  "f1.hfm: Fichier décompressé en 6 octets (*)\n"
                  "f2.hfm: Fichier décompressé en 6 octets (*)\n",
                  "", "f1 f1.hfm f2 f2.hfm"},
        HabitCase{"OneFileNeedsNoName", kTwoPacked, "hfm -tv f1.hfm", 0,
                  "Fichier décompressé en 6 octets (*)\n", "", "f1 f1.hfm f2 f2.hfm"},
        HabitCase{"MissingAmongOthers", kTwo, "hfm -q f1 nothere f2", 1, "",
                  "hfm: nothere: * (fichier ou dossier inexistant)\n", "f1 f1.hfm f2 f2.hfm"},
        HabitCase{"OverwriteProtection", kPacked,
                  "hfm -q a; echo $?; hfm -q -f a && hfm -q --force a", 0, "2\n",
                  "hfm: a: le fichier de sortie « a.hfm » existe déjà (-f pour le remplacer)\n",
                  "a a.hfm"},
        HabitCase{"ReadOnlyOutputReplacedWithForce", kPacked + "chmod 400 a.hfm",
                  "hfm -q -f a && hfmcat a.hfm", 0, "hello\n", "", "a a.hfm"},
        HabitCase{"OutputIsTheInput", kHello, "hfm a -fo a", 2, "",
                  "hfm: a: la sortie est le fichier d'entrée lui-même : il serait détruit\n", "a"},
        // After a classic member: after a checked one, a zero may be what a
        // crash left of the next member, and fails.
        HabitCase{"TrailingZeroIsIgnored",
                  kHello + "hfm -q --no-check a; (cat a.hfm; printf '\\0') > z.hfm; rm a",
                  "hfm -dq z.hfm && cat z", 0, "hello\n", "", "a.hfm z z.hfm"},
        HabitCase{"TrailingZeroAfterACheckedMember",
                  kPacked + "(cat a.hfm; printf '\\0') > z.hfm; rm a", "hfm -dq z.hfm", 1, "",
                  "hfm: z.hfm: " + std::string(hfm::text::kDamaged) + "\n", "a.hfm z.hfm"},
        HabitCase{"ListOfANotCompressedFile", kHello, "hfm -l a", 1, "",
                  "hfm: a: Entête du fichier compressé incorrect\n", "a"}),
    RowName());

}  // namespace
