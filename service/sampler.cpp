#include "service/sampler.h"

#include <algorithm>
#include <exception>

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

}  // namespace

tSampleResult SampleSlot(Platform::tPlatform& p, int N, SampleStore* store) {
  tSampleResult r;
  r.N = N;
  Settings::tLarkspanRec slot;
  try {
    if (!LoadSlotSettings(p, N, slot, store)) return r;
  } catch (const std::exception& e) {
    // Settings that exist but cannot be read: the slot counts as configured, so that the
    // failure is reported on every cycle until it is mended, and the entry names the
    // device and interface where those two can be read.
    r.bConfigured = true;
    NamesOfSlot(p, N, r);
    r.sReason = "the slot's settings cannot be read: " + LarkspanLib::DescribeError(e);
    r.Failure = tFailureKind::fkStore;
    ReportFailure(p, r, {Settings::EnablePassword});
    return r;
  }
  r.sDevice = slot.sDevice;
  r.sInterface = slot.sInterface;
  if (slot.sDevice.empty() || slot.sInterface.empty()) return r;
  r.bConfigured = true;

  // The poll's length, for the metrics: on the clock's tick count, which only goes forward.
  const double dPollStarted = p.clock->TickSeconds();
  const auto pollSeconds = [&] { return p.clock->TickSeconds() - dPollStarted; };
  try {
    Cisco::tIntfAttributes attrs;
    Cisco::tLoginTrace login;
    const int iRC = Cisco::ReadInterfaceStatus(p, slot.sDevice, slot.sInterface, slot.sUser, slot.sPassword,
                                               attrs, &login);
    r.dPollSeconds = pollSeconds();
    if (iRC < 1) {  // any result above 0 is a login
      r.sReason = Cisco::AuthFailedMessage(Platform::ParseDeviceText(slot.sDevice).sHost, slot.sUser, iRC);
      if (!login.sTrace.empty()) r.sReason += ": " + login.sTrace;
      r.Failure = tFailureKind::fkLogin;
    } else if (!attrs.bValid) {
      r.sReason = attrs.sTrace.empty() ? "the link closed before the interface status was read"
                                       : "the interface status was not read: " + attrs.sTrace;
      r.Failure = tFailureKind::fkParse;
    } else {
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
      try {
        r.iSample = store ? store->Submit(N, r.dtSample, attrs.iBytesIn, attrs.iBytesOut)
                          : History::WriteSample(*p.Machine, N, r.dtSample, attrs.iBytesIn, attrs.iBytesOut);
        r.bWritten = true;
      } catch (const std::exception& e) {
        // Read but lost: a store another program keeps busy, a read-only or broken file.
        r.sReason = "the sample could not be stored: " + LarkspanLib::DescribeError(e);
        r.Failure = tFailureKind::fkStore;
      }
    }
  } catch (const std::exception& e) {
    // ReadInterfaceStatus raises only when the link cannot be opened.
    r.dPollSeconds = pollSeconds();
    r.sReason = LarkspanLib::DescribeError(e);
    r.Failure = tFailureKind::fkConnect;
  }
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

std::vector<tTotalsResult> RollupMissingDays(Platform::tPlatform& p, tTotalsState& state,
                                             const std::function<bool()>& stopRequested) {
  std::vector<tTotalsResult> results;
  const LarkspanLib::TDateTime dtToday = History::SplitMoment(p.clock->Now()).dtDay;
  const LarkspanLib::TDateTime dtFirst =
      LarkspanLib::EncodeDate(LarkspanLib::DecodeDateTime(dtToday).iYear, 1, 1);
  for (int N = 1; N <= Settings::kSlotCount; ++N) {
    if (stopRequested && stopRequested()) break;
    state.dtLastDay[N] = dtToday;
    for (LarkspanLib::TDateTime day = dtFirst; day < dtToday; day += 1) {
      std::optional<tTotalsResult> r = RollupSampledDay(p, N, day, false);
      if (!r) continue;
      results.push_back(*r);
      if (r->bUnreachable) return results;
      if (stopRequested && stopRequested()) return results;
    }
  }
  return results;
}

void RollupAfterSample(Platform::tPlatform& p, tTotalsState& state, tSampleResult& r) {
  if (!r.bWritten || r.N < 1 || r.N > Settings::kSlotCount) return;
  const LarkspanLib::TDateTime dtDay = History::SplitMoment(r.dtSample).dtDay;
  LarkspanLib::TDateTime& dtLast = state.dtLastDay[r.N];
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

std::vector<tSampleResult> SampleCycle(Platform::tPlatform& p, tTotalsState& state,
                                       const std::function<bool()>& stopRequested,
                                       const std::function<void(const tSampleResult&)>& onResult,
                                       SampleStore* store) {
  std::vector<tSampleResult> results;
  for (int N = 1; N <= Settings::kSlotCount; ++N) {
    if (stopRequested && stopRequested()) break;
    tSampleResult& r = results.emplace_back(SampleSlot(p, N, store));
    // A day that ends while the store cannot be written is rolled up once it can (the day
    // of the slot's last rollup stays), its spooled samples stored by then.
    if (!store || !store->SkipStoreReads()) RollupAfterSample(p, state, r);
    if (onResult) onResult(r);
  }
  if (store) store->EndOfCycle();
  return results;
}

bool BundleStop::Requested() { return p.Cancel->IsSet(); }

bool BundleStop::WaitFor(int64_t waitMs) { return p.clock->Sleep(waitMs, p.Cancel); }

void RunSampler(Platform::tPlatform& p, int intervalSeconds, bool once, StopSignal& stop,
                const std::function<void(const tSampleResult&)>& onResult,
                const std::function<void(const std::vector<tTotalsResult>&)>& onTotals, SampleStore* store) {
  tTotalsState state;
  // The days a store that cannot be reached left without totals are rolled up once it can.
  bool bRollupsDue = true;
  auto rollupMissing = [&] {
    std::vector<tTotalsResult> totals = RollupMissingDays(p, state, [&] { return stop.Requested(); });
    bRollupsDue = !totals.empty() && totals.back().bUnreachable;
    if (bRollupsDue) totals.pop_back();
    if (onTotals) onTotals(totals);
  };
  rollupMissing();
  const int64_t period = int64_t{1000} * (intervalSeconds > 0 ? intervalSeconds : 1);  // ms
  int64_t due = p.clock->TickCount();
  for (;;) {
    if (bRollupsDue && !stop.Requested() && !(store && store->SkipStoreReads())) rollupMissing();
    const int64_t started = p.clock->TickCount();
    SampleCycle(
        p, state, [&] { return stop.Requested(); }, onResult, store);
    if (once || stop.Requested()) return;
    const int64_t now = p.clock->TickCount();
    due += period;
    if (due <= now) {
      const int64_t skipped = (now - due) / period + 1;
      due += skipped * period;
      ReportOverrun(p, (now - started) / 1000, static_cast<int>(period / 1000), skipped);
    }
    if (stop.WaitFor(due - now + 1)) return;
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
  for (int N = 1; N <= Settings::kSlotCount; ++N) {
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
