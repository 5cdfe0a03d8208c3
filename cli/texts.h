// SPDX-License-Identifier: MIT
// The French texts of hfm, in one table; UTF-8, used to the byte. The codec's
// result messages are the codec's own and are not repeated here.
#ifndef ZEP_CLI_TEXTS_H_
#define ZEP_CLI_TEXTS_H_

#include <string_view>

namespace hfm::cli::text {

// A view's size() counts bytes, not letters: the opening word has eight letters and takes nine
// bytes, so padding or cutting a text by size() goes wrong wherever an accent or a guillemet
// stands.
inline constexpr std::string_view kStdoutFailed = "écriture impossible sur la sortie standard";
inline constexpr std::string_view kStdinFailed = "lecture impossible de l'entrée standard";
// Standard input held on disk, when the temporary folder fails: "dossier
// temporaire « /tmp » plein : ..." or "dossier temporaire « /tmp » inutilisable : ...".
inline constexpr std::string_view kTemporaryFolder = "dossier temporaire « ";
// Closes the guillemet that kTemporaryFolder opens, so the folder's name goes between the two with
// no space added. One of the two "NotHeld" texts completes the sentence after the colon.
inline constexpr std::string_view kTemporaryFull = " » plein : ";
inline constexpr std::string_view kTemporaryFailed = " » inutilisable : ";
// The "y" stands for the folder named earlier in the sentence, so this text means nothing by
// itself.
inline constexpr std::string_view kStdinNotHeld = "l'entrée standard n'a pu y être gardée";
// Same place in the sentence as kStdinNotHeld, for a named FIFO. It is a text of its own because
// the participle agrees with its noun: "gardé" for the tube, "gardée" for the input.
inline constexpr std::string_view kFifoNotHeld = "le tube n'a pu y être gardé";

// Refusals, exit status 2.
inline constexpr std::string_view kOutputExists = "le fichier de sortie « ";
// The leading space and guillemet belong to the sentence: the output's name is put directly
// between kOutputExists and this.
inline constexpr std::string_view kOutputExistsEnd = " » existe déjà (-f pour le remplacer)";
// The two literals are joined as they stand, so the space after "-f" at the end of the first is
// what separates it from "pour".
inline constexpr std::string_view kTerminalOutput =
    "la sortie standard est un terminal : les données compressées n'y sont pas écrites (-f "
    "pour forcer)";
// Offers no -f, unlike kTerminalOutput: forcing makes sense for writing to a terminal, but not for
// typing compressed data on one.
inline constexpr std::string_view kTerminalInput =
    "l'entrée standard est un terminal : les données compressées n'y sont pas lues";
// FileRun::Walk does not give this text: it opens the folders it meets and lists their files.
inline constexpr std::string_view kFolder = "c'est un dossier : hfm ne traite que des fichiers";
// A file called just ".hfm" is such a case: taking the four characters of the extension away
// leaves an empty output name.
inline constexpr std::string_view kNothingLeft =
    "le nom ne laisse rien une fois l'extension .hfm retirée (-o pour nommer la sortie)";
// Distinct from kOutputExists, which suggests -f: here replacing the output would destroy the very
// data still to be read.
inline constexpr std::string_view kOutputIsInput =
    "la sortie est le fichier d'entrée lui-même : il serait détruit";
// After the codec's "Creation du fichier de sortie impossible", in brackets.
inline constexpr std::string_view kForeignFifo =
    "FIFO ou socket d'un autre utilisateur dans un dossier partagé";
inline constexpr std::string_view kOutputMoved = "la sortie a changé pendant son ouverture";
// "le nom finit déjà par .hfm : fichier laissé tel quel (-f pour le compresser)"
inline constexpr std::string_view kAlreadySuffixed = "le nom finit déjà par ";
// The suffix goes between the two halves instead of being written in them, so that one chosen with
// -S can be shown. With -r, Walk passes over such names silently before they reach ProcessOne.
inline constexpr std::string_view kAlreadySuffixedEnd =
    " : fichier laissé tel quel (-f pour le compresser)";
// -N: "le nom enregistré « a/b » n'est pas un simple nom de fichier (il
// contient « / ») : restauration refusée".
inline constexpr std::string_view kStoredNameIs = "le nom enregistré « ";
// Opens a bracket that kStoredNameEnd closes, with one of the three reasons between them. A stored
// name of ".." gives: "le nom enregistré « .. » n'est pas un simple nom de fichier (il contient «
// .. » ou n'est que « . ») : restauration refusée".
inline constexpr std::string_view kStoredNameNotPlain = " » n'est pas un simple nom de fichier (";
// A slash would make the name a path, while -N promises a file in the compressed file's own
// folder.
inline constexpr std::string_view kHasSlash = "il contient « / »";
// "." and ".." name the folder itself and its parent, so neither can be a file to create.
inline constexpr std::string_view kHasDotDot = "il contient « .. » ou n'est que « . »";
inline constexpr std::string_view kHasControl = "il contient un caractère de contrôle";
inline constexpr std::string_view kStoredNameEnd = ") : restauration refusée";
// A file compressed with -n is one way to get here, as its header carries no name.
inline constexpr std::string_view kNoStoredName =
    "aucun nom n'est enregistré dans le fichier compressé : -N ne peut s'appliquer";
// -r: what a folder holds besides files and folders.
inline constexpr std::string_view kLinkSkipped =
    "c'est un lien symbolique : ignoré (-f pour suivre les liens vers des fichiers)";
// Walk gives this only with -f, once stat shows that the link leads to a folder; without -f each
// link it meets gets kLinkSkipped, whatever it leads to. A followed link to a parent folder could
// make the walk go round without end.
inline constexpr std::string_view kLinkToFolder =
    "c'est un lien symbolique vers un dossier : jamais suivi";
// With -f a link is judged by what it leads to, so a link to a FIFO gets this text too. Walk
// raises its status to at least kRefused and goes on with the next name.
inline constexpr std::string_view kNotRegularSkipped = "ce n'est pas un fichier ordinaire : ignoré";

// Other failures.
inline constexpr std::string_view kFolderUnreadable = "lecture du dossier impossible";
// For --rm: the name now leads to another file, and removing it would delete data that was not the
// input of this operation.
inline constexpr std::string_view kInputChangedKept =
    "entrée conservée : elle a été remplacée pendant l'opération";
// --rm acts after the output is written and closed, so this failure leaves both files in place.
inline constexpr std::string_view kInputNotRemoved = "suppression de l'entrée impossible";
// Several inputs share one -o output, which is written only if they all succeed: one failure costs
// the whole output, including the parts that went well.
inline constexpr std::string_view kSharedOutputDropped =
    "fichier de sortie non écrit : tous les FICHIERs n'ont pas réussi";

// Names shown for the standard streams, where a file name would be.
inline constexpr std::string_view kStdinName = "(entrée standard)";
inline constexpr std::string_view kStdoutName = "(sortie standard)";

// -v, after a success line: " (N octets lus, M écrits)", singular below 2:
// " (1 octet lu, 0 écrit)".
inline constexpr std::string_view kSizesOpen = " (";
// Each number picks its own form: 1 byte read and 2 written give " (1 octet lu, 2 écrits".
inline constexpr std::string_view kSizesRead = " octets lus, ";
inline constexpr std::string_view kSizeRead = " octet lu, ";
// Leaves the bracket open; one of the endings below has to close it.
inline constexpr std::string_view kSizesWritten = " écrits";
inline constexpr std::string_view kSizeWritten = " écrit";
// Then whether the file carries its integrity trailer, and the close.
inline constexpr std::string_view kChecked = ", somme de contrôle vérifiée)";
// For compression, where the checksum has just been written, while kChecked says that one was read
// back and compared.
inline constexpr std::string_view kWritten = ", avec somme de contrôle)";
// Says that there is no checksum, as after --no-check, not that one was wrong.
inline constexpr std::string_view kUnchecked = ", sans somme de contrôle)";
// For compressed files joined end to end, when some carry a checksum and others do not. Two out of
// three give ", somme de contrôle vérifiée pour 2 membres sur 3)", the last bracket being
// kSizesClose.
inline constexpr std::string_view kSomeChecked = ", somme de contrôle vérifiée pour ";
inline constexpr std::string_view kMembersOutOf = " membres sur ";
inline constexpr std::string_view kSizesClose = ")";

// -l: one heading, then one line per file.
inline constexpr std::string_view kListHeading =
    "   compressé     original   taux  contrôle  nom\n";
// Both values are three ASCII letters, so the same padding suits both. The heading's "contrôle"
// ends at column 42 but at byte 44, because of the two accented letters up to there: align rows on
// columns, not on the heading's bytes.
inline constexpr std::string_view kListChecked = "oui";
inline constexpr std::string_view kListUnchecked = "non";

// -t: what the strict checks found on a file that restores.
inline constexpr std::string_view kDamaged = "fichier compressé endommagé : ";
inline constexpr std::string_view kCodesAnnounced = "l'entête annonce ";
// The count found ends the message: "fichier compressé endommagé : l'entête annonce 5 codes mais
// en contient 4".
inline constexpr std::string_view kCodesFound = " codes mais en contient ";
// Same words as kCodesAnnounced; the piece after the number gives the unit, codes there and bytes
// here. Changing one wording calls for a look at the other.
inline constexpr std::string_view kHeaderSizeAnnounced = "l'entête annonce ";
inline constexpr std::string_view kHeaderSizeFound = " octets mais ses codes finissent à ";
inline constexpr std::string_view kRecordOrder =
    "les codes de l'entête ne suivent pas l'ordre croissant des octets";
// In a Huffman code no code may begin another: 0, 10 and 11 can be told apart, while with 0 and 01
// a leading 0 bit could mean either.
inline constexpr std::string_view kCodeTable =
    "la table des codes n'est pas un code de Huffman valide";
inline constexpr std::string_view kStreamShort = "le flux ne restaure pas les octets annoncés";
inline constexpr std::string_view kFileSizeIs = "le fichier fait ";
// "le fichier fait 120 octets alors que son flux finit à 118" tells of two bytes that belong to
// nothing.
inline constexpr std::string_view kFileSizeStream = " octets alors que son flux finit à ";
// Codes seldom end on a byte boundary: 13 bits of codes take two bytes and leave 3 bits over,
// which are expected to be zero.
inline constexpr std::string_view kPadding = "des bits non nuls suivent le dernier code";
// With a single distinct value there is nothing to tell apart, so the bits carry no information
// and zeros are expected.
inline constexpr std::string_view kStrayBits =
    "le flux d'une valeur unique contient des bits non nuls";

// Usage errors.
inline constexpr std::string_view kUnknownOption = "option inconnue : ";
// "option ambiguë : --no (--no-name, --no-progress, --no-check)"
inline constexpr std::string_view kAmbiguousOption = "option ambiguë : ";
inline constexpr std::string_view kMissingOutput = "l'option -o demande un nom de fichier";
// A second -o is refused instead of replacing the first, unlike -k, which cancels an earlier --rm.
inline constexpr std::string_view kRepeatedOutput = "l'option -o ne peut être donnée qu'une fois";
inline constexpr std::string_view kDecompressAndTest = "les options -d et -t s'excluent";
inline constexpr std::string_view kListAlone = "l'option -l exclut -d et -t";
inline constexpr std::string_view kOptionWord = "l'option ";
// Stands between two option names, after kOptionWord; the other tails that begin with a space need
// just the one option before them.
inline constexpr std::string_view kPointlessWith = " est sans objet avec ";
// "l'option --force ne prend pas de valeur", "l'option -T demande un nombre..."
inline constexpr std::string_view kTakesNoValue = " ne prend pas de valeur";
// For a number that is absent; kBadThreads is for one that was given but cannot be used, and
// quotes it.
inline constexpr std::string_view kWantsThreads =
    " demande un nombre de fils d'exécution (0 : tous les cœurs)";
inline constexpr std::string_view kWantsSuffix = " demande un suffixe";
// "nombre de fils d'exécution incorrect : « x » (un entier, 0 pour tous les cœurs)"
inline constexpr std::string_view kBadThreads = "nombre de fils d'exécution incorrect : « ";
inline constexpr std::string_view kBadThreadsEnd = " » (un entier, 0 pour tous les cœurs)";
// Every name ends with an empty suffix, and adding it changes nothing, so the output would be the
// input itself.
inline constexpr std::string_view kEmptySuffix = "suffixe vide refusé";
// Added to a name, such a suffix would lead elsewhere: "a" with "/b" becomes "a/b", a file in a
// folder "a".
inline constexpr std::string_view kSuffixWithSlash = "un suffixe ne peut contenir « / »";
// "les options -z et -d s'excluent"
inline constexpr std::string_view kOptionsWord = "les options ";
inline constexpr std::string_view kAndWord = " et ";
inline constexpr std::string_view kExclusive = " s'excluent";
inline constexpr std::string_view kStdoutAndOutput = "les options -c et -o s'excluent";
// The first reading takes the data from the stream, and a second would find it already at its end.
inline constexpr std::string_view kStandardInputTwice =
    "l'entrée standard (-) ne peut être lue qu'une fois";

// The second line is indented by twelve columns, the width of "Usage : hfm ". Unlike the message
// pieces above, this text and the two after it bring their own final newline.
inline constexpr std::string_view kUsage =
    "Usage : hfm [-d | -t | -l] [-c | -o SORTIE] [-fknNqrv] [-S SUF] [-T N]\n"
    "            [OPTION...] [FICHIER...]\n";
inline constexpr std::string_view kTryHelp = "Essayez « hfm --help » pour plus d'informations.\n";
// One long literal, in which each line needs its own \n. Descriptions start after 23 columns, and
// an option list too wide for that has a line to itself. The limits and exit statuses quoted here
// repeat what the code does, so change both together: Walk, for instance, returns 128 + g_signal,
// which is 130 for SIGINT (2), and keeps the highest status it met, so that a refusal (2) hides a
// failure (1).
inline constexpr std::string_view kHelp =
    "Compresse chaque FICHIER en FICHIER.hfm par un code de Huffman statique,\n"
    "ou restaure les fichiers ainsi compressés. Le FICHIER d'origine est\n"
    "conservé (sauf avec --rm).\n"
    "Sans FICHIER, ou avec -, lit l'entrée standard et écrit sur la sortie standard.\n"
    "Les données y passent au fil de l'eau (la compression garde son entrée,\n"
    "qu'elle lit deux fois). Un tube nommé ou <(commande) se lit comme elle.\n"
    "hfmcat équivaut à hfm -dc, unhfm à hfm -d.\n"
    "\n"
    "  -z, --compress       compresse (par défaut)\n"
    "  -d, --decompress, --uncompress\n"
    "                       décompresse : FICHIER.hfm est restauré en FICHIER ;\n"
    "                       FICHIER seul désigne FICHIER.hfm s'il n'existe pas\n"
    "  -t, --test           teste chaque fichier compressé : le décode sans rien\n"
    "                       écrire, vérifie sa somme de contrôle et qu'il est tel\n"
    "                       que hfm l'écrit (un fichier sans somme de contrôle\n"
    "                       n'est pas garanti)\n"
    "  -l, --list           liste, pour chaque fichier compressé qu'il contient, la\n"
    "                       taille compressée, la taille d'origine, le taux, la\n"
    "                       somme de contrôle et le nom enregistré (le décode pour\n"
    "                       les trouver)\n"
    "  -c, --stdout, --to-stdout\n"
    "                       écrit sur la sortie standard, ne crée aucun fichier ;\n"
    "                       avec -d et -f, y recopie telles quelles les données\n"
    "                       qui ne sont pas compressées\n"
    "  -o, --output=SORTIE  écrit dans SORTIE (noms non vérifiés ; - pour la sortie\n"
    "                       standard) ; avec plusieurs FICHIERs, l'un après l'autre\n"
    "                       dans SORTIE, écrite seulement s'ils réussissent tous\n"
    "  -f, --force          remplace un fichier de sortie existant ; écrit des\n"
    "                       données compressées même sur un terminal ; compresse un\n"
    "                       nom qui finit déjà par .hfm ;\n"
    "                       suit avec -r les liens vers des fichiers\n"
    "  -k, --keep           conserve le FICHIER d'origine (le cas par défaut ;\n"
    "                       annule un --rm donné avant)\n"
    "      --rm             supprime le FICHIER d'origine une fois sa sortie écrite\n"
    "                       en entier et fermée ; jamais après un échec, ni pour\n"
    "                       l'entrée standard, -c ou une SORTIE de plusieurs\n"
    "                       FICHIERs\n"
    "  -r, --recursive      traite chaque fichier sous les dossiers donnés, chacun\n"
    "                       vers son propre .hfm (avec -d, -t, -l : les .hfm) ;\n"
    "                       liens et fichiers spéciaux ignorés\n"
    "  -S, --suffix=SUF     suffixe des fichiers compressés au lieu de .hfm, écrit\n"
    "                       par la compression, retiré par la décompression\n"
    "  -n, --no-name        n'enregistre pas le nom du fichier dans l'entête\n"
    "  -N, --name           restaure sous le nom enregistré, dans le dossier du\n"
    "                       fichier compressé (un simple nom : sans /, .. ni\n"
    "                       caractère de contrôle, sinon refusé)\n"
    "  -T, --threads=N      nombre de fils d'exécution, 0 pour tous les cœurs\n"
    "                       permis au processus (64 au plus)\n"
    "  -q, --quiet          n'affiche rien en cas de succès\n"
    "  -v, --verbose        ajoute, en cas de succès, les tailles lue et écrite et\n"
    "                       la somme de contrôle, et le nom du FICHIER s'ils sont\n"
    "                       plusieurs\n"
    "      --progress       affiche la progression, même hors d'un terminal ou\n"
    "                       avec -q\n"
    "      --no-progress    n'affiche jamais la progression\n"
    "      --no-check       compresse sans la somme de contrôle finale : le fichier\n"
    "                       classique, que toute version de hfm et de ZEP relit\n"
    "      --sparse         laisse des trous dans un fichier restauré à la place\n"
    "                       des blocs de zéros (par défaut ; jamais sur la sortie\n"
    "                       standard)\n"
    "      --no-sparse      écrit chaque zéro restauré\n"
    "      --synchronous    met chaque sortie sur le disque avant le succès\n"
    "  -1 ... -9, --fast, --best\n"
    "                       acceptés, sans effet : un code de Huffman statique n'a\n"
    "                       pas de niveaux\n"
    "  -h, --help           affiche cette aide et quitte\n"
    "  -V, --version        affiche la version et quitte\n"
    "\n"
    "Les options longues s'abrègent tant qu'il n'y a pas d'ambiguïté (--dec) ;\n"
    "-- termine les options.\n"
    "Chaque succès donne une ligne sur la sortie standard : le message du\n"
    "compresseur ; sur la sortie d'erreur quand des données de la commande vont\n"
    "sur la sortie standard. Quand les données d'un FICHIER vont sur la sortie\n"
    "standard, son succès ne dit rien, sauf avec -v. Échecs et refus vont sur\n"
    "la sortie d'erreur.\n"
    "Un fichier de sortie existant n'est remplacé qu'avec -f.\n"
    "La décompression vérifie la somme de contrôle de chaque fichier compressé\n"
    "qui en porte une, et restaure à la suite les fichiers compressés mis bout\n"
    "à bout (cat a.hfm b.hfm).\n"
    "Compresser un tube demande de la place dans $TMPDIR (ou /tmp) au-delà\n"
    "de 64 Mo, jusqu'à 4 Go à la fois : la compression le lit deux fois.\n"
    "Un fichier de 4 Go ou plus est compressé en plusieurs parties vérifiées.\n"
    "\n"
    "Code de sortie : 0 si tout a réussi, 1 si une opération a échoué,\n"
    "2 pour une erreur d'usage ou un refus (nom, dossier, sortie égale à\n"
    "l'entrée, sortie existante), 128 + n après le signal n (141 quand le\n"
    "lecteur de la sortie standard s'en va, 1 si SIGPIPE était ignoré).\n";

}  // namespace hfm::cli::text

#endif  // ZEP_CLI_TEXTS_H_
