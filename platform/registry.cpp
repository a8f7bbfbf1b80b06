// The registry's own rules (paths, case, types, nesting of updates) over the storage of
// one engine (registry_backend.h).
#include "platform/registry.h"

#include <cstring>
#include <stdexcept>

#include "platform/registry_backend.h"
#include "platform/store_uri.h"

namespace Platform {

// The state that every TRegistry on one store shares. iUpdateDepth counts the open update levels:
// 0 is none, 1 is the engine's transaction, and each level above that is a savepoint inside it.
// BeginUpdate and EndUpdate are the only places that change it.
struct RegistryStore::Impl {
  std::unique_ptr<RegistryBackend> backend;
  int iUpdateDepth = 0;

  // A store destroyed in the middle of an update gives up all its levels with one Rollback,
  // however deep the nesting. The body runs before the member `backend` is destroyed, so the
  // engine is still there to call.
  ~Impl() {
    if (iUpdateDepth > 0) backend->Rollback();
  }
};

namespace {
// An engine's failure as the registry's error, `what` in front of the engine's message: a
// server that cannot be reached (or a lost connection) as ERegistryUnreachable.
[[noreturn]] void Raise(const std::runtime_error& e, const std::string& what) {
  // Callers catch by the base class, so the cause has to be found from the object's dynamic type.
  // ERegistryUnreachable derives from ERegistryError, so a handler for the latter gets both.
  if (dynamic_cast<const BackendUnreachable*>(&e)) throw ERegistryUnreachable(what + e.what());
  throw ERegistryError(what + e.what());
}
}  // namespace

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
  // rdUnknown and any number outside the enumerators end here, so the caller gets a name for every
  // input.
  return "REG_NONE";
}

// An empty stretch between two backslashes is skipped and the last name ends at the text's end.
// For "\A\\B" (5 characters) `pos` goes 0, 1, 3, 4, 6 and the result is {"A", "B"}. "" and "\"
// give no names, which makes Resolve return the key it starts from.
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

std::string LowerName(std::string_view name) {
  std::string lower(name);
  // A plain range test, so the result does not depend on the process's locale and the bytes of
  // multi-byte UTF-8 characters stay intact.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// ---- RegistryStore ----

RegistryStore::RegistryStore(std::unique_ptr<Impl> impl, std::string fileName)
    : pImpl(std::move(impl)), sFileName(std::move(fileName)) {}

// Defined here and not in the header because unique_ptr can delete an Impl only where its type is
// complete.
RegistryStore::~RegistryStore() = default;

bool RegistryStore::ReadOnly() const { return pImpl->backend->ReadOnly(); }

// The form of `location` alone chooses the engine. The PostgreSQL branch keeps the redacted URI as
// the file name, since FileName() hands that text out; the engine itself gets the full one.
std::unique_ptr<RegistryStore> RegistryStore::Open(const std::string& location, tStoreAccess access,
                                                   const std::string& hive, tStoreReach reach) {
  auto impl = std::make_unique<Impl>();
  if (IsPostgresUri(location)) {
    impl->backend = OpenPostgresBackend(location, access, hive, reach);
    return std::unique_ptr<RegistryStore>(new RegistryStore(std::move(impl), RedactStoreUri(location)));
  }
  impl->backend = OpenSqliteBackend(location, access);
  return std::unique_ptr<RegistryStore>(new RegistryStore(std::move(impl), location));
}

void RegistryStore::SetBusyTimeout(int ms) { pImpl->backend->SetBusyTimeout(ms); }

void RegistryStore::MakePrivate() { pImpl->backend->MakePrivate(); }

// The depth goes up only after the engine has succeeded, so a failed begin leaves no level that a
// later EndUpdate would have to end.
void RegistryStore::BeginUpdate() {
  Impl& d = *pImpl;
  try {
    if (d.iUpdateDepth == 0)
      d.backend->Begin();
    else
      d.backend->Savepoint();
  } catch (const std::runtime_error& e) {
    Raise(e, std::string("Cannot begin an update of the registry: "));
  }
  ++d.iUpdateDepth;
}

void RegistryStore::EndUpdate(bool commit) {
  Impl& d = *pImpl;
  // Without an open level there is nothing to end, so an extra call does nothing.
  if (d.iUpdateDepth == 0) return;
  // Lowered before the engine is called: a level counts as ended even when the call below raises,
  // and must not be ended again. RegistryUpdate::Commit fits this by setting bDone before it calls
  // EndUpdate.
  --d.iUpdateDepth;
  if (d.iUpdateDepth > 0) {
    try {
      if (!commit) d.backend->RollbackTo();
    } catch (const std::runtime_error& e) {
      Raise(e, std::string("Cannot undo an update of the registry: "));
    }
    try {
      // Rolling back to a savepoint undoes its writes but leaves the savepoint in place, so an
      // undone level needs the release as much as a kept one.
      d.backend->Release();
    } catch (const std::runtime_error& e) {
      Raise(e, std::string("Cannot end an update of the registry: "));
    }
    return;
  }
  if (!commit) {
    d.backend->Rollback();
    return;
  }
  try {
    d.backend->Commit();
  } catch (const std::runtime_error& e) {
    Raise(e, std::string("Cannot save an update of the registry: "));
  }
}

// ---- TRegistry ----

TRegistry::TRegistry(RegistryStore& store) : hive(store) {}

TRegistry::~TRegistry() { CloseKey(); }

// Walks the path one name at a time from the root or the open key and builds `path` from the
// stored spellings: "\software" gives "\SOFTWARE" if the key was created so. When it returns -1,
// `path` may hold the names found until then, so callers use it only with a valid id.
int64_t TRegistry::Resolve(const std::string& key, bool create, std::string& path) {
  RegistryBackend& d = *hive.impl().backend;
  // An empty key counts as relative, so it names the open key itself, or the root when none is
  // open.
  bool relative = key.empty() || key[0] != '\\';
  int64_t id = -1;
  try {
    id = d.RootId();
  } catch (const std::runtime_error& e) {
    Raise(e, "Failed to open key " + key + ": ");
  }
  path.clear();
  if (relative && iKey >= 0) {
    id = iKey;
    path = sCurrentPath;
  }
  std::string stored;
  for (const std::string& name : SplitKeyPath(key)) {
    int64_t next = -1;
    try {
      // The lookup comes first even when creating, so an existing key keeps its id and its
      // spelling.
      next = d.FindKey(id, name, &stored);
      if (next < 0 && create) next = d.CreateKey(id, name, &stored);
    } catch (const BackendUnreachable& e) {
      // Not a missing key: a reader must not take a store it cannot reach for an empty one.
      Raise(e, "Failed to open key " + key + ": ");
    } catch (const std::runtime_error&) {
      // Other engine errors look like a missing key to the caller: OpenKey and KeyExists return
      // false, CreateKey raises its own message. The handler for BackendUnreachable has to stand
      // before this one, which would catch it too.
      return -1;
    }
    if (next < 0) return -1;
    id = next;
    path += "\\" + stored;
  }
  return id;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  std::string path;
  int64_t id = -1;
  try {
    // Resolved before the old key is closed, because a relative path starts there: with
    // "\SOFTWARE" open, "A" means "\SOFTWARE\A", and after CloseKey it would mean "\A".
    id = Resolve(key, canCreate, path);
  } catch (const ERegistryError&) {
    CloseKey();
    throw;
  }
  CloseKey();
  if (id < 0) return false;
  iKey = id;
  sCurrentPath = path;
  return true;
}

// Leaves the open key as it was; the new key must still be opened before values can be written to
// it.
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
  // -1 and not 0, because 0 is the id of the hive's root.
  iKey = -1;
  sCurrentPath.clear();
}

