// SSH links against the simulated switch's SSH port on loopback: the device's host key
// checked against the known-hosts file under each policy, and trust-host's routine.
#include "platform/ssh_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/device_link.h"
#include "sim_switch.h"
#include "simdevice/simdevice.h"
#include "testsupport.h"

namespace {

using Platform::tHostKeyPolicy;
using Platform::tHostKeyTrust;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

constexpr int kOpenTimeoutMs = 5000;
constexpr int kReadTimeoutMs = 10000;  // generous enough for a sanitizer build

class SshLinkTest : public ::testing::Test {
 public:  // the rows of a table call its helpers
  void SetUp() override {
    SimDevice::tConfig c =
        TestSupport::SwitchConfig({.sEnablePassword = "", .bPrivileged = true, .Interfaces = {}});
    c.sHostKeyFile = dir / "host_key";
    device = std::make_unique<SimDevice::Server>(c);
    device->StartSsh();
    bounds.iReadTimeoutMs = kReadTimeoutMs;
    bounds.Ssh.sKnownHostsFile = KnownHosts();
  }

  std::string KnownHosts() const { return dir / "known_hosts"; }
  // The name the known-hosts file gives the device, "[127.0.0.1]:PORT".
  std::string HostName() const { return "[127.0.0.1]:" + std::to_string(device->SshPort()); }
  std::string Fingerprint() const { return TestSupport::SshFingerprint(dir / "host_key"); }

  // A line of the known-hosts file that records another key for the device, of `type`.
  std::string OtherKeyLine(const char* type = "ed25519") {
    TestSupport::TempFolder scratch;
    const std::string file = scratch / "key";
    const auto run = TestSupport::RunShell(
        std::string("ssh-keygen -q -t ") + type + " -N '' -f " + TestSupport::Sh(file), scratch, "", true);
    EXPECT_EQ(run.iExit, 0) << run.sOut;
    const std::string pub = ReadFile(file + ".pub");
    return HostName() + " " + pub.substr(0, pub.rfind(' ')) + "\n";
  }

  // The device's own key as a known-hosts line has it, "ssh-ed25519 AAAA..." (recorded by
  // trust-host in a file of its own).
  std::string DeviceKey() {
    TestSupport::TempFolder scratch;
    Platform::tLinkBounds b = bounds;
    b.Ssh.sKnownHostsFile = scratch / "known_hosts";
    Platform::TrustHostKey(device->SshAddress(), b, kOpenTimeoutMs, false);
    const std::string line = ReadFile(scratch / "known_hosts");
    return line.substr(line.find(' ') + 1, line.find('\n') - line.find(' ') - 1);
  }

  // Opens an SSH link to the device (`deviceText`: its address by default); the refusal's
  // text, "" when it opened.
  std::string Open(tHostKeyPolicy policy, std::string deviceText = "") {
    Platform::tLinkBounds b = bounds;
    b.Ssh.HostKeyPolicy = policy;
    auto link = Platform::NewDeviceLink(deviceText.empty() ? device->SshAddress() : deviceText, b);
    try {
      link->OpenLink(kOpenTimeoutMs);
    } catch (const Platform::EHostKeyRefused& e) {
      EXPECT_FALSE(link->IsConnected());
      return e.what();
    }
    EXPECT_TRUE(link->IsConnected());
    EXPECT_TRUE(link->LogsInItself());
    return "";
  }

  // Nothing went to the device after the key exchange: no login request, no line.
  void ExpectNothingSent() {
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return device->SessionsEnded() == device->Connections(); }));
    EXPECT_EQ(device->SshAuthRequests(), 0);
    EXPECT_TRUE(device->Received().empty());
  }

  TestSupport::TempFolder dir;
  std::unique_ptr<SimDevice::Server> device;
  Platform::tLinkBounds bounds;
};

