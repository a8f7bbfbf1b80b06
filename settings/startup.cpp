#include "settings/startup.h"

#include "platform/config.h"
#include "settings/slots.h"

namespace Console {

std::unique_ptr<Platform::TPlatformOwner> StartProgram(const std::string& configFile,
                                                       Platform::WindowServices& window,
                                                       Platform::TStoreAccess access,
                                                       Platform::LinkCancel* stop) {
  const Platform::tConfig config = Platform::LoadConfig(configFile);
  ApplyConfig(config);
  return std::make_unique<Platform::TPlatformOwner>(config, window, access, stop);
}

}  // namespace Console
