#include "platform/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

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
  kKeyNames,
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
    "SELECT name FROM vals WHERE key = ?1 ORDER BY name",
    "SELECT name FROM keys WHERE parent = ?1 ORDER BY name",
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

}  // namespace

struct RegistryStore::Impl {
  sqlite3* db = nullptr;
  bool bReadOnly = false;
  bool bHasFile = false;  // false for an empty ReadOnly hive kept in memory
  int iBusyTimeoutMs = kBusyTimeoutMs;
  int iUpdateDepth = 0;
  std::array<sqlite3_stmt*, kStmtCount> stmts{};

  ~Impl() {
    if (iUpdateDepth > 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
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

  // The first step of a statement. Outside a transaction a busy store is tried again when
  // SQLite gave up at once (a stale read snapshot), not after the busy handler waited the
  // whole time-out.
  int First(sqlite3_stmt* s) {
    using Clock = std::chrono::steady_clock;
    auto started = Clock::now();
    int rc = sqlite3_step(s);
    for (int i = 0; IsBusy(rc) && iUpdateDepth == 0 && i < kBusyRetries &&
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

  int64_t FindKey(int64_t parent, const std::string& name, std::string* storedName) {
    sqlite3_stmt* s = Get(kFindKey);
    sqlite3_bind_int64(s, 1, parent);
    sqlite3_bind_text(s, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    int64_t id = -1;
    if (First(s) == SQLITE_ROW) {
      id = sqlite3_column_int64(s, 0);
      if (storedName)
        storedName->assign(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)),
                           static_cast<size_t>(sqlite3_column_bytes(s, 1)));
    }
    sqlite3_reset(s);
    return id;
  }

  bool InsertKey(int64_t parent, const std::string& name) {
    sqlite3_stmt* s = Get(kInsertKey);
    sqlite3_bind_int64(s, 1, parent);
    sqlite3_bind_text(s, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    return Run(s);
  }

  // Binds key id and value name (parameters 1 and 2).
  sqlite3_stmt* ForValue(Stmt id, int64_t key, const std::string& name) {
    sqlite3_stmt* s = Get(id);
    sqlite3_bind_int64(s, 1, key);
    sqlite3_bind_text(s, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    return s;
  }

  void Exec(Stmt id, const char* what) {
    if (!Run(Get(id))) throw ERegistryError(std::string(what) + ": " + Message());
  }
};

ERegistryError InvalidDataType(const std::string& name) {
  return ERegistryError("Invalid data type for '" + name + "'");
}

const char* RegTypeName(TRegDataType type) {
  switch (type) {
    case TRegDataType::rdString:
      return "REG_SZ";
    case TRegDataType::rdExpandString:
      return "REG_EXPAND_SZ";
    case TRegDataType::rdBinary:
      return "REG_BINARY";
    case TRegDataType::rdInteger:
      return "REG_DWORD";
    case TRegDataType::rdUnknown:
      break;
  }
  return "REG_NONE";
}

std::vector<std::string> SplitKeyPath(const std::string& path) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find('\\', pos);
    if (end == std::string::npos) end = path.size();
    if (end > pos) names.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return names;
}

// ---- RegistryStore ----

RegistryStore::RegistryStore(std::unique_ptr<Impl> impl, std::string fileName)
    : pImpl(std::move(impl)), sFileName(std::move(fileName)) {}

RegistryStore::~RegistryStore() = default;

bool RegistryStore::ReadOnly() const { return pImpl->bReadOnly; }

namespace {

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

std::unique_ptr<RegistryStore> RegistryStore::Open(const std::string& fileName, TStoreAccess access) {
  auto fail = [&](const std::string& why) {
    return ERegistryError("Cannot open the registry file " + fileName + ": " + why);
  };
  const bool readOnlyAccess = access == TStoreAccess::ReadOnly;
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

  auto impl = std::make_unique<Impl>();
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
  return std::unique_ptr<RegistryStore>(new RegistryStore(std::move(impl), fileName));
}

void RegistryStore::SetBusyTimeout(int ms) {
  pImpl->iBusyTimeoutMs = ms;
  sqlite3_busy_timeout(pImpl->db, ms);
}

void RegistryStore::MakePrivate() {
  if (!pImpl->bHasFile) return;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = sFileName + suffix;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || (st.st_mode & 077) == 0) continue;
    if (::chmod(file.c_str(), st.st_mode & 0700) != 0)
      throw ERegistryError("Cannot make the registry file " + file + " private: " + std::strerror(errno));
  }
}

void RegistryStore::BeginUpdate() {
  Impl& d = *pImpl;
  if (d.iUpdateDepth == 0) {
    d.Exec(kBegin, "Cannot begin an update of the registry");
  } else {
    d.Exec(kSavepoint, "Cannot begin an update of the registry");
  }
  ++d.iUpdateDepth;
}

void RegistryStore::EndUpdate(bool commit) {
  Impl& d = *pImpl;
  if (d.iUpdateDepth == 0) return;
  --d.iUpdateDepth;
  if (d.iUpdateDepth > 0) {
    if (!commit) d.Exec(kRollbackTo, "Cannot undo an update of the registry");
    d.Exec(kRelease, "Cannot end an update of the registry");
    return;
  }
  if (commit && d.Run(d.Get(kCommit))) return;
  std::string why = d.Message();
  d.Run(d.Get(kRollback));
  if (commit) throw ERegistryError("Cannot save an update of the registry: " + why);
}

// ---- TRegistry ----

TRegistry::TRegistry(RegistryStore& store) : hive(store) {}

TRegistry::~TRegistry() { CloseKey(); }

int64_t TRegistry::Resolve(const std::string& key, bool create, std::string& path) {
  RegistryStore::Impl& d = hive.impl();
  bool relative = key.empty() || key[0] != '\\';
  int64_t id = 0;
  path.clear();
  if (relative && iKey >= 0) {
    id = iKey;
    path = sCurrentPath;
  }
  std::string stored;
  for (const std::string& name : SplitKeyPath(key)) {
    int64_t next = d.FindKey(id, name, &stored);
    if (next < 0) {
      if (!create || !d.InsertKey(id, name)) return -1;
      next = d.FindKey(id, name, &stored);
      if (next < 0) return -1;
    }
    id = next;
    path += "\\" + stored;
  }
  return id;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  std::string path;
  int64_t id = Resolve(key, canCreate, path);
  CloseKey();
  if (id < 0) return false;
  iKey = id;
  sCurrentPath = path;
  return true;
}

bool TRegistry::CreateKey(const std::string& key) {
  std::string path;
  if (Resolve(key, true, path) < 0) throw ERegistryError("Failed to create key " + key);
  return true;
}

bool TRegistry::KeyExists(const std::string& key) {
  std::string path;
  return Resolve(key, false, path) >= 0;
}

void TRegistry::CloseKey() {
  iKey = -1;
  sCurrentPath.clear();
}

// The data of a value whose type is one of `accepted` (two type numbers); "" when missing.
std::string TRegistry::ReadTyped(const std::string& name, int accepted1, int accepted2) {
  if (iKey < 0) return {};
  RegistryStore::Impl& d = hive.impl();
  sqlite3_stmt* s = d.ForValue(kReadValue, iKey, name);
  std::string data;
  int rc = d.First(s);
  if (rc == SQLITE_ROW) {
    int type = sqlite3_column_int(s, 0);
    if (type != accepted1 && type != accepted2) {
      sqlite3_reset(s);
      throw InvalidDataType(name);
    }
    const void* p = sqlite3_column_blob(s, 1);
    data.assign(static_cast<const char*>(p ? p : ""), static_cast<size_t>(sqlite3_column_bytes(s, 1)));
  } else if (rc != SQLITE_DONE) {
    std::string why = d.Message();
    sqlite3_reset(s);
    throw ERegistryError("Failed to get data for '" + name + "': " + why);
  }
  sqlite3_reset(s);
  return data;
}

std::string TRegistry::ReadString(const std::string& name) {
  return ReadTyped(name, static_cast<int>(TRegDataType::rdString),
                   static_cast<int>(TRegDataType::rdExpandString));
}

std::string TRegistry::ReadBinaryData(const std::string& name) {
  return ReadTyped(name, static_cast<int>(TRegDataType::rdBinary), static_cast<int>(TRegDataType::rdBinary));
}

TRegDataType TRegistry::GetDataType(const std::string& name) {
  if (iKey < 0) return TRegDataType::rdUnknown;
  RegistryStore::Impl& d = hive.impl();
  sqlite3_stmt* s = d.ForValue(kReadValue, iKey, name);
  TRegDataType type = TRegDataType::rdUnknown;
  if (d.First(s) == SQLITE_ROW) {
    int t = sqlite3_column_int(s, 0);
    if (t >= 1 && t <= 4) type = static_cast<TRegDataType>(t);
  }
  sqlite3_reset(s);
  return type;
}

bool TRegistry::ValueExists(const std::string& name) {
  if (iKey < 0) return false;
  RegistryStore::Impl& d = hive.impl();
  sqlite3_stmt* s = d.ForValue(kReadValue, iKey, name);
  bool found = d.First(s) == SQLITE_ROW;
  sqlite3_reset(s);
  return found;
}

namespace {
void WriteValue(RegistryStore& hive, int64_t key, const std::string& name, TRegDataType type,
                const void* data, size_t size) {
  if (key < 0) throw ERegistryError("Failed to set data for '" + name + "'");
  RegistryStore::Impl& d = hive.impl();
  sqlite3_stmt* s = d.ForValue(kWriteValue, key, name);
  sqlite3_bind_int(s, 3, static_cast<int>(type));
  // A zero-length blob must still be a blob, not NULL.
  sqlite3_bind_blob64(s, 4, size ? data : "", size, SQLITE_STATIC);
  if (!d.Run(s)) throw ERegistryError("Failed to set data for '" + name + "'");
}
}  // namespace

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  WriteValue(hive, iKey, name, TRegDataType::rdString, value.data(), value.size());
}

void TRegistry::WriteExpandString(const std::string& name, const std::string& value) {
  WriteValue(hive, iKey, name, TRegDataType::rdExpandString, value.data(), value.size());
}

void TRegistry::WriteBinaryData(const std::string& name, const void* data, size_t size) {
  WriteValue(hive, iKey, name, TRegDataType::rdBinary, data, size);
}

void TRegistry::WriteInteger(const std::string& name, uint32_t value) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16),
                                  static_cast<unsigned char>(value >> 24)};
  WriteValue(hive, iKey, name, TRegDataType::rdInteger, bytes, sizeof bytes);
}

