#include <iostream>
#include <memory>

#include "app/ctl/ctl.h"
#include "app/ctl/record_print.h"
#include "device/poll.h"
#include "platform/device_link.h"
#include "support/text.h"

namespace Ctl {

namespace {

// The parsed "show int" record as printed.
using Cisco::tIntfAttributes;
const tField<tIntfAttributes> kIntfFields[] = {
    {"sHost", &tIntfAttributes::sHost},
    {"sIntf", &tIntfAttributes::sIntf},
    {"sDescription", &tIntfAttributes::sDescription},
    {"sIPAddress", &tIntfAttributes::sIPAddress},
    {"iBytesIn", &tIntfAttributes::iBytesIn},
    {"iBytesOut", &tIntfAttributes::iBytesOut},
    {"iInputRate", &tIntfAttributes::iInputRate},
    {"iOutputRate", &tIntfAttributes::iOutputRate},
    {"sRateInterval", &tIntfAttributes::sRateInterval},
    {"sReliability", &tIntfAttributes::sReliability},
    {"sTxLoad", &tIntfAttributes::sTxLoad},
    {"dTxLoad", &tIntfAttributes::dTxLoad},
    {"sRxLoad", &tIntfAttributes::sRxLoad},
    {"dRxLoad", &tIntfAttributes::dRxLoad},
    {"bIsUp", &tIntfAttributes::bIsUp},
    {"iDuplex", &tIntfAttributes::iDuplex},
    {"sSpeed", &tIntfAttributes::sSpeed},
    {"bValid", &tIntfAttributes::bValid},
    {"sTrace", &tIntfAttributes::sTrace},
};

}  // namespace

// larkspanctl show-int --device D --interface I [--user U] [--password-stdin] [--json]: logs
// into the device as a poll does and prints the parsed "show int" record. Exit status 0
// when the record is valid, 1 when not (its sTrace says why), 2 when the link could not be
// opened or the login was refused (the message on stderr, and on a second line where the
// login's exchange failed, when it did).
void AddShowIntCommand(CLI::App& app, CtlContext& ctx) {
  struct tOptions {
    std::string sDevice, sInterface, sUser;
    bool bPasswordStdin = false;
    bool bJson = false;
  };
  auto opts = std::make_shared<tOptions>();
  auto* cmd =
      app.add_subcommand("show-int", "Log into a device and print one interface's status (\"show int\")");
  cmd->add_option("--device", opts->sDevice, "Device: host, host:port or [v6addr]:port (port 23 by default)")
      ->required();
  cmd->add_option("--interface", opts->sInterface, "Interface name, as for \"show int\" (e.g. gi5/34)")
      ->required();
  cmd->add_option("--user", opts->sUser, "Login user name (none: the device asks only for a password)");
  cmd->add_flag("--password-stdin", opts->bPasswordStdin,
                "Read the login password from the first line of stdin");
  cmd->add_flag("--json", opts->bJson, "Print the record as one JSON object");
  cmd->callback([&ctx, opts] {
    const std::string password = opts->bPasswordStdin ? ReadSecretFromStdin() : std::string();
    Platform::TPlatform& p = ctx.Bundle(Platform::TStoreAccess::ReadOnly);
    Cisco::tIntfAttributes attrs;
    ctx.iExitCode = 2;  // a link that cannot be opened raises; larkspanctl prints it
    Cisco::tLoginTrace login;
    int iRC =
        Cisco::ReadInterfaceStatus(p, opts->sDevice, opts->sInterface, opts->sUser, password, attrs, &login);
    if (iRC < 1) {
      std::cerr << Cisco::AuthFailedMessage(Platform::ParseDeviceText(opts->sDevice).sHost, opts->sUser, iRC)
                << "\n";
      if (!login.sTrace.empty()) std::cerr << LarkspanLib::EscapeControls(login.sTrace) << "\n";
      return;
    }
    // The lines with the control characters of texts escaped; JSON escapes its own.
    PrintRecord<tIntfAttributes>(std::cout, attrs, kIntfFields, opts->bJson, true);
    ctx.iExitCode = attrs.bValid ? 0 : 1;
  });
}

}  // namespace Ctl
