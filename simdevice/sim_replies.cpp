// The texts the simulated switch answers with: "show interfaces" with counters that grow at
// their rates, and packet debug lines; finding the interface a typed name means; and the
// text helpers the other files share (sim_internal.h).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "simdevice/sim_internal.h"
#include "simdevice/simdevice.h"
#include "support/text.h"

namespace SimDevice {

// Each LF not preceded by CR becomes CR LF.
std::string WithCrLf(const std::string& text) {
  std::string out;
  // One CR for every 16 characters fits without growing the string again.
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    // The look back is at the input, so an existing CR LF stays as it is and converting a text
    // twice changes nothing.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

bool IsPrefixOf(const std::string& typed, const std::string& keyword) {
  return !typed.empty() && typed.size() <= keyword.size() &&
         LarkspanLib::SameText(typed, std::string_view(keyword).substr(0, typed.size()));
}

// Makes `bytes` characters of noise and a closing CR LF; zero or less gives the line end alone.
std::string GarbageText(int64_t bytes) {
  std::string noise;
  noise.reserve(static_cast<size_t>(std::max<int64_t>(0, bytes)) + 2);
  uint32_t x = 0x2545F491u;
  for (int64_t i = 0; i < bytes; ++i) {
    x = x * 1664525u + 1013904223u;  // a linear congruential generator: the same noise every time
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    char c = static_cast<char>(x >> 24);
    // Setting the high bit turns '#' (0x23) into 0xA3, so a client that waits for the '#' or '>'
    // of a prompt does not find one in the noise.
    if (c == '#' || c == '>' || c == '%') c = static_cast<char>(c | 0x80);
    noise += c;
  }
  return noise + "\r\n";
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// "GigabitEthernet5/34" -> ("GigabitEthernet", "5/34"); blanks are dropped.
void SplitInterfaceName(const std::string& name, std::string& type, std::string& rest) {
  std::string compact;
  for (char c : name)
    if (c != ' ' && c != '\t') compact += c;
  size_t i = 0;
  // The hyphen belongs to the type, so "Port-channel1" splits into "Port-channel" and "1". A name
  // that starts with a digit gets an empty type.
  while (i < compact.size() && (std::isalpha(static_cast<unsigned char>(compact[i])) || compact[i] == '-'))
    ++i;
  type = compact.substr(0, i);
  rest = compact.substr(i);
}

// "1000Mb/s" -> 1000000 (Kbit/sec of the "BW" figure).
int64_t BandwidthKbit(const std::string& speed) {
  int64_t n = 0;
  size_t i = 0;
  while (i < speed.size() && std::isdigit(static_cast<unsigned char>(speed[i])))
    n = n * 10 + (speed[i++] - '0');
  std::string unit = LarkspanLib::LowerCase(speed.substr(i));
  // A speed without leading digits, such as "auto", counts as a gigabit, so the figure is not 0.
  if (n == 0) return 1000000;
  if (unit.rfind("gb", 0) == 0) return n * 1000000;
  if (unit.rfind("kb", 0) == 0) return n;
  // Any other unit is read as megabits: "100Mb/s" gives 100000, while "10Gb/s" gave 10000000
  // above.
  return n * 1000;
}

// Whole minutes are named as minutes: 300 gives "5 minute", but 90 gives "90 second".
std::string RateWords(int loadInterval) {
  if (loadInterval % 60 == 0) return std::to_string(loadInterval / 60) + " minute";
  return std::to_string(loadInterval) + " second";
}

}  // namespace

std::string Switch::PacketDebugLine(int k) const {
  const int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started).count();
  const int64_t s = ms / 1000;
  char stamp[40];
  // The stamp is the time since `started`, not the wall clock: 90061.5 seconds give day 2,
  // 01:01:01.500. The day returns to 1 after 31.
  std::snprintf(stamp, sizeof stamp, "*Mar %2d %02d:%02d:%02d.%03d: ", static_cast<int>(1 + (s / 86400) % 31),
                static_cast<int>(s / 3600 % 24), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60),
                static_cast<int>(ms % 1000));
  const std::string intf = config.Interfaces.empty() ? "Vlan1" : config.Interfaces[0].sName;
  const std::string peer = "10.1.1." + std::to_string(2 + k % 50);
  switch (k % 4) {
    case 0:
      return stamp + ("IP: s=" + peer + " (" + intf + "), d=10.1.1.1, len 100, rcvd 4");
    case 1:
      return stamp + ("IP: s=10.1.1.1 (local), d=" + peer + " (" + intf + "), len 100, sending");
    case 2:
      return stamp + ("IP: s=" + peer + " (" + intf + "), d=224.0.0.10, len 60, rcvd 2");
    default:
      return stamp + ("IP: s=" + peer + " (" + intf + "), d=255.255.255.255, len 328, rcvd 2");
  }
}

