// SPDX-License-Identifier: MIT
// TZEPForm, the main window: a compression button, a decompression button,
// the path field, the log and the one file dialog. Each command runs whole in
// its click handler: dialog, name tests, one THuffman, three log lines.
#ifndef ZEP_UI_ZEP_CONTROL_H_
#define ZEP_UI_ZEP_CONTROL_H_

#include <QWidget>

#include "ui/toolkit.h"
#include "ui_ZEPControl.h"

class QMouseEvent;

// The stored layout (ZEPControl.ui) gives the four controls and binds the
// handlers to Created(), Clicked() and the buttons' clicked().
class TZEPForm : public QWidget, private Ui::TZEPForm {
  Q_OBJECT

 public:
  explicit TZEPForm(QWidget* parent = nullptr);

 signals:
  // The stored layout has been built.
  void Created();
  // A left click on the window's own surface, outside every control.
  void Clicked();

 private slots:
  void CompressButtonClick();
  void DecompressButtonClick();
  void FormCreate();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  hfm::ui::OpenDialog ZEPOpenDialog;
};

#endif  // ZEP_UI_ZEP_CONTROL_H_
