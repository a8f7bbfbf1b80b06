/*
 * Plays a network device's telnet command line over TCP, with login, paging, interface counters,
 * packet debugging and faults that strike at named steps. Start opens the listening socket and an
 * accept thread, which gives each connection its own thread and SimSession. A session sends its
 * banner, checks the login, then loops: read a line, match it in the device's command table, run
 * the handler. Sessions read config and the table without a lock; counters, received lines and the
 * session list are guarded by m. Stop raises a flag, wakes the threads and joins them.
 */
#include "simdevice/simdevice.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/text.h"

namespace {

// Unwinds a session's thread when its conversation ends (closed by either side, a fault,
// or the device stopping).
struct tSessionEnd {};

using SteadyClock = std::chrono::steady_clock;

// ReadByte relies on the numeric order here: 251 to 254 are the four telnet verbs that carry an
// option byte, so a single comparison with WILL finds them once 255 has been handled.
constexpr unsigned char IAC = 255, SB = 250, SE = 240, WILL = 251, DO = 253;
constexpr unsigned char OPT_ECHO = 1, OPT_SGA = 3, OPT_TTYPE = 24, OPT_NAWS = 31;

// Each LF not preceded by CR becomes CR LF.
std::string WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// iColumn is the zero-based offset of the word in the typed line, kept so that an error caret can
// be put under it.
struct tWord {
  std::string sText;
  size_t iColumn;
};

// Blanks and tabs separate words and runs of them count once: "show  int" gives "show" at 0 and
// "int" at 6. An empty or blank line gives no words.
std::vector<tWord> SplitWords(const std::string& line) {
  std::vector<tWord> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back({line.substr(start, i - start), start});
  }
  return words;
}

// An empty typed text is refused, since it would otherwise be a prefix of every keyword.
bool IsPrefixOf(const std::string& typed, const std::string& keyword) {
  return !typed.empty() && typed.size() <= keyword.size() &&
         LarkspanLib::SameText(typed, std::string_view(keyword).substr(0, typed.size()));
}

// "GigabitEthernet5/34" -> ("GigabitEthernet", "5/34"); blanks are dropped.
void SplitInterfaceName(const std::string& name, std::string& type, std::string& rest) {
  std::string compact;
  for (char c : name)
    if (c != ' ' && c != '\t') compact += c;
  // The type ends at the first character that is neither a letter nor a hyphen, so "Port-channel
  // 12" splits into "Port-channel" and "12".
  size_t i = 0;
  while (i < compact.size() && (std::isalpha(static_cast<unsigned char>(compact[i])) || compact[i] == '-')) ++i;
  type = compact.substr(0, i);
  rest = compact.substr(i);
}

// "1000Mb/s" -> 1000000 (Kbit/sec of the "BW" figure).
int64_t BandwidthKbit(const std::string& speed) {
  int64_t n = 0;
  size_t i = 0;
  while (i < speed.size() && std::isdigit(static_cast<unsigned char>(speed[i]))) n = n * 10 + (speed[i++] - '0');
  std::string unit = LarkspanLib::LowerCase(speed.substr(i));
  // No leading digits, as in "auto", counts as 1000000 as well. This also keeps the result from
  // being zero, which ShowInterface divides by.
  if (n == 0) return 1000000;
  if (unit.rfind("gb", 0) == 0) return n * 1000000;
  if (unit.rfind("kb", 0) == 0) return n;
  // Any other unit, or none, is taken as megabits: "100" gives 100000.
  return n * 1000;
}

// Whole minutes are worded as minutes, the rest as seconds: 300 gives "5 minute", 30 gives "30
// second" and 90 gives "90 second".
std::string RateWords(int loadInterval) {
  if (loadInterval % 60 == 0) return std::to_string(loadInterval / 60) + " minute";
  return std::to_string(loadInterval) + " second";
}

}  // namespace

// ---------------------------------------------------------------------------------------
// SimSession

SimSession::SimSession(SimDevice& dev, int socketFd) : device(dev), fd(socketFd) {}
SimSession::~SimSession() = default;

// Built anew on each call, so a change of bPrivileged shows at the next prompt. InvalidInputAt
// also uses its length to place the caret.
std::string SimSession::Prompt() const { return device.config.sHostname + (bPrivileged ? "#" : ">"); }

// Returns only when all bytes have been handed to the socket; a failed send or a stopping device
// ends the session by exception. The loop is needed because send may take just part of the data.
void SimSession::SendRaw(std::string_view bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // could end the whole process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || device.Stopping()) throw tSessionEnd{};
    sent += static_cast<size_t>(n);
  }
}

void SimSession::Send(std::string_view text) {
  const tSimFaults& f = device.config.Faults;
  if (!f.bByteByByte) {
    SendRaw(text);
    return;
  }
  for (char c : text) {
    SendRaw(std::string_view(&c, 1));
    if (f.iByteDelayMs > 0) {
      // The poll serves as a sleep that the device can cut short: it ends after iByteDelayMs or as
      // soon as the stop descriptor becomes readable.
      pollfd stop{device.StopFd(), POLLIN, 0};
      ::poll(&stop, 1, f.iByteDelayMs);
      if (device.Stopping()) throw tSessionEnd{};
    }
  }
}

