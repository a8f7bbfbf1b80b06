// The registry's storage in one SQLite file per hive.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "platform/registry_backend.h"
#include "support/files.h"

namespace Platform {

namespace {

// Tables: keys(id, parent, name) with the hive's root as id 0 (no row), values(key, name,
// type, data). Names carry NOCASE so that lookups ignore case while the stored text keeps
// it. Types are the registry's own numbers (REG_SZ 1 ... REG_DWORD 4); data is always a
// blob, so strings keep every byte.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY,"
    "  parent INTEGER NOT NULL,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  UNIQUE(parent, name));"
    "CREATE TABLE IF NOT EXISTS vals("
    "  key INTEGER NOT NULL,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY(key, name)) WITHOUT ROWID;"
    "PRAGMA user_version = 1;";

constexpr int kBusyTimeoutMs = 10000;
// Extra attempts when SQLite gave up at once, before the busy time-out ran (another writer
// made this connection's read snapshot stale); only statements outside a transaction are
// repeated. A statement that waited the whole time-out is not: that would only make a
// writer wait as long again, for the same lock.
constexpr int kBusyRetries = 3;

enum Stmt {
  kFindKey,
  kInsertKey,
  kReadValue,
  kWriteValue,
  kDeleteValue,
  kValueNames,
  kSubkeys,
  kAllValues,
  kBegin,
  kCommit,
  kRollback,
  kSavepoint,
  kRelease,
  kRollbackTo,
  kStmtCount
};

const char* const kSql[kStmtCount] = {
    "SELECT id, name FROM keys WHERE parent = ?1 AND name = ?2",
    "INSERT OR IGNORE INTO keys(parent, name) VALUES(?1, ?2)",
    "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2",
    ("INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
     "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data"),
    "DELETE FROM vals WHERE key = ?1 AND name = ?2",
    "SELECT name, NULL, NULL FROM vals WHERE key = ?1 ORDER BY name",
    "SELECT id, name FROM keys WHERE parent = ?1 ORDER BY name",
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY name",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SAVEPOINT registry_update",
    "RELEASE registry_update",
    "ROLLBACK TO registry_update",
};

bool IsBusy(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

std::string_view ColumnText(sqlite3_stmt* s, int column) {
  const unsigned char* p = sqlite3_column_text(s, column);
  return p ? std::string_view(reinterpret_cast<const char*>(p),
                              static_cast<size_t>(sqlite3_column_bytes(s, column)))
           : std::string_view();
}

// Resets a statement however a walk over its rows ends, so that no read lock outlives it.
struct tReset {
  sqlite3_stmt* s;
  ~tReset() { sqlite3_reset(s); }
};

class SqliteBackend : public RegistryBackend {
 public:
  sqlite3* db = nullptr;
  std::string sFileName;
  bool bReadOnly = false;
  bool bHasFile = false;  // false for an empty ReadOnly hive kept in memory
  bool bInTransaction = false;
  int iBusyTimeoutMs = kBusyTimeoutMs;
  std::array<sqlite3_stmt*, kStmtCount> stmts{};

  ~SqliteBackend() override {
    if (bInTransaction) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    for (sqlite3_stmt* s : stmts) sqlite3_finalize(s);
    sqlite3_close_v2(db);
  }

  std::string Message() const { return sqlite3_errmsg(db); }

  // A cached statement, reset and unbound, ready for new parameters.
  sqlite3_stmt* Get(Stmt id) {
    sqlite3_stmt* s = stmts[id];
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return s;
  }

  // Binds key id and name (parameters 1 and 2).
  sqlite3_stmt* ForName(Stmt id, int64_t key, const std::string& name) {
    sqlite3_stmt* s = Get(id);
    sqlite3_bind_int64(s, 1, key);
    sqlite3_bind_text(s, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    return s;
  }

  // The first step of a statement. Outside a transaction a busy store is tried again when
  // SQLite gave up at once (a stale read snapshot), not after the busy handler waited the
  // whole time-out.
  int First(sqlite3_stmt* s) {
    using Clock = std::chrono::steady_clock;
    auto started = Clock::now();
    int rc = sqlite3_step(s);
    for (int i = 0; IsBusy(rc) && !bInTransaction && i < kBusyRetries &&
                    Clock::now() - started < std::chrono::milliseconds(iBusyTimeoutMs);
         ++i) {
      sqlite3_reset(s);
      started = Clock::now();
      rc = sqlite3_step(s);
    }
    return rc;
  }

  // Runs a statement without result rows; true on success. The statement is reset, so
  // it holds no read lock afterwards.
  bool Run(sqlite3_stmt* s) {
    int rc = First(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE;
  }

  void Exec(Stmt id) {
    if (!Run(Get(id))) throw std::runtime_error(Message());
  }

  bool ReadOnly() const override { return bReadOnly; }
  int64_t RootId() override { return 0; }

  void SetBusyTimeout(int ms) override {
    iBusyTimeoutMs = ms;
    sqlite3_busy_timeout(db, ms);
  }

  void MakePrivate() override {
    if (!bHasFile) return;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const std::string file = sFileName + suffix;
      struct stat st {};
      if (::stat(file.c_str(), &st) != 0 || (st.st_mode & 077) == 0) continue;
      if (::chmod(file.c_str(), st.st_mode & 0700) != 0)
        throw ERegistryError("Cannot make the registry file " + file + " private: " + std::strerror(errno));
    }
  }

  void Begin() override {
    Exec(kBegin);
    bInTransaction = true;
  }
  void Commit() override {
    if (!Run(Get(kCommit))) {
      std::string why = Message();
      Rollback();
      throw std::runtime_error(why);
    }
    bInTransaction = false;
  }
  void Rollback() noexcept override {
    Run(Get(kRollback));
    bInTransaction = false;
  }
  void Savepoint() override { Exec(kSavepoint); }
  void Release() override { Exec(kRelease); }
  void RollbackTo() override { Exec(kRollbackTo); }

  int64_t FindKey(int64_t parent, const std::string& name, std::string* storedName) override {
    sqlite3_stmt* s = ForName(kFindKey, parent, name);
    tReset reset{s};
    int rc = First(s);
    if (rc == SQLITE_DONE) return -1;
    if (rc != SQLITE_ROW) throw std::runtime_error(Message());
    if (storedName) storedName->assign(ColumnText(s, 1));
    return sqlite3_column_int64(s, 0);
  }

  int64_t CreateKey(int64_t parent, const std::string& name, std::string* storedName) override {
    if (!Run(ForName(kInsertKey, parent, name))) return -1;
    return FindKey(parent, name, storedName);
  }

  void ListKeys(int64_t parent, const std::function<void(int64_t, std::string_view)>& visit) override {
    sqlite3_stmt* s = Get(kSubkeys);
    sqlite3_bind_int64(s, 1, parent);
    tReset reset{s};
    int rc = First(s);
    for (; rc == SQLITE_ROW; rc = sqlite3_step(s)) visit(sqlite3_column_int64(s, 0), ColumnText(s, 1));
    if (rc != SQLITE_DONE) throw std::runtime_error(Message());
  }

  bool ReadValue(int64_t key, const std::string& name, int* type, std::string* data) override {
    sqlite3_stmt* s = ForName(kReadValue, key, name);
    tReset reset{s};
    int rc = First(s);
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) throw std::runtime_error(Message());
    if (type) *type = sqlite3_column_int(s, 0);
    if (data) {
      const void* p = sqlite3_column_blob(s, 1);
      data->assign(static_cast<const char*>(p ? p : ""), static_cast<size_t>(sqlite3_column_bytes(s, 1)));
    }
    return true;
  }

  bool WriteValue(int64_t key, const std::string& name, int type, std::string_view data) override {
    sqlite3_stmt* s = ForName(kWriteValue, key, name);
    sqlite3_bind_int(s, 3, type);
    // A zero-length blob must still be a blob, not NULL.
    sqlite3_bind_blob64(s, 4, data.empty() ? "" : data.data(), data.size(), SQLITE_STATIC);
    return Run(s);
  }

  bool DeleteValue(int64_t key, const std::string& name) override {
    if (!Run(ForName(kDeleteValue, key, name))) throw std::runtime_error(Message());
    return sqlite3_changes(db) > 0;
  }

  void ListValues(int64_t key, bool withData,
                  const std::function<void(const tRegValueView&)>& visit) override {
    sqlite3_stmt* s = Get(withData ? kAllValues : kValueNames);
    sqlite3_bind_int64(s, 1, key);
    tReset reset{s};
    int rc = First(s);
    tRegValueView v;
    for (; rc == SQLITE_ROW; rc = sqlite3_step(s)) {
      v.Name = ColumnText(s, 0);
      if (withData) {
        int t = sqlite3_column_int(s, 1);
        v.Type = t >= 1 && t <= 4 ? static_cast<TRegDataType>(t) : TRegDataType::rdUnknown;
        const void* p = sqlite3_column_blob(s, 2);
        v.Data = std::string_view(static_cast<const char*>(p ? p : ""),
                                  static_cast<size_t>(sqlite3_column_bytes(s, 2)));
      }
      visit(v);
    }
    if (rc != SQLITE_DONE) throw std::runtime_error(Message());
  }
};

// True when the hive's file holds both tables; false for a new, empty file. Reading the
// schema takes no lock that a writer holds. Raises the text of SQLite's error otherwise (a
// file that is not a store), for the caller to name the file.
bool HasTables(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(
      db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('keys', 'vals')", -1, &s,
      nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(s);
  const bool found = rc == SQLITE_ROW && sqlite3_column_int(s, 0) == 2;
  sqlite3_finalize(s);
  if (rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
  return found;
}

// True when the file is in WAL mode already (asking changes nothing).
bool InWalMode(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  bool wal = false;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW) {
    const unsigned char* mode = sqlite3_column_text(s, 0);
    wal = mode && std::strcmp(reinterpret_cast<const char*>(mode), "wal") == 0;
  }
  sqlite3_finalize(s);
  return wal;
}

}  // namespace

std::unique_ptr<RegistryBackend> OpenSqliteBackend(const std::string& fileName, tStoreAccess access) {
  auto fail = [&](const std::string& why) {
    return ERegistryError("Cannot open the registry file " + fileName + ": " + why);
  };
  const bool readOnlyAccess = access == tStoreAccess::saReadOnly;
  struct stat st {};
  if (!readOnlyAccess) {
    size_t slash = fileName.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      std::string folder = fileName.substr(0, slash);
      if (stat(folder.c_str(), &st) != 0 && !LarkspanLib::ForceFolders(folder, 0700))
        throw fail(std::string("cannot create its folder: ") + std::strerror(errno));
    }
    // Create the file ourselves so that it is owner-only from the first byte; SQLite gives
    // its -wal and -shm files the same permissions.
    int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::fchmod(fd, 0600);
      ::close(fd);
    } else if (errno != EEXIST && errno != EACCES && errno != EROFS) {
      throw fail(std::strerror(errno));
    }
  } else if (::stat(fileName.c_str(), &st) != 0 && errno != ENOENT) {
    throw fail(std::strerror(errno));
  }

