/*
 * Samples from the sampling threads are queued under one mutex, and a single writer thread drains
 * the queue in batches. Each batch goes either to the store or, while the store is down or older
 * samples still wait, behind them in the spool file, from which it is replayed in order. The
 * writer alone touches the spool, its in-memory copy and the outage counters once it runs, so
 * these need no lock; whatever other threads read is changed under the mutex. Besides this, the
 * last known slot settings are kept in memory and in a side file, so that polling can go on while
 * the store cannot be reached.
 */
#include "service/sample_store.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <numeric>
#include <sstream>

#include "console/scrambler.h"
#include "console/slot_settings.h"
#include "history/layout.h"
#include "history/samples.h"
#include "platform/event_log.h"
#include "platform/registry.h"
#include "platform/store_uri.h"
#include "service/sampler.h"
#include "support/errors.h"
#include "support/files.h"

namespace Service {

using Clock = std::chrono::steady_clock;

namespace {

std::string Samples(int64_t n) { return std::to_string(n) + (n == 1 ? " sample" : " samples"); }

// "slot 1, 2017-09-18 14:02:03" of a sample, for a journal entry.
std::string SampleText(const tStoredSample& s) {
  return "slot " + std::to_string(s.N) + ", " + History::DayKeyName(s.Moment.dtDay) + " " +
         History::SampleTime(s.Moment.iSecond);
}

// The leading "x" keeps an empty text visible as a field of its own when the line is split at
// blanks: "sw1" gives "x737731", an empty text just "x".
std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "x";
  // Unsigned, because a byte from 0x80 up would otherwise index the digits with a negative number
  // where char is signed.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::optional<std::string> Unhex(std::string_view text) {
  // An "x" and two digits per byte always make an odd length; "x" alone is valid and gives an
  // empty text.
  if (text.empty() || text[0] != 'x' || text.size() % 2 != 1) return std::nullopt;
  auto value = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  std::string out;
  for (size_t i = 1; i < text.size(); i += 2) {
    const int hi = value(text[i]), lo = value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace

// The initialisers read the member Settings, as the parameter has been moved from by then; this
// relies on Settings being declared before the members built from it.
SampleStore::SampleStore(tSampleStoreSettings settings, Platform::EventLog& events)
    : Settings(std::move(settings)),
      sShownLocation(Platform::RedactStoreUri(Settings.sLocation)),
      Events(events),
      spool(std::make_unique<SampleSpool>(Settings.sSpoolFile, Settings.iSpoolMaxBytes)) {
  const tSpoolContents& loaded = spool->Loaded();
  Spooled = loaded.Samples;
  // A spool that holds samples tells of an outage that the run before this one reported.
  bWarned = !Spooled.empty();
  iKeptInOutage = static_cast<int64_t>(Spooled.size());
  if (loaded.iDamaged > 0)
    Report(Platform::kEventWarning, kEventSpoolFull,
           "The spool file " + Settings.sSpoolFile + " held " + std::to_string(loaded.iDamaged) +
               (loaded.iDamaged == 1 ? " damaged line" : " damaged lines") +
               " (a write cut short), dropped; its " + Samples(static_cast<int64_t>(Spooled.size())) +
               " are kept");
  LoadKnownSlots();
  Shared.iSpooled = Shared.iWaiting = static_cast<int64_t>(Spooled.size());
  Shared.iSpoolBytes = spool->Bytes();
  // Started last: everything above fills the writer's state without a lock, which is sound only
  // while no second thread exists.
  writer = std::thread([this] { Run(); });
}

SampleStore::~SampleStore() { Close(); }

void SampleStore::Close() {
  {
    // The flag is set under the mutex, so the writer cannot miss it between checking its
    // conditions and going to sleep.
    std::lock_guard lock(m);
    if (!writer.joinable() || bStopping) return;
    bStopping = true;
  }
  cvWork.notify_all();
  // Joined with the mutex released, since the writer needs it to finish its last round.
  writer.join();
}

int SampleStore::Submit(int N, LarkspanLib::TDateTime when, int64_t bytesIn, int64_t bytesOut) {
  tQueued q{{N, History::SplitMoment(when), bytesIn, bytesOut}, Clock::now()};
  bool wake;
  {
    std::lock_guard lock(m);
    Queue.push_back(q);
    ++iTaken;
    ++Shared.iWaiting;
    // The writer sets its timer by the first sample of a batch, and stores a full one at once.
    wake = Queue.size() == 1 || Queue.size() >= Settings.iBatchSamples;
  }
  // Samples between the first and a full batch wake nobody, as the timer already runs for the
  // oldest one: with a batch size of 5000, samples 2 to 4999 only join the queue.
  if (wake) cvWork.notify_one();
  return History::SampleNumberAt(q.Sample.Moment.iSecond);
}

void SampleStore::EndOfCycle() {
  bool bSave;
  {
    std::lock_guard lock(m);
    bFlushAsked = true;
    // Read and cleared in one locked step, so a slot that changes while the file is being written
    // sets the flag again for the next cycle.
    bSave = bKnownChanged;
    bKnownChanged = false;
  }
  cvWork.notify_one();
  if (bSave) SaveKnownSlots();
}

// One line per slot: "N FOUND DEVICE INTERFACE USER PASSWORD", the texts in hex after an
// "x", the password scrambled with the configured key as "Password Encrypted" holds it.
void SampleStore::SaveKnownSlots() {
  std::string text;
  {
    // The text is built under the mutex but written to disk after its release, so a slow sync does
    // not hold up Submit or the writer.
    std::lock_guard lock(m);
    for (const auto& [N, k] : Known) {
      text += std::to_string(N) + (k.bFound ? " 1 " : " 0 ") + Hex(k.Slot.sDevice) + " " +
              Hex(k.Slot.sInterface) + " " + Hex(k.Slot.sUser) + " " +
              Hex(Console::ScramblePassword(k.Slot.sPassword, Settings::ScrambleKey)) + "\n";
    }
  }
  std::lock_guard lock(mSlotsFile);
  try {
    LarkspanLib::FileWriter file(Settings.sSpoolFile + ".slots", LarkspanLib::tWriteMode::wmReplace, 0600);
    file.Write(text);
    file.Sync();
    file.Commit();
  } catch (const std::exception&) {
    // Only a sampler started during an outage needs the file: it then polls no slot until
    // the store is back, as without it.
  }
}

// A missing file simply yields no lines, and a line that does not parse is skipped alone. Runs
// from the constructor before the writer starts, hence without the lock.
void SampleStore::LoadKnownSlots() {
  std::ifstream in(Settings.sSpoolFile + ".slots", std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    int N = 0;
    std::string found, device, intf, user, password;
    if (!(fields >> N >> found >> device >> intf >> user >> password) || N < 1) continue;
    auto d = Unhex(device), i = Unhex(intf), u = Unhex(user), pw = Unhex(password);
    if (!d || !i || !u || !pw || (found != "0" && found != "1")) continue;
    tKnownSlot k;
    k.bFound = found == "1";
    k.Slot.sDevice = *d;
    k.Slot.sInterface = *i;
    k.Slot.sUser = *u;
    k.Slot.sPassword = Console::UnscramblePassword(*pw, Settings::ScrambleKey);
    Known[N] = k;
  }
}

bool SampleStore::Flush(int64_t timeoutMs) {
  std::unique_lock lock(m);
  // The queue is drained in order, so comparing two running counts is enough: with 120 taken and
  // 100 handled, the call waits for 120, and samples submitted later do not prolong it.
  const int64_t target = iTaken;
  bFlushAsked = true;
  cvWork.notify_one();
  return cvDone.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0)),
                         [&] { return iHandled >= target; });
}

