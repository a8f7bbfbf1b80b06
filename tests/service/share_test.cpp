// Several larkspan-srvc processes sharing one PostgreSQL store: every slot sampled once per
// cycle, no switch with two sessions at once, a killed sampler's devices taken over, a
// sampler that comes back given its share, groups kept apart.
//
// What each simulated switch is asked is the evidence: every "show int" it answers is
// recorded with its time, and the cycle it belongs to is the interval's grid window it falls
// in (a cycle polls right after its grid point, far from the window's end). Two readings of
// one interface in one window are a double sample, none is a missed one.
#include "service/share.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "history/key_values.h"
#include "history/layout.h"
#include "pg_cluster.h"
#include "platform/registry.h"
#include "sampler_fixture.h"

namespace {

using namespace SamplerTest;
using TestSupport::PgCluster;

constexpr int kInterval = 2;  // seconds
constexpr int kInterfaces = 5;

double UnixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
int64_t WindowOf(double unixTime) { return static_cast<int64_t>(std::floor(unixTime / kInterval)); }

// Sleeps until `offset` seconds into grid window w.
void SleepUntilWindow(int64_t w, double offset) {
  const double until = static_cast<double>(w * kInterval) + offset;
  for (double now = UnixNow(); now < until; now = UnixNow())
    std::this_thread::sleep_for(std::chrono::duration<double>(until - now));
}

// ":PORT " as a device key ends within a space-separated list of them. Built step by step:
// GCC 12 at -O3 warns (falsely) about the concatenation of the same parts.
std::string PortWord(int port) {
  std::string word = ":";
  word += std::to_string(port);
  word += ' ';
  return word;
}

std::string InterfaceName(int i) { return "GigabitEthernet1/0/" + std::to_string(i + 1); }

// Simulated switches, each with kInterfaces interfaces, that record what they are asked.
class Fleet {
 public:
  explicit Fleet(int switches, const std::string& host = "127.0.0.1") {
    for (int d = 0; d < switches; ++d) {
      std::vector<std::string> names;
      for (int i = 0; i < kInterfaces; ++i) names.push_back(InterfaceName(i));
      SimDevice::tConfig c = TestSupport::SwitchConfig({.sHostname = "sw" + std::to_string(d),
                                                        .sUser = kUser,
                                                        .sPassword = kPassword,
                                                        .sEnablePassword = kEnablePassword,
                                                        .Interfaces = names});
      for (int i = 0; i < kInterfaces; ++i) {
        c.Interfaces[static_cast<size_t>(i)].iBytesIn = 1000 * (d + 1) + i;
        c.Interfaces[static_cast<size_t>(i)].iBytesOut = 2000 * (d + 1) + i;
      }
      auto device = std::make_unique<SimDevice::Server>(c);
      device->SetLog([this, d](const std::string& line) { Log(d, line); });
      device->Start(host);
      Devices.push_back(std::move(device));
    }
  }

  // The slot of interface i of switch d.
  void Assign(int d, int i, int N) { SlotOf[{d, InterfaceName(i)}] = N; }

  // Slot -> window -> readings taken in it.
  std::map<int, std::map<int64_t, int>> Readings() {
    std::lock_guard<std::mutex> lock(m);
    std::map<int, std::map<int64_t, int>> per;
    for (const auto& [N, t] : Shows) ++per[N][WindowOf(t)];
    return per;
  }
  int MostSessionsAtOnce() {
    std::lock_guard<std::mutex> lock(m);
    return iMostOpen;
  }

  std::vector<std::unique_ptr<SimDevice::Server>> Devices;

 private:
  void Log(int d, const std::string& line) {
    const double now = UnixNow();
    std::lock_guard<std::mutex> lock(m);
    if (line.ends_with(" opened")) {
      iMostOpen = std::max(iMostOpen, ++Open[d]);
    } else if (line.ends_with(" closed")) {
      --Open[d];
    } else if (const size_t at = line.find(": show int "); at != std::string::npos) {
      const auto slot = SlotOf.find({d, line.substr(at + 11)});
      Shows.emplace_back(slot == SlotOf.end() ? -1 : slot->second, now);
    }
  }

