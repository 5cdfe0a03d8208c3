// SPDX-License-Identifier: MIT
#include "ui/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>
#include <QWidget>

#include "ui/zep_form.h"

namespace hfm::ui {

namespace {

// Ties TZEPForm windows to Qt's accessibility layer: a factory supplies an interface that asks
// Working() on every state query, so no busy flag is stored.
class FrameAccessible : public QAccessibleWidget {
 public:
  explicit FrameAccessible(TZEPForm* form) : QAccessibleWidget(form, QAccessible::Window) {}

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.busy = static_cast<const TZEPForm*>(widget())->Working();
    return state;
  }
};

QAccessibleInterface* FrameFactory(const QString& class_name, QObject* object) {
  // Qt retries with each superclass name, so subclasses match too; the cast below relies on this
  // match.
  if (class_name == QLatin1String(TZEPForm::staticMetaObject.className()) &&
      object->isWidgetType()) {
    return new FrameAccessible(static_cast<TZEPForm*>(object));
  }
  return nullptr;
}

}  // namespace

void InstallAccessibleFrame() {
  // A static initialiser runs once, so repeated calls install one factory.
  static const bool installed = [] {
    QAccessible::installFactory(FrameFactory);
    return true;
  }();
  static_cast<void>(installed);
}

void BusyChanged(QWidget* window) {
  QAccessible::State changed;
  // Marks which state changed, not its new value, so it is true when work ends too.
  changed.busy = true;
  QAccessibleStateChangeEvent event(window, changed);
  QAccessible::updateAccessibility(&event);
}

void Announce(QWidget* window, const QString& text) {
  // Qt raises its own description-changed event here.
  window->setAccessibleDescription(text);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
  QAccessibleAnnouncementEvent event(window, text);
  QAccessible::updateAccessibility(&event);
#endif
}

}  // namespace hfm::ui
