// Several samplers on one PostgreSQL store share its devices, so that every slot is sampled
// by one of them in each cycle; only the database coordinates them.
//
// Two tables beside the registry's, made (under an advisory lock, IF NOT EXISTS) by the
// first sampler that starts:
//   larkspan_samplers(id, host, pid, grp, started, heartbeat, lease_ms, slots_held,
//                     cycle_seconds, cycle_end)     one row per sampler
//   larkspan_leases(device, grp, slots, holder, expires)
//                                                   one row per device (a device's slots go
//                                                   together, so that its logins stay one)
// Times are the database's (now()), never a sampler's clock.
//
// Each cycle, before its polls (Choose), a sampler
//  1. beats its heart (its row's heartbeat) and writes the devices of its group with their
//     slot counts (when they changed);
//  2. renews its own leases (expires = now() + the lease, RETURNING what it still holds);
//  3. takes free or expired leases of its group (FOR UPDATE SKIP LOCKED) while it holds
//     fewer slots than an even share: the group's slots divided by its live samplers
//     (those whose heartbeat is younger than a lease);
// and polls only the devices it holds. After the cycle (EndCycle) it counts the live
// samplers again and lets go of devices it holds above its share (as long as it keeps at
// least the share): they were sampled in this cycle, and a sampler below its share takes
// them at the start of the next, so that no cycle misses them. A lease otherwise stays
// with its holder while that one lives.
//
// The lease lasts 1.5 intervals: a holder renews it every interval, and a sampler that dies
// leaves leases that expire before the second cycle after its last one begins, when the
// others take them. A sampler that cannot reach the database keeps polling the devices it
// held (its samples wait in the spool): while the database is down nobody can take them, so
// nothing is polled twice and nothing is lost. Only when the others still reach it can they
// take the devices of the cut-off sampler meanwhile; both then poll them until it is back,
// which the store takes as one sample per cycle. Back on the database it renews before
// polling again, and polls only what it still holds.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/pg_connection.h"
#include "platform/platform.h"
#include "service/sampler.h"

namespace Service {

// The journal ids of the sharing: the database lost and found again (warning,
// information), and slots of a group no sampler serves (warning).
inline constexpr uint32_t kEventShareLost = 210;
inline constexpr uint32_t kEventShareBack = 211;
inline constexpr uint32_t kEventGroupUnserved = 212;

struct tShareOptions {
  std::string sStore;  // the machine store's postgresql:// URI, password and all
  std::string sGroup;  // sampler.group; "" takes the slots without a group
  int iIntervalSeconds = 60;
};

class Share {
 public:
  // Connects to the store's database, makes the tables when they are missing and adds this
  // sampler's row. Raises LarkspanLib::EInOutError naming the server (never the password)
  // when that fails.
  Share(Platform::tPlatform& p, const tShareOptions& options);
  // Lets go of every lease and removes the sampler's row, so that the others take its
  // devices in their next cycle. Raises nothing.
  ~Share();
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  // Before a cycle's polls: the devices of `devices` to poll (see above). Raises nothing: a
  // database that cannot be reached leaves the leases known to be valid.
  std::set<std::string> Choose(const std::vector<tCycleDevice>& devices);
  // After the cycle: lets go of the devices above the share and records the cycle's length
  // and end. Raises nothing.
  void EndCycle(double dSeconds);
  // The slots of the devices held now.
  int SlotsHeld() const;
  // How long a lease lasts, in milliseconds, for an interval.
  static int64_t LeaseMs(int intervalSeconds) { return int64_t{1500} * intervalSeconds; }

 private:
  struct tHeld {
    int iSlots = 0;
  };
  void Connect();
  // Choose's work on the database; raises on any failure.
  void Step(const std::vector<tCycleDevice>& devices);
  void Register();
  void Sync(const std::vector<tCycleDevice>& devices);
  void Renew();
  void Take(double dShare);
  void WarnUnserved(const std::vector<tCycleDevice>& devices);
  // The group's slots and live samplers (this one among them).
  std::pair<int64_t, int64_t> GroupSize();
  Platform::PgResult Run(const std::string& sql, Platform::PgParams& params);

  Platform::tPlatform& p;
  tShareOptions Options;
  std::unique_ptr<Platform::PgConnection> conn;
  std::string sServer;  // "host:port, database D", for messages
  int64_t iId = 0;      // the sampler's row; 0 before it has one
  int64_t iLeaseMs = 0;
  std::map<std::string, tHeld> Held;    // by device key
  std::map<std::string, int> Synced;    // the devices of the group last written, with their slots
  std::map<std::string, int> Unserved;  // groups no live sampler serves: checks in a row
  bool bOffline = false;                // the database was lost in the last cycle
};

// A sampler as `larkspanctl samplers` lists it.
struct tSamplerRow {
  int64_t iId = 0;
  std::string sHost;
  int64_t iPid = 0;
  std::string sGroup;
  double dStarted = 0;    // Unix time
  double dHeartbeat = 0;  // Unix time of its last sign of life
  int64_t iSlotsHeld = 0;
  double dCycleSeconds = -1;  // -1: no cycle yet
  double dCycleEnd = 0;       // Unix time; 0: no cycle yet
  bool bLost = false;         // no sign of life for longer than a lease
};

// The samplers of a PostgreSQL store (its URI, password and all), by group, host and
// process; none when the store has never had a sharing sampler. Raises
// LarkspanLib::EInOutError naming the server when it cannot be read.
std::vector<tSamplerRow> ListSamplers(const std::string& storeUri);

}  // namespace Service