  std::mutex m;
  std::map<std::pair<int, std::string>, int> SlotOf;
  std::map<int, int> Open;
  int iMostOpen = 0;
  std::vector<std::pair<int, double>> Shows;
};

class ShareTest : public ::testing::Test {
 protected:
  TestSupport::TempFolder tmp;
  std::string sUri;
  std::string sDatabase;
  std::unique_ptr<SamplerPlatform> sp;

  void SetUp() override {
    Settings::ResetGlobals();
    Settings::ScrambleKey = kKey;
    Settings::bScrambleKeySet = true;
    Settings::EnablePassword = kEnablePassword;
    PgCluster& pg = PgCluster::Shared();
    sDatabase = pg.NewDatabase();
    sUri = pg.Uri(sDatabase);
    sp = std::make_unique<SamplerPlatform>(sUri);
  }
  void TearDown() override { Settings::ResetGlobals(); }

  // Slots 1.. for every interface of switches first..last, in the group given.
  std::vector<int> SaveSlots(Fleet& fleet, int first, int last, const std::string& group, int& next) {
    std::vector<int> numbers;
    Platform::RegistryUpdate update(*sp->store);
    for (int d = first; d <= last; ++d)
      for (int i = 0; i < kInterfaces; ++i) {
        const int N = next++;
        Console::tEditBoxes boxes;
        boxes.sDevice = fleet.Devices[static_cast<size_t>(d)]->Address();
        boxes.sInterface = InterfaceName(i);
        boxes.sUser = kUser;
        boxes.sPassword = kPassword;
        boxes.sOutputPath = tmp.Path();
        Console::cmdSaveClick(sp->p, N, boxes);
        if (!group.empty()) {
          Platform::TRegistry reg(*sp->store);
          reg.OpenKey(History::InterfaceKey(N), true);
          reg.WriteString("Group", group);
        }
        fleet.Assign(d, i, N);
        numbers.push_back(N);
      }
    update.Commit();
    return numbers;
  }

  // The configuration of sampler `name`: the shared store, a 2 s interval, its group, its
  // journal in a file of its own.
  std::string Config(const std::string& name, const std::string& group = "") {
    const std::string file = tmp / (name + ".toml");
    TestSupport::WriteFile(
        file,
        "[store]\nmachine = \"" + sUri + "\"\nuser = \"" + tmp / "user.db" + "\"\n[scrambler]\nkey = [" +
            std::to_string(kKey.wMultiplier) + ", " + std::to_string(kKey.wAddend) + ", " +
            std::to_string(kKey.wStartKey) + "]\n[device]\nenable_password = \"" + kEnablePassword +
            "\"\nread_timeout_ms = 5000\n[sampler]\ninterval_seconds = " + std::to_string(kInterval) +
            "\ngroup = \"" + group + "\"\nspool_file = \"" + tmp / (name + ".spool") +
            "\"\n[journal]\nfile = \"" + tmp / (name + ".journal") + "\"\n",
        0600);
    return file;
  }

  std::unique_ptr<TestSupport::ChildProgram> StartSampler(const std::string& name,
                                                          const std::string& group = "") {
    auto child = std::make_unique<TestSupport::ChildProgram>(
        "service/larkspan-srvc", std::vector<std::string>{"--config", Config(name, group)},
        tmp / (name + ".out"));
    EXPECT_TRUE(child->Started());
    return child;
  }

  std::string Sql(const std::string& sql) { return PgCluster::Shared().Sql(sql, sDatabase); }

