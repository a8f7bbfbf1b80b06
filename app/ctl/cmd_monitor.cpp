#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>

#include "app/ctl/ctl.h"
#include "console/cycle.h"
#include "console/slot_settings.h"
#include "device/cisco.h"
#include "platform/clock.h"
#include "platform/stop_signals.h"
#include "settings/slots.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/text.h"

namespace Ctl {

namespace {

// The labels of the window that a tick writes, in the order they are printed.
struct tShownLabels {
  std::string sLastPolled, sDescription, sBytesInput, sBytesOutput;

  void Take(const Console::tTickLabels& tick) {
    if (tick.sLastPolled) sLastPolled = *tick.sLastPolled;
    if (tick.sDescription) sDescription = *tick.sDescription;
    if (tick.sBytesInput) sBytesInput = *tick.sBytesInput;
    if (tick.sBytesOutput) sBytesOutput = *tick.sBytesOutput;
  }
  // On a terminal the control characters of the texts are escaped, so that a device's
  // description cannot act on the terminal; elsewhere (a pipe, a file) they stay as sent.
  void Print(std::ostream& out, bool bTerminal) const {
    const auto shown = [&](const std::string& text) {
      return bTerminal ? LarkspanLib::EscapeControls(text) : text;
    };
    out << "Last Polled: " << shown(sLastPolled) << "\n"
        << "Description: " << shown(sDescription) << "\n"
        << "Bytes input: " << shown(sBytesInput) << "\n"
        << "Bytes output: " << shown(sBytesOutput) << "\n"
        << std::flush;
  }
};

}  // namespace

// larkspanctl monitor --slot N [--count K] [--interval SECONDS] [--workdir DIR]: the window's
// poll cycle without the window. The slot's settings come from the store (slot 1 starts
// from the configured defaults, as in the window); "Start Timer" is clicked once, then the
// tick runs every interval. Each tick prints the texts of the window's four labels, one
// per line (their control characters escaped when stdout is a terminal), and a tick whose
// reading failed says why on stderr; the traffic rows go to the day's CSV file in the
// program's folder, or in DIR. Ctrl-C or SIGTERM ends it at once with status 0.
void AddMonitorCommand(CLI::App& app, CtlContext& ctx) {
  struct tOptions {
    int iSlot = 0;
    int iCount = 0;
    int iInterval = 0;
    std::string sWorkDir;
  };
  auto opts = std::make_shared<tOptions>();
  auto* cmd =
      app.add_subcommand("monitor", "Poll a slot on the timer, print the figures and write the daily CSV");
  cmd->add_option("--slot", opts->iSlot, "Monitor slot, 1 to 999999")
      ->required()
      ->check(CLI::Range(1, Settings::kMaxSlot));
  cmd->add_option("--count", opts->iCount, "Number of ticks (default: until Ctrl-C)")
      ->check(CLI::PositiveNumber);
  cmd->add_option("--interval", opts->iInterval, "Seconds between ticks (default: the poll interval, 300)")
      ->check(CLI::Range(1, 86400));
  cmd->add_option("--workdir", opts->sWorkDir, "The program's folder for this run: where the CSV files go");
  cmd->callback([&ctx, opts] {
    // Ctrl-C and SIGTERM stop the monitor at once: the wait for the next tick, and the
    // waits of a tick on its device (that tick then ends as a failed poll does).
    Platform::LinkCancel& stop = Platform::StopOnSignals();
    // First: the configured program folder, which --workdir overrides. The poll only reads
    // the store.
    Platform::tPlatform& p = ctx.Bundle(Platform::tStoreAccess::saReadOnly, &stop);
    if (!opts->sWorkDir.empty()) {
      if (!LarkspanLib::ForceFolders(opts->sWorkDir, 0755))
        throw LarkspanLib::EInOutError("cannot use '" + opts->sWorkDir + "' as the working folder");
      Settings::SetAppFolder(opts->sWorkDir);
    }
    const int N = opts->iSlot;
    Settings::LoadDefaults();  // the program's folder as current directory, slot 1's defaults
    if (opts->iInterval > 0) Settings::iPollSeconds = opts->iInterval;
    Console::LoadSlotFromStore(p, N, Settings::Slots[N]);
    if (Settings::Slots[N].sDevice.empty() || Settings::Slots[N].sInterface.empty())
      throw LarkspanLib::ELarkspanError("slot " + std::to_string(N) +
                                        " has no device or interface: save the slot's settings first");

    Console::tTimerCommand start = Console::cmdStartClick(false, N);
    const int64_t period = start.iIntervalMs;
    int64_t due = p.clock->TickCount();
    tShownLabels shown;
    const bool bTerminal = isatty(STDOUT_FILENO) == 1;
    for (int k = 0; opts->iCount == 0 || k < opts->iCount; ++k) {
      if (k > 0 && p.clock->Sleep(due - p.clock->TickCount(), p.Cancel)) break;
      if (p.Cancel->IsSet()) break;
      due += period;
      Cisco::tIntfAttributes parsed;
      shown.Take(Console::Timer1Timer(p, N, &parsed));
      shown.Print(std::cout, bTerminal);
      // A refused login was shown as the window shows it; any other failure says why here.
      if (!parsed.bValid && !parsed.sTrace.empty())
        std::cerr << "The interface status was not read: " << LarkspanLib::EscapeControls(parsed.sTrace)
                  << std::endl;
    }
    Console::cmdStartClick(true, N);
    ctx.iExitCode = 0;
  });
}

}  // namespace Ctl
