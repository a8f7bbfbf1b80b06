// The sampler behind larkspan-srvc: on every interval it reads each slot's settings from the
// store (what "Save" wrote under the interface key), reads the interface's counters from the
// device and writes one sample into the slot's day key, in the layout of history/layout.h.
//
// The settings are read again on every cycle, so a new "Save" takes effect on the next one.
// A poll that yields no valid reading writes nothing (a gap in the day), never a 0 reading.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/registry.h"
#include "support/datetime.h"

namespace Sampler {

// The source name of the sampler's journal entries and the id of a failed sample.
inline constexpr const char* kEventSource = "LarkspanSrvc";
inline constexpr uint32_t kEventSampleFailed = 200;
inline constexpr uint16_t kEventTypeWarning = 2;

// The sample number of a moment: its second of the day + 1 (00:00:00 is 1, 23:59:59 is
// 86400), and the "-Time" text of it, the local time as "hh:mm:ss" (fixed colons).
// Both come from the same rounding of `when` to the millisecond.
int SampleNumber(LarkspanLib::TDateTime when);
std::string SampleTimeText(LarkspanLib::TDateTime when);

// Writes one sample of slot N (1..5) taken at `when`: "-Time", "-InBytes" and "-OutBytes"
// (the counters in decimal) of sample number SampleNumber(when) in the day key of that
// date, creating the key. The three values go in one update, so a reader sees all of them
// or none. Returns the sample number. Raises ERegistryError when they cannot be written
// (then none is).
int WriteSample(Platform::RegistryStore& store, int N, LarkspanLib::TDateTime when, int64_t bytesIn,
                int64_t bytesOut);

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
  std::string sReason;  // why no sample was written (never holds a password)
};

// One slot's sample: reads the slot's settings (Console::LoadSlotFromStore on p.Machine);
// a slot without an interface key, a device or an interface is not configured and is left
// alone. Otherwise opens a link to the device (within 5000 ms, every wait bounded by
// p.iReadTimeoutMs, the answer to each line by p.iMaxReplyBytes, every wait ended by
// p.Cancel), logs in (Cisco::LoginToDevice, with Console::EnablePassword), reads the
// interface (Cisco::GetInterfaceAttributes) and, when the record is valid, writes its
// counters with WriteSample at p.clock->Now() taken after the reading. A refused login's
// reason names where the login's link failed, when it did.
// This is the sampler's catch point: any failure (settings that cannot be read, a device
// that cannot be reached, a refused login, a reply that does not parse, a store that cannot
// be written) writes no sample and one event log entry on p.Events (source kEventSource,
// id kEventSampleFailed): "Slot N, device D, interface I: no sample: <reason>", with the
// slot's passwords masked should they appear in the reason. An event log that refuses the
// entry is ignored. Raises nothing.
tSampleResult SampleSlot(Platform::TPlatform& p, int N);

// One cycle: SampleSlot of slots 1 to 5 in order, asking stopRequested() before each slot;
// a stop leaves the remaining slots for good. Results of every slot looked at.
std::vector<tSampleResult> SampleCycle(Platform::TPlatform& p, const std::function<bool()>& stopRequested);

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

// The sampler's loop: a cycle at once, then one every intervalSeconds from the start
// (a cycle that overruns moves the next one to the following interval, none is doubled).
// Ends after the first cycle when `once`, and whenever a stop is asked for: in the wait at
// once, in a cycle after the slot in progress. A stop that also sets p.Cancel (as the
// program's signals do) ends that slot's waits on its device at once too: the slot gets
// no sample. Each slot's result goes to onResult.
// Raises nothing of its own.
void RunSampler(Platform::TPlatform& p, int intervalSeconds, bool once, StopSignal& stop,
                const std::function<void(const tSampleResult&)>& onResult);

// One line about a result, for the program's output: "slot 1 sw1:2323 gi5/34: sample
// 43201 in 123 out 456" or "slot 1 sw1:2323 gi5/34: no sample: <reason>".
std::string ResultLine(const tSampleResult& result);

}  // namespace Sampler
