// SPDX-License-Identifier: MIT
#include "ui/toolkit.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QResizeEvent>
#include <QScreen>
#include <QSplitter>
#include <QTreeView>
#include <QWidget>
#include <algorithm>
#include <array>

namespace hfm::ui {

namespace {

// Room for the folder list and the detail columns without cutting them,
// where the screen has it.
constexpr QSize kFileDialogSize(800, 480);
// At that size: the places list, and the size, type and date columns; the
// name column takes the rest.
constexpr int kPlacesWidth = 150;
constexpr std::array<int, 3> kDetailWidths = {90, 140, 150};
constexpr int kTypeColumn = 2;

bool IsPattern(const QString& name) { return name.contains(u'*') || name.contains(u'?'); }

// Qt's name filters from "a;b" patterns. "*.*" is what the window asks for
// when the user is to see every file, so it lists those without a dot too.
QStringList ListingPatterns(const QString& patterns) {
  QStringList result;
  for (const QString& pattern : patterns.split(u';', Qt::SkipEmptyParts)) {
    result << (pattern.trimmed() == u"*.*" ? QStringLiteral("*") : pattern.trimmed());
  }
  return result;
}

// Drops the time-zone fields (unquoted runs of 't') of a QLocale time format,
// with the brackets around them and the separators left dangling.
QString WithoutTimeZone(const QString& format) {
  QString kept;
  bool quoted = false;
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar c = format[i];
    if (c == u'\'') quoted = !quoted;
    if (quoted || c != u't') {
      kept += c;
      continue;
    }
    while (i + 1 < format.size() && format[i + 1] == u't') ++i;
    const bool bracketed = !kept.isEmpty() && i + 1 < format.size() &&
                           ((kept.back() == u'(' && format[i + 1] == u')') ||
                            (kept.back() == u'[' && format[i + 1] == u']'));
    if (bracketed) {
      kept.chop(1);
      ++i;
    }
  }
  const auto separator = [](QChar c) { return c.isSpace() || c == u','; };
  qsizetype begin = 0;
  qsizetype end = kept.size();
  while (begin < end && separator(kept[begin])) ++begin;
  while (end > begin && separator(kept[end - 1])) --end;
  return kept.mid(begin, end - begin);
}

}  // namespace

// Qt's own file dialog, never the desktop's, laid out for kFileDialogSize;
// narrowed to fit a screen, its parts narrow in proportion.
class LaidOutFileDialog : public QFileDialog {
 public:
  explicit LaidOutFileDialog(QWidget* parent) : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog);
    places_ = findChild<QSplitter*>(QStringLiteral("splitter"));
    details_ = findChild<QTreeView*>(QStringLiteral("treeView"));
    // Qt would otherwise reuse the size and widths it saved last time.
    resize(kFileDialogSize);
    if (details_ != nullptr) {
      QHeaderView* header = details_->header();
      header->setSectionResizeMode(0, QHeaderView::Stretch);
      for (std::size_t i = 0; i < kDetailWidths.size(); ++i) {
        header->resizeSection(static_cast<int>(i) + 1, kDetailWidths[i]);
      }
    }
    Arrange();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QFileDialog::resizeEvent(event);
    if (event->oldSize().width() != width()) Arrange();
  }

 private:
  // Narrower than planned (a large scale on a small screen), the names
  // would be cut to a few letters: the places list narrows in proportion
  // and the type column, which the icon and the name mostly tell, goes.
  void Arrange() {
    const bool narrow = width() < kFileDialogSize.width();
    const int places = narrow ? kPlacesWidth * width() / kFileDialogSize.width() : kPlacesWidth;
    if (places_ != nullptr) places_->setSizes({places, width() - places});
    if (details_ != nullptr) details_->header()->setSectionHidden(kTypeColumn, narrow);
  }

  QSplitter* places_ = nullptr;
  QTreeView* details_ = nullptr;
};

// Qt's file dialog, listing by the window's "a;b" patterns.
class PatternFileDialog : public LaidOutFileDialog {
 public:
  explicit PatternFileDialog(QWidget* parent) : LaidOutFileDialog(parent) {
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::AnyFile);
    model_ = findChild<QFileSystemModel*>();
    name_edit_ = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  }

  // Lists the names that match `patterns` (see ListingPatterns) while the
  // selected filter entry stays shown; empty patterns restore the entry's.
  void SetListing(const QString& patterns) {
    if (patterns.isEmpty()) {
      selectNameFilter(selectedNameFilter());
    } else if (model_ != nullptr) {
      model_->setNameFilters(ListingPatterns(patterns));
    }
  }

 protected:
  void accept() override {
    const QString typed = name_edit_ != nullptr ? name_edit_->text().trimmed() : QString();
    if (!IsPattern(typed)) {
      QFileDialog::accept();
      return;
    }
    // A pattern, possibly behind a folder: go there and list its matches.
    const QFileInfo where(directory().filePath(typed));
    if (where.dir().exists()) setDirectory(where.absolutePath());
    SetListing(where.fileName());
    name_edit_->setText(where.fileName());
  }

  void done(int result) override {
    // Enter in the name box both takes the completion and closes the
    // dialog; the completion list would stay on screen after it.
    if (name_edit_ != nullptr && name_edit_->completer() != nullptr) {
      name_edit_->completer()->popup()->hide();
    }
    QFileDialog::done(result);
  }

 private:
  QFileSystemModel* model_ = nullptr;
  QLineEdit* name_edit_ = nullptr;
};

