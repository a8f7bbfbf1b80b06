#include "app/ctl/ctl.h"

#include <iostream>

#include "console/slots.h"

namespace Ctl {

struct CtlContext::Owned {};

CtlContext::CtlContext() = default;
CtlContext::~CtlContext() = default;

const Platform::tConfig& CtlContext::Config() {
  if (!config) {
    config = Platform::LoadConfig(sConfigFile);
    Console::ApplyConfig(*config);
  }
  return *config;
}

Platform::TPlatform& CtlContext::Bundle() {
  if (!bundle) {
    const Platform::tConfig& cfg = Config();
    owned = std::make_unique<Owned>();
    Platform::TPlatform p;
    p.Window = &window;
    p.clock = &clock;
    p.iReadTimeoutMs = cfg.iReadTimeoutMs;
    p.Regional = LarkspanLib::RegionalSettings::FromLocale();
    bundle = p;
  }
  return *bundle;
}

std::string ReadSecretFromStdin() {
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace Ctl
