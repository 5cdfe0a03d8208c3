// SPDX-License-Identifier: MIT
// ZEP's desktop program: the main window and its event loop. Files named on
// the command line (a file manager's "Open with") are worked on in turn once
// the window is up, or by the window that runs already; --help and --version
// answer without a display.
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

#include "ui/application.h"
#include "ui/arguments.h"
#include "ui/single_instance.h"
#include "ui/zep_form.h"
#include "zep_version.h"

namespace {

constexpr std::string_view kProgram = "zep";
constexpr int kUsageErrorExit = 2;

}  // namespace

int main(int argc, char** argv) {
  const hfm::ui::Arguments arguments =
      hfm::ui::ParseArguments(std::vector<std::string_view>(argv, argv + argc));
  switch (arguments.action) {
    case hfm::ui::Arguments::Action::kHelp:
      std::cout << hfm::ui::text::kUsage << hfm::ui::text::kHelp;
      return 0;
    case hfm::ui::Arguments::Action::kVersion:
      std::cout << kProgram << ' ' << ZEP_VERSION << '\n';
      return 0;
    case hfm::ui::Arguments::Action::kUsageError:
      std::cerr << kProgram << ": " << arguments.error << '\n'
                << hfm::ui::text::kUsage << hfm::ui::text::kTryHelp;
      return kUsageErrorExit;
    case hfm::ui::Arguments::Action::kRun:
      break;
  }
  // Qt sees its own options only; the files never reach it.
  std::vector<char*> toolkit_argv;
  for (const std::string& argument : arguments.toolkit) {
    toolkit_argv.push_back(const_cast<char*>(argument.c_str()));
  }
  int toolkit_argc = static_cast<int>(toolkit_argv.size());
  toolkit_argv.push_back(nullptr);
  hfm::ui::Application application(toolkit_argc, toolkit_argv.data());
  try {
    // The path field shows whole paths, as the file dialog gives them.
    QStringList files;
    for (const std::string& file : arguments.files) {
      files << QFileInfo(QFile::decodeName(file.c_str())).absoluteFilePath();
    }
    TZEPForm form;
    const hfm::ui::FileCommand command = arguments.command;
    if (hfm::ui::ClaimOrHandOver(&form, files, command) == hfm::ui::Instance::kHandedOver) {
      return 0;
    }
    form.show();
    QTimer::singleShot(0, &form, [&form, files, command] { form.OpenFiles(files, command); });
    application.exec();
  } catch (const std::exception& error) {
    hfm::ui::Application::ShowException(error);
  }
  return 0;
}
