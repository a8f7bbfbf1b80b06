/*
 * Moves a slot's settings between the window or command line, the registry store and the Settings
 * globals. Saving and setting up a report write into Settings::Slots[N], while loading fills
 * whatever record the caller hands in. Saving and loading find a slot by its interface key and
 * pass its password through the scrambler, so the scrambler key must be set before a password that
 * is not empty goes either way.
 */
#include "console/slot_settings.h"

#include <algorithm>

#include "console/scrambler.h"
#include "history/layout.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/window_services.h"
#include "support/errors.h"

namespace Console {

namespace {

const char kNoScrambleKey[] =
    "No scrambler key is configured (scrambler.key in the configuration file or LARKSPAN_SCRAMBLE_KEY)";

}  // namespace

void cmdSaveClick(Platform::tPlatform& p, int N, const tEditBoxes& boxes) {
  // Comes before the cursor, the slot and the store are touched. An empty password passes without
  // a key.
  if (!boxes.sPassword.empty() && !Settings::bScrambleKeySet)
    throw LarkspanLib::EConfigError(std::string(kNoScrambleKey) + ": the password is not saved");

  p.Window->SetBusyCursor();
  // Covers a store call that throws; the normal path releases it and sets the arrow itself.
  Platform::ArrowCursorOnExit arrow(*p.Window);
  bool bOpen;
  {
    Platform::TRegistry reg(*p.Machine);
    const std::string key = History::InterfaceKey(N);
    bOpen = reg.OpenKey(key, false);
    if (!bOpen) {
      reg.CreateKey(key);
      bOpen = reg.OpenKey(key, false);
    }
    if (bOpen) {
      Settings::tLarkspanRec& slot = Settings::Slots[N];
      slot.sDevice = boxes.sDevice;
      slot.sInterface = boxes.sInterface;
      Settings::sOutputPath = boxes.sOutputPath;
      slot.sUser = boxes.sUser;
      slot.sPassword = boxes.sPassword;
      reg.WriteString("Device", slot.sDevice);
      reg.WriteString("Interface", slot.sInterface);
      reg.WriteString("Output Path", Settings::sOutputPath);
      reg.WriteString("User", boxes.sUser);
      const std::string stored = ScramblePassword(slot.sPassword, Settings::ScrambleKey);
      // The store was made owner-only, but an older or copied file may not be: a password
      // goes only into a file that others cannot read.
      p.Machine->MakePrivate();
      reg.WriteBinaryData("Password Encrypted", stored.data(), stored.size());
    }
    reg.CloseKey();
  }
  p.clock->Sleep(100);
  arrow.Release();
  p.Window->SetArrowCursor();
  if (!bOpen)
    p.Window->ShowMessage("Failed to save settings to the registry (Company=" + Settings::sCompany + ")");
}

bool LoadSlotFromStore(Platform::tPlatform& p, int N, Settings::tLarkspanRec& slot, std::string* group) {
  Platform::TRegistry reg(*p.Machine);
  if (!reg.OpenKey(History::InterfaceKey(N), false)) return false;
  // Read into locals first, so an exception from these reads or from the key test leaves `slot`
  // unchanged.
  std::string device = reg.ReadString("Device");
  std::string intf = reg.ReadString("Interface");
  std::string user = reg.ReadString("User");
  std::string stored = reg.ReadBinaryData("Password Encrypted");
  if (!stored.empty() && !Settings::bScrambleKeySet)
    throw LarkspanLib::EConfigError(std::string(kNoScrambleKey) +
                                    ": cannot read the password stored for slot " + std::to_string(N));
  slot.sDevice = device;
  slot.sInterface = intf;
  slot.sUser = user;
  slot.sPassword = UnscramblePassword(stored, Settings::ScrambleKey);
  if (group) *group = reg.ReadString("Group");
  return true;
}

std::vector<int> StoredSlots(Platform::tPlatform& p) {
  std::vector<int> slots;
  Platform::TRegistry reg(*p.Machine);
  if (!reg.OpenKey(History::BaseKey(), false)) return slots;
  // A 0 from SlotOfKeyName counts as no slot, and the name is passed over.
  for (const std::string& name : reg.GetKeyNames())
    if (const int N = History::SlotOfKeyName(name)) slots.push_back(N);
  // Sorted as numbers, since by name 10 would come before 2; ListSlots and RemoveSlots pass this
  // order on.
  std::sort(slots.begin(), slots.end());
  return slots;
}

bool SetReportSlot(Platform::tPlatform& p, int N, const tReportSlot& given) {
  Settings::tLarkspanRec stored;
  // With both device and interface given, the store is not read and the slot needs no key there.
  // Loading goes into a local record, so Slots[N] keeps its user and password.
  if ((!given.sDevice || !given.sInterface) && !LoadSlotFromStore(p, N, stored)) return false;
  Settings::tLarkspanRec& slot = Settings::Slots[N];
  slot.sDevice = given.sDevice ? *given.sDevice : stored.sDevice;
  slot.sInterface = given.sInterface ? *given.sInterface : stored.sInterface;
  slot.dtLastPolled = given.dtLastPolled ? *given.dtLastPolled : p.clock->Now();
  Settings::sOutputPath = given.sOutputPath ? *given.sOutputPath : Settings::GetAppPath();
  // back() needs a text that is not empty, hence the first test; "out" becomes "out/".
  if (!Settings::sOutputPath.empty() && Settings::sOutputPath.back() != '/') Settings::sOutputPath += '/';
  return true;
}

}  // namespace Console
