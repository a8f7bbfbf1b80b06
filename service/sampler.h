// The sampler behind larkspan-srvc: on every interval it reads each slot's settings from the
// store (what "Save" wrote under the interface key), reads the interface's counters from the
// device and writes one sample into the slot's day key, in the layout of history/layout.h.
//
// The settings are read again on every cycle, so a new "Save" takes effect on the next one.
// A poll that yields no valid reading writes nothing (a gap in the day), never a 0 reading.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/registry.h"
#include "service/session_pool.h"
#include "settings/slots.h"
#include "support/datetime.h"

namespace Service {

class SampleStore;

// The source name of the sampler's journal entries and the ids of a failed sample, of a
// day whose totals could not be stored and of a cycle that overran its interval.
inline constexpr const char* kEventSource = "LarkspanSrvc";
inline constexpr uint32_t kEventSampleFailed = 200;
inline constexpr uint32_t kEventTotalsFailed = 201;
inline constexpr uint32_t kEventCycleOverrun = 202;
// A device that stopped answering (a warning) and that answers again (information), and the
// summary of a cycle (information). The ids 203 to 205 are the writer's (sample_store.h).
inline constexpr uint32_t kEventDeviceDown = 206;
inline constexpr uint32_t kEventDeviceUp = 207;
inline constexpr uint32_t kEventCycleSummary = 208;
inline constexpr uint16_t kEventTypeWarning = 2;
inline constexpr uint16_t kEventTypeInformation = 4;

// What became of one day's totals that the sampler rolled up.
struct tTotalsResult {
  int N = 0;
  LarkspanLib::TDateTime dtDay = 0;
  bool bStored = false;       // both totals are in the year key
  std::string sReason;        // why not
  bool bUnreachable = false;  // the store's server could not be reached: no journal entry
                              // (the writer reports the outage), the day is tried again
};

// What a cycle in progress is doing, read by the metrics while it runs.
struct tCycleGauges {
  std::atomic<int> iSessions{0};  // sessions to devices open now
};

// A device of a cycle as its slots' settings name it: what a sampler that shares the store
// with others (service/share.h) chooses its devices from.
struct tCycleDevice {
  std::string sKey;        // the device as sessions count it (transport, host, port)
  std::string sGroup;      // the "Group" of its lowest slot; "" for none
  std::vector<int> Slots;  // its configured slots, in order
};
// Chooses, before a cycle's polls, the devices (by sKey) that this sampler polls.
using tChooseDevices = std::function<std::set<std::string>(const std::vector<tCycleDevice>&)>;

// What the sampler remembers between cycles: the day of each slot's last sample (none
// yet: no entry), so that it notices the first sample of a new day, the slots it found, the
// devices that were down; and the bounds of its sessions.
struct tSamplerState {
  std::map<int, LarkspanLib::TDateTime> LastDay;  // [N]
  std::vector<int> KnownSlots;                    // the slots of the store's last listing
  tSessionBounds Sessions;                        // the bounds of a cycle's sessions
  std::set<std::string> DownDevices;              // devices that did not answer in their last cycle
  std::shared_ptr<tCycleGauges> Gauges;           // what a cycle is doing now, for the metrics; may be null
  SampleStore* Store = nullptr;                   // the samples' writer; null: a cycle stores its own
  tChooseDevices ChooseDevices;                   // the devices to poll; null: every one
};

// The step at which a configured slot's poll failed, for counting failures by kind.
enum class tFailureKind {
  fkNone,     // a sample was written, or the slot is not configured
  fkConnect,  // the link to the device could not be opened
  fkLogin,    // the login was refused, or its link failed before the prompt
  fkParse,    // the interface status was not read: a device error, a reply that does
              // not parse, a link that failed after the login
  fkStore     // the slot's settings could not be read, or the sample could not be written
};

// What became of one slot in one cycle.
struct tSampleResult {
  int N = 0;
  bool bConfigured = false;  // the slot has a device and an interface in the store
  bool bWritten = false;     // a sample was stored
  std::string sDevice;
  std::string sInterface;
  LarkspanLib::TDateTime dtSample = 0;  // when the counters were read (p.clock)
  int iSample = 0;                      // the sample number written
  int64_t iBytesIn = 0;
  int64_t iBytesOut = 0;
  std::string sReason;                          // why no sample was written (never holds a password)
  tFailureKind Failure = tFailureKind::fkNone;  // the kind of that failure
  // The reading as the metrics show it, whether it was stored or not:
  bool bRead = false;                 // the interface status was read whole (iBytesIn... hold it)
  int64_t iInputRate = 0;             // the device's input rate, bits per second
  int64_t iOutputRate = 0;            // the device's output rate, bits per second
  bool bLineProtocolUp = false;       // the status line says "line protocol is up"
  double dUnixTime = 0;               // when it was read, seconds since the Unix epoch
  double dPollSeconds = 0;            // the poll from the connect to the parsed reply (or the
                                      // failure); 0 when no poll began
  std::vector<tTotalsResult> Totals;  // the day rolled up after this sample (a new day began)
};

// One slot's sample: reads the slot's settings (Console::LoadSlotFromStore on p.Machine);
// a slot without an interface key, a device or an interface is not configured and is left
// alone. Otherwise opens a link to the device (within 5000 ms, every wait bounded by
// p.iReadTimeoutMs, the answer to each line by p.iMaxReplyBytes, every wait ended by
// p.Cancel), logs in (Cisco::LoginToDevice, with Settings::EnablePassword), reads the
// interface (Cisco::GetInterfaceAttributes) and, when the record is valid, writes its
// counters with History::WriteSample at p.clock->Now() taken after the reading. A refused login's
// reason names where the login's link failed, when it did.
// This is the sampler's catch point: any failure (settings that cannot be read, a device
// that cannot be reached, a refused login, a reply that does not parse, a store that cannot
// be written: "the sample could not be stored: <error>") writes no sample and one event log
// entry on p.Events (source kEventSource, id kEventSampleFailed, a warning): "Slot N,
// device D, interface I: no sample: <reason>", with the slot's passwords masked should they
// appear in the reason, and Failure says at which step it failed. An event log that
// refuses the entry is ignored. Raises nothing.
// A valid record also fills the reading's fields (bRead, the rates, the line protocol,
// dUnixTime), and every poll that began sets dPollSeconds.
//
// With a `store` (service/sample_store.h) the slot's settings are read with LoadSlotSettings
// (the last ones read stand in while the store cannot be reached) and the sample is handed
// to the store's writer (SampleStore::Submit) in place of WriteSample: bWritten then means
// taken for storing, and the writer stores it or keeps it in its spool.
tSampleResult SampleSlot(Platform::tPlatform& p, int N, SampleStore* store = nullptr);

// The daily totals of one day of slot N, by History::RollupDayTotals (the "Rollup"
// command's routine, without its message box), when the day key holds a sample and, unless
// `bAnew`, the year key does not hold both totals yet; a day without samples is left to
// the report. Returns nothing when the day was left alone. This is the catch point of the
// rollup: a store whose server cannot be reached gives a result with bUnreachable and no
// journal entry; any other failure stores no total and writes one journal warning on p.Events (source
// kEventSource, id kEventTotalsFailed): "Slot N, day yyyy-mm-dd: no daily totals: <reason>";
// an event log that refuses it is ignored. Raises nothing.
std::optional<tTotalsResult> RollupSampledDay(Platform::tPlatform& p, int N, LarkspanLib::TDateTime day,
                                              bool bAnew);

// At start-up: for every slot in the store (Console::StoredSlots), every day of the current
// year (p.clock) before today whose day key holds a sample and whose totals are missing is
// rolled up (RollupSampledDay); totals already stored are left as they are. Asks
// stopRequested() before each slot and after each day rolled up. Records today as the last
// day of each slot it got to in `state`. Returns the days rolled up or failed, in order, and
// stops at the first whose store cannot be reached (bUnreachable, the last result). Raises
// nothing.
std::vector<tTotalsResult> RollupMissingDays(Platform::tPlatform& p, tSamplerState& state,
                                             const std::function<bool()>& stopRequested);

// After slot r.N's sample: when it was written on a later day than the slot's last one in
// `state`, that earlier day has ended and is rolled up anew (RollupSampledDay with bAnew:
// totals stored while it was still running, e.g. by a report, are replaced) into r.Totals.
// Records the sample's day, unless the store could not be reached for the rollup (the day
// is then rolled up after a later sample). A slot without a sample changes nothing. Raises
// nothing.
void RollupAfterSample(Platform::tPlatform& p, tSamplerState& state, tSampleResult& r);

// One cycle over every slot in the store (Console::StoredSlots; when the store cannot be
// listed, the slots of its last listing): each slot's settings are read in slot order, then
// the configured slots are polled at once, within state.Sessions: the slots of one device
// with the same user and password share one session (one login, then one "show int" per
// slot, split over at most iPerDevice sessions), never more than iPerDevice sessions to
// one device (its host and port) and iMaxSessions in all. Each reading keeps the time it
// was taken. The readings are stored as they come, beside the polls: without a `store` on
// this thread, those that arrived together in one store update (History::WriteSample);
// with one, handed to its writer (SampleStore::Submit; the settings read with
// LoadSlotSettings, a day rolled up only while the store can be written, and the cycle
// ends with SampleStore::EndOfCycle). Each slot then gets RollupAfterSample and goes to
// onResult (on this thread). A stop asked for (stopRequested) leaves the sessions not begun
// alone, and their slots out of the results.
// The journal gets one warning for a device whose slots could none be read for its own
// failure (its link, its login, its session) when it was not down already, naming the
// device and its slots (id kEventDeviceDown), one information entry when a device that was
// down answers again (kEventDeviceUp), and, as SampleSlot, one entry for each other slot
// without a sample. When state.ChooseDevices is set, it is asked once the settings are read
// which devices to poll: the slots of the others are left alone (no result, no entry).
// Returns the results in slot order.
std::vector<tSampleResult> SampleCycle(Platform::tPlatform& p, tSamplerState& state,
                                       const std::function<bool()>& stopRequested,
                                       const std::function<void(const tSampleResult&)>& onResult = nullptr,
                                       SampleStore* store = nullptr);

// What one cycle came to: the slots that have settings, those with a sample stored, those
// without one, and the cycle's length on the clock's tick count.
struct tCycleSummary {
  int iConfigured = 0;
  int iSampled = 0;
  int iFailed = 0;
  double dSeconds = 0;
  int iSlotsHeld = -1;  // slots of the devices held when several samplers share the store; -1: not shared
  std::set<int> Slots;  // the configured slots with a result in the cycle
};

// What the sampler's loop waits on: a stop asked for by the program's signals (or a test).
class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  virtual ~StopSignal() = default;
  // True once a stop has been asked for; does not wait.
  virtual bool Requested() = 0;
  // Waits for a stop, at most waitMs; true when one has been asked for, false only when
  // the whole time has passed without one.
  virtual bool WaitFor(int64_t waitMs) = 0;
};

