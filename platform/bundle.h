// Builds the platform bundle of a program from its configuration and owns what it points to.
// Each program makes one at start-up; tests build theirs with
// TestSupport::TestPlatform instead.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/config.h"
#include "platform/platform.h"
#include "platform/registry.h"

namespace Platform {

class PlatformOwner {
 public:
  // A complete bundle: the system clock, the configured store files (both hives opened with
  // `access`: a program that only reads passes ReadOnly, so that it neither writes a store
  // nor waits for a writer), the journal (or the configured journal file, a FileEventLog),
  // the configured bounds, transport and SSH settings (an SSH link that uses SHA-1 named once
  // per device in the journal: Sha1Journal), the regional settings of the
  // locale, `window` (the caller's, outliving the owner) and `stop` as the bundle's stop
  // (the caller's; when null, one of the owner's own that nothing sets). Keeps a copy of
  // the configuration. Raises ERegistryError naming the file when a hive cannot be opened;
  // with srLater a PostgreSQL server that cannot be reached yet is not such a failure
  // (tStoreReach: the stores connect when they first find it).
  PlatformOwner(const tConfig& config, WindowServices& window,
                tStoreAccess access = tStoreAccess::saReadWrite, LinkCancel* stop = nullptr,
                tStoreReach reach = tStoreReach::srNow);
  ~PlatformOwner();
  PlatformOwner(const PlatformOwner&) = delete;
  PlatformOwner& operator=(const PlatformOwner&) = delete;

  tPlatform& Bundle() { return bundle; }
  const tConfig& Config() const { return config; }

 private:
  tConfig config;
  SystemClock clock;
  struct Owned;
  std::unique_ptr<Owned> owned;
  tPlatform bundle;
};

}  // namespace Platform