  auto impl = std::make_unique<SqliteBackend>();
  impl->sFileName = fileName;
  const bool exists = ::stat(fileName.c_str(), &st) == 0;
  // A file whose owner lost the write permission is read-only even for root, who may
  // write anywhere: the permission is how an operator protects a store.
  impl->bReadOnly =
      readOnlyAccess || (exists && ((st.st_mode & S_IWUSR) == 0 || ::access(fileName.c_str(), W_OK) != 0));
  auto openDb = [&](const char* name, int flags) {
    if (impl->db) sqlite3_close_v2(impl->db);
    impl->db = nullptr;
    int rc = sqlite3_open_v2(name, &impl->db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) throw fail(impl->db ? impl->Message() : sqlite3_errstr(rc));
    sqlite3_extended_result_codes(impl->db, 1);
    sqlite3_busy_timeout(impl->db, kBusyTimeoutMs);
  };
  auto exec = [&](const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(impl->db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string why = err ? err : impl->Message();
      sqlite3_free(err);
      throw fail(why);
    }
  };
  auto hasTables = [&] {
    try {
      return HasTables(impl->db);
    } catch (const std::runtime_error& e) {
      throw fail(e.what());
    }
  };

  if (!readOnlyAccess || exists)
    openDb(fileName.c_str(), impl->bReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  impl->bHasFile = impl->db != nullptr;
  if (readOnlyAccess && (!exists || !hasTables())) {
    // Nothing to read yet: an empty hive in memory, refusing writes as the file would.
    openDb(":memory:", SQLITE_OPEN_READWRITE);
    exec(kSchema);
    exec("PRAGMA query_only = 1");
    impl->bHasFile = false;
  }
  // A page cache that holds a dense day key (some 10 MB) whole: a rollup followed by a
  // report, or rollups of the same day, then read it from memory. SQLite takes the memory
  // only as pages are read.
  exec("PRAGMA cache_size=-32768");

  if (!impl->bReadOnly) {
    exec("PRAGMA synchronous=NORMAL");
    // Both of these wait for the write lock, so each runs only when it has work to do: a
    // store that another connection is writing to opens at once.
    if (!InWalMode(impl->db)) exec("PRAGMA journal_mode=WAL");
    if (!hasTables()) exec(std::string("BEGIN IMMEDIATE;") + kSchema + "COMMIT;");
  }
  for (int i = 0; i < kStmtCount; ++i) {
    if (sqlite3_prepare_v3(impl->db, kSql[i], -1, SQLITE_PREPARE_PERSISTENT, &impl->stmts[i], nullptr) !=
        SQLITE_OK)
      throw fail(impl->Message());
  }
  return impl;
}

}  // namespace Platform