tSampleStoreState SampleStore::State() const {
  // The copy is consistent in itself, but during a round iStored may already include samples that
  // iWaiting still counts until the round ends.
  std::lock_guard lock(m);
  return Shared;
}

void SampleStore::RememberSlot(int N, bool bFound, const Settings::tLarkspanRec& slot) {
  std::lock_guard lock(m);
  auto [at, bNew] = Known.try_emplace(N);
  tKnownSlot& k = at->second;
  // Only a real change marks the slots' file for writing; a slot seen for the first time counts as
  // one, even without settings. Two reads that both found nothing are equal whatever `slot` holds.
  const bool bSame = !bNew && k.bFound == bFound &&
                     (!bFound || (k.Slot.sDevice == slot.sDevice && k.Slot.sInterface == slot.sInterface &&
                                  k.Slot.sUser == slot.sUser && k.Slot.sPassword == slot.sPassword));
  if (bSame) return;
  // A slot without settings is kept blank, so that leftovers in the caller's record do not reach
  // the file.
  k = {bFound, bFound ? slot : Settings::tLarkspanRec{}};
  bKnownChanged = true;
}

std::vector<int> SampleStore::KnownSlotNumbers() const {
  std::lock_guard<std::mutex> lock(m);
  std::vector<int> numbers;
  for (const auto& [N, known] : Known)
    if (known.bFound) numbers.push_back(N);
  return numbers;
}