// Pages the text like a terminal of iTerminalLength lines, waiting for a key between pages. Space
// shows another page, Enter one more line, and any other key drops the rest.
void SimSession::SendOutput(const std::string& output) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find('\n', start);
    // Each line keeps its LF, so joining the pieces gives back the same bytes; a last line without
    // LF is kept as it is.
    end = end == std::string::npos ? output.size() : end + 1;
    lines.push_back(output.substr(start, end - start));
    start = end;
  }
  // One row is left for the "--More--" prompt: a length of 24 shows 23 lines at a time. Lengths 0
  // and 1 turn paging off.
  const size_t page = iTerminalLength > 1 ? static_cast<size_t>(iTerminalLength - 1) : 0;
  if (page == 0 || lines.size() <= page) {
    Send(output);
    return;
  }
  const std::string more = " --More-- ";
  // The prompt is wiped in place: back over its 10 characters, 10 blanks on top, and back again,
  // so the next line starts at the column where the prompt stood.
  const std::string erase = std::string(more.size(), '\b') + std::string(more.size(), ' ') + std::string(more.size(), '\b');
  size_t next = 0;
  size_t show = page;
  while (next < lines.size()) {
    std::string piece;
    for (size_t k = 0; k < show && next < lines.size(); ++k) piece += lines[next++];
    Send(piece);
    if (next >= lines.size()) break;
    Send(more);
    char key = ReadKey();
    Send(erase);
    if (key == ' ')
      show = page;
    else if (key == '\r' || key == '\n')
      show = 1;
    else
      break;
  }
}

