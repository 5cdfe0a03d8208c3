// SPDX-License-Identifier: MIT
#include "ui/desktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace hfm::ui {

namespace {

// The desktop entry's name, which notifications and file managers know.
constexpr char kDesktopEntry[] = "org.zep.ZEP";
constexpr char kApplicationName[] = "ZEP";

}  // namespace

// `path` should be absolute, since the file's URI is built from it as given. The folder is worked
// out first because both fallbacks need it: "/home/u/a.txt" gives "/home/u".
void ShowInFolder(const QString& path) {
  const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    QDesktopServices::openUrl(folder);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"),
      QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // ShowItems takes a list of URIs and a startup id, left empty here. Full encoding turns a space
  // into %20, as a URI requires.
  call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
  // The bus may have to start the file manager first: the answer comes later.
  auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
  // The answer arrives after this function has returned, so the lambda holds its own copy of
  // `folder`. An error reply, such as no file manager on the bus, opens the folder instead. The
  // watcher is still emitting its signal here, hence deleteLater() rather than delete.
  QObject::connect(answer, &QDBusPendingCallWatcher::finished, answer,
                   [folder](QDBusPendingCallWatcher* done) {
                     if (done->isError()) QDesktopServices::openUrl(folder);
                     done->deleteLater();
                   });
}

void Notify(const QString& summary, const QString& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  const QString entry = QString::fromLatin1(kDesktopEntry);
  // The C++ types set the D-Bus signature, so the exact integer widths matter. Id 0 asks for a new
  // notification rather than replacing one; -1 leaves the display time to the server.
  call << QString::fromLatin1(kApplicationName) << quint32{0} << entry << summary << body
       << QStringList() << QVariantMap{{QStringLiteral("desktop-entry"), entry}} << qint32{-1};
  // The reply is dropped, so a failed notification goes unnoticed by the caller.
  bus.asyncCall(call);
}

}  // namespace hfm::ui
