/*
 * Turns a configuration file into the base a program runs on: it loads the file, applies it
 * program-wide, then builds the platform bundle, so a store that fails to open does so after the
 * settings have been applied.
 */
#include "settings/startup.h"

#include "platform/config.h"
#include "settings/slots.h"

namespace Settings {

std::unique_ptr<Platform::PlatformOwner> StartProgram(const std::string& configFile,
                                                      Platform::WindowServices& window,
                                                      Platform::tStoreAccess access,
                                                      Platform::LinkCancel* stop,
                                                      Platform::tStoreReach reach) {
  const Platform::tConfig config = Platform::LoadConfig(configFile);
  ApplyConfig(config);
  return std::make_unique<Platform::PlatformOwner>(config, window, access, stop, reach);
}

}  // namespace Settings
