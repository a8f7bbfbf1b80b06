#include <iostream>
#include <memory>

#include "app/ctl/ctl.h"
#include "device/capture.h"

namespace Ctl {

// larkspanctl capture --device D [--user U] [--password-stdin] [--seconds S] [--no-open]:
// the window's "debug IP packet" for a device: collects its IP packet debug output for S
// seconds (60 by default, as the window) into a new temporary ".txt" file, prints the
// file's name and opens it unless --no-open. Exit status 0 with a file; 1 without one (the
// device could not be reached, the login was refused, or the link failed during the
// capture), the reason on stderr.
void AddCaptureCommand(CLI::App& app, CtlContext& ctx) {
  struct tOptions {
    std::string sDevice, sUser;
    bool bPasswordStdin = false;
    int iSeconds = Cisco::kCaptureSeconds;
    bool bNoOpen = false;
  };
  auto opts = std::make_shared<tOptions>();
  auto* cmd = app.add_subcommand("capture",
                                 "Collect a device's IP packet debug output into a text file "
                                 "(the window's \"debug IP packet\")");
  cmd->add_option("--device", opts->sDevice, kDeviceHelp)->required();
  cmd->add_option("--user", opts->sUser, "Login user name (none: the device asks only for a password)");
  cmd->add_flag("--password-stdin", opts->bPasswordStdin,
                "Read the login password from the first line of stdin");
  cmd->add_option("--seconds", opts->iSeconds, "How long to collect")
      ->capture_default_str()
      ->check(CLI::Range(1, 86400));
  cmd->add_flag("--no-open", opts->bNoOpen, "Do not open the capture file with its viewer");
  cmd->callback([&ctx, opts] {
    const std::string password = opts->bPasswordStdin ? ReadSecretFromStdin() : std::string();
    Platform::TPlatform& p = ctx.Bundle(Platform::TStoreAccess::ReadOnly);
    ctx.Window().bOpenDocuments = !opts->bNoOpen;
    ctx.iExitCode = 1;  // a link failure during the capture raises; larkspanctl prints it
    const size_t before = ctx.Window().Messages.size();
    const std::string sFileName =
        Cisco::cmdDebugIPPacketClick(p, opts->sDevice, opts->sUser, password, opts->iSeconds);
    if (sFileName.empty()) {
      // The capture ends silently on a refused login; an unreachable device was reported.
      const bool bReported = ctx.Window().Messages.size() > before + 1;
      std::cerr << "No capture file was written" << (bReported ? "" : ": the login was refused") << "\n";
      return;
    }
    std::cout << sFileName << "\n";
    ctx.iExitCode = 0;
  });
}

}  // namespace Ctl
