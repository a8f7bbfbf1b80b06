// The settings of a simulated switch as the tests and the benchmarks want one, in one place:
// a record of what they vary, with the defaults most of them take; and a telnet link to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/device_link.h"
#include "simdevice/simdevice.h"

namespace TestSupport {

inline constexpr const char* kSwitchInterface = "GigabitEthernet5/34";

// A switch "sw1" with user monitor/secret and enable password "letmein", logging in at ">",
// with one interface GigabitEthernet5/34 "uplink to core" whose counters start at 1,000,000
// and 2,000,000 bytes and stand still. Every interface gets the same description,
// counters and rates; a test changes one of them in the result (SwitchConfig(...).Interfaces).
struct tSwitch {
  std::string sHostname = "sw1";
  std::string sUser = "monitor";
  std::string sPassword = "secret";
  std::string sEnablePassword = "letmein";
  bool bPrivileged = false;  // logs in at "#"
  std::vector<std::string> Interfaces = {kSwitchInterface};
  std::string sDescription = "uplink to core";
  int64_t iBytesIn = 1000000;  // the counters at the start
  int64_t iBytesOut = 2000000;
  int64_t iRateIn = 0;  // bytes per second they grow by
  int64_t iRateOut = 0;
};

SimDevice::tConfig SwitchConfig(const tSwitch& sw = {});

// Generous enough for a sanitizer build; tests of time-outs pass small ones.
inline constexpr int kReadTimeoutMs = 10000;

// An opened telnet link to the switch.
std::unique_ptr<Platform::DeviceLink> OpenTo(const SimDevice::Server& device,
                                             int readTimeoutMs = kReadTimeoutMs);
std::unique_ptr<Platform::DeviceLink> OpenTo(const SimDevice::Server& device,
                                             const Platform::tLinkBounds& bounds);

}  // namespace TestSupport
