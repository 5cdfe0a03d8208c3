// SPDX-License-Identifier: MIT
// What the main window expects of its toolkit, on Qt Widgets: the file-open
// dialog, the folder dialog, the error box, dialogs that stay on the screen
// and the time of day as text.
#ifndef ZEP_UI_TOOLKIT_H_
#define ZEP_UI_TOOLKIT_H_

#include <QLocale>
#include <QMargins>
#include <QObject>
#include <QString>
#include <QTime>
#include <optional>

class QWidget;

namespace hfm::ui {

class PatternFileDialog;

// The window's one file-open dialog: Qt's own (never the desktop's), open
// mode, any file name accepted, existing or not. A file name holding a
// wildcard is the listing pattern, not a choice: "*.*" lists every file,
// and a pattern typed into the name box re-filters the list. Being one object,
// it reopens in the folder of the last chosen file. It first opens in the
// process's folder, or in the user's home when that is "/" or unreadable
// (as for a program the bus started).
class OpenDialog {
 public:
  // The dialog is a child of `parent` and dies with it.
  explicit OpenDialog(QWidget* parent);
  OpenDialog(const OpenDialog&) = delete;
  OpenDialog& operator=(const OpenDialog&) = delete;

  // Entries "Description|pattern[;pattern]", joined by "|"; the first entry
  // is selected.
  void SetFilter(const QString& filter);
  void SetTitle(const QString& title);
  // Appended, with its dot, to a chosen name that has no "." when no file of
  // that name exists. Empty: none. A leading dot is allowed.
  void SetDefaultExt(const QString& extension);
  // The initial name, a wildcard pattern or a name; after a successful
  // Execute(), the chosen absolute path.
  void SetFileName(const QString& name);
  QString FileName() const { return file_name_; }

  // Shows the dialog, modal. False when it was cancelled.
  bool Execute();

 private:
  QString WithDefaultExt(const QString& path) const;

  PatternFileDialog* dialog_;  // owned by the parent widget
  QString default_ext_;
  QString file_name_;
};

// A modal error box: title "Erreur", the error icon, one OK button.
void MessageDlg(QWidget* parent, const QString& text);

// Qt's own folder dialog, modal, titled `title`, opening in `start`: the
// chosen folder's absolute path, or nothing when it was cancelled.
std::optional<QString> ChooseFolder(QWidget* parent, const QString& title, const QString& start);

// The frame taken for a window that the window manager has not framed yet:
// a common one.
inline constexpr QMargins kAssumedFrame(8, 40, 8, 8);

// Moves and shrinks `window`, with its frame, into the free area of the
// screen that its parent window is on (its own screen without a parent), as
// far as its minimum size allows.
void FitOnScreen(QWidget* window);

// Fits every dialog of the application with FitOnScreen() as it is shown:
// Qt's own (the file dialog, message boxes) sizes itself for a screen of
// its own idea. Install once on the application object.
class DialogFitter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// `time` in `locale`'s long time format without its time-zone part: hours,
// minutes, seconds and, on a 12-hour clock, the morning/afternoon marker.
QString TimeToStr(const QTime& time, const QLocale& locale = QLocale::system());

}  // namespace hfm::ui

#endif  // ZEP_UI_TOOLKIT_H_
