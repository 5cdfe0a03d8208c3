// SPDX-License-Identifier: MIT
// One window per session, by the desktop's convention: the running window
// owns the bus name org.zep.ZEP and serves org.freedesktop.Application at
// /org/zep/ZEP; a later start hands its files to it and ends. The desktop's
// D-Bus activation calls the same interface.
#ifndef ZEP_UI_SINGLE_INSTANCE_H_
#define ZEP_UI_SINGLE_INSTANCE_H_

#include <QDBusAbstractAdaptor>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "ui/arguments.h"

class TZEPForm;

namespace hfm::ui {

inline constexpr char kBusName[] = "org.zep.ZEP";
inline constexpr char kObjectPath[] = "/org/zep/ZEP";

// org.freedesktop.Application for a window: each call raises it; files queue
// after its current work. Calls are answered at once, the work done after,
// so that a caller never waits on a question the window asks.
class ApplicationAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

 public:
  // Serves `form`, its parent.
  explicit ApplicationAdaptor(TZEPForm* form);

 public slots:
  void Activate(const QVariantMap& platform_data);
  // `uris`: file:// URIs; others are ignored.
  void Open(const QStringList& uris, const QVariantMap& platform_data);
  // "help" and "about" open those boxes; "compress" and "decompress" work
  // on the file:// URIs of `parameter`'s first element (a string list) that
  // way; any other action only raises.
  void ActivateAction(const QString& action_name, const QVariantList& parameter,
                      const QVariantMap& platform_data);

 private:
  TZEPForm* form_;
};

enum class Instance {
  kFirst,       // this process serves the session's window
  kHandedOver,  // `files` went to the window that runs already
  kAlone,       // no session bus, or no answer: a window of its own
};

// Exports `form` and claims the bus name; when another process holds it,
// hands `files` (absolute paths) to it for `command`, or asks it to come
// forward.
Instance ClaimOrHandOver(TZEPForm* form, const QStringList& files,
                         FileCommand command = FileCommand::kByName);

}  // namespace hfm::ui

#endif  // ZEP_UI_SINGLE_INSTANCE_H_
