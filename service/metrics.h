// The sampler's readings as metrics for Prometheus: the families below, served over HTTP
// by prometheus-cpp's Exposer (MetricsEndpoint) and written into a text file for
// node_exporter's textfile collector (WriteTextfile), both from the one Collect().
//
// Per slot, once its interface has been read whole (labels slot, device, interface; the
// device text as stored, which never holds a password):
//   larkspan_interface_in_bytes_total, larkspan_interface_out_bytes_total      counter
//   larkspan_interface_in_rate_bytes_per_second, ..._out_rate_bytes_per_second  gauge
//   larkspan_interface_up                                                       gauge
//   larkspan_last_sample_timestamp_seconds                                      gauge
// Per slot, once it is configured (label slot):
//   larkspan_poll_duration_seconds                                              histogram
//   larkspan_poll_failures_total (and reason: connect, login, parse or store)   counter
// Once: larkspan_build_info{version} 1                                          gauge
// Once: larkspan_samples_waiting (taken, not stored yet: queued or spooled)    gauge
//
// A slot never read has no interface series (no made-up zeros); a failed poll leaves the
// last reading as it was (the timestamp shows its age); a slot whose settings now name
// another device or interface, or nothing, loses its reading's series at once.
//
// prometheus-cpp 1.0.1 serves the Prometheus text format (0.0.4) whatever the scraper's
// Accept header asks for: it does not speak OpenMetrics, and Prometheus reads the text
// format as well.
#pragma once

#include <prometheus/collectable.h>
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/sampler.h"
#include "settings/slots.h"

namespace prometheus {
class Exposer;
}

namespace Service {

// The reason label of a failure kind: "connect", "login", "parse", "store"; "" for none.
const char* ReasonLabel(Service::tFailureKind kind);

// The upper bounds of larkspan_poll_duration_seconds's buckets, in seconds: from a quick
// poll on a near switch to one that waits out a read time-out.
const std::vector<double>& PollDurationBuckets();

// The metrics of one sampler. Observe is called on the sampler's thread, Collect on the
// endpoint's threads (and by Exposition): a lock keeps the readings whole between them.
class SamplerMetrics : public prometheus::Collectable {
 public:
  SamplerMetrics();
  SamplerMetrics(const SamplerMetrics&) = delete;
  SamplerMetrics& operator=(const SamplerMetrics&) = delete;

  // Takes one slot's result of a cycle (Service::SampleSlot): a slot not configured loses
  // its reading; a configured one gets its poll duration (when a poll began) and failure
  // counters (all four reasons, at 0 until one happens), one more failure of r.Failure's
  // reason, and, when r.bRead, the new reading. A result for a number that is no slot is
  // ignored. Raises nothing.
  void Observe(const Service::tSampleResult& r);

  // Sets larkspan_samples_waiting, which has no series until then. Called on the sampler's
  // thread only. Raises nothing.
  void SetSamplesWaiting(int64_t n);

  // Takes a cycle's summary: its length into larkspan_cycle_duration_seconds, its slots
  // into larkspan_slots_configured, larkspan_slots_sampled and larkspan_slots_failed; when
  // the store is shared, the slots held into larkspan_slots_held, and the readings of slots
  // without a result (handed over) are dropped.
  void ObserveCycle(const Service::tCycleSummary& summary);

  // What a cycle in progress is doing (sessions open), shown as larkspan_sessions_in_use;
  // set by the sampler.
  const std::shared_ptr<Service::tCycleGauges>& Gauges() const { return gauges; }

  // Every family that has a series, the interface families first; the families of each
  // slot in slot order.
  std::vector<prometheus::MetricFamily> Collect() const override;

  // Collect() in the Prometheus text format, as the endpoint serves it.
  std::string Exposition() const;

 private:
  // The last whole reading of a slot's interface.
  struct tReading {
    bool bRead = false;
    std::string sDevice, sInterface;
    double dBytesIn = 0, dBytesOut = 0, dRateIn = 0, dRateOut = 0, dUp = 0, dUnixTime = 0;
  };
  // One row per interface family: name, help and the reading's value.
  struct tInterfaceFamily;
  static const tInterfaceFamily kInterfaceFamilies[];

