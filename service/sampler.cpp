#include "service/sampler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <tuple>

#include "console/slot_settings.h"
#include "device/cisco.h"
#include "device/poll.h"
#include "history/layout.h"
#include "history/rollup.h"
#include "history/samples.h"
#include "platform/clock.h"
#include "platform/device_link.h"
#include "platform/event_log.h"
#include "service/sample_store.h"
#include "service/session_pool.h"
#include "settings/slots.h"
#include "support/errors.h"
#include "support/text.h"

namespace Service {

namespace {

// `text` with every occurrence of each non-empty secret replaced by "***".
std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

// One event log entry about a slot without a sample; the slot's passwords are masked in
// all of it (a device may echo what was typed into any of the slot's fields).
void ReportFailure(Platform::tPlatform& p, const tSampleResult& r, const std::vector<std::string>& secrets) {
  const std::string text = MaskSecrets("Slot " + std::to_string(r.N) + ", device " + r.sDevice +
                                           ", interface " + r.sInterface + ": no sample: " + r.sReason,
                                       secrets);
  try {
    p.Events->ReportEvent(kEventTypeWarning, 0, kEventSampleFailed, kEventSource, text);
  } catch (const Platform::EEventLogError&) {
    // An event log that cannot be reached drops the entry.
  }
}

void ReportTotalsFailure(Platform::tPlatform& p, const tTotalsResult& r) {
  try {
    p.Events->ReportEvent(kEventTypeWarning, 0, kEventTotalsFailed, kEventSource,
                          "Slot " + std::to_string(r.N) + ", day " + History::DayKeyName(r.dtDay) +
                              ": no daily totals: " + r.sReason);
  } catch (const Platform::EEventLogError&) {
    // An event log that cannot be reached drops the entry.
  }
}

// One event log entry about a cycle that ran past the start of the next one (a store kept
// busy by another program, devices at their time-outs): the cycles it skipped are taken
// from no slot, so they would otherwise leave gaps in every day key without a word.
void ReportOverrun(Platform::tPlatform& p, int64_t cycleSeconds, int intervalSeconds, int64_t skipped) {
  const std::string text = "The sampling cycle took " + std::to_string(cycleSeconds) +
                           " s, longer than the interval of " + std::to_string(intervalSeconds) +
                           " s: " + std::to_string(skipped) + (skipped == 1 ? " cycle" : " cycles") +
                           " skipped";
  try {
    p.Events->ReportEvent(kEventTypeWarning, 0, kEventCycleOverrun, kEventSource, text);
  } catch (const Platform::EEventLogError&) {
    // An event log that cannot be reached drops the entry.
  }
}

// "Device" and "Interface" of slot N's settings as far as they can be read.
void NamesOfSlot(Platform::tPlatform& p, int N, tSampleResult& r) {
  try {
    Platform::TRegistry reg(*p.Machine);
    if (!reg.OpenKey(History::InterfaceKey(N), false)) return;
    r.sDevice = reg.ReadString("Device");
    r.sInterface = reg.ReadString("Interface");
  } catch (const std::exception&) {
    // Only names for the entry: what cannot be read stays empty.
  }
}

// The slots to look at: every interface key in the store. When the store cannot be listed,
// the slots of the last list; before any, those the writer knows from the run before, or
// else the window's five, so that each slot's failure is reported as its own read fails.
const std::vector<int>& SlotsInStore(Platform::tPlatform& p, tSamplerState& state, SampleStore* store) {
  try {
    if (store && store->SkipStoreReads()) throw Platform::ERegistryUnreachable("the store is down");
    state.KnownSlots = Console::StoredSlots(p);
  } catch (const std::exception&) {
    if (state.KnownSlots.empty() && store) state.KnownSlots = store->KnownSlotNumbers();
    if (state.KnownSlots.empty())
      for (int N = 1; N <= Settings::kSlotCount; ++N) state.KnownSlots.push_back(N);
  }
  return state.KnownSlots;
}

std::vector<std::string> SecretsOf(const Settings::tLarkspanRec& slot) {
  return {slot.sPassword, Settings::EnablePassword};
}

// Which device a device text names, so that "sw1", "SW1:23" and "telnet://sw1" count as one
// against the bound of sessions to a device.
std::string DeviceKey(const std::string& device) {
  const Platform::tDeviceAddress a = Platform::ParseDeviceText(device);
  if (!a.bValid) return device;
  return (a.Transport == Platform::tTransport::tpSsh ? "ssh://" : "telnet://") +
         LarkspanLib::LowerCase(a.sHost) + ":" + std::to_string(a.iPort);
}

// The slots of one device in a cycle: indices into the cycle's polled slots.
struct tDeviceCycle {
  std::string sDevice;  // as the first of its slots names it
  std::vector<size_t> Slots;
};

void Report(Platform::tPlatform& p, uint16_t type, uint32_t id, const std::string& text) {
  try {
    p.Events->ReportEvent(type, 0, id, kEventSource, text);
  } catch (const Platform::EEventLogError&) {
    // An event log that cannot be reached drops the entry.
  }
}

// A device is down in a cycle when none of its slots was read and the failure was its own:
// the link, the login or the session, not one interface's reply.
bool IsDeviceFailure(const tSampleResult& r) {
  return r.Failure == tFailureKind::fkConnect || r.Failure == tFailureKind::fkLogin ||
         (r.Failure == tFailureKind::fkParse &&
          (r.sReason.find("(ELink") != std::string::npos || r.sReason.rfind("the session ended", 0) == 0 ||
           r.sReason.rfind("the link closed", 0) == 0));
}

// One warning for each device that stopped answering in this cycle and one information entry
// for each that answers again, each naming the device and its slots. Returns the devices
// down in this cycle.
std::set<std::string> ReportDevices(Platform::tPlatform& p, tSamplerState& state,
                                    const std::map<std::string, tDeviceCycle>& devices,
                                    const std::vector<Settings::tLarkspanRec>& settings,
                                    const std::vector<tSampleResult*>& polled) {
  std::set<std::string> down;
  for (const auto& [key, device] : devices) {
    bool bAnswered = false, bOwnFailure = false;
    std::vector<int> numbers;
    std::vector<std::string> secrets = {Settings::EnablePassword};
    const tSampleResult* failed = nullptr;
    for (const size_t i : device.Slots) {
      const tSampleResult& r = *polled[i];
      numbers.push_back(r.N);
      secrets.push_back(settings[i].sPassword);
      if (r.bRead) bAnswered = true;
      if (!r.bRead && IsDeviceFailure(r)) {
        bOwnFailure = true;
        if (!failed) failed = &r;
      }
    }
    if (!bAnswered && !bOwnFailure) continue;  // a stop left it alone
    const bool bWasDown = state.DownDevices.count(key) != 0;
    if (!bAnswered) {
      down.insert(key);
      if (!bWasDown)
        Report(
            p, kEventTypeWarning, kEventDeviceDown,
            MaskSecrets("Device " + device.sDevice + " stopped answering: " + failed->sReason + "; slots " +
                            LarkspanLib::NumberRanges(numbers) + " get no sample until it answers again",
                        secrets));
      state.DownDevices.insert(key);
    } else if (bWasDown) {
      Report(p, kEventTypeInformation, kEventDeviceUp,
             "Device " + device.sDevice + " answers again; slots " + LarkspanLib::NumberRanges(numbers) +
                 " are sampled");
      state.DownDevices.erase(key);
    }
  }
  return down;
}

// Slot N's settings into `slot` and the result's names. False when the slot is not to be
// polled: not configured, or its settings cannot be read (then r says why, as fkStore, and
// the failure is reported).
bool ReadSlotSettings(Platform::tPlatform& p, int N, tSampleResult& r, Settings::tLarkspanRec& slot,
                      SampleStore* store, std::string* group = nullptr) {
  r.N = N;
  try {
    if (!LoadSlotSettings(p, N, slot, store, group)) return false;
  } catch (const std::exception& e) {
    // Settings that exist but cannot be read: the slot counts as configured, so that the
    // failure is reported on every cycle until it is mended, and the entry names the
    // device and interface where those two can be read.
    r.bConfigured = true;
    NamesOfSlot(p, N, r);
    r.sReason = "the slot's settings cannot be read: " + LarkspanLib::DescribeError(e);
    r.Failure = tFailureKind::fkStore;
    ReportFailure(p, r, {Settings::EnablePassword});
    return false;
  }
  r.sDevice = slot.sDevice;
  r.sInterface = slot.sInterface;
  r.bConfigured = !slot.sDevice.empty() && !slot.sInterface.empty();
  return r.bConfigured;
}

// What one interface's read came to: the reading with its own time, or why there is none.
void TakeReading(Platform::tPlatform& p, tSampleResult& r, const Cisco::tIntfAttributes& attrs) {
  if (!attrs.bValid) {
    r.sReason = attrs.sTrace.empty() ? "the link closed before the interface status was read"
                                     : "the interface status was not read: " + attrs.sTrace;
    r.Failure = tFailureKind::fkParse;
    return;
  }
  r.dtSample = p.clock->Now();
  // Seconds since the Unix epoch, which, unlike local time, repeat no hour when summer
  // time ends.
  r.dUnixTime = LarkspanLib::UtcToUnix(p.clock->NowUTC());
  r.bRead = true;
  r.iBytesIn = attrs.iBytesIn;
  r.iBytesOut = attrs.iBytesOut;
  r.iInputRate = attrs.iInputRate;
  r.iOutputRate = attrs.iOutputRate;
  r.bLineProtocolUp = attrs.bLineProtocolUp;
}

// Stores the readings of `batch` in one update of the store: all of them, or, when the
// store fails, none (each then says why, as fkStore). With a `store`, hands them to its
// writer instead (bWritten then means taken for storing).
void StoreReadings(Platform::tPlatform& p, const std::vector<tSampleResult*>& batch, SampleStore* store) {
  if (batch.empty()) return;
  if (store) {
    for (tSampleResult* r : batch) {
      r->iSample = store->Submit(r->N, r->dtSample, r->iBytesIn, r->iBytesOut);
      r->bWritten = true;
    }
    return;
  }
  try {
    Platform::RegistryUpdate update(*p.Machine);
    for (tSampleResult* r : batch)
      r->iSample = History::WriteSample(*p.Machine, r->N, r->dtSample, r->iBytesIn, r->iBytesOut);
    update.Commit();
    for (tSampleResult* r : batch) r->bWritten = true;
  } catch (const std::exception& e) {
    // Read but lost: a store another program keeps busy, a read-only or broken file.
    for (tSampleResult* r : batch) {
      r->sReason = "the sample could not be stored: " + LarkspanLib::DescribeError(e);
      r->Failure = tFailureKind::fkStore;
    }
  }
}

// One session to a device for `slots` (each slot's settings in `settings`, all with the
// same device, user and password): every result gets its reading or why it has none, and
// goes to `done` as soon as it has either. Raises nothing.
void PollSession(Platform::tPlatform& p, const std::vector<Settings::tLarkspanRec>& settings,
                 const std::vector<tSampleResult*>& slots, const std::function<void(tSampleResult*)>& done) {
  const Settings::tLarkspanRec& first = settings.front();
  std::vector<std::string> intfs;
  for (const Settings::tLarkspanRec& s : settings) intfs.push_back(s.sInterface);
  // The poll's length, for the metrics: on the clock's tick count, which only goes forward.
  const double dPollStarted = p.clock->TickSeconds();
  std::vector<char> finished(slots.size(), 0);
  std::string sSessionEnd;  // why the interfaces after a failed one were not read
  tFailureKind SessionFailure = tFailureKind::fkParse;
  try {
    Cisco::tLoginTrace login;
    const int iRC = Cisco::ReadInterfacesStatus(
        p, first.sDevice, intfs, first.sUser, first.sPassword,
        [&](size_t i, Cisco::tIntfAttributes& attrs) {
          tSampleResult& r = *slots[i];
          r.dPollSeconds = p.clock->TickSeconds() - dPollStarted;
          TakeReading(p, r, attrs);
          if (!r.bRead) sSessionEnd = r.sReason;
          finished[i] = 1;
          done(&r);
        },
        &login);
    if (iRC < 1) {  // any result above 0 is a login
      sSessionEnd =
          Cisco::AuthFailedMessage(Platform::ParseDeviceText(first.sDevice).sHost, first.sUser, iRC);
      if (!login.sTrace.empty()) sSessionEnd += ": " + login.sTrace;
      SessionFailure = tFailureKind::fkLogin;
    } else if (!sSessionEnd.empty()) {
      sSessionEnd = "the session ended before this interface was read: " + sSessionEnd;
    }
  } catch (const std::exception& e) {
    // ReadInterfacesStatus raises only when the link cannot be opened.
    sSessionEnd = LarkspanLib::DescribeError(e);
    SessionFailure = tFailureKind::fkConnect;
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    if (finished[i]) continue;
    slots[i]->dPollSeconds = p.clock->TickSeconds() - dPollStarted;
    slots[i]->sReason = sSessionEnd;
    slots[i]->Failure = SessionFailure;
    done(slots[i]);
  }
}

}  // namespace

tSampleResult SampleSlot(Platform::tPlatform& p, int N, SampleStore* store) {
  tSampleResult r;
  Settings::tLarkspanRec slot;
  if (!ReadSlotSettings(p, N, r, slot, store)) return r;
  PollSession(p, {slot}, {&r}, [](tSampleResult*) {});
  if (r.bRead) StoreReadings(p, {&r}, store);
  if (!r.bWritten) {
    const std::vector<std::string> secrets = {slot.sPassword, Settings::EnablePassword};
    r.sReason = MaskSecrets(r.sReason, secrets);
    ReportFailure(p, r, secrets);
  }
  return r;
}

std::optional<tTotalsResult> RollupSampledDay(Platform::tPlatform& p, int N, LarkspanLib::TDateTime day,
                                              bool bAnew) {
  tTotalsResult r;
  r.N = N;
  r.dtDay = LarkspanLib::DateOf(day);
  try {
    if (!bAnew && History::HasDayTotals(*p.Machine, N, r.dtDay)) return std::nullopt;
    if (!History::HasSamples(*p.Machine, N, r.dtDay)) return std::nullopt;
    r.sReason = History::RollupDayTotals(*p.Machine, N, r.dtDay);
  } catch (const Platform::ERegistryUnreachable& e) {
    r.sReason = LarkspanLib::DescribeError(e);
    r.bUnreachable = true;
    return r;
  } catch (const std::exception& e) {
    r.sReason = LarkspanLib::DescribeError(e);
  }
  r.bStored = r.sReason.empty();
  if (!r.bStored) ReportTotalsFailure(p, r);
  return r;
}

std::vector<tTotalsResult> RollupMissingDays(Platform::tPlatform& p, tSamplerState& state,
                                             const std::function<bool()>& stopRequested) {
  std::vector<tTotalsResult> results;
  const LarkspanLib::TDateTime dtToday = History::SplitMoment(p.clock->Now()).dtDay;
  const LarkspanLib::TDateTime dtFirst =
      LarkspanLib::EncodeDate(LarkspanLib::DecodeDateTime(dtToday).iYear, 1, 1);
  for (const int N : SlotsInStore(p, state, state.Store)) {
    if (stopRequested && stopRequested()) break;
    state.LastDay[N] = dtToday;
    // The slot's day keys in one look, so that a slot with little history costs one query
    // rather than two for every day of the year.
    std::set<std::string> dayKeys;
    try {
      Platform::TRegistry reg(*p.Machine);
      if (reg.OpenKey(History::InterfaceKey(N), false))
        for (std::string& name : reg.GetKeyNames()) dayKeys.insert(std::move(name));
    } catch (const std::exception&) {
      continue;  // each day's own look would fail the same way
    }
    for (LarkspanLib::TDateTime day = dtFirst; day < dtToday; day += 1) {
      if (!dayKeys.count(History::DayKeyName(day))) continue;
      std::optional<tTotalsResult> r = RollupSampledDay(p, N, day, false);
      if (!r) continue;
      results.push_back(*r);
      if (r->bUnreachable) return results;
      if (stopRequested && stopRequested()) return results;
    }
  }
  return results;
}

void RollupAfterSample(Platform::tPlatform& p, tSamplerState& state, tSampleResult& r) {
  if (!r.bWritten || !Settings::IsSlotNumber(r.N)) return;
  const LarkspanLib::TDateTime dtDay = History::SplitMoment(r.dtSample).dtDay;
  LarkspanLib::TDateTime& dtLast = state.LastDay[r.N];
  if (dtLast != 0 && dtLast < dtDay) {
    // The day of the slot's previous sample has ended: whatever totals were stored while
    // it ran (a report stores the day of its last poll) are replaced by the whole day's.
    if (std::optional<tTotalsResult> t = RollupSampledDay(p, r.N, dtLast, true)) {
      if (t->bUnreachable) return;
      r.Totals.push_back(*t);
    }
  }
  dtLast = dtDay;
}

std::vector<tSampleResult> SampleCycle(Platform::tPlatform& p, tSamplerState& state,
                                       const std::function<bool()>& stopRequested,
                                       const std::function<void(const tSampleResult&)>& onResult,
                                       SampleStore* store) {
  if (!store) store = state.Store;
  // Every slot's settings first, in slot order; slots that are not to be polled are done.
  const std::vector<int>& numbers = SlotsInStore(p, state, state.Store);
  std::deque<tSampleResult> results;  // stays where it is while sessions fill it
  std::vector<Settings::tLarkspanRec> settings;
  std::vector<std::string> groups;  // of each polled slot, when devices are chosen
  std::vector<tSampleResult*> polled;
  for (const int N : numbers) {
    if (stopRequested && stopRequested()) break;
    tSampleResult& r = results.emplace_back();
    Settings::tLarkspanRec slot;
    std::string group;
    if (!ReadSlotSettings(p, N, r, slot, store, state.ChooseDevices ? &group : nullptr)) {
      if (onResult) onResult(r);
      continue;
    }
    settings.push_back(std::move(slot));
    groups.push_back(std::move(group));
    polled.push_back(&r);
  }

  // The sessions: the slots of one device with the same login share one, split over at most
  // sessions_per_device of them.
  std::map<std::string, tDeviceCycle> devices;  // by DeviceKey
  std::map<std::tuple<std::string, std::string, std::string>, std::vector<size_t>> logins;
  for (size_t i = 0; i < polled.size(); ++i) {
    const std::string key = DeviceKey(settings[i].sDevice);
    tDeviceCycle& device = devices[key];
    if (device.sDevice.empty()) device.sDevice = settings[i].sDevice;
    device.Slots.push_back(i);
    logins[{key, settings[i].sUser, settings[i].sPassword}].push_back(i);
  }
  // Several samplers sharing the store: only the devices this one holds.
  if (state.ChooseDevices) {
    std::vector<tCycleDevice> found;
    for (const auto& [key, device] : devices) {
      tCycleDevice& d = found.emplace_back();
      d.sKey = key;
      d.sGroup = groups[device.Slots.front()];
      for (const size_t i : device.Slots) d.Slots.push_back(polled[i]->N);
    }
    const std::set<std::string> chosen = state.ChooseDevices(found);
    std::erase_if(devices, [&](const auto& d) { return !chosen.count(d.first); });
    std::erase_if(logins, [&](const auto& l) { return !chosen.count(std::get<0>(l.first)); });
  }
  struct tSession {
    std::vector<Settings::tLarkspanRec> Settings;
    std::vector<tSampleResult*> Slots;
  };
  std::vector<tSession> sessions;
  std::vector<tSessionJob> jobs;
  const size_t perDevice = static_cast<size_t>(std::max(1, state.Sessions.iPerDevice));
  for (const auto& [login, members] : logins) {
    const size_t parts = std::min(perDevice, members.size());
    for (size_t part = 0; part < parts; ++part) {
      tSession& s = sessions.emplace_back();
      for (size_t k = part; k < members.size(); k += parts) {
        s.Settings.push_back(settings[members[k]]);
        s.Slots.push_back(polled[members[k]]);
      }
    }
  }
  // Finished results wait here for the cycle's thread, which stores them beside the polls.
  std::mutex m;
  std::condition_variable arrived;
  std::vector<tSampleResult*> ready;
  size_t iExpected = 0;
  for (tSession& s : sessions) {
    iExpected += s.Slots.size();
    jobs.push_back({DeviceKey(s.Settings.front().sDevice), [&p, &s, &m, &arrived, &ready] {
                      PollSession(p, s.Settings, s.Slots, [&](tSampleResult* r) {
                        std::lock_guard<std::mutex> lock(m);
                        ready.push_back(r);
                        arrived.notify_one();
                      });
                    }});
  }
  SessionPool pool(std::move(jobs), state.Sessions);
  std::vector<tSampleResult*> done;
  std::map<const tSampleResult*, size_t> indexOf;
  for (size_t i = 0; i < polled.size(); ++i) indexOf[polled[i]] = i;
  const auto finish = [&](std::vector<tSampleResult*>& batch) {
    std::vector<tSampleResult*> read;
    for (tSampleResult* r : batch)
      if (r->bRead) read.push_back(r);
    StoreReadings(p, read, store);
    for (tSampleResult* r : batch) {
      // A day that ends while the store cannot be written is rolled up once it can (the day
      // of the slot's last rollup stays), its spooled samples stored by then.
      if (!store || !store->SkipStoreReads()) RollupAfterSample(p, state, *r);
      if (!r->bWritten) r->sReason = MaskSecrets(r->sReason, SecretsOf(settings[indexOf[r]]));
      if (onResult) onResult(*r);
      done.push_back(r);
    }
  };
  for (;;) {
    std::vector<tSampleResult*> batch;
    {
      std::unique_lock<std::mutex> lock(m);
      arrived.wait_for(lock, std::chrono::milliseconds(200), [&] { return !ready.empty(); });
      batch.swap(ready);
    }
    if (state.Gauges) state.Gauges->iSessions = pool.InUse();
    if (!batch.empty()) finish(batch);
    if (done.size() >= iExpected) break;
    // A stop leaves sessions not begun alone (it is asked here, on this thread only): once
    // every session begun has ended, what is left will not come.
    if (stopRequested && stopRequested()) {
      pool.Stop();
      pool.Join();
      std::lock_guard<std::mutex> lock(m);
      if (ready.empty()) break;
    }
  }
  pool.Join();
  if (state.Gauges) state.Gauges->iSessions = 0;
  if (store) store->EndOfCycle();

  // The journal: a device that stopped answering or answers again once, the failures of
  // slots on devices that answer one by one.
  std::set<std::string> down = ReportDevices(p, state, devices, settings, polled);
  for (tSampleResult* r : done)
    if (!r->bWritten && !down.count(DeviceKey(r->sDevice)))
      ReportFailure(p, *r, SecretsOf(settings[indexOf[r]]));
  // The results in slot order; slots a stop left alone are not among them.
  std::vector<tSampleResult> ordered;
  std::set<const tSampleResult*> seen(done.begin(), done.end());
  for (tSampleResult& r : results)
    if (!r.bConfigured || r.Failure == tFailureKind::fkStore || seen.count(&r))
      ordered.push_back(std::move(r));
  return ordered;
}

bool BundleStop::Requested() { return p.Cancel->IsSet(); }

bool BundleStop::WaitFor(int64_t waitMs) { return p.clock->Sleep(waitMs, p.Cancel); }

void RunSampler(Platform::tPlatform& p, StopSignal& stop, const tSamplerOptions& options) {
  tSamplerState state;
  state.Sessions = options.Sessions;
  state.Gauges = options.Gauges;
  state.Store = options.Store;
  state.ChooseDevices = options.ChooseDevices;
  SampleStore* store = options.Store;
  // The days a store that cannot be reached left without totals are rolled up once it can.
  bool bRollupsDue = true;
  auto rollupMissing = [&] {
    std::vector<tTotalsResult> totals = RollupMissingDays(p, state, [&] { return stop.Requested(); });
    bRollupsDue = !totals.empty() && totals.back().bUnreachable;
    if (bRollupsDue) totals.pop_back();
    if (options.OnTotals) options.OnTotals(totals);
  };
  rollupMissing();
  const int64_t period = int64_t{1000} * (options.iIntervalSeconds > 0 ? options.iIntervalSeconds : 1);  // ms
  // The time to the next start on the grid of the interval, in wall-clock time.
  const auto untilGrid = [&] {
    const auto unixMs = static_cast<int64_t>(std::llround(LarkspanLib::UtcToUnix(p.clock->NowUTC()) * 1000));
    return period - (((unixMs % period) + period) % period);
  };
  // Samplers that share the store hand devices over between cycles, and the taker polls
  // them in its next cycle: every cycle, the first one too, on the grid.
  if (options.ChooseDevices && !options.bOnce && stop.WaitFor(untilGrid() + 1)) return;
  for (;;) {
    if (bRollupsDue && !stop.Requested() && !(store && store->SkipStoreReads())) rollupMissing();
    const int64_t started = p.clock->TickCount();
    const std::vector<tSampleResult> results = SampleCycle(
        p, state, [&] { return stop.Requested(); }, options.OnResult);
    tCycleSummary summary;
    for (const tSampleResult& r : results) {
      if (!r.bConfigured) continue;
      summary.Slots.insert(r.N);
      ++summary.iConfigured;
      ++(r.bWritten ? summary.iSampled : summary.iFailed);
    }
    const int64_t elapsed = p.clock->TickCount() - started;
    summary.dSeconds = static_cast<double>(elapsed) / 1000;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", summary.dSeconds);
    Report(p, kEventTypeInformation, kEventCycleSummary,
           "Sampling cycle: " + std::to_string(summary.iSampled) + " slots sampled, " +
               std::to_string(summary.iFailed) + " failed, in " + seconds + " s");
    if (options.OnCycleEnd) options.OnCycleEnd(summary);
    if (options.bOnce || stop.Requested()) return;
    const int64_t wait = untilGrid();
    if (elapsed >= period) {
      const int64_t skipped = elapsed / period;
      ReportOverrun(p, elapsed / 1000, static_cast<int>(period / 1000), skipped);
    }
    if (stop.WaitFor(wait + 1)) return;
  }
}

std::string ResultLine(const tSampleResult& r) {
  std::string line = "slot " + std::to_string(r.N) + " " + r.sDevice + " " + r.sInterface + ": ";
  if (r.bWritten)
    return line + "sample " + History::SampleName(r.iSample, "") + " at " +
           History::SampleTimeText(r.dtSample) + " in " + std::to_string(r.iBytesIn) + " out " +
           std::to_string(r.iBytesOut);
  if (!r.bConfigured) return line + "not configured";
  return line + "no sample: " + r.sReason;
}

std::vector<std::string> TotalsLines(const std::vector<tTotalsResult>& results) {
  std::vector<std::string> lines;
  std::set<int> slots;
  for (const tTotalsResult& r : results) slots.insert(r.N);
  for (const int N : slots) {
    const std::string slot = "slot " + std::to_string(N) + ": ";
    std::vector<LarkspanLib::TDateTime> stored;
    std::vector<std::string> failed;
    for (const tTotalsResult& r : results) {
      if (r.N != N) continue;
      if (r.bStored)
        stored.push_back(r.dtDay);
      else
        failed.push_back(slot + "no daily totals of " + History::DayKeyName(r.dtDay) + ": " + r.sReason);
    }
    if (stored.size() == 1)
      lines.push_back(slot + "daily totals of " + History::DayKeyName(stored[0]) + " stored");
    if (stored.size() > 1) {
      const auto [first, last] = std::minmax_element(stored.begin(), stored.end());
      lines.push_back(slot + "daily totals of " + std::to_string(stored.size()) + " days stored, " +
                      History::DayKeyName(*first) + " to " + History::DayKeyName(*last));
    }
    lines.insert(lines.end(), failed.begin(), failed.end());
  }
  return lines;
}

}  // namespace Service
