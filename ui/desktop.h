// SPDX-License-Identifier: MIT
// What the window asks of the desktop: a file manager showing a file, a
// notification. Both go through the session bus and never wait on it.
#ifndef ZEP_UI_DESKTOP_H_
#define ZEP_UI_DESKTOP_H_

#include <QString>

namespace hfm::ui {

// Shows `path` selected in the desktop's file manager
// (org.freedesktop.FileManager1.ShowItems); without one, opens its folder
// with the desktop's handler for folders.
void ShowInFolder(const QString& path);

// A desktop notification (org.freedesktop.Notifications) from ZEP; nothing
// when the desktop has no notification service.
void Notify(const QString& summary, const QString& body);

}  // namespace hfm::ui

#endif  // ZEP_UI_DESKTOP_H_
