#include <iostream>
#include <memory>

#include "app/ctl/ctl.h"
#include "history/rollup.h"
#include "platform/clock.h"
#include "settings/slots.h"
#include "support/datetime.h"

namespace Ctl {

// larkspanctl rollup --slot N --date DATE: the window's "Rollup" with DATE as the entered
// date (yyyy-mm-dd is entered as the regional short date of that day). The closing line goes to stdout; a
// failure the rollup reports goes to stderr (its message box) and makes the exit status 1; a date that does
// not convert fails the command.
void AddRollupCommand(CLI::App& app, CtlContext& ctx) {
  struct tOptions {
    int iSlot = 0;
    std::string sDate;
  };
  auto opts = std::make_shared<tOptions>();
  auto* cmd = app.add_subcommand("rollup", "Roll one day of a slot's samples up into the day's totals");
  cmd->add_option("--slot", opts->iSlot, "Monitor slot, 1 to 999999")
      ->required()
      ->check(CLI::Range(1, Settings::kMaxSlot));
  cmd->add_option("--date", opts->sDate,
                  "The day: yyyy-mm-dd, or the regional short date as in the window's box (e.g. 12/16/26)")
      ->required();
  cmd->callback([&ctx, opts] {
    Platform::tPlatform& p = ctx.Bundle();
    // yyyy-mm-dd is handed on as the short date the window's box would hold; any other text
    // must be a short date of the regional settings.
    std::string sDate = opts->sDate;
    LarkspanLib::TDateTime dt = 0;
    if (sDate.size() == 10 && sDate[4] == '-' && sDate[7] == '-') {
      sDate = LarkspanLib::DateToStr(ParseDateOption("--date", sDate, false), p.Regional);
    } else if (!LarkspanLib::TryStrToDate(sDate, p.Regional,
                                          LarkspanLib::DecodeDateTime(p.clock->Now()).iYear, dt)) {
      throw CLI::ValidationError(
          "--date: '" + sDate + "' is not a date; it takes yyyy-mm-dd or the regional short date (" +
          LarkspanLib::DateToStr(LarkspanLib::DateOf(p.clock->Now()), p.Regional) + " for today)");
    }
    const size_t before = ctx.Window().Messages.size();
    const std::string done = History::RollupEnteredDate(p, std::to_string(opts->iSlot), sDate);
    std::cout << done << "\n";
    ctx.iExitCode = ctx.Window().Messages.size() > before ? 1 : 0;
  });
}

}  // namespace Ctl
