/*
 * Turns a CSV text into slot settings in the registry store, and lists or clears the settings kept
 * there. An import goes from file to text to rows to store: reading also yields the file's mode
 * for the password test, parsing checks every row, and writing starts once all rows have a number.
 * Importing and removing each hold one RegistryUpdate from their first look at the store to its
 * Commit, so an exception on the way leaves the stored settings as they were.
 */
#include "console/slot_inventory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "console/scrambler.h"
#include "console/slot_settings.h"
#include "history/layout.h"
#include "platform/config.h"
#include "platform/device_link.h"
#include "platform/registry.h"
#include "settings/slots.h"
#include "support/errors.h"
#include "support/text.h"

namespace Console {

namespace {

constexpr size_t kMaxInventoryBytes = size_t{64} << 20;

// The values of a slot's settings, as "Save" writes them, and the group.
constexpr const char* kSettingValues[] = {"Device", "Interface",          "Output Path",
                                          "User",   "Password Encrypted", "Group"};

enum class tColumn { clSlot, clDevice, clInterface, clUser, clPassword, clGroup };

struct tColumnName {
  const char* sName;
  tColumn Column;
};
// Names are lower case because a header field is trimmed and lowered before the comparison. A new
// column also needs a case in ParseSlotInventory's switch.
constexpr tColumnName kColumns[] = {{"slot", tColumn::clSlot},           {"device", tColumn::clDevice},
                                    {"interface", tColumn::clInterface}, {"user", tColumn::clUser},
                                    {"password", tColumn::clPassword},   {"group", tColumn::clGroup}};

[[noreturn]] void Refuse(int line, const std::string& why) {
  throw LarkspanLib::EConvertError("line " + std::to_string(line) + ": " + why);
}

// The fields of one line; `line` for the messages.
std::vector<std::string> SplitFields(std::string_view text, int line) {
  // Starting with one empty field keeps empty ones at either end: "a,,b" gives 3 fields and "a,"
  // gives 2.
  std::vector<std::string> fields(1);
  size_t i = 0;
  bool quotedField = false;
  while (i < text.size()) {
    const char c = text[i];
    // A quote opens a quoted field only as the first character; in ab"c it is kept as plain text.
    if (c == '"' && fields.back().empty() && !quotedField) {
      // A quoted field: up to the quote that is not doubled.
      quotedField = true;
      for (++i;; ++i) {
        if (i >= text.size()) Refuse(line, "a quoted field has no closing quote");
        if (text[i] == '"') {
          // A doubled quote stands for one: "a,""b""" becomes a,"b". The first of the pair is
          // skipped here, the second by the loop's own step.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            fields.back() += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        fields.back() += text[i];
      }
      if (i < text.size() && text[i] != ',') Refuse(line, "text after a quoted field's closing quote");
      continue;
    }
    if (c == ',') {
      fields.emplace_back();
      quotedField = false;
    } else {
      if (quotedField) Refuse(line, "text after a quoted field's closing quote");
      fields.back() += c;
    }
    ++i;
  }
  return fields;
}

// The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61 there, below 0x20, and
// accented letters would be refused.
bool HasControl(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string ReadInventoryFile(const std::string& fileName, struct stat& st) {
  if (stat(fileName.c_str(), &st) != 0)
    throw LarkspanLib::EInOutError("Cannot read " + fileName + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw LarkspanLib::EInOutError(fileName + " is a folder, not an inventory file");
  // Tested before the open, because opening a named pipe would wait for a writer.
  if (!S_ISREG(st.st_mode)) throw LarkspanLib::EInOutError(fileName + " is not a regular file");
  if (static_cast<uint64_t>(st.st_size) > kMaxInventoryBytes)
    throw LarkspanLib::EInOutError(fileName + " is larger than 64 MiB: not an inventory file");
  std::ifstream in(fileName, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // Looks at `in`, not at `text`: a failed open shows here, while an empty file sets the fail bit
  // of `text` alone, returns "" and is refused by the parser for want of a header.
  if (!in && !in.eof()) throw LarkspanLib::EInOutError("Cannot read " + fileName);
  return text.str();
}

}  // namespace

std::vector<tSlotRow> ParseSlotInventory(std::string_view text) {
  std::vector<tSlotRow> rows;
  std::vector<tColumn> columns;
  std::set<int> numbers;
  int line = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view content = text.substr(at, end - at);
    at = end + 1;
    ++line;
    // Must go before the split, or the last field would keep the CR and fail the control character
    // test.
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    if (LarkspanLib::Trim(content).empty()) continue;
    std::vector<std::string> fields = SplitFields(content, line);
    // No columns yet means that this is the first line that is not blank: the header.
    if (columns.empty()) {
      for (const std::string& field : fields) {
        const std::string name = LarkspanLib::LowerCase(LarkspanLib::Trim(field));
        const auto known = std::find_if(std::begin(kColumns), std::end(kColumns),
                                        [&](const tColumnName& c) { return name == c.sName; });
        if (known == std::end(kColumns))
          Refuse(line, "unknown column \"" + field +
                           "\" (the columns are slot, device, interface, user, "
                           "password and group)");
        if (std::find(columns.begin(), columns.end(), known->Column) != columns.end())
          Refuse(line, "the column " + name + " is named twice");
        columns.push_back(known->Column);
      }
      for (const tColumn needed : {tColumn::clDevice, tColumn::clInterface})
        if (std::find(columns.begin(), columns.end(), needed) == columns.end())
          Refuse(line, std::string("the header names no ") +
                           (needed == tColumn::clDevice ? "device" : "interface") + " column");
      continue;
    }
    if (fields.size() != columns.size())
      Refuse(line, std::to_string(fields.size()) + " fields where the header has " +
                       std::to_string(columns.size()));
    tSlotRow row;
    row.iLine = line;
    for (size_t i = 0; i < fields.size(); ++i) {
      std::string& field = fields[i];
      // Tested on the raw field, so that trimming cannot hide a control character at its edge.
      if (HasControl(field)) Refuse(line, "a field holds a control character (a line end, a tab, ...)");
      switch (columns[i]) {
        case tColumn::clSlot: {
          const std::string number = LarkspanLib::Trim(field);
          if (number.empty()) break;
          const bool bDigits =
              std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
          // Nine digits at most keep stoll and stoi within range, since 999999999 fits a 32-bit
          // int. Leading zeros pass: "003" is slot 3 and clashes with a "3" on an earlier line.
          if (!bDigits || number.size() > 9 || !Settings::IsSlotNumber(std::stoll(number)))
            Refuse(line, "the slot \"" + number + "\" is not a number from 1 to " +
                             std::to_string(Settings::kMaxSlot));
          row.N = std::stoi(number);
          if (!numbers.insert(row.N).second)
            Refuse(line, "slot " + std::to_string(row.N) + " is given on an earlier line too");
          break;
        }
        case tColumn::clDevice:
          row.sDevice = LarkspanLib::Trim(field);
          break;
        case tColumn::clInterface:
          row.sInterface = LarkspanLib::Trim(field);
          break;
        case tColumn::clUser:
          row.sUser = field;
          break;
        case tColumn::clPassword:
          row.sPassword = field;
          break;
        case tColumn::clGroup:
          // Assigning makes the optional hold a value even when the field is empty; that is how an
          // empty group differs from a file with no such column.
          row.sGroup = LarkspanLib::Trim(field);
          break;
      }
    }
    // Tested after the whole row is read, as the columns may come in any order.
    if (row.sDevice.empty()) Refuse(line, "the device is empty");
    if (row.sInterface.empty()) Refuse(line, "the interface is empty");
    const Platform::tDeviceAddress address = Platform::ParseDeviceText(row.sDevice);
    if (!address.bValid) Refuse(line, "the device \"" + row.sDevice + "\": " + address.sError);
    rows.push_back(std::move(row));
  }
  // True when the text is empty or all blank. A header alone is accepted and gives no rows.
  if (columns.empty())
    throw LarkspanLib::EConvertError("line 1: no header (slot,device,interface,user,password)");
  return rows;
}

tImportResult ImportSlots(Platform::tPlatform& p, const std::string& fileName) {
  struct stat st {};
  const std::string text = ReadInventoryFile(fileName, st);
  std::vector<tSlotRow> rows = ParseSlotInventory(text);
  // Looked at before the default password is filled in, so that only passwords from the file
  // itself ask for a private file.
  const bool bFileHasPasswords =
      std::any_of(rows.begin(), rows.end(), [](const tSlotRow& r) { return !r.sPassword.empty(); });
  if (bFileHasPasswords && !Platform::OpenToOthers(st.st_mode).empty())
    throw Platform::EConfigNotPrivate(fileName + " holds passwords and can be " +
                                      Platform::OpenToOthers(st.st_mode) +
                                      " by group or others; make it private with: chmod 600 " + fileName);
  for (tSlotRow& row : rows)
    if (row.sPassword.empty()) row.sPassword = Settings::DefaultPassword;
  // Asked again after the defaults: a file without passwords still needs the scrambler key when
  // DefaultPassword is set, and needs none when that is empty too.
  const bool bStoresPassword =
      std::any_of(rows.begin(), rows.end(), [](const tSlotRow& r) { return !r.sPassword.empty(); });
  if (bStoresPassword && !Settings::bScrambleKeySet)
    throw LarkspanLib::EConfigError(
        "No scrambler key is configured (scrambler.key in the configuration file or LARKSPAN_SCRAMBLE_KEY): "
        "the passwords are not stored");

  tImportResult result;
  Platform::RegistryUpdate update(*p.Machine);
  // StoredSlots goes by the key, not by the settings: a slot emptied by RemoveSlots still counts
  // as used, so an unnumbered row is not put on top of its history.
  const std::vector<int> stored = StoredSlots(p);
  std::set<int> used(stored.begin(), stored.end());
  // Numbers given on later rows are reserved first. With slots 1 and 2 stored and rows numbered
  // empty, 3, empty, the empty ones get 4 and 5.
  for (const tSlotRow& row : rows)
    if (row.N) used.insert(row.N);
  int next = 1;
  for (tSlotRow& row : rows) {
    if (row.N) continue;
    while (used.count(next)) ++next;
    if (!Settings::IsSlotNumber(next))
      Refuse(row.iLine, "no free slot number is left below " + std::to_string(Settings::kMaxSlot));
    row.N = next;
    used.insert(next);
  }
  if (bStoresPassword) p.Machine->MakePrivate();
  Platform::TRegistry reg(*p.Machine);
  for (const tSlotRow& row : rows) {
    const std::string key = History::InterfaceKey(row.N);
    // "Device" decides between Added and Updated: a key that has only history below it counts as
    // Added.
    const bool bExisted = reg.KeyExists(key) && reg.OpenKey(key, false) && reg.ValueExists("Device");
    reg.CloseKey();
    if (!reg.OpenKey(key, true)) throw Platform::ERegistryError("Failed to create key " + key);
    reg.WriteString("Device", row.sDevice);
    reg.WriteString("Interface", row.sInterface);
    reg.WriteString("User", row.sUser);
    const std::string scrambled = ScramblePassword(row.sPassword, Settings::ScrambleKey);
    reg.WriteBinaryData("Password Encrypted", scrambled.data(), scrambled.size());
    // Three cases: no group column leaves the stored value alone, an empty field deletes it, a
    // text replaces it.
    if (row.sGroup) {
      if (row.sGroup->empty())
        reg.DeleteValue("Group");
      else
        reg.WriteString("Group", *row.sGroup);
    }
    reg.CloseKey();
    (bExisted ? result.Updated : result.Added).push_back(row.N);
  }
  update.Commit();
  return result;
}

std::vector<tSlotListing> ListSlots(Platform::tPlatform& p) {
  std::vector<tSlotListing> slots;
  Platform::TRegistry reg(*p.Machine);
  for (const int N : StoredSlots(p)) {
    if (!reg.OpenKey(History::InterfaceKey(N), false)) continue;
    tSlotListing s;
    s.N = N;
    s.sDevice = reg.ReadString("Device");
    s.sInterface = reg.ReadString("Interface");
    s.sUser = reg.ReadString("User");
    s.bPasswordSet = !reg.ReadBinaryData("Password Encrypted").empty();
    s.sGroup = reg.ReadString("Group");
    reg.CloseKey();
    // Leaves out keys that have only history, such as those RemoveSlots leaves behind.
    if (!s.sDevice.empty() || !s.sInterface.empty()) slots.push_back(std::move(s));
  }
  return slots;
}

std::vector<int> RemoveSlots(Platform::tPlatform& p, int first, int last) {
  std::vector<int> removed;
  Platform::RegistryUpdate update(*p.Machine);
  Platform::TRegistry reg(*p.Machine);
  for (const int N : StoredSlots(p)) {
    if (N < first || N > last || !reg.OpenKey(History::InterfaceKey(N), false)) continue;
    bool bHad = false;
    // DeleteValue stands before the ||: the other way round, the first deleted value would make
    // bHad true and the rest would be skipped.
    for (const char* name : kSettingValues) bHad = reg.DeleteValue(name) || bHad;
    reg.CloseKey();
    if (bHad) removed.push_back(N);
  }
  update.Commit();
  return removed;
}

}  // namespace Console