TEST_F(SshLinkTest, HostKeysUnderEachPolicy) {
  struct Row {
    const char* name;
    std::function<std::string(SshLinkTest&)> knownHosts;  // the file before; nullptr: no file
    tHostKeyPolicy policy;
    const char* refusal;  // in the refusal's text; "": the link opens
    bool recorded;        // the file holds the device's key afterwards (else it is as it was)
  } rows[] = {
      {"unknown, strict: refused", nullptr, tHostKeyPolicy::hkStrict, "is not known", false},
      {"unknown beside another host's key, strict: refused",
       [](SshLinkTest&) { return std::string("[127.0.0.1]:1 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFUq\n"); },
       tHostKeyPolicy::hkStrict, "is not known", false},
      {"unknown, accept-new: recorded", nullptr, tHostKeyPolicy::hkAcceptNew, "", true},
      {"changed, strict: refused", [](SshLinkTest& t) { return t.OtherKeyLine(); }, tHostKeyPolicy::hkStrict,
       "has changed", false},
      {"changed, accept-new: refused", [](SshLinkTest& t) { return t.OtherKeyLine(); },
       tHostKeyPolicy::hkAcceptNew, "has changed", false},
      {"a key of another type recorded: refused", [](SshLinkTest& t) { return t.OtherKeyLine("ecdsa"); },
       tHostKeyPolicy::hkAcceptNew, "has changed", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();  // a device of its own, on a port of its own
    std::remove(KnownHosts().c_str());
    const std::string before = row.knownHosts ? row.knownHosts(*this) : "";
    if (row.knownHosts) WriteFile(KnownHosts(), before, 0600);

    const std::string refusal = Open(row.policy);

    if (*row.refusal) {
      EXPECT_NE(refusal.find(row.refusal), std::string::npos) << refusal;
      for (const std::string& part :
           {"127.0.0.1:" + std::to_string(device->SshPort()), std::string("ssh-ed25519 "), Fingerprint(),
            KnownHosts(), "larkspanctl trust-host --device " + device->SshAddress()})
        EXPECT_NE(refusal.find(part), std::string::npos) << part << " in: " << refusal;
      ExpectNothingSent();
    } else {
      EXPECT_EQ(refusal, "");
      // Known from now on, also under the strict policy.
      EXPECT_EQ(Open(tHostKeyPolicy::hkStrict), "");
    }
    const std::string after = ReadFile(KnownHosts());
    if (row.recorded) {
      EXPECT_EQ(after.rfind(HostName() + " ssh-ed25519 ", 0), 0u) << after;
      EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1);
      EXPECT_EQ(Platform::TrustHostKey(device->SshAddress(), bounds, kOpenTimeoutMs, false).Trust,
                tHostKeyTrust::htKnown);
    } else {
      EXPECT_EQ(after, before);
    }
    device.reset();
  }
}

// OpenSSH's hashed entries ("|1|salt|hash", ssh-keygen -H) name the device too.
TEST_F(SshLinkTest, AHashedEntryIsKnown) {
  ASSERT_EQ(Platform::TrustHostKey(device->SshAddress(), bounds, kOpenTimeoutMs, false).Trust,
            tHostKeyTrust::htRecorded);
  TestSupport::TempFolder scratch;
  const auto run =
      TestSupport::RunShell("ssh-keygen -H -f " + TestSupport::Sh(KnownHosts()), scratch, "", true);
  ASSERT_EQ(run.iExit, 0) << run.sOut;
  const std::string hashed = ReadFile(KnownHosts());
  ASSERT_EQ(hashed.rfind("|1|", 0), 0u) << hashed;
  EXPECT_EQ(hashed.find("127.0.0.1"), std::string::npos) << hashed;

  EXPECT_EQ(Open(tHostKeyPolicy::hkStrict), "");
  EXPECT_EQ(ReadFile(KnownHosts()), hashed);
}

