// The sampler's metrics: the exposition after cycles against the simulated switch, a slot's
// reading through failures and new settings, the text file and the HTTP endpoint.
#include "service/metrics.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_get.h"
#include "larkspan_version.h"
#include "sampler_fixture.h"
#include "service/sampler.h"

namespace {

using namespace SamplerTest;
using LarkspanLib::EncodeDate;
using LarkspanLib::EncodeTime;

// The sample lines of an exposition: "name{labels}" -> value; and each family's type.
struct tExposition {
  std::map<std::string, double> Series;
  std::map<std::string, std::string> Types;
};

tExposition Parse(const std::string& text) {
  tExposition e;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# TYPE ", 0) == 0) {
      std::istringstream words(line.substr(7));
      std::string name, type;
      words >> name >> type;
      e.Types[name] = type;
    } else if (!line.empty() && line[0] != '#') {
      const size_t space = line.rfind(' ');
      e.Series[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
    }
  }
  return e;
}

// The series of one family whose labels hold `labelText` (e.g. "slot=\"1\"").
int CountSeries(const tExposition& e, const std::string& family, const std::string& labelText = "") {
  int n = 0;
  for (const auto& [series, value] : e.Series)
    if (series.rfind(family + "{", 0) == 0 && series.find(labelText) != std::string::npos) ++n;
  return n;
}

class MetricsTest : public SamplerFixture {
 protected:
  std::shared_ptr<Service::SamplerMetrics> metrics = std::make_shared<Service::SamplerMetrics>();
  Service::tSamplerState state;

  // One cycle of the sampler, each slot's result taken into the metrics.
  std::vector<Service::tSampleResult> Cycle() {
    sp->clock.tNow += 60.0 / 86400;
    std::vector<Service::tSampleResult> results = Service::SampleCycle(*p, state, nullptr);
    for (const auto& r : results) metrics->Observe(r);
    return results;
  }
};

