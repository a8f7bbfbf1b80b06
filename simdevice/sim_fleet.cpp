// A fleet of simulated switches in one process: each switch's settings made from the
// template, where each listens, and what each has seen.
#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "simdevice/simdevice.h"
#include "support/json.h"
#include "support/text.h"

namespace SimDevice {

namespace {

// `text` with every "{n}" replaced by the number.
std::string Numbered(std::string text, int n) {
  const std::string number = std::to_string(n);
  // The search goes on behind the number just put in, so every place is visited once: with n = 12,
  // "sw{n}-{n}" becomes "sw12-12".
  for (size_t at = text.find("{n}"); at != std::string::npos; at = text.find("{n}", at + number.size()))
    text.replace(at, 3, number);
  return text;
}

// The IPv4 address `steps` after `first`.
std::string AddressAfter(const std::string& first, int steps) {
  in_addr a{};
  if (::inet_pton(AF_INET, first.c_str(), &a) != 1)
    throw std::runtime_error("not an IPv4 address: '" + first + "'");
  a.s_addr = htonl(ntohl(a.s_addr) + static_cast<uint32_t>(steps));
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

bool Has(const std::vector<int>& numbers, int n) {
  return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
}

}  // namespace

// Spreads the picks evenly: n is picked where the whole part of n * share goes up. With 10
// switches and 0.3 that is at 4 (1.2), 7 (2.1) and 10 (3.0). The 1e-9 lifts a product that
// rounding left just under a whole number.
std::vector<int> PickSwitches(int switches, double share) {
  std::vector<int> picked;
  share = std::clamp(share, 0.0, 1.0);
  for (int n = 1; n <= switches; ++n)
    if (std::floor(n * share + 1e-9) != std::floor((n - 1) * share + 1e-9)) picked.push_back(n);
  return picked;
}

// A '.' or '%' makes the text a share, anything else a comma list of numbers: "1" is the first
// switch, "1.0" and "100%" are all of them. Empty text picks none and is valid. After false,
// `picked` is empty.
bool PickSwitches(const std::string& text, int switches, std::vector<int>& picked) {
  picked.clear();
  if (text.empty()) return true;
  if (text.find_first_of(".%") != std::string::npos) {
    std::string number = text;
    const bool bPercent = number.back() == '%';
    if (bPercent) number.pop_back();
    char* end = nullptr;
    const double share = std::strtod(number.c_str(), &end);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (number.empty() || *end != '\0' || !(share >= 0 && share <= (bPercent ? 100 : 1))) return false;
    picked = PickSwitches(switches, bPercent ? share / 100 : share);
    return true;
  }
  // `<=` lets the empty item behind a trailing comma be looked at too; after the last item, start
  // is size + 1 and the loop ends.
  for (size_t start = 0; start <= text.size();) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(start, comma - start);
    // Text that is no number becomes 0, which the range check refuses, as switches count from 1.
    const int64_t n = LarkspanLib::IsInt64Text(item) ? LarkspanLib::StrToInt64(item) : 0;
    if (n < 1 || n > switches) {
      picked.clear();
      return false;
    }
    picked.push_back(static_cast<int>(n));
    start = comma + 1;
  }
  return true;
}

Fleet::Fleet(tFleetConfig cfg) : config(std::move(cfg)) {
  if (config.iSwitches < 1) throw std::runtime_error("a fleet needs at least one switch");
  for (int n = 1; n <= config.iSwitches; ++n) {
    tConfig c = config.Template;
    c.sHostname = Numbered(c.sHostname, n);
    c.sUser = Numbered(c.sUser, n);
    c.sPassword = Numbered(c.sPassword, n);
    c.sEnablePassword = Numbered(c.sEnablePassword, n);
    // Interfaces given in the template are taken over as they are; only an empty list is filled
    // here.
    if (c.Interfaces.empty()) {
      for (int k = 1; k <= config.iInterfacesPerSwitch; ++k) {
        tInterface i;
        i.sName = "GigabitEthernet0/" + std::to_string(k);
        i.sDescription = "port " + std::to_string(k) + " of " + c.sHostname;
        // For switch 2, port 3 this gives 2003000 bytes in and 4003000 out. The products are
        // 64-bit because 2000000 * n passes the int range from n = 1074.
        i.iBytesIn = int64_t{1000000} * n + 1000 * k;  // each interface counts from its own start
        i.iBytesOut = int64_t{2000000} * n + 1000 * k;
        i.iRateIn = config.iRateIn;
        i.iRateOut = config.iRateOut;
        c.Interfaces.push_back(i);
      }
    }
    std::string fault;
    // The first list that names the switch decides: refuse, then stall, then flood. A switch in
    // none keeps the template's faults and an empty label.
    if (Has(config.Refuse, n)) {
      c.Faults.bRefuse = true;
      fault = "refuse";
    } else if (Has(config.Stall, n)) {
      c.Faults.sStallAt = config.sStallAt;
      fault = "stall";
    } else if (Has(config.Flood, n)) {
      c.Faults.sFloodAt = config.sFloodAt;
      c.Faults.iFloodBytes = 0;
      fault = "flood";
    }
    servers.push_back(std::make_unique<Server>(std::move(c)));
    faults.push_back(fault);
  }
}

Fleet::~Fleet() { Stop(); }

// All or nothing: when one switch cannot listen, those already started are stopped before the
// error goes on to the caller.
void Fleet::Start() {
  try {
    for (int n = 1; n <= Size(); ++n) {
      const bool bAddresses = !config.sFirstAddress.empty();
      const std::string host = bAddresses ? AddressAfter(config.sFirstAddress, n - 1) : config.sHost;
      // With a first address each switch has its own address and the same port; otherwise they
      // share the host and count ports up, so base 2300 gives switch 3 port 2302. Port 0 stays 0,
      // a free port for each.
      const auto port = [&](int base) { return base == 0 || bAddresses ? base : base + n - 1; };
      try {
        if (config.iPort >= 0) At(n).Start(host, port(config.iPort));
        if (config.iSshPort >= 0) At(n).StartSsh(host, port(config.iSshPort));
      } catch (const std::exception& e) {
        throw std::runtime_error("switch " + std::to_string(n) + ": " + e.what());
      }
    }
  } catch (...) {
    Stop();
    throw;
  }
}

void Fleet::Stop() {
  for (auto& s : servers) s->Stop();
}

std::string Fleet::ActivityLines() const {
  std::string lines;
  for (int n = 1; n <= Size(); ++n) {
    const Server& s = At(n);
    const tActivity a = s.Activity();
    lines += LarkspanLib::JsonObject()
                 .Int("switch", n)
                 .Text("hostname", s.Config().sHostname)
                 .Text("telnet", config.iPort >= 0 ? s.Address() : "")
                 .Text("ssh", config.iSshPort >= 0 ? s.SshHostPort() : "")
                 .Text("fault", faults[static_cast<size_t>(n - 1)])
                 .Int("connections", a.iConnections)
                 .Int("logins", a.iLogins)
                 .Int("sessions_open", a.iSessionsOpen)
                 .Int("most_sessions_open", a.iMostSessionsOpen)
                 .Int("commands", a.iCommands)
                 .Str();
    lines += '\n';
  }
  return lines;
}

}  // namespace SimDevice