namespace {
// Reads one value: false when it is missing. Raises ERegistryError when the store cannot be
// read, for a reader must not take a failed read for a missing value.
bool ReadOne(RegistryStore& hive, int64_t key, const std::string& name, int* type, std::string* data) {
  try {
    return hive.impl().backend->ReadValue(key, name, type, data);
  } catch (const std::runtime_error& e) {
    Raise(e, "Failed to get data for '" + name + "': ");
  }
}
}  // namespace

// The data of a value whose type is one of `accepted` (two type numbers); "" when missing.
std::string TRegistry::ReadTyped(const std::string& name, int accepted1, int accepted2) {
  if (iKey < 0) return {};
  std::string data;
  int type = 0;
  // The type is checked only for a value that exists. An empty stored value and a missing one both
  // read as "", and ValueExists tells them apart.
  if (!ReadOne(hive, iKey, name, &type, &data)) return {};
  if (type != accepted1 && type != accepted2) throw InvalidDataType(name);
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
  int t = 0;
  if (!ReadOne(hive, iKey, name, &t, nullptr)) return TRegDataType::rdUnknown;
  // A stored number outside 1 to 4 becomes rdUnknown, so callers never get an enum value without a
  // name.
  return t >= 1 && t <= 4 ? static_cast<TRegDataType>(t) : TRegDataType::rdUnknown;
}

bool TRegistry::ValueExists(const std::string& name) {
  if (iKey < 0) return false;
  return ReadOne(hive, iKey, name, nullptr, nullptr);
}

namespace {
// No open key, a refusal by the engine and an engine error all end in the same message. Only a
// lost server is raised apart, so that callers can tell it is worth another try.
void WriteValue(RegistryStore& hive, int64_t key, const std::string& name, TRegDataType type,
                std::string_view data) {
  bool written = false;
  if (key >= 0) {
    try {
      written = hive.impl().backend->WriteValue(key, name, static_cast<int>(type), data);
    } catch (const BackendUnreachable& e) {
      Raise(e, "Failed to set data for '" + name + "': ");
    } catch (const std::runtime_error&) {
      written = false;
    }
  }
  if (!written) throw ERegistryError("Failed to set data for '" + name + "'");
}
}  // namespace

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  WriteValue(hive, iKey, name, TRegDataType::rdString, value);
}

