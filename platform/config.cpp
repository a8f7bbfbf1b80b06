/*
 * Builds a tConfig from built-in defaults, then the TOML file, then the environment, each later
 * source overwriting the earlier one. One table, kRows, drives this: a row pairs a key's
 * description with the function that stores its value, and the same rows feed the help texts, the
 * unknown-key errors and the effective listing. Both sources are checked and reduced to a tParsed
 * before a row's Apply runs, so the Apply functions hold no type or range checks. KeyOrigins and
 * KeyValues are indexed by row position, so code that reads them must walk the table in the same
 * order.
 */
#include "platform/config.h"

#include <sys/stat.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/store_uri.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/text.h"

namespace Platform {

using LarkspanLib::EConfigError;

namespace {

// A key's value once read and checked, whichever its type.
struct tParsed {
  // Only the member that fits the key's type is filled and the others keep these initial values,
  // so an Apply must read the member that belongs to its own row's type.
  bool bFlag = false;
  std::string sText;
  int64_t iNumber = 0;
  std::array<uint16_t, 3> Key{};
};

// A key together with the function that stores its checked value. Apply and Default are plain
// function pointers, so the lambdas in kRows cannot capture anything. Where Default is null,
// KeyTable takes the row's sDefault text instead.
struct tKeyRow {
  tConfigKey Key;
  void (*Apply)(tConfig&, const tParsed&);
  int64_t (*Default)(const tConfig&) = nullptr;  // a whole number's default, from tConfig{}
};

// Being int64_t, it keeps products such as 1024 * 1024 * kMiB from overflowing. The reply and
// capture limits end at 1024 * kMiB = 1073741824, which still fits the int their Apply casts to.
constexpr int64_t kMiB = 1024 * 1024;

// The home folder, from $HOME ("/tmp" without one), ending in "/".
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return LarkspanLib::FolderWithSlash(home && *home ? home : "/tmp");
}

// A path of the configuration with a leading "~/" read as the home folder, as a shell would.
std::string HomePath(const std::string& path) {
  // Only a leading "~/" is replaced: "~" alone and "~name/x" pass through unchanged. HomeFolder
  // already ends in "/", so both characters are dropped: with HOME=/home/u, "~/a" becomes
  // "/home/u/a".
  return path.starts_with("~/") ? HomeFolder() + path.substr(2) : path;
}

// True when `text` is one of the "|"-separated `choices`.
bool IsChoice(const std::string& text, const char* choices) {
  std::stringstream in(choices);
  std::string choice;
  // Whole pieces are compared, with case: for "telnet|ssh", neither "tel" nor "SSH" matches.
  while (std::getline(in, choice, '|'))
    if (choice == text) return true;
  return false;
}

// "\"telnet\" or \"ssh\"" for "telnet|ssh".
std::string ChoicesText(const char* choices) {
  std::string text = std::string("\"") + choices + "\"";
  // The last bar becomes " or " and the earlier ones become commas, so a|b|c reads "a", "b" or
  // "c". The inserted text holds no bar, so searching on from the same position comes to an end.
  for (size_t at = text.find('|'); at != std::string::npos; at = text.find('|', at))
    text.replace(at, 1, text.find('|', at + 1) == std::string::npos ? "\" or \"" : "\", \"");
  return text;
}

// The keys, in the order help texts list them. A default in the table (sDefault) is only
// for texts; a whole number's comes from tConfig's own initial value.
const tKeyRow kRows[] = {
    {{"defaults.device", "LARKSPAN_DEFAULT_DEVICE", tConfigType::ctText, 0, 0, false, "",
      "device of slot 1 at start-up (host, host:port, [v6]:port; port 23 by default)", nullptr, kFrontEnds},
     [](tConfig& c, const tParsed& v) { c.sDefaultDevice = v.sText; }},
    {{"defaults.interface", "LARKSPAN_DEFAULT_INTERFACE", tConfigType::ctText, 0, 0, false, "",
      "interface of slot 1 at start-up (e.g. gi5/34)", nullptr, kFrontEnds},
     [](tConfig& c, const tParsed& v) { c.sDefaultInterface = v.sText; }},
    {{"defaults.user", "LARKSPAN_DEFAULT_USER", tConfigType::ctText, 0, 0, false, "",
      "user of slot 1 at start-up", nullptr, kFrontEnds},
     [](tConfig& c, const tParsed& v) { c.sDefaultUser = v.sText; }},
    {{"defaults.password", "LARKSPAN_DEFAULT_PASSWORD", tConfigType::ctText, 0, 0, true, "",
      "password of slot 1 at start-up", nullptr, kFrontEnds},
     [](tConfig& c, const tParsed& v) { c.sDefaultPassword = v.sText; }},
    {{"device.enable_password", "LARKSPAN_ENABLE_PASSWORD", tConfigType::ctText, 0, 0, true, "",
      "sent after \"en\" when a device answers with a user-mode prompt"},
     [](tConfig& c, const tParsed& v) { c.sEnablePassword = v.sText; }},
    {{"device.read_timeout_ms", "LARKSPAN_READ_TIMEOUT_MS", tConfigType::ctInteger, 1, 3600000, false, "",
      "bound of every wait on a device, in milliseconds"},
     [](tConfig& c, const tParsed& v) { c.iReadTimeoutMs = static_cast<int>(v.iNumber); },
     [](const tConfig& c) -> int64_t { return c.iReadTimeoutMs; }},
    {{"device.max_reply_bytes", "LARKSPAN_MAX_REPLY_BYTES", tConfigType::ctInteger, 64 * 1024, 1024 * kMiB,
      false, "", "what one device reply (or login exchange) may hold before it fails"},
     [](tConfig& c, const tParsed& v) { c.iMaxReplyBytes = static_cast<int>(v.iNumber); },
     [](const tConfig& c) -> int64_t { return c.iMaxReplyBytes; }},
    {{"capture.max_bytes", "LARKSPAN_CAPTURE_MAX_BYTES", tConfigType::ctInteger, 64 * 1024, 1024 * kMiB,
      false, "", "what one packet debug capture may hold; the file is cut there with a note", nullptr,
      kFrontEnds},
     [](tConfig& c, const tParsed& v) { c.iMaxCaptureBytes = static_cast<int>(v.iNumber); },
     [](const tConfig& c) -> int64_t { return c.iMaxCaptureBytes; }},
    {{"scrambler.key", "LARKSPAN_SCRAMBLE_KEY", tConfigType::ctKeyTriple, 0, 0, true, "",
      "key of the stored password, [multiplier, addend, start_key] (\"m,a,s\" in the environment)"},
     [](tConfig& c, const tParsed& v) { c.ScrambleKey = v.Key; }},
    {{"paths.program_folder", "LARKSPAN_PROGRAM_FOLDER", tConfigType::ctText, 0, 0, false, "",
      "the program's folder: daily CSV files, default output folder", nullptr, kFrontEnds},
     [](tConfig& c, const tParsed& v) { c.sProgramFolder = v.sText; }},
    {{"store.machine", "LARKSPAN_MACHINE_STORE", tConfigType::ctText, 0, 0, false,
      "~/.local/share/larkspan/machine.db",
      "the HKEY_LOCAL_MACHINE store: a file, or postgresql://[USER@]HOST[:PORT]/DBNAME[?PARAMS]"},
     [](tConfig& c, const tParsed& v) {
       // The test keeps the path LoadConfig has already put here when the file gives an empty
       // text. An empty environment variable does not get this far, since Env treats it as unset.
       if (!v.sText.empty()) c.sMachineStore = v.sText;
     }},
    {{"store.user", "LARKSPAN_USER_STORE", tConfigType::ctText, 0, 0, false,
      "~/.local/share/larkspan/user.db",
      "the HKEY_CURRENT_USER store: a file, or postgresql://[USER@]HOST[:PORT]/DBNAME[?PARAMS]", nullptr,
      kFrontEnds},
     [](tConfig& c, const tParsed& v) {
       if (!v.sText.empty()) c.sUserStore = v.sText;
     }},
    {{"sampler.interval_seconds", "LARKSPAN_SAMPLER_INTERVAL", tConfigType::ctInteger, 1, 86400, false, "",
      "seconds between the sampler's cycles", nullptr, kSampler},
     [](tConfig& c, const tParsed& v) { c.iSamplerIntervalSeconds = static_cast<int>(v.iNumber); },
     [](const tConfig& c) -> int64_t { return c.iSamplerIntervalSeconds; }},
    {{"sampler.max_sessions", "LARKSPAN_SAMPLER_MAX_SESSIONS", tConfigType::ctInteger, 1, 4096, false, "",
      "sessions to devices the sampler keeps open at once, in all", nullptr, kSampler},
     [](tConfig& c, const tParsed& v) { c.iSamplerMaxSessions = static_cast<int>(v.iNumber); },
     [](const tConfig& c) -> int64_t { return c.iSamplerMaxSessions; }},
    {{"sampler.sessions_per_device", "LARKSPAN_SAMPLER_SESSIONS_PER_DEVICE", tConfigType::ctInteger, 1, 64,
      false, "", "sessions the sampler opens to one device at once (the slots of a device share them)",
      nullptr, kSampler},
     [](tConfig& c, const tParsed& v) { c.iSamplerSessionsPerDevice = static_cast<int>(v.iNumber); },
     [](const tConfig& c) -> int64_t { return c.iSamplerSessionsPerDevice; }},
    {{"sampler.metrics_listen", "LARKSPAN_METRICS_LISTEN", tConfigType::ctText, 0, 0, false, "",
      "HOST:PORT of the sampler's metrics endpoint for Prometheus (port 0: a free one); off when empty",
      nullptr, kSampler},
     [](tConfig& c, const tParsed& v) { c.sMetricsListen = v.sText; }},
    {{"sampler.metrics_textfile", "LARKSPAN_METRICS_TEXTFILE", tConfigType::ctText, 0, 0, false, "",
      "file the sampler writes its metrics into after every cycle (node_exporter's textfile collector); off "
      "when empty",
      nullptr, kSampler},
     [](tConfig& c, const tParsed& v) { c.sMetricsTextfile = v.sText; }},
    {{"sampler.spool_file", "LARKSPAN_SPOOL_FILE", tConfigType::ctText, 0, 0, false,
      "beside a store file (machine.db.spool); ~/.local/state/larkspan/sampler-HASH.spool for a server",
      "file that keeps the samples the store could not take (a server that is down) until it takes them "
      "again; one per sampler",
      nullptr, kSampler},
     [](tConfig& c, const tParsed& v) {
       // An empty text leaves the field empty, which is what makes LoadConfig derive a name from
       // the machine store.
       if (!v.sText.empty()) c.sSpoolFile = HomePath(v.sText);
     }},
    {{"sampler.spool_max_bytes", "LARKSPAN_SPOOL_MAX_BYTES", tConfigType::ctInteger, 64 * 1024,
      int64_t{1024} * 1024 * kMiB, false, "",
      "how large the spool file may grow; samples that do not fit are lost (one warning)", nullptr, kSampler},
     [](tConfig& c, const tParsed& v) { c.iSpoolMaxBytes = v.iNumber; },
     [](const tConfig& c) -> int64_t { return c.iSpoolMaxBytes; }},
    {{"sampler.group", "LARKSPAN_SAMPLER_GROUP", tConfigType::ctText, 0, 0, false, "",
      "with a postgresql:// store shared by several samplers: the group of slots this one takes (the slots' "
      "\"group\"); empty: the slots without a group",
      nullptr, kSampler},
     [](tConfig& c, const tParsed& v) { c.sSamplerGroup = v.sText; }},
    {{"device.transport", "LARKSPAN_DEVICE_TRANSPORT", tConfigType::ctChoice, 0, 0, false, "telnet",
      "how a device without ssh:// or telnet:// in front is reached", "telnet|ssh"},
     [](tConfig& c, const tParsed& v) {
       // IsChoice has already limited the text to the row's choices, so whatever is not "ssh" is
       // "telnet" here. A further choice added to the row needs its own case, or it would select
       // Telnet.
       c.DefaultTransport = v.sText == "ssh" ? tTransport::tpSsh : tTransport::tpTelnet;
     }},
    {{"ssh.known_hosts", "LARKSPAN_SSH_KNOWN_HOSTS", tConfigType::ctText, 0, 0, false, "~/.ssh/known_hosts",
      "the host keys SSH devices are checked against (OpenSSH format, hashed entries too)"},
     [](tConfig& c, const tParsed& v) {
       // An empty text keeps the default path, unlike ssh.config_file, whose Apply stores the
       // empty text and so turns that file off.
       if (!v.sText.empty()) c.Ssh.sKnownHostsFile = HomePath(v.sText);
     }},
    {{"ssh.host_key_policy", "LARKSPAN_SSH_HOST_KEY_POLICY", tConfigType::ctChoice, 0, 0, false, "strict",
      "strict: a device whose host key is not known is refused; accept-new: its key is recorded (a changed "
      "key "
      "is always refused)",
      "strict|accept-new"},
     [](tConfig& c, const tParsed& v) {
       // As with the transport, a new choice without a case of its own would end up as the strict
       // policy.
       c.Ssh.HostKeyPolicy = v.sText == "accept-new" ? tHostKeyPolicy::hkAcceptNew : tHostKeyPolicy::hkStrict;
     }},
    {{"ssh.identity_file", "LARKSPAN_SSH_IDENTITY", tConfigType::ctText, 0, 0, false, "",
      "a private key to log in to SSH devices with (tried before the SSH agent of $SSH_AUTH_SOCK and the "
      "password)"},
     [](tConfig& c, const tParsed& v) { c.Ssh.sIdentityFile = HomePath(v.sText); }},
    {{"ssh.passphrase", "LARKSPAN_SSH_PASSPHRASE", tConfigType::ctText, 0, 0, true, "",
      "the passphrase of ssh.identity_file"},
     [](tConfig& c, const tParsed& v) { c.Ssh.sPassphrase = v.sText; }},
    {{"ssh.legacy_algorithms", "LARKSPAN_SSH_LEGACY_ALGORITHMS", tConfigType::ctFlag, 0, 0, false, "false",
      "offer every SSH device the older algorithms after the modern ones: SHA-1 key exchanges, ssh-rsa host "
      "keys, CBC ciphers, hmac-sha1 (a link that uses SHA-1 is named in the journal)"},
     [](tConfig& c, const tParsed& v) { c.Ssh.bLegacyAlgorithms = v.bFlag; }},
    {{"ssh.config_file", "LARKSPAN_SSH_CONFIG", tConfigType::ctText, 0, 0, false, "~/.ssh/config",
      "OpenSSH client configuration whose Host blocks' KexAlgorithms, HostKeyAlgorithms, Ciphers and MACs "
      "apply per device (nothing else of it); none when empty"},
     [](tConfig& c, const tParsed& v) { c.Ssh.sConfigFile = HomePath(v.sText); }},
    {{"journal.file", "LARKSPAN_JOURNAL_FILE", tConfigType::ctText, 0, 0, false, "",
      "file that takes the journal entries, one line each, in place of the systemd journal; off when empty"},
     [](tConfig& c, const tParsed& v) { c.sJournalFile = v.sText; }},
};

// Gives the rows' keys with their defaults filled in as text, built once on the first call. A
// whole number's default is read from a fresh tConfig and converted, so help texts follow a change
// of the initial value in the header without an edit to the table.
const std::array<tConfigKey, std::size(kRows)>& KeyTable() {
  static const std::array<std::string, std::size(kRows)> defaults = [] {
    std::array<std::string, std::size(kRows)> d{};
    const tConfig initial;
    for (size_t i = 0; i < d.size(); ++i)
      d[i] = kRows[i].Default ? std::to_string(kRows[i].Default(initial)) : kRows[i].Key.sDefault;
    return d;
  }();
  static const std::array<tConfigKey, std::size(kRows)> keys = [] {
    std::array<tConfigKey, std::size(kRows)> k{};
    for (size_t i = 0; i < k.size(); ++i) {
      k[i] = kRows[i].Key;
      // Points into the static strings above, which are not changed once built. If that array were
      // a local one, these pointers would dangle after the call.
      k[i].sDefault = defaults[i].c_str();
    }
    return k;
  }();
  return keys;
}

// Finds a row by its full dotted name, matched exactly and with case; null when no row has it,
// which CheckKnownKeys turns into an error.
const tKeyRow* FindRow(std::string_view name) {
  for (const tKeyRow& r : kRows)
    if (name == r.Key.sName) return &r;
  return nullptr;
}

// Reads an environment variable, with an empty one counted as unset. Setting a variable to nothing
// therefore cannot clear a value that the file gives.
const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// The number of single-character edits between two short texts.
size_t EditDistance(std::string_view a, std::string_view b) {
  // One row of the distance table is enough: after pass i, row[j] is the distance between the
  // first i characters of a and the first j of b. It starts as the distances from an empty text,
  // 0, 1, 2 and so on.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // The cell up and to the left is saved before it is overwritten, since the next column still
    // needs the previous pass's value.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      // Takes the cheapest of dropping a character of a, inserting one of b, or pairing the two,
      // which is free when they are equal. Two swapped letters cost 2: "hots" against "host" gives
      // 2.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// " (did you mean X?)" for the nearest of `known` within two edits, else "".
std::string Suggestion(std::string_view typed, const std::vector<std::string>& known, const char* open = "",
                       const char* close = "") {
  const std::string* best = nullptr;
  // Starting at 3 with a strict comparison lets through distances up to 2, and on a tie the
  // earlier name stays. "sotre" is 2 away from "store", so it is offered.
  size_t bestDistance = 3;
  for (const std::string& k : known) {
    size_t d = EditDistance(typed, k);
    if (d < bestDistance) bestDistance = d, best = &k;
  }
  return best ? std::string(" (did you mean ") + open + *best + close + "?)" : "";
}

// Collects the part of each key name before its first dot, once each and in table order. A new row
// with a new prefix thus makes its table known without a further list to maintain.
std::vector<std::string> TableNames() {
  std::vector<std::string> tables;
  for (const tConfigKey& k : KeyTable()) {
    std::string t = std::string(k.sName).substr(0, std::string(k.sName).find('.'));
    if (std::find(tables.begin(), tables.end(), t) == tables.end()) tables.push_back(t);
  }
  return tables;
}

std::vector<std::string> KeyNames() {
  std::vector<std::string> names;
  for (const tConfigKey& k : KeyTable()) names.emplace_back(k.sName);
  return names;
}

// Gives "FILE:LINE" for a node from the position the parser recorded. Error messages begin with
// it, and LoadConfig also stores it as a key's origin.
std::string At(const std::string& file, const toml::node& node) {
  return file + ":" + std::to_string(node.source().begin.line);
}

// Refuses every key and table of the file that no row names, with its line.
void CheckKnownKeys(const toml::table& t, const std::string& file) {
  const std::vector<std::string> tables = TableNames();
  const std::vector<std::string> keys = KeyNames();
  for (const auto& [name, node] : t) {
    const std::string table(name.str());
    // A top-level entry has to be both a table and a known one. A plain "device = 5" is refused
    // here too, as a key, although "device" is the name of a table.
    if (!node.is_table() || std::find(tables.begin(), tables.end(), table) == tables.end()) {
      if (node.is_table())
        throw EConfigError(At(file, node) + ": unknown table [" + table + "]" +
                           Suggestion(table, tables, "[", "]"));
      throw EConfigError(At(file, node) + ": unknown key '" + table + "'" + Suggestion(table, keys));
    }
    // Only two levels are walked. A sub-table such as [device.extra] is looked up as the key
    // "device.extra" and refused, while a table given as the value of a known key passes here and
    // fails the type check in FromFile.
    for (const auto& [key, value] : *node.as_table()) {
      const std::string full = table + "." + std::string(key.str());
      if (!FindRow(full))
        throw EConfigError(At(file, value) + ": unknown key '" + full + "'" + Suggestion(full, keys));
    }
  }
}

// Turns text into a whole number within min and max, both included. The text is tested before it
// is converted, so a malformed number gets its own message, and `where` names the source in either
// error.
int64_t ParseIntText(const std::string& where, const std::string& text, int64_t min, int64_t max) {
  if (!LarkspanLib::IsInt64Text(text)) throw EConfigError(where + ": '" + text + "' is not a whole number");
  int64_t v = LarkspanLib::StrToInt64(text);
  if (v < min || v > max)
    throw EConfigError(where + ": " + text + " is outside " + std::to_string(min) + ".." +
                       std::to_string(max));
  return v;
}

// Reads the "m,a,s" form of the scrambler key. Spaces around a number are trimmed, so "1, 2, 3" is
// read like "1,2,3".
std::array<uint16_t, 3> ParseKeyText(const std::string& where, const std::string& text) {
  std::array<uint16_t, 3> key{};
  std::stringstream in(text);
  std::string part;
  int i = 0;
  while (std::getline(in, part, ',')) {
    // Checked before the store below, so a fourth number is refused instead of being written past
    // the end of the array.
    if (i == 3) throw EConfigError(where + ": the scrambler key has three numbers, as m,a,s");
    key[i++] = static_cast<uint16_t>(ParseIntText(where, LarkspanLib::Trim(part), 0, 65535));
  }
  // Catches too few numbers: "1,2" leaves i at 2.
  if (i != 3) throw EConfigError(where + ": the scrambler key has three numbers, as m,a,s");
  return key;
}

// The value of a key as the file has it, checked against its row.
tParsed FromFile(const tConfigKey& k, const toml::node& node, const std::string& file) {
  const std::string where = At(file, node) + ": " + k.sName;
  tParsed v;
  switch (k.Type) {
    case tConfigType::ctText:
      if (!node.is_string()) throw EConfigError(where + " must be a text in double quotes");
      // The type test above guarantees a value, so the optional can be dereferenced; the other
      // cases rely on the same order.
      v.sText = *node.value<std::string>();
      break;
    case tConfigType::ctChoice:
      if (!node.is_string() || !IsChoice(*node.value<std::string>(), k.sChoices))
        throw EConfigError(where + " must be " + ChoicesText(k.sChoices));
      v.sText = *node.value<std::string>();
      break;
    case tConfigType::ctInteger: {
      // The type is tested first because value<int64_t>() would also accept a float, so 60.0 is
      // refused even where 60 is in range.
      if (!node.is_integer()) throw EConfigError(where + " must be a whole number");
      v.iNumber = *node.value<int64_t>();
      if (v.iNumber < k.iMin || v.iNumber > k.iMax)
        throw EConfigError(where + " is outside " + std::to_string(k.iMin) + ".." + std::to_string(k.iMax));
      break;
    }
    case tConfigType::ctFlag:
      if (!node.is_boolean()) throw EConfigError(where + " must be true or false");
      v.bFlag = *node.value<bool>();
      break;
    case tConfigType::ctKeyTriple: {
      const toml::array* arr = node.as_array();
      // as_array gives null for a node that is not an array, so the pointer has to be tested
      // before size() is called.
      if (!arr || arr->size() != 3)
        throw EConfigError(where + " must be three numbers, as [multiplier, addend, start_key]");
      for (size_t i = 0; i < 3; ++i) {
        // Only a whole number is taken: value<int64_t>() would also convert a float, one
        // beyond the integers' range with undefined behaviour.
        const std::optional<int64_t> n = (*arr)[i].value_exact<int64_t>();
        // The range is checked on the 64-bit value, before the cast to 16 bits could wrap it:
        // 65536 would otherwise become 0.
        if (!n || *n < 0 || *n > 65535)
          throw EConfigError(where + " holds three whole numbers from 0 to 65535");
        v.Key[i] = static_cast<uint16_t>(*n);
      }
      break;
    }
  }
  return v;
}

// The environment's counterpart of FromFile: the same types and ranges, but everything arrives as
// text and errors name the variable in place of a file and line. A new tConfigType needs a case in
// both functions and, unless its value is in sText, in ValueText.
tParsed FromEnvironment(const tConfigKey& k, const std::string& text) {
  tParsed v;
  switch (k.Type) {
    case tConfigType::ctText:
      v.sText = text;
      break;
    case tConfigType::ctChoice:
      if (!IsChoice(text, k.sChoices))
        throw EConfigError(std::string(k.sEnv) + " must be " + ChoicesText(k.sChoices));
      v.sText = text;
      break;
    case tConfigType::ctInteger:
      v.iNumber = ParseIntText(k.sEnv, text, k.iMin, k.iMax);
      break;
    case tConfigType::ctKeyTriple:
      v.Key = ParseKeyText(k.sEnv, text);
      break;
    case tConfigType::ctFlag:
      // Just these two lower-case words are taken; "1", "yes" and "True" are errors.
      if (text != "true" && text != "false")
        throw EConfigError(std::string(k.sEnv) + " must be true or false");
      v.bFlag = text == "true";
      break;
  }
  return v;
}

}  // namespace

std::string OpenToOthers(unsigned mode) {
  // 044 is the read bit of group and of others, 022 their write bits. Mode 0640 & 044 gives 040,
  // hence "read"; 0600 gives "" and 0666 "read and written". Execute bits and the owner's bits do
  // not count.
  const bool read = (mode & 044) != 0, written = (mode & 022) != 0;
  if (read && written) return "read and written";
  if (read) return "read";
  if (written) return "written";
  return "";
}

namespace {

// A value as "larkspanctl config" shows it.
std::string ValueText(const tConfigKey& k, const tParsed& v) {
  // Writes numbers, flags and key triples in the file's notation, so "1,2,3" from the environment
  // becomes "[1, 2, 3]". Texts come back without quotes and secrets unmasked: EffectiveConfigText
  // adds both, and other code that prints KeyValues must mask secrets itself.
  switch (k.Type) {
    case tConfigType::ctInteger:
      return std::to_string(v.iNumber);
    case tConfigType::ctFlag:
      return v.bFlag ? "true" : "false";
    case tConfigType::ctKeyTriple:
      return "[" + std::to_string(v.Key[0]) + ", " + std::to_string(v.Key[1]) + ", " +
             std::to_string(v.Key[2]) + "]";
    case tConfigType::ctText:
    case tConfigType::ctChoice:
      break;
  }
  return v.sText;
}

}  // namespace

// The span views KeyTable's static array, so callers may keep it without copying the keys.
std::span<const tConfigKey> ConfigKeys() { return KeyTable(); }

std::vector<const char*> ConfigKeyNames(uint8_t readers) {
  std::vector<const char*> names;
  // The readers are bits: a key for every program has 1 | 2 = 3 and matches either program, while
  // a kFrontEnds key (1) does not match kSampler (2). A `readers` of 0 yields no names.
  for (const tConfigKey& k : KeyTable())
    if (k.iReaders & readers) names.push_back(k.sName);
  return names;
}

std::string EffectiveConfigText(const tConfig& cfg) {
  std::string out;
  const auto& keys = KeyTable();
  for (size_t i = 0; i < keys.size(); ++i) {
    const tConfigKey& k = keys[i];
    // The size test lets a tConfig that did not come from LoadConfig, whose KeyOrigins is empty,
    // be listed with every key at its default. A key counts as given by its origin and not by its
    // value, so an empty text set in the file still shows its line.
    const bool given = i < cfg.KeyOrigins.size() && !cfg.KeyOrigins[i].empty();
    std::string value = given ? cfg.KeyValues[i] : std::string(k.sDefault);
    // Secrets are handled first, so their text is replaced before the quoting branch or the output
    // line can use it. A secret given as an empty text also shows as "(not set)".
    if (k.bSecret)
      value = value.empty() ? "(not set)" : "********";
    else if (k.Type == tConfigType::ctText || k.Type == tConfigType::ctChoice)
      value = "\"" + value + "\"";
    out += std::string(k.sName) + " = " + value + "    # " + (given ? cfg.KeyOrigins[i] : "default") + "\n";
  }
  return out;
}

std::string ConfigKeysHelp(std::span<const char* const> names, const std::string& indent) {
  std::string out;
  for (const tConfigKey& k : KeyTable()) {
    // Names are compared by their characters, as callers may pass pointers other than the table's.
    // A name that matches no key adds nothing and raises no error.
    if (!names.empty() &&
        std::none_of(names.begin(), names.end(), [&](const char* n) { return std::strcmp(n, k.sName) == 0; }))
      continue;
    out += indent + k.sName + "  $" + k.sEnv + (k.bSecret ? "  (secret)" : "") + "\n";
    out += indent + "    " + k.sMeaning;
    if (k.Type == tConfigType::ctChoice) out += "; " + ChoicesText(k.sChoices);
    if (k.Type == tConfigType::ctInteger)
      out += "; " + std::to_string(k.iMin) + " to " + std::to_string(k.iMax);
    // After an integer's range the default follows a comma, as in "1 to 86400, default 60"; other
    // types set it off with a semicolon. Keys with an empty default show none.
    if (*k.sDefault)
      out += std::string(k.Type == tConfigType::ctInteger ? ", " : "; ") + "default " + k.sDefault;
    out += "\n";
  }
  return out;
}

// Picks the path without testing that the file exists; LoadConfig does that. An empty variable
// counts as unset at each step.
std::string ConfigFilePath(const std::string& explicitFile) {
  if (!explicitFile.empty()) return explicitFile;
  if (const char* env = std::getenv("LARKSPAN_CONFIG"); env && *env) return env;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // Only an absolute path is accepted; a relative one would depend on the folder the program was
  // started in, so it falls back to $HOME/.config.
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.config";
  }
  return base + "/larkspan/larkspan.toml";
}

