#include "platform/bundle.h"

namespace Platform {

// The objects the bundle points to (stores, event log), opened from the configuration.
struct TPlatformOwner::Owned {};

TPlatformOwner::TPlatformOwner(const tConfig& config, WindowServices& window)
    : owned(std::make_unique<Owned>()) {
  bundle.Window = &window;
  bundle.clock = &clock;
  bundle.iReadTimeoutMs = config.iReadTimeoutMs;
  bundle.Regional = LarkspanLib::RegionalSettings::FromLocale();
}

TPlatformOwner::~TPlatformOwner() = default;

}  // namespace Platform
