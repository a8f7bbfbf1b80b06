// A throwaway PostgreSQL cluster for tests: initdb and pg_ctl of PostgreSQL 15 in a folder
// of its own, as an unprivileged user (nobody) when the tests run as root, listening on a
// free TCP port of 127.0.0.1 (and of addresses added by ListenAlso), with scram-sha-256 password
// authentication and a random password for its superuser. Durability is off (fsync) unless asked for, for
// speed: nothing in it outlives the test. Benchmarks that measure writes ask for it.
#pragma once

#include <memory>
#include <string>

namespace TestSupport {

// Whether the cluster's commits reach the disk (fsync, synchronous commit, full pages).
enum class tPgDurability { pdOff, pdOn };

class PgCluster {
 public:
  // Starts a cluster; raises std::runtime_error with initdb's or pg_ctl's log when it
  // cannot (PostgreSQL not installed: scripts/install-deps installs postgresql-15).
  explicit PgCluster(tPgDurability durability = tPgDurability::pdOff);
  // Stops the cluster and removes its folder.
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // The process's cluster, started on first use, stopped at the process's exit (or, should
  // the process be killed, by a watcher within a second or two).
  static PgCluster& Shared();

  int Port() const { return iPort; }
  static const char* Admin() { return "larkspan_admin"; }
  const std::string& AdminPassword() const { return sPassword; }
  const std::string& Folder() const { return sFolder; }

  // postgresql://USER[:PASSWORD]@127.0.0.1:PORT/DATABASE[?PARAMS]; the superuser and its
  // password when user is empty.
  std::string Uri(const std::string& database, const std::string& user = "", const std::string& password = "",
                  const std::string& params = "") const;

  // Runs SQL as the superuser in `database`; the first field of the first row ("" when
  // none). Raises std::runtime_error with the server's message.
  std::string Sql(const std::string& sql, const std::string& database = "postgres") const;

  // A new empty database of its own name ("t1", "t2", ...).
  std::string NewDatabase();

  // Stops the server (immediately, as a crash would) and starts it again on the same port.
  void Stop();
  void Start();

  // Listens on `address` too (an address of this host) and lets clients of the network
  // `cidr` (e.g. "10.1.2.0/24") in with their password; restarts the server.
  void ListenAlso(const std::string& address, const std::string& cidr);

 private:
  void Run(const std::string& command, const std::string& what) const;
  std::string sFolder, sBin, sPassword, sAsUser;
  std::string sListen = "127.0.0.1";  // listen_addresses
  int iPort = 0;
  int iDatabases = 0;
  int iOwner = 0;  // the process that started it
  tPgDurability durability;
};

}  // namespace TestSupport
