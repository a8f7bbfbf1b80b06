// The simulated switch's side of one connection: telnet bytes, the pager, the login, the
// faults of its steps, and the command line that dispatches into the command table.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <vector>

#include "simdevice/sim_internal.h"
#include "simdevice/simdevice.h"

namespace SimDevice {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Runs one connection from greeting to last unread line. Run sends the telnet options and banner,
// has Login check the user, then CommandLoop prompts, reads a line and dispatches it. Received
// bytes gather in sInput, and NextInputByte strips telnet commands before the readers above it see
// them. Step is called at named points and applies the faults configured for that point. Closed
// links, a stopping device and deliberate closes all throw tSessionEnd, which unwinds to Run, so
// code in between needs no return checks.
constexpr unsigned char IAC = 255, SB = 250, SE = 240, WILL = 251, DO = 253;
constexpr unsigned char OPT_ECHO = 1, OPT_SGA = 3, OPT_TTYPE = 24, OPT_NAWS = 31;

// The column is the word's zero-based byte offset in the line, so that an error marker can be put
// under it: "show  foo" gives columns 0 and 6.
struct tWord {
  std::string sText;
  size_t iColumn;
};

std::vector<tWord> SplitWords(const std::string& line) {
  std::vector<tWord> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Trailing blanks leave start equal to i; the test keeps them from adding an empty word.
    if (i > start) words.push_back({line.substr(start, i - start), start});
  }
  return words;
}

}  // namespace

Conversation::Conversation(Switch& dev, int socketFd) : device(dev), fd(socketFd) {}

std::string Conversation::Prompt() const { return device.config.sHostname + (bPrivileged ? "#" : ">"); }

// Loops because send may take just part of the bytes. MSG_NOSIGNAL makes a closed peer an error
// result rather than a SIGPIPE that would end the process.
void Conversation::SendRaw(std::string_view bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A stopping device ends the session here even when the send itself succeeded.
    if (n <= 0 || device.Stopping()) throw tSessionEnd{};
    sent += static_cast<size_t>(n);
  }
}

// Normally passes the text on whole. With bByteByByte set, or once a trickle step has been
// reached, each byte gets its own send and, if a delay is set, a pause after it.
void Conversation::Send(std::string_view text) {
  const tFaults& f = device.config.Faults;
  if (!f.bByteByByte && !bTrickling) {
    SendRaw(text);
    return;
  }
  for (char c : text) {
    SendRaw(std::string_view(&c, 1));
    if (f.iByteDelayMs <= 0) continue;
    // The pause takes in what the client sends meanwhile, as a device does while it prints.
    const auto until = SteadyClock::now() + std::chrono::milliseconds(f.iByteDelayMs);
    // Input or a signal can wake poll early, so the time left is worked out again from the fixed
    // deadline; client input cannot shorten the pause.
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
      if (left <= 0) break;
      // Built anew on each pass, so revents is zero if poll fails and old results are not taken
      // for input.
      pollfd pf[2] = {{fd, POLLIN, 0}, {device.StopFd(), POLLIN, 0}};
      ::poll(pf, 2, static_cast<int>(left));
      if (device.Stopping()) throw tSessionEnd{};
      if (pf[0].revents & (POLLIN | POLLHUP | POLLERR)) TakeInput();
    }
  }
}

// Splits the text into lines that keep their '\n', then sends it page by page. The last line may
// lack a line end and still counts as one.
void Conversation::SendOutput(const std::string& output) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find('\n', start);
    end = end == std::string::npos ? output.size() : end + 1;
    lines.push_back(output.substr(start, end - start));
    start = end;
  }
  // One terminal row is kept for the More prompt: length 24 shows 23 lines at a time. A length of
  // 0 or 1 turns paging off.
  const size_t page = iTerminalLength > 1 ? static_cast<size_t>(iTerminalLength - 1) : 0;
  if (page == 0 || lines.size() <= page) {
    Send(output);
    return;
  }
  const std::string more = " --More-- ";
  // Backs over the prompt, blanks it and backs up again, so the next line starts in the first
  // column.
  const std::string erase =
      std::string(more.size(), '\b') + std::string(more.size(), ' ') + std::string(more.size(), '\b');
  size_t next = 0;
  size_t show = page;
  while (next < lines.size()) {
    std::string piece;
    for (size_t k = 0; k < show && next < lines.size(); ++k) piece += lines[next++];
    Send(piece);
    // Tested before the prompt goes out, so no key is asked for after the last line.
    if (next >= lines.size()) break;
    Send(more);
    char key = ReadKey();
    Send(erase);
    // Space shows another page, Enter one more line; any other key drops the rest of the output.
    if (key == ' ')
      show = page;
    else if (key == '\r' || key == '\n')
      show = 1;
    else
      break;
  }
}

