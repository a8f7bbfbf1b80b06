#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "app/ctl/ctl.h"
#include "platform/registry.h"
#include "regfile/reg_command.h"
#include "regfile/reg_export.h"
#include "regfile/reg_import.h"
#include "support/exit_status.h"
#include "support/text.h"

namespace Ctl {

namespace {

const char kDone[] = "The operation completed successfully.";

// The switches of the familiar reg syntax, after the key: /v NAME, /ve, /t TYPE, /d DATA,
// /f (also with "-" for "/", any case). CLI11 leaves them to us: each reg sub-command
// takes everything after its first argument unparsed.
struct tRegArgs {
  std::vector<std::string> Positionals;
  std::optional<std::string> sValue;
  std::string sType;
  std::string sData;
  bool bForce = false;
};

tRegArgs ParseRegArgs(const std::vector<std::string>& args, const std::string& allowed,
                      std::string& configFile) {
  tRegArgs out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // --config after the command, as every command takes it.
    if (a == "--config" || a.starts_with("--config=")) {
      if (a == "--config" && i + 1 >= args.size()) throw CLI::ValidationError("--config needs a file name");
      configFile = a == "--config" ? args[++i] : a.substr(9);
      continue;
    }
    // Only the switches of the sub-command count as such, so that a file path such as
    // /tmp/x.reg stays a path.
    std::string sw = a.size() >= 2 && (a[0] == '/' || a[0] == '-') ? LarkspanLib::LowerCase(a.substr(1)) : "";
    if (sw.empty() || allowed.find(" " + sw + " ") == std::string::npos) {
      if (!a.empty() && a[0] == '-') throw CLI::ValidationError("Invalid switch " + a);
      out.Positionals.push_back(a);
      continue;
    }
    auto next = [&]() -> std::string {
      if (i + 1 >= args.size()) throw CLI::ValidationError(a + " needs a value");
      return args[++i];
    };
    if (sw == "v") {
      out.sValue = next();
    } else if (sw == "ve") {
      out.sValue = "";
    } else if (sw == "t") {
      out.sType = next();
    } else if (sw == "d") {
      out.sData = next();
    } else if (sw == "f" || sw == "y") {
      out.bForce = true;
    }
  }
  return out;
}

void NeedPositionals(const tRegArgs& args, size_t n, const char* usage) {
  if (args.Positionals.size() != n)
    throw CLI::ValidationError(std::string("usage: larkspanctl reg ") + usage);
}

// Asks on the terminal; true only for y or yes.
bool AskYesNo(const std::string& question) {
  std::cerr << question << " ";
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  answer = LarkspanLib::LowerCase(LarkspanLib::Trim(answer));
  return answer == "y" || answer == "yes";
}

// A reg sub-command: its first arguments (KEY, FILE) named for its help, the switches after
// them left to ParseRegArgs. Args() gives them all, in order.
struct tRegSub {
  CLI::App* Cmd = nullptr;
  std::shared_ptr<std::vector<std::string>> Named = std::make_shared<std::vector<std::string>>();
  std::vector<std::string> Args() const {
    std::vector<std::string> all = *Named;
    const std::vector<std::string> rest = Cmd->remaining();
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  }
};

tRegSub RegSub(CLI::App* reg, const char* name, const std::string& help,
               std::initializer_list<std::pair<const char*, const char*>> named) {
  tRegSub sub;
  sub.Cmd = reg->add_subcommand(name, help);
  sub.Cmd->prefix_command();
  sub.Cmd->fallthrough(false);
  auto store = sub.Named;
  for (const auto& [argName, argHelp] : named)
    sub.Cmd->add_option_function<std::string>(
        argName, [store](const std::string& v) { store->push_back(v); }, argHelp);
  return sub;
}

}  // namespace