// Lines as OpenSSH writes and reads them, each with the device's own key unless said: every
// line is read on its own, markers and negations are honoured, names match in any case.
TEST_F(SshLinkTest, KnownHostsLinesAsOpenSshReadsThem) {
  const std::string key = DeviceKey();
  const std::string port = std::to_string(device->SshPort());
  const std::string name = HostName();
  const std::string line = name + " " + key + "\n";
  const std::string capitals = "ssh://LOCALHOST:" + port;
  const auto hashed = [&](const std::string& text) {
    WriteFile(KnownHosts(), text, 0600);
    TestSupport::TempFolder scratch;
    EXPECT_EQ(
        TestSupport::RunShell("ssh-keygen -H -f " + TestSupport::Sh(KnownHosts()), scratch, "", true).iExit,
        0);
    return ReadFile(KnownHosts());
  };
  struct Row {
    const char* name;
    std::string knownHosts;
    tHostKeyPolicy policy;
    const char* refusal;  // in the refusal's text; "": the link opens
    std::string device = "";
  } rows[] = {
      {"a key that is not base64 before the device's line",
       "[127.0.0.1]:1 ssh-ed25519 AAAA%%%not-base64\n" + line, tHostKeyPolicy::hkStrict, ""},
      {"binary noise before the device's line", std::string("\x01\x7f\0\xff\xfe  junk\n\0\0\0\n", 16) + line,
       tHostKeyPolicy::hkStrict, ""},
      {"a line without a key before the device's line", name + " ssh-ed25519\n" + line,
       tHostKeyPolicy::hkStrict, ""},
      {"the device's key revoked", "@revoked * " + key + "\n" + line, tHostKeyPolicy::hkStrict,
       "is marked @revoked"},
      {"the device's key revoked, accept-new", "@revoked " + name + " " + key + "\n",
       tHostKeyPolicy::hkAcceptNew, "is marked @revoked"},
      {"a certificate authority for the device", "@cert-authority * " + key + "\n",
       tHostKeyPolicy::hkAcceptNew, "(@cert-authority) for the device, which is not supported"},
      {"the device negated in a wildcard line", "*,!" + name + " " + key + "\n", tHostKeyPolicy::hkStrict,
       "is not known"},
      {"the device negated, accept-new takes it as new", "!" + name + ",* " + key + "\n",
       tHostKeyPolicy::hkAcceptNew, ""},
      {"another host negated in a wildcard line", "*,![127.0.0.1]:1 " + key + "\n", tHostKeyPolicy::hkStrict,
       ""},
      {"the device in a list of names", "[127.0.0.1]:1," + name + " " + key + "\n", tHostKeyPolicy::hkStrict,
       ""},
      {"a name in capitals against a plain entry", "[localhost]:" + port + " " + key + "\n",
       tHostKeyPolicy::hkStrict, "", capitals},
      {"a name in capitals in the file", "[LocalHost]:" + port + " " + key + "\n", tHostKeyPolicy::hkStrict,
       "", capitals},
      {"a name in capitals against a hashed entry", hashed("[localhost]:" + port + " " + key + "\n"),
       tHostKeyPolicy::hkStrict, "", capitals},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(KnownHosts(), row.knownHosts, 0600);
    const std::string refusal = Open(row.policy, row.device);
    if (*row.refusal)
      EXPECT_NE(refusal.find(row.refusal), std::string::npos) << refusal;
    else
      EXPECT_EQ(refusal, "");
    if (*row.refusal) {
      EXPECT_EQ(ReadFile(KnownHosts()), row.knownHosts);
    }
  }
  // trust-host refuses a revoked key too, and records nothing.
  WriteFile(KnownHosts(), "@revoked * " + key + "\n", 0600);
  for (const bool replace : {false, true})
    EXPECT_THROW(Platform::TrustHostKey(device->SshAddress(), bounds, kOpenTimeoutMs, replace),
                 Platform::EHostKeyRefused);
  EXPECT_EQ(ReadFile(KnownHosts()), "@revoked * " + key + "\n");
}

