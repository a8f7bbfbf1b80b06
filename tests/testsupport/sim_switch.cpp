#include "sim_switch.h"

namespace TestSupport {

SimDevice::tConfig SwitchConfig(const tSwitch& sw) {
  SimDevice::tConfig c;
  c.sHostname = sw.sHostname;
  c.sUser = sw.sUser;
  c.sPassword = sw.sPassword;
  c.sEnablePassword = sw.sEnablePassword;
  c.bPrivileged = sw.bPrivileged;
  for (const auto& name : sw.Interfaces) {
    SimDevice::tInterface i;
    i.sName = name;
    i.sDescription = sw.sDescription;
    i.iBytesIn = sw.iBytesIn;
    i.iBytesOut = sw.iBytesOut;
    i.iRateIn = sw.iRateIn;
    i.iRateOut = sw.iRateOut;
    c.Interfaces.push_back(i);
  }
  return c;
}

std::unique_ptr<Platform::DeviceLink> OpenTo(const SimDevice::Server& device, int readTimeoutMs) {
  auto link = Platform::NewDeviceLink(device.Address(), readTimeoutMs);
  link->OpenLink(5000);
  return link;
}

std::unique_ptr<Platform::DeviceLink> OpenTo(const SimDevice::Server& device,
                                             const Platform::tLinkBounds& bounds) {
  auto link = Platform::NewDeviceLink(device.Address(), bounds);
  link->OpenLink(5000);
  return link;
}

}  // namespace TestSupport
