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
    unsetenv("LARKSPAN_CONFIG");
    for (const Platform::tConfigKey& k : Platform::ConfigKeys()) unsetenv(k.sEnv);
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
  TestSupport::ScopedEnv file("LARKSPAN_CONFIG", dir / "none.toml");
  Platform::tConfig c = LoadConfig();
  EXPECT_FALSE(c.bConfigFileFound);
  EXPECT_EQ(c.sDefaultDevice, "");
  EXPECT_EQ(c.sDefaultPassword, "");
  EXPECT_FALSE(c.ScrambleKey.has_value());
  EXPECT_EQ(c.iReadTimeoutMs, 20000);
  EXPECT_EQ(c.iSamplerIntervalSeconds, 60);
}

TEST_F(ConfigTest, ReadsEveryKey) {
  WriteFile(dir / "l.toml",
            "[defaults]\ndevice = \"sw1:2323\"\ninterface = \"gi5/34\"\nuser = \"ops\"\npassword = \"pw\"\n"
            "[device]\nenable_password = \"en\"\nread_timeout_ms = 1500\nmax_reply_bytes = 100000\n"
            "[capture]\nmax_bytes = 200000\n[paths]\nprogram_folder = \"/p/\"\n"
            "[scrambler]\nkey = [1, 2, 65535]\n[store]\nmachine = \"/m.db\"\nuser = \"/u.db\"\n"
            "[sampler]\ninterval_seconds = 5\nmetrics_listen = \"127.0.0.1:9464\"\n"
            "metrics_textfile = \"/t/larkspan.prom\"\nspool_file = \"~/spool\"\nspool_max_bytes = 1048576\n"
            "[ssh]\nknown_hosts = \"~/kh\"\nhost_key_policy = \"accept-new\"\nidentity_file = \"/k/id\"\n"
            "passphrase = \"pp\"\nlegacy_algorithms = true\nconfig_file = \"~/old-switches.conf\"\n",
            0600);
  // Without the file's device.transport, and with it.
  EXPECT_EQ(LoadConfig(dir / "l.toml").DefaultTransport, Platform::tTransport::tpTelnet);
  TestSupport::ScopedEnv home("HOME", "/home/ops");
  {
    std::string text = TestSupport::ReadFile(dir / "l.toml");
    text.replace(text.find("[device]\n"), 9, "[device]\ntransport = \"ssh\"\n");
    WriteFile(dir / "l.toml", text, 0600);
  }
  Platform::tConfig c = LoadConfig(dir / "l.toml");
  EXPECT_EQ(c.sDefaultDevice, "sw1:2323");
  EXPECT_EQ(c.sDefaultInterface, "gi5/34");
  EXPECT_EQ(c.sDefaultUser, "ops");
  EXPECT_EQ(c.sDefaultPassword, "pw");
  EXPECT_EQ(c.iMaxReplyBytes, 100000);
  EXPECT_EQ(c.iMaxCaptureBytes, 200000);
  EXPECT_EQ(c.sProgramFolder, "/p/");
  EXPECT_EQ(c.sEnablePassword, "en");
  EXPECT_EQ(c.iReadTimeoutMs, 1500);
  ASSERT_TRUE(c.ScrambleKey.has_value());
  EXPECT_EQ((*c.ScrambleKey)[2], 65535);
  EXPECT_EQ(c.sMachineStore, "/m.db");
  EXPECT_EQ(c.sUserStore, "/u.db");
  EXPECT_EQ(c.iSamplerIntervalSeconds, 5);
  EXPECT_EQ(c.sMetricsListen, "127.0.0.1:9464");
  EXPECT_EQ(c.sMetricsTextfile, "/t/larkspan.prom");
  EXPECT_EQ(c.sSpoolFile, "/home/ops/spool");
  EXPECT_EQ(c.iSpoolMaxBytes, 1048576);
  EXPECT_EQ(c.DefaultTransport, Platform::tTransport::tpSsh);
  EXPECT_EQ(c.Ssh.sKnownHostsFile, "/home/ops/kh");
  EXPECT_EQ(c.Ssh.HostKeyPolicy, Platform::tHostKeyPolicy::hkAcceptNew);
  EXPECT_EQ(c.Ssh.sIdentityFile, "/k/id");
  EXPECT_EQ(c.Ssh.sPassphrase, "pp");
  EXPECT_TRUE(c.Ssh.bLegacyAlgorithms);
  EXPECT_EQ(c.Ssh.sConfigFile, "/home/ops/old-switches.conf");
  // Unless configured, the host keys and the OpenSSH client configuration are the user's own,
  // and the older algorithms are off.
  TestSupport::ScopedEnv noFile("LARKSPAN_CONFIG", dir / "none.toml");
  const Platform::tConfig none = LoadConfig();
  EXPECT_EQ(none.Ssh.sKnownHostsFile, "/home/ops/.ssh/known_hosts");
  EXPECT_EQ(none.Ssh.HostKeyPolicy, Platform::tHostKeyPolicy::hkStrict);
  EXPECT_FALSE(none.Ssh.bLegacyAlgorithms);
  EXPECT_EQ(none.Ssh.sConfigFile, "/home/ops/.ssh/config");
}