// Sites with many devices have large files: a recorded key is found after 17 MiB of other
// hosts' lines, and a different key there is a changed one, not a new one.
TEST_F(SshLinkTest, AKnownHostsFileIsReadWholeWhateverItsSize) {
  std::string others;
  for (int i = 0; others.size() < 17u * 1024 * 1024; ++i)
    others +=
        "sw" + std::to_string(i) +
        ".example.net ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n";
  WriteFile(KnownHosts(), others + HostName() + " " + DeviceKey() + "\n", 0600);
  EXPECT_EQ(Open(tHostKeyPolicy::hkStrict), "");
  const std::string before = ReadFile(KnownHosts());
  EXPECT_EQ(Platform::TrustHostKey(device->SshAddress(), bounds, kOpenTimeoutMs, false).Trust,
            tHostKeyTrust::htKnown);
  EXPECT_EQ(ReadFile(KnownHosts()), before);

  WriteFile(KnownHosts(), others + OtherKeyLine(), 0600);
  EXPECT_NE(Open(tHostKeyPolicy::hkAcceptNew).find("has changed"), std::string::npos);
  ExpectNothingSent();
  EXPECT_EQ(ReadFile(KnownHosts()).size(), others.size() + OtherKeyLine().size());
}

// A file that cannot be read whole refuses the device, saying why; never "not recorded".
TEST_F(SshLinkTest, AKnownHostsFileThatCannotBeReadIsRefused) {
  std::filesystem::create_directory(KnownHosts());
  for (const tHostKeyPolicy policy : {tHostKeyPolicy::hkStrict, tHostKeyPolicy::hkAcceptNew}) {
    auto link = Platform::NewDeviceLink(device->SshAddress(), [&] {
      Platform::tLinkBounds b = bounds;
      b.Ssh.HostKeyPolicy = policy;
      return b;
    }());
    try {
      link->OpenLink(kOpenTimeoutMs);
      ADD_FAILURE() << "opened";
    } catch (const Platform::ELinkError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Cannot check the host key of 127.0.0.1:" + std::to_string(device->SshPort()) +
                    ": The known-hosts file " + KnownHosts() + " is a folder");
    }
    EXPECT_FALSE(link->IsConnected());
  }
  EXPECT_THROW(Platform::TrustHostKey(device->SshAddress(), bounds, kOpenTimeoutMs, false),
               Platform::ELinkError);
  ExpectNothingSent();
}

TEST_F(SshLinkTest, TrustHostRecordsOnceAndReplacesOnlyWhenAsked) {
  // Another host's line, a comment and another device's name in the device's line (as
  // OpenSSH writes "name,address") stay whatever happens to the device's own name.
  const std::string others = "# kept\nsw9.example.net ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFUq\n";
  const std::string oldKey = OtherKeyLine().substr(HostName().size());
  const std::string old = HostName() + ",[127.0.0.1]:24099" + oldKey;
  WriteFile(KnownHosts(), others + old, 0600);

  Platform::tHostKeyReport r = Platform::TrustHostKey(device->SshAddress(), bounds, kOpenTimeoutMs, false);
  EXPECT_EQ(r.Trust, tHostKeyTrust::htRefused);
  EXPECT_EQ(r.sWhere, "127.0.0.1:" + std::to_string(device->SshPort()));
  EXPECT_EQ(r.sKeyType, "ssh-ed25519");
  EXPECT_EQ(r.sFingerprint, Fingerprint());
  EXPECT_EQ(r.sKnownHostsFile, KnownHosts());
  EXPECT_EQ(ReadFile(KnownHosts()), others + old);

  r = Platform::TrustHostKey(device->SshAddress(), bounds, kOpenTimeoutMs, true);
  EXPECT_EQ(r.Trust, tHostKeyTrust::htReplaced);
  const std::string replaced = ReadFile(KnownHosts());
  EXPECT_EQ(replaced.rfind(others + "[127.0.0.1]:24099" + oldKey + HostName() + " ssh-ed25519 ", 0), 0u)
      << replaced;
  EXPECT_EQ(Open(tHostKeyPolicy::hkStrict), "");

  r = Platform::TrustHostKey(device->SshAddress(), bounds, kOpenTimeoutMs, true);
  EXPECT_EQ(r.Trust, tHostKeyTrust::htKnown);
  EXPECT_EQ(ReadFile(KnownHosts()), replaced);
  ExpectNothingSent();
}

