#include <iostream>
#include <memory>
#include <optional>

#include "app/ctl/ctl.h"
#include "console/slot_settings.h"
#include "history/layout.h"
#include "platform/registry.h"
#include "settings/slots.h"
#include "support/exit_status.h"

namespace Ctl {

namespace {

// What Save writes, as it would be in the window's edit boxes: the values given, the rest
// as the slot has them in the store (empty for a slot never saved).
struct tGivenBoxes {
  std::optional<std::string> sDevice, sInterface, sUser, sOutputPath;
};

Console::tEditBoxes StoredBoxes(Platform::tPlatform& p, int N, bool bNeedPassword) {
  Console::tEditBoxes boxes;
  Platform::TRegistry reg(*p.Machine);
  if (!reg.OpenKey(History::InterfaceKey(N), false)) return boxes;
  boxes.sDevice = reg.ReadString("Device");
  boxes.sInterface = reg.ReadString("Interface");
  boxes.sUser = reg.ReadString("User");
  boxes.sOutputPath = reg.ReadString("Output Path");
  reg.CloseKey();
  // The stored password is kept only when no new one is given: only then must it be read
  // (which takes the scrambler key).
  if (bNeedPassword) {
    Settings::tLarkspanRec stored;
    Console::LoadSlotFromStore(p, N, stored);
    boxes.sPassword = stored.sPassword;
  }
  return boxes;
}

}  // namespace

// larkspanctl save --slot N [--device D] [--interface I] [--user U] [--output-path P]
// [--password-stdin]: the window's "Save" with these texts in the edit boxes; a value not
// given keeps what the slot has in the store (a value given as "" clears it). The password
// comes only from stdin (one line), never from the command line; without the switch the
// stored one stays. Prints what was stored (the password only as set or not). A failure
// goes to stderr and makes the exit status 1.
void AddSaveCommand(CLI::App& app, CtlContext& ctx) {
  struct tOptions {
    int iSlot = 0;
    tGivenBoxes given;
    bool bPasswordStdin = false;
  };
  auto opts = std::make_shared<tOptions>();
  auto* cmd = app.add_subcommand(
      "save", "Save a slot's settings to the store (only the values given; the password scrambled)");
  cmd->add_option("--slot", opts->iSlot, "Monitor slot, 1 to 999999")
      ->required()
      ->check(CLI::Range(1, Settings::kMaxSlot));
  cmd->add_option("--device", opts->given.sDevice, kDeviceHelp);
  cmd->add_option("--interface", opts->given.sInterface, "Interface, as \"show int\" takes it (gi5/34)");
  cmd->add_option("--user", opts->given.sUser, "Login user");
  cmd->add_option("--output-path", opts->given.sOutputPath, "Output folder");
  cmd->add_flag("--password-stdin", opts->bPasswordStdin,
                "Read the login password from one line of stdin (an empty line clears it)");
  cmd->footer("A value not given keeps the stored one; --device \"\" clears it.\n" + app.get_footer());
  cmd->callback([&ctx, opts] {
    const std::string password = opts->bPasswordStdin ? ReadSecretFromStdin() : std::string();
    Platform::tPlatform& p = ctx.Bundle();
    Console::tEditBoxes boxes = StoredBoxes(p, opts->iSlot, !opts->bPasswordStdin);
    if (opts->given.sDevice) boxes.sDevice = *opts->given.sDevice;
    if (opts->given.sInterface) boxes.sInterface = *opts->given.sInterface;
    if (opts->given.sUser) boxes.sUser = *opts->given.sUser;
    if (opts->given.sOutputPath) boxes.sOutputPath = *opts->given.sOutputPath;
    if (opts->bPasswordStdin) boxes.sPassword = password;
    const size_t before = ctx.Window().Messages.size();
    Console::cmdSaveClick(p, opts->iSlot, boxes);
    if (ctx.Window().Messages.size() > before) {
      ctx.iExitCode = LarkspanLib::kExitFailure;
      return;
    }
    std::cout << "Slot " << opts->iSlot << " saved:\n"
              << "  Device:      " << boxes.sDevice << "\n"
              << "  Interface:   " << boxes.sInterface << "\n"
              << "  User:        " << boxes.sUser << "\n"
              << "  Output Path: " << boxes.sOutputPath << "\n"
              << "  Password:    " << (boxes.sPassword.empty() ? "none" : "set (stored scrambled)") << "\n";
    ctx.iExitCode = LarkspanLib::kExitSuccess;
  });
}

}  // namespace Ctl
