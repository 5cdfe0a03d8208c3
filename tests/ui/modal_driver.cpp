// SPDX-License-Identifier: MIT
#include "tests/ui/modal_driver.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>

namespace hfm::testing {

namespace {

// Answers open modal dialogs the way a user would, by clicking their buttons. Choose and Cancel
// narrow the widget through AsFileDialog before pressing, while ReadBox returns an action that
// runs later, when a message box is up.
void PressDialogButton(QFileDialog* dialog, QDialogButtonBox::StandardButton which) {
  QPushButton* button = dialog->findChild<QDialogButtonBox*>()->button(which);
  QVERIFY(button != nullptr);
  // A disabled button ignores clicks, which would leave the dialog open.
  QVERIFY(button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
}

}  // namespace

void Choose(QWidget* modal, const QString& name) {
  QFileDialog* dialog = AsFileDialog(modal);
  QVERIFY(dialog != nullptr);
  // The name is set first because Open is enabled according to this text.
  dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(name);
  PressDialogButton(dialog, QDialogButtonBox::Open);
}

void Cancel(QWidget* modal) {
  QFileDialog* dialog = AsFileDialog(modal);
  QVERIFY(dialog != nullptr);
  PressDialogButton(dialog, QDialogButtonBox::Cancel);
}

ModalDriver::Action ReadBox(BoxSeen* seen) {
  // The pointer is captured, so `seen` must outlive the returned action.
  return [seen](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY(box != nullptr);
    *seen = {box->windowTitle(), box->text(), box->icon(), static_cast<int>(box->buttons().size())};
    QVERIFY(box->button(QMessageBox::Ok) != nullptr);
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  };
}

QStringList Listed(QFileDialog* dialog) {
  auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
  QStringList names;
  // Counting below the root index limits the list to the folder shown.
  for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
    names << view->model()->index(row, 0, view->rootIndex()).data().toString();
  }
  // Sorting makes the result independent of the view's order.
  names.sort();
  return names;
}

QFileDialog* AsFileDialog(QWidget* modal) {
  auto* dialog = qobject_cast<QFileDialog*>(modal);
  // Another kind of widget yields null after the warning, and Choose and Cancel check for it;
  // `modal` itself must not be null.
  if (dialog == nullptr) {
    qWarning("expected the file dialog, got %s", modal->metaObject()->className());
  }
  return dialog;
}

}  // namespace hfm::testing
