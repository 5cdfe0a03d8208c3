// SPDX-License-Identifier: MIT
// The command line of `zep`, read before any window or display exists, so
// that --help and --version work without one.
#ifndef ZEP_UI_ARGUMENTS_H_
#define ZEP_UI_ARGUMENTS_H_

#include <string>
#include <string_view>
#include <vector>

namespace hfm::ui {

namespace text {
inline constexpr std::string_view kUsage =
    "Usage : zep [--help | --version] [--compress | --decompress] [FICHIER...]\n";
inline constexpr std::string_view kTryHelp = "Essayez « zep --help » pour plus d'informations.\n";
inline constexpr std::string_view kHelp =
    "Ouvre la fenêtre de ZEP, qui compresse un fichier à la fois par un code de\n"
    "Huffman statique et restaure les fichiers ainsi compressés.\n"
    "Chaque FICHIER est compressé en FICHIER.hfm, ou restauré sous son nom sans\n"
    "« .hfm » s'il finit par « .hfm », l'un après l'autre. Un dossier devient une\n"
    "archive DOSSIER.tar.hfm, que la fenêtre restaure en dossier ou en fichier .tar,\n"
    "au choix. Avant de remplacer un fichier ou un dossier existant, la fenêtre\n"
    "demande. Quand la fenêtre est déjà ouverte, les FICHIERs lui sont confiés et\n"
    "passent après son travail en cours.\n"
    "\n"
    "  --compress    compresse chaque FICHIER, même finissant par « .hfm »\n"
    "  --decompress  restaure chaque FICHIER (qui doit finir par « .hfm »)\n"
    "  --help        affiche cette aide et quitte\n"
    "  --version     affiche la version et quitte\n"
    "  --            la suite n'est faite que de FICHIERs, même commençant par -\n"
    "\n"
    "Les options de Qt (-style NOM, -platform NOM, -reverse...) sont acceptées.\n"
    "Pour la ligne de commande sans fenêtre, voir hfm(1).\n";
inline constexpr std::string_view kUnknownOption = "option inconnue : ";
inline constexpr std::string_view kMissingValue = "valeur manquante après ";
inline constexpr std::string_view kBothCommands = "--compress et --decompress s'excluent";
}  // namespace text

// What the files are for: each one by its name (".hfm" restored, any other
// compressed), or all of them one way, as a file manager's menu says.
enum class FileCommand { kByName, kCompress, kDecompress };

struct Arguments {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  // The files to work on, as given, and what for.
  std::vector<std::string> files;
  FileCommand command = FileCommand::kByName;
  // The program's name and Qt's own options with their values, for Qt.
  std::vector<std::string> toolkit;
  // What was wrong, for kUsageError.
  std::string error;
};

// Reads `argv` (the program's name first). "--help" and "--version" win over
// files; an unknown option, a Qt option without its value, or both
// "--compress" and "--decompress", is a usage error.
Arguments ParseArguments(const std::vector<std::string_view>& argv);

}  // namespace hfm::ui

#endif  // ZEP_UI_ARGUMENTS_H_