  // Every slot of `slots` read exactly once in each window from..to, except the slots of
  // `mayMiss`, read at most once; the failures named.
  static std::string CheckWindows(const std::map<int, std::map<int64_t, int>>& readings,
                                  const std::vector<int>& slots, int64_t from, int64_t to,
                                  const std::set<int>& mayMiss = {}) {
    std::string problems;
    for (const int N : slots)
      for (int64_t w = from; w <= to; ++w) {
        int count = 0;
        if (const auto s = readings.find(N); s != readings.end())
          if (const auto c = s->second.find(w); c != s->second.end()) count = c->second;
        if (count == 1 || (count == 0 && mayMiss.count(N))) continue;
        problems += "slot " + std::to_string(N) + " window +" + std::to_string(w - from) + ": " +
                    std::to_string(count) + " readings; ";
      }
    return problems;
  }

  // Slots read twice or more in one window, over the whole run.
  static std::string Doubles(const std::map<int, std::map<int64_t, int>>& readings) {
    std::string problems;
    for (const auto& [N, windows] : readings)
      for (const auto& [w, count] : windows)
        if (count > 1)
          problems += "slot " + std::to_string(N) + ": " + std::to_string(count) + " in one cycle; ";
    return problems;
  }

  std::string Output(const std::string& name) { return TestSupport::ReadFile(tmp / (name + ".out")); }

