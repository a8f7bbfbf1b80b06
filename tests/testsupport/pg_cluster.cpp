#include "pg_cluster.h"

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/pg_connection.h"
#include "testsupport.h"

namespace TestSupport {

namespace {

// The folder of PostgreSQL's server programs: version 15's, else the newest installed.
std::string ServerBinaries() {
  namespace fs = std::filesystem;
  if (fs::exists("/usr/lib/postgresql/15/bin/initdb")) return "/usr/lib/postgresql/15/bin/";
  std::string best;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec))
    if (fs::exists(entry.path() / "bin/initdb") && entry.path().string() > best) best = entry.path().string();
  if (best.empty())
    throw std::runtime_error(
        "PostgreSQL's initdb is not installed (scripts/install-deps installs postgresql-15)");
  return best + "/bin/";
}

// A TCP port of 127.0.0.1 that nothing listens on now.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  if (port == 0) throw std::runtime_error("no free TCP port on 127.0.0.1");
  return port;
}

std::string RandomHex(size_t n) {
  std::random_device rd;
  std::string s;
  const char* digits = "0123456789abcdef";
  while (s.size() < n) s += digits[rd() % 16];
  return s;
}

}  // namespace

PgCluster::PgCluster(tPgDurability durability)
    : sBin(ServerBinaries()), sPassword(RandomHex(32)), iOwner(::getpid()), durability(durability) {
  char templ[] = "/tmp/larkspan-pg-XXXXXX";
  if (!::mkdtemp(templ)) throw std::runtime_error("cannot make a folder for the PostgreSQL cluster");
  sFolder = templ;
  if (::geteuid() == 0) {
    // The server refuses to run as root: the cluster belongs to nobody.
    const passwd* pw = ::getpwnam("nobody");
    if (!pw || ::chown(sFolder.c_str(), pw->pw_uid, pw->pw_gid) != 0)
      throw std::runtime_error("cannot give " + sFolder + " to the user nobody");
    sAsUser = "runuser -u nobody -- ";
    WriteFile(sFolder + "/pw", sPassword + "\n", 0600);
    if (::chown((sFolder + "/pw").c_str(), pw->pw_uid, pw->pw_gid) != 0)
      throw std::runtime_error("cannot give the password file to the user nobody");
  } else {
    WriteFile(sFolder + "/pw", sPassword + "\n", 0600);
  }
  Run(sAsUser + Sh(sBin + "initdb") + " -D " + Sh(sFolder + "/data") + " -U " + Admin() + " --pwfile=" +
          Sh(sFolder + "/pw") + " --auth=scram-sha-256 -E UTF8 --no-locale --no-sync --no-instructions",
      "initdb");
  std::filesystem::remove(sFolder + "/pw");
  // Should this process be killed, the watcher stops the server and removes its folder.
  const std::string watcher = "( while kill -0 " + std::to_string(::getpid()) +
                              " 2>/dev/null; do sleep 1; done; " + sAsUser + Sh(sBin + "pg_ctl") + " -D " +
                              Sh(sFolder + "/data") + " -m immediate stop; rm -rf " + Sh(sFolder) +
                              " ) >/dev/null 2>&1 </dev/null &";
  if (std::system(("cd " + Sh(sFolder) + " && " + watcher).c_str()) != 0)
    throw std::runtime_error("cannot start the watcher of the PostgreSQL cluster");
  std::string error;
  for (int attempt = 0; attempt < 5; ++attempt) {
    iPort = FreePort();
    try {
      Start();
      return;
    } catch (const std::runtime_error& e) {
      error = e.what();  // the port was taken meanwhile: another one
    }
  }
  throw std::runtime_error(error);
}

PgCluster::~PgCluster() {
  if (::getpid() != iOwner) return;  // a forked child that exits leaves the cluster alone
  try {
    Stop();
  } catch (const std::exception&) {
  }
  std::error_code ec;
  std::filesystem::remove_all(sFolder, ec);
}

PgCluster& PgCluster::Shared() {
  static PgCluster cluster;
  return cluster;
}

void PgCluster::Run(const std::string& command, const std::string& what) const {
  const std::string log = sFolder + "/" + what + ".log";
  const std::string full = "cd " + Sh(sFolder) + " && " + command + " >" + Sh(log) + " 2>&1";
  if (std::system(full.c_str()) != 0)
    throw std::runtime_error(what + " failed: " + ReadFile(log) + ReadFile(sFolder + "/server.log"));
}

void PgCluster::Start() {
  std::string options = "-p " + std::to_string(iPort) + " -c listen_addresses=" + sListen +
                        " -c unix_socket_directories=" + sFolder;
  if (durability == tPgDurability::pdOff)
    options.append(" -c fsync=off -c synchronous_commit=off -c full_page_writes=off");
  Run(sAsUser + Sh(sBin + "pg_ctl") + " -D " + Sh(sFolder + "/data") + " -l " + Sh(sFolder + "/server.log") +
          " -w -t 60 -o " + Sh(options) + " start",
      "pg_ctl");
}

void PgCluster::ListenAlso(const std::string& address, const std::string& cidr) {
  const std::string hba = sFolder + "/data/pg_hba.conf";
  WriteFile(hba, ReadFile(hba) + "host all all " + cidr + " scram-sha-256\n", 0600);
  sListen += "," + address;
  Stop();
  Start();
}

void PgCluster::Stop() {
  Run(sAsUser + Sh(sBin + "pg_ctl") + " -D " + Sh(sFolder + "/data") + " -w -t 60 -m immediate stop",
      "pg_ctl");
}

std::string PgCluster::Uri(const std::string& database, const std::string& user, const std::string& password,
                           const std::string& params) const {
  std::string uri = "postgresql://";
  if (user.empty())
    uri += std::string(Admin()) + ":" + sPassword + "@";
  else
    uri += user + (password.empty() ? "" : ":" + password) + "@";
  uri += "127.0.0.1:" + std::to_string(iPort) + "/" + database;
  if (!params.empty()) uri += "?" + params;
  return uri;
}

std::string PgCluster::Sql(const std::string& sql, const std::string& database) const {
  Platform::PgConnection conn({{"host", "127.0.0.1"},
                               {"port", std::to_string(iPort)},
                               {"user", Admin()},
                               {"password", sPassword},
                               {"dbname", database},
                               {"connect_timeout", "30"}});
  if (!conn.Ok()) throw std::runtime_error("cannot connect to the test cluster: " + conn.Message());
  Platform::PgResult r = conn.Exec(sql);
  if (!r.Ok()) throw std::runtime_error(sql + ": " + r.Message());
  return r.Rows() > 0 && PQnfields(r.get()) > 0 && !r.IsNull(0, 0) ? std::string(r.Field(0, 0)) : "";
}

std::string PgCluster::NewDatabase() {
  std::string name = std::to_string(++iDatabases);
  name.insert(name.begin(), 't');
  Sql("CREATE DATABASE " + name);
  return name;
}

}  // namespace TestSupport
