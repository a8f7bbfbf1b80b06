#include <memory>

#include "app/ctl/ctl.h"
#include "console/slot_settings.h"

namespace Ctl {

// larkspanctl save --slot N --device D --interface I --user U --output-path P
// [--password-stdin]: the window's "Save" with these texts in the edit boxes. The password
// comes only from stdin (one line), never from the command line; without the switch it is
// empty. A failure goes to stderr and makes the exit status 1.
void AddSaveCommand(CLI::App& app, CtlContext& ctx) {
  struct tOptions {
    int iSlot = 0;
    Console::tEditBoxes boxes;
    bool bPasswordStdin = false;
  };
  auto opts = std::make_shared<tOptions>();
  auto* cmd = app.add_subcommand("save", "Save a slot's settings to the registry, the password scrambled");
  cmd->add_option("--slot", opts->iSlot, "Monitor slot, 1 to 5")->required()->check(CLI::Range(1, 5));
  cmd->add_option("--device", opts->boxes.sDevice, "Device: host, host:port or [v6]:port");
  cmd->add_option("--interface", opts->boxes.sInterface, "Interface, as \"show int\" takes it (gi5/34)");
  cmd->add_option("--user", opts->boxes.sUser, "Login user");
  cmd->add_option("--output-path", opts->boxes.sOutputPath, "Output folder");
  cmd->add_flag("--password-stdin", opts->bPasswordStdin, "Read the login password from one line of stdin");
  cmd->callback([&ctx, opts] {
    Console::tEditBoxes boxes = opts->boxes;
    if (opts->bPasswordStdin) boxes.sPassword = ReadSecretFromStdin();
    const size_t before = ctx.Window().Messages.size();
    Console::cmdSaveClick(ctx.Bundle(), opts->iSlot, boxes);
    ctx.iExitCode = ctx.Window().Messages.size() > before ? 1 : 0;
  });
}

}  // namespace Ctl
