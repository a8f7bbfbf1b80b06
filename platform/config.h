// Larkspan's configuration: one TOML file plus environment variables.
//
// The file is --config FILE, else $LARKSPAN_CONFIG, else
// $XDG_CONFIG_HOME/larkspan/larkspan.toml (~/.config/larkspan/larkspan.toml).
//
//   key                        setting                   environment variable
//   defaults.device            DefaultDevice             LARKSPAN_DEFAULT_DEVICE
//   defaults.user              DefaultUser               LARKSPAN_DEFAULT_USER
//   defaults.password          DefaultPassword           LARKSPAN_DEFAULT_PASSWORD
//   device.enable_password     EnablePassword            LARKSPAN_ENABLE_PASSWORD
//   device.read_timeout_ms     bound of each device wait LARKSPAN_READ_TIMEOUT_MS (20000)
//   scrambler.key              ScrambleKey [m, a, s]     LARKSPAN_SCRAMBLE_KEY as "m,a,s"
//   store.machine              HKEY_LOCAL_MACHINE file   LARKSPAN_MACHINE_STORE
//   store.user                 HKEY_CURRENT_USER file    LARKSPAN_USER_STORE
//   sampler.interval_seconds   sampler interval          LARKSPAN_SAMPLER_INTERVAL (60)
//
// An environment variable wins over the file. None of the secrets (the two passwords and
// the scrambler key) has a built-in value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace Platform {

struct tConfig {
  std::string sConfigFile;  // the file that was looked for (it may not exist)
  bool bConfigFileFound = false;

  std::string DefaultDevice;
  std::string DefaultUser;
  std::string DefaultPassword;
  std::string EnablePassword;
  std::optional<std::array<uint16_t, 3>> ScrambleKey;  // multiplier, addend, start key

  std::string sMachineStore;  // default DataFolder() + "machine.db"
  std::string sUserStore;     // default DataFolder() + "user.db"
  int iReadTimeoutMs = 20000;
  int iSamplerIntervalSeconds = 60;
};

// The configuration file that applies: explicit (from --config) when not empty, else
// $LARKSPAN_CONFIG, else the XDG default.
std::string ConfigFilePath(const std::string& explicitFile);

// Reads the configuration. A missing file is not an error (every setting keeps its default
// and the secrets stay empty). Raises LarkspanLib::EConfigError with a message that names the
// file for a malformed file (with line and reason), a value of the wrong type or range, and
// a file holding a secret that group or others may read (the fix: chmod 600).
tConfig LoadConfig(const std::string& explicitFile = "");

}  // namespace Platform
