#include <iostream>

#include "app/ctl/ctl.h"
#include "history/convert.h"

namespace Ctl {

// larkspanctl convert: the window's "Convert". Each progress line goes to stderr as it
// comes; the last one (what the window's label is left showing) to stdout at the end, or,
// when there was nothing to convert, a line that says so.
void AddConvertCommand(CLI::App& app, CtlContext& ctx) {
  auto* cmd =
      app.add_subcommand("convert", "Convert history kept in the older layout into the current value names");
  cmd->callback([&ctx] {
    std::string sLast;
    History::cmdConvertClick(ctx.Bundle(), [&sLast](const std::string& line) {
      std::cerr << line << "\n";
      sLast = line;
    });
    std::cout << (sLast.empty() ? "Nothing to convert: no history in the older layout was found" : sLast)
              << "\n";
    ctx.iExitCode = 0;
  });
}

}  // namespace Ctl
