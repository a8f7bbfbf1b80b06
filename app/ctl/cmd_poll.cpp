#include <unistd.h>

#include <iostream>
#include <memory>
#include <sstream>

#include "app/ctl/ctl.h"
#include "app/ctl/record_print.h"
#include "console/slot_settings.h"
#include "device/poll.h"
#include "settings/slots.h"
#include "support/datetime.h"
#include "support/errors.h"
#include "support/exit_status.h"
#include "support/text.h"

namespace Ctl {

namespace {

// The slot record as printed after the poll; the password is never printed.
using Settings::tLarkspanRec;
const tField<tLarkspanRec> kSlotFields[] = {
    {"sDescription", &tLarkspanRec::sDescription},   {"sDevice", &tLarkspanRec::sDevice},
    {"sInterface", &tLarkspanRec::sInterface},       {"iBytesIn", &tLarkspanRec::iBytesIn},
    {"iBytesInPrev", &tLarkspanRec::iBytesInPrev},   {"iBytesOut", &tLarkspanRec::iBytesOut},
    {"iBytesOutPrev", &tLarkspanRec::iBytesOutPrev}, {"sUser", &tLarkspanRec::sUser},
    {"dtLastPolled", &tLarkspanRec::dtLastPolled},   {"sException", &tLarkspanRec::sException},
};

// The slot as a person reads it: labelled lines, the counters with the reading before,
// the time of the poll in local time. On a terminal the texts' control characters are
// escaped.
void PrintText(std::ostream& out, int N, const tLarkspanRec& slot, bool bTerminal) {
  const auto shown = [&](const std::string& text) {
    return bTerminal ? LarkspanLib::EscapeControls(text) : text;
  };
  out << "Slot:         " << N << "\n"
      << "Device:       " << shown(slot.sDevice) << "\n"
      << "Interface:    " << shown(slot.sInterface) << "\n"
      << "User:         " << shown(slot.sUser) << "\n"
      << "Description:  " << shown(slot.sDescription) << "\n"
      << "Bytes in:     " << slot.iBytesIn << " bytes (before: " << slot.iBytesInPrev << ")\n"
      << "Bytes out:    " << slot.iBytesOut << " bytes (before: " << slot.iBytesOutPrev << ")\n"
      << "Last polled:  "
      << LarkspanLib::FormatDateTime("yyyy-mm-dd hh:nn:ss", slot.dtLastPolled,
                                     LarkspanLib::RegionalSettings{})
      << "\n";
  if (!slot.sException.empty()) out << "Exception:    " << shown(slot.sException) << "\n";
}

// After the slot's fields: the interval the device averages its rates over, as the poll read it.
const tField<Cisco::tIntfAttributes> kPollRateFields[] = {
    {"sRateInterval", &Cisco::tIntfAttributes::sRateInterval},
};

}  // namespace

// larkspanctl poll --slot N [--json]: "Get Description from device" for slot N, with the
// device, interface, user and password saved for that slot in the store. Prints the slot
// record afterwards (without the password) and the interval the device averages the
// interface's rates over ("5 minute", "30 second"; empty when not read): labelled lines, or
// with --json the record's fields and sRateInterval as one JSON object (dtLastPolled there as
// the day number the record keeps). Exit status 0 when the interface's status was read; 1
// when it was not: the poll showed a message (a refused login, on stderr), the reply did not
// parse or the device could not be reached or failed (the record's trace on stderr; the
// counters moved along or stayed, as the poll does), or nothing is saved for the slot.
void AddPollCommand(CLI::App& app, CtlContext& ctx) {
  struct tOptions {
    int iSlot = 0;
    bool bJson = false;
  };
  auto opts = std::make_shared<tOptions>();
  auto* cmd =
      app.add_subcommand("poll", "Poll one slot's interface once, with the settings saved for the slot");
  cmd->add_option("--slot", opts->iSlot, "Monitor slot, 1 to 999999")
      ->required()
      ->check(CLI::Range(1, Settings::kMaxSlot));
  cmd->add_flag("--json", opts->bJson, "Print the slot record as one JSON object");
  cmd->callback([&ctx, opts] {
    Platform::tPlatform& p = ctx.Bundle(Platform::tStoreAccess::saReadOnly);
    Settings::tLarkspanRec& slot = Settings::Slots[opts->iSlot];
    if (!Console::LoadSlotFromStore(p, opts->iSlot, slot)) {
      std::cerr << "No settings are saved for slot " << opts->iSlot
                << " (use \"larkspanctl save\" or the window's Save)\n";
      ctx.iExitCode = 1;
      return;
    }
    const size_t before = ctx.Window().Messages.size();
    Cisco::tIntfAttributes parsed;
    Cisco::tLoginTrace login;
    Cisco::PollSlot(p, opts->iSlot, &parsed, &login);
    if (opts->bJson) {
      LarkspanLib::JsonObject object;
      std::ostringstream unused;
      AddRecordFields<tLarkspanRec>(object, unused, slot, kSlotFields, false);
      AddRecordFields<Cisco::tIntfAttributes>(object, unused, parsed, kPollRateFields, false);
      std::cout << object.Str() << "\n";
    } else {
      PrintText(std::cout, opts->iSlot, slot, isatty(STDOUT_FILENO) == 1);
      if (!parsed.sRateInterval.empty()) std::cout << "Rates over:   " << parsed.sRateInterval << "\n";
    }
    const bool bRefused = ctx.Window().Messages.size() > before;
    if (!login.sProblem.empty())
      std::cerr << "larkspanctl: " << login.sProblem << "\n";
    else if (!bRefused && !parsed.bValid)
      std::cerr << "The interface status was not read: " << LarkspanLib::EscapeControls(parsed.sTrace)
                << "\n";
    ctx.iExitCode = bRefused || !parsed.bValid ? LarkspanLib::kExitFailure : LarkspanLib::kExitSuccess;
  });
}

}  // namespace Ctl
