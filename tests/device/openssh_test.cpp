// The SSH link, the login and the parse against a real OpenSSH server (Debian's sshd),
// started here on a free loopback port with a configuration of its own: host keys made by
// ssh-keygen, a login by public key as the user the test runs as, and a forced command that
// stands in for a switch's command line on the pseudo-terminal. The simulated switch shares
// its SSH library with the link; this server does not, so a fault of that library on both
// ends cannot hide. Runs as root (CI) and as any other user.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "device/cisco.h"
#include "device_fixture.h"
#include "platform/ssh_config.h"

using namespace DeviceTest;
using TestSupport::Sh;

namespace {

// The switch's command line: an exec banner (the file exec_banner, if any), "sw1>", "en"
// with its password to "sw1#", "show int ..." answered from the file show_int; each line
// received is written to the file received (the enable password as "(enable password)").
const char* const kSwitchScript = R"(#!/bin/sh
dir=$(dirname "$0")
stty -icrnl
[ -f "$dir/exec_banner" ] && cat "$dir/exec_banner"
mode='>'
printf 'sw1%s' "$mode"
while IFS= read -r line; do
  line=$(printf '%s' "$line" | tr -d '\r')
  printf '%s\n' "$line" >> "$dir/received"
  case "$line" in
    en) stty -echo; printf 'Password: '; IFS= read -r pw; stty echo
        printf '(enable password)\n' >> "$dir/received"; printf '\r\n'; mode='#' ;;
    "show int"*) cat "$dir/show_int" ;;
    exit) exit 0 ;;
  esac
  printf 'sw1%s' "$mode"
done
)";

const char* const kShowInt =
    "GigabitEthernet5/34 is up, line protocol is up (connected)\n"
    "  Description: uplink to core\n"
    "     reliability 255/255, txload 1/255, rxload 1/255\n"
    "  Full-duplex, 1000Mb/s, media type is 10/100/1000BaseTX\n"
    "  30 second input rate 8000 bits/sec, 2 packets/sec\n"
    "  30 second output rate 16000 bits/sec, 3 packets/sec\n"
    "     2000 packets input, 1000000 bytes, 0 no buffer\n"
    "     4000 packets output, 2000000 bytes, 0 underruns\n";

const char* const kBoxBanner =
    "########################################\n"
    "#  Authorised access only -> NOC  #\n"
    "########################################\n";

std::string UserName() {
  const passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "root";
}

