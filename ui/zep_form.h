// SPDX-License-Identifier: MIT
// TZEPForm, the main window: a compression button, a decompression button,
// the path field, the log and the one file dialog. A command asks for its
// file, tests its name and asks before an existing output is replaced, on the
// window's thread, then runs its THuffman on a worker thread while a progress
// bar and a cancel button stand between the path field and the log, with the
// count of the files that wait; its three log lines come as it starts and
// ends, the result line naming its file. An output that cannot be created
// beside its input may be written into another folder. Every control has a
// French accessible name, the commands have shortcut keys, and screen readers
// hear of the work's start, progress and end.
#ifndef ZEP_UI_ZEP_FORM_H_
#define ZEP_UI_ZEP_FORM_H_

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <string>

#include "ui/arguments.h"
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

  // Files from the desktop (command line, drop, another start of the
  // program, a file manager's menu), one after the other: by name, a path
  // ending in ".hfm" is restored once it passes the two name tests (a
  // refusal goes to the log and to the error box), any other is compressed;
  // a folder into one ".tar.hfm" file, which is restored as the folder or as
  // its ".tar" file, as the user answers. `command` may make them all one
  // way or the other. While the window works they queue after the current
  // work, counted beside the progress; else the log is cleared once and
  // they start.
  void OpenFiles(const QStringList& paths,
                 hfm::ui::FileCommand command = hfm::ui::FileCommand::kByName);
  // Shrinks the window to fit `room` (the screen's free area, in the
  // window's pixels) when its fixed size would not: every control keeps its
  // place in proportion across, and the log gives up height. At any larger
  // room the window keeps its fixed layout.
  void FitInto(const QSize& room);
  // An operation is running or files wait for their turn.
  bool Working() const { return working_ || running_next_; }

 signals:
  // The stored layout has been built.
  void Created();
  // A left click on the window's own surface, outside every control.
  void Clicked();

 private slots:
  void CompressButtonClick();
  void DecompressButtonClick();
  // Stops the running operation; the files that wait are dropped with it.
  void CancelButtonClick();
  // Shows the last file written in the desktop's file manager.
  void ShowButtonClick();
  void FormCreate();
  void OperationProgress(int percent);
  // The log's context menu with its own entries, the help and the about box.
  void LogContextMenu(const QPoint& at);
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
  // One file waiting for its turn.
  struct Job {
    QString path;
    bool compress;
    // The request it came with: an answer for every file holds for its own
    // request only.
    int request = 0;
    // The folder to write into instead of the input's own; empty: beside.
    QString folder;
    // For a folder's archive, once asked: restored as the folder (true) or
    // as its ".tar" file.
    std::optional<bool> as_folder;
  };

  // Shows the file dialog; the chosen path goes to the path field. False
  // when the dialog was cancelled.
  bool AskFile(const char* title, const QString& default_ext, const char* pattern);
  // Clears the log and works on `jobs` in turn.
  void Begin(QList<Job> jobs);
  // Starts the next waiting file that passes its tests and whose output may
  // be written, or ends the work.
  void RunNext();
  // Asks whether the existing `output` (as shown, a folder or not) of `job`
  // may be replaced, unless an answer for every file of its request was
  // given. True: replace.
  bool AskReplace(const Job& job, const QString& output, bool folder);
  // Asks whether the ".tar.hfm" file `archive` is restored as its folder
  // (true, the default) or as its ".tar" file (false); none: neither.
  std::optional<bool> AskArchive(const std::string& archive);
  // After `job` could not create its output beside its input for `reason`,
  // offers another folder; true when one was chosen and the job waits
  // first in line to be written there.
  bool OfferElsewhere(const Job& job, const QString& reason);
  void SetWorking(bool working);
  // The count of the waiting files beside the progress bar, while working.
  void ShowWaiting();
  // Key bindings that leave the captions as they are.
  void AddShortcuts();
  // Accessible names, descriptions and tooltips of the controls.
  void DescribeControls();
  // Appends one line at the end of the log, in the error colour or plain.
  void AppendLine(const QString& text, bool error = false);
  // Accepts a drag or drop that carries files while the window is idle,
  // ignores any other; true when accepted.
  bool AnswerDrag(QDropEvent* event);

  hfm::ui::OpenDialog ZEPOpenDialog;
  hfm::ui::Operation operation_;
  QList<Job> waiting_;
  // Numbers the requests (a dialog's choice, a drop, a start's files).
  int requests_ = 0;
  // Given with "Tout remplacer" (true) or "Ne rien remplacer" (false), for
  // the request numbered replace_all_request_.
  std::optional<bool> replace_all_;
  int replace_all_request_ = 0;
  // The running operation: its job, and its paths as the codec sees them.
  Job current_;
  std::string input_;
  std::string output_;
  // Files dropped by a cancel, logged once the operation has ended.
  QList<Job> dropped_;
  // The last folder chosen to write into instead of beside.
  QString elsewhere_;
  // Since the running operation started.
  QElapsedTimer elapsed_;
  // The output of the batch's last success, offered by ShowButton.
  QString written_;
  bool working_ = false;
  // RunNext() is between files, maybe waiting on a box; files that come
  // meanwhile join the queue.
  bool running_next_ = false;
  QPointer<QWidget> focus_before_;
};

#endif  // ZEP_UI_ZEP_FORM_H_
