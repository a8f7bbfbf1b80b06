// larkspan: the window. Loads the configuration, builds the platform bundle, shows the main
// window and runs its event loop until the window is closed; nothing is saved at the end.
#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "app/frmmain.h"
#include "app/qt_window_services.h"
#include "larkspan_version.h"
#include "platform/config.h"
#include "settings/startup.h"
#include "support/exit_status.h"

namespace {

const char kUsageHead[] =
    "Usage: larkspan [--config FILE] [Qt options]\n"
    "Larkspan's window: five monitor slots, the poll timer and the commands.\n"
    "  --config FILE  configuration file (TOML); else $LARKSPAN_CONFIG, else\n"
    "                 ~/.config/larkspan/larkspan.toml\n"
    "  --version      the program's version\n"
    "  --help         this text\n"
    "Without a display ($DISPLAY or $WAYLAND_DISPLAY) it says so and exits 1: run it on a\n"
    "desktop, or in a virtual one with xvfb-run larkspan.\n"
    "Configuration keys: larkspanctl config --keys; the values in effect: larkspanctl config.\n";

std::string Usage() { return kUsageHead + std::string(LarkspanLib::kExitStatusHelp) + "\n"; }

// The options Qt takes itself (with a value where it takes one), so that anything else can
// be reported before Qt starts.
bool IsQtOption(const std::string& a, bool& takesValue) {
  static const char* const kWithValue[] = {"-platform",        "-platformpluginpath",
                                           "-platformtheme",   "-plugin",
                                           "-qwindowgeometry", "-qwindowicon",
                                           "-qwindowtitle",    "-style",
                                           "-stylesheet",      "-display",
                                           "-geometry",        "-title",
                                           "-session"};
  static const char* const kAlone[] = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};
  for (const char* o : kWithValue)
    if (a == o || a == std::string("-") + o) return takesValue = true;
  for (const char* o : kAlone)
    if (a == o || a == std::string("-") + o) return !(takesValue = false);
  return a.starts_with("-platform=") || a.starts_with("-style=") || a.starts_with("--style=");
}

// True when a display can be reached: an X or Wayland one, or a Qt platform chosen that
// needs none (offscreen, minimal, ...).
bool HaveDisplay(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return true;
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char* v = std::getenv(var); v && *v) return true;
  return false;
}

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
        return LarkspanLib::kExitUsage;
      }
      configFile = argv[++i];
    } else if (std::strncmp(argv[i], "--config=", 9) == 0) {
      configFile = argv[i] + 9;
    } else {
      bool takesValue = false;
      if (!IsQtOption(argv[i], takesValue)) {
        std::cerr << "larkspan: unknown argument " << argv[i] << "\n" << Usage();
        return LarkspanLib::kExitUsage;
      }
      if (takesValue) ++i;
    }
  }
  if (!HaveDisplay(argc, argv)) {
    std::cerr << "larkspan: no display was found ($DISPLAY and $WAYLAND_DISPLAY are empty): run it on a "
                 "desktop, or without one as: xvfb-run larkspan\n";
    return LarkspanLib::kExitFailure;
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
      return LarkspanLib::kExitUsage;
    }
  }

  QtWindowServices window;
  std::unique_ptr<Platform::PlatformOwner> program;
  try {
    program = Settings::StartProgram(configFile, window);
  } catch (const std::exception& error) {
    std::cerr << "larkspan: " << error.what() << "\n";
    window.ShowError(error);
    return dynamic_cast<const Platform::EConfigNotPrivate*>(&error) ? LarkspanLib::kExitRefused
                                                                    : LarkspanLib::kExitFailure;
  }

  TfrmMain frmMain(program->Bundle());
  window.SetOwner(&frmMain);
  frmMain.show();
  return app.exec();
}