// Returns the next data byte, or -1 when the input is used up. The state is a member, so a telnet
// command split over two receives resumes where it stopped. The bytes 255 251 1 'a' pass through
// states 1, 2 and 0, and 'a' is returned.
int Conversation::NextInputByte() {
  while (!sInput.empty()) {
    unsigned char c = static_cast<unsigned char>(sInput.front());
    sInput.erase(0, 1);
    // Telnet commands of a real telnet client are taken out, never answered.
    switch (iTelnetState) {
      case 1:  // after IAC
        if (c == IAC) {
          iTelnetState = 0;
          break;  // an escaped 255 is data
        }
        // 251 to 254 are followed by an option byte and 250 opens a sub-negotiation; any other
        // command is complete with this byte.
        iTelnetState = c >= WILL ? 2 : c == SB ? 3 : 0;
        continue;
      case 2:  // the option of WILL / WONT / DO / DONT
        iTelnetState = 0;
        continue;
      case 3:  // inside a sub-negotiation
        if (c == IAC) iTelnetState = 4;
        continue;
      case 4:
        // Only IAC SE closes the sub-negotiation; IAC with another byte, a doubled 255 included,
        // stays inside it.
        iTelnetState = c == SE ? 0 : 3;
        continue;
      default:
        if (c == IAC) {
          iTelnetState = 1;
          continue;
        }
    }
    // The flag covers just the one data byte after a CR: CR LF ends one line, while CR CR ends
    // two.
    if (bSkipLineFeed) {
      bSkipLineFeed = false;
      if (c == '\n' || c == 0) continue;  // CR LF and CR NUL are one line end
    }
    return c;
  }
  return -1;
}

// Empties the socket into sInput without waiting or interpreting. Bytes received before a close
// are already appended when the exception is thrown, which RecordUnread relies on.
void Conversation::TakeInput() {
  for (;;) {
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) throw tSessionEnd{};
    sInput.append(buf, static_cast<size_t>(n));
  }
}