  mutable std::mutex m;                            // guards Readings
  std::map<int, tReading> Readings;                // [N]
  std::shared_ptr<prometheus::Registry> registry;  // the families prometheus-cpp keeps
  prometheus::Family<prometheus::Histogram>& durations;
  prometheus::Family<prometheus::Counter>& failures;
  prometheus::Gauge* waiting = nullptr;  // larkspan_samples_waiting once set, owned by the registry

  prometheus::Family<prometheus::Histogram>& cycleDurations;
  prometheus::Family<prometheus::Gauge>& slotsConfigured;
  prometheus::Family<prometheus::Gauge>& slotsSampled;
  prometheus::Family<prometheus::Gauge>& slotsFailed;
  prometheus::Family<prometheus::Gauge>& slotsHeld;
  prometheus::Family<prometheus::Gauge>& sessionsInUse;
  std::atomic<bool> bCycleSeen{false};
  std::shared_ptr<Service::tCycleGauges> gauges = std::make_shared<Service::tCycleGauges>();
};

// The HTTP endpoint: http://HOST:PORT/metrics serving a SamplerMetrics, on the Exposer's
// own threads until it is destroyed.
class MetricsEndpoint {
 public:
  // Listens on `listen`, "HOST:PORT" (an IPv4 address or a host name; port 0 takes a free
  // one). Raises LarkspanLib::EConfigError when the text is not HOST:PORT with a port from
  // 0 to 65535, and LarkspanLib::EInOutError naming the address when it cannot listen there.
  MetricsEndpoint(const std::string& listen, const std::shared_ptr<SamplerMetrics>& metrics);
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  // "http://HOST:PORT/metrics" with the port it listens on.
  const std::string& Url() const { return sUrl; }

 private:
  std::unique_ptr<prometheus::Exposer> exposer;
  std::string sUrl;
};

// Replaces the file `fileName` with `text` in one step: the text goes into a new file in
// the same folder (mode 0644 whatever the umask), which is then renamed over the old one,
// so a reader sees the old file or the new one, never a part of either. Raises
// LarkspanLib::EInOutError naming the file and the system's reason; the new file is
// removed then and the old one left as it was.
void WriteTextfile(const std::string& fileName, const std::string& text);

// What the sampler's configuration asks for: the endpoint, the text file, both or neither.
class MetricsOutputs {
 public:
  // `listen` and `textfile` as configured (sampler.metrics_listen, sampler.metrics_textfile;
  // empty: not wanted). Raises as MetricsEndpoint when the endpoint cannot be served.
  MetricsOutputs(const std::string& listen, const std::string& textfile);

  // The endpoint's URL; "" when there is none.
  std::string Url() const { return endpoint ? endpoint->Url() : ""; }

  // Takes one slot's result into the metrics (when any output is wanted). Raises nothing.
  void Observe(const Service::tSampleResult& r);

  // The gauges of a cycle in progress for the sampler to set; null when no output is wanted.
  std::shared_ptr<Service::tCycleGauges> Gauges() const { return metrics ? metrics->Gauges() : nullptr; }

  // At the end of a cycle: takes its summary (SamplerMetrics::ObserveCycle) and writes the
  // text file when one is set. Result: why the text file
  // could not be written when that is news (the first failure, or another reason than the
  // last one), else "": a file that stays unwritable is said once, not every cycle. Raises
  // nothing.
  std::string EndCycle(const Service::tCycleSummary& summary);

  // Sets larkspan_samples_waiting (written with the text file at the end of the cycle).
  void SetSamplesWaiting(int64_t n);

 private:
  std::shared_ptr<SamplerMetrics> metrics;  // null when no output is wanted
  std::unique_ptr<MetricsEndpoint> endpoint;
  std::string sTextfile;
  std::string sLastFailure;  // of the text file
};

}  // namespace Service
