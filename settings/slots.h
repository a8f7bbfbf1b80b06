// The monitor slots and the program-wide settings: the records that every layer above this
// one reads (the poll, the history keys, the report, the sampler), with their reset.
//
// The window offers five slots; the command-line tool and the sampler take any slot number
// from 1 to kMaxSlot (a site's inventory of interfaces). Slots live only in memory: at
// start-up they are empty except for the login defaults that LoadDefaults puts into slot 1;
// "Save" copies the window's edit boxes into the selected slot. Nothing is stored when the
// program ends.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "support/datetime.h"

namespace Platform {
struct tConfig;
}

namespace Settings {

// One monitor slot. Fields in declared order.
struct tLarkspanRec {
  std::string sDescription;                 // interface description from the latest poll that logged in
  std::string sDevice;                      // host name or address (optionally host:port) of the switch
  std::string sInterface;                   // interface name, passed unchanged to "show int"
  int64_t iBytesIn = 0;                     // input byte counter of the latest poll that logged in
  int64_t iBytesInPrev = 0;                 // ... of the poll before
  int64_t iBytesOut = 0;                    // output byte counter of the latest poll that logged in
  int64_t iBytesOutPrev = 0;                // ... of the poll before
  std::string sUser;                        // login user name; may be empty
  std::string sPassword;                    // login password, clear text in memory only
  LarkspanLib::TDateTime dtLastPolled = 0;  // local time the latest poll began
  std::string sException;                   // shown in the Exception line; nothing assigns it
};

// The slots the window offers (its cmbID holds "1" to "5").
constexpr int kSlotCount = 5;
// The highest slot number anywhere else: the command-line tool, the sampler, the history.
constexpr int kMaxSlot = 999999;

// True for a slot number from 1 to kMaxSlot.
constexpr bool IsSlotNumber(int64_t N) { return N >= 1 && N <= kMaxSlot; }

// The slots in memory, indexed by slot number (1 to kMaxSlot): a slot not used yet reads as
// an empty record, and only slots that were used take memory. The reference to a slot stays
// valid until Clear. Not for concurrent use: the window and the command-line tool use it from
// one thread; the sampler reads each slot from the store into a record of its own.
class SlotTable {
 public:
  // Slot N, created empty on first use. Raises std::out_of_range for N outside 1..kMaxSlot.
  tLarkspanRec& operator[](int N);
  void Clear() { Records.clear(); }

 private:
  std::map<int, tLarkspanRec> Records;  // ("slots" is a macro of Qt's)
};

extern SlotTable Slots;

// Program-wide settings.
extern std::string sOutputPath;  // output folder, one for all slots
extern std::string sCompany;     // company name: empty, part of every registry path
extern int32_t iPollSeconds;     // poll interval in seconds (300)
// The program's folder as configured (paths.program_folder) or set by a front end
// (--workdir) or a test: absolute, ending in "/"; empty when none is set (see GetAppPath).
extern std::string sAppFolder;

// Configuration values without built-in values (empty until configured).
extern std::string DefaultDevice;
extern std::string DefaultInterface;
extern std::string DefaultUser;
extern std::string DefaultPassword;
extern std::string EnablePassword;  // sent after "en" at a user-mode prompt

// The key of the stored password's scrambler (console/scrambler.h), passed by value: each
// call works on its own copy.
struct tScrambleKey {
  uint16_t wMultiplier = 0;
  uint16_t wAddend = 0;
  uint16_t wStartKey = 0;
};

// The program-wide key, from the configuration (never from the code); bScrambleKeySet tells
// whether one was configured.
extern tScrambleKey ScrambleKey;
extern bool bScrambleKeySet;

// Takes the configured values (defaults of slot 1, enable password, scrambler key) and sets
// the configured program folder (SetAppFolder; empty: the program file's folder or the data
// folder).
void ApplyConfig(const Platform::tConfig& config);

// Sets the defaults: iPollSeconds 300, the program's folder as current directory and as
// sOutputPath, slot 1's password, device and user from the defaults, slot 1's interface
// from DefaultInterface when that is configured (else it keeps what it holds), slot 1's
// iBytesInPrev 0. Nothing else is touched.
void LoadDefaults();

// Empties every slot and setting, sAppFolder included, as at program start (for tests).
void ResetGlobals();

// The slot number in a text of cmbID ("1" to "5", or a number up to kMaxSlot as the
// command-line tool gives it); raises EConvertError for anything else.
int SlotNumber(const std::string& text);

// The program's folder: the current directory of a running Larkspan program, the default
// output folder and where the daily traffic files land. It is, in this order:
//  - sAppFolder (SetAppFolder), created (mode 0700) when missing;
//  - LarkspanLib::ProgramFolderFor the program file's folder; the data folder is created
//    (mode 0700) when missing.
// Always ends in "/". Raises nothing: a folder that cannot be created is returned all the
// same (the files then fail to be written, as in any folder that cannot take them).
std::string GetAppPath();

// Sets sAppFolder, which GetAppPath returns from now on: a relative folder is taken from
// the current directory now (the program changes into it, and again on every "Read"), and a
// "/" is added when missing. An empty text goes back to ProgramFolderFor.
void SetAppFolder(const std::string& folder);

// Makes the program's folder the current directory (a failure is ignored) and returns it.
std::string ChangeToAppFolder();

}  // namespace Settings
