#include <iostream>
#include <memory>

#include "app/ctl/ctl.h"
#include "platform/registry.h"
#include "regfile/store_copy.h"

namespace Ctl {

// larkspanctl store copy --from SOURCE --to TARGET [--merge] [--hive machine|user]: one
// hive copied between two stores (files or postgresql:// URIs), then checked. The source
// is only read. Prints the totals; a refusal or a failed check fails the command.
void AddStoreCommand(CLI::App& app, CtlContext&) {
  struct tOptions {
    std::string sFrom, sTo, sHive = "machine";
    bool bMerge = false;
  };
  auto opts = std::make_shared<tOptions>();
  auto* store = app.add_subcommand("store", "Work on whole stores");
  store->require_subcommand(1);
  auto* copy = store->add_subcommand(
      "copy",
      "Copy a whole hive from one store to another (a file or postgresql://[USER@]HOST[:PORT]/DBNAME), "
      "then check that both hold the same keys and values");
  copy->add_option("--from", opts->sFrom, "The store to copy from (only read)")->required();
  copy->add_option("--to", opts->sTo, "The store to copy into (made when missing)")->required();
  copy->add_flag("--merge", opts->bMerge,
                 "Copy into a store that already holds keys (its values of the same name are replaced)");
  copy->add_option("--hive", opts->sHive,
                   "Which hive of a PostgreSQL database: machine (HKLM) or user (HKCU)")
      ->check(CLI::IsMember({"machine", "user"}));
  copy->callback([opts] {
    auto source = Platform::RegistryStore::Open(opts->sFrom, Platform::tStoreAccess::saReadOnly, opts->sHive);
    auto target = Platform::RegistryStore::Open(opts->sTo, Platform::tStoreAccess::saReadWrite, opts->sHive);
    const RegFile::tCopyTotals totals = RegFile::CopyStore(*source, *target, opts->bMerge);
    std::cout << "Copied from " << source->FileName() << " to " << target->FileName() << ": keys "
              << totals.iKeys << ", values " << totals.iValues << "; both hold the same keys and values.\n";
  });
}

}  // namespace Ctl
