#include "platform/config.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/errors.h"
#include "testsupport.h"

using Platform::LoadConfig;
using TestSupport::TempFolder;
using TestSupport::WriteFile;

namespace {
// Clears every LARKSPAN_* variable so that the host's environment cannot leak in.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"LARKSPAN_CONFIG", "LARKSPAN_DEFAULT_DEVICE", "LARKSPAN_DEFAULT_USER",
                          "LARKSPAN_DEFAULT_PASSWORD", "LARKSPAN_ENABLE_PASSWORD", "LARKSPAN_READ_TIMEOUT_MS",
                          "LARKSPAN_SCRAMBLE_KEY", "LARKSPAN_MACHINE_STORE", "LARKSPAN_USER_STORE",
                          "LARKSPAN_SAMPLER_INTERVAL"})
      unsetenv(v);
  }
  std::string ErrorOf(const std::string& file) {
    try {
      LoadConfig(file);
    } catch (const LarkspanLib::EConfigError& e) {
      return e.what();
    }
    return "";
  }
  TempFolder dir;
};
}  // namespace

TEST_F(ConfigTest, MissingFileLeavesDefaultsAndEmptySecrets) {
  Platform::tConfig c = LoadConfig(dir / "none.toml");
  EXPECT_FALSE(c.bConfigFileFound);
  EXPECT_EQ(c.DefaultDevice, "");
  EXPECT_EQ(c.DefaultPassword, "");
  EXPECT_FALSE(c.ScrambleKey.has_value());
  EXPECT_EQ(c.iReadTimeoutMs, 20000);
  EXPECT_EQ(c.iSamplerIntervalSeconds, 60);
}

TEST_F(ConfigTest, ReadsEveryKey) {
  WriteFile(dir / "l.toml",
            "[defaults]\ndevice = \"sw1:2323\"\nuser = \"ops\"\npassword = \"pw\"\n"
            "[device]\nenable_password = \"en\"\nread_timeout_ms = 1500\n"
            "[scrambler]\nkey = [1, 2, 65535]\n[store]\nmachine = \"/m.db\"\nuser = \"/u.db\"\n"
            "[sampler]\ninterval_seconds = 5\n",
            0600);
  Platform::tConfig c = LoadConfig(dir / "l.toml");
  EXPECT_EQ(c.DefaultDevice, "sw1:2323");
  EXPECT_EQ(c.DefaultUser, "ops");
  EXPECT_EQ(c.DefaultPassword, "pw");
  EXPECT_EQ(c.EnablePassword, "en");
  EXPECT_EQ(c.iReadTimeoutMs, 1500);
  ASSERT_TRUE(c.ScrambleKey.has_value());
  EXPECT_EQ((*c.ScrambleKey)[2], 65535);
  EXPECT_EQ(c.sMachineStore, "/m.db");
  EXPECT_EQ(c.sUserStore, "/u.db");
  EXPECT_EQ(c.iSamplerIntervalSeconds, 5);
}

TEST_F(ConfigTest, RefusesBadFilesWithFileAndReason) {
  struct Row { const char* name; const char* text; unsigned mode; const char* expect; };
  const Row rows[] = {
      {"malformed", "[defaults\ndevice = 1\n", 0600, ":1:"},
      {"wrong type", "[defaults]\ndevice = 1\n", 0600, "defaults.device"},
      {"secret readable by others", "[defaults]\npassword = \"pw\"\n", 0644, "chmod 600"},
      {"key readable by group", "[scrambler]\nkey = [1,2,3]\n", 0640, "chmod 600"},
      {"key too short", "[scrambler]\nkey = [1,2]\n", 0600, "scrambler.key"},
      {"key out of range", "[scrambler]\nkey = [1,2,70000]\n", 0600, "scrambler.key"},
      {"timeout not positive", "[device]\nread_timeout_ms = 0\n", 0600, "read_timeout_ms"},
  };
  for (const Row& r : rows) {
    std::string file = dir / (std::string(r.name) + ".toml");
    WriteFile(file, r.text, r.mode);
    std::string err = ErrorOf(file);
    EXPECT_NE(err.find(file), std::string::npos) << r.name << ": " << err;
    EXPECT_NE(err.find(r.expect), std::string::npos) << r.name << ": " << err;
  }
  // Without secrets a readable file is fine.
  WriteFile(dir / "open.toml", "[defaults]\ndevice = \"sw1\"\n", 0644);
  EXPECT_EQ(LoadConfig(dir / "open.toml").DefaultDevice, "sw1");
}

TEST_F(ConfigTest, EnvironmentWinsOverTheFile) {
  WriteFile(dir / "l.toml", "[defaults]\ndevice = \"file\"\nuser = \"fileuser\"\n", 0600);
  setenv("LARKSPAN_CONFIG", (dir / "l.toml").c_str(), 1);
  setenv("LARKSPAN_DEFAULT_DEVICE", "env", 1);
  setenv("LARKSPAN_SCRAMBLE_KEY", "3, 4,5", 1);
  setenv("LARKSPAN_READ_TIMEOUT_MS", "250", 1);
  Platform::tConfig c = LoadConfig();
  EXPECT_EQ(c.DefaultDevice, "env");
  EXPECT_EQ(c.DefaultUser, "fileuser");
  ASSERT_TRUE(c.ScrambleKey.has_value());
  EXPECT_EQ((*c.ScrambleKey)[0], 3);
  EXPECT_EQ((*c.ScrambleKey)[2], 5);
  EXPECT_EQ(c.iReadTimeoutMs, 250);
  setenv("LARKSPAN_SCRAMBLE_KEY", "1,2", 1);
  EXPECT_THROW(LoadConfig(), LarkspanLib::EConfigError);
}