// Unless configured, each store has a spool of its own: beside a store file, or in the
// state folder under a name made from the server's URI without its password and from the
// configuration file.
TEST_F(ConfigTest, TheSpoolIsOnePerStoreByDefault) {
  TestSupport::ScopedEnv noFile("LARKSPAN_CONFIG", dir / "none.toml");
  TestSupport::ScopedEnv state("XDG_STATE_HOME", "/var/state");
  auto spoolOf = [](const std::string& store) {
    TestSupport::ScopedEnv machine("LARKSPAN_MACHINE_STORE", store);
    return LoadConfig().sSpoolFile;
  };
  EXPECT_EQ(spoolOf("/srv/site-a.db"), "/srv/site-a.db.spool");
  const std::string a = spoolOf("postgresql://ops@db1:5432/larkspan");
  EXPECT_EQ(a.rfind("/var/state/larkspan/sampler-", 0), 0u) << a;
  EXPECT_EQ(a.size(), std::string("/var/state/larkspan/sampler-12345678.spool").size()) << a;
  EXPECT_EQ(spoolOf("postgresql://ops:Secret-1@db1:5432/larkspan"), a) << "the password changes nothing";
  EXPECT_NE(spoolOf("postgresql://ops@db1:5432/other"), a);
  // Several samplers of one host on one server, each with a configuration of its own.
  TestSupport::ScopedEnv other("LARKSPAN_CONFIG", dir / "other.toml");
  EXPECT_NE(spoolOf("postgresql://ops@db1:5432/larkspan"), a);
  EXPECT_EQ(LoadConfig().iSpoolMaxBytes, 64 * 1024 * 1024);
}

TEST_F(ConfigTest, RefusesBadFilesWithFileAndReason) {
  struct Row {
    const char* name;
    const char* text;
    unsigned mode;
    const char* expect;
  };
  const Row rows[] = {
      {"malformed", "[defaults\ndevice = 1\n", 0600, ":1:"},
      {"wrong type", "[defaults]\ndevice = 1\n", 0600, "defaults.device"},
      {"secret readable by others", "[defaults]\npassword = \"pw\"\n", 0644, "can be read by group"},
      {"secret writable by others", "[defaults]\npassword = \"pw\"\n", 0622, "can be written by group"},
      {"secret readable by others only", "[defaults]\npassword = \"pw\"\n", 0604,
       "can be read by group or others"},
      {"secret writable by others only", "[defaults]\npassword = \"pw\"\n", 0602,
       "can be written by group or others"},
      {"unknown key", "[device]\nread_timeout_ms = 5\n\nread_timeout_msx = 5\n", 0600,
       ":4: unknown key 'device.read_timeout_msx' (did you mean device.read_timeout_ms?)"},
      {"unknown table", "[devcie]\nread_timeout_ms = 5\n", 0600,
       ":1: unknown table [devcie] (did you mean [device]?)"},
      {"key outside a table", "interval_seconds = 5\n", 0600, ":1: unknown key 'interval_seconds'"},
      {"key readable by group", "[scrambler]\nkey = [1,2,3]\n", 0640, "chmod 600"},
      {"key too short", "[scrambler]\nkey = [1,2]\n", 0600, "scrambler.key"},
      {"key out of range", "[scrambler]\nkey = [1,2,70000]\n", 0600, "scrambler.key"},
      {"key beyond any integer", "[scrambler]\nkey = [1e300,2,3]\n", 0600, "scrambler.key"},
      {"key with a fraction", "[scrambler]\nkey = [1.5,2,3]\n", 0600, "scrambler.key"},
      {"timeout not positive", "[device]\nread_timeout_ms = 0\n", 0600, "read_timeout_ms"},
      {"passphrase readable by group", "[ssh]\npassphrase = \"pp\"\n", 0640, "chmod 600"},
      {"store URI with a password readable by group",
       "[store]\nmachine = \"postgresql://ops:pw@db1/larkspan\"\n", 0640, "chmod 600"},
      {"store URI with a password parameter readable by others",
       "[store]\nuser = \"postgres://db1/larkspan?password=pw\"\n", 0604, "can be read by group or others"},
      {"transport not a choice", "[device]\ntransport = \"rsh\"\n", 0600,
       ":2: device.transport must be \"telnet\" or \"ssh\""},
      {"policy not a choice", "[ssh]\nhost_key_policy = \"yes\"\n", 0600,
       "ssh.host_key_policy must be \"strict\" or \"accept-new\""},
      {"flag in quotes", "[ssh]\nlegacy_algorithms = \"true\"\n", 0600,
       ":2: ssh.legacy_algorithms must be true or false"},
  };
  for (const Row& r : rows) {
    std::string file = dir / (std::string(r.name) + ".toml");
    WriteFile(file, r.text, r.mode);
    std::string err = ErrorOf(file);
    EXPECT_NE(err.find(file), std::string::npos) << r.name << ": " << err;
    EXPECT_NE(err.find(r.expect), std::string::npos) << r.name << ": " << err;
  }
  EXPECT_NE(ErrorOf(dir.Path()).find("is a folder"), std::string::npos) << ErrorOf(dir.Path());
  // Without secrets a readable file is fine.
  WriteFile(dir / "open.toml",
            "[defaults]\ndevice = \"sw1\"\n[store]\nmachine = "
            "\"postgresql://ops@db1:5433/larkspan?sslmode=require\"\n",
            0644);
  EXPECT_EQ(LoadConfig(dir / "open.toml").sDefaultDevice, "sw1");
  EXPECT_EQ(LoadConfig(dir / "open.toml").sMachineStore,
            "postgresql://ops@db1:5433/larkspan?sslmode=require");
}