std::optional<SampleStore::tKnownSlot> SampleStore::KnownSlot(int N) const {
  std::lock_guard lock(m);
  auto found = Known.find(N);
  if (found == Known.end()) return std::nullopt;
  return found->second;
}

bool SampleStore::SkipStoreReads() const {
  std::lock_guard lock(m);
  // Two independent signs: bDown lasts until the writer has replayed the spool, while the mark of
  // a failed read runs out by itself after iRetryMs.
  return Shared.bDown || Clock::now() < tReadsUnreachableUntil;
}

void SampleStore::ReadFailed(const std::string& reason, bool bSlotLost) {
  // Called before the lock is taken, because it locks the same non-recursive mutex itself.
  NoteUnreachable();
  {
    std::lock_guard lock(m);
    if (!bSlotLost || bReadWarned) return;
    bReadWarned = true;
  }
  Report(Platform::kEventWarning, kEventStoreDown,
         "The store " + sShownLocation + " cannot be read: " + reason +
             ". The slots whose settings this sampler has not read yet are not sampled until it can be");
}

void SampleStore::ReadSucceeded() {
  {
    std::lock_guard lock(m);
    // Runs after each successful read of slot settings, so this is the usual way out; only the
    // first success after a reported failure writes an entry.
    if (!bReadWarned) return;
    bReadWarned = false;
  }
  Report(Platform::kEventInformation, kEventStoreBack, "The store " + sShownLocation + " can be read again");
}

void SampleStore::NoteUnreachable() {
  std::lock_guard lock(m);
  tReadsUnreachableUntil = Clock::now() + std::chrono::milliseconds(Settings.iRetryMs);
}

// Each pass decides under the lock whether a batch or a replay is due, sleeps if neither is, and
// otherwise takes the whole queue and works on it unlocked.
void SampleStore::Run() {
  const auto delay = std::chrono::milliseconds(Settings.iBatchDelayMs);
  std::unique_lock lock(m);
  for (;;) {
    const auto now = Clock::now();
    // A store that failed is tried again after iRetryMs, and not at all when stopping.
    const bool bTryStore = !Shared.bDown || (!bStopping && now >= tNextTry);
    const bool bBatch =
        !Queue.empty() && (bStopping || bFlushAsked || Queue.size() >= Settings.iBatchSamples ||
                           now - Queue.front().tTaken >= delay);
    // Lets the spool be replayed without new samples. Stopping rules it out, so that a long spool
    // does not hold up the end; what remains stays in the file.
    const bool bReplay = !Spooled.empty() && !bStopping && bTryStore;
    if (!bBatch && !bReplay) {
      // Reached only with an empty queue, since any queued sample counts as a due batch once
      // stopping.
      if (bStopping) break;
      // A flush request still set here found nothing queued; left standing, it would send the next
      // single sample off as a batch of its own.
      bFlushAsked = false;
      auto wake = Clock::time_point::max();
      if (!Queue.empty()) wake = Queue.front().tTaken + delay;
      // Spooled samples get here only while the store is down and its next try lies ahead, so this
      // cannot turn into a busy loop.
      if (!Spooled.empty()) wake = std::min(wake, tNextTry);
      cvWork.wait_until(lock, wake);
      continue;
    }
    std::vector<tStoredSample> batch;
    batch.reserve(Queue.size());
    for (const tQueued& q : Queue) batch.push_back(q.Sample);
    Queue.clear();
    // Cleared before unlocking: a flush asked for during the round stays set and is seen in the
    // next pass.
    bFlushAsked = false;
    iInFlight = static_cast<int64_t>(batch.size());
    lock.unlock();
    Work(std::move(batch), bTryStore);
    lock.lock();
    // Counted whether the samples were stored, spooled or lost, which is what Flush waits for.
    iHandled += iInFlight;
    iInFlight = 0;
    Shared.iSpooled = static_cast<int64_t>(Spooled.size());
    Shared.iSpoolBytes = spool->Bytes();
    // Computed anew, as samples may have arrived during the round: 300 samples in the spool and 20
    // newly queued make 320.
    Shared.iWaiting = static_cast<int64_t>(Queue.size()) + Shared.iSpooled;
    cvDone.notify_all();
  }
}

