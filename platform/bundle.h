// Builds the platform bundle of a program from its configuration and owns what it points to.
// Each main() (the window, larkspanctl, the sampler) makes one; tests build their own
// TPlatform instead.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/config.h"
#include "platform/platform.h"
#include "platform/registry.h"

namespace Platform {

class TPlatformOwner {
 public:
  // Takes the configured store files, read time-out and regional settings; the window
  // services stay the caller's. Both hives are opened with `access`: a program that only
  // reads passes ReadOnly, so that it neither writes a store nor waits for a writer.
  // Raises ERegistryError naming the file when a hive cannot be opened.
  TPlatformOwner(const tConfig& config, WindowServices& window,
                 TStoreAccess access = TStoreAccess::ReadWrite);
  ~TPlatformOwner();
  TPlatformOwner(const TPlatformOwner&) = delete;
  TPlatformOwner& operator=(const TPlatformOwner&) = delete;

  TPlatform& Bundle() { return bundle; }

 private:
  SystemClock clock;
  struct Owned;
  std::unique_ptr<Owned> owned;
  TPlatform bundle;
};

}  // namespace Platform