// Records the complete lines the session never read; a last piece without a line end is not
// recorded.
void Conversation::RecordUnread() noexcept {
  try {
    TakeInput();
  } catch (const tSessionEnd&) {
    // The client has closed: what it sent before is in the input.
  }
  std::string line;
  for (int c = NextInputByte(); c >= 0; c = NextInputByte()) {
    if (c == '\r' || c == '\n') {
      bSkipLineFeed = c == '\r';
      device.Record(line, iNumber);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
}

// Hands out buffered bytes first and waits on the socket only when there are none. The wait also
// watches the stop descriptor and, with a ticker set, ends at the next tick.
int Conversation::ReadByte() {
  for (;;) {
    const int c = NextInputByte();
    if (c >= 0) return c;
    int wait = -1;
    if (iTickMs > 0) {
      auto toTick =
          std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - SteadyClock::now()).count();
      wait = static_cast<int>(std::max<int64_t>(0, toTick));
    }
    pollfd pf[2] = {{fd, POLLIN, 0}, {device.StopFd(), POLLIN, 0}};
    int r = ::poll(pf, 2, wait);
    if (device.Stopping()) throw tSessionEnd{};
    if (r < 0 && errno != EINTR) throw tSessionEnd{};
    if (iTickMs > 0 && onTick && SteadyClock::now() >= nextTick) {
      // Counted from now rather than from the missed time, so a late tick is not followed by a
      // burst of catch-up ticks.
      nextTick = SteadyClock::now() + std::chrono::milliseconds(iTickMs);
      onTick();
    }
    if (r > 0 && (pf[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[1024];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw tSessionEnd{};
      sInput.append(buf, static_cast<size_t>(n));
    }
  }
}

char Conversation::ReadKey() {
  int c = ReadByte();
  // Without this, the LF of a CR LF would be read as the next key or as an empty command line.
  if (c == '\r') bSkipLineFeed = true;
  return static_cast<char>(c);
}

std::string Conversation::ReadLineChars(bool echo) {
  std::string line;
  for (;;) {
    int c = ReadByte();
    if (c == '\r' || c == '\n') {
      // The LF after a CR may not have arrived yet, so it is left for NextInputByte to skip
      // instead of being waited for here.
      bSkipLineFeed = c == '\r';
      return line;
    }
    if (c == 8 || c == 127) {  // backspace / delete
      if (!line.empty()) {
        line.pop_back();
        if (echo) Send("\b \b");
      }
      continue;
    }
    line += static_cast<char>(c);
    if (echo) Send(std::string(1, static_cast<char>(c)));
  }
}

// A line read without echo is passed to Record with its third argument true. The line end is sent
// either way, since the client's Enter was not echoed.
std::string Conversation::ReadLine(bool echo) {
  std::string line = ReadLineChars(echo);
  device.Record(line, iNumber, !echo);
  Send("\r\n");
  return line;
}

// Echoes while reading unless a fault is set for an "-echo" step; then the echo is held back so
// that the fault can strike in its middle.
std::string Conversation::ReadCommandLine() {
  const tFaults& f = device.config.Faults;
  bool anyEchoStep = false;
  for (const std::string* at :
       {&f.sCloseAt, &f.sResetAt, &f.sStallAt, &f.sFloodAt, &f.sGarbageAt, &f.sTrickleAt})
    anyEchoStep = anyEchoStep || std::string_view(*at).ends_with("-echo");
  if (!anyEchoStep) {
    std::string line = ReadLine(true);
    device.CountCommand();
    return line;
  }
  // The whole line first, so that its command is known before the echo; a client that
  // sends a line at once sees the same bytes.
  std::string line = ReadLineChars(false);
  device.Record(line, iNumber);
  device.CountCommand();
  std::vector<tWord> words = SplitWords(line);
  std::vector<std::string> texts;
  for (const auto& w : words) texts.push_back(w.sText);
  size_t used = 0;
  bool ambiguous = false;
  const tCommand* cmd = device.MatchCommand(texts, bPrivileged, used, ambiguous);
  // For "show" the client gets "sh", then the step, then "ow"; an odd length puts the extra byte
  // in the second half.
  const size_t half = line.size() / 2;
  Send(std::string_view(line).substr(0, half));
  if (cmd && !ambiguous) Step(cmd->Words[0] + "-echo");
  Send(std::string_view(line).substr(half));
  Send("\r\n");
  return line;
}

// The line was typed behind the prompt, so its width is added: with prompt "sw>" and column 5, the
// marker follows 8 spaces.
void Conversation::InvalidInputAt(size_t column) {
  Send(std::string(Prompt().size() + column, ' ') + "^\r\n% Invalid input detected at '^' marker.\r\n\r\n");
}

// The order matters when several faults share a step: flood and garbage go out first, trickling
// then starts, and the last three do not return. A reset therefore wins over a close, and a close
// over a stall.
void Conversation::Step(const std::string& step) {
  const tFaults& f = device.config.Faults;
  if (f.sFloodAt == step) Flood();
  if (f.sGarbageAt == step) Send(GarbageText(f.iGarbageBytes));
  if (f.sTrickleAt == step) bTrickling = true;
  if (f.sResetAt == step) Reset();
  if (f.sCloseAt == step) Close();
  if (f.sStallAt == step) StallForever();
}

// Leaves the descriptor open; the exception just unwinds to Run, which still records unread lines.
void Conversation::Close() { throw tSessionEnd{}; }

void Conversation::Reset() {
  // With a zero linger time, closing the socket sends a reset and drops what is queued.
  linger now{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  bReset = true;
  throw tSessionEnd{};
}

void Conversation::StallForever() {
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

void Conversation::Flood() {
  // Sends in large blocks, as fast as the client takes them, until the client or the
  // device ends the link or the configured amount has gone out; what the client sends
  // meanwhile is taken in.
  const tFaults& f = device.config.Faults;
  const std::string text = f.sFloodText.empty() ? std::string(" ") : f.sFloodText;
  // A 3-byte text gives 21846 copies, 65538 bytes; jumping from the end back to the start then
  // never cuts a copy.
  std::string block;
  while (block.size() < 65536) block += text;  // whole copies, so that sending goes round it
  size_t at = 0;                               // where the next send starts in the block
  // A configured amount of 0 means no limit; left is then ignored.
  for (int64_t left = f.iFloodBytes; f.iFloodBytes == 0 || left > 0;) {
    pollfd pf[2] = {{fd, POLLIN | POLLOUT, 0}, {device.StopFd(), POLLIN, 0}};
    if (::poll(pf, 2, -1) < 0 && errno != EINTR) throw tSessionEnd{};
    if (device.Stopping()) throw tSessionEnd{};
    if (pf[0].revents & (POLLIN | POLLHUP | POLLERR)) TakeInput();
    if (!(pf[0].revents & POLLOUT)) continue;
    size_t n = block.size() - at;
    if (f.iFloodBytes > 0) n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(n)));
    // Does not block, even if the socket has room for just part of the block, so the loop keeps
    // taking in what the client sends.
    ssize_t sent = ::send(fd, block.data() + at, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (sent <= 0) throw tSessionEnd{};
    at = (at + static_cast<size_t>(sent)) % block.size();
    left -= sent;
  }
}

// A period of zero or less switches the ticker off. Ticks run inside ReadByte, so none fire while
// a command is busy without reading.
void Conversation::SetTicker(int periodMs, std::function<void()> tick) {
  iTickMs = periodMs > 0 ? periodMs : 0;
  onTick = std::move(tick);
  nextTick = SteadyClock::now() + std::chrono::milliseconds(iTickMs);
}

// Returns true at once when neither user nor password is configured, and false when the failures
// reach the limit: with a limit of 3, the third wrong answer ends it.
bool Conversation::Login() {
  const tConfig& c = device.config;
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
    // Without a configured user none was asked for, so both names are empty and the password alone
    // decides.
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

// Returns the command if it ran, and null for a blank, ambiguous, incomplete or invalid line, so
// that CommandLoop applies the "-prompt" step after real commands only.
const tCommand* Conversation::Dispatch(const std::string& line) {
  sCommandLine = line;
  std::vector<tWord> words = SplitWords(line);
  if (words.empty()) return nullptr;
  std::vector<std::string> texts;
  for (const auto& w : words) texts.push_back(w.sText);
  size_t used = 0;
  bool ambiguous = false;
  const tCommand* cmd = device.MatchCommand(texts, bPrivileged, used, ambiguous);
  if (ambiguous) {
    Send("% Ambiguous command:  \"" + line + "\"\r\n");
    return nullptr;
  }
  if (!cmd) {
    // With every word used up and still no command, more words were needed; otherwise words[used]
    // is the one to mark.
    if (used >= words.size())
      Send("% Incomplete command.\r\n\r\n");
    else
      InvalidInputAt(words[used].iColumn);
    return nullptr;
  }
  std::vector<std::string> args(texts.begin() + static_cast<std::ptrdiff_t>(used), texts.end());
  // Where the arguments start, for a command that has to mark one; without arguments it is the end
  // of the line.
  size_t argsAt = used < words.size() ? words[used].iColumn : line.size();
  cmd->Run(*this, args, argsAt);
  return cmd;
}

// Has no exit of its own: the session ends by an exception from reading, sending, a step or a
// command.
void Conversation::CommandLoop() {
  for (;;) {
    Send(Prompt());
    if (const tCommand* cmd = Dispatch(ReadCommandLine())) Step(cmd->Words[0] + "-prompt");
  }
}

void Conversation::Run() {
  try {
    const tConfig& c = device.config;
    bool loggedIn = true;
    if (bOverSsh) {
      // The SSH channel did the login (and showed the banner): the command line starts here.
      Step("password");
    } else {
      Step("connect");
      // Offers to echo and to suppress go-ahead, and asks for terminal type and window size. The
      // client's replies are dropped by NextInputByte.
      const unsigned char options[] = {IAC, WILL, OPT_ECHO,  IAC, WILL, OPT_SGA,
                                       IAC, DO,   OPT_TTYPE, IAC, DO,   OPT_NAWS};
      Send(std::string_view(reinterpret_cast<const char*>(options), sizeof options));
      Step("banner");
      if (!c.sBanner.empty()) Send("\r\n" + WithCrLf(c.sBanner) + "\r\n");
      loggedIn = Login();
      if (loggedIn) device.CountLogin();
    }
    if (loggedIn) {
      if (!c.sExecBanner.empty()) Send(WithCrLf(c.sExecBanner) + "\r\n");
      bPrivileged = c.bPrivileged;
      CommandLoop();
    }
  } catch (const tSessionEnd&) {
  }
  // Reached after a failed login as well as after an ended session, so lines the client sent ahead
  // are recorded in both cases.
  if (!device.Stopping()) RecordUnread();
}

}  // namespace SimDevice
