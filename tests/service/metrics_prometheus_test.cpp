// End to end: the built larkspan-srvc polls the simulated switch every second and serves
// its metrics; a real Prometheus server scrapes it every second; what Prometheus's HTTP
// API answers is what the switch showed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cmath>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "http_get.h"
#include "sampler_fixture.h"

namespace {

using namespace SamplerTest;

constexpr int64_t kRateIn = 125000;   // bytes per second: 1 Mbit/s
constexpr int64_t kRateOut = 250000;  // 2 Mbit/s

// A loopback port that was free a moment ago.
int FreePort() {
  // Binding to port 0 makes the kernel choose a port, which getsockname then reads back. The
  // result is 0 if either call fails.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
    port = ntohs(a.sin_port);
  // The port has to be released before the server can bind it, so callers should use the number at
  // once.
  close(fd);
  return port;
}

// The values of an instant query's result, one per series; empty when it has none (or
// Prometheus did not answer).
std::vector<double> Query(const std::string& prometheus, const std::string& expr,
                          std::string* body = nullptr) {
  // The expression holds braces, quotes and equals signs, which must be escaped to survive as one
  // query parameter.
  const tHttpReply reply = HttpGet(prometheus + "/api/v1/query?query=" + UrlEscape(expr));
  // Filled even when no value is found, so a failing check can print what came back.
  if (body) *body = reply.sBody;
  std::vector<double> values;
  // Captures the quoted number after the timestamp: "value":[1700000000.5,"125000"] gives 125000.
  // The "values" arrays of a range result do not match.
  static const std::regex value(R"re("value":\[[0-9.e+]+,"([^"]+)"\])re");
  for (auto it = std::sregex_iterator(reply.sBody.begin(), reply.sBody.end(), value);
       it != std::sregex_iterator(); ++it)
    values.push_back(std::stod((*it)[1]));
  return values;
}

class MetricsPrometheusTest : public SamplerFixture {};

TEST_F(MetricsPrometheusTest, PrometheusSeesTheSwitchsCountersAndRates) {
  // The switch records each input counter it shows.
  SimDevice::tConfig config = SwitchConfig();
  // The counters start well below 2^32, and at these rates they stay there for longer than all the
  // waits of this test together.
  config.Interfaces[0].iBytesIn = 1000000000;
  config.Interfaces[0].iBytesOut = 2000000000;
  config.Interfaces[0].iRateIn = kRateIn;
  config.Interfaces[0].iRateOut = kRateOut;
  SimDevice::Server device(config);
  std::mutex shownMutex;
  std::set<int64_t> shownIn;
  device.AddCommand({{"show", "interfaces"},
                     false,
                     [&](SimDevice::Session& s, const std::vector<std::string>& args, size_t argsAt) {
                       // The arguments are joined without spaces, so "gi 5/34" and "gi5/34" find
                       // the same interface.
                       std::string typed;
                       for (const std::string& a : args) typed += a;
                       const int i = s.Device().FindInterface(typed);
                       if (i < 0) return s.InvalidInputAt(argsAt);
                       const std::string output = s.Device().ShowInterface(i);
                       // The marker is 15 characters long, so the counter starts at at + 15, and
                       // stoll stops at the first character after its digits.
                       const size_t at = output.find("packets input, ");
                       {
                         // Recorded before the output is sent, so a counter the sampler has read
                         // is already in the set. The inner block releases the lock before the
                         // send.
                         std::lock_guard<std::mutex> lock(shownMutex);
                         shownIn.insert(std::stoll(output.substr(at + 15)));
                       }
                       s.SendOutput(output);
                     }});
  device.Start();
  Save(1, device.Address(), "gi5/34");

  const std::string samplerConfig = tmp / "larkspan.toml";
  // The child process gets the fixture's store and scrambler key, which it needs to use the slot
  // saved above. With port 0 it picks its own port, and the test learns it from the printed line.
  TestSupport::WriteFile(samplerConfig,
                         "[store]\nmachine = \"" + StoreFile() + "\"\n[scrambler]\nkey = [" +
                             std::to_string(kKey.wMultiplier) + ", " + std::to_string(kKey.wAddend) + ", " +
                             std::to_string(kKey.wStartKey) + "]\n[device]\nenable_password = \"" +
                             kEnablePassword +
                             "\"\n[sampler]\ninterval_seconds = 1\nmetrics_listen = \"127.0.0.1:0\"\n",
                         0600);
  TestSupport::ChildProgram sampler("service/larkspan-srvc", {"--config", samplerConfig},
                                    tmp / "sampler.txt");
  ASSERT_TRUE(sampler.Started());
  std::smatch url;
  static const std::regex metricsOn(R"(metrics on http://([0-9.]+:[0-9]+)/metrics)");
  auto samplerOutput = [&] { return TestSupport::ReadFile(tmp / "sampler.txt"); };
  // Declared outside the lambda because the match in url points into this string, which must stay
  // alive and unchanged until target is copied from it.
  std::string printed;
  ASSERT_TRUE(WaitUntil(
      [&] {
        printed = samplerOutput();
        return std::regex_search(printed, url, metricsOn) || sampler.Ended();
      },
      60000, 50))
      << samplerOutput();
  // The wait also ends when the program exits, so that a failed start does not use up the whole
  // minute. This check tells the two outcomes apart.
  ASSERT_FALSE(sampler.Ended()) << samplerOutput();
  const std::string target = url[1];

  // Prometheus, scraping the sampler every second, its data in the temporary folder.
  TestSupport::WriteFile(tmp / "prometheus.yml",
                         "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
                         "scrape_configs:\n  - job_name: larkspan\n    static_configs:\n      - targets: ['" +
                             target + "']\n");
  const std::string prometheus = "http://127.0.0.1:" + std::to_string(FreePort());
  TestSupport::ChildProgram server(
      "/usr/bin/prometheus",
      {"--config.file=" + tmp / "prometheus.yml", "--storage.tsdb.path=" + tmp / "tsdb",
       "--web.listen-address=" + prometheus.substr(7)},
      tmp / "prometheus.txt");
  ASSERT_TRUE(server.Started());
  auto serverLog = [&] { return TestSupport::ReadFile(tmp / "prometheus.txt"); };
  // Until the server listens, HttpGet returns status 0 and the wait goes on.
  ASSERT_TRUE(WaitUntil([&] { return HttpGet(prometheus + "/-/ready").iStatus == 200 || server.Ended(); },
                        120000, 200))
      << serverLog();
  ASSERT_FALSE(server.Ended()) << serverLog();

  // The counter of the slot's interface, as Prometheus scraped it, is one the switch showed.
  const std::string inBytes = "larkspan_interface_in_bytes_total{job=\"larkspan\",slot=\"1\",device=\"" +
                              device.Address() + "\",interface=\"gi5/34\"}";
  std::vector<double> in;
  std::string body;
  // Before the first successful scrape the query has no series, so an empty result means trying
  // again.
  ASSERT_TRUE(WaitUntil([&] { return (in = Query(prometheus, inBytes, &body)).size() == 1; }, 120000, 200))
      << body << "\n"
      << samplerOutput() << serverLog();
  {
    std::lock_guard<std::mutex> lock(shownMutex);
    // Which poll was scraped depends on timing, so the value is looked up among those shown, not
    // compared with one number. Counters of this size are exact in a double.
    EXPECT_EQ(shownIn.count(static_cast<int64_t>(in[0])), 1u)
        << static_cast<int64_t>(in[0]) << " was never shown";
  }
  // Comparing whole vectors also checks that there is exactly one series. The gauge is in bytes: 1
  // Mbit/s is 125000.
  EXPECT_EQ(Query(prometheus, "larkspan_interface_in_rate_bytes_per_second{slot=\"1\"}"),
            std::vector<double>{static_cast<double>(kRateIn)});
  EXPECT_EQ(Query(prometheus, "larkspan_interface_up{slot=\"1\"}"), std::vector<double>{1});

  // Once a whole minute of scrapes is in (a sample older than the minute), rate() over it
  // is the switch's rate.
  ASSERT_TRUE(WaitUntil(
      [&] { return Query(prometheus, "count_over_time(" + inBytes + "[5s] offset 60s)").size() == 1; },
      240000, 500))
      << serverLog();
  struct {
    const char* sFamily;
    double dRate;
  } rows[] = {{"larkspan_interface_in_bytes_total", kRateIn},
              {"larkspan_interface_out_bytes_total", kRateOut}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sFamily);
    const std::vector<double> rate =
        Query(prometheus, "rate(" + std::string(row.sFamily) + "{slot=\"1\"}[60s])", &body);
    ASSERT_EQ(rate.size(), 1u) << body;
    // The tolerance is 6250 bytes per second for in and 12500 for out. Polls and scrapes keep
    // separate one-second timers, and a slip of one second in sixty is about 1.7%.
    EXPECT_LT(std::abs(rate[0] - row.dRate), 0.05 * row.dRate)
        << rate[0] << " with " << Query(prometheus, "count_over_time(" + inBytes + "[60s])")[0] << " scrapes";
  }
  // The sum folds the series of the different failure reasons into one. An empty result would fail
  // too, so the family must be there and be zero.
  EXPECT_EQ(Query(prometheus, "sum(larkspan_poll_failures_total{slot=\"1\"})"), std::vector<double>{0});
}

}  // namespace
