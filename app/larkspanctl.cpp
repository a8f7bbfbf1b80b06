// larkspanctl: Larkspan's commands without the window.
#include <iostream>
#include <string>
#include <vector>

#include "app/ctl/ctl.h"
#include "larkspan_version.h"
#include "platform/config.h"
#include "platform/device_link.h"
#include "settings/startup.h"
#include "support/errors.h"
#include "support/exit_status.h"

namespace {
using Adder = void (*)(CLI::App&, Ctl::CtlContext&);
// main calls these in order, each adding its command to the app and sharing the one context. A
// command that no entry adds is rejected as unknown before parsing.
const Adder kCommands[] = {
    Ctl::AddVersionCommand, Ctl::AddShowIntCommand, Ctl::AddPollCommand,   Ctl::AddRegCommand,
    Ctl::AddSaveCommand,    Ctl::AddMonitorCommand, Ctl::AddRollupCommand, Ctl::AddConvertCommand,
    Ctl::AddReportCommand,  Ctl::AddCaptureCommand, Ctl::AddChartCommand,  Ctl::AddTrustHostCommand,
    Ctl::AddConfigCommand,  Ctl::AddStoreCommand,   Ctl::AddSlotsCommand,  Ctl::AddSamplersCommand,
};

// Every command's --help ends with these lines (CLI11 hands the footer down to each).
const std::string kFooter =
    std::string(LarkspanLib::kExitStatusHelp) +
    "\nConfiguration: --config FILE (before or after the command), else $LARKSPAN_CONFIG,\n"
    "else ~/.config/larkspan/larkspan.toml; its keys: larkspanctl config --keys.";

// The command of the command line: its first word that is no option (nor --config's value);
// empty when there is none.
std::string CommandWord(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // In "--config a.toml poll" the extra step passes over a.toml, so poll is returned. The form
    // "--config=a.toml" is a single word starting with a dash and is skipped below.
    if (a == "--config") {
      ++i;
      continue;
    }
    if (!a.empty() && a[0] != '-') return a;
  }
  return "";
}

// The empty filter makes CLI11 return every subcommand defined; called without an argument, as at
// the end of main, get_subcommands returns only those parsed.
bool IsCommand(CLI::App& app, const std::string& name) {
  for (const CLI::App* sub : app.get_subcommands({}))
    if (sub->check_name(name)) return true;
  return false;
}

// "larkspanctl help [COMMAND [SUBCOMMAND]]": the list of commands, or one command's help.
int Help(CLI::App& app, const std::vector<std::string>& words) {
  CLI::App* shown = &app;
  // Each word goes one level deeper: "help reg query" moves from the app to reg, then to query.
  // Without words the app itself is shown, and an unknown word at any level ends the walk with
  // kExitUsage.
  for (const std::string& w : words) {
    CLI::App* next = nullptr;
    for (CLI::App* sub : shown->get_subcommands({}))
      if (sub->check_name(w)) next = sub;
    if (!next) {
      std::cerr << "larkspanctl: unknown command '" << w << "'; run \"larkspanctl help\" for the list\n";
      return LarkspanLib::kExitUsage;
    }
    shown = next;
  }
  // Through the formatter: App::help would show the selected command's, which is "help".
  std::cout << shown->get_formatter()->make_help(shown, shown->get_name(), CLI::AppFormatMode::Normal);
  return LarkspanLib::kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "larkspanctl: Larkspan's window commands from the command line.\n"
      "Run \"larkspanctl help COMMAND\" (or COMMAND --help) for one command.",
      "larkspanctl"};
  // The options keep references into this object, so it must outlive the parse. Commands share it,
  // and its iExitCode becomes the program's result.
  Ctl::CtlContext ctx;
  // --config is taken after the command too.
  app.fallthrough();
  app.add_option("--config", ctx.sConfigFile, "Configuration file (TOML); it must exist");
  app.set_version_flag("--version", "larkspanctl " LARKSPAN_VERSION_TEXT, "Print the program's version");
  // None is allowed too, so that a bare run gets past the parser to the check at the end, which
  // prints the help and returns kExitUsage.
  app.require_subcommand(0, 1);
  // CLI11 copies the footer and the fallthrough setting into a subcommand when it is created, so
  // both are set before the first add_subcommand.
  app.footer(kFooter);
  std::vector<std::string> helpWords;
  auto* help = app.add_subcommand("help", "List the commands, or show one command's help");
  help->add_option("COMMAND", helpWords, "The command (and a reg command: help reg query)");
  for (Adder add : kCommands) add(app, ctx);

  const std::string word = CommandWord(argc, argv);
  // Checked before parsing so that the message can name the word. A line holding only options,
  // such as --version, has no word and goes on to the parser.
  if (!word.empty() && !IsCommand(app, word)) {
    std::cerr << "larkspanctl: unknown command '" << word << "'; run \"larkspanctl help\" for the list\n";
    return LarkspanLib::kExitUsage;
  }
  try {
    // CLI11 runs command callbacks inside parse, so their errors reach these catches as well. The
    // three CallFor types derive from ParseError and must stand before it, or a request for help
    // would be reported as wrong usage.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "larkspanctl: " << e.what() << "\n"
              << "Run \"larkspanctl help" << (word.empty() ? "" : " " + word) << "\" for the usage\n";
    return LarkspanLib::kExitUsage;
  } catch (const Platform::EConfigNotPrivate& e) {
    std::cerr << "larkspanctl: " << e.what() << "\n";
    return LarkspanLib::kExitRefused;
  } catch (const Platform::EHostKeyRefused& e) {
    std::cerr << "larkspanctl: " << e.what() << "\n";
    return LarkspanLib::kExitRefused;
  } catch (const std::exception& e) {
    std::cerr << "larkspanctl: " << e.what() << "\n";
    // A code the command set before throwing is kept; if it is still kExitSuccess, kExitFailure
    // takes its place, so an error never ends as success.
    return ctx.iExitCode != LarkspanLib::kExitSuccess ? ctx.iExitCode : LarkspanLib::kExitFailure;
  }
  // Only after the parse, which fills helpWords.
  if (help->parsed()) return Help(app, helpWords);
  if (app.get_subcommands().empty()) {
    std::cout << app.help();
    return LarkspanLib::kExitUsage;
  }
  return ctx.iExitCode;
}
