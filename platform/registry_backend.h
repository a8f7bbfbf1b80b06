// The storage under a registry hive: what a database engine does for registry.cpp, which
// keeps the registry's own rules (paths, case, types, nesting of updates) for every engine.
// One implementation per engine: registry_sqlite.cpp (a file), registry_postgres.cpp (a
// PostgreSQL server).
//
// Keys are rows with an id; a key's subkeys are the rows whose parent is its id. Names are
// compared in ASCII lower case (LowerName of registry.h) and stored as given. Operations
// that fail on the engine raise std::runtime_error with the engine's message; registry.cpp
// adds what was being done.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace Platform {

// What an engine raises when its server cannot be reached or the connection to it was lost
// (registry.cpp turns it into ERegistryUnreachable): a later operation may succeed.
class BackendUnreachable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RegistryBackend {
 public:
  RegistryBackend() = default;
  RegistryBackend(const RegistryBackend&) = delete;
  RegistryBackend& operator=(const RegistryBackend&) = delete;
  virtual ~RegistryBackend() = default;

  // True when every write fails (opened ReadOnly, or the engine allows no writing).
  virtual bool ReadOnly() const = 0;
  // The id of the hive's root key. A store opened before its server could be reached
  // connects here first (raising BackendUnreachable when it still cannot).
  virtual int64_t RootId() = 0;
  // How long a write waits for another writer's lock before it fails.
  virtual void SetBusyTimeout(int ms) = 0;
  // See RegistryStore::MakePrivate; nothing to do for an engine without files.
  virtual void MakePrivate() = 0;

  // The outermost update: a transaction that holds what this connection writes until Commit
  // or Rollback. Commit raises when the engine did not commit (nothing is then kept).
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() noexcept = 0;  // swallows every failure
  // An inner update inside the transaction: a savepoint, released or rolled back to.
  virtual void Savepoint() = 0;
  virtual void Release() = 0;
  virtual void RollbackTo() = 0;

  // The id of the subkey `name` of `parent` and its stored name; -1 when there is none.
  virtual int64_t FindKey(int64_t parent, const std::string& name, std::string* storedName) = 0;
  // Creates the subkey `name` of `parent` unless it exists (another process may create it at
  // the same time); its id and stored name, -1 when it cannot be created.
  virtual int64_t CreateKey(int64_t parent, const std::string& name, std::string* storedName) = 0;
  // The direct subkeys of `parent` in ascending order of lower-case name.
  virtual void ListKeys(int64_t parent,
                        const std::function<void(int64_t id, std::string_view name)>& visit) = 0;

  // The type and data of one value; false when the key has no value of that name.
  virtual bool ReadValue(int64_t key, const std::string& name, int* type, std::string* data) = 0;
  // Writes a value (its first stored name kept when it exists); false when not written.
  virtual bool WriteValue(int64_t key, const std::string& name, int type, std::string_view data) = 0;
  // True when the value existed and is deleted.
  virtual bool DeleteValue(int64_t key, const std::string& name) = 0;
  // Every value of a key in ascending order of lower-case name; with !withData the views
  // hold the names only.
  virtual void ListValues(int64_t key, bool withData,
                          const std::function<void(const tRegValueView&)>& visit) = 0;

  // A hint that the values of the subkeys `lowerNames` of `parent` are about to be listed
  // (ListValues with data), one key after the other: an engine that pays a round trip per
  // statement fetches them at once here and returns how many values it fetched. What it
  // fetched serves the next listing of each of those keys once, and is dropped when this
  // connection writes to the key first, when an update ends and at the next ReadAhead.
  // Subkeys that do not exist are passed over. The engines without round trips do nothing
  // and return -1.
  virtual int64_t ReadAhead(int64_t parent, const std::vector<std::string>& lowerNames) {
    (void)parent;
    (void)lowerNames;
    return -1;
  }
};

// The engines. Each raises ERegistryError naming the store when it cannot be opened.
std::unique_ptr<RegistryBackend> OpenSqliteBackend(const std::string& fileName, tStoreAccess access);
std::unique_ptr<RegistryBackend> OpenPostgresBackend(const std::string& uri, tStoreAccess access,
                                                     const std::string& hive, tStoreReach reach);

}  // namespace Platform
