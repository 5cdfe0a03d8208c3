// SPDX-License-Identifier: MIT
// The window as a screen reader meets it over AT-SPI: a frame that is busy
// while it works, and what happens told as it happens.
#ifndef ZEP_UI_ACCESSIBILITY_H_
#define ZEP_UI_ACCESSIBILITY_H_

class QString;
class QWidget;

namespace hfm::ui {

// From the first call on, every TZEPForm is a frame (a plain top-level
// widget would be a filler) whose busy state is TZEPForm::Working().
void InstallAccessibleFrame();

// Tells screen readers that `window`'s busy state has changed.
void BusyChanged(QWidget* window);

// Tells screen readers `text` about `window`, whatever has the focus: the
// window's accessible description becomes `text`, and from Qt 6.8 on an
// announcement carries it too.
void Announce(QWidget* window, const QString& text);

}  // namespace hfm::ui

#endif  // ZEP_UI_ACCESSIBILITY_H_
