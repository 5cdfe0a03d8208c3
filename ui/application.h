// SPDX-License-Identifier: MIT
// The application object: Qt's, with French labels for Qt's own dialogs,
// every dialog kept on its window's screen, and the error box for
// exceptions that escape a window handler.
#ifndef ZEP_UI_APPLICATION_H_
#define ZEP_UI_APPLICATION_H_

#include <QApplication>
#include <QByteArray>
#include <QTranslator>
#include <array>
#include <exception>
#include <optional>

#include "ui/toolkit.h"

namespace hfm::ui {

// Qt reads the system locale from the environment once, while the
// application object is built; its file dialog shows sizes and dates in that
// locale. Built before QApplication, this points the locale's variables other
// than the characters' at French; Application puts them back at once.
class FrenchSystemLocale {
 protected:
  FrenchSystemLocale();
  // Restores the user's variables for the C library and for the programs
  // that the window starts; Qt keeps the French system locale.
  void RestoreEnvironment();

 private:
  static constexpr std::array<const char*, 7> kVariables = {
      "LC_ALL",      "LC_CTYPE",       "LC_NUMERIC", "LC_TIME",
      "LC_MONETARY", "LC_MEASUREMENT", "LC_MESSAGES"};
  std::array<std::optional<QByteArray>, kVariables.size()> saved_;
};

// The few words of Qt's file icon provider (a folder's, a drive's type in
// the file dialog), which Qt 6.4's own French translation still lacks.
class IconProviderFrench : public QTranslator {
 public:
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source_text, const char* disambiguation,
                    int n) const override;
};

class Application : private FrenchSystemLocale, public QApplication {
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
  IconProviderFrench icon_provider_words_;
  DialogFitter dialog_fitter_;
};

}  // namespace hfm::ui

#endif  // ZEP_UI_APPLICATION_H_
