#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/ctl/ctl.h"
#include "console/slot_settings.h"
#include "report/traffic_report.h"
#include "settings/slots.h"
#include "support/datetime.h"
#include "support/errors.h"

namespace Ctl {

namespace {

// Why a report wrote nothing when its year key is missing, and the two ways to create it.
std::string MissingYearKeyLine(Platform::tPlatform& p, int N, const Report::tMissingYearKey& missing) {
  return "larkspanctl: no daily totals yet: the key " + missing.sYearKey + " is missing; create it with " +
         "\"larkspanctl rollup --slot " + std::to_string(N) + " --date " +
         LarkspanLib::DateToStr(missing.dtRollupDay, p.Regional) +
         "\" or keep larkspan-srvc running (it stores every day's totals)";
}

}  // namespace

// larkspanctl report --slot N [--device D] [--interface I] [--last-polled TIME]
//                    [--output-path DIR/] [--yes] [--no-open]
// The window's "General XLS" for slot N. Device and interface come from the slot's interface
// key unless given; the last poll is now unless given; the output folder is the program's
// folder unless given. Prints the workbook's file name and exits 0, or the failure message
// (on stderr; when the year key of the last poll's year is missing, a line that says so and
// how to create it) and exits 1.
void AddReportCommand(CLI::App& app, CtlContext& ctx) {
  struct tOptions {
    int iSlot = 0;
    std::optional<std::string> sDevice, sInterface, sLastPolled, sOutputPath;
    bool bYes = false;
    bool bNoOpen = false;
  };
  auto opts = std::make_shared<tOptions>();
  auto* cmd =
      app.add_subcommand("report", "Build the traffic workbook of a slot (the window's \"General XLS\")");
  cmd->add_option("--slot", opts->iSlot, "Monitor slot, 1 to 999999")
      ->required()
      ->check(CLI::Range(1, Settings::kMaxSlot));
  cmd->add_option("--device", opts->sDevice,
                  std::string(kDeviceHelp) + " (default: the slot's stored \"Device\")");
  cmd->add_option("--interface", opts->sInterface, "Interface (default: the slot's stored \"Interface\")");
  cmd->add_option("--last-polled", opts->sLastPolled,
                  "Time of the slot's last poll, yyyy-mm-dd (midnight) or \"yyyy-mm-dd hh:nn:ss\" (default: "
                  "now); the day sheet shows the day before");
  cmd->add_option("--output-path", opts->sOutputPath, "Output folder (default: the program's folder)");
  cmd->add_flag("--yes", opts->bYes, "Answer Yes to \"Generate XLS for ...?\"");
  cmd->add_flag("--no-open", opts->bNoOpen, "Do not open the workbook with its viewer");
  cmd->callback([&ctx, opts] {
    const int N = opts->iSlot;
    Console::tReportSlot given{opts->sDevice, opts->sInterface, std::nullopt, opts->sOutputPath};
    if (opts->sLastPolled) given.dtLastPolled = ParseDateOption("--last-polled", *opts->sLastPolled, true);
    Platform::tPlatform& p = ctx.Bundle();
    if (!Console::SetReportSlot(p, N, given))
      throw std::runtime_error("slot " + std::to_string(N) +
                               " has no settings in the store: give --device and --interface");

    ctx.Window().bAssumeYes = opts->bYes;
    ctx.Window().bOpenDocuments = !opts->bNoOpen;
    const std::string sFileName = Report::cmdExtractFromRegistryClick(p, std::to_string(N));
    if (!sFileName.empty()) std::cout << sFileName << "\n";
    if (sFileName.empty() && opts->bYes) {
      // The window's message speaks of an open file; here the likelier cause is said too.
      if (const auto missing = Report::MissingYearKey(p, N))
        std::cerr << MissingYearKeyLine(p, N, *missing) << "\n";
    }
    ctx.iExitCode = sFileName.empty() ? 1 : 0;
  });
}

}  // namespace Ctl
