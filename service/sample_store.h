// The sampler's writer: takes the samples that polls read, from any number of threads, and
// stores them in the machine store in batches (one store transaction per batch, never one
// per sample) on a thread of its own, beside the polls.
//
// When the store cannot be written (a database server that is down, a lost connection, a
// store file that is locked or read-only), sampling goes on as before: the samples go into
// the spool file (service/sample_spool.h) on local disk, up to its bound; the writer tries
// the store again every few seconds on its own connection (the polls never wait for it)
// and, once it takes samples again, writes the spooled ones first, in the order they were
// taken and before any newer sample, and empties the spool only after they are committed.
// A sampler restarted meanwhile finds them in the spool at start. Writing a sample that the
// store holds already (a replay after a commit whose answer was lost) stores the same three
// values under the same number again: nothing is stored twice.
//
// The journal learns of it once per outage, not once per sample: one warning when the
// store cannot be written (kEventStoreDown), one information entry when it is written
// again and the spool is empty (kEventStoreBack, with how many samples were kept and, when
// the spool ran full, how many were lost), and one warning when the spool is full or cannot
// be written (kEventSpoolFull). The store's location is named without its password.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "service/sample_spool.h"
#include "settings/slots.h"
#include "support/datetime.h"

namespace Platform {
class EventLog;
class RegistryStore;
}  // namespace Platform

namespace Service {

// The ids of the writer's journal entries (source kEventSource of sampler.h).
inline constexpr uint32_t kEventStoreDown = 203;  // warning
inline constexpr uint32_t kEventStoreBack = 204;  // information
inline constexpr uint32_t kEventSpoolFull = 205;  // warning: full, cannot be written, damaged lines

struct tSampleStoreSettings {
  std::string sLocation;   // the machine store: a file or a postgresql:// URI (store.machine)
  std::string sSpoolFile;  // sampler.spool_file
  int64_t iSpoolMaxBytes = 64 * 1024 * 1024;  // sampler.spool_max_bytes
  size_t iBatchSamples = 5000;                // a batch is stored once it holds this many
  int iBatchDelayMs = 1000;                   // or once its first sample has waited this long
  int iRetryMs = 5000;                        // between tries while the store cannot be written
  size_t iReplaySamples = 20000;              // spooled samples written in one transaction
};

// How far the writer is, for the metrics and the program's output.
struct tSampleStoreState {
  int64_t iWaiting = 0;     // taken and not stored yet: queued, being written, spooled
  int64_t iSpooled = 0;     // of them, in the spool file
  int64_t iSpoolBytes = 0;  // the spool file's size
  int64_t iStored = 0;      // committed into the store since the start
  int64_t iLost = 0;        // did not fit into the spool (or it could not be written)
  bool bDown = false;       // the last try to write the store failed
};

class SampleStore {
 public:
  // Opens the spool (SampleSpool: raises LarkspanLib::EInOutError naming it when it cannot
  // be created or read, or another sampler holds it) and takes what it holds as the first
  // samples to store, then starts the writer's thread, which opens a store of its own on
  // settings.sLocation when it first writes (the caller's stores serve the caller's thread
  // only). A spool that holds samples at start means an outage that a previous run
  // reported: no second warning; the information entry follows when they are stored.
  // Journal entries go to `events` from the writer's thread (so it must take entries from
  // several threads, as the journal and the journal file do).
  SampleStore(tSampleStoreSettings settings, Platform::EventLog& events);
  // Close().
  ~SampleStore();
  SampleStore(const SampleStore&) = delete;
  SampleStore& operator=(const SampleStore&) = delete;

  // Takes one sample of slot N read at `when` (local time, as WriteSample takes it: its day
  // key and number follow History::SplitMoment). Returns its sample number. Never waits for
  // the store; safe from any thread. Raises nothing.
  int Submit(int N, LarkspanLib::TDateTime when, int64_t bytesIn, int64_t bytesOut);

  // The end of a cycle: what has been taken is written now, without waiting for more.
  // Does not wait. Safe from any thread.
  void EndOfCycle();

  // Waits until every sample taken before the call is committed into the store or
  // spooled (or lost to a full spool), at most `timeoutMs`; true when they are. Safe from
  // any thread.
  bool Flush(int64_t timeoutMs);

  // Ends the writer: what is still queued is written into the store once more (a store
  // that is down is not tried again) or else spooled, then the thread ends. The spool keeps
  // what is not stored, for the next run. Idempotent.
  void Close();

  tSampleStoreState State() const;
  const std::string& SpoolFile() const { return Settings.sSpoolFile; }

