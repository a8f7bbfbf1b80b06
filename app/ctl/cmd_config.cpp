#include <iostream>
#include <memory>

#include "app/ctl/ctl.h"
#include "platform/config.h"
#include "support/exit_status.h"

namespace Ctl {

// larkspanctl config [--keys]: the configuration in effect, each key with its value (a
// secret masked) and where the value came from (the file and its line, the environment
// variable, or the default); with --keys the keys themselves, their variables, ranges and
// defaults. Reads no store and reaches no device.
void AddConfigCommand(CLI::App& app, CtlContext& ctx) {
  auto keys = std::make_shared<bool>(false);
  auto* cmd = app.add_subcommand(
      "config", "Show the configuration in effect: each key's value (secrets masked) and where it came from");
  cmd->add_flag("--keys", *keys, "List the configuration keys, their environment variables and defaults");
  cmd->callback([&ctx, keys] {
    if (*keys) {
      std::cout << "Configuration keys (each with the environment variable that wins over the file):\n"
                << Platform::ConfigKeysHelp();
    } else {
      const Platform::tConfig cfg = Platform::LoadConfig(ctx.sConfigFile);
      std::cout << "# " << cfg.sConfigFile << (cfg.bConfigFileFound ? "" : " (not found: defaults apply)")
                << "\n"
                << Platform::EffectiveConfigText(cfg);
    }
    ctx.iExitCode = LarkspanLib::kExitSuccess;
  });
}

}  // namespace Ctl