// The bundle's stop as the loop's StopSignal: asked for once p.Cancel is set (as the
// program's signals do, Platform::StopOnSignals), waited for on p.clock.
class BundleStop : public StopSignal {
 public:
  explicit BundleStop(Platform::tPlatform& platform) : p(platform) {}
  bool Requested() override;
  bool WaitFor(int64_t waitMs) override;

 private:
  Platform::tPlatform& p;
};

// The sampler's loop: the missing daily totals first (RollupMissingDays, its results to
// OnTotals; when the store could not be reached, again before the first cycle that finds
// it, with a store once its writer has stored again), then a cycle (SampleCycle, each
// slot's result to OnResult) at once, then one at every start of an interval on the clock's
// grid (the Unix time a multiple of iIntervalSeconds: a 60 s interval starts at :00 of each
// minute); with ChooseDevices set (samplers sharing the store), unless bOnce, the first
// cycle waits for the grid too. A cycle that overruns
// its interval skips the grid points it passed, none is doubled, and the cycles so skipped
// are one warning on p.Events, id kEventCycleOverrun: "The sampling cycle took S s, longer
// than the interval of I s: K cycle(s) skipped".
// Ends after the first cycle when bOnce, and whenever a stop is asked for: in the wait at
// once, in the start-up rollups or a cycle after the day or sessions in progress. A stop
// that also sets p.Cancel (as the program's signals do) ends the waits on devices at once
// too: those slots get no sample.
// Raises nothing of its own.
// After each cycle, its summary goes to the journal (information, id kEventCycleSummary:
// "Sampling cycle: S slots sampled, F failed, in T s") and to OnCycleEnd.
struct tSamplerOptions {
  int iIntervalSeconds = 60;
  bool bOnce = false;
  tSessionBounds Sessions;
  std::shared_ptr<tCycleGauges> Gauges;  // may be null
  SampleStore* Store = nullptr;          // the samples' writer; null: each cycle stores its own
  std::function<void(const tSampleResult&)> OnResult;
  std::function<void(const std::vector<tTotalsResult>&)> OnTotals;
  std::function<void(const tCycleSummary&)> OnCycleEnd;
  tChooseDevices ChooseDevices;  // null: every device
};
void RunSampler(Platform::tPlatform& p, StopSignal& stop, const tSamplerOptions& options);

// One line about a result, for the program's output: "slot 1 sw1:2323 gi5/34: sample
// 43201 in 123 out 456" or "slot 1 sw1:2323 gi5/34: no sample: <reason>".
std::string ResultLine(const tSampleResult& result);

// Lines about rolled-up days, slot by slot: one for the days stored ("slot 1: daily totals
// of 2017-09-17 stored", or "slot 1: daily totals of 12 days stored, 2017-01-02 to
// 2017-09-17"), then one per failure ("slot 1: no daily totals of 2017-09-17: <reason>").
std::vector<std::string> TotalsLines(const std::vector<tTotalsResult>& results);

}  // namespace Service