  // What the sampler read last of a slot's settings, for cycles in which the store cannot
  // be read (LoadSlotSettings): whether the slot had settings, and they. Safe from any
  // thread. They are kept in the file SpoolFile() + ".slots" too (mode 0600, the password
  // scrambled as the store keeps it, written anew at the end of a cycle that changed them),
  // so that a sampler started while the store cannot be reached samples the slots of the
  // run before.
  struct tKnownSlot {
    bool bFound = false;
    Settings::tLarkspanRec Slot;
  };
  void RememberSlot(int N, bool bFound, const Settings::tLarkspanRec& slot);
  // Nothing when slot N was never read.
  std::optional<tKnownSlot> KnownSlot(int N) const;
  // The slots read with settings, in ascending order.
  std::vector<int> KnownSlotNumbers() const;
  // True while reading the store is not worth a try: the writer finds the store down, or a
  // read found it unreachable less than iRetryMs ago (NoteUnreachable).
  bool SkipStoreReads() const;
  // A read of a slot's settings that found the store unreachable (NoteUnreachable as
  // well). When no earlier settings of that slot are known (`bSlotLost`: a sampler started
  // while the server is down, without the slots of a run before), the slot goes unsampled:
  // the first such read says so in the journal (kEventStoreDown, "cannot be read"), once
  // until ReadSucceeded, which then says that the store can be read again (kEventStoreBack).
  // The journal entries go to the events from the caller's thread. Safe from any thread.
  void ReadFailed(const std::string& reason, bool bSlotLost);
  void ReadSucceeded();
  void NoteUnreachable();

 private:
  struct tQueued {
    tStoredSample Sample;
    std::chrono::steady_clock::time_point tTaken;
  };
  void Run();
  // One round of the writer, outside the lock.
  void Work(std::vector<tStoredSample> batch, bool bTryStore);
  void WriteToStore(const std::vector<tStoredSample>& samples, size_t from, size_t to);
  void Spool(const std::vector<tStoredSample>& samples);
  void Replay();
  void WentDown(const std::string& reason);
  void CameBack();
  void Report(uint16_t type, uint32_t id, const std::string& text);
  void LoadKnownSlots();
  void SaveKnownSlots();

  tSampleStoreSettings Settings;
  std::string sShownLocation;  // without a password
  Platform::EventLog& Events;
  std::unique_ptr<SampleSpool> spool;
  std::unique_ptr<Platform::RegistryStore> store;  // the writer thread's own

  // The writer thread's state.
  std::vector<tStoredSample> Spooled;  // what the spool file holds, in order
  bool bSpoolTorn = false;             // an append failed: the file is written anew next time
  bool bWarned = false;                // the outage was reported
  bool bFullWarned = false;            // the full spool was reported in this outage
  int64_t iKeptInOutage = 0, iLostInOutage = 0;
  std::chrono::steady_clock::time_point tNextTry;

  mutable std::mutex m;  // guards what follows
  std::condition_variable cvWork, cvDone;
  std::vector<tQueued> Queue;
  bool bFlushAsked = false, bStopping = false;
  int64_t iTaken = 0, iHandled = 0;  // samples submitted, and of them committed, spooled or lost
  int64_t iInFlight = 0;             // taken off the queue, not handled yet
  tSampleStoreState Shared;          // what State() shows
  std::map<int, tKnownSlot> Known;
  bool bReadWarned = false;    // ReadFailed reported slots that go unsampled
  bool bKnownChanged = false;  // since the slots' file was written
  std::mutex mSlotsFile;       // one writer of the slots' file at a time
  std::chrono::steady_clock::time_point tReadsUnreachableUntil;
  std::thread writer;
};

// Slot N's settings as the cycle uses them (Console::LoadSlotFromStore on p.Machine), with
// a fallback while the store cannot be reached: when `store` is given and knows the slot's
// settings from an earlier read (of this run, or the slots' file of the run before), a
// store that is unreachable (ERegistryUnreachable), or that the writer finds down, gives
// those instead, without a journal entry (the writer reports the outage); a slot it does
// not know counts as one without settings (false), said once (ReadFailed). Returns and
// raises what LoadSlotFromStore does otherwise, and records what it read in `store`.
// `group`, when given, takes the slot's "Group" as LoadSlotFromStore reads it.
bool LoadSlotSettings(Platform::tPlatform& p, int N, Settings::tLarkspanRec& slot, SampleStore* store,
                      std::string* group = nullptr);

}  // namespace Service
