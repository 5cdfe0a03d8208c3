// SPDX-License-Identifier: MIT
#include "ui/help.h"

#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include "zep_version.h"

namespace hfm::ui {

namespace {

namespace text {
constexpr char kHelpTitle[] = "Aide de ZEP";
constexpr char kHelp[] =
    "« Compression » demande un fichier et l'écrit compressé à côté de lui, sous son "
    "nom suivi de « .hfm ». Un clic sur le fond de la fenêtre fait de même.\n\n"
    "« Décompression » demande un fichier « .hfm » et le restaure à côté de lui, sous "
    "son nom sans « .hfm ».\n\n"
    "Les fichiers glissés sur la fenêtre ou donnés à « zep FICHIER... » sont compressés, "
    "ou restaurés s'ils finissent par « .hfm », l'un après l'autre.\n\n"
    "Un dossier devient une seule archive « DOSSIER.tar.hfm » à côté de lui. À "
    "l'ouverture d'une telle archive, ZEP demande s'il faut restaurer le dossier ou "
    "seulement le fichier « .tar ».\n\n"
    "Un fichier qui existe déjà n'est remplacé qu'après votre accord ; jusque-là, et "
    "après un échec ou une annulation, il reste tel quel.\n\n"
    "Le journal donne, pour chaque fichier, l'heure de début, l'heure de fin et le "
    "résultat. Un échec est écrit en rouge et en gras ; le reste, annulations et "
    "fichiers non remplacés compris, dans la couleur normale.\n\n"
    "Touches : F1 ouvre cette aide ; Échap annule l'opération en cours ; Entrée ou "
    "Espace actionne le bouton qui a le focus ; Tab passe d'un élément à l'autre.";
constexpr char kAboutButton[] = "À propos de ZEP";
constexpr char kClose[] = "Fermer";
constexpr char kAboutTitle[] = "À propos de ZEP";
constexpr char kAbout[] =
    "ZEP %1\n\nCompression & décompression de Huffman : un fichier à la fois, par un "
    "code de Huffman statique en deux passes.\n\nLogiciel libre sous licence MIT.";
constexpr char kHome[] = "\n\nSite du projet : %1";
}  // namespace text

QString Text(const char* text) { return QString::fromUtf8(text); }

}  // namespace

void ShowHelp(QWidget* parent) {
  QMessageBox box(QMessageBox::Information, Text(text::kHelpTitle), Text(text::kHelp),
                  QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  QPushButton* about = box.addButton(Text(text::kAboutButton), QMessageBox::ActionRole);
  QPushButton* close = box.addButton(Text(text::kClose), QMessageBox::RejectRole);
  box.setDefaultButton(close);
  box.setEscapeButton(close);
  box.exec();
  if (box.clickedButton() == about) ShowAbout(parent);
}

void ShowAbout(QWidget* parent) {
  QString about = Text(text::kAbout).arg(QStringLiteral(ZEP_VERSION));
  // Given by the build when the project has one.
  if (const QString home = QStringLiteral(ZEP_HOMEPAGE); !home.isEmpty()) {
    about += Text(text::kHome).arg(home);
  }
  QMessageBox box(QMessageBox::Information, Text(text::kAboutTitle), about, QMessageBox::Ok,
                  parent);
  box.setTextFormat(Qt::PlainText);
  box.setIconPixmap(QIcon(QStringLiteral(":/icons/zep-64.png")).pixmap(64, 64));
  box.exec();
}

}  // namespace hfm::ui
