#include <iostream>

#include "app/ctl/ctl.h"
#include "settings/startup.h"

namespace Ctl {

CtlContext::CtlContext() = default;
CtlContext::~CtlContext() = default;

Platform::TPlatform& CtlContext::Bundle(Platform::TStoreAccess access, Platform::LinkCancel* stop) {
  if (!program) program = Console::StartProgram(sConfigFile, window, access, stop);
  return program->Bundle();
}

std::string ReadSecretFromStdin() {
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace Ctl
