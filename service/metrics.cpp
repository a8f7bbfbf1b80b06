#include "service/metrics.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <prometheus/exposer.h>
#include <prometheus/text_serializer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "larkspan_version.h"
#include "support/errors.h"
#include "support/utf8.h"

namespace Service {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// A label's value as valid UTF-8, which Prometheus insists on (one bad label would fail
// the whole scrape): a byte that is not UTF-8 becomes the character of the same code, as
// in the JSON that larkspanctl writes.
std::string LabelText(const std::string& text) {
  if (LarkspanLib::IsValidUtf8(text)) return text;
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const LarkspanLib::tUtf8Char c = LarkspanLib::DecodeUtf8(text, at);
    if (c.bValid)
      out.append(text, at, c.iLength);
    else
      LarkspanLib::AppendUtf8(out, c.iCode);
    at += c.iLength;
  }
  return out;
}

std::string SlotLabel(int N) { return std::to_string(N); }

// Puts a family's series in slot order, then in the order of their other labels, so that
// two collections of the same state read the same (prometheus-cpp keeps them in a hash
// map, and its labels in the order of their names).
void SortSeries(MetricFamily& family) {
  auto slotOf = [](const ClientMetric& series) {
    for (const ClientMetric::Label& label : series.label)
      if (label.name == "slot") return label.value;
    return std::string();
  };
  std::sort(family.metric.begin(), family.metric.end(), [&](const ClientMetric& a, const ClientMetric& b) {
    return std::pair(slotOf(a), a.label) < std::pair(slotOf(b), b.label);
  });
}

}  // namespace

const char* ReasonLabel(Service::tFailureKind kind) {
  switch (kind) {
    case Service::tFailureKind::fkConnect:
      return "connect";
    case Service::tFailureKind::fkLogin:
      return "login";
    case Service::tFailureKind::fkParse:
      return "parse";
    case Service::tFailureKind::fkStore:
      return "store";
    case Service::tFailureKind::fkNone:
      break;
  }
  return "";
}

const std::vector<double>& CycleDurationBuckets() {
  static const std::vector<double> buckets = {1, 2, 5, 10, 20, 30, 45, 60, 120, 300, 600};
  return buckets;
}

const std::vector<double>& PollDurationBuckets() {
  static const std::vector<double> buckets = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 20, 30, 60};
  return buckets;
}

// The byte counters are typed counter but are not prometheus::Counter: that one only goes
// up by increments, while these mirror the device's own counters, which fall when a 32-bit
// counter wraps or the counters are cleared. A family built here from the last reading
// carries the device's value as it is, under the counter type and the _total name that
// rate() and increase() expect; they read a fall as a counter reset, which is what it is
// (the README says what a wrap costs). The gauges sit in the same table, as they come
// from the same reading and have the same labels.
struct SamplerMetrics::tInterfaceFamily {
  const char* sName;
  MetricType Type;
  const char* sHelp;
  double (*Value)(const tReading&);
};

const SamplerMetrics::tInterfaceFamily SamplerMetrics::kInterfaceFamilies[] = {
    {"larkspan_interface_in_bytes_total", MetricType::Counter,
     "The interface's input byte counter as the device showed it at the last sample; falls when the device's "
     "counter wraps or is cleared.",
     [](const tReading& r) { return r.dBytesIn; }},
    {"larkspan_interface_out_bytes_total", MetricType::Counter,
     "The interface's output byte counter as the device showed it at the last sample; falls when the "
     "device's "
     "counter wraps or is cleared.",
     [](const tReading& r) { return r.dBytesOut; }},
    {"larkspan_interface_in_rate_bytes_per_second", MetricType::Gauge,
     "The device's own input rate of the interface at the last sample, in bytes per second (the device "
     "shows bits per second): its 5 minute average, or the average over the interface's load-interval where "
     "the device shows no 5 minute rate.",
     [](const tReading& r) { return r.dRateIn / 8; }},
    {"larkspan_interface_out_rate_bytes_per_second", MetricType::Gauge,
     "The device's own output rate of the interface at the last sample, in bytes per second (the device "
     "shows bits per second): its 5 minute average, or the average over the interface's load-interval where "
     "the device shows no 5 minute rate.",
     [](const tReading& r) { return r.dRateOut / 8; }},
    {"larkspan_interface_up", MetricType::Gauge,
     "1 when the interface's status line said \"line protocol is up\" at the last sample, else 0.",
     [](const tReading& r) { return r.dUp; }},
    {"larkspan_last_sample_timestamp_seconds", MetricType::Gauge,
     "When the interface was last read whole, in seconds since the Unix epoch.",
     [](const tReading& r) { return r.dUnixTime; }},
};

