// SPDX-License-Identifier: MIT
// The application object: Qt's, with French labels for Qt's own dialogs and
// the error box for exceptions that escape a window handler.
#ifndef ZEP_UI_APPLICATION_H_
#define ZEP_UI_APPLICATION_H_

#include <QApplication>
#include <QTranslator>
#include <exception>

namespace hfm::ui {

class Application : public QApplication {
 public:
  // `argv` holds Qt's own options only (see ParseArguments()).
  Application(int& argc, char** argv);

  // Delivers `event`; a std::exception escaping its handling is shown with
  // ShowException() and the event loop goes on.
  bool notify(QObject* receiver, QEvent* event) override;

  // An error box, captioned with the application's name, holding the
  // exception's message (the codec's out-of-memory text for std::bad_alloc).
  static void ShowException(const std::exception& error);

 private:
  QTranslator qt_translation_;
};

}  // namespace hfm::ui

#endif  // ZEP_UI_APPLICATION_H_
