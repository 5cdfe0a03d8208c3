// SPDX-License-Identifier: MIT
#include "ui/application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <clocale>
#include <new>
#include <string_view>
#include <utility>

#include "codec/status.h"

namespace hfm::ui {

FrenchSystemLocale::FrenchSystemLocale() {
  for (std::size_t i = 0; i < kVariables.size(); ++i) {
    if (qEnvironmentVariableIsSet(kVariables[i])) saved_[i] = qgetenv(kVariables[i]);
  }
  // LC_ALL would override the others; the characters stay the user's.
  const QByteArray all = qgetenv("LC_ALL");
  if (!all.isEmpty()) {
    qputenv("LC_CTYPE", all);
    qunsetenv("LC_ALL");
  }
  for (const char* name :
       {"LC_NUMERIC", "LC_TIME", "LC_MONETARY", "LC_MEASUREMENT", "LC_MESSAGES"}) {
    qputenv(name, "fr_FR.UTF-8");
  }
}

void FrenchSystemLocale::RestoreEnvironment() {
  // Qt has read them by now; this makes sure of it.
  QLocale::system();
  for (std::size_t i = 0; i < kVariables.size(); ++i) {
    if (saved_[i]) {
      qputenv(kVariables[i], *saved_[i]);
    } else {
      qunsetenv(kVariables[i]);
    }
  }
  // The C library's locale as the user set it, whether or not a French one
  // is installed.
  std::setlocale(LC_ALL, "");
}

QString IconProviderFrench::translate(const char* context, const char* source_text,
                                      const char* /*disambiguation*/, int /*n*/) const {
  static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"Folder", "Dossier"}, {"Drive", "Lecteur"}, {"Unknown", "Inconnu"}};
  if (context == nullptr || source_text == nullptr ||
      std::string_view(context) != "QAbstractFileIconProvider") {
    return {};
  }
  for (const auto& [english, french] : kWords) {
    if (english == source_text) {
      return QString::fromUtf8(french.data(), static_cast<qsizetype>(french.size()));
    }
  }
  return {};
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  RestoreEnvironment();
  // Lets the desktop match the window to its entry and icon.
  setDesktopFileName(QStringLiteral("org.zep.ZEP"));
  // The window speaks French whatever the user's locale, so Qt's own
  // dialogs do too, their sizes and dates included. Without the translation
  // they stay in English.
  QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
  if (qt_translation_.load(QStringLiteral("qtbase_fr"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    installTranslator(&qt_translation_);
  }
  installTranslator(&icon_provider_words_);
  installEventFilter(&dialog_fitter_);
}

bool Application::notify(QObject* receiver, QEvent* event) {
  // Qt's event dispatch must not be unwound by an exception; this is the
  // last frame of ours that every handler runs under.
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ShowException(error);
  }
  return false;
}

void Application::ShowException(const std::exception& error) {
  // std::bad_alloc::what() is a library's internal name, not a message.
  const QString text = dynamic_cast<const std::bad_alloc*>(&error) != nullptr
                           ? QString::fromUtf8(text::kOutOfMemory)
                           : QString::fromUtf8(error.what());
  QMessageBox box(QMessageBox::Critical, applicationName(), text, QMessageBox::Ok, activeWindow());
  box.exec();
}

}  // namespace hfm::ui