SamplerMetrics::SamplerMetrics()
    : registry(std::make_shared<prometheus::Registry>()),
      durations(prometheus::BuildHistogram()
                    .Name("larkspan_poll_duration_seconds")
                    .Help("How long one poll of the slot took, from the connect to the parsed reply (or the "
                          "failure).")
                    .Register(*registry)),
      failures(
          prometheus::BuildCounter()
              .Name("larkspan_poll_failures_total")
              .Help("Polls of the slot that gave no sample, by the step that failed: connect, login, parse "
                    "(the interface status was not read) or store (the slot's settings could not be read or "
                    "the sample could not be written).")
              .Register(*registry)),
      cycleDurations(prometheus::BuildHistogram()
                         .Name("larkspan_cycle_duration_seconds")
                         .Help("How long one sampling cycle took, from its start to its last slot stored.")
                         .Register(*registry)),
      slotsConfigured(prometheus::BuildGauge()
                          .Name("larkspan_slots_configured")
                          .Help("Slots with a device and an interface in the last cycle.")
                          .Register(*registry)),
      slotsSampled(prometheus::BuildGauge()
                       .Name("larkspan_slots_sampled")
                       .Help("Slots whose sample was stored in the last cycle.")
                       .Register(*registry)),
      slotsFailed(prometheus::BuildGauge()
                      .Name("larkspan_slots_failed")
                      .Help("Configured slots that got no sample in the last cycle.")
                      .Register(*registry)),
      slotsHeld(prometheus::BuildGauge()
                    .Name("larkspan_slots_held")
                    .Help("Slots of the devices this sampler holds, when several share the store.")
                    .Register(*registry)),
      sessionsInUse(prometheus::BuildGauge()
                        .Name("larkspan_sessions_in_use")
                        .Help("Sessions to devices open now.")
                        .Register(*registry)) {
  prometheus::BuildGauge()
      .Name("larkspan_build_info")
      .Help("The sampler's version, as the label; always 1.")
      .Register(*registry)
      .Add({{"version", LARKSPAN_VERSION_TEXT}})
      .Set(1);
}

void SamplerMetrics::SetSamplesWaiting(int64_t n) {
  // The series appears with the first figure, from a sampler that has a writer.
  if (!waiting)
    waiting =
        &prometheus::BuildGauge()
             .Name("larkspan_samples_waiting")
             .Help(
                 "Samples taken and not stored yet: queued for the store's writer, or kept in the spool "
                 "file while the store cannot be written.")
             .Register(*registry)
             .Add({});
  waiting->Set(static_cast<double>(n));
}

void SamplerMetrics::Observe(const Service::tSampleResult& r) {
  if (!Settings::IsSlotNumber(r.N)) return;
  std::lock_guard<std::mutex> lock(m);
  if (!r.bConfigured) {
    Readings.erase(r.N);
    return;
  }
  tReading& reading = Readings[r.N];
  if (reading.sDevice != r.sDevice || reading.sInterface != r.sInterface) {
    // What was read belongs to settings the slot no longer has.
    reading = tReading{};
  }

  const std::string slot = SlotLabel(r.N);
  if (r.dPollSeconds > 0) durations.Add({{"slot", slot}}, PollDurationBuckets()).Observe(r.dPollSeconds);
  for (Service::tFailureKind kind : {Service::tFailureKind::fkConnect, Service::tFailureKind::fkLogin,
                                     Service::tFailureKind::fkParse, Service::tFailureKind::fkStore}) {
    prometheus::Counter& count = failures.Add({{"slot", slot}, {"reason", ReasonLabel(kind)}});
    if (kind == r.Failure) count.Increment();
  }
  reading.sDevice = r.sDevice;
  reading.sInterface = r.sInterface;
  if (!r.bRead) return;  // a failed poll leaves the last reading as it was
  reading.bRead = true;
  reading.dBytesIn = static_cast<double>(r.iBytesIn);
  reading.dBytesOut = static_cast<double>(r.iBytesOut);
  reading.dRateIn = static_cast<double>(r.iInputRate);
  reading.dRateOut = static_cast<double>(r.iOutputRate);
  reading.dUp = r.bLineProtocolUp ? 1 : 0;
  reading.dUnixTime = r.dUnixTime;
}

// The cycle's series appear with the first cycle: nothing is made up before it.
void SamplerMetrics::ObserveCycle(const Service::tCycleSummary& summary) {
  cycleDurations.Add({}, CycleDurationBuckets()).Observe(summary.dSeconds);
  slotsConfigured.Add({}).Set(summary.iConfigured);
  slotsSampled.Add({}).Set(summary.iSampled);
  slotsFailed.Add({}).Set(summary.iFailed);
  if (summary.iSlotsHeld >= 0) {
    slotsHeld.Add({}).Set(summary.iSlotsHeld);
    // A slot handed over to another sampler is that one's to show.
    std::lock_guard<std::mutex> lock(m);
    std::erase_if(Readings, [&](const auto& r) { return !summary.Slots.count(r.first); });
  }
  bCycleSeen = true;
}