// Gives the next data byte, blocking until there is one. Buffered input is used up before the
// socket is polled, and the ticker runs only from here, so debug lines cannot land inside a block
// of command output. The end of the connection or of the device leaves by tSessionEnd, not by a
// return value.
int SimSession::ReadByte() {
  for (;;) {
    while (!sInput.empty()) {
      unsigned char c = static_cast<unsigned char>(sInput.front());
      sInput.erase(0, 1);
      // Telnet commands of a real telnet client are taken out, never answered.
      switch (iTelnetState) {
        case 1:  // after IAC
          if (c == IAC) {
            iTelnetState = 0;
            // Leaves the switch only, so the byte goes on to the line end check and is returned;
            // the "continue" of the other cases fetches the next byte.
            break;  // an escaped 255 is data
          }
          // WILL, WONT, DO and DONT wait for an option byte, SB opens a sub-negotiation, and every
          // other command is complete with this byte.
          iTelnetState = c >= WILL ? 2 : c == SB ? 3 : 0;
          continue;
        case 2:  // the option of WILL / WONT / DO / DONT
          iTelnetState = 0;
          continue;
        case 3:  // inside a sub-negotiation
          if (c == IAC) iTelnetState = 4;
          continue;
        case 4:
          // Only IAC SE closes a sub-negotiation. IAC followed by anything else, an escaped 255
          // included, is still part of it.
          iTelnetState = c == SE ? 0 : 3;
          continue;
        default:
          if (c == IAC) {
            iTelnetState = 1;
            continue;
          }
      }
      // The flag holds for one data byte, whatever that byte is. Telnet commands between CR and LF
      // do not use it up, because they are dropped before this point.
      if (bSkipLineFeed) {
        bSkipLineFeed = false;
        if (c == '\n' || c == 0) continue;  // CR LF and CR NUL are one line end
      }
      return c;
    }
    // Without a ticker, -1 lets poll wait until the client sends something or the device stops.
    int wait = -1;
    if (iTickMs > 0) {
      auto toTick = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - SteadyClock::now()).count();
      wait = static_cast<int>(std::max<int64_t>(0, toTick));
    }
    pollfd pf[2] = {{fd, POLLIN, 0}, {device.StopFd(), POLLIN, 0}};
    int r = ::poll(pf, 2, wait);
    // Checked ahead of the tick and the input, so a stopping device handles neither.
    if (device.Stopping()) throw tSessionEnd{};
    if (r < 0 && errno != EINTR) throw tSessionEnd{};
    if (iTickMs > 0 && onTick && SteadyClock::now() >= nextTick) {
      // The next tick is set from the present time before the callback runs, so ticks missed
      // during a long command are not made up, and a callback that ends up reading input again
      // does not find the same tick still due.
      nextTick = SteadyClock::now() + std::chrono::milliseconds(iTickMs);
      onTick();
    }
    // Hang-up and error are passed to recv as well; its result of 0 or less then ends the session.
    if (r > 0 && (pf[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[1024];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw tSessionEnd{};
      sInput.append(buf, static_cast<size_t>(n));
    }
  }
}

// A CR is returned at once instead of waiting for a possible LF. The flag makes ReadByte drop that
// LF later, so that one press of Enter does not count as two keys.
char SimSession::ReadKey() {
  int c = ReadByte();
  if (c == '\r') bSkipLineFeed = true;
  return static_cast<char>(c);
}

// Accepts CR, LF, CR LF or CR NUL as the line end and returns the text without it. With echo off
// the line counts as secret, which masks it in the log. Typed characters are not echoed then, but
// the line end still is.
std::string SimSession::ReadLine(bool echo) {
  std::string line;
  for (;;) {
    int c = ReadByte();
    if (c == '\r' || c == '\n') {
      bSkipLineFeed = c == '\r';
      break;
    }
    if (c == 8 || c == 127) {  // backspace / delete
      if (!line.empty()) {
        line.pop_back();
        // Steps back, blanks the character and steps back again; an empty line sends nothing, so
        // the prompt cannot be erased.
        if (echo) Send("\b \b");
      }
      continue;
    }
    line += static_cast<char>(c);
    if (echo) Send(std::string(1, static_cast<char>(c)));
  }
  device.Record(line, iNumber, !echo);
  Send("\r\n");
  return line;
}

// The caret is lined up with the echoed command, so the prompt's length is added: with the prompt
// "sw>" and column 5, 8 blanks come first. It must be called before a handler changes bPrivileged
// or anything else that the prompt's length depends on.
void SimSession::InvalidInputAt(size_t column) {
  Send(std::string(Prompt().size() + column, ' ') + "^\r\n% Invalid input detected at '^' marker.\r\n\r\n");
}

// Marks a named point of the conversation where a configured fault may strike. The order matters:
// a flood of limited size returns, so the same step can then also close or stall, while Close and
// StallForever do not return.
void SimSession::Step(const std::string& step) {
  const tSimFaults& f = device.config.Faults;
  if (f.sFloodAt == step) Flood();
  if (f.sCloseAt == step) Close();
  if (f.sStallAt == step) StallForever();
}

// Unwinds to Run by exception, so no caller gets control back; the socket itself is closed by the
// connection's thread afterwards.
void SimSession::Close() { throw tSessionEnd{}; }

void SimSession::StallForever() {
  // Takes everything the client sends (recording its lines) and answers nothing until the
  // client gives up or the device stops.
  iTickMs = 0;
  std::string line;
  for (;;) {
    int c = ReadByte();
    if (c == '\r' || c == '\n') {
      device.Record(line, iNumber);
      bSkipLineFeed = c == '\r';
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
}

void SimSession::Flood() {
  // Sends in large blocks, as fast as the client takes them, until the client or the
  // device ends the link (a send then fails) or the configured amount has gone out.
  const tSimFaults& f = device.config.Faults;
  // A blank stands in for an empty text, as adding nothing to the block would keep the loop below
  // from ending.
  const std::string text = f.sFloodText.empty() ? std::string(" ") : f.sFloodText;
  std::string block;
  while (block.size() < 65536) block += text;
  // Zero means no limit, and then only the exception from SendRaw ends the loop.
  if (f.iFloodBytes == 0)
    for (;;) SendRaw(block);
  for (int64_t left = f.iFloodBytes; left > 0;) {
    // The last block is cut to the exact amount: with blocks of 65536 bytes, 100000 goes out as
    // 65536 and 34464.
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
    SendRaw(std::string_view(block).substr(0, n));
    left -= static_cast<int64_t>(n);
  }
}

// A period of 0 or less turns the ticker off. The first tick falls due one whole period from now,
// and ticks are delivered only while the session is reading.
void SimSession::SetTicker(int periodMs, std::function<void()> tick) {
  iTickMs = periodMs > 0 ? periodMs : 0;
  onTick = std::move(tick);
  nextTick = SteadyClock::now() + std::chrono::milliseconds(iTickMs);
}

// Returns true when the client may go on, and false when its attempts are used up, upon which Run
// ends the session. With neither user nor password configured nothing is asked.
bool SimSession::Login() {
  const tSimConfig& c = device.config;
  if (c.sUser.empty() && c.sPassword.empty()) return true;
  Send("\r\n\r\nUser Access Verification\r\n\r\n");
  int failures = 0;
  for (;;) {
    std::string user;
    if (!c.sUser.empty()) {
      Send("Username: ");
      user = ReadLine(true);
      Step("username");
    }
    Send("Password: ");
    std::string password = ReadLine(false);
    Step("password");
    // Without a configured user, the user name stays empty and equals the configured one, so the
    // password alone decides.
    if (user == c.sUser && password == c.sPassword) return true;
    ++failures;
    if (c.sUser.empty()) {  // password only: ask again, then give up
      if (failures >= c.iMaxLoginFailures) {
        Send("% Bad passwords\r\n");
        return false;
      }
      continue;
    }
    Send(c.sAuthFailText + "\r\n");
    if (failures >= c.iMaxLoginFailures) return false;
    Send("\r\n");
  }
}

// Splits the line, has the device match it and runs the handler on this session's thread. An empty
// line does nothing and only brings up a new prompt.
void SimSession::Dispatch(const std::string& line) {
  sCommandLine = line;
  std::vector<tWord> words = SplitWords(line);
  if (words.empty()) return;
  std::vector<std::string> texts;
  for (const auto& w : words) texts.push_back(w.sText);
  size_t used = 0;
  bool ambiguous = false;
  const tSimCommand* cmd = device.MatchCommand(texts, bPrivileged, used, ambiguous);
  if (ambiguous) {
    Send("% Ambiguous command:  \"" + line + "\"\r\n");
    return;
  }
  if (!cmd) {
    // When every word was used as a keyword but no command ends there, as with "terminal" alone,
    // the command is incomplete. Otherwise "used" is the index of the first word that fits
    // nothing: for "show version" the caret goes to column 5.
    if (used >= words.size())
      Send("% Incomplete command.\r\n\r\n");
    else
      InvalidInputAt(words[used].iColumn);
    return;
  }
  std::vector<std::string> args(texts.begin() + static_cast<std::ptrdiff_t>(used), texts.end());
  // Column of the first argument, or the end of the line when there is none, for handlers that
  // reject their arguments.
  size_t argsAt = used < words.size() ? words[used].iColumn : line.size();
  cmd->Run(*this, args, argsAt);
}

// Has no exit of its own: the handlers of "exit" and the like, a fault or a lost connection leave
// it by tSessionEnd.
void SimSession::CommandLoop() {
  for (;;) {
    Send(Prompt());
    Dispatch(ReadLine(true));
  }
}

// The whole conversation of one connection. The "connect" step precedes the first byte, so a close
// or stall there shows the client nothing at all.
void SimSession::Run() {
  try {
    Step("connect");
    // Offering ECHO tells the client that the device does the echoing, which ReadLine then does or
    // withholds for passwords. The client's replies are swallowed by ReadByte.
    const unsigned char options[] = {IAC, WILL, OPT_ECHO, IAC, WILL, OPT_SGA, IAC, DO, OPT_TTYPE, IAC, DO, OPT_NAWS};
    Send(std::string_view(reinterpret_cast<const char*>(options), sizeof options));
    const tSimConfig& c = device.config;
    if (!c.sBanner.empty()) Send("\r\n" + WithCrLf(c.sBanner) + "\r\n");
    if (!Login()) return;
    if (!c.sExecBanner.empty()) Send(WithCrLf(c.sExecBanner) + "\r\n");
    bPrivileged = c.bPrivileged;
    CommandLoop();
  } catch (const tSessionEnd&) {
  }
}

// ---------------------------------------------------------------------------------------
// SimDevice

namespace {

void RunEnable(SimSession& s, const std::vector<std::string>&, size_t) {
  if (s.bPrivileged) return;
  s.Step("enable");
  // Without a configured enable password the empty line is the password, so that a client
  // configured without one still reaches "#".
  const std::string& secret = s.Device().Config().sEnablePassword;
  // Three wrong answers leave the session open at its present level; the loop then falls through
  // to the refusal.
  for (int tries = 0; tries < 3; ++tries) {
    s.Send("Password: ");
    std::string typed = s.ReadLine(false);
    s.Step("enable-password");
    if (typed == secret) {
      s.bPrivileged = true;
      return;
    }
  }
  s.Send("% Bad secrets\r\n\r\n");
}

// "terminal length N" / "terminal width N": N from 0 to 512.
void RunTerminalNumber(SimSession& s, const std::vector<std::string>& args, size_t argsAt, int& setting,
                       const char* step) {
  if (args.empty()) {
    s.Send("% Incomplete command.\r\n\r\n");
    return;
  }
  if (!LarkspanLib::IsInt64Text(args[0]) || args.size() > 1) {
    s.InvalidInputAt(argsAt);
    return;
  }
  int64_t n = LarkspanLib::StrToInt64(args[0]);
  // Out of range is reported like a malformed number, and the setting keeps its earlier value.
  if (n < 0 || n > 512) {
    s.InvalidInputAt(argsAt);
    return;
  }
  s.Step(step);
  setting = static_cast<int>(n);
}

// Builds the complete output before sending it, so the paging of SendOutput runs over header and
// interfaces together. Without arguments every configured interface is shown.
void RunShowInterfaces(SimSession& s, const std::vector<std::string>& args, size_t argsAt) {
  SimDevice& d = s.Device();
  s.Step("show");
  std::string output;
  if (!d.Config().sShowHeader.empty()) output += WithCrLf(d.Config().sShowHeader) + "\r\n";
  if (args.empty()) {
    for (size_t i = 0; i < d.Config().Interfaces.size(); ++i) output += d.ShowInterface(static_cast<int>(i));
  } else {
    std::string typed;
    // The arguments are joined without blanks, so "gi 5/34" and "gi5/34" find the same interface.
    for (const auto& a : args) typed += a;
    int i = d.FindInterface(typed);
    if (i < 0) {
      s.InvalidInputAt(argsAt);
      return;
    }
    output += d.ShowInterface(i);
  }
  const tSimFaults& f = d.Config().Faults;
  if (f.sCloseAt == "show-output" || f.sStallAt == "show-output" || f.sFloodAt == "show-output") {
    // Half of the output goes out before the fault, so the client is cut off in mid-answer. A
    // flood of limited size returns from Step, and the complete output follows it.
    s.Send(output.substr(0, output.size() / 2));
    s.Step("show-output");
  }
  s.SendOutput(output);
}

// "terminal monitor", "terminal no monitor".
void RunMonitor(SimSession& s, const std::vector<std::string>&, size_t) { s.bMonitor = true; }
void RunNoMonitor(SimSession& s, const std::vector<std::string>&, size_t) { s.bMonitor = false; }

// One tick of packet debugging: a line when the line monitors; the "debug-output" fault
// strikes after the configured number of them.
void DebugTick(SimSession& s) {
  // The ticker goes on while monitoring is off, but such ticks send and count nothing; "terminal
  // monitor" makes the lines appear without a new debug command.
  if (!s.bMonitor) return;
  s.Send(s.Device().PacketDebugLine(s.iDebugLines) + "\r\n");
  // Compared after the increment and for equality, so the fault strikes once, right after that
  // line has gone out; a setting of 0 does not strike.
  if (++s.iDebugLines == s.Device().Config().Faults.iDebugLinesBeforeFault) s.Step("debug-output");
}

void RunDebugIPPacket(SimSession& s, const std::vector<std::string>&, size_t) {
  s.Step("debug");
  s.Send("IP packet debugging is on\r\n");
  // A repeated command is answered but leaves the running ticker alone, so its period does not
  // start over.
  if (s.bDebugIPPacket) return;
  s.bDebugIPPacket = true;
  // At least 1 ms, because SetTicker takes 0 as "off". The callback may hold a reference to the
  // session, as it is stored in that same session.
  s.SetTicker(std::max(1, s.Device().Config().iDebugPeriodMs), [&s] { DebugTick(s); });
}

// Clears the ticker before answering. iDebugLines is left as it is, so a later debug command
// continues the count.
void StopDebugging(SimSession& s, const char* answer) {
  s.bDebugIPPacket = false;
  s.SetTicker(0, nullptr);
  s.Send(answer);
}

}  // namespace

// Sets up one counter state per interface, at the same index as in config.Interfaces, and then the
// built-in commands. Both vectors have to keep matching, since ShowInterface and CountersAt use
// one index for the two.
SimDevice::SimDevice(tSimConfig cfg) : config(std::move(cfg)) {
  counters.resize(config.Interfaces.size());
  const auto now = SteadyClock::now();
  for (size_t i = 0; i < counters.size(); ++i) {
    counters[i].iIn = config.Interfaces[i].iBytesIn;
    counters[i].iOut = config.Interfaces[i].iBytesOut;
    counters[i].since = now;
  }
  // An entry holds the full keywords, whether it needs privileged mode, and its handler;
  // abbreviations are worked out by MatchCommand.
  AddCommand({{"enable"}, false, RunEnable});
  AddCommand({{"disable"}, false, [](SimSession& s, const std::vector<std::string>&, size_t) { s.bPrivileged = false; }});
  AddCommand({{"terminal", "length"}, false, [](SimSession& s, const std::vector<std::string>& a, size_t at) {
                RunTerminalNumber(s, a, at, s.iTerminalLength, "terminal-length");
              }});
  AddCommand({{"terminal", "width"}, false, [](SimSession& s, const std::vector<std::string>& a, size_t at) {
                RunTerminalNumber(s, a, at, s.iTerminalWidth, "terminal-width");
              }});
  AddCommand({{"show", "interfaces"}, false, RunShowInterfaces});
  AddCommand({{"terminal", "monitor"}, false, RunMonitor});
  AddCommand({{"terminal", "no", "monitor"}, false, RunNoMonitor});
  AddCommand({{"debug", "ip", "packet"}, true, RunDebugIPPacket});
  AddCommand({{"no", "debug", "ip", "packet"}, true, [](SimSession& s, const std::vector<std::string>&, size_t) {
                StopDebugging(s, "IP packet debugging is off\r\n");
              }});
  AddCommand({{"undebug", "all"}, true, [](SimSession& s, const std::vector<std::string>&, size_t) {
                StopDebugging(s, "All possible debugging has been turned off\r\n");
              }});
  for (const char* leave : {"exit", "logout", "quit"})
    AddCommand({{leave}, false, [](SimSession& s, const std::vector<std::string>&, size_t) { s.Close(); }});
}

SimDevice::~SimDevice() { Stop(); }

// A command with the same words replaces the earlier one, so a built-in can be overridden. No lock
// is taken, and MatchCommand hands out pointers into this vector, so commands have to be added
// before sessions run.
void SimDevice::AddCommand(tSimCommand command) {
  for (auto& existing : commands) {
    if (existing.Words.size() == command.Words.size() &&
        std::equal(existing.Words.begin(), existing.Words.end(), command.Words.begin(),
                   [](const std::string& a, const std::string& b) { return LarkspanLib::SameText(a, b); })) {
      existing = std::move(command);
      return;
    }
  }
  commands.push_back(std::move(command));
}

// Narrows the commands word by word, each typed word being allowed to abbreviate a keyword. For
// "sh int gi1", "sh" leaves the show commands and "int" leaves "show interfaces"; "gi1" fits no
// further keyword, so that command is returned with used = 2 and "gi1" as its argument. Null with
// ambiguous unset means incomplete or invalid, which the caller tells apart by "used".
const tSimCommand* SimDevice::MatchCommand(const std::vector<std::string>& words, bool privileged, size_t& used,
                                           bool& ambiguous) const {
  std::vector<const tSimCommand*> candidates;
  // Privileged commands are left out entirely for other sessions, so they are reported as invalid
  // input and do not make an abbreviation ambiguous: "d" means "disable" there, but could also be
  // "debug" in privileged mode.
  for (const auto& c : commands)
    if (privileged || !c.bPrivileged) candidates.push_back(&c);
  ambiguous = false;
  used = 0;
  for (size_t level = 0;; ++level) {
    used = level;
    // The remaining candidates agree on all words before this level, and AddCommand keeps no
    // duplicates, so at most one of them can end here.
    const tSimCommand* complete = nullptr;
    for (const auto* c : candidates)
      if (c->Words.size() == level) complete = c;
    if (level >= words.size()) return complete;
    // The keywords at this level that the typed word can stand for; an exact word wins.
    std::vector<std::string> keywords;
    for (const auto* c : candidates) {
      if (c->Words.size() <= level) continue;
      const std::string& k = c->Words[level];
      if (IsPrefixOf(words[level], k) &&
          std::none_of(keywords.begin(), keywords.end(), [&](const std::string& x) { return LarkspanLib::SameText(x, k); }))
        keywords.push_back(k);
    }
    for (const auto& k : keywords)
      if (LarkspanLib::SameText(k, words[level])) keywords = {k};
    // From this word on everything is an argument if a command ended here; if none did, null goes
    // back and "used" points at the offending word.
    if (keywords.empty()) return complete;
    if (keywords.size() > 1) {
      ambiguous = true;
      return nullptr;
    }
    std::vector<const tSimCommand*> narrowed;
    for (const auto* c : candidates)
      if (c->Words.size() > level && LarkspanLib::SameText(c->Words[level], keywords[0])) narrowed.push_back(c);
    candidates = std::move(narrowed);
  }
}

// Binds the first resolved address that works and starts accepting. Port 0 lets the system choose
// one, and the number in use is read back into iPort. Throws when already listening or when no
// address can be bound; after Stop it may be called again.
void SimDevice::Start(const std::string& host, int port) {
  if (iListenFd >= 0) throw std::runtime_error("the simulated device is already listening");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string portText = std::to_string(port);
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), portText.c_str(), &hints, &found);
  if (rc != 0) throw std::runtime_error("cannot listen on " + host + ": " + gai_strerror(rc));
  std::string error = "no address";
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      error = std::strerror(errno);
      continue;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 16) == 0) {
      sockaddr_storage bound{};
      socklen_t len = sizeof bound;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
      iPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
      iListenFd = fd;
      break;
    }
    // Only the last address's error is kept for the message, and it is read before close can
    // overwrite errno.
    error = std::strerror(errno);
    ::close(fd);
  }
  ::freeaddrinfo(found);
  if (iListenFd < 0) throw std::runtime_error("cannot listen on " + host + ":" + portText + ": " + error);
  sListenHost = host;
  // Sessions and the accept loop only poll this descriptor and do not read it, so the single write
  // in Stop keeps it readable and wakes all of them.
  iStopFd = ::eventfd(0, EFD_CLOEXEC);
  bStopping = false;
  // Started last, as the loop uses both descriptors and the flag from its first round.
  acceptThread = std::thread([this] { AcceptLoop(); });
}

