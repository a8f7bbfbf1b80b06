// The registry: hives of keys and typed values, each hive in one SQLite file or in a
// PostgreSQL database (registry_backend.h has the storage of each).
//
// Semantics, as the system's registry access has them:
//  - keys form a tree below the hive's root; creating a key creates its missing parents;
//  - key and value names are case-insensitive and keep the case they were created with;
//  - in a key path, consecutive backslashes count as one (paths built as
//    "\SOFTWARE\" + "" + "\LarkspanSrvc" hold two in a row), and a leading backslash
//    means the root; a path without one is relative to the open key;
//  - value types REG_SZ, REG_EXPAND_SZ, REG_BINARY and REG_DWORD.
//
// Several processes (the window, the sampler, larkspanctl) use the same stores at once:
// a write waits for the other writers (up to the busy time-out) instead of failing, and no
// write is lost; reads never wait for a writer (they read the last committed state while a
// write is in progress: SQLite's WAL mode, PostgreSQL's snapshots). One RegistryStore
// serves one thread at a time (its connection and prepared statements are shared by its
// TRegistry objects); another thread opens its own.
// Names compare case-insensitively in the ASCII letters (as SQLite's NOCASE).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors.h"

namespace Platform {

// Raised by the registry with the toolkit's messages, e.g. "Failed to create key %s",
// "Failed to set data for '%s'", "Invalid data type for '%s'".
LARKSPAN_ERROR_CLASS(ERegistryError, LarkspanLib::ELarkspanError);
// Raised instead when the store's server cannot be reached or the connection to it was lost
// (a PostgreSQL store): the store itself may be whole, and a later try may succeed.
LARKSPAN_ERROR_CLASS(ERegistryUnreachable, ERegistryError);

enum class TRegDataType { rdUnknown = 0, rdString = 1, rdExpandString = 2, rdBinary = 3, rdInteger = 4 };

// The error a read raises for a value that is not of the type asked for.
ERegistryError InvalidDataType(const std::string& name);

// REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD; "REG_NONE" for rdUnknown.
const char* RegTypeName(TRegDataType type);

struct tRegValue {
  std::string sName;
  TRegDataType Type = TRegDataType::rdString;
  std::string sData;  // the text of a string, the raw bytes of binary data,
                      // the 4 little-endian bytes of a DWORD
};

// A value as VisitValues hands it over: the views point into the store's row and are valid
// only during the call they are passed to.
struct tRegValueView {
  std::string_view Name;
  TRegDataType Type = TRegDataType::rdString;
  std::string_view Data;
};

// How a hive is opened: for reading and writing (the window, the sampler, commands that
// change the store), or only for reading (commands that list or export).
enum class tStoreAccess { saReadWrite, saReadOnly };

// What Open does when a PostgreSQL server cannot be reached: raise at once (every program
// that does its work and ends), or open a store that connects at its first operation that
// finds the server (the sampler, which samples on through an outage); until then every
// operation raises ERegistryUnreachable. A server that answers and refuses (a wrong
// password, a missing database, a later layout) is refused at once either way.
enum class tStoreReach { srNow, srLater };

// One hive (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER) in one SQLite file or one PostgreSQL
// database (which may hold both hives).
class RegistryStore {
 public:
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;
  ~RegistryStore();

  // ReadWrite: opens or creates the hive's file (and its folder) with owner-only
  // permissions; turning on WAL mode and creating the tables happen only when the file
  // lacks them, so that opening a store that is in use waits for no other writer.
  // ReadOnly: opens the file for reading only; it writes nothing, creates nothing and waits
  // for no writer. A file that does not exist (or holds no hive yet) reads as an empty
  // hive. Every write on a store opened so fails.
  // Raises ERegistryError naming the file when it cannot be opened.
  //
  // A `location` that begins with postgresql:// or postgres:// (store_uri.h) is a
  // PostgreSQL database: `hive` names the hive inside it ("machine", "user"; a file holds
  // one hive and ignores it). ReadWrite creates the tables when the database has none;
  // ReadOnly creates nothing and reads a database without them as an empty hive; both
  // refuse a database whose tables a later release made. Connecting waits at most the
  // URI's connect_timeout, else 10 s. Raises ERegistryError naming host, port and database
  // (never the password) when the server cannot be reached or refuses the login.
  // With srLater, a server that cannot be reached gives a store that connects later
  // (tStoreReach); a file ignores it.
  static std::unique_ptr<RegistryStore> Open(const std::string& location,
                                             tStoreAccess access = tStoreAccess::saReadWrite,
                                             const std::string& hive = "machine",
                                             tStoreReach reach = tStoreReach::srNow);