// A private key others may read or write is refused as a configuration file holding a
// secret is, whether the file or the environment names it.
TEST_F(ConfigTest, RefusesAnIdentityFileOthersMayOpen) {
  const std::string key = dir / "id_ed25519";
  WriteFile(dir / "ssh.toml", "[ssh]\nidentity_file = \"" + key + "\"\n", 0600);
  WriteFile(dir / "empty.toml", "", 0600);  // the environment alone names the key
  struct Row {
    unsigned mode;
    const char* expect;  // "": taken
  } rows[] = {{0600, ""},
              {0400, ""},
              {0644, "can be read by group or others"},
              {0640, "can be read by group or others"},
              {0604, "can be read by group or others"},
              {0620, "can be written by group or others"},
              {0602, "can be written by group or others"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode);
    WriteFile(key, "-----BEGIN OPENSSH PRIVATE KEY-----\n", r.mode);
    chmod(key.c_str(), r.mode);
    for (const bool bEnv : {false, true}) {
      if (bEnv) setenv("LARKSPAN_SSH_IDENTITY", key.c_str(), 1);
      const std::string err = ErrorOf(bEnv ? dir / "empty.toml" : dir / "ssh.toml");
      unsetenv("LARKSPAN_SSH_IDENTITY");
      if (!*r.expect) {
        EXPECT_EQ(err, "");
        continue;
      }
      EXPECT_NE(err.find(r.expect), std::string::npos) << err;
      EXPECT_NE(err.find(key + " (ssh.identity_file)"), std::string::npos) << err;
      EXPECT_NE(err.find("chmod 600 " + key), std::string::npos) << err;
    }
  }
  // A file that is not there is the link's to report, when it is used.
  std::remove(key.c_str());
  EXPECT_EQ(LoadConfig(dir / "ssh.toml").Ssh.sIdentityFile, key);
}