// Why sshd, run as this user, cannot give a login its terminal; "" when it can. As any user
// but root, sshd hands the terminal over only when it already belongs to the group "tty",
// as /dev/pts mounted with gid=5 makes every new one; a machine whose /dev/pts is mounted
// without it (some containers) leaves sshd no way but to end the session.
std::string WhyNoTerminal() {
  if (geteuid() == 0) return "";
  const group* tty = getgrnam("tty");
  const int fd = posix_openpt(O_RDWR | O_NOCTTY);
  if (fd < 0) return "no pseudo-terminal can be opened";
  struct stat st {};
  const char* name = grantpt(fd) == 0 && unlockpt(fd) == 0 ? ptsname(fd) : nullptr;
  const bool ok = name && ::stat(name, &st) == 0 && (!tty || st.st_gid == tty->gr_gid);
  ::close(fd);
  return ok ? ""
            : "new terminals of /dev/pts are not in the group tty (devpts without gid=5): sshd run as a "
              "user other than root cannot give a login its terminal here";
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Host keys (Ed25519 and RSA) and the client's key, made once for every server of the run.
struct tKeys {
  TestSupport::TempFolder dir;
  tKeys() {
    for (const char* type : {"ed25519", "rsa"}) {
      const auto run = TestSupport::RunShell(
          "ssh-keygen -q -t " + std::string(type) + " -N '' -f " + Sh(dir / (std::string("host_") + type)),
          dir, "", true);
      if (run.iExit != 0) throw std::runtime_error("ssh-keygen failed: " + run.sOut);
    }
    TestSupport::MakeSshKey(dir / "id");
  }
};

const tKeys& Keys() {
  static const tKeys keys;
  return keys;
}

// One sshd serving the switch's command line; stopped at destruction.
class OpenSshSwitch {
 public:
  // `extra`: lines added to the server's configuration (its algorithms, a Banner).
  explicit OpenSshSwitch(const std::string& extra = "", const std::string& execBanner = "") {
    if (geteuid() == 0) ::mkdir("/run/sshd", 0755);  // the privilege separation folder
    const tKeys& keys = Keys();
    TestSupport::WriteFile(dir / "switch.sh", kSwitchScript, 0755);
    TestSupport::WriteFile(dir / "show_int", kShowInt);
    if (!execBanner.empty()) TestSupport::WriteFile(dir / "exec_banner", execBanner);
    TestSupport::WriteFile(dir / "authorized_keys", TestSupport::ReadFile(keys.dir / "id.pub"));
    // A port found free may be taken before sshd listens on it: then another one.
    for (int attempt = 0; attempt < 3 && !bReady; ++attempt) {
      iPort = FreePort();
      TestSupport::WriteFile(dir / "sshd_config",
                             "Port " + std::to_string(iPort) +
                                 "\nListenAddress 127.0.0.1\n"
                                 "HostKey " +
                                 keys.dir / "host_ed25519" + "\nHostKey " + keys.dir / "host_rsa" +
                                 "\nPidFile none\nUsePAM no\nStrictModes no\n"
                                 "AuthorizedKeysFile " +
                                 dir / "authorized_keys" +
                                 "\nPubkeyAuthentication yes\nPasswordAuthentication no\n"
                                 "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                                 "PrintMotd no\nPrintLastLog no\nForceCommand /bin/sh " +
                                 dir / "switch.sh" + "\n" + extra);
      sshd = std::make_unique<TestSupport::ChildProgram>(
          "/usr/sbin/sshd", std::vector<std::string>{"-D", "-e", "-f", dir / "sshd_config"},
          dir / "sshd.log");
      bReady = sshd->Started() && TestSupport::WaitUntil([&] { return sshd->Ended() || Accepts(iPort); }) &&
               !sshd->Ended();
    }
  }

  bool Ready() const { return bReady; }
  std::string Log() const { return TestSupport::ReadFile(dir / "sshd.log"); }
  int Port() const { return iPort; }
  std::string Where() const { return "127.0.0.1:" + std::to_string(iPort); }
  std::string Address() const { return "ssh://" + Where(); }
  // The known-hosts line of one of the server's host keys ("ed25519" or "rsa").
  std::string KnownHostsLine(const std::string& type) const {
    return "[127.0.0.1]:" + std::to_string(iPort) + " " +
           TestSupport::ReadFile(Keys().dir / ("host_" + type + ".pub"));
  }
  // The lines the switch's command line received.
  std::string Received() const { return TestSupport::ReadFile(dir / "received"); }

  TestSupport::TempFolder dir;

 private:
  int iPort = 0;
  bool bReady = false;
  std::unique_ptr<TestSupport::ChildProgram> sshd;
};

// A platform whose SSH links log in with the client key and check host keys against
// known_hosts of its folder; SHA-1 warnings go to its recording event log.
struct SshPlatform : PlatformFixture {
  SshPlatform() {
    p.Ssh.sIdentityFile = Keys().dir / "id";
    p.Ssh.OnSha1 = Platform::Sha1Journal(tp.events);
  }
  const std::string& KnownHosts() const { return p.Ssh.sKnownHostsFile; }
};

// Logs in over a new link and reads the interface; the login's result.
int LoginAndRead(Platform::tPlatform& p, const OpenSshSwitch& sw, Cisco::tIntfAttributes& attrs) {
  auto link = Platform::NewDeviceLink(sw.Address(), Platform::LinkBoundsOf(p));
  link->OpenLink(5000);
  Cisco::tLoginTrace trace;
  const int rc = Cisco::LoginToDevice(p, *link, UserName(), "", &trace);
  if (rc > 0) Cisco::GetInterfaceAttributes(*link, "gi5/34", attrs);
  EXPECT_EQ(trace.sTrace, "");
  return rc;
}

TEST(OpenSsh, DefaultAlgorithmsWithAKnownHostsFileFromSshKeyscan) {
  if (const std::string why = WhyNoTerminal(); !why.empty()) GTEST_SKIP() << why;
  OpenSshSwitch sw;
  ASSERT_TRUE(sw.Ready()) << sw.Log();
  SshPlatform f;
  const auto scan = TestSupport::RunShell(
      "ssh-keyscan -H -p " + std::to_string(sw.Port()) + " 127.0.0.1 > " + Sh(f.KnownHosts()), sw.dir);
  ASSERT_EQ(scan.iExit, 0) << scan.sErr;
  ASSERT_NE(TestSupport::ReadFile(f.KnownHosts()).find("|1|"), std::string::npos) << "hashed entries";

  Cisco::tIntfAttributes attrs;
  ASSERT_EQ(LoginAndRead(f.p, sw, attrs), 4) << sw.Log();
  EXPECT_TRUE(attrs.bValid) << attrs.sTrace;
  EXPECT_EQ(attrs.sDescription, "uplink to core");
  EXPECT_EQ(attrs.iBytesIn, 1000000);
  EXPECT_EQ(attrs.iBytesOut, 2000000);
  EXPECT_EQ(attrs.iInputRate, 8000);
  EXPECT_EQ(attrs.sRateInterval, "30 second");
  EXPECT_EQ(sw.Received(), "en\n(enable password)\nterminal length 500\nshow int gi5/34\n");
  EXPECT_TRUE(f.tp.events.Events.empty()) << "no SHA-1 in a modern link";
}

// A key other than the one recorded is refused, and an OpenSSH client configuration that
// tells ssh to check no key changes nothing of that.
TEST(OpenSsh, AChangedHostKeyIsRefusedWhateverTheSshConfigSays) {
  OpenSshSwitch sw;
  ASSERT_TRUE(sw.Ready()) << sw.Log();
  SshPlatform f;
  TestSupport::MakeSshKey(sw.dir / "other");
  TestSupport::WriteFile(f.KnownHosts(), "[127.0.0.1]:" + std::to_string(sw.Port()) + " " +
                                             TestSupport::ReadFile(sw.dir / "other.pub"));
  f.p.Ssh.sConfigFile = sw.dir / "ssh_config";
  TestSupport::WriteFile(f.p.Ssh.sConfigFile,
                         "Host *\n  StrictHostKeyChecking no\n  UserKnownHostsFile /dev/null\n"
                         "  GlobalKnownHostsFile /dev/null\n  ProxyCommand nc %h %p\n"
                         "  PermitLocalCommand yes\n  LocalCommand touch " +
                             sw.dir / "ran" + "\n");
  f.p.Ssh.HostKeyPolicy = Platform::tHostKeyPolicy::hkAcceptNew;

  auto link = Platform::NewDeviceLink(sw.Address(), Platform::LinkBoundsOf(f.p));
  try {
    link->OpenLink(5000);
    FAIL() << "a changed key was taken";
  } catch (const Platform::EHostKeyRefused& e) {
    EXPECT_NE(std::string(e.what()).find("has changed"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(link->IsConnected());
  EXPECT_EQ(sw.Received(), "");
  EXPECT_EQ(TestSupport::ReadFile(sw.dir / "ran"), "");
}

// Servers that offer only older algorithms, one kind at a time: refused by default with a
// message that names the offer and the two settings; reached with ssh.legacy_algorithms and
// with a Host block of the OpenSSH client configuration ("+" form); each device that uses
// SHA-1 named once in the journal.
TEST(OpenSsh, OlderAlgorithmsAreOffByDefaultAndAllowedTwoWays) {
  if (const std::string why = WhyNoTerminal(); !why.empty()) GTEST_SKIP() << why;
  struct tServer {
    const char* sName;
    std::string sConfig;    // the server's algorithms
    std::string sNamed;     // what the refusal names
    std::string sHostLine;  // the Host block's line that allows it
    std::string sSha1;      // what the journal names ("": no SHA-1)
  } servers[] = {
      {"SHA-1 key exchange", "KexAlgorithms diffie-hellman-group14-sha1\n",
       "key exchange methods diffie-hellman-group14-sha1", "KexAlgorithms +diffie-hellman-group14-sha1",
       "key exchange diffie-hellman-group14-sha1"},
      {"group1 key exchange", "KexAlgorithms diffie-hellman-group1-sha1\n",
       "key exchange methods diffie-hellman-group1-sha1", "KexAlgorithms=+diffie-hellman-group1-sha1",
       "key exchange diffie-hellman-group1-sha1"},
      {"ssh-rsa host key", "HostKeyAlgorithms ssh-rsa\n", "host key algorithms ssh-rsa",
       "HostKeyAlgorithms +ssh-rsa", "host key ssh-rsa"},
      {"CBC cipher", "Ciphers aes128-cbc\n", "ciphers aes128-cbc", "Ciphers +aes*-cbc", ""},
      // A cipher with a MAC of its own would leave the MACs unused.
      {"hmac-sha1", "Ciphers aes128-ctr\nMACs hmac-sha1\n", "MACs hmac-sha1", "MACs +hmac-sha1",
       "MAC hmac-sha1"},
      {"all of them",
       "KexAlgorithms diffie-hellman-group-exchange-sha1\nHostKeyAlgorithms ssh-rsa\n"
       "Ciphers 3des-cbc\nMACs hmac-sha1\n",
       "key exchange methods diffie-hellman-group-exchange-sha1",
       "KexAlgorithms +diffie-hellman-group-exchange-sha1\n  HostKeyAlgorithms +ssh-rsa\n  Ciphers "
       "+3des-cbc\n"
       "  MACs +hmac-sha1",
       "key exchange diffie-hellman-group-exchange-sha1, host key ssh-rsa, MAC hmac-sha1"},
  };
  for (const tServer& s : servers) {
    SCOPED_TRACE(s.sName);
    OpenSshSwitch sw(s.sConfig);
    ASSERT_TRUE(sw.Ready()) << sw.Log();
    SshPlatform f;
    TestSupport::WriteFile(f.KnownHosts(), sw.KnownHostsLine("ed25519") + sw.KnownHostsLine("rsa"));
    f.p.Ssh.sConfigFile = sw.dir / "ssh_config";
    Cisco::tIntfAttributes attrs;

    // By default: refused, naming the offer and both settings; nothing reached the switch.
    try {
      LoginAndRead(f.p, sw, attrs);
      ADD_FAILURE() << "an older algorithm was taken by default";
    } catch (const Platform::ELinkError& e) {
      const std::string text = e.what();
      for (const std::string& part :
           {"Key exchange with " + sw.Where() + " failed: the device offers only the " + s.sNamed,
            std::string("ssh.legacy_algorithms = true"), std::string("LARKSPAN_SSH_LEGACY_ALGORITHMS"),
            std::string("ssh.config_file"), f.p.Ssh.sConfigFile})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    // A Host block for another device allows nothing here.
    TestSupport::WriteFile(f.p.Ssh.sConfigFile, "Host sw9 10.*\n  " + s.sHostLine + "\n");
    EXPECT_THROW(LoginAndRead(f.p, sw, attrs), Platform::ELinkError);
    EXPECT_EQ(sw.Received(), "");

    // Per device: a Host block that names it.
    TestSupport::WriteFile(f.p.Ssh.sConfigFile,
                           "# the old switches\nHost sw9 127.0.0.1\n  " + s.sHostLine +
                               "\n\nHost *\n  KexAlgorithms -diffie-hellman-group14-sha1\n");
    ASSERT_EQ(LoginAndRead(f.p, sw, attrs), 4) << sw.Log();
    EXPECT_TRUE(attrs.bValid) << attrs.sTrace;

    // For every device: ssh.legacy_algorithms, without the configuration file.
    f.p.Ssh.sConfigFile.clear();
    f.p.Ssh.bLegacyAlgorithms = true;
    attrs = {};
    ASSERT_EQ(LoginAndRead(f.p, sw, attrs), 4) << sw.Log();
    EXPECT_TRUE(attrs.bValid) << attrs.sTrace;

    // Three links, one warning naming the device and what of SHA-1 it uses.
    if (s.sSha1.empty()) {
      EXPECT_TRUE(f.tp.events.Events.empty());
    } else {
      ASSERT_EQ(f.tp.events.Events.size(), 1u);
      const auto& e = f.tp.events.Events[0];
      EXPECT_EQ(e.wType, Platform::kEventWarning);
      EXPECT_EQ(e.iId, Platform::kEventSshSha1);
      EXPECT_NE(e.sText.find("The SSH link to " + sw.Where() + " uses SHA-1 (" + s.sSha1 + ")"),
                std::string::npos)
          << e.sText;
    }
  }
}

// Banners of "#" lines before the login (sshd's Banner) and after it (the command line's
// own): the login still finds the user-mode prompt and enables.
TEST(OpenSsh, BannersBeforeAndAfterTheLogin) {
  if (const std::string why = WhyNoTerminal(); !why.empty()) GTEST_SKIP() << why;
  TestSupport::WriteFile(Keys().dir / "banner", kBoxBanner);
  OpenSshSwitch sw("Banner " + Keys().dir / "banner\n", std::string(kBoxBanner) + "# NOC#1 -> ext 0100 #\n");
  ASSERT_TRUE(sw.Ready()) << sw.Log();
  SshPlatform f;
  TestSupport::WriteFile(f.KnownHosts(), sw.KnownHostsLine("ed25519"));

  Cisco::tIntfAttributes attrs;
  ASSERT_EQ(LoginAndRead(f.p, sw, attrs), 4) << sw.Log();
  EXPECT_TRUE(attrs.bValid) << attrs.sTrace;
  EXPECT_EQ(sw.Received(), "en\n(enable password)\nterminal length 500\nshow int gi5/34\n");
}

}  // namespace
