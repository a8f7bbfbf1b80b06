// What the sampler tests share: a platform bundle on a real store file with a manual clock
// and a recording event log, a simulated switch on a loopback port, "Save" of a slot, and
// a picture of the values under a key.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "console/scrambler.h"
#include "console/slot_settings.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "recording_event_log.h"
#include "settings/slots.h"
#include "sim_switch.h"
#include "simdevice/simdevice.h"
#include "testsupport.h"

namespace SamplerTest {

using TestSupport::WaitUntil;

inline const char* kIntfA = "GigabitEthernet5/34";
inline const char* kIntfB = "GigabitEthernet5/35";
inline const char* kUser = "monitor";
inline const char* kPassword = "Pw-7f3kq";
inline const char* kEnablePassword = "En-92xx";
inline const Settings::tScrambleKey kKey{52845, 22719, 4660};

// A switch "sw1" logging in at ">" with two interfaces whose counters stand still.
inline SimDevice::tConfig SwitchConfig() {
  SimDevice::tConfig c = TestSupport::SwitchConfig({.sUser = kUser,
                                                    .sPassword = kPassword,
                                                    .sEnablePassword = kEnablePassword,
                                                    .Interfaces = {kIntfA, kIntfB},
                                                    .sDescription = "uplink"});
  c.Interfaces[1].iBytesIn = 7000;
  c.Interfaces[1].iBytesOut = 8000;
  return c;
}

// The values of one key: name -> (type, data); empty when the key does not exist.
using tValues = std::map<std::string, std::pair<Platform::TRegDataType, std::string>>;

inline tValues ValuesOf(Platform::RegistryStore& store, const std::string& key) {
  tValues values;
  Platform::TRegistry reg(store);
  if (!reg.OpenKey(key, false)) return values;
  for (const Platform::tRegValue& v : reg.ReadAllValues()) values[v.sName] = {v.Type, v.sData};
  return values;
}

// One sampler's platform on its own connection to the store file.
struct SamplerPlatform {
  TestSupport::TestPlatform tp;
  std::unique_ptr<Platform::RegistryStore>& store = tp.machine;
  TestSupport::FakeWindowServices& window = tp.window;
  Platform::ManualClock& clock = tp.clock;
  TestSupport::RecordingEventLog& events = tp.events;
  Platform::tPlatform& p = tp.p;

  explicit SamplerPlatform(const std::string& storeFile, int readTimeoutMs = 10000) {
    store = Platform::RegistryStore::Open(storeFile);
    p.Machine = store.get();
    p.iReadTimeoutMs = readTimeoutMs;
    p.Regional = LarkspanLib::RegionalSettings::With("dd/mm/yy", '/');
  }
};

class SamplerFixture : public ::testing::Test {
 protected:
  TestSupport::TempFolder tmp;
  std::unique_ptr<SamplerPlatform> sp;
  Platform::tPlatform* p = nullptr;

  void SetUp() override {
    Settings::ResetGlobals();
    Settings::ScrambleKey = kKey;
    Settings::bScrambleKeySet = true;
    Settings::EnablePassword = kEnablePassword;
    sp = std::make_unique<SamplerPlatform>(StoreFile());
    p = &sp->p;
  }
  void TearDown() override { Settings::ResetGlobals(); }

  std::string StoreFile() const { return tmp / "machine.db"; }

  // "Save" of slot N with these texts in the edit boxes.
  void Save(int N, const std::string& device, const std::string& intf, const std::string& user = kUser,
            const std::string& password = kPassword) {
    Console::tEditBoxes boxes;
    boxes.sDevice = device;
    boxes.sInterface = intf;
    boxes.sUser = user;
    boxes.sPassword = password;
    boxes.sOutputPath = tmp.Path();
    Console::cmdSaveClick(*p, N, boxes);
  }
};

}  // namespace SamplerTest