bool TRegistry::DeleteValue(const std::string& name) {
  if (iKey < 0) return false;
  RegistryStore::Impl& d = hive.impl();
  sqlite3_stmt* s = d.ForValue(kDeleteValue, iKey, name);
  if (!d.Run(s)) throw ERegistryError("Failed to delete value '" + name + "': " + d.Message());
  return sqlite3_changes(d.db) > 0;
}

namespace {
std::vector<std::string> Names(RegistryStore::Impl& d, Stmt id, int64_t key) {
  std::vector<std::string> names;
  if (key < 0) return names;
  sqlite3_stmt* s = d.Get(id);
  sqlite3_bind_int64(s, 1, key);
  int rc = d.First(s);
  for (; rc == SQLITE_ROW; rc = sqlite3_step(s))
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                       static_cast<size_t>(sqlite3_column_bytes(s, 0)));
  std::string why = d.Message();
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) throw ERegistryError("Failed to read the registry: " + why);
  return names;
}
}  // namespace

std::vector<std::string> TRegistry::GetValueNames() { return Names(hive.impl(), kValueNames, iKey); }

std::vector<std::string> TRegistry::GetKeyNames() { return Names(hive.impl(), kKeyNames, iKey); }

std::vector<TRegistry::tSubkey> TRegistry::GetSubkeys() {
  std::vector<tSubkey> subkeys;
  if (iKey < 0) return subkeys;
  RegistryStore::Impl& d = hive.impl();
  sqlite3_stmt* s = d.Get(kSubkeys);
  sqlite3_bind_int64(s, 1, iKey);
  int rc = d.First(s);
  for (; rc == SQLITE_ROW; rc = sqlite3_step(s)) {
    tSubkey& sub = subkeys.emplace_back();
    sub.iId = sqlite3_column_int64(s, 0);
    sub.sName.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)),
                     static_cast<size_t>(sqlite3_column_bytes(s, 1)));
    sub.sPath = sCurrentPath + "\\" + sub.sName;
  }
  std::string why = d.Message();
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) throw ERegistryError("Failed to read the registry: " + why);
  return subkeys;
}

