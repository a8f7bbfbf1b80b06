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
#include "simdevice/simdevice.h"
#include "testsupport.h"

namespace DeviceTest {

using TestSupport::WaitUntil;

// Generous enough for a sanitizer build; tests of time-outs pass small ones.
constexpr int kReadTimeoutMs = 10000;
constexpr int kShortTimeoutMs = 300;

inline const char* kIntf = "GigabitEthernet5/34";

// A switch "sw1" with user monitor/secret, enable password "letmein", logging in at ">"
// and one interface GigabitEthernet5/34 with fixed counters.
inline tSimConfig BasicConfig() {
  tSimConfig c;
  c.sHostname = "sw1";
  c.sUser = "monitor";
  c.sPassword = "secret";
  c.sEnablePassword = "letmein";
  tSimInterface i;
  i.sName = kIntf;
  i.sDescription = "uplink to core";
  i.iBytesIn = 1000000;
  i.iBytesOut = 2000000;
  c.Interfaces.push_back(i);
  return c;
}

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

inline std::unique_ptr<Platform::DeviceLink> OpenTo(const SimDevice& device,
                                                    int readTimeoutMs = kReadTimeoutMs) {
  auto link = Platform::NewDeviceLink(device.Address(), readTimeoutMs);
  link->OpenLink(5000);
  return link;
}

inline std::unique_ptr<Platform::DeviceLink> OpenTo(const SimDevice& device,
                                                    const Platform::tLinkBounds& bounds) {
  auto link = Platform::NewDeviceLink(device.Address(), bounds);
  link->OpenLink(5000);
  return link;
}

// BasicConfig with an SSH host key in `folder` (made when the switch first serves SSH).
inline tSimConfig SshConfig(const TestSupport::TempFolder& folder) {
  tSimConfig c = BasicConfig();
  c.sHostKeyFile = folder / "host_key";
  return c;
}

// Records the host key of the switch's SSH port in p's known-hosts file, as trust-host does.
inline void TrustHost(const Platform::tPlatform& p, const SimDevice& device) {
  Platform::TrustHostKey(device.SshAddress(), Platform::LinkBoundsOf(p), 5000, false);
}

// An opened SSH link to the switch, with p's settings and bounds.
inline std::unique_ptr<Platform::DeviceLink> OpenSsh(const Platform::tPlatform& p, const SimDevice& device) {
  auto link = Platform::NewDeviceLink(device.SshAddress(), Platform::LinkBoundsOf(p));
  link->OpenLink(5000);
  return link;
}

}  // namespace DeviceTest