TEST_F(ConfigTest, EnvironmentWinsOverTheFile) {
  WriteFile(dir / "l.toml", "[defaults]\ndevice = \"file\"\nuser = \"fileuser\"\n", 0600);
  setenv("LARKSPAN_CONFIG", (dir / "l.toml").c_str(), 1);
  setenv("LARKSPAN_DEFAULT_DEVICE", "env", 1);
  setenv("LARKSPAN_SCRAMBLE_KEY", "3, 4,5", 1);
  setenv("LARKSPAN_READ_TIMEOUT_MS", "250", 1);
  setenv("LARKSPAN_METRICS_LISTEN", "127.0.0.1:0", 1);
  Platform::tConfig c = LoadConfig();
  EXPECT_EQ(c.sMetricsListen, "127.0.0.1:0");
  EXPECT_EQ(c.sDefaultDevice, "env");
  EXPECT_EQ(c.sDefaultUser, "fileuser");
  ASSERT_TRUE(c.ScrambleKey.has_value());
  EXPECT_EQ((*c.ScrambleKey)[0], 3);
  EXPECT_EQ((*c.ScrambleKey)[2], 5);
  EXPECT_EQ(c.iReadTimeoutMs, 250);
  setenv("LARKSPAN_SCRAMBLE_KEY", "1,2", 1);
  EXPECT_THROW(LoadConfig(), LarkspanLib::EConfigError);
  setenv("LARKSPAN_SCRAMBLE_KEY", "1,2,3", 1);
  setenv("LARKSPAN_DEVICE_TRANSPORT", "ssh", 1);
  setenv("LARKSPAN_SSH_HOST_KEY_POLICY", "accept-new", 1);
  c = LoadConfig();
  EXPECT_EQ(c.DefaultTransport, Platform::tTransport::tpSsh);
  EXPECT_EQ(c.Ssh.HostKeyPolicy, Platform::tHostKeyPolicy::hkAcceptNew);
  setenv("LARKSPAN_DEVICE_TRANSPORT", "SSH", 1);
  EXPECT_THROW(LoadConfig(), LarkspanLib::EConfigError);
  setenv("LARKSPAN_DEVICE_TRANSPORT", "ssh", 1);
  setenv("LARKSPAN_SSH_LEGACY_ALGORITHMS", "true", 1);
  setenv("LARKSPAN_SSH_CONFIG", "/etc/larkspan/ssh_config", 1);
  c = LoadConfig();
  EXPECT_TRUE(c.Ssh.bLegacyAlgorithms);
  EXPECT_EQ(c.Ssh.sConfigFile, "/etc/larkspan/ssh_config");
  setenv("LARKSPAN_SSH_LEGACY_ALGORITHMS", "yes", 1);
  EXPECT_THROW(LoadConfig(), LarkspanLib::EConfigError);
}

// The help texts come from the key table: each key with its variable, range and default,
// the defaults being those a configuration starts with.
TEST_F(ConfigTest, HelpTextsComeFromTheKeyTable) {
  const char* const names[] = {"device.read_timeout_ms", "scrambler.key", "store.user"};
  EXPECT_EQ(
      Platform::ConfigKeysHelp(names, "> "),
      "> device.read_timeout_ms  $LARKSPAN_READ_TIMEOUT_MS\n"
      ">     bound of every wait on a device, in milliseconds; 1 to 3600000, default " +
          std::to_string(Platform::tConfig{}.iReadTimeoutMs) +
          "\n"
          "> scrambler.key  $LARKSPAN_SCRAMBLE_KEY  (secret)\n"
          ">     key of the stored password, [multiplier, addend, start_key] (\"m,a,s\" in the environment)\n"
          "> store.user  $LARKSPAN_USER_STORE\n"
          ">     the HKEY_CURRENT_USER store: a file, or postgresql://[USER@]HOST[:PORT]/DBNAME[?PARAMS]; "
          "default "
          "~/.local/share/larkspan/user.db\n");
  const std::string all = Platform::ConfigKeysHelp();
  for (const Platform::tConfigKey& k : Platform::ConfigKeys())
    EXPECT_NE(all.find(std::string("  ") + k.sName + "  $" + k.sEnv), std::string::npos) << k.sName;
}

// A file named by --config must be there: a misspelt name would otherwise leave every
// setting at its default without a word.
TEST_F(ConfigTest, AnExplicitFileMustExist) {
  try {
    LoadConfig(dir / "nosuch.toml");
    FAIL() << "a missing explicit file was taken";
  } catch (const LarkspanLib::EConfigError& e) {
    EXPECT_EQ(std::string(e.what()), dir / "nosuch.toml" + " does not exist (named by --config)");
  }
}

// Each key's value in effect with where it came from: the file and its line, the
// environment variable, or the default; a secret only as set or not.
TEST_F(ConfigTest, EffectiveConfigNamesEachValuesOrigin) {
  WriteFile(dir / "e.toml", "[device]\nread_timeout_ms = 1500\nenable_password = \"en\"\n", 0600);
  TestSupport::ScopedEnv env("LARKSPAN_DEFAULT_USER", "ops");
  const std::string text = Platform::EffectiveConfigText(LoadConfig(dir / "e.toml"));
  for (const std::string& line : {"device.read_timeout_ms = 1500    # " + dir / "e.toml" + ":2\n",
                                  "device.enable_password = ********    # " + dir / "e.toml" + ":3\n",
                                  std::string("defaults.user = \"ops\"    # $LARKSPAN_DEFAULT_USER\n"),
                                  std::string("defaults.password = (not set)    # default\n"),
                                  std::string("sampler.interval_seconds = 60    # default\n")})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  EXPECT_EQ(text.find("en\""), std::string::npos) << text;
}
