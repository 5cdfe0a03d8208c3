// SPDX-License-Identifier: MIT
// The French texts of hfm, in one table; UTF-8, used to the byte. The codec's
// result messages are the codec's own and are not repeated here.
#ifndef ZEP_CLI_TEXTS_H_
#define ZEP_CLI_TEXTS_H_

#include <string_view>

namespace hfm::cli::text {

// The window refuses a name to decompress with the same two texts; this copy
// stays until both front ends read one shared table.
inline constexpr std::string_view kBadExtension = "Le fichier a une extension incorrecte";
inline constexpr std::string_view kBadName = "Le fichier a un nom incorrect";

inline constexpr std::string_view kOutOfMemory = "mémoire insuffisante";
inline constexpr std::string_view kStdoutFailed = "écriture impossible sur la sortie standard";

// Usage errors.
inline constexpr std::string_view kUnknownOption = "option inconnue : ";
inline constexpr std::string_view kMissingOutput = "l'option -o demande un nom de fichier";
inline constexpr std::string_view kRepeatedOutput = "l'option -o ne peut être donnée qu'une fois";
inline constexpr std::string_view kDecompressAndTest = "les options -d et -t s'excluent";
inline constexpr std::string_view kOutputWithTest = "l'option -o est sans objet avec -t";
inline constexpr std::string_view kOutputWithSeveralFiles =
    "l'option -o n'accepte qu'un seul FICHIER";
inline constexpr std::string_view kNoFile = "aucun FICHIER indiqué";
inline constexpr std::string_view kStandardInput =
    "l'entrée standard (-) n'est pas prise en charge";

inline constexpr std::string_view kUsage = "Usage : hfm [-d | -t] [-o SORTIE] [-q] FICHIER...\n";
inline constexpr std::string_view kTryHelp = "Essayez « hfm --help » pour plus d'informations.\n";
inline constexpr std::string_view kHelp =
    "Compresse chaque FICHIER en FICHIER.hfm par un code de Huffman statique,\n"
    "ou restaure les fichiers ainsi compressés. Le FICHIER d'origine est "
    "conservé.\n"
    "\n"
    "  -d         décompresse : FICHIER.hfm est restauré en FICHIER\n"
    "  -t         teste chaque fichier compressé : le décode sans rien écrire\n"
    "  -o SORTIE  écrit dans SORTIE (un seul FICHIER ; noms non vérifiés)\n"
    "  -q         n'affiche rien en cas de succès\n"
    "  --help     affiche cette aide et quitte\n"
    "  --version  affiche la version et quitte\n"
    "\n"
    "Chaque fichier donne une ligne sur la sortie standard : le message du\n"
    "compresseur. Un nom refusé est signalé sur la sortie d'erreur.\n"
    "Comme dans la fenêtre, un fichier de sortie existant est remplacé.\n"
    "\n"
    "Code de sortie : 0 si tout a réussi, 1 si une opération a échoué,\n"
    "2 pour une erreur d'usage ou un nom refusé.\n";

}  // namespace hfm::cli::text

#endif  // ZEP_CLI_TEXTS_H_