namespace {

// The folder the dialog first lists: the process's, unless nothing of the
// user's can be there. The bus starts programs in "/", and an unreadable
// folder would list nothing.
QString FirstFolder() {
  const QString current = QDir::currentPath();
  const QFileInfo folder(current);
  if (current.isEmpty() || QDir(current).isRoot() || !folder.isReadable() ||
      !folder.isExecutable()) {
    return QDir::homePath();
  }
  return current;
}

}  // namespace

OpenDialog::OpenDialog(QWidget* parent) : dialog_(new PatternFileDialog(parent)) {
  if (const QString first = FirstFolder(); first != QDir::currentPath()) {
    dialog_->setDirectory(first);
  }
}

void OpenDialog::SetFilter(const QString& filter) {
  const QStringList parts = filter.split(u'|');
  QStringList entries;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(u';', u' ');
    // Qt reads the patterns from the parentheses of the shown text.
    const QString shown = parts[i];
    entries << (shown.endsWith(u'(' + patterns + u')')
                    ? shown
                    : shown + QStringLiteral(" (") + patterns + u')');
  }
  dialog_->setNameFilters(entries);
}

void OpenDialog::SetTitle(const QString& title) { dialog_->setWindowTitle(title); }

void OpenDialog::SetDefaultExt(const QString& extension) {
  default_ext_ = extension.startsWith(u'.') ? extension.mid(1) : extension;
}

void OpenDialog::SetFileName(const QString& name) { file_name_ = name; }

bool OpenDialog::Execute() {
  dialog_->selectFile(file_name_);
  dialog_->SetListing(IsPattern(file_name_) ? file_name_ : QString());
  if (dialog_->exec() != QDialog::Accepted) return false;
  const QStringList chosen = dialog_->selectedFiles();
  if (chosen.isEmpty()) return false;
  file_name_ = WithDefaultExt(chosen.first());
  // Next time, start where this file was found: the next file to pick is
  // most often beside it.
  dialog_->setDirectory(QFileInfo(file_name_).absolutePath());
  return true;
}

QString OpenDialog::WithDefaultExt(const QString& path) const {
  const QFileInfo info(path);
  if (default_ext_.isEmpty() || info.fileName().contains(u'.') || info.exists()) {
    return path;
  }
  return path + u'.' + default_ext_;
}

void MessageDlg(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Erreur"), text, QMessageBox::Ok, parent);
  box.exec();
}

std::optional<QString> ChooseFolder(QWidget* parent, const QString& title, const QString& start) {
  LaidOutFileDialog dialog(parent);
  dialog.setWindowTitle(title);
  dialog.setDirectory(start);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return QFileInfo(dialog.selectedFiles().first()).absoluteFilePath();
}

void FitOnScreen(QWidget* window) {
  const QWidget* anchor =
      window->parentWidget() != nullptr ? window->parentWidget()->window() : window;
  const QScreen* screen = anchor->screen();
  if (screen == nullptr) return;
  const QRect room = screen->availableGeometry();
  const QRect inner = window->geometry();
  QRect outer = window->frameGeometry();
  QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                 outer.right() - inner.right(), outer.bottom() - inner.bottom());
  const bool framed = !frame.isNull();
  if (!framed) {
    frame = kAssumedFrame;
    outer = inner.marginsAdded(frame);
  }
  const QSize most = room.marginsRemoved(frame).size();
  const QSize size = window->size().boundedTo(most).expandedTo(window->minimumSize());
  if (size != window->size()) window->resize(size);
  // The frame's corner, kept where it is as far as the room allows.
  const QSize whole = size.grownBy(frame);
  const int x = std::max(room.left(), std::min(outer.left(), room.right() + 1 - whole.width()));
  const int y = std::max(room.top(), std::min(outer.top(), room.bottom() + 1 - whole.height()));
  if (QPoint(x, y) == outer.topLeft()) return;
  // Until the window manager has framed a shown window, move() places its
  // inside, the frame to come around it.
  window->move(framed ? QPoint(x, y) : QPoint(x + frame.left(), y + frame.top()));
}

bool DialogFitter::eventFilter(QObject* watched, QEvent* event) {
  // Sent once the window is shown: a message box has fixed its size by then.
  if (event->type() == QEvent::ShowToParent && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->isWindow() && qobject_cast<QDialog*>(widget) != nullptr) FitOnScreen(widget);
  }
  return QObject::eventFilter(watched, event);
}

QString TimeToStr(const QTime& time, const QLocale& locale) {
  return locale.toString(time, WithoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
}

}  // namespace hfm::ui
