// SPDX-License-Identifier: MIT
// The French texts of hfm, in one table; UTF-8, used to the byte. The codec's
// result messages are the codec's own and are not repeated here.
#ifndef ZEP_CLI_TEXTS_H_
#define ZEP_CLI_TEXTS_H_

#include <string_view>

namespace hfm::cli::text {

inline constexpr std::string_view kStdoutFailed = "écriture impossible sur la sortie standard";
inline constexpr std::string_view kStdinFailed = "lecture impossible de l'entrée standard";
// Standard input held on disk, when the temporary folder fails: "dossier
// temporaire « /tmp » plein : ..." or "dossier temporaire « /tmp » inutilisable : ...".
inline constexpr std::string_view kTemporaryFolder = "dossier temporaire « ";
inline constexpr std::string_view kTemporaryFull = " » plein : ";
inline constexpr std::string_view kTemporaryFailed = " » inutilisable : ";
inline constexpr std::string_view kStdinNotHeld = "l'entrée standard n'a pu y être gardée";

// Refusals, exit status 2.
inline constexpr std::string_view kOutputExists = "le fichier de sortie « ";
inline constexpr std::string_view kOutputExistsEnd = " » existe déjà (-f pour le remplacer)";
inline constexpr std::string_view kTerminalOutput =
    "la sortie standard est un terminal : les données n'y sont pas écrites (-f pour forcer)";
inline constexpr std::string_view kTerminalInput =
    "l'entrée standard est un terminal : les données compressées n'y sont pas lues";
inline constexpr std::string_view kFolder = "c'est un dossier : hfm ne traite que des fichiers";
inline constexpr std::string_view kNothingLeft =
    "le nom ne laisse rien une fois l'extension .hfm retirée (-o pour nommer la sortie)";
inline constexpr std::string_view kOutputIsInput =
    "la sortie est le fichier d'entrée lui-même : il serait détruit";
// After the codec's "Creation du fichier de sortie impossible", in brackets.
inline constexpr std::string_view kForeignFifo =
    "FIFO ou socket d'un autre utilisateur dans un dossier partagé";
inline constexpr std::string_view kOutputMoved = "la sortie a changé pendant son ouverture";

// Names shown for the standard streams, where a file name would be.
inline constexpr std::string_view kStdinName = "(entrée standard)";
inline constexpr std::string_view kStdoutName = "(sortie standard)";

// -v, after a success line: " (N octets lus, M écrits)", singular below 2:
// " (1 octet lu, 0 écrit)".
inline constexpr std::string_view kSizesOpen = " (";
inline constexpr std::string_view kSizesRead = " octets lus, ";
inline constexpr std::string_view kSizeRead = " octet lu, ";
inline constexpr std::string_view kSizesWritten = " écrits";
inline constexpr std::string_view kSizeWritten = " écrit";
// Then whether the file carries its integrity trailer, and the close.
inline constexpr std::string_view kChecked = ", somme de contrôle vérifiée)";
inline constexpr std::string_view kWritten = ", avec somme de contrôle)";
inline constexpr std::string_view kUnchecked = ", sans somme de contrôle)";
inline constexpr std::string_view kSomeChecked = ", somme de contrôle vérifiée pour ";
inline constexpr std::string_view kMembersOutOf = " membres sur ";
inline constexpr std::string_view kSizesClose = ")";

// -l: one heading, then one line per file.
inline constexpr std::string_view kListHeading =
    "   compressé     original   taux  contrôle  nom\n";
inline constexpr std::string_view kListChecked = "oui";
inline constexpr std::string_view kListUnchecked = "non";

// -t: what the strict checks found on a file that restores.
inline constexpr std::string_view kDamaged = "fichier compressé endommagé : ";
inline constexpr std::string_view kCodesAnnounced = "l'entête annonce ";
inline constexpr std::string_view kCodesFound = " codes mais en contient ";
inline constexpr std::string_view kHeaderSizeAnnounced = "l'entête annonce ";
inline constexpr std::string_view kHeaderSizeFound = " octets mais ses codes finissent à ";
inline constexpr std::string_view kRecordOrder =
    "les codes de l'entête ne suivent pas l'ordre croissant des octets";
inline constexpr std::string_view kCodeTable =
    "la table des codes n'est pas un code de Huffman valide";
inline constexpr std::string_view kStreamShort = "le flux ne restaure pas les octets annoncés";
inline constexpr std::string_view kFileSizeIs = "le fichier fait ";
inline constexpr std::string_view kFileSizeStream = " octets alors que son flux finit à ";
inline constexpr std::string_view kPadding = "des bits non nuls suivent le dernier code";

// Usage errors.
inline constexpr std::string_view kUnknownOption = "option inconnue : ";
inline constexpr std::string_view kMissingOutput = "l'option -o demande un nom de fichier";
inline constexpr std::string_view kRepeatedOutput = "l'option -o ne peut être donnée qu'une fois";
inline constexpr std::string_view kDecompressAndTest = "les options -d et -t s'excluent";
inline constexpr std::string_view kListAlone = "l'option -l exclut -d et -t";
inline constexpr std::string_view kOptionWord = "l'option ";
inline constexpr std::string_view kPointlessWith = " est sans objet avec ";
inline constexpr std::string_view kStdoutAndOutput = "les options -c et -o s'excluent";
inline constexpr std::string_view kOutputWithSeveralFiles =
    "l'option -o n'accepte qu'un seul FICHIER";
inline constexpr std::string_view kStandardInputTwice =
    "l'entrée standard (-) ne peut être lue qu'une fois";

inline constexpr std::string_view kUsage =
    "Usage : hfm [-d | -t | -l] [-c | -o SORTIE] [-fkqv] [--no-check]\n"
    "           [--sparse | --no-sparse] [--synchronous] [FICHIER...]\n";
inline constexpr std::string_view kTryHelp = "Essayez « hfm --help » pour plus d'informations.\n";
inline constexpr std::string_view kHelp =
    "Compresse chaque FICHIER en FICHIER.hfm par un code de Huffman statique,\n"
    "ou restaure les fichiers ainsi compressés. Le FICHIER d'origine est "
    "conservé.\n"
    "Sans FICHIER, ou avec -, lit l'entrée standard et écrit sur la sortie standard.\n"
    "Les données y passent au fil de l'eau (la compression garde son entrée,\n"
    "qu'elle lit deux fois).\n"
    "\n"
    "  -d         décompresse : FICHIER.hfm est restauré en FICHIER\n"
    "  -t         teste chaque fichier compressé : le décode sans rien écrire,\n"
    "             vérifie sa somme de contrôle et qu'il est tel que hfm l'écrit\n"
    "             (un fichier sans somme de contrôle n'est pas garanti)\n"
    "  -l         liste, pour chaque fichier compressé qu'il contient, la taille\n"
    "             compressée, la taille d'origine, le taux, la somme de contrôle\n"
    "             et le nom enregistré (le décode pour les trouver)\n"
    "  -c         écrit sur la sortie standard, ne crée aucun fichier\n"
    "  -o SORTIE  écrit dans SORTIE (un seul FICHIER ; noms non vérifiés ;\n"
    "             - pour la sortie standard)\n"
    "  -f         remplace un fichier de sortie existant ; écrit même sur un terminal\n"
    "  -k         conserve le FICHIER d'origine (toujours le cas)\n"
    "  -q         n'affiche rien en cas de succès\n"
    "  -v         ajoute, en cas de succès, les tailles lue et écrite et la\n"
    "             somme de contrôle\n"
    "  --no-check compresse sans la somme de contrôle finale : le fichier\n"
    "             classique, que toute version de hfm et de ZEP relit\n"
    "  --sparse   laisse des trous dans un fichier restauré à la place des\n"
    "             blocs de zéros (par défaut ; jamais sur la sortie standard)\n"
    "  --no-sparse  écrit chaque zéro restauré\n"
    "  --synchronous  met chaque sortie sur le disque avant le succès\n"
    "  --help     affiche cette aide et quitte\n"
    "  --version  affiche la version et quitte\n"
    "\n"
    "Chaque succès donne une ligne sur la sortie standard : le message du\n"
    "compresseur. Quand les données vont sur la sortie standard, un succès ne\n"
    "dit rien, sauf avec -v (sur la sortie d'erreur). Échecs et refus vont sur\n"
    "la sortie d'erreur.\n"
    "Un fichier de sortie existant n'est remplacé qu'avec -f.\n"
    "La décompression vérifie la somme de contrôle de chaque fichier compressé\n"
    "qui en porte une, et restaure à la suite les fichiers compressés mis bout\n"
    "à bout (cat a.hfm b.hfm).\n"
    "Compresser un tube demande de la place pour lui dans $TMPDIR (ou /tmp)\n"
    "au-delà de 64 Mo : la compression le lit deux fois.\n"
    "\n"
    "Code de sortie : 0 si tout a réussi, 1 si une opération a échoué,\n"
    "2 pour une erreur d'usage ou un refus (nom, dossier, sortie égale à\n"
    "l'entrée), 128 + n après le signal n (141 quand le lecteur de la sortie\n"
    "standard s'en va).\n";

}  // namespace hfm::cli::text

#endif  // ZEP_CLI_TEXTS_H_