void SimDevice::AcceptLoop() {
  for (;;) {
    pollfd pf[2] = {{iListenFd, POLLIN, 0}, {iStopFd, POLLIN, 0}};
    int r = ::poll(pf, 2, -1);
    if (Stopping()) return;
    // An interrupted poll or a failed accept just leads to another round; only stopping ends the
    // loop.
    if (r <= 0 || !(pf[0].revents & POLLIN)) continue;
    int fd = ::accept4(iListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Without Nagle's delay, small writes such as echoed characters and byte-by-byte output are
    // not held back to be merged.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int number = ++iConnections;
    std::lock_guard<std::mutex> lock(m);
    // Threads whose conversation ended are joined here, so a long run keeps no dead ones.
    for (auto it = sessions.begin(); it != sessions.end();) {
      // A session's thread sets fd to -1 while holding m, so when it is seen here the thread has
      // no more need of m, and joining under the lock cannot deadlock.
      if (it->fd < 0) {
        it->thread.join();
        it = sessions.erase(it);
      } else {
        ++it;
      }
    }
    if (Stopping()) {
      ::close(fd);
      return;
    }
    Log("connection " + std::to_string(number) + " opened");
    // The thread keeps a reference to this entry. That works because sessions is a list, whose
    // elements stay in place when others are added or erased, and even when Stop splices them into
    // another list.
    auto& entry = sessions.emplace_back();
    entry.fd = fd;
    // Started while m is held: the thread needs m to report its end, so the entry is completely
    // filled in before it can be marked as finished.
    entry.thread = std::thread([this, &entry, fd, number] {
      {
        SimSession session(*this, fd);
        session.iNumber = number;
        session.Run();
      }
      // Closing the socket and setting fd to -1 happen under one lock, so Stop cannot shut down a
      // descriptor number that has been closed and given to something else.
      std::lock_guard<std::mutex> done(m);
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
      entry.fd = -1;
      ++iSessionsEnded;
      Log("connection " + std::to_string(number) + " closed");
    });
  }
}

// The flag is raised before the wake-up, because the woken threads check it. The accept thread is
// joined next, so no session can be added after that. Calling it again, as the destructor may,
// does nothing. It must not run on a session's own thread, which it would try to join.
void SimDevice::Stop() {
  if (iListenFd < 0) return;
  bStopping = true;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(iStopFd, &one, sizeof one);
  if (acceptThread.joinable()) acceptThread.join();
  std::list<tRunning> all;
  {
    std::lock_guard<std::mutex> lock(m);
    // Shutting the sockets down also frees sessions blocked in send, which do not watch the stop
    // descriptor.
    for (auto& s : sessions)
      if (s.fd >= 0) ::shutdown(s.fd, SHUT_RDWR);
    all.splice(all.end(), sessions);
  }
  // Joined without holding m, since each ending session has to take it. The descriptors are closed
  // only afterwards, as the threads still poll iStopFd until then.
  for (auto& s : all) s.thread.join();
  ::close(iListenFd);
  ::close(iStopFd);
  iListenFd = -1;
  iStopFd = -1;
}

std::string SimDevice::Address() const {
  // A host with a colon is an IPv6 address and gets brackets, so the port can be told apart: "::1"
  // with port 2323 gives "[::1]:2323".
  std::string host = sListenHost.find(':') != std::string::npos ? "[" + sListenHost + "]" : sListenHost;
  return host + ":" + std::to_string(iPort);
}

// "secret" masks only the log text; the received list keeps the line as typed, and HasReceived can
// find it.
void SimDevice::Record(const std::string& line, int number, bool secret) {
  std::lock_guard<std::mutex> lock(m);
  received.push_back(line);
  Log("connection " + std::to_string(number) + ": " + (secret ? std::string("********") : line));
}

// Callers hold m, so log calls come one at a time. The callback must therefore not call Received,
// SetCounters or anything else that locks m, or it would wait for itself.
void SimDevice::Log(const std::string& text) {
  if (onLog) onLog(text);
}

std::string SimDevice::PacketDebugLine(int k) const {
  const int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started).count();
  const int64_t s = ms / 1000;
  char stamp[40];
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

std::vector<std::string> SimDevice::Received() const {
  std::lock_guard<std::mutex> lock(m);
  return received;
}

// Matches the beginning of a line exactly, case included. An empty start matches as soon as one
// line has been received.
bool SimDevice::HasReceived(std::string_view start) const {
  std::lock_guard<std::mutex> lock(m);
  return std::any_of(received.begin(), received.end(),
                     [&](const std::string& line) { return std::string_view(line).starts_with(start); });
}

// The type may be abbreviated but the number must match in full: "gi5/3" does not find
// "GigabitEthernet5/34". Returns -1 for an unknown name and also when two interfaces fit, as
// "f0/1" does with FastEthernet0/1 and FortyGigabitEthernet0/1.
int SimDevice::FindInterface(const std::string& typed) const {
  std::string type, rest;
  SplitInterfaceName(typed, type, rest);
  if (type.empty()) return -1;
  int found = -1;
  for (size_t i = 0; i < config.Interfaces.size(); ++i) {
    std::string t, r;
    SplitInterfaceName(config.Interfaces[i].sName, t, r);
    if (IsPrefixOf(type, t) && LarkspanLib::SameText(rest, r)) {
      if (found >= 0) return -1;
      found = static_cast<int>(i);
    }
  }
  return found;
}

// The caller must hold m. Nothing is counted in the background: the value is the stored base plus
// rate times elapsed seconds, so a base of 1000 at 500 bytes per second reads 6000 after 10
// seconds.
void SimDevice::CountersAt(size_t i, int64_t& in, int64_t& out) {
  const tSimInterface& intf = config.Interfaces[i];
  const tCounterState& c = counters[i];
  double seconds = std::chrono::duration<double>(SteadyClock::now() - c.since).count();
  in = c.iIn + static_cast<int64_t>(static_cast<double>(intf.iRateIn) * seconds);
  out = c.iOut + static_cast<int64_t>(static_cast<double>(intf.iRateOut) * seconds);
  // Imitates 32-bit counters, which start over at 4294967296: a total of 4294967301 reads as 5.
  if (intf.bWrap32) {
    in = static_cast<int64_t>(static_cast<uint64_t>(in) % 4294967296ULL);
    out = static_cast<int64_t>(static_cast<uint64_t>(out) % 4294967296ULL);
  }
}

void SimDevice::SetCounters(const std::string& name, int64_t bytesIn, int64_t bytesOut) {
  int i = FindInterface(name);
  if (i < 0) throw std::invalid_argument("no interface " + name);
  std::lock_guard<std::mutex> lock(m);
  // The present time becomes the new starting point, so growth begins at the given values. iShows
  // is carried over, which keeps a reset planned for a certain show on schedule.
  counters[static_cast<size_t>(i)] = {bytesIn, bytesOut, SteadyClock::now(), counters[static_cast<size_t>(i)].iShows};
}

void SimDevice::CurrentCounters(const std::string& name, int64_t& bytesIn, int64_t& bytesOut) {
  int i = FindInterface(name);
  if (i < 0) throw std::invalid_argument("no interface " + name);
  std::lock_guard<std::mutex> lock(m);
  CountersAt(static_cast<size_t>(i), bytesIn, bytesOut);
}

// Expects a valid index. Every call counts as one show of the interface, even when a fixed output
// is configured.
std::string SimDevice::ShowInterface(int index) {
  const size_t i = static_cast<size_t>(index);
  const tSimInterface& f = config.Interfaces[i];
  int64_t in = 0, out = 0;
  {
    std::lock_guard<std::mutex> lock(m);
    tCounterState& c = counters[i];
    ++c.iShows;
    // The base and the time start over before the counters are read, so this very show already
    // reports about zero. Keeping iShows lets the reset happen only once.
    if (f.iResetAtShow > 0 && c.iShows == f.iResetAtShow) c = {0, 0, SteadyClock::now(), c.iShows};
    CountersAt(i, in, out);
  }
  if (!f.sOutput.empty()) {
    std::string text = WithCrLf(f.sOutput);
    // A closing line end keeps the next interface or the prompt from running on in the same line.
    if (text.empty() || text.back() != '\n') text += "\r\n";
    return text;
  }

  const int64_t bw = BandwidthKbit(f.sSpeed);
  auto load = [&](int64_t bytesPerSecond) {
    // Share of the bandwidth in 255ths, held between 1 and 255: 62500000 bytes per second on
    // 1000000 Kbit is half the link and gives "127/255", while an idle link shows "1/255".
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
    state = "up";
    protocol = "up (connected)";
  }
  char mac[16];
  // The index fills the last four hex digits, so interfaces get different addresses: index 258
  // gives 0011.2233.0102.
  std::snprintf(mac, sizeof mac, "%02x%02x", static_cast<unsigned>((i >> 8) & 0xff), static_cast<unsigned>(i & 0xff));
  const std::string address = std::string("0011.2233.") + mac;
  const std::string rateWords = RateWords(f.iLoadInterval > 0 ? f.iLoadInterval : 300);

  // The text is put together with bare LFs and converted once at the return.
  std::string o;
  o += f.sName + " is " + state + ", line protocol is " + protocol + "\n";
  o += "  Hardware is Gigabit Ethernet, address is " + address + " (bia " + address + ")\n";
  const tSimFaults& faults = config.Faults;
  // The added bytes include values that cannot occur in valid UTF-8, such as FF and C0; the line
  // appears even when the description is empty.
  if (faults.bInvalidUtf8)
    o += "  Description: " + f.sDescription + " bad \xF5\x80\x80\xFF\xBF\xBF\xC0\xAF\n";
  else if (!f.sDescription.empty())
    o += "  Description: " + f.sDescription + "\n";
  if (!f.sIPAddress.empty()) o += "  Internet address is " + f.sIPAddress + "\n";
  o += "  MTU 1500 bytes, BW " + std::to_string(bw) + " Kbit/sec, DLY 10 usec,\n";
  o += "     reliability 255/255, txload " + load(f.iRateOut) + ", rxload " + load(f.iRateIn) + "\n";
  o += "  Encapsulation ARPA, loopback not set\n";
  o += "  Keepalive set (10 sec)\n";
  if (!f.sDuplex.empty()) o += "  " + f.sDuplex + "-duplex, " + f.sSpeed + ", media type is 10/100/1000BaseTX\n";
  o += "  input flow-control is off, output flow-control is unsupported\n";
  o += "  ARP type: ARPA, ARP Timeout 04:00:00\n";
  o += "  Last input 00:00:00, output 00:00:00, output hang never\n";
  o += "  Last clearing of \"show interface\" counters never\n";
  o += "  Input queue: 0/75/0/0 (size/max/drops/flushes); Total output drops: 0\n";
  o += "  Queueing strategy: fifo\n";
  o += "  Output queue: 0/40 (size/max)\n";
  // Rates are configured in bytes per second, and a packet is taken as 500 bytes: 1000000 shows as
  // 8000000 bits/sec and 2000 packets/sec.
  o += "  " + rateWords + " input rate " + std::to_string(f.iRateIn * 8) + " bits/sec, " +
       std::to_string(f.iRateIn / 500) + " packets/sec\n";
  o += "  " + rateWords + " output rate " + std::to_string(f.iRateOut * 8) + " bits/sec, " +
       std::to_string(f.iRateOut / 500) + " packets/sec\n";
  // The fault text replaces only the byte figure; the packet count beside it still comes from the
  // real counter.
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
  return WithCrLf(o);
}