// Slot 1 reads an interface whose line protocol is up, slot 3 one whose line protocol is
// down; slot 4's device cannot be reached; slots 2 and 5 are empty.
TEST_F(MetricsTest, ACycleGivesTheSeriesOfEverySlotReadAndNoneForTheOthers) {
  SimDevice::tConfig config = SwitchConfig();
  config.Interfaces[1].sState = "up-protocol-down";
  config.Interfaces[1].iRateIn = 1000;  // 8000 bit/s
  config.Interfaces[1].iRateOut = 3000;
  SimDevice::Server device(config);
  device.Start();
  Save(1, device.Address(), "gi5/34");
  Save(3, device.Address(), "gi5/35");
  Save(4, "127.0.0.1:1", "gi5/34");
  sp->clock.tNow = EncodeDate(2017, 9, 18) + EncodeTime(10, 0, 0, 0);

  const std::vector<Service::tSampleResult> results = Cycle();
  // The moment of the sample, on the sampler's clock, in seconds since the Unix epoch.
  const double sampled = LarkspanLib::UtcToUnix(sp->clock.NowUTC());
  const std::string text = metrics->Exposition();
  const tExposition e = Parse(text);

  const std::string one = "{slot=\"1\",device=\"" + device.Address() + "\",interface=\"gi5/34\"}";
  const std::string three = "{slot=\"3\",device=\"" + device.Address() + "\",interface=\"gi5/35\"}";
  struct {
    const char* sFamily;
    const char* sType;
    double dSlot1, dSlot3;
  } rows[] = {
      {"larkspan_interface_in_bytes_total", "counter", 1000000, static_cast<double>(results[1].iBytesIn)},
      {"larkspan_interface_out_bytes_total", "counter", 2000000, static_cast<double>(results[1].iBytesOut)},
      {"larkspan_interface_in_rate_bytes_per_second", "gauge", 0, 1000},
      {"larkspan_interface_out_rate_bytes_per_second", "gauge", 0, 3000},
      {"larkspan_interface_up", "gauge", 1, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sFamily);
    EXPECT_EQ(e.Types.at(row.sFamily), row.sType);
    EXPECT_EQ(CountSeries(e, row.sFamily), 2) << "slots 1 and 3 only";
    EXPECT_EQ(e.Series.at(row.sFamily + one), row.dSlot1);
    EXPECT_EQ(e.Series.at(row.sFamily + three), row.dSlot3);
  }
  ASSERT_TRUE(results[1].bWritten) << results[1].sReason;
  EXPECT_GT(results[1].iBytesIn, 7000) << "slot 3's counter grows";
  for (const std::string& series : {one, three}) {
    const double when = e.Series.at("larkspan_last_sample_timestamp_seconds" + series);
    EXPECT_DOUBLE_EQ(when, sampled);
  }
  EXPECT_EQ(e.Types.at("larkspan_last_sample_timestamp_seconds"), "gauge");

  // Polls and failures of every configured slot, nothing of the empty ones.
  EXPECT_EQ(e.Types.at("larkspan_poll_duration_seconds"), "histogram");
  EXPECT_EQ(e.Types.at("larkspan_poll_failures_total"), "counter");
  for (int N : {1, 3, 4}) {
    const std::string slot = "slot=\"" + std::to_string(N) + "\"";
    EXPECT_EQ(e.Series.at("larkspan_poll_duration_seconds_count{" + slot + "}"), 1) << N;
    EXPECT_GT(e.Series.at("larkspan_poll_duration_seconds_sum{" + slot + "}"), 0) << N;
    EXPECT_EQ(CountSeries(e, "larkspan_poll_duration_seconds_bucket", slot),
              static_cast<int>(Service::PollDurationBuckets().size()) + 1)
        << N;
    for (const char* reason : {"connect", "login", "parse", "store"})
      EXPECT_EQ(
          e.Series.at("larkspan_poll_failures_total{reason=\"" + std::string(reason) + "\"," + slot + "}"),
          N == 4 && std::string(reason) == "connect" ? 1 : 0)
          << N << " " << reason;
  }
  for (const char* slot : {"slot=\"2\"", "slot=\"4\"", "slot=\"5\""}) {
    for (const char* family : {"larkspan_interface_in_bytes_total", "larkspan_interface_up",
                               "larkspan_last_sample_timestamp_seconds"})
      EXPECT_EQ(CountSeries(e, family, slot), 0) << family << " " << slot;
  }
  EXPECT_EQ(text.find("slot=\"2\""), std::string::npos);
  EXPECT_EQ(text.find("slot=\"5\""), std::string::npos);
  EXPECT_EQ(e.Series.at("larkspan_build_info{version=\"" LARKSPAN_VERSION_TEXT "\"}"), 1);
  EXPECT_EQ(text.find(kPassword), std::string::npos);

  // Prometheus's own checker has nothing to say, the cycle's families included.
  // A cycle of a sampler that shares the store and has handed slot 3 over to another.
  Service::tCycleSummary summary;
  summary.iConfigured = 3;
  summary.iSampled = 2;
  summary.iFailed = 1;
  summary.dSeconds = 0.5;
  summary.iSlotsHeld = 2;
  summary.Slots = {1, 4};
  metrics->ObserveCycle(summary);
  const std::string file = tmp / "exposition.prom";
  TestSupport::WriteFile(file, metrics->Exposition());
  const TestSupport::tRun lint =
      TestSupport::RunShell("promtool check metrics < " + TestSupport::Sh(file), tmp, "", true);
  EXPECT_EQ(lint.iExit, 0) << lint.sOut;
  EXPECT_EQ(lint.sOut, "");
  const tExposition cycle = Parse(TestSupport::ReadFile(file));
  EXPECT_EQ(cycle.Series.at("larkspan_slots_configured"), 3);
  EXPECT_EQ(cycle.Series.at("larkspan_slots_sampled"), 2);
  EXPECT_EQ(cycle.Series.at("larkspan_slots_failed"), 1);
  EXPECT_EQ(cycle.Series.at("larkspan_cycle_duration_seconds_count"), 1);
  EXPECT_EQ(cycle.Series.at("larkspan_sessions_in_use"), 0);
  EXPECT_EQ(cycle.Series.at("larkspan_slots_held"), 2);
  // The slot handed over is the other sampler's to show.
  EXPECT_EQ(CountSeries(cycle, "larkspan_interface_in_bytes_total", "slot=\"3\""), 0);
  EXPECT_EQ(CountSeries(cycle, "larkspan_interface_in_bytes_total", "slot=\"1\""), 1);
}