  // The samples stored for each slot, counted by the window of their time (the sampler's
  // local time of its poll, to the second).
  std::map<int, std::map<int64_t, int>> Stored(const std::vector<int>& slots) {
    std::map<int, std::map<int64_t, int>> per;
    auto store = Platform::RegistryStore::Open(sUri, Platform::tStoreAccess::saReadOnly);
    Platform::TRegistry reg(*store);
    for (const int N : slots) {
      if (!reg.OpenKey(History::InterfaceKey(N), false)) continue;
      for (const Platform::TRegistry::tSubkey& day : reg.GetSubkeys()) {
        std::tm date{};
        if (std::sscanf(day.sName.c_str(), "%4d-%2d-%2d", &date.tm_year, &date.tm_mon, &date.tm_mday) != 3)
          continue;
        date.tm_year -= 1900;
        date.tm_mon -= 1;
        date.tm_isdst = -1;
        Platform::TRegistry dayKey(*store);
        dayKey.OpenSubkey(day);
        const History::tNumberedValues samples =
            History::ReadNumberedValues(dayKey, History::tNumberForm::nfSample, {History::kTime});
        for (size_t i = 0; i < samples.Count(); ++i) {
          std::tm at = date;
          at.tm_sec = samples.Number(i) - 1;
          ++per[N][WindowOf(static_cast<double>(std::mktime(&at)))];
        }
      }
      reg.CloseKey();
    }
    return per;
  }
};

TEST_F(ShareTest, FourSamplersShareTheSlotsTakeOverAKilledOnesAndRebalance) {
  constexpr int kSwitches = 100;  // 500 slots, 125 for each of 4 samplers
  Fleet fleet(kSwitches);
  int next = 1;
  const std::vector<int> slots = SaveSlots(fleet, 0, kSwitches - 1, "", next);

  std::vector<std::unique_ptr<TestSupport::ChildProgram>> samplers;
  const int64_t start = WindowOf(UnixNow());
  for (int i = 0; i < 4; ++i) samplers.push_back(StartSampler("s" + std::to_string(i)));

  // From the second cycle on, every slot once per cycle.
  SleepUntilWindow(start + 5, 1.5);
  EXPECT_EQ(CheckWindows(fleet.Readings(), slots, start + 3, start + 5), "") << Output("s0");
  const std::string held =
      Sql("SELECT string_agg(s::text, ',' ORDER BY s) FROM (SELECT sum(slots) s FROM larkspan_leases GROUP "
          "BY holder) x");
  EXPECT_EQ(held, "125,125,125,125");

  // kill -9 of one sampler in the middle of a cycle's window, after its polls: its slots
  // miss at most the next cycle and are read again from the one after.
  const int64_t killed = WindowOf(UnixNow()) + 1;
  SleepUntilWindow(killed, 1.5);
  const std::string victimDevices =
      " " +
      Sql("SELECT string_agg(l.device, ' ') FROM larkspan_leases l JOIN larkspan_samplers s ON "
          "l.holder = s.id WHERE s.pid = " +
          std::to_string(samplers[0]->Pid())) +
      " ";
  samplers[0]->Signal(SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return samplers[0]->Ended(); }, 5000));
  std::set<int> victim;
  for (int d = 0; d < kSwitches; ++d)
    if (victimDevices.find(PortWord(fleet.Devices[static_cast<size_t>(d)]->Port())) != std::string::npos)
      for (int i = 0; i < kInterfaces; ++i) victim.insert(d * kInterfaces + i + 1);
  EXPECT_EQ(victim.size(), 125u) << victimDevices;
  SleepUntilWindow(killed + 3, 1.5);
  auto readings = fleet.Readings();
  EXPECT_EQ(CheckWindows(readings, slots, killed, killed), "");
  EXPECT_EQ(CheckWindows(readings, slots, killed + 1, killed + 1, victim), "");
  EXPECT_EQ(CheckWindows(readings, slots, killed + 2, killed + 3), "");

  // The sampler starts again, late in a window, so that its start-up runs past the grid
  // point: the others hand it its share without a gap and without a double.
  const int64_t back = WindowOf(UnixNow()) + 1;
  SleepUntilWindow(back, 1.8);
  samplers[0] = StartSampler("s0b");
  SleepUntilWindow(back + 3, 1.5);
  readings = fleet.Readings();
  EXPECT_EQ(CheckWindows(readings, slots, back, back + 3), "") << Output("s0b");
  EXPECT_EQ(Sql("SELECT string_agg(s::text, ',' ORDER BY s) FROM (SELECT sum(slots) s FROM larkspan_leases "
                "GROUP BY holder) x"),
            "125,125,125,125");

  EXPECT_EQ(Doubles(readings), "");
  EXPECT_EQ(fleet.MostSessionsAtOnce(), 1);

  // larkspanctl samplers: the four running ones and the killed one, lost.
  TestSupport::ChildProgram ctl("app/larkspanctl", {"--config", Config("ctl"), "samplers"}, tmp / "ctl.out");
  ASSERT_TRUE(WaitUntil([&] { return ctl.Ended(); }, 30000));
  const std::string listing = TestSupport::ReadFile(tmp / "ctl.out");
  EXPECT_EQ(ctl.ExitCode(), 0) << listing;
  EXPECT_NE(listing.find(": 4 running, 1 lost"), std::string::npos) << listing;
  EXPECT_NE(listing.find(std::to_string(samplers[1]->Pid())), std::string::npos) << listing;
  EXPECT_NE(listing.find("lost, last seen"), std::string::npos) << listing;
  EXPECT_EQ(listing.find(PgCluster::Shared().AdminPassword()), std::string::npos);

  // A sampler stopped with SIGTERM after its cycle lets go of its devices at once: the
  // others poll them from the next cycle, none missed.
  const int64_t stopped = WindowOf(UnixNow()) + 1;
  SleepUntilWindow(stopped, 1.5);
  samplers[1]->Signal(SIGTERM);
  ASSERT_TRUE(WaitUntil([&] { return samplers[1]->Ended(); }, 10000));
  EXPECT_EQ(samplers[1]->ExitCode(), 0);
  SleepUntilWindow(stopped + 2, 1.5);
  readings = fleet.Readings();
  EXPECT_EQ(CheckWindows(readings, slots, stopped, stopped + 2), "");
  EXPECT_EQ(Doubles(readings), "");
  EXPECT_EQ(Sql("SELECT count(DISTINCT holder) FROM larkspan_leases"), "3");

  // The database stopped for 20 s, ten cycles: the samplers keep polling the devices they
  // hold, spool what they cannot store and write it once the database is back. Every slot
  // is polled and stored once per cycle, before, during and after, and none twice.
  Sql("CHECKPOINT");  // the stop below is a crash
  const int64_t down = WindowOf(UnixNow()) + 1;
  SleepUntilWindow(down, 1.0);
  PgCluster::Shared().Stop();
  SleepUntilWindow(down + 10, 1.0);
  PgCluster::Shared().Start();
  SleepUntilWindow(down + 13, 1.5);
  readings = fleet.Readings();
  EXPECT_EQ(CheckWindows(readings, slots, down, down + 13), "");
  EXPECT_EQ(Doubles(readings), "");
  EXPECT_EQ(fleet.MostSessionsAtOnce(), 1);
  // The spools are written once each writer has connected again (the store's connect
  // time-out, 10 s) and the next cycle has begun; twice that for a loaded machine.
  constexpr int kSpoolsWrittenMs = 2 * (10000 + 1000 * kInterval);
  std::string stored;
  WaitUntil([&] { return (stored = CheckWindows(Stored(slots), slots, down, down + 12)).empty(); },
            kSpoolsWrittenMs, 1000);
  EXPECT_EQ(stored, "") << Output("s2");
  EXPECT_EQ(Sql("SELECT count(DISTINCT holder) FROM larkspan_leases"), "3");
  for (const char* name : {"s0b", "s2", "s3"}) {
    const std::string journal = TestSupport::ReadFile(tmp / (std::string(name) + ".journal"));
    EXPECT_NE(journal.find("The samplers' database cannot be used"), std::string::npos) << name;
    EXPECT_NE(journal.find("The samplers' database is back"), std::string::npos) << name;
  }
}

