/*
 * Fills the bundle with copied settings and plain pointers, while the stores, the event log and
 * any stop made here live in Owned, so the bundle must not be used after its PlatformOwner is
 * gone.
 */
#include "platform/bundle.h"

#include "platform/device_link.h"
#include "platform/event_log.h"
#include "platform/registry.h"
#include "platform/ssh_config.h"

namespace Platform {

// The objects the bundle points to (stores, event log, a stop), opened from the configuration.
struct PlatformOwner::Owned {
  std::unique_ptr<RegistryStore> Machine;
  std::unique_ptr<RegistryStore> User;
  std::unique_ptr<EventLog> Events;
  std::unique_ptr<LinkCancel> Cancel;
};

// When opening the second store raises, the destructor does not run, but the members already built
// are destroyed, which closes the first.
PlatformOwner::PlatformOwner(const tConfig& cfg, WindowServices& window, tStoreAccess access,
                             LinkCancel* stop, tStoreReach reach)
    : config(cfg), owned(std::make_unique<Owned>()) {
  bundle.Window = &window;
  bundle.clock = &clock;
  bundle.iReadTimeoutMs = config.iReadTimeoutMs;
  bundle.iMaxReplyBytes = config.iMaxReplyBytes;
  bundle.iMaxCaptureBytes = config.iMaxCaptureBytes;
  bundle.DefaultTransport = config.DefaultTransport;
  bundle.Ssh = config.Ssh;
  bundle.Regional = LarkspanLib::RegionalSettings::FromLocale();
  // Both hives may be in one PostgreSQL database, each under its own name.
  owned->Machine = RegistryStore::Open(config.sMachineStore, access, "machine", reach);
  owned->User = RegistryStore::Open(config.sUserStore, access, "user", reach);
  bundle.Machine = owned->Machine.get();
  bundle.User = owned->User.get();
  if (config.sJournalFile.empty())
    owned->Events = std::make_unique<JournalEventLog>();
  else
    owned->Events = std::make_unique<FileEventLog>(config.sJournalFile, clock);
  bundle.Events = owned->Events.get();
  // Has to follow both the copy of config.Ssh, which would overwrite the hook, and the creation of
  // the event log dereferenced here.
  bundle.Ssh.OnSha1 = Sha1Journal(*owned->Events);
  if (!stop) {
    owned->Cancel = std::make_unique<LinkCancel>();
    stop = owned->Cancel.get();
  }
  bundle.Cancel = stop;
}

// Defaulted here because unique_ptr can delete Owned only where that type is complete.
PlatformOwner::~PlatformOwner() = default;

}  // namespace Platform
