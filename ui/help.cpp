// SPDX-License-Identifier: MIT
#include "ui/help.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QIcon>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>

#include "zep_version.h"

namespace hfm::ui {

namespace {

namespace text {
constexpr char kHelpTitle[] = "Aide de ZEP";
constexpr char kHelpName[] = "Texte de l'aide";
// Blank lines between paragraphs are written as \n\n and survive because the text is set as plain
// text. The keys and button names quoted here are plain prose: nothing ties them to the code that
// handles them.
constexpr char kHelp[] =
    "« Compression » demande un fichier et l'écrit compressé à côté de lui, sous son "
    "nom suivi de « .hfm ». Un clic sur le fond de la fenêtre fait de même.\n\n"
    "« Décompression » demande un fichier « .hfm » et le restaure à côté de lui, sous "
    "son nom sans « .hfm ».\n\n"
    "Les fichiers glissés sur la fenêtre, donnés à « zep FICHIER... » ou au menu "
    "« Compresser avec ZEP » ou « Restaurer avec ZEP » du gestionnaire de fichiers sont "
    "compressés, ou restaurés s'ils finissent par « .hfm », l'un après l'autre ; ceux "
    "qui attendent leur tour sont comptés à côté de la barre de progression.\n\n"
    "Un dossier devient une seule archive « DOSSIER.tar.hfm » à côté de lui. À "
    "l'ouverture d'une telle archive, ZEP demande s'il faut restaurer le dossier ou "
    "seulement le fichier « .tar ».\n\n"
    "Un fichier qui existe déjà n'est remplacé qu'après votre accord ; jusque-là, et "
    "après un échec ou une annulation, il reste tel quel. Quand le dossier du fichier "
    "refuse l'écriture (droits, support en lecture seule), la fenêtre propose de "
    "l'écrire dans un autre dossier, sous le même nom.\n\n"
    "Le journal donne, pour chaque fichier, l'heure de début, l'heure de fin et le "
    "résultat. Un échec est écrit en rouge et en gras ; le reste, annulations et "
    "fichiers non remplacés compris, dans la couleur normale.\n\n"
    "Touches : Ctrl+O ou Alt+C lance la compression, Ctrl+Maj+O ou Alt+D la "
    "décompression ; F1 ouvre cette aide ; Échap annule l'opération en cours et les "
    "fichiers qui attendent ; Ctrl+Q ou Ctrl+W ferme la fenêtre ; Entrée ou Espace "
    "actionne le bouton qui a le focus ; Tab passe d'un élément à l'autre. Dans une "
    "question, Alt et la lettre soulignée choisissent la réponse.";
constexpr char kAboutButton[] = "À &propos de ZEP";
constexpr char kClose[] = "&Fermer";
constexpr char kAboutTitle[] = "À propos de ZEP";
// %1 is replaced by ZEP_VERSION in ShowAbout().
constexpr char kAbout[] =
    "ZEP %1\n\nCompression & décompression de Huffman : un fichier à la fois, par un "
    "code de Huffman statique en deux passes.\n\nLogiciel libre sous licence MIT.";
// Kept apart from kAbout so that the whole paragraph can be left out when ZEP_HOMEPAGE is empty.
constexpr char kHome[] = "\n\nSite du projet : %1";
}  // namespace text

// The literals above hold accented letters and guillemets as UTF-8 bytes, so they must be decoded
// as such; a Latin-1 conversion would garble them.
QString Text(const char* text) { return QString::fromUtf8(text); }

}  // namespace

// The dialog lives on the stack and exec() blocks until it is closed. Its layout and widgets are
// created with `new` but parented to `box`, which deletes them on return.
void ShowHelp(QWidget* parent) {
  QDialog box(parent);
  box.setWindowTitle(Text(text::kHelpTitle));
  auto* layout = new QVBoxLayout(&box);
  // Read-only text rather than a message box, which grows with its text:
  // this one scrolls where the screen is short.
  auto* body = new QPlainTextEdit(&box);
  body->setObjectName(QStringLiteral("HelpText"));
  body->setAccessibleName(Text(text::kHelpName));
  body->setReadOnly(true);
  // Must follow setReadOnly(), which resets these flags to mouse selection only; the keyboard flag
  // lets the text be read and selected without a mouse.
  body->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  // Without this, Tab could stay in the text instead of moving on to the buttons.
  body->setTabChangesFocus(true);
  body->setPlainText(Text(text::kHelp));
  layout->addWidget(body);
  auto* buttons = new QDialogButtonBox(&box);
  // A button with ActionRole does not close the dialog by itself, so its click is connected below.
  QPushButton* about = buttons->addButton(Text(text::kAboutButton), QDialogButtonBox::ActionRole);
  QPushButton* close = buttons->addButton(Text(text::kClose), QDialogButtonBox::RejectRole);
  // Enter then closes the help rather than opening the other box.
  close->setDefault(true);
  bool about_asked = false;
  // Capturing locals by reference holds because clicks arrive while exec() is running, before
  // either local goes out of scope.
  QObject::connect(about, &QPushButton::clicked, &box, [&box, &about_asked] {
    about_asked = true;
    box.accept();
  });
  // The button box's own rejected() signal is not connected to the dialog, so this connection is
  // what makes the button close it.
  QObject::connect(close, &QPushButton::clicked, &box, &QDialog::reject);
  layout->addWidget(buttons);
  box.resize(560, 440);
  box.exec();
  // Opened only after exec() has returned, so the two modal boxes are never stacked, and parented
  // to the caller's window because the help dialog is already closed.
  if (about_asked) ShowAbout(parent);
}

void ShowAbout(QWidget* parent) {
  QString about = Text(text::kAbout).arg(QStringLiteral(ZEP_VERSION));
  // Given by the build when the project has one.
  if (const QString home = QStringLiteral(ZEP_HOMEPAGE); !home.isEmpty()) {
    // The address is filled in separately and then appended, so a % sequence inside it cannot be
    // taken for a place marker of kAbout.
    about += Text(text::kHome).arg(home);
  }
  QMessageBox box(QMessageBox::Information, Text(text::kAboutTitle), about, QMessageBox::Ok,
                  parent);
  // Stops the message box from guessing whether the text is rich text, which would collapse its
  // line breaks.
  box.setTextFormat(Qt::PlainText);
  // Replaces the standard information icon that the constructor's first argument selected.
  box.setIconPixmap(QIcon(QStringLiteral(":/icons/zep-64.png")).pixmap(64, 64));
  box.exec();
}

}  // namespace hfm::ui
