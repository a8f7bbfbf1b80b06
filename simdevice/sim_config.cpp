// The settings file of the simulated device (TOML):
//
//   hostname = "sw1"              user = "monitor"          password = "..."
//   enable_password = "..."       privileged = false        max_login_failures = 3
//   auth_fail_text = "% Authentication failed"
//   banner = "..."                exec_banner = "..."       show_header = "..."
//   debug_period_ms = 200
//   authorized_keys = "keys"      (SSH public keys that log in as user; relative to this
//                                 file's folder)
//   ssh_methods = "password,keyboard-interactive,publickey"   (the SSH logins offered)
//
//   [faults]
//   close_at = "show"             reset_at = ""             stall_at = ""  (steps: simdevice.h)
//   flood_at = ""                 flood_text = "..."        flood_bytes = 0 (0: endless)
//   garbage_at = ""               garbage_bytes = 4096      trickle_at = ""
//   byte_by_byte = false          byte_delay_ms = 0         debug_lines = 3
//   invalid_utf8 = false          bytes_in_text = "-5"      bytes_out_text = ""
//   refuse = false                (the ports refuse every connection)
//
//   [fleet]                       (read by LoadFleetConfig, larkspan-simdevice --fleet; the
//                                 rest of the file is every switch's, "{n}" its number)
//   switches = 1000               interfaces_per_switch = 10
//   rate_in = 125000              rate_out = 25000
//   loopback_from = "127.0.1.1"   stall = "5%"              flood = "3,17"
//   refuse = "0.01"               stall_at = "show"         flood_at = "show"
//
//   [[interface]]                 (one table per interface)
//   name = "GigabitEthernet5/34"  description = "..."       ip_address = "10.0.0.1/24"
//   state = "up"                  duplex = "Full"           speed = "1000Mb/s"
//   load_interval = 300           bytes_in = 0              bytes_out = 0
//   rate_in = 125000              rate_out = 25000          (bytes per second)
//   wrap32 = false                reset_at_show = 0
//   output = "..." or output_file = "capture.txt" (relative to this file's folder)
//
// Unknown keys are refused, so that a misspelt fault does not go unnoticed.
#include <toml++/toml.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "simdevice/simdevice.h"

namespace SimDevice {

namespace {

// Reads the settings of one TOML table and remembers each key asked for, so that NoOthers can
// refuse the rest. A key missing from the table leaves the caller's variable, and thus its
// default, untouched. The first bad value ends the reading with an exception.
class tReader {
 public:
  tReader(const std::string& file, const toml::table& table, std::string where)
      : sFile(file), t(table), sWhere(std::move(where)) {}

  void Text(const char* key, std::string& into) {
    // Noted even when the key is absent; the set means "known here", not "found".
    seen.insert(key);
    if (auto node = t.get(key)) {
      auto v = node->value<std::string>();
      if (!v) Fail(key, "must be a text");
      into = *v;
    }
  }
  template <typename Int>
  void Number(const char* key, Int& into, int64_t min, int64_t max) {
    seen.insert(key);
    if (auto node = t.get(key)) {
      auto v = node->value<int64_t>();
      // toml++ also converts a float with a whole value, such as 3.0, to int64_t, so the node's
      // own type is checked as well.
      if (!v || !node->is_integer()) Fail(key, "must be a whole number");
      // Checked in 64 bits before the cast, so the value cannot be cut off as long as the caller's
      // limits fit Int.
      if (*v < min || *v > max)
        Fail(key, "must be from " + std::to_string(min) + " to " + std::to_string(max));
      into = static_cast<Int>(*v);
    }
  }
  void Flag(const char* key, bool& into) {
    seen.insert(key);
    if (auto node = t.get(key)) {
      auto v = node->value<bool>();
      if (!v) Fail(key, "must be true or false");
      into = *v;
    }
  }
  // For a key that other code reads: it is accepted here without a look at its value.
  void Skip(const char* key) { seen.insert(key); }
  // Has to come after the other calls on this reader, as a key not yet asked for would be refused
  // as unknown.
  void NoOthers() {
    for (const auto& [key, node] : t)
      if (!seen.count(std::string(key.str()))) Fail(std::string(key.str()), "is not a setting of the device");
  }
  // Names the file, the table and the key: with the prefix "faults.", a bad close_at in sw.toml
  // reads "sw.toml: faults.close_at names no step: ...". Being noreturn, it lets the callers use
  // the value right after their check.
  [[noreturn]] void Fail(const std::string& key, const std::string& why) {
    throw std::runtime_error(sFile + ": " + sWhere + key + " " + why);
  }

