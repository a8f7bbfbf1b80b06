#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "app/ctl/ctl.h"
#include "console/cycle.h"
#include "console/slot_settings.h"
#include "console/slots.h"
#include "support/errors.h"
#include "support/files.h"

namespace Ctl {

namespace {

std::atomic<bool> bStopRequested{false};

extern "C" void OnInterrupt(int) { bStopRequested = true; }

// Ctrl-C (and SIGTERM) only ask the loop to stop; a tick in progress runs to its end.
void CatchInterrupt() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// The labels of the window that a tick writes, in the order they are printed.
struct tShownLabels {
  std::string sLastPolled, sDescription, sBytesInput, sBytesOutput;

  void Take(const Console::tTickLabels& tick) {
    if (tick.sLastPolled) sLastPolled = *tick.sLastPolled;
    if (tick.sDescription) sDescription = *tick.sDescription;
    if (tick.sBytesInput) sBytesInput = *tick.sBytesInput;
    if (tick.sBytesOutput) sBytesOutput = *tick.sBytesOutput;
  }
  void Print(std::ostream& out) const {
    out << "Last Polled: " << sLastPolled << "\n"
        << "Description: " << sDescription << "\n"
        << "Bytes input: " << sBytesInput << "\n"
        << "Bytes output: " << sBytesOutput << "\n"
        << std::flush;
  }
};

// Waits until `due`, or less when a stop is requested; true when it is time for the tick.
bool WaitUntil(std::chrono::steady_clock::time_point due) {
  using namespace std::chrono;
  while (!bStopRequested) {
    auto now = steady_clock::now();
    if (now >= due) return true;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(due - now, milliseconds(100)));
  }
  return false;
}

}  // namespace

// larkspanctl monitor --slot N [--count K] [--interval SECONDS] [--workdir DIR]: the window's
// poll cycle without the window. The slot's settings come from the store (slot 1 starts
// from the configured defaults, as in the window); "Start Timer" is clicked once, then the
// tick runs every interval. Each tick prints the texts of the window's four labels, one
// per line; the traffic rows go to the day's CSV file in the program's folder, or in DIR.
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
  cmd->add_option("--slot", opts->iSlot, "Monitor slot, 1 to 5")->required()->check(CLI::Range(1, 5));
  cmd->add_option("--count", opts->iCount, "Number of ticks (default: until Ctrl-C)")
      ->check(CLI::PositiveNumber);
  cmd->add_option("--interval", opts->iInterval, "Seconds between ticks (default: the poll interval, 300)")
      ->check(CLI::Range(1, 86400));
  cmd->add_option("--workdir", opts->sWorkDir, "The program's folder for this run: where the CSV files go");
  cmd->callback([&ctx, opts] {
    Platform::TPlatform& p = ctx.Bundle();  // first: the configured program folder, which --workdir overrides
    if (!opts->sWorkDir.empty()) {
      if (!LarkspanLib::ForceFolders(opts->sWorkDir, 0755))
        throw LarkspanLib::EInOutError("cannot use '" + opts->sWorkDir + "' as the working folder");
      LarkspanLib::SetAppFolder(opts->sWorkDir);
    }
    const int N = opts->iSlot;
    Console::LoadDefaults();  // the program's folder as current directory, slot 1's defaults
    if (opts->iInterval > 0) Console::iPollSeconds = opts->iInterval;
    Console::LoadSlotFromStore(p, N, Console::Slots[N]);
    if (Console::Slots[N].sDevice.empty() || Console::Slots[N].sInterface.empty())
      throw LarkspanLib::ELarkspanError("slot " + std::to_string(N) +
                                        " has no device or interface: save the slot's settings first");

    CatchInterrupt();
    Console::tTimerCommand start = Console::cmdStartClick(false, N);
    const auto period = std::chrono::milliseconds(start.iIntervalMs);
    auto due = std::chrono::steady_clock::now();
    tShownLabels shown;
    for (int k = 0; opts->iCount == 0 || k < opts->iCount; ++k) {
      if (k > 0 && !WaitUntil(due)) break;
      due += period;
      shown.Take(Console::Timer1Timer(p, N));
      shown.Print(std::cout);
      if (bStopRequested) break;
    }
    Console::cmdStartClick(true, N);
    ctx.iExitCode = 0;
  });
}

}  // namespace Ctl