std::vector<MetricFamily> SamplerMetrics::Collect() const {
  if (bCycleSeen) {
    sessionsInUse.Add({}).Set(gauges->iSessions.load());
  }
  std::vector<MetricFamily> families;
  {
    std::lock_guard<std::mutex> lock(m);
    for (const tInterfaceFamily& f : kInterfaceFamilies) {
      MetricFamily family{f.sName, f.sHelp, f.Type, {}};
      for (const auto& [N, reading] : Readings) {
        if (!reading.bRead) continue;
        ClientMetric series;
        series.label = {{"slot", SlotLabel(N)},
                        {"device", LabelText(reading.sDevice)},
                        {"interface", LabelText(reading.sInterface)}};
        (f.Type == MetricType::Counter ? series.counter.value : series.gauge.value) = f.Value(reading);
        family.metric.push_back(std::move(series));
      }
      if (!family.metric.empty()) families.push_back(std::move(family));
    }
  }
  for (MetricFamily& family : registry->Collect()) {
    SortSeries(family);
    families.push_back(std::move(family));
  }
  return families;
}

std::string SamplerMetrics::Exposition() const { return prometheus::TextSerializer().Serialize(Collect()); }

namespace {

// How many connections the endpoint serves at once, and how long a client may take to send
// its request: the web server gives each connection a thread of its own until it is done,
// so clients that connect and send nothing (slow or hostile ones) would otherwise hold every
// thread, and a scrape would wait behind them for the server's 30 s default.
constexpr const char* kServerThreads = "512";
constexpr const char* kRequestTimeoutMs = "2000";

// "HOST:PORT" taken apart: a host without blanks or commas (prometheus-cpp hands the text
// to its web server as a list of ports, so a comma would open a second one), a host of
// digits and dots being an IPv4 address with four octets of 0 to 255 (the web server would
// take "999.1.1.1" as another address), and a port of digits only (a letter after it would
// ask for TLS or a redirect).
void SplitListen(const std::string& listen, std::string& host, int& port) {
  const size_t colon = listen.rfind(':');
  const std::string portText = colon == std::string::npos ? "" : listen.substr(colon + 1);
  host = colon == std::string::npos ? "" : listen.substr(0, colon);
  in_addr address{};
  const bool numeric = host.find_first_not_of("0123456789.") == std::string::npos;
  const bool hostOk = !host.empty() && host.find_first_of(", \t\r\n") == std::string::npos &&
                      (!numeric || inet_pton(AF_INET, host.c_str(), &address) == 1);
  const bool portOk =
      !portText.empty() && portText.size() <= 5 &&
      std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      std::stoi(portText) <= 65535;
  if (!hostOk || !portOk)
    throw LarkspanLib::EConfigError("sampler.metrics_listen: '" + listen +
                                    "' is not HOST:PORT (an address or host name, a port from 0 to 65535)");
  port = std::stoi(portText);
}

}  // namespace

MetricsEndpoint::MetricsEndpoint(const std::string& listen, const std::shared_ptr<SamplerMetrics>& metrics) {
  std::string host;
  int port = 0;
  SplitListen(listen, host, port);
  try {
    exposer = std::make_unique<prometheus::Exposer>(std::vector<std::string>{
        "listening_ports", listen, "num_threads", kServerThreads, "request_timeout_ms", kRequestTimeoutMs});
  } catch (const std::exception& e) {
    throw LarkspanLib::EInOutError("Cannot serve the metrics on " + listen + ": " + e.what());
  }
  exposer->RegisterCollectable(metrics);
  const std::vector<int> ports = exposer->GetListeningPorts();
  sUrl = "http://" + host + ":" + std::to_string(ports.empty() ? port : ports.front()) + "/metrics";
}

MetricsEndpoint::~MetricsEndpoint() = default;

void WriteTextfile(const std::string& fileName, const std::string& text) {
  std::string temp = fileName + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0)
    throw LarkspanLib::EInOutError("Cannot write the metrics file " + fileName + ": " + std::strerror(errno));
  int error = 0;
  // mkstemp makes the file private; the textfile collector may run as another user.
  if (::fchmod(fd, 0644) != 0) error = errno;
  for (size_t done = 0; error == 0 && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n >= 0)
      done += static_cast<size_t>(n);
    else if (errno != EINTR)
      error = errno;
  }
  // No fsync: the file is written anew every cycle, and the rename over the old file is
  // what keeps a reader from a half-written one.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), fileName.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    throw LarkspanLib::EInOutError("Cannot write the metrics file " + fileName + ": " + std::strerror(error));
  }
}

MetricsOutputs::MetricsOutputs(const std::string& listen, const std::string& textfile) : sTextfile(textfile) {
  if (listen.empty() && textfile.empty()) return;
  metrics = std::make_shared<SamplerMetrics>();
  if (!listen.empty()) endpoint = std::make_unique<MetricsEndpoint>(listen, metrics);
}

void MetricsOutputs::SetSamplesWaiting(int64_t n) {
  if (metrics) metrics->SetSamplesWaiting(n);
}

void MetricsOutputs::Observe(const Service::tSampleResult& r) {
  if (metrics) metrics->Observe(r);
}

std::string MetricsOutputs::EndCycle(const Service::tCycleSummary& summary) {
  if (metrics) metrics->ObserveCycle(summary);
  if (!metrics || sTextfile.empty()) return "";
  try {
    WriteTextfile(sTextfile, metrics->Exposition());
    sLastFailure.clear();
  } catch (const std::exception& e) {
    if (sLastFailure == e.what()) return "";
    sLastFailure = e.what();
    return sLastFailure;
  }
  return "";
}

}  // namespace Service
