// SPDX-License-Identifier: MIT
#include "ui/zep_control.h"

#include <QFile>
#include <QIcon>
#include <QMouseEvent>
#include <QScreen>
#include <string>

#include "codec/file_names.h"
#include "codec/huffman.h"

namespace {

// The window's texts, used to the byte. A trailing blank is where the time
// of day follows.
namespace text {
constexpr char kCompressTitle[] = "Choisissez le fichier à compresser";
constexpr char kCompressStarted[] = "Compression commencée à ";
constexpr char kCompressedExtension[] = ".hfm";
constexpr char kCompressEnded[] = "Compression terminée à ";
constexpr char kDecompressTitle[] = "Choisissez le fichier à décompresser";
constexpr char kCompressedPattern[] = "*.hfm";
constexpr char kDecompressStarted[] = "Décompression commencée à ";
constexpr char kDecompressEnded[] = "Décompression terminée à ";
constexpr char kCompressCaption[] = "Compression";
constexpr char kDecompressCaption[] = "Décompression";
}  // namespace text

// Stored settings of the dialog; both commands override the default
// extension before every showing.
constexpr char kDialogFilter[] = "Fichiers (*.hfm)|*.hfm";
constexpr char kDialogDefaultExt[] = "hfm";
constexpr char kEveryFile[] = "*.*";

QString Text(const char* text) { return QString::fromUtf8(text); }

QString Now() { return hfm::ui::TimeToStr(QTime::currentTime()); }

// File names go to the codec in the file system's encoding.
std::string ToPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

constexpr Qt::WindowFlags kFixedWindow =
    Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;

}  // namespace

TZEPForm::TZEPForm(QWidget* parent) : QWidget(parent, kFixedWindow), ZEPOpenDialog(this) {
  setupUi(this);
  // The stored 32-pixel icon, with the same artwork at the sizes that
  // docks and task bars ask for.
  QIcon icon = windowIcon();
  for (int size : {48, 64, 128}) {
    icon.addFile(QStringLiteral(":/icons/zep-%1.png").arg(size), QSize(size, size));
  }
  setWindowIcon(icon);
  ZEPOpenDialog.SetFilter(Text(kDialogFilter));
  ZEPOpenDialog.SetDefaultExt(Text(kDialogDefaultExt));
  if (const QScreen* where = screen()) {
    move(where->availableGeometry().center() - rect().center());
  }
  emit Created();
}

void TZEPForm::FormCreate() {
  CompressButton->setText(Text(text::kCompressCaption));
  DecompressButton->setText(Text(text::kDecompressCaption));
}

void TZEPForm::mouseReleaseEvent(QMouseEvent* event) {
  // Controls take their own clicks, so what arrives here hit the surface.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit Clicked();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void TZEPForm::CompressButtonClick() {
  ZEPOpenDialog.SetTitle(Text(text::kCompressTitle));
  ZEPOpenDialog.SetDefaultExt(QString());
  ZEPOpenDialog.SetFileName(Text(kEveryFile));
  if (!ZEPOpenDialog.Execute()) return;

  THuffman huffman;
  DisplayLine->setText(ZEPOpenDialog.FileName());
  ZEPRichEdit->clear();
  ZEPRichEdit->appendPlainText(Text(text::kCompressStarted) + Now());
  hfm::ui::Repaint(this);

  // The outcome reaches the user as the result line only.
  const std::string input = ToPath(DisplayLine->text());
  huffman.Compress(input, hfm::CompressedName(input));
  ZEPRichEdit->appendPlainText(Text(text::kCompressEnded) + Now());
  ZEPRichEdit->appendPlainText(QString::fromStdString(huffman.GetResultMessage()));
}

void TZEPForm::DecompressButtonClick() {
  ZEPOpenDialog.SetTitle(Text(text::kDecompressTitle));
  ZEPOpenDialog.SetDefaultExt(Text(text::kCompressedExtension));
  ZEPOpenDialog.SetFileName(Text(text::kCompressedPattern));
  if (!ZEPOpenDialog.Execute()) return;

  DisplayLine->setText(ZEPOpenDialog.FileName());
  const std::string input = ToPath(DisplayLine->text());
  switch (hfm::CheckCompressedName(input)) {
    case hfm::NameCheck::kBadExtension:
      hfm::ui::MessageDlg(this, QString::fromUtf8(hfm::text::kBadExtensionRefusal));
      return;
    case hfm::NameCheck::kBadName:
      hfm::ui::MessageDlg(this, QString::fromUtf8(hfm::text::kBadNameRefusal));
      return;
    case hfm::NameCheck::kOk:
      break;
  }

  ZEPRichEdit->clear();
  ZEPRichEdit->appendPlainText(Text(text::kDecompressStarted) + Now());
  THuffman huffman;
  hfm::ui::Repaint(this);

  huffman.Decompress(input, hfm::RestoredName(input));
  ZEPRichEdit->appendPlainText(Text(text::kDecompressEnded) + Now());
  ZEPRichEdit->appendPlainText(QString::fromStdString(huffman.GetResultMessage()));
}