// Before any cycle, and for a slot that was never read, there is nothing made up.
TEST_F(MetricsTest, NothingIsMadeUpBeforeAReading) {
  const tExposition fresh = Parse(metrics->Exposition());
  EXPECT_EQ(fresh.Series.size(), 1u) << "only the build info";
  EXPECT_EQ(fresh.Series.count("larkspan_build_info{version=\"" LARKSPAN_VERSION_TEXT "\"}"), 1u);

  Save(2, "127.0.0.1:1", "gi5/34");
  Cycle();
  Cycle();
  const tExposition e = Parse(metrics->Exposition());
  EXPECT_EQ(e.Types.count("larkspan_interface_in_bytes_total"), 0u);
  EXPECT_EQ(e.Types.count("larkspan_last_sample_timestamp_seconds"), 0u);
  EXPECT_EQ(e.Series.at("larkspan_poll_failures_total{reason=\"connect\",slot=\"2\"}"), 2);
}

// A failed poll keeps the slot's last reading (its timestamp shows its age) and counts one
// failure of its kind; new settings drop the reading of the old ones at once.
TEST_F(MetricsTest, ASlotsReadingThroughFailuresAndNewSettings) {
  SimDevice::Server device(SwitchConfig());
  device.Start();
  const std::string address = device.Address();
  std::unique_ptr<Platform::RegistryStore> writer;  // holds the store's write lock when set
  sp->store->SetBusyTimeout(100);
  struct tStep {
    const char* sName;
    std::function<void()> act;
    std::string sDevice;  // of the series expected; "" for none
    std::string sInterface;
    double dIn;
    std::map<std::string, double> Failures;  // slot 1's, by reason
  };
  const tStep steps[] = {
      {"a first reading",
       [&] { Save(1, address, "gi5/34"); },
       address,
       "gi5/34",
       1000000,
       {{"connect", 0}, {"login", 0}, {"parse", 0}, {"store", 0}}},
      {"a refused login keeps it",
       [&] {
         device.SetCounters(kIntfA, 5000000, 6000000);
         Save(1, address, "gi5/34", kUser, "wrong");
       },
       address,
       "gi5/34",
       1000000,
       {{"connect", 0}, {"login", 1}, {"parse", 0}, {"store", 0}}},
      {"a reading that cannot be stored shows all the same",
       [&] {
         Save(1, address, "gi5/34");
         writer = Platform::RegistryStore::Open(StoreFile());
         writer->BeginUpdate();
       },
       address,
       "gi5/34",
       5000000,
       {{"connect", 0}, {"login", 1}, {"parse", 0}, {"store", 1}}},
      {"another interface: the old one's series go",
       [&] {
         writer.reset();
         Save(1, address, "gi9/99");
       },
       "",
       "",
       0,
       {{"connect", 0}, {"login", 1}, {"parse", 1}, {"store", 1}}},
      {"the interface back",
       [&] { Save(1, address, "gi5/34"); },
       address,
       "gi5/34",
       5000000,
       {{"connect", 0}, {"login", 1}, {"parse", 1}, {"store", 1}}},
      {"another device that cannot be reached",
       [&] { Save(1, "127.0.0.1:1", "gi5/34"); },
       "",
       "",
       0,
       {{"connect", 1}, {"login", 1}, {"parse", 1}, {"store", 1}}},
      {"no device: nothing is read, the counts stay",
       [&] { Save(1, "", "gi5/34"); },
       "",
       "",
       0,
       {{"connect", 1}, {"login", 1}, {"parse", 1}, {"store", 1}}},
  };
  for (const tStep& step : steps) {
    SCOPED_TRACE(step.sName);
    step.act();
    Cycle();
    const tExposition e = Parse(metrics->Exposition());
    EXPECT_EQ(CountSeries(e, "larkspan_interface_in_bytes_total"), step.sDevice.empty() ? 0 : 1);
    if (!step.sDevice.empty()) {
      EXPECT_EQ(e.Series.at("larkspan_interface_in_bytes_total{slot=\"1\",device=\"" + step.sDevice +
                            "\",interface=\"" + step.sInterface + "\"}"),
                step.dIn);
    }
    for (const auto& [reason, count] : step.Failures)
      EXPECT_EQ(e.Series.at("larkspan_poll_failures_total{reason=\"" + reason + "\",slot=\"1\"}"), count)
          << reason;
  }
}