// Returns the index into config.Interfaces, or -1 both when nothing matches and when more than one
// does. The type may be shortened, but the number must be whole: "gi0/1" finds GigabitEthernet0/1
// and not GigabitEthernet0/10.
int Switch::FindInterface(const std::string& typed) const {
  std::string type, rest;
  SplitInterfaceName(typed, type, rest);
  if (type.empty()) return -1;
  int found = -1;
  for (size_t i = 0; i < config.Interfaces.size(); ++i) {
    std::string t, r;
    SplitInterfaceName(config.Interfaces[i].sName, t, r);
    if (IsPrefixOf(type, t) && LarkspanLib::SameText(rest, r)) {
      // A second match makes the name ambiguous, as "t1/1" is between a TenGigabitEthernet1/1 and
      // a TwentyFiveGigE1/1.
      if (found >= 0) return -1;
      found = static_cast<int>(i);
    }
  }
  return found;
}

void Switch::CountersAt(size_t i, int64_t& in, int64_t& out) {
  const tInterface& intf = config.Interfaces[i];
  const tCounterState& c = counters[i];
  double seconds = std::chrono::duration<double>(SteadyClock::now() - c.since).count();
  in = c.iIn + static_cast<int64_t>(static_cast<double>(intf.iRateIn) * seconds);
  out = c.iOut + static_cast<int64_t>(static_cast<double>(intf.iRateOut) * seconds);
  // Imitates a 32-bit counter, which starts again at 0 after 4294967295: 4294967300 is shown as 4.
  if (intf.bWrap32) {
    in = static_cast<int64_t>(static_cast<uint64_t>(in) % 4294967296ULL);
    out = static_cast<int64_t>(static_cast<uint64_t>(out) % 4294967296ULL);
  }
}

void Switch::SetCounters(const std::string& name, int64_t bytesIn, int64_t bytesOut) {
  int i = FindInterface(name);
  if (i < 0) throw std::invalid_argument("no interface " + name);
  std::lock_guard<std::mutex> lock(m);
  // The time starts anew with the values, or the growth since the old start would be added to
  // them. The count of shows is kept, because iResetAtShow is compared with it.
  counters[static_cast<size_t>(i)] = {bytesIn, bytesOut, SteadyClock::now(),
                                      counters[static_cast<size_t>(i)].iShows};
}

void Switch::CurrentCounters(const std::string& name, int64_t& bytesIn, int64_t& bytesOut) {
  int i = FindInterface(name);
  if (i < 0) throw std::invalid_argument("no interface " + name);
  std::lock_guard<std::mutex> lock(m);
  // Unlike ShowInterface, this reading does not count as a show, so it cannot bring on the reset
  // of iResetAtShow.
  CountersAt(static_cast<size_t>(i), bytesIn, bytesOut);
}

