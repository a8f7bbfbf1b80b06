// larkspanctl: Larkspan's commands without the window.
#include <iostream>

#include "app/ctl/ctl.h"
#include "larkspan_version.h"
#include "platform/config.h"
#include "settings/startup.h"
#include "support/errors.h"

namespace {
using Adder = void (*)(CLI::App&, Ctl::CtlContext&);
const Adder kCommands[] = {
    Ctl::AddVersionCommand, Ctl::AddShowIntCommand, Ctl::AddPollCommand,   Ctl::AddRegCommand,
    Ctl::AddSaveCommand,    Ctl::AddMonitorCommand, Ctl::AddRollupCommand, Ctl::AddConvertCommand,
    Ctl::AddReportCommand,  Ctl::AddCaptureCommand, Ctl::AddChartCommand,  Ctl::AddTrustHostCommand,
    Ctl::AddStoreCommand,
};
}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "larkspanctl: Larkspan's window commands from the command line.\n"
      "Configuration: --config FILE, $LARKSPAN_CONFIG or ~/.config/larkspan/larkspan.toml.",
      "larkspanctl"};
  Ctl::CtlContext ctx;
  app.add_option("--config", ctx.sConfigFile, "Configuration file (TOML)");
  app.set_version_flag("--version", "larkspanctl " LARKSPAN_VERSION_TEXT, "Print the program's version");
  app.require_subcommand(1);
  app.footer("Configuration keys (each with the environment variable that wins over the file):\n" +
             Platform::ConfigKeysHelp(Console::kFrontEndConfigKeys));
  for (Adder add : kCommands) add(app, ctx);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const std::exception& e) {
    std::cerr << "larkspanctl: " << e.what() << "\n";
    return ctx.iExitCode > 1 ? ctx.iExitCode : 1;
  }
  return ctx.iExitCode;
}
