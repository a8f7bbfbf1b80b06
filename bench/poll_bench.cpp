// One poll of a slot against the simulated switch on loopback, over telnet and over SSH
// (key exchange, host key check, password login, shell): connect, login with "enable",
// "terminal length 500", "show int" and its parse. Also the parse alone on a
// reply the switch has sent already (a privileged session kept open), and the login
// against a switch that sends garbage after the password before its prompt (the reply is
// read one character at a time: the cost must grow with its length, not its square).
#include <benchmark/benchmark.h>

#include "device/cisco.h"
#include "device/poll.h"
#include "platform/clock.h"
#include "platform/device_link.h"
#include "platform/ssh_link.h"
#include "settings/slots.h"
#include "sim_switch.h"
#include "simdevice/simdevice.h"
#include "testsupport.h"

namespace {

SimDevice::tConfig BenchConfig() {
  return TestSupport::SwitchConfig(
      {.iBytesIn = 123456789, .iBytesOut = 987654321, .iRateIn = 125000, .iRateOut = 25000});
}

// state.range(0): 0 telnet, 1 SSH (the switch's host key trusted beforehand).
void BM_PollSlot(benchmark::State& state) {
  const bool bSsh = state.range(0) != 0;
  TestSupport::TempFolder keys;
  SimDevice::tConfig config = BenchConfig();
  config.sHostKeyFile = keys / "host_key";
  SimDevice::Server device(config);
  device.Start();
  TestSupport::TestPlatform tp;
  Platform::SystemClock clock;
  Platform::tPlatform& p = tp.p;
  p.clock = &clock;
  if (bSsh) {
    device.StartSsh();
    Platform::TrustHostKey(device.SshAddress(), Platform::LinkBoundsOf(p), 5000, false);
  }
  Settings::ResetGlobals();
  Settings::EnablePassword = "letmein";
  Settings::tLarkspanRec& slot = Settings::Slots[1];
  slot.sDevice = bSsh ? device.SshAddress() : device.Address();
  slot.sInterface = "gi5/34";
  slot.sUser = "monitor";
  slot.sPassword = "secret";
  for (auto _ : state) {
    slot.iBytesIn = 0;
    Cisco::PollSlot(p, 1);
    if (slot.iBytesIn == 0) state.SkipWithError("poll read no counters");
  }
  Settings::ResetGlobals();
}
BENCHMARK(BM_PollSlot)->ArgName("ssh")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GetInterfaceAttributes(benchmark::State& state) {
  SimDevice::tConfig c = BenchConfig();
  c.bPrivileged = true;
  SimDevice::Server device(c);
  device.Start();
  auto link = Platform::NewDeviceLink(device.Address(), 20000);
  link->OpenLink(5000);
  TestSupport::TestPlatform tp;
  if (Cisco::LoginToDevice(tp.p, *link, "monitor", "secret") != 4) state.SkipWithError("login failed");
  Cisco::tIntfAttributes attrs;
  for (auto _ : state) {
    Cisco::GetInterfaceAttributes(*link, "gi5/34", attrs);
    if (!attrs.bValid) state.SkipWithError(attrs.sTrace.c_str());
  }
}
BENCHMARK(BM_GetInterfaceAttributes)->Unit(benchmark::kMicrosecond);

void BM_LoginAfterGarbage(benchmark::State& state) {
  SimDevice::tConfig c = BenchConfig();
  c.bPrivileged = true;
  c.Faults.sFloodAt = "password";
  c.Faults.iFloodBytes = state.range(0);
  SimDevice::Server device(c);
  device.Start();
  TestSupport::TestPlatform tp;
  for (auto _ : state) {
    auto link = Platform::NewDeviceLink(device.Address(), 20000);
    link->OpenLink(5000);
    if (Cisco::LoginToDevice(tp.p, *link, "monitor", "secret") != 4) state.SkipWithError("login failed");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoginAfterGarbage)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 2 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
