#include "platform/config.h"

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <toml++/toml.h>

#include "support/errors.h"
#include "support/files.h"
#include "support/text.h"

namespace Platform {

using LarkspanLib::EConfigError;

std::string ConfigFilePath(const std::string& explicitFile) {
  if (!explicitFile.empty()) return explicitFile;
  if (const char* env = std::getenv("LARKSPAN_CONFIG"); env && *env) return env;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.config";
  }
  return base + "/larkspan/larkspan.toml";
}

namespace {

const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

int ParseIntSetting(const std::string& where, const std::string& text, int min, int max) {
  if (!LarkspanLib::IsInt64Text(text)) throw EConfigError(where + ": '" + text + "' is not a whole number");
  int64_t v = LarkspanLib::StrToInt64(text);
  if (v < min || v > max)
    throw EConfigError(where + ": " + text + " is outside " + std::to_string(min) + ".." + std::to_string(max));
  return static_cast<int>(v);
}

std::array<uint16_t, 3> ParseKeyText(const std::string& where, const std::string& text) {
  std::array<uint16_t, 3> key{};
  std::stringstream in(text);
  std::string part;
  int i = 0;
  while (std::getline(in, part, ',')) {
    if (i == 3) throw EConfigError(where + ": the scrambler key has three numbers, as m,a,s");
    key[i++] = static_cast<uint16_t>(ParseIntSetting(where, LarkspanLib::Trim(part), 0, 65535));
  }
  if (i != 3) throw EConfigError(where + ": the scrambler key has three numbers, as m,a,s");
  return key;
}

std::string StringAt(const toml::table& t, const std::string& file, const char* path) {
  auto node = t.at_path(path);
  if (!node) return {};
  if (auto s = node.value<std::string>(); s && node.is_string()) return *s;
  throw EConfigError(file + ": " + path + " must be a text in double quotes");
}

std::optional<int> IntAt(const toml::table& t, const std::string& file, const char* path, int min, int max) {
  auto node = t.at_path(path);
  if (!node) return std::nullopt;
  if (!node.is_integer()) throw EConfigError(file + ": " + path + " must be a whole number");
  int64_t v = *node.value<int64_t>();
  if (v < min || v > max)
    throw EConfigError(file + ": " + path + " is outside " + std::to_string(min) + ".." + std::to_string(max));
  return static_cast<int>(v);
}

}  // namespace

tConfig LoadConfig(const std::string& explicitFile) {
  tConfig cfg;
  cfg.sConfigFile = ConfigFilePath(explicitFile);
  cfg.sMachineStore = LarkspanLib::DataFolder() + "machine.db";
  cfg.sUserStore = LarkspanLib::DataFolder() + "user.db";

  struct stat st {};
  if (stat(cfg.sConfigFile.c_str(), &st) == 0) {
    cfg.bConfigFileFound = true;
    toml::table t;
    try {
      t = toml::parse_file(cfg.sConfigFile);
    } catch (const toml::parse_error& e) {
      std::ostringstream msg;
      msg << cfg.sConfigFile << ":" << e.source().begin.line << ":" << e.source().begin.column << ": "
          << e.description();
      throw EConfigError(msg.str());
    }
    const std::string& f = cfg.sConfigFile;
    bool holdsSecret = t.at_path("defaults.password") || t.at_path("device.enable_password") ||
                       t.at_path("scrambler.key");
    if (holdsSecret && (st.st_mode & 077) != 0)
      throw EConfigError(f + " holds a password or the scrambler key and can be read by group or others; "
                         "make it private with: chmod 600 " + f);
    cfg.DefaultDevice = StringAt(t, f, "defaults.device");
    cfg.DefaultUser = StringAt(t, f, "defaults.user");
    cfg.DefaultPassword = StringAt(t, f, "defaults.password");
    cfg.EnablePassword = StringAt(t, f, "device.enable_password");
    if (auto v = IntAt(t, f, "device.read_timeout_ms", 1, 3600000)) cfg.iReadTimeoutMs = *v;
    if (auto v = IntAt(t, f, "sampler.interval_seconds", 1, 86400)) cfg.iSamplerIntervalSeconds = *v;
    if (auto s = StringAt(t, f, "store.machine"); !s.empty()) cfg.sMachineStore = s;
    if (auto s = StringAt(t, f, "store.user"); !s.empty()) cfg.sUserStore = s;
    if (auto node = t.at_path("scrambler.key")) {
      auto* arr = node.as_array();
      if (!arr || arr->size() != 3)
        throw EConfigError(f + ": scrambler.key must be three numbers, as [multiplier, addend, start_key]");
      std::array<uint16_t, 3> key{};
      for (size_t i = 0; i < 3; ++i) {
        auto v = (*arr)[i].value<int64_t>();
        if (!(*arr)[i].is_integer() || !v || *v < 0 || *v > 65535)
          throw EConfigError(f + ": scrambler.key holds three whole numbers from 0 to 65535");
        key[i] = static_cast<uint16_t>(*v);
      }
      cfg.ScrambleKey = key;
    }
  }

  if (auto v = Env("LARKSPAN_DEFAULT_DEVICE")) cfg.DefaultDevice = v;
  if (auto v = Env("LARKSPAN_DEFAULT_USER")) cfg.DefaultUser = v;
  if (auto v = Env("LARKSPAN_DEFAULT_PASSWORD")) cfg.DefaultPassword = v;
  if (auto v = Env("LARKSPAN_ENABLE_PASSWORD")) cfg.EnablePassword = v;
  if (auto v = Env("LARKSPAN_READ_TIMEOUT_MS"))
    cfg.iReadTimeoutMs = ParseIntSetting("LARKSPAN_READ_TIMEOUT_MS", v, 1, 3600000);
  if (auto v = Env("LARKSPAN_SCRAMBLE_KEY")) cfg.ScrambleKey = ParseKeyText("LARKSPAN_SCRAMBLE_KEY", v);
  if (auto v = Env("LARKSPAN_MACHINE_STORE")) cfg.sMachineStore = v;
  if (auto v = Env("LARKSPAN_USER_STORE")) cfg.sUserStore = v;
  if (auto v = Env("LARKSPAN_SAMPLER_INTERVAL"))
    cfg.iSamplerIntervalSeconds = ParseIntSetting("LARKSPAN_SAMPLER_INTERVAL", v, 1, 86400);
  return cfg;
}

}  // namespace Platform
