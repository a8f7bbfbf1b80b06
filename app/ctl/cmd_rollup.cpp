#include <iostream>
#include <memory>

#include "app/ctl/ctl.h"
#include "history/rollup.h"

namespace Ctl {

// larkspanctl rollup --slot N --date TEXT: the window's "Rollup" with TEXT as the entered
// date. The closing line goes to stdout; a failure the rollup reports goes to stderr (its
// message box) and makes the exit status 1; a date that does not convert fails the command.
void AddRollupCommand(CLI::App& app, CtlContext& ctx) {
  struct tOptions {
    int iSlot = 0;
    std::string sDate;
  };
  auto opts = std::make_shared<tOptions>();
  auto* cmd = app.add_subcommand("rollup", "Roll one day of a slot's samples up into the day's totals");
  cmd->add_option("--slot", opts->iSlot, "Monitor slot, 1 to 5")->required()->check(CLI::Range(1, 5));
  cmd->add_option("--date", opts->sDate,
                  "The day, in the regional short date format (as in the window's box)")
      ->required();
  cmd->callback([&ctx, opts] {
    Platform::TPlatform& p = ctx.Bundle();
    const size_t before = ctx.Window().Messages.size();
    const std::string done = History::RollupEnteredDate(p, std::to_string(opts->iSlot), opts->sDate);
    std::cout << done << "\n";
    ctx.iExitCode = ctx.Window().Messages.size() > before ? 1 : 0;
  });
}

}  // namespace Ctl
