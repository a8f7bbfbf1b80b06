// What the device tests share: a platform bundle with the fake window and a manual clock,
// a simulated switch on a loopback port, and bounded waiting for what the switch saw.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/device_link.h"
#include "platform/platform.h"
#include "platform/ssh_link.h"
#include "settings/slots.h"
#include "sim_switch.h"
#include "simdevice/simdevice.h"
#include "testsupport.h"

namespace DeviceTest {

using TestSupport::kReadTimeoutMs;
using TestSupport::OpenTo;
using TestSupport::SwitchConfig;
using TestSupport::WaitUntil;

constexpr int kShortTimeoutMs = 300;  // for tests of time-outs

inline const char* kIntf = TestSupport::kSwitchInterface;

struct PlatformFixture {
  TestSupport::TestPlatform tp{45000.25};
  TestSupport::FakeWindowServices& window = tp.window;
  Platform::ManualClock& clock = tp.clock;
  Platform::tPlatform& p = tp.p;
  explicit PlatformFixture(int readTimeoutMs = kReadTimeoutMs) {
    Settings::ResetGlobals();
    Settings::EnablePassword = "letmein";
    p.iReadTimeoutMs = readTimeoutMs;
  }
  ~PlatformFixture() { Settings::ResetGlobals(); }
};

// SwitchConfig() with an SSH host key in `folder` (made when the switch first serves SSH).
inline SimDevice::tConfig SshConfig(const TestSupport::TempFolder& folder) {
  SimDevice::tConfig c = SwitchConfig();
  c.sHostKeyFile = folder / "host_key";
  return c;
}

// Records the host key of the switch's SSH port in p's known-hosts file, as trust-host does.
inline void TrustHost(const Platform::tPlatform& p, const SimDevice::Server& device) {
  Platform::TrustHostKey(device.SshAddress(), Platform::LinkBoundsOf(p), 5000, false);
}

// An opened SSH link to the switch, with p's settings and bounds.
inline std::unique_ptr<Platform::DeviceLink> OpenSsh(const Platform::tPlatform& p,
                                                     const SimDevice::Server& device) {
  auto link = Platform::NewDeviceLink(device.SshAddress(), Platform::LinkBoundsOf(p));
  link->OpenLink(5000);
  return link;
}

}  // namespace DeviceTest