  // The file, or the URI without its password.
  const std::string& FileName() const { return sFileName; }

  // True when the store was opened ReadOnly, or when the file could only be opened for
  // reading (it, or its folder, is not writable, or the owner's write permission is off):
  // every write then fails.
  bool ReadOnly() const;

  // How long a write waits for another connection's write to end before it fails ("database
  // is locked"; on PostgreSQL the lock_timeout of the session); 10000 ms from Open. Reads
  // never wait.
  void SetBusyTimeout(int ms);

  // Takes the group's and others' permissions off the hive's file and its -wal and -shm
  // files (the owner's stay as they are), so that what is written next is readable by the
  // owner alone. Files without such permissions are left alone, and so is a store without
  // a file (an empty ReadOnly hive). Raises ERegistryError naming the file when its
  // permissions cannot be changed (it belongs to another user).
  void MakePrivate();

  // Groups many writes into one transaction (a sampler's batch, an import). On a file the
  // outermost BeginUpdate takes the store's write lock at once (waiting for other writers),
  // so nothing inside can fail for being busy; on PostgreSQL only the rows written are
  // locked, a write waiting for another transaction's row at most the busy time-out, and an
  // error inside the transaction undoes all of it (EndUpdate(true) then raises). Nests: EndUpdate(false) of
  // an inner level undoes only that level's writes, of the outermost level all of them. Raise ERegistryError
  // when the transaction cannot be begun or committed (then rolled back).
  void BeginUpdate();
  void EndUpdate(bool commit = true);

  struct Impl;  // the engine's storage (registry_backend.h) and the depth of updates
  Impl& impl() { return *pImpl; }

 private:
  explicit RegistryStore(std::unique_ptr<Impl> impl, std::string fileName);
  std::unique_ptr<Impl> pImpl;
  std::string sFileName;
};

// BeginUpdate at construction; EndUpdate(false) at destruction unless Commit() ran, so an
// error between the two leaves nothing half written.
class RegistryUpdate {
 public:
  explicit RegistryUpdate(RegistryStore& hive) : store(hive) { store.BeginUpdate(); }
  ~RegistryUpdate() {
    if (!bDone) store.EndUpdate(false);
  }
  RegistryUpdate(const RegistryUpdate&) = delete;
  RegistryUpdate& operator=(const RegistryUpdate&) = delete;
  void Commit() {
    bDone = true;
    store.EndUpdate(true);
  }

 private:
  RegistryStore& store;
  bool bDone = false;
};

// The toolkit's registry access on one hive: at most one key open at a time. Closing or
// destroying it closes the key.
class TRegistry {
 public:
  explicit TRegistry(RegistryStore& hive);
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;
  ~TRegistry();

  // Opens a key (absolute with a leading backslash, else relative to the open key). With
  // canCreate a missing key and its parents are created. False when the key does not exist
  // (and may not be created) or cannot be opened; the previous key is closed either way.
  // Raises ERegistryUnreachable when the store's server cannot be reached (OpenKey,
  // CreateKey and KeyExists alike), and so does every other operation; reads and writes
  // raise it in place of ERegistryError for that cause.
  bool OpenKey(const std::string& key, bool canCreate);
  // Creates a key and its missing parents; true when it exists afterwards. Raises
  // ERegistryError("Failed to create key " + key) when it cannot be created.
  bool CreateKey(const std::string& key);
  bool KeyExists(const std::string& key);
  void CloseKey();
  bool IsOpen() const { return iKey >= 0; }
  // The path of the open key, normalised ("\SOFTWARE\LarkspanSrvc\Interface1"), or "".
  const std::string& CurrentPath() const { return sCurrentPath; }

