// SPDX-License-Identifier: MIT
#include "ui/single_instance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QTimer>
#include <QUrl>

#include "ui/help.h"
#include "ui/zep_form.h"

namespace hfm::ui {

namespace {

// Must equal the "D-Bus Interface" class info of ApplicationAdaptor, since calls are addressed by
// this name.
constexpr char kInterface[] = "org.freedesktop.Application";
// A window that does not answer within this time (ms) is taken as gone.
constexpr int kHandOverTimeout = 10000;

// Shows the window in front, also when it was minimised.
void Raise(TZEPForm* form) {
  // Clears the minimised bit alone, so a maximised window comes back maximised.
  form->setWindowState(form->windowState() & ~Qt::WindowMinimized);
  form->show();
  form->raise();
  form->activateWindow();
}

// Local paths of the file:// URIs among `uris`.
QStringList LocalFiles(const QStringList& uris) {
  QStringList files;
  for (const QString& uri : uris) {
    const QUrl url(uri);
    if (url.isLocalFile()) files << url.toLocalFile();
  }
  return files;
}

// Both ends use these names: ClaimOrHandOver() sends them and ActivateAction() compares against
// them.
constexpr char kCompressAction[] = "compress";
constexpr char kDecompressAction[] = "decompress";

// Tries to own the bus name without waiting: DontQueueService makes a taken name fail at once, and
// DontAllowReplacement keeps a later process from taking it over. A bus error also gives false.
bool Claim(QDBusConnection& bus) {
  const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
      bus.interface()->registerService(QString::fromLatin1(kBusName),
                                       QDBusConnectionInterface::DontQueueService,
                                       QDBusConnectionInterface::DontAllowReplacement);
  return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

}  // namespace

// An adaptor must be a child of the object it is exported with; being one, it is also deleted with
// `form`.
ApplicationAdaptor::ApplicationAdaptor(TZEPForm* form) : QDBusAbstractAdaptor(form), form_(form) {}

void ApplicationAdaptor::Activate(const QVariantMap&) {
  // A zero timer runs the work from the event loop, after this slot has returned and the call can
  // be answered. With `form_` as context, the work is dropped if the window is destroyed first.
  QTimer::singleShot(0, form_, [form = form_] { Raise(form); });
}

void ApplicationAdaptor::Open(const QStringList& uris, const QVariantMap&) {
  const QStringList files = LocalFiles(uris);
  QTimer::singleShot(0, form_, [form = form_, files] {
    Raise(form);
    form->OpenFiles(files);
  });
}

void ApplicationAdaptor::ActivateAction(const QString& action_name, const QVariantList& parameter,
                                        const QVariantMap&) {
  const bool compress = action_name == QLatin1String(kCompressAction);
  const bool decompress = action_name == QLatin1String(kDecompressAction);
  QStringList files;
  // The emptiness test must come before first(), which needs an element. For other actions `files`
  // stays empty.
  if ((compress || decompress) && !parameter.isEmpty()) {
    files = LocalFiles(parameter.first().toStringList());
  }
  // `compress` alone is enough to carry over: `files` is filled only for one of the two actions,
  // so when it is not empty and `compress` is false, the action was "decompress".
  QTimer::singleShot(0, form_, [form = form_, action_name, compress, files] {
    Raise(form);
    if (action_name == u"help") ShowHelp(form);
    if (action_name == u"about") ShowAbout(form);
    if (!files.isEmpty()) {
      form->OpenFiles(files, compress ? FileCommand::kCompress : FileCommand::kDecompress);
    }
  });
}

Instance ClaimOrHandOver(TZEPForm* form, const QStringList& files, FileCommand command) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return Instance::kAlone;
  // Exported before the name is claimed, so that a call that follows the
  // claim always finds the object.
  new ApplicationAdaptor(form);
  // ExportAdaptors puts only the adaptor's interface on the bus, not the window's own slots.
  if (!bus.registerObject(QString::fromLatin1(kObjectPath), form,
                          QDBusConnection::ExportAdaptors)) {
    return Instance::kAlone;
  }
  if (Claim(bus)) return Instance::kFirst;

  // Picks the call for the running window: no files gives Activate, files by name give Open, and
  // files with a set direction give ActivateAction. Without files, `command` is not sent.
  const bool by_name = command == FileCommand::kByName;
  QString method = QStringLiteral("Activate");
  if (!files.isEmpty())
    method = by_name ? QStringLiteral("Open") : QStringLiteral("ActivateAction");
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kBusName),
                                                     QString::fromLatin1(kObjectPath),
                                                     QString::fromLatin1(kInterface), method);
  // Only the window that runs; never one started for this call.
  call.setAutoStartService(false);
  QStringList uris;
  for (const QString& file : files) {
    uris << QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
  }
  // The arguments must match the chosen method's signature in number, order and type, including
  // the trailing, here empty, platform data map.
  if (files.isEmpty()) {
    call << QVariantMap();
  } else if (by_name) {
    call << uris << QVariantMap();
  } else {
    // The whole list travels as one element of the parameter list, because ActivateAction() reads
    // only parameter.first().
    call << QString::fromLatin1(command == FileCommand::kCompress ? kCompressAction
                                                                  : kDecompressAction)
         << QVariantList{QVariant(uris)} << QVariantMap();
  }
  // Blocks this thread until the answer or the timeout. An error or a timeout leads to a second
  // claim, which fails if the other process still holds the name, and the result is then kAlone.
  const QDBusMessage reply = bus.call(call, QDBus::Block, kHandOverTimeout);
  if (reply.type() == QDBusMessage::ReplyMessage) return Instance::kHandedOver;
  // The window went away meanwhile: this one takes its place.
  return Claim(bus) ? Instance::kFirst : Instance::kAlone;
}

}  // namespace hfm::ui
