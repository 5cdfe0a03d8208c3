// SPDX-License-Identifier: MIT
// ZEP's desktop program: the main window and its event loop. Files named on
// the command line (a file manager's "Open with") are worked on in turn once
// the window is up.
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <exception>

#include "ui/application.h"
#include "ui/zep_form.h"

int main(int argc, char** argv) {
  hfm::ui::Application application(argc, argv);
  try {
    TZEPForm form;
    form.show();
    // Qt has taken its own options out of the arguments by now. The path
    // field shows whole paths, as the file dialog gives them.
    QStringList files;
    for (const QString& argument : QCoreApplication::arguments().mid(1)) {
      files << QFileInfo(argument).absoluteFilePath();
    }
    QTimer::singleShot(0, &form, [&form, files] { form.OpenFiles(files); });
    application.exec();
  } catch (const std::exception& error) {
    hfm::ui::Application::ShowException(error);
  }
  return 0;
}