void SampleStore::Work(std::vector<tStoredSample> batch, bool bTryStore) {
  bool bDown;
  {
    std::lock_guard lock(m);
    bDown = Shared.bDown;
  }
  // While samples wait in the spool, newer ones queue up behind them there: the store
  // gets them all in the order they were taken.
  if (bDown || !Spooled.empty()) {
    // Spooled before the store is tried, so the new samples join the end of Spooled and Replay can
    // take everything oldest first.
    Spool(batch);
    if (bTryStore && !Spooled.empty()) Replay();
    return;
  }
  if (batch.empty()) return;
  try {
    WriteToStore(batch, 0, batch.size());
    std::lock_guard lock(m);
    Shared.iStored += static_cast<int64_t>(batch.size());
  } catch (const std::exception& e) {
    // The commit is the last step of WriteToStore, so after an exception the batch is treated as
    // unstored and goes to the spool whole. Reporting the outage first puts its entry ahead of one
    // about a full spool.
    WentDown(LarkspanLib::DescribeError(e));
    Spool(batch);
  }
}

void SampleStore::WriteToStore(const std::vector<tStoredSample>& samples, size_t from, size_t to) {
  // Opened on first use, hence on the writer's thread; if opening throws, the pointer stays null
  // and the next try opens again.
  if (!store) store = Platform::RegistryStore::Open(Settings.sLocation);
  // Grouped by day key, each group in the order taken: a later sample of the same number
  // still wins over an earlier one.
  std::vector<size_t> order(to - from);
  std::iota(order.begin(), order.end(), from);
  // Sorts indices, not samples, because Replay later drops a prefix of Spooled and needs its order
  // unchanged. Samples of slots 1, 2, 1, 2 on one day are written as 0, 2, 1, 3, opening two keys
  // instead of four.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::pair(samples[a].N, samples[a].Moment.dtDay) <
           std::pair(samples[b].N, samples[b].Moment.dtDay);
  });
  Platform::RegistryUpdate update(*store);
  {
    Platform::TRegistry reg(*store);
    std::string open;
    for (size_t i : order) {
      const tStoredSample& s = samples[i];
      const std::string key = History::DayKey(s.N, s.Moment.dtDay);
      if (key != open) {
        if (!reg.OpenKey(key, true)) throw Platform::ERegistryError("Failed to create key " + key);
        open = key;
      }
      History::WriteSampleValues(reg, s.Moment.iSecond, s.iBytesIn, s.iBytesOut);
    }
  }
  update.Commit();
}

void SampleStore::Spool(const std::vector<tStoredSample>& batch) {
  if (batch.empty()) return;
  size_t fit = 0;
  std::string failure;
  try {
    // After a failed append the file may end in a torn line: it is written anew first.
    if (bSpoolTorn) {
      spool->Replace(Spooled);
      bSpoolTorn = false;
    }
    // Append's result is taken as the length of the stored front part: with 420 of 500 fitting, 80
    // are lost and the entry names batch[420]. After an exception it stays 0 and the whole batch
    // counts as lost.
    fit = spool->Append(batch);
  } catch (const std::exception& e) {
    bSpoolTorn = true;
    failure = LarkspanLib::DescribeError(e);
  }
  // Spooled has to mirror the file, since both Replay and a rewrite of the file work from it.
  Spooled.insert(Spooled.end(), batch.begin(), batch.begin() + static_cast<ptrdiff_t>(fit));
  iKeptInOutage += static_cast<int64_t>(fit);
  const int64_t lost = static_cast<int64_t>(batch.size() - fit);
  if (lost == 0) return;
  iLostInOutage += lost;
  {
    std::lock_guard lock(m);
    Shared.iLost += lost;
  }
  if (bFullWarned) return;
  bFullWarned = true;
  const std::string what = failure.empty() ? "The spool file " + Settings.sSpoolFile + " is full (" +
                                                 std::to_string(Settings.iSpoolMaxBytes) + " bytes)"
                                           : "The spool file cannot be written: " + failure;
  Report(Platform::kEventWarning, kEventSpoolFull,
         what + ": samples that do not fit are lost until the store " + sShownLocation +
             " can be written again, from " + SampleText(batch[fit]) + " on");
}

