/*
 * Starts the program at most once per run, and reads date options and a secret line for the
 * sub-commands.
 */
#include <iostream>

#include "app/ctl/ctl.h"
#include "settings/startup.h"

namespace Ctl {

CtlContext::CtlContext() = default;
CtlContext::~CtlContext() = default;

Platform::tPlatform& CtlContext::Bundle(Platform::tStoreAccess access, Platform::LinkCancel* stop) {
  // sConfigFile must be set before the first call; later changes to it have no effect.
  if (!program) program = Settings::StartProgram(sConfigFile, window, access, stop);
  return program->Bundle();
}

LarkspanLib::TDateTime ParseDateOption(const std::string& option, const std::string& text, bool withTime) {
  try {
    // "yyyy-mm-dd" has 10 characters, so a plain date still passes when a time is allowed.
    if (withTime && text.size() > 10) return LarkspanLib::ParseFixedDateTime(text, true);
    return LarkspanLib::ParseFixedDateTime(text, false);
  } catch (const std::exception& e) {
    throw CLI::ValidationError(
        option + ": " + e.what() +
        (withTime ? "; it takes yyyy-mm-dd or \"yyyy-mm-dd hh:nn:ss\"" : "; it takes yyyy-mm-dd"));
  }
}

std::string ReadSecretFromStdin() {
  std::string line;
  std::getline(std::cin, line);
  // std::getline removes only the "\n", so a "\r\n" line end would leave its "\r" in the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace Ctl