// The index must be a position in config.Interfaces; callers have to sort out the -1 of
// FindInterface first.
std::string Switch::ShowInterface(int index) {
  const size_t i = static_cast<size_t>(index);
  const tInterface& f = config.Interfaces[i];
  int64_t in = 0, out = 0;
  {
    std::lock_guard<std::mutex> lock(m);
    tCounterState& c = counters[i];
    ++c.iShows;
    // With iResetAtShow = 3 the third show starts from zero and the counters grow on from there.
    // As iShows is carried over, the equality holds once and later shows do not reset again.
    if (f.iResetAtShow > 0 && c.iShows == f.iResetAtShow) c = {0, 0, SteadyClock::now(), c.iShows};
    CountersAt(i, in, out);
  }
  // A fixed text replaces the whole reply, but the show has been counted already.
  if (!f.sOutput.empty()) {
    std::string text = WithCrLf(f.sOutput);
    if (text.empty() || text.back() != '\n') text += "\r\n";
    return text;
  }

  const int64_t bw = BandwidthKbit(f.sSpeed);
  auto load = [&](int64_t bytesPerSecond) {
    int64_t l = bw > 0 ? (bytesPerSecond * 8 * 255) / (bw * 1000) : 0;
    return std::to_string(std::clamp<int64_t>(l, 1, 255)) + "/255";
  };
  std::string state, protocol;
  if (f.sState == "admin-down") {
    state = "administratively down";
    protocol = "down (disabled)";
  } else if (f.sState == "down") {
    state = "down";
    protocol = "down (notconnect)";
  } else if (f.sState == "up-protocol-down") {
    state = "up";
    protocol = "down (suspended)";
  } else {
    // Any other state text, an empty one too, counts as up.
    state = "up";
    protocol = "up (connected)";
  }
  char mac[16];
  // The last four digits of the address are the interface's index in hex, so index 258 ends in
  // 0102 and the addresses of one switch differ.
  std::snprintf(mac, sizeof mac, "%02x%02x", static_cast<unsigned>((i >> 8) & 0xff),
                static_cast<unsigned>(i & 0xff));
  const std::string address = std::string("0011.2233.") + mac;
  const std::string rateWords = RateWords(f.iLoadInterval > 0 ? f.iLoadInterval : 300);

  std::string o;
  o += f.sName + " is " + state + ", line protocol is " + protocol + "\n";
  o += "  Hardware is Gigabit Ethernet, address is " + address + " (bia " + address + ")\n";
  const tFaults& faults = config.Faults;
  // The bytes added here cannot occur in valid UTF-8, and the line is written even when there is
  // no description.
  if (faults.bInvalidUtf8)
    o += "  Description: " + f.sDescription + " bad \xF5\x80\x80\xFF\xBF\xBF\xC0\xAF\n";
  else if (!f.sDescription.empty())
    o += "  Description: " + f.sDescription + "\n";
  if (!f.sIPAddress.empty()) o += "  Internet address is " + f.sIPAddress + "\n";
  o += "  MTU 1500 bytes, BW " + std::to_string(bw) + " Kbit/sec, DLY 10 usec,\n";
  o += "     reliability 255/255, txload " + load(f.iRateOut) + ", rxload " + load(f.iRateIn) + "\n";
  o += "  Encapsulation ARPA, loopback not set\n";
  o += "  Keepalive set (10 sec)\n";
  if (!f.sDuplex.empty())
    o += "  " + f.sDuplex + "-duplex, " + f.sSpeed + ", media type is 10/100/1000BaseTX\n";
  o += "  input flow-control is off, output flow-control is unsupported\n";
  o += "  ARP type: ARPA, ARP Timeout 04:00:00\n";
  o += "  Last input 00:00:00, output 00:00:00, output hang never\n";
  o += "  Last clearing of \"show interface\" counters never\n";
  o += "  Input queue: 0/75/0/0 (size/max/drops/flushes); Total output drops: 0\n";
  o += "  Queueing strategy: fifo\n";
  o += "  Output queue: 0/40 (size/max)\n";
  // Rates are kept in bytes, so bits are times 8; packets are reckoned at 500 bytes each. A rate
  // of 1000000 shows 8000000 bits/sec and 2000 packets/sec.
  o += "  " + rateWords + " input rate " + std::to_string(f.iRateIn * 8) + " bits/sec, " +
       std::to_string(f.iRateIn / 500) + " packets/sec\n";
  o += "  " + rateWords + " output rate " + std::to_string(f.iRateOut * 8) + " bits/sec, " +
       std::to_string(f.iRateOut / 500) + " packets/sec\n";
  // A fault text takes the place of the byte figure only; the packet counts below still come from
  // the real counters.
  const std::string inText = faults.sBytesInText.empty() ? std::to_string(in) : faults.sBytesInText;
  const std::string outText = faults.sBytesOutText.empty() ? std::to_string(out) : faults.sBytesOutText;
  o += "     " + std::to_string(in / 500) + " packets input, " + inText + " bytes, 0 no buffer\n";
  o += "     Received 0 broadcasts (0 multicasts)\n";
  o += "     0 runts, 0 giants, 0 throttles\n";
  o += "     0 input errors, 0 CRC, 0 frame, 0 overrun, 0 ignored\n";
  o += "     0 watchdog, 0 multicast, 0 pause input\n";
  o += "     0 input packets with dribble condition detected\n";
  o += "     " + std::to_string(out / 500) + " packets output, " + outText + " bytes, 0 underruns\n";
  o += "     0 output errors, 0 collisions, 1 interface resets\n";
  o += "     0 unknown protocol drops\n";
  o += "     0 babbles, 0 late collision, 0 deferred\n";
  o += "     0 lost carrier, 0 no carrier, 0 pause output\n";
  o += "     0 output buffer failures, 0 output buffers swapped out\n";
  // The lines above end in a bare LF; this one call makes them all CR LF.
  return WithCrLf(o);
}

}  // namespace SimDevice