TEST_F(ShareTest, GroupsKeepTheirSlotsAndAnUnservedGroupIsNamedOnce) {
  Fleet fleet(13);
  int next = 1;
  const std::vector<int> east = SaveSlots(fleet, 0, 5, "east", next);
  const std::vector<int> west = SaveSlots(fleet, 6, 11, "west", next);
  const std::vector<int> north = SaveSlots(fleet, 12, 12, "north", next);

  std::vector<std::unique_ptr<TestSupport::ChildProgram>> samplers;
  const std::vector<std::string> names = {"e1", "e2", "w1", "w2"};
  const int64_t start = WindowOf(UnixNow());
  for (const std::string& name : names)
    samplers.push_back(StartSampler(name, name[0] == 'e' ? "east" : "west"));
  SleepUntilWindow(start + 5, 1.5);
  const auto readings = fleet.Readings();
  std::vector<int> served = east;
  served.insert(served.end(), west.begin(), west.end());
  EXPECT_EQ(CheckWindows(readings, served, start + 3, start + 5), "");
  for (const int N : north) EXPECT_FALSE(readings.count(N)) << "slot " << N;
  EXPECT_EQ(Doubles(readings), "");
  EXPECT_EQ(fleet.MostSessionsAtOnce(), 1);

  // Each sampler's output names only slots of its own group, and both of a group take part.
  for (const std::string& name : names) {
    const std::string out = Output(name);
    const std::vector<int>& own = name[0] == 'e' ? east : west;
    const std::vector<int>& other = name[0] == 'e' ? west : east;
    int mine = 0;
    for (const int N : own) mine += out.find("slot " + std::to_string(N) + " ") != std::string::npos ? 1 : 0;
    EXPECT_GT(mine, 0) << name << ": " << out;
    for (const int N : other)
      EXPECT_EQ(out.find("slot " + std::to_string(N) + " "), std::string::npos) << name;
    for (const int N : north)
      EXPECT_EQ(out.find("slot " + std::to_string(N) + " "), std::string::npos) << name;
  }
  // The slots of the group no sampler serves: one warning in all, not one per cycle.
  int warnings = 0;
  for (const std::string& name : names) {
    const std::string journal = TestSupport::ReadFile(tmp / (name + ".journal"));
    for (size_t at = journal.find("which no running sampler serves"); at != std::string::npos;
         at = journal.find("which no running sampler serves", at + 1)) {
      ++warnings;
      const std::string range = std::to_string(north.front()) + "-" + std::to_string(north.back());
      EXPECT_NE(journal.find("Slots " + range + " are in group \"north\""), std::string::npos) << journal;
    }
  }
  EXPECT_EQ(warnings, 1);
}

}  // namespace

