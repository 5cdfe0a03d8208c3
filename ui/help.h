// SPDX-License-Identifier: MIT
// The window's help (F1) and its « À propos de ZEP » box.
#ifndef ZEP_UI_HELP_H_
#define ZEP_UI_HELP_H_

class QWidget;

namespace hfm::ui {

// A modal dialog with what the commands do, where the output goes, what the
// log's colours mean and the keys, its text scrolling where the screen is
// short; its « À propos de ZEP » button opens ShowAbout().
void ShowHelp(QWidget* parent);
// A modal box with the program's version, its licence and its home.
void ShowAbout(QWidget* parent);

}  // namespace hfm::ui

#endif  // ZEP_UI_HELP_H_
