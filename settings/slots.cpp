/*
 * Holds the slots and settings as program-wide globals and fills them. ApplyConfig has to come
 * before LoadDefaults, which copies the default login values into slot 1 and takes the output
 * folder from what ApplyConfig put into sAppFolder. GetAppPath works the folder out anew on each
 * call, so a later SetAppFolder shows there at once, while sOutputPath keeps its value until it is
 * assigned again. Nothing here takes a lock.
 */
#include "settings/slots.h"

#include <unistd.h>

#include <stdexcept>

#include "platform/config.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/text.h"

namespace Settings {

SlotTable Slots;

tLarkspanRec& SlotTable::operator[](int N) {
  // Checked before the lookup, because the map's operator[] would add an empty record for whatever
  // number it is given.
  if (!IsSlotNumber(N))
    throw std::out_of_range("slot number " + std::to_string(N) + " is not 1 to " + std::to_string(kMaxSlot));
  return Records[N];
}

std::string sOutputPath;
std::string sCompany;
int32_t iPollSeconds = 300;
std::string sAppFolder;
std::string DefaultDevice;
std::string DefaultInterface;
std::string DefaultUser;
std::string DefaultPassword;
std::string EnablePassword;
tScrambleKey ScrambleKey;
bool bScrambleKeySet = false;

void ApplyConfig(const Platform::tConfig& config) {
  DefaultDevice = config.sDefaultDevice;
  DefaultInterface = config.sDefaultInterface;
  DefaultUser = config.sDefaultUser;
  DefaultPassword = config.sDefaultPassword;
  EnablePassword = config.sEnablePassword;
  SetAppFolder(config.sProgramFolder);
  // Without a configured key, an earlier key and its flag stay as they are; ResetGlobals clears
  // both.
  if (config.ScrambleKey) {
    ScrambleKey = tScrambleKey{(*config.ScrambleKey)[0], (*config.ScrambleKey)[1], (*config.ScrambleKey)[2]};
    bScrambleKeySet = true;
  }
}

void LoadDefaults() {
  iPollSeconds = 300;
  ChangeToAppFolder();
  sOutputPath = GetAppPath();
  Slots[1].sPassword = DefaultPassword;
  Slots[1].sDevice = DefaultDevice;
  // Only a configured interface: without one, slot 1 keeps what "Save" put there.
  if (!DefaultInterface.empty()) Slots[1].sInterface = DefaultInterface;
  Slots[1].sUser = DefaultUser;
  Slots[1].iBytesInPrev = 0;
}

void ResetGlobals() {
  // References obtained from Slots[N] dangle after this.
  Slots.Clear();
  sOutputPath.clear();
  sCompany.clear();
  iPollSeconds = 300;
  sAppFolder.clear();
  DefaultDevice.clear();
  DefaultInterface.clear();
  DefaultUser.clear();
  DefaultPassword.clear();
  EnablePassword.clear();
  ScrambleKey = tScrambleKey{};
  bScrambleKeySet = false;
}

int SlotNumber(const std::string& text) {
  int64_t n = LarkspanLib::StrToInt64(text);
  // The range is tested on the 64-bit value, before the cast: 4294967297 is refused here, where
  // narrowing it first would typically leave 1, a valid slot.
  if (!IsSlotNumber(n))
    throw LarkspanLib::EConvertError("'" + text + "' is not a slot number (1 to " + std::to_string(kMaxSlot) +
                                     ")");
  return static_cast<int>(n);
}

std::string GetAppPath() {
  if (!sAppFolder.empty()) {
    LarkspanLib::ForceFolders(sAppFolder, 0700);
    return sAppFolder;
  }
  std::string folder = LarkspanLib::ProgramFolderFor(LarkspanLib::GetProgramFileFolder());
  // Only the data folder is created on demand; any other folder that ProgramFolderFor picks is
  // returned untouched.
  if (folder == LarkspanLib::DataFolder()) LarkspanLib::ForceFolders(folder, 0700);
  return folder;
}

void SetAppFolder(const std::string& folder) {
  std::string absolute = folder;
  // Absolute at once: the program changes into this folder, and again on every "Read".
  if (!absolute.empty() && absolute.front() != '/') {
    char cwd[4096];
    // With /srv as current directory, "run" becomes "/srv/run" here and is stored as "/srv/run/"
    // below.
    if (getcwd(cwd, sizeof cwd)) absolute = LarkspanLib::FolderWithSlash(cwd) + absolute;
  }
  sAppFolder = absolute.empty() ? std::string() : LarkspanLib::FolderWithSlash(absolute);
}

std::string ChangeToAppFolder() {
  std::string folder = GetAppPath();
  if (chdir(folder.c_str()) != 0) {
    // The current directory stays as it was.
  }
  return folder;
}

}  // namespace Settings