namespace {

// A network of the test's own: a bridge of this host at 10.231.0.1/24 and, for each
// sampler, a network namespace reaching it over a veth link (10.231.0.10 + i), so that a
// sampler's network can be taken away by setting its link down. Only root can make one.
class Network {
 public:
  static constexpr const char* kHost = "10.231.0.1";

  explicit Network(int namespaces) {
    const std::string tag = std::to_string(::getpid() % 100000);
    sBridge = "lkb" + tag;
    std::string script = "set -e; ip link add " + sBridge + " type bridge; ip addr add " + kHost +
                         "/24 dev " + sBridge + "; ip link set " + sBridge + " up";
    for (int i = 0; i < namespaces; ++i) {
      const std::string ns = "larkspan-" + tag + "-" + std::to_string(i);
      const std::string host = "lkh" + tag + "x" + std::to_string(i),
                        inside = "lkn" + tag + "x" + std::to_string(i);
      Namespaces.push_back(ns);
      Links.push_back(host);
      script += "; ip netns add " + ns + "; ip link add " + host + " type veth peer name " + inside +
                "; ip link set " + inside + " netns " + ns + "; ip link set " + host + " master " + sBridge +
                " up; ip -n " + ns + " addr add 10.231.0." + std::to_string(10 + i) + "/24 dev " + inside +
                "; ip -n " + ns + " link set " + inside + " up; ip -n " + ns + " link set lo up; ip -n " +
                ns + " route add default via " + kHost;
    }
    bReady = Shell(script);
  }
  ~Network() {
    std::string script;
    for (const std::string& ns : Namespaces) script += "ip netns del " + ns + "; ";
    Shell(script + "ip link del " + sBridge);
  }
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  bool Ready() const { return bReady; }
  const std::string& Namespace(int i) const { return Namespaces[static_cast<size_t>(i)]; }
  // Sets the link of namespace i down or up, as a pulled cable does.
  bool SetLink(int i, bool up) {
    return Shell("ip link set " + Links[static_cast<size_t>(i)] + (up ? " up" : " down"));
  }

