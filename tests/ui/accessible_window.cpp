// SPDX-License-Identifier: MIT
// The real window in the real application object, for a screen reader's
// view of it over AT-SPI (check_accessibility.py). Commands on standard
// input, one a line, each answered "ok" on standard output once done:
//   work FILE...  works on the FILEs, the first held at its first progress
//                 report until "go"
//   go            lets the work run
//   quit          ends the program
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <iostream>
#include <string>

#include "ui/application.h"
#include "ui/operation.h"
#include "ui/zep_form.h"

int main(int argc, char** argv) {
  hfm::ui::Application application(argc, argv);
  TZEPForm form;
  form.show();
  hfm::ui::Operation* operation = form.findChild<hfm::ui::Operation*>();
  std::atomic<bool> held{true};
  operation->SetWatcher([&held, operation](std::uint64_t, std::uint64_t) {
    while (held.load() && !operation->CancelRequested()) QThread::msleep(1);
    return true;
  });
  QSocketNotifier commands(0, QSocketNotifier::Read);
  QObject::connect(&commands, &QSocketNotifier::activated, &form, [&] {
    std::string line;
    if (!std::getline(std::cin, line) || line == "quit") {
      held.store(false);
      QCoreApplication::quit();
      return;
    }
    if (line == "go") {
      held.store(false);
    } else if (line.starts_with("work ")) {
      QStringList files = QString::fromStdString(line.substr(5)).split(u' ', Qt::SkipEmptyParts);
      form.OpenFiles(files);
    }
    std::cout << "ok" << std::endl;
  });
  return application.exec();
}