void TRegistry::WriteExpandString(const std::string& name, const std::string& value) {
  WriteValue(hive, iKey, name, TRegDataType::rdExpandString, value);
}

void TRegistry::WriteBinaryData(const std::string& name, const void* data, size_t size) {
  // With size 0 `data` is not used at all, so a null pointer is allowed for an empty value.
  WriteValue(hive, iKey, name, TRegDataType::rdBinary,
             std::string_view(size ? static_cast<const char*>(data) : "", size));
}

void TRegistry::WriteInteger(const std::string& name, uint32_t value) {
  // Built by shifts, low byte first, so the stored form is the same on every machine: 0x12345678
  // is written as 78 56 34 12.
  const char bytes[4] = {static_cast<char>(value & 0xff), static_cast<char>((value >> 8) & 0xff),
                         static_cast<char>((value >> 16) & 0xff), static_cast<char>((value >> 24) & 0xff)};
  WriteValue(hive, iKey, name, TRegDataType::rdInteger, std::string_view(bytes, sizeof bytes));
}

bool TRegistry::DeleteValue(const std::string& name) {
  if (iKey < 0) return false;
  try {
    return hive.impl().backend->DeleteValue(iKey, name);
  } catch (const std::runtime_error& e) {
    Raise(e, "Failed to delete value '" + name + "': ");
  }
}

std::vector<std::string> TRegistry::GetValueNames() {
  std::vector<std::string> names;
  if (iKey < 0) return names;
  try {
    // The name is copied at once, since the view ends with the callback.
    hive.impl().backend->ListValues(iKey, false, [&](const tRegValueView& v) { names.emplace_back(v.Name); });
  } catch (const std::runtime_error& e) {
    Raise(e, std::string("Failed to read the registry: "));
  }
  return names;
}

std::vector<std::string> TRegistry::GetKeyNames() {
  std::vector<std::string> names;
  for (tSubkey& sub : GetSubkeys()) names.push_back(std::move(sub.sName));
  return names;
}

std::vector<TRegistry::tSubkey> TRegistry::GetSubkeys() {
  std::vector<tSubkey> subkeys;
  if (iKey < 0) return subkeys;
  try {
    hive.impl().backend->ListKeys(iKey, [&](int64_t id, std::string_view name) {
      tSubkey& sub = subkeys.emplace_back();
      sub.iId = id;
      sub.sName.assign(name);
      // With the root open sCurrentPath is "", so its subkeys get paths such as "\SOFTWARE".
      sub.sPath = sCurrentPath + "\\" + sub.sName;
    });
  } catch (const std::runtime_error& e) {
    Raise(e, std::string("Failed to read the registry: "));
  }
  return subkeys;
}

// The id is taken without a check and has a meaning only in the hive that listed it. Overwriting
// both fields is all that closing the previous key takes.
void TRegistry::OpenSubkey(const tSubkey& subkey) {
  iKey = subkey.iId;
  sCurrentPath = subkey.sPath;
}

void TRegistry::VisitValues(const std::function<void(const tRegValueView&)>& visit) {
  if (iKey < 0) return;
  // An error that `visit` raises goes to the caller as it is; only the store's own
  // failures become ERegistryError.
  struct tVisitError {
    std::exception_ptr error;
  } visitError;
  try {
    hive.impl().backend->ListValues(iKey, true, [&](const tRegValueView& v) {
      try {
        visit(v);
      } catch (...) {
        visitError.error = std::current_exception();
        // This marker does not derive from std::runtime_error, so the last handler below cannot
        // take a visitor's error for a failed read and reword it. The original waits in
        // `visitError` outside the callback, because the thrown marker is a fresh, empty object.
        throw tVisitError{};
      }
    });
  } catch (const tVisitError&) {
    std::rethrow_exception(visitError.error);
  } catch (const ERegistryError&) {
    throw;
  } catch (const std::runtime_error& e) {
    Raise(e, std::string("Failed to read the registry: "));
  }
}

int64_t TRegistry::ReadAhead(const std::vector<std::string>& subkeyNames) {
  if (iKey < 0) return -1;
  std::vector<std::string> lower;
  lower.reserve(subkeyNames.size());
  // The engine gets the names already folded, so their spelling need not match the stored one.
  for (const std::string& name : subkeyNames) lower.push_back(LowerName(name));
  try {
    return hive.impl().backend->ReadAhead(iKey, lower);
  } catch (const std::runtime_error& e) {
    Raise(e, std::string("Failed to read the registry: "));
  }
}

std::vector<tRegValue> TRegistry::ReadAllValues() {
  std::vector<tRegValue> values;
  // Copies name and data out of each view, so the result outlives the read; VisitValues spares
  // that cost when one pass is enough.
  VisitValues([&](const tRegValueView& v) {
    tRegValue& value = values.emplace_back();
    value.sName.assign(v.Name);
    value.Type = v.Type;
    value.sData.assign(v.Data);
  });
  return values;
}

}  // namespace Platform
