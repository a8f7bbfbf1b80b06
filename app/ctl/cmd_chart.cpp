#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "app/ctl/ctl.h"
#include "chart/chart.h"
#include "console/slot_settings.h"
#include "platform/clock.h"
#include "settings/slots.h"
#include "support/datetime.h"
#include "support/errors.h"

namespace Ctl {

namespace {

// "WxH" as two numbers; raises EConvertError else (the bounds are the chart's to check).
void ParseSize(const std::string& text, int& width, int& height) {
  int used = 0;
  if (std::sscanf(text.c_str(), "%5dx%5d%n", &width, &height, &used) != 2 ||
      static_cast<size_t>(used) != text.size())
    throw LarkspanLib::EConvertError("'" + text + "' is not a size of the form WIDTHxHEIGHT, e.g. 800x250");
}

}  // namespace

// larkspanctl chart --slot N [--day yyyy-mm-dd | --year yyyy] --output FILE [--size WxH]
// The day chart (the current day unless given) or the year chart of slot N, as PNG or SVG
// by the file's extension. Device and interface in the title come from the slot's settings
// in the store. Prints the file name and exits 0; when there is nothing to draw, says so on
// stderr, writes no file and exits 1.
void AddChartCommand(CLI::App& app, CtlContext& ctx) {
  struct tOptions {
    int iSlot = 0;
    std::optional<std::string> sDay;
    std::optional<int> iYear;
    std::string sOutput;
    std::string sSize = std::to_string(Chart::kDefaultWidth) + "x" + std::to_string(Chart::kDefaultHeight);
  };
  auto opts = std::make_shared<tOptions>();
  auto* cmd = app.add_subcommand(
      "chart", "Draw the day chart or the year chart of a slot's traffic into a PNG or SVG file");
  cmd->add_option("--slot", opts->iSlot, "Monitor slot, 1 to 999999")
      ->required()
      ->check(CLI::Range(1, Settings::kMaxSlot));
  auto* day = cmd->add_option("--day", opts->sDay,
                              "The day, yyyy-mm-dd: the rate in bit/s, in and out (default: today)");
  cmd->add_option("--year", opts->iYear, "The year, yyyy: the bytes in and out of each day")
      ->check(CLI::Range(1900, 9999))
      ->excludes(day);
  cmd->add_option("--output", opts->sOutput, "The file to write: FILE.png or FILE.svg")->required();
  cmd->add_option("--size", opts->sSize, "Width and height in pixels, WxH (default: 800x250)");
  cmd->callback([&ctx, opts] {
    Chart::tChartRequest request;
    request.N = opts->iSlot;
    ParseSize(opts->sSize, request.iWidth, request.iHeight);
    Chart::CheckChartSize(request.iWidth, request.iHeight);
    if (Chart::ChartFileFormat(opts->sOutput) == Chart::tChartFileFormat::cfNone)
      throw LarkspanLib::EInOutError("the output file's name must end in .png or .svg: " + opts->sOutput);

    if (opts->sDay) ParseDateOption("--day", *opts->sDay, false);  // a usage error before anything opens
    Platform::tPlatform& p = ctx.Bundle();
    if (opts->iYear) {
      request.Kind = Chart::tChartKind::ckYear;
      request.dtDay = LarkspanLib::EncodeDate(*opts->iYear, 1, 1);
    } else {
      request.dtDay =
          opts->sDay ? ParseDateOption("--day", *opts->sDay, false) : LarkspanLib::DateOf(p.clock->Now());
    }
    Settings::tLarkspanRec stored;
    if (Console::LoadSlotFromStore(p, request.N, stored)) {
      request.sDevice = stored.sDevice;
      request.sInterface = stored.sInterface;
    }

    std::vector<std::string> warnings;
    const std::string sNothing = Chart::WriteChart(*p.Machine, request, opts->sOutput, &warnings);
    for (const std::string& warning : warnings) std::cerr << "larkspanctl: warning: " << warning << "\n";
    if (!sNothing.empty()) {
      std::cerr << "larkspanctl: " << sNothing << " in slot " << request.N
                << ": nothing to draw, no file written\n";
      ctx.iExitCode = 1;
      return;
    }
    std::cout << opts->sOutput << "\n";
    ctx.iExitCode = 0;
  });
}

}  // namespace Ctl
