#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "app/ctl/ctl.h"
#include "console/slot_settings.h"
#include "device/capture.h"
#include "settings/slots.h"
#include "support/exit_status.h"
#include "support/files.h"

namespace Ctl {

// larkspanctl capture (--device D [--user U] [--password-stdin] | --slot N) [--seconds S]
// [--output FILE] [--no-open]: the window's "debug IP packet" for a device, or for the
// device, user and password saved for slot N: collects its IP packet debug output for S
// seconds (60 by default, as the window) into a new temporary ".txt" file (mode 600), or
// into FILE, prints the file's name and opens a temporary one unless --no-open. Exit status
// 0 with a file; 1 without one (the device could not be reached, the login was refused, or
// the link failed during the capture), the reason on stderr.
void AddCaptureCommand(CLI::App& app, CtlContext& ctx) {
  struct tOptions {
    std::string sDevice, sUser, sOutput;
    int iSlot = 0;
    bool bPasswordStdin = false;
    int iSeconds = Cisco::kCaptureSeconds;
    bool bNoOpen = false;
  };
  auto opts = std::make_shared<tOptions>();
  auto* cmd = app.add_subcommand("capture",
                                 "Collect a device's IP packet debug output into a text file "
                                 "(the window's \"debug IP packet\")");
  auto* device = cmd->add_option("--device", opts->sDevice, kDeviceHelp);
  auto* slot = cmd->add_option("--slot", opts->iSlot,
                               "Use the device, user and password saved for this slot, 1 to 999999")
                   ->check(CLI::Range(1, Settings::kMaxSlot))
                   ->excludes(device);
  cmd->add_option("--user", opts->sUser, "Login user name (none: the device asks only for a password)")
      ->excludes(slot);
  cmd->add_flag("--password-stdin", opts->bPasswordStdin,
                "Read the login password from the first line of stdin")
      ->excludes(slot);
  cmd->add_option("--seconds", opts->iSeconds, "How long to collect")
      ->capture_default_str()
      ->check(CLI::Range(1, 86400));
  cmd->add_option("--output", opts->sOutput, "The file to write (default: a new temporary .txt file)");
  cmd->add_flag("--no-open", opts->bNoOpen, "Do not open the capture file with its viewer");
  cmd->callback([&ctx, opts] {
    if (opts->sDevice.empty() && opts->iSlot == 0)
      throw CLI::ValidationError("capture needs --device or --slot");
    std::string password = opts->bPasswordStdin ? ReadSecretFromStdin() : std::string();
    Platform::tPlatform& p = ctx.Bundle(Platform::tStoreAccess::saReadOnly);
    std::string sDevice = opts->sDevice, sUser = opts->sUser;
    if (opts->iSlot != 0) {
      Settings::tLarkspanRec stored;
      if (!Console::LoadSlotFromStore(p, opts->iSlot, stored) || stored.sDevice.empty()) {
        std::cerr << "No device is saved for slot " << opts->iSlot
                  << " (use \"larkspanctl save\" or the window's Save)\n";
        ctx.iExitCode = LarkspanLib::kExitFailure;
        return;
      }
      sDevice = stored.sDevice;
      sUser = stored.sUser;
      password = stored.sPassword;
    }
    // A capture into a named file is not opened: it is where it was asked to be.
    ctx.Window().bOpenDocuments = !opts->bNoOpen && opts->sOutput.empty();
    ctx.iExitCode =
        LarkspanLib::kExitFailure;  // a link failure during the capture raises; larkspanctl prints it
    const size_t before = ctx.Window().Messages.size();
    std::string sFileName = Cisco::cmdDebugIPPacketClick(p, sDevice, sUser, password, opts->iSeconds);
    if (sFileName.empty()) {
      // The capture ends silently on a refused login; an unreachable device was reported.
      const bool bReported = ctx.Window().Messages.size() > before + 1;
      std::cerr << "No capture file was written" << (bReported ? "" : ": the login was refused") << "\n";
      if (!bReported && password.empty() && opts->iSlot == 0) std::cerr << kNoPasswordHint << "\n";
      return;
    }
    if (!opts->sOutput.empty()) {
      std::ifstream in(sFileName, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      LarkspanLib::FileWriter out(opts->sOutput, LarkspanLib::tWriteMode::wmReplace, 0600);
      out.Write(text.str());
      out.Commit();
      std::remove(sFileName.c_str());
      sFileName = opts->sOutput;
    }
    std::cout << sFileName << "\n";
    ctx.iExitCode = LarkspanLib::kExitSuccess;
  });
}

}  // namespace Ctl
