/*
 * Registers "slots" with three sub-commands that share one options object, each handing its work
 * to a Console routine and printing the result. Import and remove take the default read-write
 * stores, while list asks for read-only ones. The slot range of remove is parsed here, before any
 * store is opened, so a malformed range changes nothing.
 */
#include <iostream>
#include <memory>

#include "app/ctl/ctl.h"
#include "console/slot_inventory.h"
#include "settings/slots.h"
#include "support/exit_status.h"
#include "support/json.h"
#include "support/text.h"

namespace Ctl {

namespace {

// "N" or "N-M" of --slot: the first and the last slot. Raises CLI::ValidationError.
std::pair<int, int> SlotRange(const std::string& text) {
  // Only the first dash splits. "5-" leaves an empty last part and "1-2-3" leaves "2-3", and
  // `number` rejects both.
  const size_t dash = text.find('-');
  auto number = [&](const std::string& part) {
    // The order matters: the length and digit tests come before std::stoll, so it never sees text
    // it would throw on. Nine digits give at most 999999999, which also fits the int that
    // std::stoi returns.
    if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos ||
        !Settings::IsSlotNumber(std::stoll(part)))
      throw CLI::ValidationError("--slot", "\"" + text + "\" is not N or N-M with slot numbers from 1 to " +
                                               std::to_string(Settings::kMaxSlot));
    return std::stoi(part);
  };
  // "12" gives {12, 12} and "3-7" gives {3, 7}; "7-3" is rejected below.
  const int first = number(text.substr(0, dash));
  const int last = dash == std::string::npos ? first : number(text.substr(dash + 1));
  if (last < first)
    throw CLI::ValidationError("--slot", "\"" + text + "\": the last slot is below the first");
  return {first, last};
}

}  // namespace

// larkspanctl slots import FILE | list [--json] | remove --slot N[-M]: the inventory of many
// slots at once (console/slot_inventory.h).
void AddSlotsCommand(CLI::App& app, CtlContext& ctx) {
  struct tOptions {
    std::string sFile, sRange;
    bool bJson = false;
  };
  // The callbacks run during parsing, after this function has returned, so each holds a copy of
  // the shared pointer; a local struct captured by reference would be gone by then.
  auto opts = std::make_shared<tOptions>();
  auto* slots =
      app.add_subcommand("slots", "The inventory of slots: import many from a CSV file, list, remove");
  // Exactly one sub-command must follow, so "slots" alone is a usage error.
  slots->require_subcommand(1);

  auto* import = slots->add_subcommand(
      "import",
      "Store the slots of a CSV file (header slot,device,interface,user,password[,group]; an empty slot "
      "takes "
      "the next free number, an empty password defaults.password), each as \"save\" stores it; all or none");
  import->add_option("FILE", opts->sFile, "The CSV file (readable by its owner only when it holds passwords)")
      ->required();
  import->callback([&ctx, opts] {
    const Console::tImportResult result = Console::ImportSlots(ctx.Bundle(), opts->sFile);
  // The total is new and replaced slots together: 3 added and 2 replaced print "Imported 5 slots".
  // A list that is empty is left out of the line.
  std::cout << "Imported " << result.Added.size() + result.Updated.size() << " slots from " << opts->sFile;
  if (!result.Added.empty()) std::cout << "; added: " << LarkspanLib::NumberRanges(result.Added);
  if (!result.Updated.empty()) std::cout << "; replaced: " << LarkspanLib::NumberRanges(result.Updated);
  std::cout << "\n";
  ctx.iExitCode = LarkspanLib::kExitSuccess;
});

auto* list = slots->add_subcommand("list", "Print every slot's settings (passwords only as set or not)");
list->add_flag("--json", opts->bJson, "One JSON array of objects");
list->callback([&ctx, opts] {
  const std::vector<Console::tSlotListing> listing =
      Console::ListSlots(ctx.Bundle(Platform::tStoreAccess::saReadOnly));
  if (opts->bJson) {
    std::cout << "[";
    for (size_t i = 0; i < listing.size(); ++i) {
      const Console::tSlotListing& s = listing[i];
      // The separator goes before each object, so no comma trails the last one.
      std::cout << (i ? ",\n " : "\n ") << "{\"slot\": " << s.N
                << ", \"device\": " << LarkspanLib::JsonText(s.sDevice)
                << ", \"interface\": " << LarkspanLib::JsonText(s.sInterface)
                << ", \"user\": " << LarkspanLib::JsonText(s.sUser)
                << ", \"password\": " << (s.bPasswordSet ? "true" : "false")
                << ", \"group\": " << LarkspanLib::JsonText(s.sGroup) << "}";
    }
    // An empty listing closes on the same line and prints "[]", which is still a valid array.
    std::cout << (listing.empty() ? "]\n" : "\n]\n");
  } else {
    std::cout << "slot\tdevice\tinterface\tuser\tpassword\tgroup\n";
    for (const Console::tSlotListing& s : listing)
      std::cout << s.N << "\t" << s.sDevice << "\t" << s.sInterface << "\t" << s.sUser << "\t"
                << (s.bPasswordSet ? "set" : "none") << "\t" << s.sGroup << "\n";
  }
  ctx.iExitCode = LarkspanLib::kExitSuccess;
});

auto* remove = slots->add_subcommand("remove", "Remove the settings of slots (their history stays)");
remove->add_option("--slot", opts->sRange, "A slot N or the slots N-M")->required();
remove->callback([&ctx, opts] {
  const auto [first, last] = SlotRange(opts->sRange);
  const std::vector<int> removed = Console::RemoveSlots(ctx.Bundle(), first, last);
  // Slots in the range without settings are passed over silently; the command fails only when none
  // was removed. With 3-7 given and only slot 4 saved, it succeeds and reports slot 4.
  if (removed.empty()) {
    std::cerr << "larkspanctl: no slot in " << opts->sRange << " has settings\n";
    ctx.iExitCode = LarkspanLib::kExitFailure;
    return;
  }
  std::cout << "Removed the settings of slots " << LarkspanLib::NumberRanges(removed)
            << " (their history stays)\n";
  ctx.iExitCode = LarkspanLib::kExitSuccess;
});
}  // namespace Ctl

}  // namespace Ctl
