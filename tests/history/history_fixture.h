// A platform bundle on a real store file in a temporary folder, with helpers to fill keys
// and to take a picture of the whole hive.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "settings/slots.h"
#include "testsupport.h"

namespace HistoryTest {

// Every value of the hive: key path -> value name -> (type, data). Empty keys show with
// no values, so a created key is visible.
using tHive = std::map<std::string, std::map<std::string, std::pair<int, std::string>>>;

class HistoryFixture : public ::testing::Test {
 protected:
  TestSupport::TempFolder tmp;
  TestSupport::TestPlatform tp{0, tmp.Path()};
  std::unique_ptr<Platform::RegistryStore>& store = tp.machine;
  TestSupport::FakeWindowServices& window = tp.window;
  Platform::ManualClock& clock = tp.clock;
  Platform::tPlatform& p = tp.p;

  void SetUp() override {
    Settings::ResetGlobals();
    p.Regional = LarkspanLib::RegionalSettings::With("dd/mm/yy", '/');
  }

  void Put(const std::string& key, const std::string& name, const std::string& value) {
    Platform::TRegistry reg(*store);
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString(name, value);
  }
  void PutDword(const std::string& key, const std::string& name, uint32_t value) {
    Platform::TRegistry reg(*store);
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteInteger(name, value);
  }
  void MakeKey(const std::string& key) {
    Platform::TRegistry reg(*store);
    reg.CreateKey(key);
  }
  // The value's text, nothing when it does not exist.
  std::optional<std::string> Get(const std::string& key, const std::string& name) {
    Platform::TRegistry reg(*store);
    if (!reg.OpenKey(key, false) || !reg.ValueExists(name)) return std::nullopt;
    return reg.ReadString(name);
  }
  bool KeyExists(const std::string& key) {
    Platform::TRegistry reg(*store);
    return reg.KeyExists(key);
  }

  tHive Dump() {
    tHive hive;
    DumpKey("", hive);
    return hive;
  }

 private:
  void DumpKey(const std::string& path, tHive& hive) {
    Platform::TRegistry reg(*store);
    if (!reg.OpenKey(path.empty() ? "\\" : path, false)) return;
    auto& values = hive[path];
    for (const Platform::tRegValue& v : reg.ReadAllValues())
      values[v.sName] = {static_cast<int>(v.Type), v.sData};
    for (const std::string& child : reg.GetKeyNames()) DumpKey(path + "\\" + child, hive);
  }
};

}  // namespace HistoryTest