// A device or interface text that is not UTF-8 would fail the whole scrape: its bad bytes
// become characters, as in larkspanctl's JSON.
TEST_F(MetricsTest, LabelsAreValidUtf8) {
  Service::tSampleResult r;
  r.N = 2;
  r.bConfigured = r.bRead = true;
  r.sDevice =
      "sw\xff"
      "1";
  r.sInterface = "gi5/34 \"a\\b\"";
  metrics->Observe(r);
  const std::string text = metrics->Exposition();
  EXPECT_NE(text.find("larkspan_interface_up{slot=\"2\",device=\"sw\xc3\xbf"
                      "1\",interface=\"gi5/34 \\\"a\\\\b\\\"\"} 0"),
            std::string::npos)
      << text;
}

// The text file after every cycle: written in one step (a reader that keeps reading it
// never sees a part), mode 0644 whatever the umask, no temporary file left, the same
// content as the endpoint serves.
TEST_F(MetricsTest, TheTextfileIsAlwaysWholeAndTheSameAsTheEndpoint) {
  const std::string file = tmp / "larkspan.prom";
  Service::MetricsOutputs outputs("127.0.0.1:0", file);
  ASSERT_NE(outputs.Url().find("http://127.0.0.1:"), std::string::npos);
  Service::tSampleResult r;
  r.bConfigured = r.bRead = true;
  r.sDevice = "sw1:2323";
  r.sInterface = "gi5/34";
  r.dPollSeconds = 0.25;

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::vector<std::string> torn;
  std::thread reader([&] {
    while (!done) {
      const std::string seen = TestSupport::ReadFile(file);
      if (seen.empty() && reads == 0) continue;  // not written yet
      ++reads;
      // Slot 5's last series of the first family and the file's last line in every read.
      if (seen.find("larkspan_interface_up{slot=\"5\"") == std::string::npos ||
          seen.find("larkspan_poll_duration_seconds_bucket{slot=\"5\",le=\"+Inf\"}") == std::string::npos)
        torn.push_back(seen);
    }
  });
  const mode_t umaskBefore = umask(077);
  for (int cycle = 0; cycle < 300; ++cycle) {
    for (int N = 1; N <= Settings::kSlotCount; ++N) {
      r.N = N;
      r.iBytesIn = 1000LL * cycle + N;
      outputs.Observe(r);
    }
    EXPECT_EQ(outputs.EndCycle({}), "") << cycle;
  }
  umask(umaskBefore);
  WaitUntil([&] { return reads > 0; });
  done = true;
  reader.join();
  EXPECT_GT(reads, 0);
  EXPECT_TRUE(torn.empty()) << torn.size() << " reads saw a part of the file:\n" << torn.front();

  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const TestSupport::tRun listing = TestSupport::RunShell("ls -A " + TestSupport::Sh(tmp.Path()), tmp);
  EXPECT_EQ(listing.sOut.find("larkspan.prom."), std::string::npos) << listing.sOut;

  const std::string written = TestSupport::ReadFile(file);
  EXPECT_NE(
      written.find("larkspan_interface_in_bytes_total{slot=\"3\",device=\"sw1:2323\",interface=\"gi5/34\"} "
                   "299003\n"),
      std::string::npos)
      << written;
  const tHttpReply scrape = HttpGet(outputs.Url());
  ASSERT_EQ(scrape.iStatus, 200) << scrape.sError;
  // The endpoint also serves its web server's own figures (exposer_*), ahead of ours.
  const size_t ours = scrape.sBody.find("# HELP larkspan_");
  ASSERT_NE(ours, std::string::npos) << scrape.sBody;
  EXPECT_EQ(scrape.sBody.substr(ours), written);
}

