// A slot's settings in the registry: "Save" writes them under the slot's interface key (the
// key under which the sampler keeps that interface's history); the command-line tool and
// the sampler read them back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "settings/slots.h"

namespace Console {

// The texts of the window's edit boxes, as a command takes them (no trimming, no test).
struct tEditBoxes {
  std::string sDevice;      // txtDevice
  std::string sInterface;   // txtInterface
  std::string sOutputPath;  // txtOutputPath
  std::string sUser;        // txtUser
  std::string sPassword;    // txtPassword
};

// "Save" of slot N (1..5) with the texts of the window's edit boxes.
// Shows the busy cursor; opens the interface key on p.Machine without creating it, else
// creates it and opens it again. When open: slot N's sDevice, sInterface, sUser, sPassword
// and sOutputPath take the box texts unchanged, then "Device", "Interface", "Output Path",
// "User" are written as REG_SZ and "Password Encrypted" as REG_BINARY (the scrambled
// password, one byte per character); before the latter the store's file (and its -wal and
// -shm) loses any permission of group and others (RegistryStore::MakePrivate). Closes the
// key, waits 100 ms (p.clock->Sleep), sets the arrow cursor.
// When the key is not open after creating it: nothing changes and the message
// "Failed to save settings to the registry (Company=" + sCompany + ")" is shown.
// Raises: ERegistryError "Failed to create key %s" (nothing changed) and
// "Failed to set data for '%s'" or "Cannot make the registry file %s private: ..." (slot
// already changed, earlier values written, no password stored), for the
// caller's standard error box; the arrow cursor is set back first. LarkspanLib::EConfigError
// before anything changes when the password is not empty and no scrambler key is
// configured, so that it is never stored in clear.
void cmdSaveClick(Platform::tPlatform& p, int N, const tEditBoxes& boxes);

// Reads "Device", "Interface", "User" and "Password Encrypted" (unscrambled with
// ScrambleKey) of slot N's interface key on p.Machine into the fields of `slot`; false
// (slot untouched) when that key does not exist, and its "Group" into *group when given
// (the sampler's). A missing value reads as "".
// Raises: ERegistryError for a value of the wrong type; LarkspanLib::EConfigError when a
// password is stored and no scrambler key is configured.
bool LoadSlotFromStore(Platform::tPlatform& p, int N, Settings::tLarkspanRec& slot,
                       std::string* group = nullptr);

// The numbers of every slot whose interface key exists in p.Machine ("Interface" + N below
// History::BaseKey(), N from 1 to Settings::kMaxSlot), in ascending order; whether the key
// holds settings is LoadSlotFromStore's to say. Raises ERegistryError.
std::vector<int> StoredSlots(Platform::tPlatform& p);

// What a caller gives for the report of a slot in place of what the window would take
// (larkspanctl report); each one not given comes from where the window has it.
struct tReportSlot {
  std::optional<std::string> sDevice;                  // else the slot's stored "Device"
  std::optional<std::string> sInterface;               // else its stored "Interface"
  std::optional<LarkspanLib::TDateTime> dtLastPolled;  // else p.clock's now
  std::optional<std::string> sOutputPath;              // else the program's folder (GetAppPath)
};

// Sets what the report of slot N reads (Report::cmdExtractFromRegistryClick): Slots[N]'s
// sDevice, sInterface and dtLastPolled and sOutputPath, each from `given` or, when not
// given, as tReportSlot says; the output path gets a "/" at its end when it has none (an
// empty one stays empty). Returns false and changes nothing when the device or the
// interface must come from the store and slot N has no interface key there. Raises what
// LoadSlotFromStore raises (nothing changed).
bool SetReportSlot(Platform::tPlatform& p, int N, const tReportSlot& given);

}  // namespace Console