// OpenSSH lower-cases a name before matching and hashing it: trust-host --replace of a
// device typed in capitals takes out its plain and its hashed lines.
TEST_F(SshLinkTest, TrustHostReplacesANameTypedInCapitals) {
  const std::string port = std::to_string(device->SshPort());
  const std::string old = OtherKeyLine().substr(HostName().size());  // " ssh-ed25519 KEY\n"
  for (const bool bHashed : {false, true}) {
    SCOPED_TRACE(bHashed ? "hashed" : "plain");
    WriteFile(KnownHosts(), "[localhost]:" + port + old, 0600);
    TestSupport::TempFolder scratch;
    if (bHashed) {
      ASSERT_EQ(
          TestSupport::RunShell("ssh-keygen -H -f " + TestSupport::Sh(KnownHosts()), scratch, "", true).iExit,
          0);
    }
    EXPECT_EQ(Platform::TrustHostKey("ssh://LOCALHOST:" + port, bounds, kOpenTimeoutMs, true).Trust,
              tHostKeyTrust::htReplaced);
    const std::string after = ReadFile(KnownHosts());
    EXPECT_EQ(after.find(old), std::string::npos) << after;
    EXPECT_EQ(after.find("|1|"), std::string::npos) << after;
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1) << after;
    EXPECT_EQ(after.rfind("[localhost]:" + port + " ssh-ed25519 ", 0), 0u) << after;
    EXPECT_EQ(Open(tHostKeyPolicy::hkStrict, "ssh://LOCALHOST:" + port), "");
  }
}

TEST_F(SshLinkTest, TrustHostMakesTheFileAndItsFolderPrivate) {
  bounds.Ssh.sKnownHostsFile = dir / "ssh/known_hosts";
  EXPECT_EQ(
      Platform::TrustHostKey("127.0.0.1:" + std::to_string(device->SshPort()), bounds, kOpenTimeoutMs, false)
          .Trust,
      tHostKeyTrust::htRecorded);
  struct stat file {
  }, folder{};
  ASSERT_EQ(stat((dir / "ssh/known_hosts").c_str(), &file), 0);
  ASSERT_EQ(stat((dir / "ssh").c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_THROW(Platform::TrustHostKey("telnet://127.0.0.1:23", bounds, kOpenTimeoutMs, false),
               Platform::ELinkError);
}

// The sampler opens a link per device and cycle for as long as it runs: every way a link
// ends gives its socket back, once.
TEST_F(SshLinkTest, EveryEndOfALinkFreesItsSocket) {
  const auto openFiles = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };
  ASSERT_EQ(Platform::TrustHostKey(device->SshAddress(), bounds, kOpenTimeoutMs, false).Trust,
            tHostKeyTrust::htRecorded);
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return device->SessionsEnded() == device->Connections(); }));
  const auto before = openFiles();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Open(tHostKeyPolicy::hkStrict), "");  // opened, then closed by the link's end
    auto link = Platform::NewDeviceLink(device->SshAddress(), bounds);
    link->OpenLink(kOpenTimeoutMs);
    EXPECT_TRUE(link->Authenticate("monitor", "secret"));
    link->CloseLink();
  }
  WriteFile(KnownHosts(), OtherKeyLine(), 0600);
  EXPECT_NE(Open(tHostKeyPolicy::hkStrict), "");  // refused after the key exchange
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return device->SessionsEnded() == device->Connections(); }));
  EXPECT_TRUE(TestSupport::WaitUntil([&] { return openFiles() == before; }))
      << openFiles() << " open, " << before << " before";
}

}  // namespace
