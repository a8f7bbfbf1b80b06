#include <iostream>
#include <memory>

#include "app/ctl/ctl.h"
#include "app/ctl/record_print.h"
#include "device/poll.h"
#include "platform/device_link.h"
#include "support/exit_status.h"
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

// The record as a person reads it: one labelled line each, in table order. A new line
// is one more row.
struct tTextLine {
  const char* sLabel;
  std::string (*Text)(const tIntfAttributes&);
};
std::string Duplex(int32_t d) {
  switch (d) {
    case 0:
      return "full";
    case 1:
      return "half";
    case 2:
      return "auto";
    default:
      return "not reported";
  }
}
std::string UpDown(bool up) { return up ? "up" : "down"; }
const tTextLine kIntfText[] = {
    {"Device", [](const tIntfAttributes& a) { return a.sHost; }},
    {"Interface", [](const tIntfAttributes& a) { return a.sIntf; }},
    {"Description", [](const tIntfAttributes& a) { return a.sDescription; }},
    {"IP address", [](const tIntfAttributes& a) { return a.sIPAddress; }},
    {"Status",
     [](const tIntfAttributes& a) {
       return UpDown(a.bIsUp) + ", line protocol " + UpDown(a.bLineProtocolUp);
     }},
    {"Duplex", [](const tIntfAttributes& a) { return Duplex(a.iDuplex); }},
    {"Speed", [](const tIntfAttributes& a) { return a.sSpeed; }},
    {"Bytes in", [](const tIntfAttributes& a) { return std::to_string(a.iBytesIn) + " bytes"; }},
    {"Bytes out", [](const tIntfAttributes& a) { return std::to_string(a.iBytesOut) + " bytes"; }},
    {"Input rate", [](const tIntfAttributes& a) { return std::to_string(a.iInputRate) + " bit/s"; }},
    {"Output rate", [](const tIntfAttributes& a) { return std::to_string(a.iOutputRate) + " bit/s"; }},
    {"Rates over", [](const tIntfAttributes& a) { return a.sRateInterval; }},
    {"Reliability", [](const tIntfAttributes& a) { return a.sReliability; }},
    {"Load", [](const tIntfAttributes& a) { return "tx " + a.sTxLoad + ", rx " + a.sRxLoad; }},
    {"Read", [](const tIntfAttributes& a) { return a.bValid ? std::string("yes") : "no: " + a.sTrace; }},
};

void PrintText(std::ostream& out, const tIntfAttributes& attrs) {
  for (const tTextLine& line : kIntfText)
    out << line.sLabel << ":" << std::string(13 - std::string(line.sLabel).size(), ' ')
        << LarkspanLib::EscapeControls(line.Text(attrs)) << "\n";
}

}  // namespace

// larkspanctl show-int --device D --interface I [--user U] [--password-stdin] [--json]: logs
// into the device as a poll does and prints the parsed "show int" record (labelled lines,
// or with --json the record's fields as one JSON object). Exit status 0 when the record is
// valid; 1 when not (the "Read" line, or sTrace, says why), when the link could not be
// opened or the login was refused (the message on stderr, and on a second line where the
// login's exchange failed, when it did), or the enable password was refused or is not
// configured (one line naming the setting); 3 when an SSH host key is not trusted.
void AddShowIntCommand(CLI::App& app, CtlContext& ctx) {
  struct tOptions {
    std::string sDevice, sInterface, sUser;
    bool bPasswordStdin = false;
    bool bJson = false;
  };
  auto opts = std::make_shared<tOptions>();
  auto* cmd =
      app.add_subcommand("show-int", "Log into a device and print one interface's status (\"show int\")");
  cmd->add_option("--device", opts->sDevice, kDeviceHelp)->required();
  cmd->add_option("--interface", opts->sInterface, "Interface name, as for \"show int\" (e.g. gi5/34)")
      ->required();
  cmd->add_option("--user", opts->sUser, "Login user name (none: the device asks only for a password)");
  cmd->add_flag("--password-stdin", opts->bPasswordStdin,
                "Read the login password from the first line of stdin");
  cmd->add_flag("--json", opts->bJson, "Print the record as one JSON object");
  cmd->callback([&ctx, opts] {
    const std::string password = opts->bPasswordStdin ? ReadSecretFromStdin() : std::string();
    Platform::tPlatform& p = ctx.Bundle(Platform::tStoreAccess::saReadOnly);
    Cisco::tIntfAttributes attrs;
    ctx.iExitCode = LarkspanLib::kExitFailure;  // a link that cannot be opened raises; larkspanctl prints it
    Cisco::tLoginTrace login;
    int iRC =
        Cisco::ReadInterfaceStatus(p, opts->sDevice, opts->sInterface, opts->sUser, password, attrs, &login);
    if (iRC < 1) {
      std::cerr << Cisco::AuthFailedMessage(Platform::ParseDeviceText(opts->sDevice).sHost, opts->sUser, iRC)
                << "\n";
      if (!login.sTrace.empty()) std::cerr << LarkspanLib::EscapeControls(login.sTrace) << "\n";
      if (!opts->bPasswordStdin) std::cerr << kNoPasswordHint << "\n";
      return;
    }
    if (!login.sProblem.empty()) {
      std::cerr << "larkspanctl: " << login.sProblem << "\n";
      return;
    }
    // JSON as one object (it escapes its own control characters); else labelled lines.
    if (opts->bJson)
      PrintRecord<tIntfAttributes>(std::cout, attrs, kIntfFields, true, true);
    else
      PrintText(std::cout, attrs);
    ctx.iExitCode = attrs.bValid ? LarkspanLib::kExitSuccess : LarkspanLib::kExitFailure;
  });
}

}  // namespace Ctl
