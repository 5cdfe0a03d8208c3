// SPDX-License-Identifier: MIT
// ZEP's desktop program: the main window and its event loop.
#include <exception>

#include "ui/application.h"
#include "ui/zep_control.h"

int main(int argc, char** argv) {
  hfm::ui::Application application(argc, argv);
  try {
    TZEPForm form;
    form.show();
    application.exec();
  } catch (const std::exception& error) {
    hfm::ui::Application::ShowException(error);
  }
  return 0;
}
