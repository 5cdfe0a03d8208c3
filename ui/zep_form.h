// SPDX-License-Identifier: MIT
// TZEPForm, the main window: a compression button, a decompression button,
// the path field, the log and the one file dialog. A command asks for its
// file and tests its name on the window's thread, then runs its THuffman on a
// worker thread while a progress bar and a cancel button stand between the
// path field and the log; its three log lines come as it starts and ends.
#ifndef ZEP_UI_ZEP_FORM_H_
#define ZEP_UI_ZEP_FORM_H_

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "ui/operation.h"
#include "ui/toolkit.h"
#include "ui_ZEPControl.h"

class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QKeyEvent;
class QMouseEvent;

// The stored layout (ZEPControl.ui) gives the controls and binds the
// handlers to Created(), Clicked() and the buttons' clicked().
class TZEPForm : public QWidget, private Ui::TZEPForm {
  Q_OBJECT

 public:
  explicit TZEPForm(QWidget* parent = nullptr);

  // Files from the desktop (command line, drop), one after the other: a path
  // ending in ".hfm" is restored once it passes the two name tests (a
  // refusal goes to the log and to the error box), any other is compressed.
  // The log is cleared once. Ignored while an operation runs.
  void OpenFiles(const QStringList& paths);
  // An operation is running or files wait for their turn.
  bool Working() const { return working_; }

 signals:
  // The stored layout has been built.
  void Created();
  // A left click on the window's own surface, outside every control.
  void Clicked();

 private slots:
  void CompressButtonClick();
  void DecompressButtonClick();
  void CancelButtonClick();
  void FormCreate();
  void OperationProgress(int percent);
  void OperationFinished();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Shows the file dialog; the chosen path goes to the path field. False
  // when the dialog was cancelled.
  bool AskFile(const char* title, const QString& default_ext, const char* pattern);
  void StartCompression();
  // False when the path field's name is refused. A name chosen in the dialog
  // clears the log once accepted; one from the desktop has its refusal added
  // to the log before the error box, the log being cleared already.
  bool StartDecompression(bool from_dialog);
  // Starts the next waiting file that passes its tests, or ends the work.
  void RunNext();
  void SetWorking(bool working);
  // Appends one line at the end of the log, in the error colour or plain.
  void AppendLine(const QString& text, bool error = false);
  // Accepts a drag or drop that carries files while the window is idle,
  // ignores any other; true when accepted.
  bool AnswerDrag(QDropEvent* event);

  hfm::ui::OpenDialog ZEPOpenDialog;
  hfm::ui::Operation operation_;
  QStringList waiting_;
  bool working_ = false;
  QPointer<QWidget> focus_before_;
};

#endif  // ZEP_UI_ZEP_FORM_H_
