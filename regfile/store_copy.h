// Moving a history: a whole hive copied from one store into another (a file into a
// PostgreSQL database, back, or between servers), then checked.
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry.h"

namespace RegFile {

struct tCopyTotals {
  int64_t iKeys = 0;    // keys below the root
  int64_t iValues = 0;  // values, those of the root too
};

// Copies every key and value of `source`'s hive into `target`'s, in one update of the target
// (nothing is kept when it fails), then reads both again and checks that the target holds
// every key and value of the source with the same type and data (and, without `merge`,
// nothing else). Without `merge` a target that already holds a key or a value is refused
// before anything is written; with it, the source's values replace the target's of the same
// name and the target's others stay. Raises Platform::ERegistryError naming both stores on
// a refusal, a failed read or write, or a difference found by the check (its key and value).
tCopyTotals CopyStore(Platform::RegistryStore& source, Platform::RegistryStore& target, bool merge);

}  // namespace RegFile
