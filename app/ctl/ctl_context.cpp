#include "app/ctl/ctl.h"

#include <iostream>

#include "settings/slots.h"

namespace Ctl {

CtlContext::CtlContext() = default;
CtlContext::~CtlContext() = default;

const Platform::tConfig& CtlContext::Config() {
  if (!config) {
    config = Platform::LoadConfig(sConfigFile);
    Console::ApplyConfig(*config);
  }
  return *config;
}

Platform::TPlatform& CtlContext::Bundle(Platform::TStoreAccess access) {
  if (!owner) owner = std::make_unique<Platform::TPlatformOwner>(Config(), window, access);
  return owner->Bundle();
}

std::string ReadSecretFromStdin() {
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace Ctl
