// A fleet of simulated switches in one process: each switch's own login, interfaces and
// faults, and what each counts of its sessions, over telnet and SSH; the program's fleet.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "../device/device_fixture.h"
#include "device/cisco.h"

using namespace DeviceTest;

namespace {

// Four switches with two interfaces each: switch n logs in as u{n}/p{n} at "sw{n}>";
// switch 2 stalls at "show", switch 3 refuses connections.
SimDevice::tFleetConfig SmallFleet(const TestSupport::TempFolder& dir) {
  SimDevice::tFleetConfig f;
  f.iSwitches = 4;
  f.iInterfacesPerSwitch = 2;
  f.Template.sHostname = "sw{n}";
  f.Template.sUser = "u{n}";
  f.Template.sPassword = "p{n}";
  f.Template.sEnablePassword = "letmein";
  f.Template.sHostKeyFile = dir / "host_key";
  f.iSshPort = 0;
  f.Stall = {2};
  f.Refuse = {3};
  return f;
}

// Logs in over telnet as user/password; the link, at the prompt.
std::unique_ptr<Platform::DeviceLink> LogIn(const SimDevice::Server& sw, const std::string& user,
                                            const std::string& password) {
  auto link = OpenTo(sw);
  link->WaitForText("Username: ");
  link->SendLine(user);
  link->WaitForText("Password: ");
  link->SendLine(password);
  link->WaitForText(">");
  return link;
}

TEST(SimFleet, PicksAShareOfTheSwitchesEvenly) {
  struct Row {
    int switches;
    double share;
    std::vector<int> picked;
  } rows[] = {
      {4, 0.5, {2, 4}}, {3, 0, {}}, {3, 1, {1, 2, 3}}, {10, 0.25, {4, 8}}, {1, 0.05, {}},
  };
  for (const auto& row : rows) EXPECT_EQ(SimDevice::PickSwitches(row.switches, row.share), row.picked);
  const std::vector<int> fiveOfAHundred = SimDevice::PickSwitches(1000, 0.05);
  ASSERT_EQ(fiveOfAHundred.size(), 50u);
  EXPECT_EQ(fiveOfAHundred.front(), 20);
  EXPECT_EQ(fiveOfAHundred.back(), 1000);
}

TEST(SimFleet, NamesSwitchesByAShareOrByNumber) {
  struct Row {
    const char* text;
    bool valid;
    std::vector<int> picked;
  } rows[] = {
      {"", true, {}},       {"0.5", true, {2, 4}}, {"50%", true, {2, 4}}, {"3,1", true, {3, 1}},
      {"4", true, {4}},     {"5", false, {}},      {"0", false, {}},      {"1.5", false, {}},
      {"101%", false, {}},  {"3,", false, {}},     {"x", false, {}},      {"-1", false, {}},
      {"0.5,1", false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    std::vector<int> picked;
    EXPECT_EQ(SimDevice::PickSwitches(row.text, 4, picked), row.valid);
    EXPECT_EQ(picked, row.valid ? row.picked : std::vector<int>{});
  }
}

// A settings file with a [fleet] table: the fleet, with the rest of the file as every
// switch's settings; a mistake in the table names its key.
TEST(SimFleet, ReadsAFleetFile) {
  TestSupport::TempFolder dir;
  const std::string file = dir / "fleet.toml";
  TestSupport::WriteFile(file,
                         "user = \"ops\"\npassword = \"pw-{n}\"\n"
                         "[fleet]\nswitches = 40\ninterfaces_per_switch = 3\nstall = \"5%\"\n"
                         "refuse = \"7,9\"\nstall_at = \"connect\"\nloopback_from = \"127.0.1.1\"\n");
  SimDevice::tFleetConfig f = SimDevice::LoadFleetConfig(file);
  EXPECT_EQ(f.iSwitches, 40);
  EXPECT_EQ(f.iInterfacesPerSwitch, 3);
  EXPECT_EQ(f.Stall, (std::vector<int>{20, 40}));
  EXPECT_EQ(f.Refuse, (std::vector<int>{7, 9}));
  EXPECT_TRUE(f.Flood.empty());
  EXPECT_EQ(f.sStallAt, "connect");
  EXPECT_EQ(f.sFirstAddress, "127.0.1.1");
  EXPECT_EQ(f.Template.sHostname, "sw{n}");
  EXPECT_EQ(f.Template.sPassword, "pw-{n}");
  SimDevice::Fleet fleet(f);
  EXPECT_EQ(fleet.At(12).Config().sPassword, "pw-12");
  EXPECT_EQ(fleet.At(12).Config().Interfaces.size(), 3u);
  EXPECT_EQ(fleet.At(20).Config().Faults.sStallAt, "connect");
  EXPECT_TRUE(fleet.At(9).Config().Faults.bRefuse);

  for (const auto& [table, says] : std::vector<std::pair<std::string, std::string>>{
           {"switches = 0", "fleet.switches must be from 1"},
           {"switches = 4\nstall = \"6\"", "fleet.stall must be a share"},
           {"flood_at = \"later\"", "fleet.flood_at names no step"},
           {"swiches = 4", "fleet.swiches is not a setting"},
       }) {
    SCOPED_TRACE(table);
    TestSupport::WriteFile(file, "[fleet]\n" + table + "\n");
    try {
      SimDevice::LoadFleetConfig(file);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
    }
  }
}

TEST(SimFleet, EachSwitchHasItsOwnLoginInterfacesAndFaults) {
  TestSupport::TempFolder dir;
  SimDevice::Fleet fleet(SmallFleet(dir));
  fleet.Start();
  ASSERT_EQ(fleet.Size(), 4);
  EXPECT_NE(fleet.At(1).Port(), fleet.At(4).Port());

  auto link = LogIn(fleet.At(1), "u1", "p1");
  link->SendLine("terminal length 0");
  link->WaitForText("sw1>");
  link->SendLine("show interfaces gi0/2");
  const std::string reply = link->WaitForText("sw1>");
  EXPECT_NE(reply.find("GigabitEthernet0/2 is up"), std::string::npos) << reply;
  EXPECT_NE(reply.find("Description: port 2 of sw1"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("GigabitEthernet0/1 "), std::string::npos) << reply;

  // Another switch's password is refused.
  auto other = OpenTo(fleet.At(4));
  other->WaitForText("Username: ");
  other->SendLine("u1");
  other->WaitForText("Password: ");
  other->SendLine("p1");
  EXPECT_NE(other->WaitForText("Username: ").find("% Authentication failed"), std::string::npos);

  // Switch 2 logs in, then never answers "show".
  auto stalled = LogIn(fleet.At(2), "u2", "p2");
  stalled->SendLine("show interfaces");
  EXPECT_THROW(stalled->WaitForText("sw2>", kShortTimeoutMs), Platform::ELinkTimeout);

  // Switch 3 refuses, over telnet and SSH.
  EXPECT_THROW(OpenTo(fleet.At(3)), Platform::ELinkError);
  auto ssh = Platform::NewDeviceLink(fleet.At(3).SshAddress(), kReadTimeoutMs);
  EXPECT_THROW(ssh->OpenLink(5000), Platform::ELinkError);
  EXPECT_EQ(fleet.At(3).Connections(), 0);

  const std::string lines = fleet.ActivityLines();
  EXPECT_NE(lines.find("{\"switch\":2,\"hostname\":\"sw2\",\"telnet\":\"" + fleet.At(2).Address() +
                       "\",\"ssh\":\"" + fleet.At(2).SshHostPort() + "\",\"fault\":\"stall\","),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("\"switch\":3,\"hostname\":\"sw3\""), std::string::npos);
}

// Eight clients at once on one switch, each holding its session until all are logged in:
// the switch saw eight open at one time; then the counts of logins and command lines, and
// an SSH login counted on its own switch only.
TEST(SimFleet, CountsSessionsLoginsAndCommandsOfEachSwitch) {
  TestSupport::TempFolder dir;
  SimDevice::Fleet fleet(SmallFleet(dir));
  fleet.Start();
  constexpr int kClients = 8;
  std::atomic<int> loggedIn{0}, failed{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      try {
        auto link = LogIn(fleet.At(1), "u1", "p1");
        link->SendLine("terminal length 0");
        link->WaitForText("sw1>");
        ++loggedIn;
        if (!WaitUntil([&] { return loggedIn.load() == kClients; })) ++failed;
      } catch (const std::exception&) {
        ++failed;
      }
    });
  }
  for (auto& t : clients) t.join();
  ASSERT_EQ(failed.load(), 0);
  ASSERT_TRUE(WaitUntil([&] { return fleet.At(1).Activity().iSessionsOpen == 0; }));
  SimDevice::tActivity a = fleet.At(1).Activity();
  EXPECT_EQ(a.iConnections, kClients);
  EXPECT_EQ(a.iLogins, kClients);
  EXPECT_EQ(a.iMostSessionsOpen, kClients);
  EXPECT_EQ(a.iCommands, kClients);

  // A refused login is no login.
  {
    auto link = OpenTo(fleet.At(1));
    link->WaitForText("Username: ");
    link->SendLine("u1");
    link->WaitForText("Password: ");
    link->SendLine("wrong");
    link->WaitForText("Username: ");
  }
  ASSERT_TRUE(WaitUntil([&] { return fleet.At(1).Activity().iSessionsOpen == 0; }));
  EXPECT_EQ(fleet.At(1).Activity().iLogins, kClients);

  // Over SSH, on switch 4 with its own password.
  PlatformFixture f;
  TrustHost(f.p, fleet.At(4));
  auto ssh = OpenSsh(f.p, fleet.At(4));
  EXPECT_EQ(Cisco::LoginToDevice(f.p, *ssh, "u4", "p4"), Cisco::kLoggedIn);
  a = fleet.At(4).Activity();
  EXPECT_EQ(a.iLogins, 1);
  EXPECT_EQ(a.iSessionsOpen, 1);
  EXPECT_GE(a.iCommands, 1);  // at least "terminal length"
  EXPECT_EQ(fleet.At(4).SshLogins(), 1);
  EXPECT_EQ(fleet.At(1).Activity().iLogins, kClients);
  EXPECT_EQ(fleet.At(2).Activity().iConnections, 0);
}

// Switch n on the n-th loopback address from the first, all on one port.
TEST(SimFleet, ServesOnConsecutiveLoopbackAddresses) {
  TestSupport::TempFolder dir;
  SimDevice::tFleetConfig config = SmallFleet(dir);
  config.sFirstAddress = "127.0.0.2";
  config.iSshPort = -1;
  config.Stall.clear();
  config.Refuse.clear();
  // A port that was free a moment ago, for every address.
  SimDevice::Server probe;
  probe.Start();
  config.iPort = probe.Port();
  probe.Stop();
  SimDevice::Fleet fleet(config);
  fleet.Start();
  for (int n = 1; n <= fleet.Size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(fleet.At(n).Address(), "127.0.0." + std::to_string(n + 1) + ":" + std::to_string(config.iPort));
    const std::string name = "u" + std::to_string(n);
    LogIn(fleet.At(n), name, "p" + std::to_string(n));
  }
}

// The program's fleet: one line a switch, then the ready line; the stats file has a line a
// switch with what it saw.
TEST(SimFleet, TheProgramServesAFleetAndWritesItsActivity) {
  TestSupport::TempFolder dir;
  TestSupport::ChildProgram program(
      "simdevice/larkspan-simdevice",
      {"--switches", "3", "--interfaces-per-switch", "2", "--listen", "127.0.0.1:0", "--user", "u{n}",
       "--password", "p{n}", "--stall", "2", "--stats", dir / "stats.jsonl"},
      dir / "out.txt");
  ASSERT_TRUE(program.Started());
  ASSERT_TRUE(WaitUntil([&] {
    return TestSupport::ReadFile(dir / "out.txt").find("fleet listening: 3 switches\n") != std::string::npos;
  }));
  const std::string out = TestSupport::ReadFile(dir / "out.txt");
  const std::string prefix = "switch 3 sw3 telnet 127.0.0.1:";
  const size_t at = out.find(prefix);
  ASSERT_NE(at, std::string::npos) << out;
  const int port = std::stoi(out.substr(at + prefix.size()));
  auto link = Platform::NewDeviceLink("127.0.0.1:" + std::to_string(port), kReadTimeoutMs);
  link->OpenLink(5000);
  link->WaitForText("Username: ");
  link->SendLine("u3");
  link->WaitForText("Password: ");
  link->SendLine("p3");
  link->WaitForText("sw3>");
  EXPECT_TRUE(WaitUntil([&] {
    return TestSupport::ReadFile(dir / "stats.jsonl").find("\"switch\":3,\"hostname\":\"sw3\",") !=
               std::string::npos &&
           TestSupport::ReadFile(dir / "stats.jsonl")
                   .find(
                       "\"fault\":\"\",\"connections\":1,\"logins\":1,"
                       "\"sessions_open\":1,\"most_sessions_open\":1,") != std::string::npos;
  }));
  EXPECT_NE(TestSupport::ReadFile(dir / "stats.jsonl").find("\"switch\":2,\"hostname\":\"sw2\""),
            std::string::npos);
  program.Signal(SIGTERM);
  EXPECT_TRUE(WaitUntil([&] { return program.Ended(); }));
  EXPECT_EQ(program.ExitCode(), 0);
}

}  // namespace