std::string DefaultSpoolFile(const std::string& machineStore, const std::string& configFile) {
  // A store file has its spool next to it, "/srv/m.db" giving "/srv/m.db.spool", and the
  // configuration file plays no part in the name.
  if (!IsPostgresUri(machineStore)) return machineStore + ".spool";
  // FNV-1a of the URI as shown and of the configuration file: a name of its own for each
  // server and database, and for each of several samplers of one host that share it.
  uint32_t hash = 2166136261u;
  // The line break separates the two texts, so that moving characters from one to the other
  // changes the input. Bytes are taken as unsigned to avoid sign extension, and the product wraps
  // at 32 bits. The name must come out the same in every run: with a changed seed, order or
  // separator, samples spooled under the old name would not be found.
  for (unsigned char c : RedactStoreUri(machineStore) + "\n" + configFile) hash = (hash ^ c) * 16777619u;
  char name[32];
  // The name is 8 + 8 + 6 = 22 characters plus the terminator, which fits the buffer.
  std::snprintf(name, sizeof name, "sampler-%08x.spool", hash);
  return LarkspanLib::StateFolder() + name;
}

// Sets the defaults, applies the file, then the environment, and last derives what depends on the
// merged result. Any error leaves by exception, so a caller does not get a partly filled tConfig.
tConfig LoadConfig(const std::string& explicitFile) {
  tConfig cfg;
  cfg.sConfigFile = ConfigFilePath(explicitFile);
  cfg.sMachineStore = LarkspanLib::DataFolder() + "machine.db";
  cfg.sUserStore = LarkspanLib::DataFolder() + "user.db";
  cfg.Ssh.sKnownHostsFile = HomeFolder() + ".ssh/known_hosts";
  cfg.Ssh.sConfigFile = HomeFolder() + ".ssh/config";
  const std::string& f = cfg.sConfigFile;
  // Both lists get one empty entry per row, so the assignments by index below stay in range and an
  // untouched entry means the default.
  cfg.KeyOrigins.assign(std::size(kRows), "");
  cfg.KeyValues.assign(std::size(kRows), "");

  struct stat st {};
  // When stat fails, the branches at the end of this chain read errno, so no other call may come
  // between the two.
  if (stat(f.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw EConfigError(f + " is a folder, not a configuration file");
    if (!S_ISREG(st.st_mode)) throw EConfigError(f + " is not a regular file");
    cfg.bConfigFileFound = true;
    toml::table t;
    try {
      t = toml::parse_file(f);
    } catch (const toml::parse_error& e) {
      std::ostringstream msg;
      msg << f << ":" << e.source().begin.line << ":" << e.source().begin.column << ": " << e.description();
      throw EConfigError(msg.str());
    }
    // Unknown names are refused before any value is read, so a misspelt key is reported instead of
    // silently leaving its default in force.
    CheckKnownKeys(t, f);
    // A secret key counts by its presence, even with an empty value. Text keys are also searched
    // for a connection URI with a password, so a file can need privacy without containing a key
    // marked secret.
    const bool holdsSecret = std::any_of(std::begin(kRows), std::end(kRows), [&](const tKeyRow& r) {
      if (r.Key.bSecret && t.at_path(r.Key.sName)) return true;
      // A store's connection URI may carry a password.
      const std::optional<std::string> uri = t.at_path(r.Key.sName).value<std::string>();
      return r.Key.Type == tConfigType::ctText && uri && StoreUriHasPassword(*uri);
    });
    if (holdsSecret && !OpenToOthers(st.st_mode).empty())
      throw EConfigNotPrivate(f + " holds a password, a passphrase or the scrambler key and can be " +
                              OpenToOthers(st.st_mode) +
                              " by group or others; make it private with: chmod 600 " + f);
    // Reached only once the file has passed the privacy check. Rows are applied in table order,
    // whatever the order in the file, and index i ties each value to its origin.
    for (size_t i = 0; i < std::size(kRows); ++i) {
      const tKeyRow& r = kRows[i];
      if (toml::node_view node = t.at_path(r.Key.sName)) {
        const tParsed v = FromFile(r.Key, *node.node(), f);
        r.Apply(cfg, v);
        cfg.KeyOrigins[i] = At(f, *node.node());
        cfg.KeyValues[i] = ValueText(r.Key, v);
      }
    }
  } else if (errno == ENOENT && !explicitFile.empty()) {
    // A missing file is an error only when it was named explicitly. One that is missing at
    // $LARKSPAN_CONFIG or at the default place matches neither branch, and loading goes on with
    // the defaults.
    throw EConfigError(f + " does not exist (named by --config)");
  } else if (errno != ENOENT) {
    // Other failures, such as a folder on the path that may not be searched, are reported even for
    // the default place, since a file might exist there and be ignored unnoticed.
    throw EConfigError("Cannot read " + f + ": " + std::strerror(errno));
  }

  // Runs after the file, so a variable overwrites the value, the origin and the shown text
  // together. Values from here are not part of the file's privacy check.
  for (size_t i = 0; i < std::size(kRows); ++i) {
    const tKeyRow& r = kRows[i];
    if (const char* v = Env(r.Key.sEnv)) {
      const tParsed parsed = FromEnvironment(r.Key, v);
      r.Apply(cfg, parsed);
      cfg.KeyOrigins[i] = std::string("$") + r.Key.sEnv;
      cfg.KeyValues[i] = ValueText(r.Key, parsed);
    }
  }
  // Has to wait for both sources, because the name depends on the final sMachineStore. KeyOrigins
  // is not touched, so the listing still shows this key as a default.
  if (cfg.sSpoolFile.empty()) cfg.sSpoolFile = DefaultSpoolFile(cfg.sMachineStore, cfg.sConfigFile);
  // A private key is a secret as the file's passwords are; one that is missing is the
  // link's to report when it is used.
  const std::string& key = cfg.Ssh.sIdentityFile;
  // Done after the merge, since the path may come from the file or the environment. A key file
  // with mode 0640 is refused; when stat fails the check is skipped.
  if (!key.empty() && stat(key.c_str(), &st) == 0 && !OpenToOthers(st.st_mode).empty())
    throw EConfigNotPrivate(key + " (ssh.identity_file) is a private key and can be " +
                            OpenToOthers(st.st_mode) +
                            " by group or others; make it private with: chmod 600 " + key);
  return cfg;
}

}  // namespace Platform