void SampleStore::Replay() {
  size_t done = 0;
  std::string failure;
  while (done < Spooled.size()) {
    // The lower bound of 1 keeps a setting of 0 from looping forever. With 45000 spooled and 20000
    // per transaction, the ranges end at 20000, 40000 and 45000.
    const size_t to = std::min(done + std::max<size_t>(Settings.iReplaySamples, 1), Spooled.size());
    try {
      WriteToStore(Spooled, done, to);
    } catch (const std::exception& e) {
      failure = LarkspanLib::DescribeError(e);
      break;
    }
    done = to;
  }
  if (done > 0) {
    // Progress made before a failure is kept: if the second transaction fails, the first 20000 are
    // dropped here and the rest wait for the next try.
    Spooled.erase(Spooled.begin(), Spooled.begin() + static_cast<ptrdiff_t>(done));
    {
      std::lock_guard lock(m);
      Shared.iStored += static_cast<int64_t>(done);
    }
    // The spool loses only what is committed. Should it not be written anew, it keeps
    // samples that are stored already: writing them again stores the same values.
    try {
      spool->Replace(Spooled);
      bSpoolTorn = false;
    } catch (const std::exception&) {
      bSpoolTorn = true;
    }
  }
  if (!failure.empty())
    WentDown(failure);
  else
    CameBack();
}

void SampleStore::WentDown(const std::string& reason) {
  {
    std::lock_guard lock(m);
    Shared.bDown = true;
  }
  // Set before the check for an earlier warning, so each failed try postpones the next one, not
  // just the first.
  tNextTry = Clock::now() + std::chrono::milliseconds(Settings.iRetryMs);
  if (bWarned) return;
  bWarned = true;
  Report(Platform::kEventWarning, kEventStoreDown,
         "The store " + sShownLocation + " cannot be written: " + reason +
             ". Sampling goes on; the samples are kept in the spool file " + Settings.sSpoolFile +
             " until the store can be written again");
}

void SampleStore::CameBack() {
  {
    std::lock_guard lock(m);
    Shared.bDown = false;
  }
  if (bWarned) {
    std::string text = "The store " + sShownLocation + " can be written again: the " +
                       Samples(iKeptInOutage) + " kept in the spool file " + Settings.sSpoolFile +
                       " are stored";
    if (iLostInOutage > 0) text += "; " + Samples(iLostInOutage) + " that did not fit in it are lost";
    Report(Platform::kEventInformation, kEventStoreBack, text);
  }
  // Both warnings and both counters start afresh, so the next outage is reported again and counts
  // only its own samples.
  bWarned = bFullWarned = false;
  iKeptInOutage = iLostInOutage = 0;
}

void SampleStore::Report(uint16_t type, uint32_t id, const std::string& text) {
  try {
    Events.ReportEvent(type, 0, id, kEventSource, text);
  } catch (const Platform::EEventLogError&) {
    // An event log that cannot be reached drops the entry.
  }
}

bool LoadSlotSettings(Platform::tPlatform& p, int N, Settings::tLarkspanRec& slot, SampleStore* store,
                      std::string* group) {
  if (!store) return Console::LoadSlotFromStore(p, N, slot, group);
  const std::optional<SampleStore::tKnownSlot> known = store->KnownSlot(N);
  // Dereferences `known`, so it may be called only when the slot is known; both uses check that
  // first.
  auto useKnown = [&] {
    if (known->bFound) slot = known->Slot;
    return known->bFound;
  };
  // A store that cannot be reached is not asked on every slot of every cycle: each try
  // may wait out the connect time-out.
  if (known && store->SkipStoreReads()) return useKnown();
  // Also reached for an unknown slot while the store is down, as there is nothing to fall back on.
  // Errors other than an unreachable store pass on to the caller.
  try {
    const bool bFound = Console::LoadSlotFromStore(p, N, slot, group);
    store->RememberSlot(N, bFound, slot);
    store->ReadSucceeded();
    return bFound;
  } catch (const Platform::ERegistryUnreachable& e) {
    store->ReadFailed(LarkspanLib::DescribeError(e), !known);
    // A slot never read is left alone, as one without settings: the outage is said once.
    return known && useKnown();
  }
}

}  // namespace Service