void TRegistry::OpenSubkey(const tSubkey& subkey) {
  iKey = subkey.iId;
  sCurrentPath = subkey.sPath;
}

void TRegistry::VisitValues(const std::function<void(const tRegValueView&)>& visit) {
  if (iKey < 0) return;
  RegistryStore::Impl& d = hive.impl();
  sqlite3_stmt* s = d.Get(kAllValues);
  sqlite3_bind_int64(s, 1, iKey);
  // Resets the statement however the walk ends, so no read lock outlives it.
  struct tReset {
    sqlite3_stmt* s;
    ~tReset() { sqlite3_reset(s); }
  } reset{s};
  int rc = d.First(s);
  tRegValueView v;
  for (; rc == SQLITE_ROW; rc = sqlite3_step(s)) {
    const unsigned char* name = sqlite3_column_text(s, 0);
    v.Name = std::string_view(reinterpret_cast<const char*>(name),
                              static_cast<size_t>(sqlite3_column_bytes(s, 0)));
    int t = sqlite3_column_int(s, 1);
    v.Type = t >= 1 && t <= 4 ? static_cast<TRegDataType>(t) : TRegDataType::rdUnknown;
    const void* p = sqlite3_column_blob(s, 2);
    v.Data = std::string_view(static_cast<const char*>(p ? p : ""),
                              static_cast<size_t>(sqlite3_column_bytes(s, 2)));
    visit(v);
  }
  if (rc != SQLITE_DONE) throw ERegistryError("Failed to read the registry: " + d.Message());
}

std::vector<tRegValue> TRegistry::ReadAllValues() {
  std::vector<tRegValue> values;
  VisitValues([&](const tRegValueView& v) {
    tRegValue& value = values.emplace_back();
    value.sName.assign(v.Name);
    value.Type = v.Type;
    value.sData.assign(v.Data);
  });
  return values;
}

}  // namespace Platform
