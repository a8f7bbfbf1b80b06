// The "reg query", "reg add" and "reg delete" commands on the stores.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"
#include "regfile/reg_keys.h"

namespace RegFile {

// The listing of "reg query": a blank line, the key's full name, one line per value
// ("    NAME    REG_TYPE    DATA", binary as upper-case hex digits, a DWORD as 0x..., the
// unnamed value as "(Default)"), then a blank line and the full name of each subkey. With
// `valueName` only that value, and no subkeys. With `escapeControlChars` (the listing goes
// to a terminal) the names, key names and texts show their control characters and NULs as
// LarkspanLib::EscapeControls does; otherwise every byte is given as stored. Raises
// ERegistryError "The system was unable to find the specified registry key or value." when
// the key (or that value) is missing.
std::string RegQuery(Platform::tPlatform& p, const tRootedKey& key,
                     const std::optional<std::string>& valueName, bool escapeControlChars = false);

// Writes one value of "reg add", creating the key: typeName REG_SZ (default when empty),
// REG_EXPAND_SZ, REG_BINARY (data: hex digits, no separators) or REG_DWORD (decimal or
// 0x hex). Raises ERegistryError for an unknown type or data that does not fit it, for a
// key nested deeper than kMaxKeyDepth ("Invalid key name: the key is N levels deep; ..."),
// and the store's errors.
void RegAdd(Platform::tPlatform& p, const tRootedKey& key, const std::string& valueName,
            const std::string& typeName, const std::string& data);

// True when the key holds the value.
bool RegValueExists(Platform::tPlatform& p, const tRootedKey& key, const std::string& valueName);

// True when the value existed and was deleted; false when key or value is missing.
bool RegDelete(Platform::tPlatform& p, const tRootedKey& key, const std::string& valueName);

}  // namespace RegFile
