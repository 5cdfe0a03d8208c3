// SPDX-License-Identifier: MIT
// Drives the modal windows of a Qt Widgets program from a test as a user
// would: the file dialog is filled in or cancelled, an error box read and
// closed, each from a timer while the program waits in the window's exec().
#ifndef ZEP_TESTS_UI_MODAL_DRIVER_H_
#define ZEP_TESTS_UI_MODAL_DRIVER_H_

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QQueue>
#include <QStringList>
#include <QTimer>
#include <QtTest>
#include <functional>

class QFileDialog;

namespace hfm::testing {

// What an error box showed before it was closed.
struct BoxSeen {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttons = 0;
};

// Acts on the modal windows that a user action brings up: one queued action
// per window, in order. A window nobody expected is closed and noted, so a
// stray box fails the test instead of hanging it.
class ModalDriver : public QObject {
 public:
  using Action = std::function<void(QWidget*)>;

  ModalDriver() {
    connect(&timer_, &QTimer::timeout, this, &ModalDriver::Poll);
    timer_.start(10);
  }

  ModalDriver& Then(Action action) {
    actions_.enqueue(std::move(action));
    current_ = nullptr;
    return *this;
  }
  bool AllDone() const { return actions_.isEmpty(); }
  const QStringList& Unexpected() const { return unexpected_; }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || busy_ || modal == current_ || !modal->isVisible()) {
      if (modal == nullptr) current_ = nullptr;
      return;
    }
    current_ = modal;
    busy_ = true;
    if (actions_.isEmpty()) {
      unexpected_ << modal->metaObject()->className() + (": " + modal->windowTitle());
      Close(modal);
    } else {
      actions_.dequeue()(modal);
      // An action that failed half-way must not leave the test waiting.
      if (modal->isVisible() && QTest::currentTestFailed()) Close(modal);
    }
    if (!modal->isVisible()) current_ = nullptr;
    busy_ = false;
  }

  static void Close(QWidget* modal) {
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
  }

  QTimer timer_;
  QQueue<Action> actions_;
  QStringList unexpected_;
  QWidget* current_ = nullptr;
  bool busy_ = false;
};

// The file dialog, or null (and a warning) when `modal` is something else.
QFileDialog* AsFileDialog(QWidget* modal);
// Types `name` into the file dialog's name box and presses Open.
void Choose(QWidget* modal, const QString& name);
// Presses the file dialog's Cancel button.
void Cancel(QWidget* modal);
// An action that reads the error box into `seen` and presses its OK button.
ModalDriver::Action ReadBox(BoxSeen* seen);
// The names the file dialog lists in its current folder, sorted.
QStringList Listed(QFileDialog* dialog);

}  // namespace hfm::testing

#endif  // ZEP_TESTS_UI_MODAL_DRIVER_H_