 private:
  static bool Shell(const std::string& script) {
    return std::system(("( " + script + " ) >/dev/null 2>&1").c_str()) == 0;
  }
  std::string sBridge;
  std::vector<std::string> Namespaces, Links;
  bool bReady = false;
};

// Three samplers, each in a network namespace of its own: one whose link goes down (it
// reaches neither the database nor its switches) loses its devices to the others from the
// second cycle after, none of them polled twice; once its link is up again it takes its
// share back.
TEST_F(ShareTest, ASamplerCutOffTheNetworkLosesItsDevicesAndTakesItsShareBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  Network net(3);
  if (!net.Ready()) GTEST_SKIP() << "this host makes no network namespaces";
  PgCluster pg;
  pg.ListenAlso(Network::kHost, "10.231.0.0/24");
  const std::string database = pg.NewDatabase();
  sUri = pg.Uri(database);
  sUri.replace(sUri.find("@127.0.0.1:"), 11, std::string("@") + Network::kHost + ":");
  sp = std::make_unique<SamplerPlatform>(sUri);

  constexpr int kSwitches = 30;  // 150 slots, 50 for each of 3 samplers
  Fleet fleet(kSwitches, Network::kHost);
  int next = 1;
  const std::vector<int> slots = SaveSlots(fleet, 0, kSwitches - 1, "", next);
  std::vector<std::unique_ptr<TestSupport::ChildProgram>> samplers;
  const int64_t start = WindowOf(UnixNow());
  for (int i = 0; i < 3; ++i) {
    const std::string name = "n" + std::to_string(i);
    samplers.push_back(std::make_unique<TestSupport::ChildProgram>(
        "/usr/sbin/ip",
        std::vector<std::string>{"netns", "exec", net.Namespace(i),
                                 TestSupport::BinaryDir() + "/service/larkspan-srvc", "--config",
                                 Config(name)},
        tmp / (name + ".out")));
  }
  const auto held = [&] {
    return pg.Sql(
        "SELECT string_agg(s::text, ',' ORDER BY s) FROM (SELECT sum(slots) s FROM larkspan_leases GROUP BY "
        "holder) x",
        database);
  };
  SleepUntilWindow(start + 4, 1.5);
  EXPECT_EQ(CheckWindows(fleet.Readings(), slots, start + 3, start + 4), "") << Output("n0");
  EXPECT_EQ(held(), "50,50,50");

  // Sampler 1's link goes down after its polls.
  const std::string victimDevices =
      " " +
      pg.Sql(
          "SELECT string_agg(l.device, ' ') FROM larkspan_leases l JOIN larkspan_samplers s ON "
          "l.holder = s.id WHERE s.pid = " +
              std::to_string(samplers[1]->Pid()),
          database) +
      " ";
  std::set<int> victim;
  for (int d = 0; d < kSwitches; ++d)
    if (victimDevices.find(PortWord(fleet.Devices[static_cast<size_t>(d)]->Port())) != std::string::npos)
      for (int i = 0; i < kInterfaces; ++i) victim.insert(d * kInterfaces + i + 1);
  ASSERT_EQ(victim.size(), 50u) << victimDevices;
  const int64_t cut = WindowOf(UnixNow()) + 1;
  SleepUntilWindow(cut, 1.5);
  ASSERT_TRUE(net.SetLink(1, false));
  SleepUntilWindow(cut + 4, 1.5);
  auto readings = fleet.Readings();
  EXPECT_EQ(CheckWindows(readings, slots, cut, cut), "");
  EXPECT_EQ(CheckWindows(readings, slots, cut + 1, cut + 1, victim), "");
  EXPECT_EQ(CheckWindows(readings, slots, cut + 2, cut + 4), "");
  EXPECT_EQ(held(), "75,75");

  // The link comes back: sampler 1 takes its share again, without a gap or a double.
  const int64_t back = WindowOf(UnixNow()) + 1;
  SleepUntilWindow(back, 1.5);
  ASSERT_TRUE(net.SetLink(1, true));
  // A statement sent into the dead link fails after the sharing connection's TCP user
  // time-out (10 s), connecting again takes at most its connect time-out (5 s), and the
  // share is taken within two cycles: twice that for a loaded machine.
  constexpr int kRejoinMs = 2 * (10000 + 5000 + 2 * 1000 * kInterval);
  ASSERT_TRUE(WaitUntil([&] { return held() == "50,50,50"; }, kRejoinMs, 500)) << held() << Output("n1");
  const int64_t balanced = WindowOf(UnixNow());
  SleepUntilWindow(balanced + 2, 1.5);
  readings = fleet.Readings();
  EXPECT_EQ(CheckWindows(readings, slots, back, balanced + 2), "") << Output("n1");
  EXPECT_EQ(Doubles(readings), "");
  EXPECT_EQ(fleet.MostSessionsAtOnce(), 1);
  for (auto& sampler : samplers) sampler->Signal(SIGTERM);
  for (auto& sampler : samplers) EXPECT_TRUE(WaitUntil([&] { return sampler->Ended(); }, 10000));
}

}  // namespace