 private:
  std::string sFile;
  // A reference, so the parsed table has to outlive the reader.
  const toml::table& t;
  std::string sWhere;
  std::set<std::string> seen;
};

// The step names a fault may carry, with "" for no fault. They have to match the texts the
// conversation passes to Step, such as "enable-password" or "debug-output"; a step missing here
// cannot be used from a settings file.
const std::set<std::string> kSteps = {"",
                                      "connect",
                                      "auth",
                                      "banner",
                                      "username",
                                      "password",
                                      "enable",
                                      "enable-password",
                                      "terminal-length",
                                      "terminal-width",
                                      "show",
                                      "show-echo",
                                      "show-output",
                                      "show-prompt",
                                      "debug",
                                      "debug-echo",
                                      "debug-output",
                                      "debug-prompt"};
// No empty entry here, unlike in kDuplex: an interface has to have a state, while its duplex may
// be left blank.
const std::set<std::string> kStates = {"up", "down", "up-protocol-down", "admin-down"};
const std::set<std::string> kDuplex = {"", "Full", "Half", "Auto"};

}  // namespace

// Starts from the defaults of tConfig and overwrites what the file gives: first the top-level
// keys, then [faults], then each [[interface]]. The first problem throws std::runtime_error, so a
// caller never gets a half-read configuration.
tConfig LoadConfig(const std::string& fileName) {
  toml::table root;
  try {
    root = toml::parse_file(fileName);
  } catch (const toml::parse_error& e) {
    std::ostringstream msg;
    // Gives "FILE:LINE: description", so that the faulty place can be found.
    msg << fileName << ":" << e.source().begin.line << ": " << e.description();
    throw std::runtime_error(msg.str());
  }
  tConfig c;
  tReader r(fileName, root, "");
  r.Text("hostname", c.sHostname);
  r.Text("user", c.sUser);
  r.Text("password", c.sPassword);
  r.Text("enable_password", c.sEnablePassword);
  r.Flag("privileged", c.bPrivileged);
  r.Number("max_login_failures", c.iMaxLoginFailures, 1, 100);
  r.Text("auth_fail_text", c.sAuthFailText);
  r.Text("banner", c.sBanner);
  r.Text("exec_banner", c.sExecBanner);
  r.Text("show_header", c.sShowHeader);
  r.Number("debug_period_ms", c.iDebugPeriodMs, 1, 60000);
  r.Text("authorized_keys", c.sAuthorizedKeysFile);
  r.Text("ssh_methods", c.sSshMethods);
  // The two tables read further down are named here so that NoOthers accepts them.
  r.Skip("faults");
  r.Skip("interface");
  r.Skip("fleet");  // LoadFleetConfig's
  r.NoOthers();
  if (c.sHostname.empty()) r.Fail("hostname", "must not be empty");
  {
    // The split is exact and trims nothing: in "password, publickey" the second name begins with a
    // space and is refused. An empty text has no names to check and passes.
    std::istringstream methods(c.sSshMethods);
    for (std::string m; std::getline(methods, m, ',');)
      if (m != "password" && m != "keyboard-interactive" && m != "publickey")
        r.Fail("ssh_methods",
               "names no login method: '" + m + "' (password, keyboard-interactive, publickey)");
  }
  // Resolved against the settings file's folder, not the working directory: "keys" in conf/sw.toml
  // becomes "conf/keys". An empty value stays empty, as joining it would turn it into the folder
  // itself.
  if (!c.sAuthorizedKeysFile.empty() && std::filesystem::path(c.sAuthorizedKeysFile).is_relative())
    c.sAuthorizedKeysFile = (std::filesystem::path(fileName).parent_path() / c.sAuthorizedKeysFile).string();

  if (auto node = root.get("faults")) {
    const toml::table* faults = node->as_table();
    // A plain value such as faults = 3 ends up here, as as_table() gives null for it.
    if (!faults) r.Fail("faults", "must be a table");
    tReader f(fileName, *faults, "faults.");
    f.Text("close_at", c.Faults.sCloseAt);
    f.Text("reset_at", c.Faults.sResetAt);
    f.Text("stall_at", c.Faults.sStallAt);
    f.Text("flood_at", c.Faults.sFloodAt);
    f.Text("flood_text", c.Faults.sFloodText);
    f.Number("flood_bytes", c.Faults.iFloodBytes, 0, INT64_MAX);
    f.Text("garbage_at", c.Faults.sGarbageAt);
    // The upper limit is 1,073,741,824 bytes (1 GiB).
    f.Number("garbage_bytes", c.Faults.iGarbageBytes, 0, int64_t{1} << 30);
    f.Text("trickle_at", c.Faults.sTrickleAt);
    f.Flag("invalid_utf8", c.Faults.bInvalidUtf8);
    f.Text("bytes_in_text", c.Faults.sBytesInText);
    f.Text("bytes_out_text", c.Faults.sBytesOutText);
    f.Flag("byte_by_byte", c.Faults.bByteByByte);
    f.Number("byte_delay_ms", c.Faults.iByteDelayMs, 0, 10000);
    f.Number("debug_lines", c.Faults.iDebugLinesBeforeFault, 0, 1000000);
    f.Flag("refuse", c.Faults.bRefuse);
    f.NoOthers();
    // Checked once the whole table is read. The pairs keep each key beside its field, so the
    // message names the misspelt one; a fault left empty passes, as "" is among the steps.
    for (auto [key, step] :
         {std::pair{"close_at", &c.Faults.sCloseAt}, std::pair{"reset_at", &c.Faults.sResetAt},
          std::pair{"stall_at", &c.Faults.sStallAt}, std::pair{"flood_at", &c.Faults.sFloodAt},
          std::pair{"garbage_at", &c.Faults.sGarbageAt}, std::pair{"trickle_at", &c.Faults.sTrickleAt}})
      if (!kSteps.count(*step)) f.Fail(key, "names no step: '" + *step + "'");
  }

  if (auto node = root.get("interface")) {
    const toml::array* list = node->as_array();
    // A single-bracket [interface] is a table, not an array, and is refused here.
    if (!list) r.Fail("interface", "must be a list of tables ([[interface]])");
    size_t n = 0;
    for (const auto& item : *list) {
      const toml::table* t = item.as_table();
      // Counted from 0: an error in the third [[interface]] is reported under "interface[2].".
      std::string where = "interface[" + std::to_string(n++) + "].";
      if (!t) throw std::runtime_error(fileName + ": " + where + " must be a table");
      // A new reader for each table, so that a key known from one interface says nothing about the
      // next.
      tReader ir(fileName, *t, where);
      tInterface i;
      ir.Text("name", i.sName);
      ir.Text("description", i.sDescription);
      ir.Text("ip_address", i.sIPAddress);
      ir.Text("state", i.sState);
      ir.Text("duplex", i.sDuplex);
      ir.Text("speed", i.sSpeed);
      ir.Number("load_interval", i.iLoadInterval, 30, 600);
      ir.Number("bytes_in", i.iBytesIn, 0, INT64_MAX);
      ir.Number("bytes_out", i.iBytesOut, 0, INT64_MAX);
      // Up to 1,099,511,627,776 bytes per second.
      ir.Number("rate_in", i.iRateIn, 0, int64_t{1} << 40);
      ir.Number("rate_out", i.iRateOut, 0, int64_t{1} << 40);
      ir.Flag("wrap32", i.bWrap32);
      ir.Number("reset_at_show", i.iResetAtShow, 0, 1000000);
      ir.Text("output", i.sOutput);
      std::string outputFile;
      ir.Text("output_file", outputFile);
      ir.NoOthers();
      if (i.sName.empty()) ir.Fail("name", "must be given");
      // Tested whether or not the key was given, so the default of tInterface has to be one of
      // these states too.
      if (!kStates.count(i.sState)) ir.Fail("state", "must be up, down, up-protocol-down or admin-down");
      if (!kDuplex.count(i.sDuplex)) ir.Fail("duplex", "must be Full, Half, Auto or empty");
      // The file's contents replace a text given as output when both are present. They are read
      // once, at loading, so later changes to the file have no effect.
      if (!outputFile.empty()) {
        std::filesystem::path p(outputFile);
        if (p.is_relative()) p = std::filesystem::path(fileName).parent_path() / p;
        // Opened as binary so that the capture keeps its bytes, line ends included.
        std::ifstream in(p, std::ios::binary);
        if (!in) ir.Fail("output_file", "cannot be read: " + p.string());
        std::ostringstream text;
        text << in.rdbuf();
        i.sOutput = text.str();
      }
      c.Interfaces.push_back(std::move(i));
    }
  }
  return c;
}

// Reads the file twice over: LoadConfig takes the settings common to the switches and passes over
// [fleet], which is read here. The "{n}" in the texts is left in the template as it stands.
tFleetConfig LoadFleetConfig(const std::string& fileName) {
  tFleetConfig fleet;
  fleet.Template = LoadConfig(fileName);
  const toml::table root = toml::parse_file(fileName);  // LoadConfig has read it
  // Asks the parsed file, because the template alone cannot tell a host name that was written from
  // the default. Without this, switches of a file that names none would share one name.
  if (!root.contains("hostname")) fleet.Template.sHostname = "sw{n}";
  const toml::node* node = root.get("fleet");
  if (!node || !node->as_table()) throw std::runtime_error(fileName + ": fleet must be a table ([fleet])");
  tReader f(fileName, *node->as_table(), "fleet.");
  // Kept as texts until the table is read, because a share or a list of numbers can be judged only
  // against the final iSwitches.
  std::string stall, flood, refuse;
  f.Number("switches", fleet.iSwitches, 1, 10000);
  f.Number("interfaces_per_switch", fleet.iInterfacesPerSwitch, 1, 1000);
  f.Number("rate_in", fleet.iRateIn, 0, int64_t{1} << 40);
  f.Number("rate_out", fleet.iRateOut, 0, int64_t{1} << 40);
  f.Text("loopback_from", fleet.sFirstAddress);
  f.Text("stall", stall);
  f.Text("flood", flood);
  f.Text("refuse", refuse);
  f.Text("stall_at", fleet.sStallAt);
  f.Text("flood_at", fleet.sFloodAt);
  f.NoOthers();
  // Keys left out come through here as empty texts, so PickSwitches has to accept one. The
  // pointers let the loop fill the three lists of the fleet directly.
  for (auto [key, text, picked] :
       {std::tuple{"stall", &stall, &fleet.Stall}, std::tuple{"flood", &flood, &fleet.Flood},
        std::tuple{"refuse", &refuse, &fleet.Refuse}})
    if (!PickSwitches(*text, fleet.iSwitches, *picked))
      f.Fail(key, "must be a share (\"0.05\" or \"5%\") or switch numbers from 1 to " +
                      std::to_string(fleet.iSwitches) + " (\"3,17\")");
  // Stricter than [faults]: an empty step is refused, even when no switch is picked to stall or
  // flood.
  for (auto [key, step] : {std::pair{"stall_at", &fleet.sStallAt}, std::pair{"flood_at", &fleet.sFloodAt}})
    if (step->empty() || !kSteps.count(*step)) f.Fail(key, "names no step: '" + *step + "'");
  return fleet;
}

}  // namespace SimDevice
