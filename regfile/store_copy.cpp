/*
 * Copies one registry store into another and then compares the two. CopyStore walks the source
 * with one cursor while a second follows it in the target, creating each key and passing its
 * values to WriteOne. The writes share one update, committed before a second walk reads both
 * stores again. Counts taken in the two walks must agree at the end.
 */
#include "regfile/store_copy.h"

#include <cstring>
#include <functional>

namespace RegFile {

using Platform::ERegistryError;
using Platform::TRegDataType;
using Platform::TRegistry;
using Platform::tRegValueView;

namespace {

// Visits every key of a hive, the root first, parents before their subkeys, with the key
// open in `reg`.
void WalkKeys(TRegistry& reg, const std::function<void(TRegistry&)>& visit) {
  // The visitor must leave `reg` open on the same key, because its subkeys are listed only
  // afterwards. The recursion moves the cursor down, so each later subkey is opened from its list
  // entry.
  visit(reg);
  for (const TRegistry::tSubkey& sub : reg.GetSubkeys()) {
    reg.OpenSubkey(sub);
    WalkKeys(reg, visit);
  }
}

void WriteOne(TRegistry& reg, const tRegValueView& v) {
  const std::string name(v.Name);
  switch (v.Type) {
    case TRegDataType::rdString:
      reg.WriteString(name, std::string(v.Data));
      return;
    case TRegDataType::rdExpandString:
      reg.WriteExpandString(name, std::string(v.Data));
      return;
    case TRegDataType::rdBinary:
      reg.WriteBinaryData(name, v.Data.data(), v.Data.size());
      return;
    case TRegDataType::rdInteger:
      // Only data of exactly four bytes is a number, least significant first; other sizes reach
      // the throw below, which ends the copy before its commit.
      if (v.Data.size() == 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(v.Data.data());
        reg.WriteInteger(name, b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
        return;
      }
      break;
    case TRegDataType::rdUnknown:
      break;
  }
  throw ERegistryError("Cannot copy the value '" + name + "' of " + reg.CurrentPath() +
                       ": its type or size is unknown");
}

std::string Where(const std::string& path) { return path.empty() ? "\\" : path; }

}  // namespace

tCopyTotals CopyStore(Platform::RegistryStore& source, Platform::RegistryStore& target, bool merge) {
  const std::string stores = " (from " + source.FileName() + " to " + target.FileName() + ")";
  TRegistry to(target);
  if (!to.OpenKey("\\", false)) throw ERegistryError("Cannot open the root of " + target.FileName());
  if (!merge && (!to.GetKeyNames().empty() || !to.GetValueNames().empty()))
    throw ERegistryError("The target " + target.FileName() +
                         " already holds keys or values; copy into an empty store, or add --merge");

  tCopyTotals totals;
  TRegistry from(source);
  if (!from.OpenKey("\\", false)) throw ERegistryError("Cannot open the root of " + source.FileName());
  {
    Platform::RegistryUpdate update(target);
    WalkKeys(from, [&](TRegistry& key) {
      const std::string path = key.CurrentPath();
      // The root has an empty path and is not counted, though its values are.
      if (!path.empty()) ++totals.iKeys;
      if (!to.OpenKey(path.empty() ? "\\" : path, true))
        throw ERegistryError("Failed to create key " + Where(path) + stores);
      key.VisitValues([&](const tRegValueView& v) {
        WriteOne(to, v);
        ++totals.iValues;
      });
    });
    // From here the copy is kept: an error raised by the check below does not undo it.
    update.Commit();
  }

  // The check: every key and value of the source, read again from both stores.
  tCopyTotals seen;
  if (!from.OpenKey("\\", false)) throw ERegistryError("Cannot open the root of " + source.FileName());
  WalkKeys(from, [&](TRegistry& key) {
    const std::string path = key.CurrentPath();
    if (!path.empty()) ++seen.iKeys;
    if (!to.OpenKey(path.empty() ? "\\" : path, false))
      throw ERegistryError("The check after the copy found the key " + Where(path) + " missing" + stores);
    std::vector<Platform::tRegValue> copied = to.ReadAllValues();
    size_t at = 0;
    int64_t values = 0;
    key.VisitValues([&](const tRegValueView& v) {
      ++values;
      // Both lists come in the same order (names ascending, case ignored); with --merge the
      // target may hold values of its own between them.
      const std::string lower = Platform::LowerName(v.Name);
      // With merge, the target's own smaller names are skipped: for source B and target A, B the
      // index moves past A. Without merge, A stays put and fails the comparison below.
      while (at < copied.size() && Platform::LowerName(copied[at].sName) < lower) {
        if (!merge) break;
        ++at;
      }
      if (at >= copied.size() || Platform::LowerName(copied[at].sName) != lower ||
          copied[at].Type != v.Type || copied[at].sData != v.Data)
        throw ERegistryError("The check after the copy found the value '" + std::string(v.Name) + "' of " +
                             Where(path) + " different" + stores);
      ++at;
    });
    seen.iValues += values;
    // Finds what the value loop cannot: target values after the last source name (3 copied against
    // 2 visited) and additional subkeys.
    if (!merge &&
        (copied.size() != static_cast<size_t>(values) || to.GetKeyNames().size() != key.GetKeyNames().size()))
      throw ERegistryError("The check after the copy found more in " + Where(path) + " of the target" +
                           stores);
  });
  // With merge, a key or value deleted from the source between the walks looks like the target's
  // own, so only these counts reveal it.
  if (seen.iKeys != totals.iKeys || seen.iValues != totals.iValues)
    throw ERegistryError("The source changed during the copy" + stores +
                         "; copy again while nothing writes it");
  return totals;
}

}  // namespace RegFile
