// The five monitor slots and the program-wide settings.
//
// Slots live only in memory: at start-up they are empty except for the login defaults that
// LoadDefaults puts into slot 1; "Save" copies the window's edit boxes into the selected
// slot. Nothing is stored when the program ends.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "support/datetime.h"

namespace Platform {
struct tConfig;
}

namespace Console {

// One monitor slot. Fields in declared order.
struct tLarkspanRec {
  std::string sDescription;   // interface description from the latest poll that logged in
  std::string sDevice;        // host name or address (optionally host:port) of the switch
  std::string sInterface;     // interface name, passed unchanged to "show int"
  int64_t iBytesIn = 0;       // input byte counter of the latest poll that logged in
  int64_t iBytesInPrev = 0;   // ... of the poll before
  int64_t iBytesOut = 0;      // output byte counter of the latest poll that logged in
  int64_t iBytesOutPrev = 0;  // ... of the poll before
  std::string sUser;          // login user name; may be empty
  std::string sPassword;      // login password, clear text in memory only
  LarkspanLib::TDateTime dtLastPolled = 0;  // local time the latest poll began
  std::string sException;     // shown in the Exception line; nothing assigns it
};

// The texts of the window's edit boxes, as a command takes them (no trimming, no test).
struct tEditBoxes {
  std::string sDevice;      // txtDevice
  std::string sInterface;   // txtInterface
  std::string sOutputPath;  // txtOutputPath
  std::string sUser;        // txtUser
  std::string sPassword;    // txtPassword
};

constexpr int kSlotCount = 5;

// Slots[1] to Slots[5]; Slots[0] is unused so that the index is the slot number.
extern std::array<tLarkspanRec, kSlotCount + 1> Slots;

// Program-wide settings.
extern std::string sOutputPath;  // output folder, one for all slots
extern std::string sCompany;     // company name: empty, part of every registry path
extern int32_t iPollSeconds;     // poll interval in seconds (300)

// Configuration values without built-in values (empty until configured).
extern std::string DefaultDevice;
extern std::string DefaultInterface;
extern std::string DefaultUser;
extern std::string DefaultPassword;
extern std::string EnablePassword;  // sent after "en" at a user-mode prompt

// Takes the configured values (defaults of slot 1, enable password, scrambler key) and sets
// the configured program folder (LarkspanLib::SetAppFolder; empty: the program file's
// folder or the data folder).
void ApplyConfig(const Platform::tConfig& config);

// Sets the defaults: iPollSeconds 300, the program's folder as current directory and as
// sOutputPath, slot 1's password, device and user from the defaults, slot 1's interface
// from DefaultInterface when that is configured (else it keeps what it holds), slot 1's
// iBytesInPrev 0. Nothing else is touched.
void LoadDefaults();

// Empties every slot and setting, the program folder set by SetAppFolder included, as at
// program start (for tests).
void ResetGlobals();

// The slot number in a text of cmbID ("1" to "5"); raises EConvertError for anything else.
int SlotNumber(const std::string& text);

}  // namespace Console