namespace {

// The same rules in one process, on the test's clock: a sampler that loses the database
// keeps polling the devices it held, however long it lasts, and once the database is back
// polls only what it still holds, never a device another has taken meanwhile.
TEST_F(ShareTest, WithoutTheDatabaseTheDevicesHeldArePolledUntilItIsBack) {
  std::vector<Service::tCycleDevice> devices;
  std::set<std::string> all;
  for (int d = 0; d < 4; ++d) {
    Service::tCycleDevice& device = devices.emplace_back();
    device.sKey = "telnet://sw" + std::to_string(d) + ":23";
    device.Slots = {2 * d + 1, 2 * d + 2};
    all.insert(device.sKey);
  }
  Platform::tPlatform& p = sp->p;
  const Service::tShareOptions options{sUri, "", 10};  // a lease of 15 s
  Service::Share a(p, options);
  EXPECT_EQ(a.Choose(devices), all);
  EXPECT_EQ(a.SlotsHeld(), 8);
  Service::Share b(p, options);

  auto count = [&](uint32_t id) {
    int n = 0;
    for (const auto& e : sp->events.Events) n += e.iId == id ? 1 : 0;
    return n;
  };
  PgCluster& pg = PgCluster::Shared();
  // The test's cluster acknowledges commits before they are on disk: a checkpoint first, so
  // that the crash below loses nothing.
  Sql("CHECKPOINT");
  pg.Stop();
  for (int cycle = 0; cycle < 3; ++cycle) {  // past the leases' end: nobody can take them
    sp->clock.Sleep(10000);
    EXPECT_EQ(a.Choose(devices), all);
  }
  EXPECT_EQ(b.Choose(devices), std::set<std::string>()) << "b held nothing";
  EXPECT_EQ(count(Service::kEventShareLost), 2) << "said once by each";
  pg.Start();

  // Meanwhile a's leases expire (in the database's time) and b takes its share of them.
  Sql("UPDATE larkspan_leases SET expires = now() - interval '1 second'");
  const std::set<std::string> taken = b.Choose(devices);
  EXPECT_EQ(taken.size(), 2u);
  const std::set<std::string> kept = a.Choose(devices);
  EXPECT_EQ(count(Service::kEventShareBack), 2) << "said by each";
  EXPECT_EQ(kept.size(), 2u);
  for (const std::string& key : kept) EXPECT_FALSE(taken.count(key)) << key << " polled by both";
}

}  // namespace

namespace {

// On a store file, larkspanctl samplers names the one sampler that may sample it, from its
// lock file, and says when none runs.
TEST_F(ShareTest, OnAStoreFileTheOneSamplerIsNamed) {
  const std::string config = tmp / "file.toml";
  TestSupport::WriteFile(config,
                         "[store]\nmachine = \"" + tmp / "machine.db" + "\"\nuser = \"" + tmp / "user.db" +
                             "\"\n[sampler]\ninterval_seconds = 3600\n[journal]\nfile = \"" +
                             tmp / "file.journal" + "\"\n",
                         0600);
  auto list = [&] {
    TestSupport::ChildProgram ctl("app/larkspanctl", {"--config", config, "samplers"}, tmp / "ctl.out");
    EXPECT_TRUE(WaitUntil([&] { return ctl.Ended(); }, 30000));
    EXPECT_EQ(ctl.ExitCode(), 0);
    return TestSupport::ReadFile(tmp / "ctl.out");
  };
  EXPECT_EQ(list(), "The store " + tmp / "machine.db" +
                        " is a file: one sampler at most samples it; none is running.\n");
  TestSupport::ChildProgram sampler("service/larkspan-srvc", {"--config", config}, tmp / "srvc.out");
  ASSERT_TRUE(WaitUntil(
      [&] {
        return TestSupport::ReadFile(tmp / "srvc.out").find("Sampling cycle") != std::string::npos ||
               TestSupport::ReadFile(tmp / "file.journal").find("Sampling cycle") != std::string::npos;
      },
      30000));
  EXPECT_NE(list().find("it is the one of host "), std::string::npos);
  EXPECT_NE(list().find(", process " + std::to_string(sampler.Pid()) + ", since "), std::string::npos);
}

}  // namespace