// larkspanctl reg query|add|delete|export|import: the stores as the familiar reg command
// shows and changes them. KEY begins with HKLM\ or HKCU\ (or HKEY_LOCAL_MACHINE\,
// HKEY_CURRENT_USER\). Results go to stdout, errors to stderr with exit status 1.
void AddRegCommand(CLI::App& app, CtlContext& ctx) {
  auto* reg = app.add_subcommand("reg", "Query and change the registry stores (reg syntax)");
  reg->require_subcommand(1);
  reg->fallthrough(false);
  constexpr std::pair<const char*, const char*> kKey{
      "KEY", "HKLM\\... or HKCU\\... (HKEY_LOCAL_MACHINE\\..., HKEY_CURRENT_USER\\...)"};

  const tRegSub query = RegSub(
      reg, "query", "reg query KEY [/v NAME | /ve]: list the key's values and subkeys, or one value", {kKey});
  query.Cmd->callback([&ctx, query] {
    tRegArgs args = ParseRegArgs(query.Args(), " v ve ", ctx.sConfigFile);
    NeedPositionals(args, 1, "query KEY [/v NAME | /ve]");
    const RegFile::tRootedKey key = RegFile::ParseRootedKey(args.Positionals[0]);
    // A terminal would act on a value's escape codes: it gets them shown; a pipe gets
    // every byte as stored, as scripts expect.
    std::cout << RegFile::RegQuery(ctx.Bundle(Platform::tStoreAccess::saReadOnly), key, args.sValue,
                                   isatty(STDOUT_FILENO) == 1);
  });

  const tRegSub add =
      RegSub(reg, "add",
             "reg add KEY /v NAME /t TYPE /d DATA [/f]: write one value (REG_SZ, REG_EXPAND_SZ, "
             "REG_BINARY as hex digits, REG_DWORD), creating the key",
             {kKey});
  add.Cmd->callback([&ctx, add] {
    tRegArgs args = ParseRegArgs(add.Args(), " v ve t d f ", ctx.sConfigFile);
    NeedPositionals(args, 1, "add KEY /v NAME [/t TYPE] [/d DATA] [/f]");
    if (!args.sValue) throw CLI::ValidationError("reg add needs /v NAME (or /ve)");
    Platform::tPlatform& p = ctx.Bundle();
    RegFile::tRootedKey key = RegFile::ParseRootedKey(args.Positionals[0]);
    if (!args.bForce && RegFile::RegValueExists(p, key, *args.sValue) &&
        !AskYesNo("Value " + *args.sValue + " exists, overwrite(Yes/No)?")) {
      std::cerr << "The operation was cancelled.\n";
      ctx.iExitCode = 1;
      return;
    }
    RegFile::RegAdd(p, key, *args.sValue, args.sType, args.sData);
    std::cout << kDone << "\n";
  });

  const tRegSub del = RegSub(reg, "delete", "reg delete KEY /v NAME [/f]: delete one value", {kKey});
  del.Cmd->callback([&ctx, del] {
    tRegArgs args = ParseRegArgs(del.Args(), " v ve f ", ctx.sConfigFile);
    NeedPositionals(args, 1, "delete KEY /v NAME [/f]");
    if (!args.sValue) throw CLI::ValidationError("reg delete needs /v NAME (or /ve); keys are never deleted");
    Platform::tPlatform& p = ctx.Bundle();
    RegFile::tRootedKey key = RegFile::ParseRootedKey(args.Positionals[0]);
    if (!args.bForce && !AskYesNo("Delete the registry value " + *args.sValue + " (Yes/No)?")) {
      std::cerr << "The operation was cancelled.\n";
      ctx.iExitCode = 1;
      return;
    }
    if (!RegFile::RegDelete(p, key, *args.sValue)) throw Platform::ERegistryError(RegFile::kKeyNotFound);
    std::cout << kDone << "\n";
  });

  const tRegSub exp =
      RegSub(reg, "export",
             "reg export KEY FILE [/y]: write the key and its subkeys as a registration file; "
             "an existing FILE is overwritten after a yes, or with /y",
             {kKey, {"FILE", "The registration file to write (.reg)"}});
  exp.Cmd->callback([&ctx, exp] {
    tRegArgs args = ParseRegArgs(exp.Args(), " y ", ctx.sConfigFile);
    NeedPositionals(args, 2, "export KEY FILE [/y]");
    const RegFile::tRootedKey key = RegFile::ParseRootedKey(args.Positionals[0]);
    const std::string& file = args.Positionals[1];
    if (!args.bForce && std::filesystem::exists(file)) {
      // As reg export does: ask, and without anyone to ask, refuse.
      if (isatty(STDIN_FILENO) != 1) {
        std::cerr << "larkspanctl: " << file << " exists; give /y to overwrite it\n";
        ctx.iExitCode = LarkspanLib::kExitRefused;
        return;
      }
      if (!AskYesNo("File " + file + " already exists. Overwrite (Yes/No)?")) {
        std::cerr << "The operation was cancelled.\n";
        ctx.iExitCode = LarkspanLib::kExitRefused;
        return;
      }
    }
    RegFile::RegExport(ctx.Bundle(Platform::tStoreAccess::saReadOnly), key, file);
    std::cout << kDone << "\n";
  });

  const tRegSub imp =
      RegSub(reg, "import", "reg import FILE: read a registration file in one update (all or nothing)",
             {{"FILE", "The registration file to read (.reg; 5.00 or REGEDIT4)"}});
  imp.Cmd->callback([&ctx, imp] {
    tRegArgs args = ParseRegArgs(imp.Args(), " ", ctx.sConfigFile);
    NeedPositionals(args, 1, "import FILE");
    RegFile::RegImport(ctx.Bundle(), args.Positionals[0]);
    std::cout << kDone << "\n";
  });
}

}  // namespace Ctl
