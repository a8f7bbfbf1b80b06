/*
 * Prints the version text built into the program and succeeds, without asking for the
 * configuration or a store.
 */
#include <iostream>

#include "app/ctl/ctl.h"
#include "larkspan_version.h"

namespace Ctl {

void AddVersionCommand(CLI::App& app, CtlContext& ctx) {
  auto* cmd = app.add_subcommand("version", "Print the program's version");
  cmd->callback([&ctx] {
    std::cout << "larkspanctl " << LARKSPAN_VERSION_TEXT << "\n";
    ctx.iExitCode = 0;
  });
}

}  // namespace Ctl
