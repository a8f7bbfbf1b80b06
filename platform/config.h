// Larkspan's configuration: one TOML file plus environment variables.
//
// The file is --config FILE, else $LARKSPAN_CONFIG, else
// $XDG_CONFIG_HOME/larkspan/larkspan.toml (~/.config/larkspan/larkspan.toml). Every key the
// programs know is one row of ConfigKeys() (name, environment variable, type, range, secret
// or not, meaning): the loader, its errors and the programs' help texts all come from it.
// An environment variable wins over the file. None of the secrets (the passwords, the
// scrambler key and the SSH key's passphrase) has a built-in value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/errors.h"

namespace Platform {

// A configuration file that holds a secret and that group or others may read or write:
// refused for safety.
LARKSPAN_ERROR_CLASS(EConfigNotPrivate, LarkspanLib::EConfigError);

// What group and others may do with a file of this mode: "read and written", "read",
// "written", or "" when nothing (the file is private).
std::string OpenToOthers(unsigned mode);

struct tConfig {
  std::string sConfigFile;  // the file that was looked for (it may not exist)
  bool bConfigFileFound = false;

  std::string sDefaultDevice;
  std::string sDefaultInterface;
  std::string sDefaultUser;
  std::string sDefaultPassword;
  std::string sEnablePassword;
  std::optional<std::array<uint16_t, 3>> ScrambleKey;  // multiplier, addend, start key

  std::string sProgramFolder;  // empty: the program file's folder or the data folder
  std::string sMachineStore;   // default DataFolder() + "machine.db"
  std::string sUserStore;      // default DataFolder() + "user.db"
  int iReadTimeoutMs = kDefaultReadTimeoutMs;
  int iMaxReplyBytes = static_cast<int>(kDefaultMaxReplyBytes);      // what one device reply may hold
  int iMaxCaptureBytes = static_cast<int>(kDefaultMaxCaptureBytes);  // what one packet debug capture may hold
  int iSamplerIntervalSeconds = 60;
  int iSamplerMaxSessions = 64;               // sessions to devices at once, in all
  int iSamplerSessionsPerDevice = 1;          // sessions at once to one device
  std::string sMetricsListen;                 // "HOST:PORT" of the sampler's metrics endpoint; empty: none
  std::string sMetricsTextfile;               // the sampler's metrics file; empty: none
  std::string sSpoolFile;                     // default DefaultSpoolFile(sMachineStore)
  int64_t iSpoolMaxBytes = 64 * 1024 * 1024;  // what the spool file may hold
  std::string sSamplerGroup;  // the group of slots the sampler takes; empty: slots without one
  tTransport DefaultTransport = tTransport::tpTelnet;  // of a device text without a scheme
  tSshSettings Ssh;          // sKnownHostsFile ~/.ssh/known_hosts and sConfigFile ~/.ssh/config unless
                             // configured ("~/" is the home folder)
  std::string sJournalFile;  // the event log's entries go into this file; empty: the journal

  // Where each key's value came from, in ConfigKeys() order: "FILE:LINE", "$VARIABLE", or
  // empty for the default; and the value as given there (empty for the default).
  std::vector<std::string> KeyOrigins, KeyValues;
};

// The programs that read a key: the window and larkspanctl (the front ends), the sampler.
inline constexpr uint8_t kFrontEnds = 1, kSampler = 2, kEveryProgram = kFrontEnds | kSampler;

// The kinds of value a key takes.
enum class tConfigType {
  ctText,       // a text in double quotes
  ctInteger,    // a whole number from iMin to iMax
  ctKeyTriple,  // three whole numbers from 0 to 65535: [m, a, s] in the file, "m,a,s" in the environment
  ctChoice,     // one of the texts of sChoices
  ctFlag        // true or false (the same two words in the environment)
};

// One configuration key.
struct tConfigKey {
  const char* sName;  // "device.read_timeout_ms": table and key in the file
  const char* sEnv;   // "LARKSPAN_READ_TIMEOUT_MS"
  tConfigType Type;
  int64_t iMin = 0;  // ctInteger only
  int64_t iMax = 0;
  bool bSecret = false;              // never printed; a file holding it must be private
  const char* sDefault;              // shown in help texts ("" for none); a whole number's is tConfig's
  const char* sMeaning;              // one line for help texts
  const char* sChoices = nullptr;    // ctChoice only: the texts it takes, "|" between them
  uint8_t iReaders = kEveryProgram;  // the programs that read it (kFrontEnds, kSampler)
};

// Every key, in the order help texts list them.
std::span<const tConfigKey> ConfigKeys();

// The names of the keys that `readers` (kFrontEnds, kSampler) read, in table order.
std::vector<const char*> ConfigKeyNames(uint8_t readers);

// The keys of `names` (all keys when empty) for a program's --help and manual, in table
// order, two lines each, every line beginning with `indent`:
//   device.read_timeout_ms  $LARKSPAN_READ_TIMEOUT_MS
//       bound of every wait on a device, in milliseconds; 1 to 3600000, default 20000
// (a secret marked "(secret)" on its first line).
std::string ConfigKeysHelp(std::span<const char* const> names = {}, const std::string& indent = "  ");

// The configuration file that applies: explicit (from --config) when not empty, else
// $LARKSPAN_CONFIG, else the XDG default.
std::string ConfigFilePath(const std::string& explicitFile);

// The effective configuration as "larkspanctl config" shows it: one line per key,
//   device.read_timeout_ms = 5000    # $LARKSPAN_READ_TIMEOUT_MS
//   store.machine = ~/.local/share/larkspan/machine.db    # default
//   scrambler.key = ********    # /home/u/.config/larkspan/larkspan.toml:12
// a secret that is set shown as ********, one that is not as (not set).
std::string EffectiveConfigText(const tConfig& cfg);

// The sampler's spool when sampler.spool_file is not set: beside a store file (its name +
// ".spool"), so that each store has its own; for a PostgreSQL store
// StateFolder() + "sampler-HASH.spool", HASH eight hex digits of the URI without its
// password and of the configuration file (several samplers of one host on one server each
// have their own).
std::string DefaultSpoolFile(const std::string& machineStore, const std::string& configFile);

// Reads the configuration. A file named by --config (explicitFile) must exist; another
// missing file is not an error (every setting keeps its default
// and the secrets stay empty). Raises LarkspanLib::EConfigError with a message that names the
// file for: a folder given as the file; a malformed file (with line and reason); a key or
// table the programs do not know (with its line); a value of the wrong type or range; a file
// holding a secret that group or others may read or write (the fix: chmod 600). A bad
// environment variable raises it naming the variable.
tConfig LoadConfig(const std::string& explicitFile = "");

}  // namespace Platform
