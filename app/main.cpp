// larkspan: the window. Loads the configuration, builds the platform bundle, shows the main
// window and runs its event loop until the window is closed; nothing is saved at the end.
#include <QApplication>
#include <cstring>
#include <iostream>
#include <string>

#include "app/frmmain.h"
#include "app/qt_window_services.h"
#include "larkspan_version.h"
#include "platform/config.h"
#include "settings/startup.h"

namespace {

const char kUsageHead[] =
    "Usage: larkspan [--config FILE] [Qt options]\n"
    "Larkspan's window: five monitor slots, the poll timer and the commands.\n"
    "  --config FILE  configuration file (TOML); else $LARKSPAN_CONFIG, else\n"
    "                 ~/.config/larkspan/larkspan.toml\n"
    "  --version      the program's version\n"
    "  --help         this text\n"
    "Configuration keys (each with the environment variable that wins over the file):\n";

std::string Usage() { return kUsageHead + Platform::ConfigKeysHelp(Console::kFrontEndConfigKeys); }

}  // namespace

int main(int argc, char** argv) {
  // Our options first, so that --help and --version work without a display.
  std::string configFile;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << Usage();
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "larkspan " << LARKSPAN_VERSION_TEXT << "\n";
      return 0;
    }
    if (std::strcmp(argv[i], "--config") == 0) {
      if (i + 1 == argc) {
        std::cerr << "larkspan: --config needs a file name\n" << Usage();
        return 2;
      }
      configFile = argv[++i];
    } else if (std::strncmp(argv[i], "--config=", 9) == 0) {
      configFile = argv[i] + 9;
    }
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName("Larkspan");
  // What Qt did not take must be ours.
  QStringList rest = QApplication::arguments();
  for (qsizetype i = 1; i < rest.size(); ++i) {
    if (rest[i] == "--config") {
      ++i;
    } else if (!rest[i].startsWith("--config=")) {
      std::cerr << "larkspan: unknown argument " << rest[i].toLocal8Bit().constData() << "\n" << Usage();
      return 2;
    }
  }

  QtWindowServices window;
  std::unique_ptr<Platform::TPlatformOwner> program;
  try {
    program = Console::StartProgram(configFile, window);
  } catch (const std::exception& error) {
    std::cerr << "larkspan: " << error.what() << "\n";
    window.ShowError(error);
    return 1;
  }

  TfrmMain frmMain(program->Bundle());
  window.SetOwner(&frmMain);
  frmMain.show();
  return app.exec();
}