  // The text of a REG_SZ or REG_EXPAND_SZ value; "" when the value does not exist. Raises
  // ERegistryError("Invalid data type for '" + name + "'") for a value of another type.
  std::string ReadString(const std::string& name);
  // The bytes of a REG_BINARY value; "" when the value does not exist. Raises
  // ERegistryError("Invalid data type for '" + name + "'") for a value of another type.
  std::string ReadBinaryData(const std::string& name);
  bool ValueExists(const std::string& name);
  TRegDataType GetDataType(const std::string& name);  // rdUnknown when missing
  // Raise ERegistryError("Failed to set data for '" + name + "'") when not written.
  void WriteString(const std::string& name, const std::string& value);
  void WriteExpandString(const std::string& name, const std::string& value);
  void WriteBinaryData(const std::string& name, const void* data, size_t size);
  void WriteInteger(const std::string& name, uint32_t value);  // REG_DWORD
  // True when the value existed and was deleted.
  bool DeleteValue(const std::string& name);
  // Names of the open key's values and of its direct subkeys, in the case they were stored.
  std::vector<std::string> GetValueNames();
  std::vector<std::string> GetKeyNames();

  // A direct subkey as GetSubkeys lists it: its stored name, its full path and where the
  // hive keeps it, so that a walk of the tree opens it without resolving its path again.
  struct tSubkey {
    std::string sName;
    std::string sPath;  // CurrentPath() of its parent + "\" + sName
    int64_t iId = -1;
  };
  // The open key's direct subkeys in the order of GetKeyNames; nothing when no key is open.
  // Raises ERegistryError when the store cannot be read.
  std::vector<tSubkey> GetSubkeys();
  // Opens a subkey that GetSubkeys of this hive listed, at the cost of no lookup; the
  // previous key is closed. Keys are never deleted, so it is still there.
  void OpenSubkey(const tSubkey& subkey);
  // Every value of the open key in one read, in ascending order of name (compared
  // case-insensitively, as names are). Nothing when no key is open. Raises ERegistryError
  // when the store cannot be read.
  std::vector<tRegValue> ReadAllValues();
  // The same read without copying: `visit` sees each value in the same order. It must not
  // use this hive meanwhile.
  void VisitValues(const std::function<void(const tRegValueView&)>& visit);
  // A hint that the values of these subkeys of the open key (names, not paths) are read
  // next, each by an open and a visit of its values: a store on a server fetches them all
  // in one round trip and returns how many values that was (callers size the next hint by
  // it), a file store does nothing and returns -1. Each fetched key serves one read of its
  // values; one this connection writes to first, or read after an update ends, is read
  // from the store again. Subkeys that do not exist are passed over; -1 when no key is open.
  // Raises ERegistryError when the store cannot be read.
  int64_t ReadAhead(const std::vector<std::string>& subkeyNames);

 private:
  // The key a path names, starting at the open key unless the path begins with a
  // backslash; its normalised path in `path`. -1 when a name is missing and !create.
  int64_t Resolve(const std::string& key, bool create, std::string& path);
  std::string ReadTyped(const std::string& name, int accepted1, int accepted2);

  RegistryStore& hive;
  int64_t iKey = -1;  // row id of the open key (0 = the hive's root), -1 when none
  std::string sCurrentPath;
};

// Splits a key path into its names: consecutive backslashes count as one, a leading one is
// dropped. "\SOFTWARE\\LarkspanSrvc" gives {"SOFTWARE", "LarkspanSrvc"}.
std::vector<std::string> SplitKeyPath(const std::string& path);

// A name as the registry compares it: ASCII letters in lower case, every other byte as is.
std::string LowerName(std::string_view name);

}  // namespace Platform
