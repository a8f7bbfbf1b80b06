// The login on any bytes a device may send at each of its steps (banner, "Username",
// "Password", the prompt after the password, "en", the enable password, "terminal length"),
// through a scripted link: segment k of the device bytes is the device's answer to the k-th
// line sent, so the fuzzer reaches the user-mode (">") and the privileged ("#") paths alike.
//
// Input: the two choice bytes of tDeviceScript::FromInput (harness flag bit 0: no user
// name; bit 1: a link that was never opened), then the device bytes. Checks: the result is
// 0 or 4 as device/cisco.h says for the way the login ended, the lines sent follow the
// login's exchange in order and stop where it stopped, a trace names a step of that
// exchange and never holds a password, and a failed login leaves nothing received in the
// link.
#include <algorithm>

#include "device/cisco.h"
#include "fuzz_support.h"
#include "settings/slots.h"
#include "support/text.h"

using Fuzz::ScriptedLink;

namespace {

const std::string kUser = "monitor";
const std::string kPassword = "pw-Fuzz7secret";
const std::string kEnablePassword = "en-Fuzz9secret";

bool IsPrefix(const std::vector<std::string>& sent, const std::vector<std::string>& of) {
  return sent.size() <= of.size() && std::equal(sent.begin(), sent.end(), of.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::InputReader in(data, size);
  const Fuzz::tDeviceScript script = Fuzz::tDeviceScript::FromInput(in);
  const std::string user = (script.Flags & 1) ? "" : kUser;
  const bool bOpen = (script.Flags & 2) == 0;
  Settings::EnablePassword = kEnablePassword;
  ScriptedLink link(script, 1000);
  if (bOpen) link.OpenLink(5000);

  Cisco::tLoginTrace trace;
  const int rc = Cisco::LoginToDevice(Fuzz::FuzzPlatform::Get().Bundle(), link, user, kPassword, &trace);

  FUZZ_CHECK(rc == Cisco::kLoginFailed || rc == Cisco::kLoggedIn, std::to_string(rc));
  std::vector<std::string> privileged, userMode;
  if (!user.empty()) privileged.push_back(user);
  privileged.push_back(kPassword);
  userMode = privileged;
  privileged.push_back("terminal length 500");
  for (const char* line : {"en", kEnablePassword.c_str(), "terminal length 500"}) userMode.push_back(line);
  FUZZ_CHECK(IsPrefix(link.Sent, privileged) || IsPrefix(link.Sent, userMode));
  const bool bPasswordSent = std::find(link.Sent.begin(), link.Sent.end(), kPassword) != link.Sent.end();

  if (!bOpen) {
    FUZZ_CHECK(rc == Cisco::kLoginFailed && link.Sent.empty() && trace.sStep.empty());
    return 0;
  }
  if (!trace.sStep.empty()) {
    FUZZ_CHECK(LarkspanLib::Contains(trace.sTrace, "[Cisco.LoginToDevice] [Step=" + trace.sStep + "]"),
               trace.sTrace);
    FUZZ_CHECK(!LarkspanLib::Contains(trace.sTrace, kPassword) &&
               !LarkspanLib::Contains(trace.sTrace, kEnablePassword));
    FUZZ_CHECK(trace.sTrace.size() < 1024, trace.sTrace);
    // Nothing of the failed exchange is left for the caller's next wait.
    FUZZ_CHECK(link.TakeReceived().empty());
  }
  const std::vector<std::string> kBefore = {"Username", "Password", "prompt"};
  const std::vector<std::string> kAfter = {"en", "enable password", "terminal length"};
  if (rc == Cisco::kLoggedIn) {
    FUZZ_CHECK(bPasswordSent);
    if (trace.sStep.empty()) {
      // The whole exchange, ending with the paging line, and the link still open.
      FUZZ_CHECK(link.Sent.back() == "terminal length 500" && link.IsConnected());
    } else {
      FUZZ_CHECK(std::find(kAfter.begin(), kAfter.end(), trace.sStep) != kAfter.end(), trace.sStep);
    }
  } else if (trace.sStep.empty()) {
    // "Authentication failed" in the reply to the password: the link is closed, nothing
    // follows the password.
    FUZZ_CHECK(!link.IsConnected() && bPasswordSent && link.Sent.back() == kPassword);
  } else {
    FUZZ_CHECK(std::find(kBefore.begin(), kBefore.end(), trace.sStep) != kBefore.end(), trace.sStep);
  }
  return 0;
}
