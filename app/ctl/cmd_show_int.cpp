#include <iostream>
#include <memory>

#include "app/ctl/ctl.h"
#include "device/poll.h"
#include "platform/device_link.h"
#include "support/json.h"
#include "support/text.h"

namespace Ctl {

namespace {

// One JSON object, or "name: value" lines with the control characters of texts escaped.
void Print(const Cisco::tIntfAttributes& a, bool json) {
  if (json) {
    LarkspanLib::TJsonObject o;
    o.Text("sHost", a.sHost)
        .Text("sIntf", a.sIntf)
        .Text("sDescription", a.sDescription)
        .Text("sIPAddress", a.sIPAddress)
        .Int("iBytesIn", a.iBytesIn)
        .Int("iBytesOut", a.iBytesOut)
        .Int("iInputRate", a.iInputRate)
        .Int("iOutputRate", a.iOutputRate)
        .Text("sReliability", a.sReliability)
        .Text("sTxLoad", a.sTxLoad)
        .Real("dTxLoad", a.dTxLoad)
        .Text("sRxLoad", a.sRxLoad)
        .Real("dRxLoad", a.dRxLoad)
        .Bool("bIsUp", a.bIsUp)
        .Int("iDuplex", a.iDuplex)
        .Text("sSpeed", a.sSpeed)
        .Bool("bValid", a.bValid)
        .Text("sTrace", a.sTrace);
    std::cout << o.Str() << "\n";
    return;
  }
  std::cout << "sHost: " << LarkspanLib::EscapeControls(a.sHost) << "\n"
            << "sIntf: " << LarkspanLib::EscapeControls(a.sIntf) << "\n"
            << "sDescription: " << LarkspanLib::EscapeControls(a.sDescription) << "\n"
            << "sIPAddress: " << LarkspanLib::EscapeControls(a.sIPAddress) << "\n"
            << "iBytesIn: " << a.iBytesIn << "\n"
            << "iBytesOut: " << a.iBytesOut << "\n"
            << "iInputRate: " << a.iInputRate << "\n"
            << "iOutputRate: " << a.iOutputRate << "\n"
            << "sReliability: " << LarkspanLib::EscapeControls(a.sReliability) << "\n"
            << "sTxLoad: " << LarkspanLib::EscapeControls(a.sTxLoad) << "\n"
            << "dTxLoad: " << a.dTxLoad << "\n"
            << "sRxLoad: " << LarkspanLib::EscapeControls(a.sRxLoad) << "\n"
            << "dRxLoad: " << a.dRxLoad << "\n"
            << "bIsUp: " << (a.bIsUp ? "true" : "false") << "\n"
            << "iDuplex: " << a.iDuplex << "\n"
            << "sSpeed: " << LarkspanLib::EscapeControls(a.sSpeed) << "\n"
            << "bValid: " << (a.bValid ? "true" : "false") << "\n"
            << "sTrace: " << LarkspanLib::EscapeControls(a.sTrace) << "\n";
}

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
  auto* cmd = app.add_subcommand("show-int", "Log into a device and print one interface's status (\"show int\")");
  cmd->add_option("--device", opts->sDevice, "Device: host, host:port or [v6addr]:port (port 23 by default)")
      ->required();
  cmd->add_option("--interface", opts->sInterface, "Interface name, as for \"show int\" (e.g. gi5/34)")->required();
  cmd->add_option("--user", opts->sUser, "Login user name (none: the device asks only for a password)");
  cmd->add_flag("--password-stdin", opts->bPasswordStdin, "Read the login password from the first line of stdin");
  cmd->add_flag("--json", opts->bJson, "Print the record as one JSON object");
  cmd->callback([&ctx, opts] {
    const std::string password = opts->bPasswordStdin ? ReadSecretFromStdin() : std::string();
    Platform::TPlatform& p = ctx.Bundle(Platform::TStoreAccess::ReadOnly);
    Cisco::tIntfAttributes attrs;
    ctx.iExitCode = 2;  // a link that cannot be opened raises; larkspanctl prints it
    Cisco::tLoginTrace login;
    int iRC = Cisco::ReadInterfaceStatus(p, opts->sDevice, opts->sInterface, opts->sUser, password, attrs, &login);
    if (iRC < 1) {
      std::cerr << Cisco::AuthFailedMessage(Platform::ParseDeviceText(opts->sDevice).sHost, opts->sUser, iRC) << "\n";
      if (!login.sTrace.empty()) std::cerr << LarkspanLib::EscapeControls(login.sTrace) << "\n";
      return;
    }
    Print(attrs, opts->bJson);
    ctx.iExitCode = attrs.bValid ? 0 : 1;
  });
}

}  // namespace Ctl