TEST_F(MetricsTest, ATextfileThatCannotBeWrittenIsSaidOnce) {
  Service::MetricsOutputs outputs("", tmp / "missing/larkspan.prom");
  EXPECT_EQ(outputs.Url(), "");
  Service::tSampleResult r;
  r.N = Settings::kSlotCount;
  outputs.Observe(r);
  EXPECT_EQ(outputs.EndCycle({}),
            "Cannot write the metrics file " + tmp / "missing/larkspan.prom" + ": No such file or directory");
  EXPECT_EQ(outputs.EndCycle({}), "") << "the same failure again";
  TestSupport::RunShell("mkdir " + TestSupport::Sh(tmp / "missing"), tmp);
  EXPECT_EQ(outputs.EndCycle({}), "");
  EXPECT_NE(TestSupport::ReadFile(tmp / "missing/larkspan.prom").find("larkspan_build_info"),
            std::string::npos);
}

// The listen text is HOST:PORT and nothing else; prometheus-cpp serves the text format
// whatever the scraper asks for.
TEST_F(MetricsTest, TheEndpointsAddressAndFormat) {
  struct {
    const char* sListen;
    const char* sError;  // "" when it listens
  } rows[] = {
      {"127.0.0.1:0", ""},
      {"localhost:0", ""},
      {"127.0.0.1", "is not HOST:PORT"},
      {":9464", "is not HOST:PORT"},
      {"127.0.0.1:65536", "is not HOST:PORT"},
      {"127.0.0.1:0,127.0.0.1:0", "is not HOST:PORT"},             // one port, never a list
      {"127.0.0.1:9464s", "is not HOST:PORT"},                     // no TLS asked for through the port
      {"192.0.2.1:0", "Cannot serve the metrics on 192.0.2.1:0"},  // not an address of this host
      {"999.1.1.1:0", "is not HOST:PORT"},                         // every octet is checked
      {"127.0.0.256:0", "is not HOST:PORT"},
      {"127.1:0", "is not HOST:PORT"},
      {"127.0.0.1.1:0", "is not HOST:PORT"},
      {"127.000.0.1:0", "is not HOST:PORT"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sListen);
    try {
      Service::MetricsEndpoint endpoint(row.sListen, metrics);
      EXPECT_STREQ(row.sError, "");
      const std::string host = std::string(row.sListen).substr(0, std::string(row.sListen).find(':'));
      EXPECT_EQ(endpoint.Url().rfind("http://" + host + ":", 0), 0u) << endpoint.Url();
      EXPECT_EQ(endpoint.Url().find(":0/"), std::string::npos) << endpoint.Url();
      const tHttpReply reply = HttpGet(
          endpoint.Url(), "application/openmetrics-text; version=1.0.0,text/plain;version=0.0.4;q=0.5");
      EXPECT_EQ(reply.iStatus, 200) << reply.sError;
      EXPECT_EQ(reply.sContentType, "text/plain; charset=utf-8");
      EXPECT_EQ(reply.sBody.find("# EOF"), std::string::npos);
      EXPECT_NE(reply.sBody.find("larkspan_build_info{"), std::string::npos);
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(row.sError), std::string::npos) << e.what();
      EXPECT_NE(std::string(row.sError), "") << e.what();
    }
  }
}

// Clients that connect and then send nothing more than part of a request head (a slow or
// hostile one) do not keep a scrape from its answer: a few hundred of them hold the
// endpoint's connections while a scrape must answer within its own time-out of 1 s (a
// bound for the test only: the answer takes milliseconds when a connection is free).
TEST_F(MetricsTest, IdleClientsDoNotSilenceTheEndpoint) {
  Service::MetricsEndpoint endpoint("127.0.0.1:0", metrics);
  const int port = std::stoi(endpoint.Url().substr(endpoint.Url().rfind(':') + 1));
  struct tSockets {
    std::vector<int> fds;
    ~tSockets() {
      for (const int fd : fds) ::close(fd);
    }
  } idle;
  for (int i = 0; i < 300; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    idle.fds.push_back(fd);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A server that takes no more connections leaves a connect waiting for minutes.
    const timeval bound{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0) << i;
    const std::string head = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  }
  for (int scrape = 0; scrape < 3; ++scrape) {
    const tHttpReply reply = HttpGet(endpoint.Url(), "", 1000);
    EXPECT_EQ(reply.iStatus, 200) << scrape << ": " << reply.sError;
    EXPECT_NE(reply.sBody.find("larkspan_build_info{"), std::string::npos) << scrape;
  }
}

}  // namespace
