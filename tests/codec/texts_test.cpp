// SPDX-License-Identifier: MIT
// Every text the codec shows, written out here to the byte rather than taken
// from the codec's table: a changed letter, accent or blank fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "codec/messages.h"
#include "codec/status.h"

namespace {

using hfm::Status;

// Checks how the compiler encodes a plain literal: é is U+00E9, two bytes in UTF-8, while a
// single-byte charset such as Latin-1 would give E9 alone. If this test fails, failures in the
// accented rows further down say nothing about the codec.
TEST(TextsTest, ThisFileIsUtf8) {
  // The rows below are only the codec's bytes if the compiler reads them so.
  EXPECT_EQ(std::string_view("é"), "\xC3\xA9");
}

// One row of the table for StatusTextTest. The string_view points into a string literal, which
// lives as long as the program, so GoogleTest can copy rows freely. GoogleTest finds PrintTo
// through the argument's type and prints the row's name instead of a dump of the object's bytes.
struct StatusCase {
  const char* name;
  Status status;
  std::string_view text;
  friend void PrintTo(const StatusCase& row, std::ostream* os) { *os << row.name; }
};

class StatusTextTest : public ::testing::TestWithParam<StatusCase> {};

// The comparison covers length as well as content, so a missing or extra blank at the end of a
// text fails too.
TEST_P(StatusTextTest, IsTheTextToTheByte) {
  const StatusCase& row = GetParam();
  EXPECT_EQ(hfm::StatusText(row.status), row.text);
}

// The rows are listed by hand, so a new status is tested only once it has its own row. The lambda
// turns each name into the test's suffix, as in EveryStatus/StatusTextTest.IsTheTextToTheByte/S5;
// names must therefore be unique and hold no blanks or punctuation. Unaccented words such as
// "Creation" and "Ecriture" are expected as they stand: correcting one here alone breaks its row.
INSTANTIATE_TEST_SUITE_P(
    EveryStatus, StatusTextTest,
    ::testing::Values(
        StatusCase{"Ok", Status::kOk, ""},
        StatusCase{"S1", Status::kOpenInputFailed,
                   "Ouverture du fichier d'entrée en lecture impossible"},
        StatusCase{"S2", Status::kCreateOutputFailed, "Creation du fichier de sortie impossible"},
        StatusCase{"S3", Status::kNotAnalyzed, "L'analyse n'a pas été effectuée"},
        StatusCase{"S4", Status::kEmptyInput,
                   "Fichier d'entrée vide : pas de compression effectuée"},
        // With its trailing blank.
        StatusCase{"S5", Status::kWriteFailed, "Problème d'écriture du fichier de sortie "},
        StatusCase{"S6", Status::kReadInputFailed, "Problème de lecture du fichier d'entrée"},
        StatusCase{"S7", Status::kTreeReadFailed, "Lecture dans l'arbre de Huffman impossible"},
        StatusCase{"S8", Status::kTreeWriteFailed, "Ecriture dans l'arbre de Huffman impossible"},
        StatusCase{"S9", Status::kBadVersion, "Version de l'entête incorrecte"},
        StatusCase{"S10", Status::kReadCompressedFailed, "Problème de lecture du fichier d'entrée"},
        StatusCase{"S11", Status::kBadName, "Nom de fichier incorrect"},
        StatusCase{"S12", Status::kBadHeader, "Entête du fichier compressé incorrect"},
        StatusCase{"S13", Status::kInputTooLarge,
                   "Fichier d'entrée trop volumineux (4 Go ou plus)"},
        // Its whole message carries counts (below); the fixed text is its start.
        StatusCase{"S14", Status::kTruncatedStream, "Fichier compressé tronqué : "},
        StatusCase{"S15", Status::kCancelled, "Opération annulée"},
        StatusCase{"S16", Status::kInputChanged,
                   "Le fichier d'entrée a changé pendant la compression"},
        StatusCase{"S17", Status::kDamaged,
                   "Fichier compressé endommagé : les données restaurées ne correspondent pas"},
        StatusCase{"S18", Status::kHoldFailed,
                   "Le flux d'entrée n'a pu être conservé dans le dossier temporaire"}),
    [](const auto& row) { return std::string(row.param.name); });

// The percentages pin the rounding: 4770 of 7453 bytes saves 35.9989 %, shown as 36, where cutting
// off the decimals would give 35; growing from 3 to 25 bytes adds 22/3, or 733.3 %, shown as 733.
// The error number is passed as an argument, so the rows don't depend on the current errno, and 0
// leaves the text as it was.
TEST(TextsTest, ComposedMessagesToTheByte) {
  // All the messages are built here, before the loop starts, so a crash while composing one
  // carries no row name.
  const struct {
    const char* name;
    std::string message;
    std::string_view text;
  } rows[] = {
      {"compressed", hfm::RatioMessage("notes.txt.hfm", 4770, 7453),
       "notes.txt.hfm compressé de 36 % par rapport à l'original"},
      {"grown", hfm::RatioMessage("abb.txt.hfm", 25, 3),
       "abb.txt.hfm augmenté (entête volumineux) de 733 % par rapport à l'original"},
      {"decompressed", hfm::DecompressedMessage(7453), "Fichier décompressé en 7453 octets"},
      {"truncated", hfm::TruncatedMessage(4, 6),
       "Fichier compressé tronqué : 4 octets restaurés sur 6"},
      // One blank before the reason, whether the text ends with one or not.
      {"write failed, with reason", hfm::WithSystemReason(hfm::text::kWriteFailed, ENOSPC),
       "Problème d'écriture du fichier de sortie (plus de place sur le disque)"},
      {"create failed, with reason", hfm::WithSystemReason(hfm::text::kCreateOutputFailed, EROFS),
       "Creation du fichier de sortie impossible (système de fichiers en lecture seule)"},
      {"no system reason", hfm::WithSystemReason(hfm::text::kWriteFailed, 0),
       "Problème d'écriture du fichier de sortie "},
      // Sizes past 32 bits, as a split file gives them.
      {"compressed_split", hfm::RatioMessage("disk.img.hfm", 900000000000, 1000000000000),
       "disk.img.hfm compressé de 10 % par rapport à l'original"},
      {"decompressed_split", hfm::DecompressedMessage(6442450944),
       "Fichier décompressé en 6442450944 octets"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong row, each under
  // the name given to SCOPED_TRACE.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.message, row.text);
  }
}

}  // namespace
