// The inventory of a site's slots: many slots' settings at once, from a CSV file, listed and
// removed. Each slot is stored as "Save" stores it (console/slot_settings.h), under its
// interface key; its history below that key is never touched here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace Console {

// One row of an inventory: a slot's settings. N is 0 until a number is given to it.
struct tSlotRow {
  int N = 0;
  int iLine = 0;  // the row's line in its file (1: the header)
  std::string sDevice;
  std::string sInterface;
  std::string sUser;
  std::string sPassword;              // clear text
  std::optional<std::string> sGroup;  // only when the file has a "group" column
};

// The rows of an inventory's text: a header line naming the columns (any order, any case:
// "slot", "device", "interface", "user", "password", "group"; device and interface must be
// there, each at most once), then one row per line, fields separated by commas, a field
// with a comma or a quote in double quotes (a quote inside doubled). Lines end with LF or
// CR LF; empty lines are skipped. A slot left empty (or no slot column) gets N 0.
// Raises LarkspanLib::EConvertError "line L: <why>" for the first row that does not parse:
// another count of fields than the header's, a slot that is not a number from 1 to
// Settings::kMaxSlot or that an earlier row has, an empty device or interface, a device
// text that names no device, a control character in any field (a line end in an
// interface name would be a second command to the device), an unknown column.
std::vector<tSlotRow> ParseSlotInventory(std::string_view text);

// What an import did.
struct tImportResult {
  std::vector<int> Added;    // slots that had no settings before
  std::vector<int> Updated;  // slots whose settings were replaced
};

// `larkspanctl slots import FILE`: reads FILE (a regular file, at most 64 MiB), parses it
// (ParseSlotInventory) and stores every row as "Save" stores a slot: "Device", "Interface",
// "User" as REG_SZ, "Password Encrypted" scrambled (an empty password takes
// Settings::DefaultPassword), "Group" when the file has that column (an empty group removes
// the value). Rows without a slot number take the lowest numbers that neither the store nor
// the file uses, in the file's order. All rows are stored in one update: on any failure
// nothing is stored.
// Raises: Platform::EConfigNotPrivate, before anything is stored, when a row holds a
// password and FILE can be read or written by group or others; LarkspanLib::EConfigError
// when a password is to be stored and no scrambler key is configured;
// LarkspanLib::EConvertError for a row that does not parse; LarkspanLib::EInOutError for a
// file that cannot be read; Platform::ERegistryError from the store.
tImportResult ImportSlots(Platform::tPlatform& p, const std::string& fileName);

// One slot's settings as the store has them; the password only as set or not.
struct tSlotListing {
  int N = 0;
  std::string sDevice;
  std::string sInterface;
  std::string sUser;
  bool bPasswordSet = false;
  std::string sGroup;
};

// Every slot whose interface key holds a device or an interface, in slot order. Reads no
// password (no scrambler key needed). Raises Platform::ERegistryError.
std::vector<tSlotListing> ListSlots(Platform::tPlatform& p);

// Removes the settings of slots first..last ("Device", "Interface", "User", "Output Path",
// "Password Encrypted", "Group") in one update; the keys and the history below them stay.
// Returns the slots that had settings. Raises Platform::ERegistryError (nothing removed).
std::vector<int> RemoveSlots(Platform::tPlatform& p, int first, int last);

}  // namespace Console
