// A simulated switch: a TCP server that behaves like the command line of a switch's telnet
// service, for tests (in-process, on an ephemeral loopback port) and for the demo
// (the larkspan-simdevice program).
//
// What it does on each connection:
//   - sends telnet option bytes (IAC WILL ECHO, IAC WILL SGA, IAC DO TTYPE, IAC DO NAWS),
//     the banner if any, then "User Access Verification" and "Username: " (or only
//     "Password: " when no user is configured); a wrong login gets the refusal text
//     ("% Authentication failed") and a new "Username: "; the link closes after the
//     configured number of failures (3);
//   - the prompt is hostname + ">" (user mode) or "#" (privileged); every command line is
//     echoed back with CR LF, its output lines end with CR LF, the prompt comes last;
//   - commands (each keyword may be shortened to a unique prefix): enable (with the enable
//     password), disable, terminal length N, terminal width N, show interfaces [NAME]
//     (NAME shortened too: "gi5/34" finds GigabitEthernet5/34), terminal monitor, terminal
//     no monitor, debug ip packet, no debug ip packet, undebug all (the debug commands at
//     "#" only), exit, logout, quit; output
//     longer than the terminal length pauses at " --More-- " (space: next page, return:
//     next line, anything else: stop), as a real device does before "terminal length";
//   - an unknown command or interface gets "% Invalid input detected at '^' marker." under
//     a caret;
//   - counters grow with real time at the configured rates; tests may set them directly;
//   - while "debug ip packet" is on and the line has "terminal monitor", a packet debug line
//     ("*Mar  1 00:12:34.567: IP: s=10.1.1.2 (GigabitEthernet5/34), d=10.1.1.1, len 100,
//     rcvd 4" + CR LF, the time being the device's uptime) comes every iDebugPeriodMs.
// Telnet commands a real telnet client sends are taken out of the input and not answered.
//
// Over SSH (StartSsh) the same command line runs in the shell of a session channel: the key
// exchange with the host key of sHostKeyFile; logins by password or keyboard-interactive
// (one "Password: " question) with sUser/sPassword, or by public key with a key of
// sAuthorizedKeysFile; then a terminal and a shell. The command line there starts at the
// banner and the prompt: no telnet option bytes, no "Username:"/"Password:" of its own.
//
// Fault switches (tFaults) make it refuse connections, close, reset (TCP RST; over telnet), stall (go on
// reading, never answer), flood (send the same text over and over, never a prompt), send a
// burst of binary garbage or start trickling (one byte at a time, slowly) at a named step,
// send slowly byte by byte from the start, print banners and header lines, descriptions
// with bytes that are not UTF-8 and counters that are not numbers; interface settings give
// descriptions with "#" or "%", counters that wrap at 32 bits or fall back to 0, and
// verbatim outputs (captured replies of real devices). While it floods or trickles it goes
// on taking in what the client sends.
//
// Every line received is recorded (Received()), passwords included: it is a test device.
// Lines that arrived but were never taken (the device was flooding, trickling or closing)
// are recorded when the conversation ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace SimDevice {

// One interface of the simulated device.
struct tInterface {
  std::string sName;             // full name, e.g. "GigabitEthernet5/34"
  std::string sDescription;      // empty: no "Description:" line
  std::string sIPAddress;        // e.g. "10.0.0.1/24"; empty: no "Internet address" line
  std::string sState = "up";     // "up", "down", "up-protocol-down" or "admin-down"
  std::string sDuplex = "Full";  // "Full", "Half", "Auto", or "" for no duplex line
  std::string sSpeed = "1000Mb/s";
  int iLoadInterval = 300;  // 300 prints "5 minute ... rate" lines, 30 "30 second ..."
  int64_t iBytesIn = 0;     // the counters when the device starts (or at SetCounters)
  int64_t iBytesOut = 0;
  int64_t iRateIn = 0;  // bytes per second the counters grow by
  int64_t iRateOut = 0;
  bool bWrap32 = false;  // show the counters modulo 2^32 (a 32-bit counter)
  int iResetAtShow = 0;  // from this "show" of the interface on (1 = the first), the
                         // counters start again from 0 (a counter reset); 0 never
  std::string sOutput;   // not empty: printed instead of the generated output (each
                         // LF becomes CR LF; a missing line end before the prompt is added)
};

// Steps at which a fault can strike (tFaults::s...At):
//   "connect"          before anything is sent (over SSH: before the key exchange)
//   "auth"             over SSH: after a login request arrived, before its answer (close
//                      and stall only)
//   "banner"           after the telnet option bytes, before the banner and the login
//                      (telnet only)
//   "username"         after the user name arrived, before "Password: " (telnet only)
//   "password"         after the password arrived, before the answer (over SSH: after
//                      the login was accepted, before the first prompt)
//   "enable"           after "enable" arrived, before "Password: "
//   "enable-password"  after the enable password arrived
//   "terminal-length"  after "terminal length N" arrived, before the prompt
//   "show"             after "show interfaces ..." arrived, before its output
//   "show-output"      halfway through the output of "show interfaces"
//   "debug"            after "debug ip packet" arrived, before its answer
//   "debug-output"     after iDebugLinesBeforeFault lines of packet debug output (closing
//                      there ends the link in the middle of a capture; stalling there makes
//                      the device go quiet: no more debug lines, no answers, lines recorded)
//   "<word>-echo"      halfway through the echo of a command line whose command's first
//                      keyword is <word> ("show-echo", "debug-echo")
//   "<word>-prompt"    after such a command's output, before the prompt that follows it
//                      ("show-prompt", "debug-prompt")
// Commands added with AddCommand may call Session::Step with names of their own.
// At one step, the faults strike in this order: flood, garbage, trickle, reset, close, stall.
struct tFaults {
  std::string sCloseAt;  // the device closes the link (FIN)
  std::string sResetAt;  // the device resets the link (RST: SO_LINGER 0, no FIN)
  std::string sStallAt;
  std::string sFloodAt;  // at this step, sFloodText again and again
  std::string sFloodText = "garbage without a prompt ";
  int64_t iFloodBytes = 0;  // 0: the flood never ends; else it stops after that many bytes
                            // (the last copy of the text cut) and the conversation goes on
  std::string sGarbageAt;   // at this step, iGarbageBytes of binary noise and CR LF, then
                            // the conversation goes on (see GarbageText)
  int64_t iGarbageBytes = 4096;
  std::string sTrickleAt;          // from this step on, every byte its own write, iByteDelayMs
                                   // after each (as bByteByByte from the start)
  bool bByteByByte = false;        // every byte its own write
  int iByteDelayMs = 0;            // pause after each byte (with bByteByByte or once trickling)
  int iDebugLinesBeforeFault = 3;  // debug lines sent before the "debug-output" step
  bool bInvalidUtf8 = false;       // every description (an empty one too) ends in " bad " and bytes
                                   // that are not UTF-8: F5 80 80, FF BF BF, C0 AF
  std::string sBytesInText;        // not empty: printed in place of every input byte counter
  std::string sBytesOutText;       // the same for the output byte counter (e.g. "-5")
  bool bRefuse = false;            // the ports refuse every connection (they are bound, so
                                   // that no one else takes them, but never listen)

  // True when one of the faults above strikes at `step`.
  bool StrikesAt(const std::string& step) const {
    return sCloseAt == step || sResetAt == step || sStallAt == step || sFloodAt == step ||
           sGarbageAt == step || sTrickleAt == step;
  }
};

struct tConfig {
  std::string sHostname = "Switch";
  std::string sUser;            // empty: the device asks only for the password
  std::string sPassword;        // empty together with sUser: no login at all
  std::string sEnablePassword;  // asked for by "enable" (empty: an empty line is accepted)
  bool bPrivileged = false;     // start at the "#" prompt
  int iMaxLoginFailures = 3;    // the link closes after this many refused logins
  std::string sAuthFailText = "% Authentication failed";  // refusal text of a wrong login
  std::string sBanner;                                    // printed before "User Access Verification"
  std::string sExecBanner;                                // printed after the login, before the first prompt
  std::string sShowHeader;                                // printed before the output of every "show" command
  int iDebugPeriodMs = 200;                               // one packet debug line this often (see above)
  std::vector<tInterface> Interfaces;
  tFaults Faults;
  std::string sHostKeyFile;         // SSH: the host key (a private key file); an Ed25519 key
                                    // is made there, mode 600, when it is missing
  std::string sAuthorizedKeysFile;  // SSH: public keys that log in as sUser (the format of
                                    // OpenSSH's authorized_keys); empty: none
  std::string sSshMethods =
      "password,keyboard-interactive,publickey";  // SSH: the login
                                                  // methods offered and taken, "," between them
};

// The noise of a garbage fault: `bytes` pseudo-random bytes, the same on every call, of
// every value but '#', '>' and '%' (which would make it a prompt or a device error):
// telnet commands, NUL and other control characters, line ends, bytes above 127; then CR LF.
std::string GarbageText(int64_t bytes);

// Reads a device's settings from a TOML file (layout in simdevice/README or --help of
// larkspan-simdevice). Raises std::runtime_error naming the file and the problem.
tConfig LoadConfig(const std::string& fileName);

class Server;

// One conversation, as a command of the table (tCommand) sees it: talking to the client and
// the fault steps. The simulated switch makes every session itself.
class Session {
 public:
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  virtual Server& Device() = 0;
  // Sends text (byte by byte when that fault is on).
  virtual void Send(std::string_view text) = 0;
  // Sends the output of a command (lines ending in CR LF), pausing at " --More-- " when it
  // is longer than the terminal length.
  virtual void SendOutput(const std::string& output) = 0;
  // The next line from the client, its line end removed; recorded in Received(). Echoed
  // (text and CR LF) when `echo`, else only CR LF follows (a password).
  virtual std::string ReadLine(bool echo) = 0;
  // The caret under `column` of the command line and the invalid-input message.
  virtual void InvalidInputAt(size_t column) = 0;
  // Applies the faults of the step (does not return when one ends the conversation).
  virtual void Step(const std::string& step) = 0;
  // Ends the conversation (the link is closed); does not return.
  [[noreturn]] virtual void Close() = 0;
  // Runs `tick` about every periodMs while the session waits for input (debug output);
  // periodMs 0 stops it.
  virtual void SetTicker(int periodMs, std::function<void()> tick) = 0;
  // Host name and ">" or "#".
  virtual std::string Prompt() const = 0;
  // The command line being run.
  virtual const std::string& CommandLine() const = 0;

 protected:
  Session() = default;
  ~Session() = default;
};

// A command of the device's command table.
struct tCommand {
  std::vector<std::string> Words;  // keywords; each may be shortened to a unique prefix
  bool bPrivileged = false;        // only at the "#" prompt
  // Runs after the echo; `args` are the words after the keywords, `argsAt` the column of
  // the first of them in the command line. Its output ends with a line end; the prompt
  // follows when it returns.
  std::function<void(Session&, const std::vector<std::string>& args, size_t argsAt)> Run;
};

// What a switch has seen of its clients, over telnet and SSH together.
struct tActivity {
  int64_t iConnections = 0;       // connections accepted
  int64_t iLogins = 0;            // logins let in (a switch without a login: every session)
  int64_t iSessionsOpen = 0;      // connections open now
  int64_t iMostSessionsOpen = 0;  // the most connections open at one time
  int64_t iCommands = 0;          // command lines received at the prompt
};

class Switch;

class Server {
 public:
  explicit Server(tConfig config = {});
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Adds a command to the table (before Start); a command with the same words replaces it.
  void AddCommand(tCommand command);

  // Listens on host:port (port 0 picks a free one). One thread of the process waits for
  // the connections of every listening server; each connection is then served on a thread
  // of its own. Raises std::runtime_error when it cannot listen.
  void Start(const std::string& host = "127.0.0.1", int port = 0);
  // Serves the same command line over SSH on host:port (port 0 picks a free one), beside or
  // instead of Start's telnet port. Raises std::runtime_error when sHostKeyFile is empty,
  // when the host key cannot be read or made, or when it cannot listen.
  void StartSsh(const std::string& host = "127.0.0.1", int port = 0);
  // Closes every connection and stops listening; waits for the threads. Idempotent.
  void Stop();

  int Port() const;
  // "host:port" as a device text ("[v6]:port" for an IPv6 address).
  std::string Address() const;
  int SshPort() const;
  // "host:port" of the SSH port, and "ssh://host:port", the device text that reaches it.
  std::string SshHostPort() const;
  std::string SshAddress() const { return "ssh://" + SshHostPort(); }
  // SSH login requests received (of every method, "none" too), and logins let in.
  int SshAuthRequests() const;
  int SshLogins() const;

  // Every line received on every connection, in order of arrival.
  std::vector<std::string> Received() const;
  // True when a line received so far begins with `start` (e.g. "show int").
  bool HasReceived(std::string_view start) const;
  // A running account for a log (set before Start; called on the serving threads, one call
  // at a time): "connection N opened", "connection N: LINE" for each line received (a line
  // that is not echoed, a password, shows as "********"), "connection N closed".
  void SetLog(std::function<void(const std::string&)> log);
  // Connections accepted, and connections whose conversation has ended.
  int Connections() const;
  int SessionsEnded() const;
  // Logins, sessions open now and at most, command lines.
  tActivity Activity() const;

  // Sets an interface's counters as of now (they go on growing at their rates).
  void SetCounters(const std::string& name, int64_t bytesIn, int64_t bytesOut);
  // The counters "show interfaces" would print now.
  void CurrentCounters(const std::string& name, int64_t& bytesIn, int64_t& bytesOut);

  const tConfig& Config() const;

  // The interface a typed name means ("gi5/34", "Gi 5/34", "GigabitEthernet5/34"); -1
  // when none or more than one.
  int FindInterface(const std::string& typed) const;
  // The output of "show interfaces" for interface i (counts as one "show" of it).
  std::string ShowInterface(int i);
  // Packet debug line number k of a line (without its line end), stamped with the uptime.
  std::string PacketDebugLine(int k) const;

 private:
  std::unique_ptr<Switch> sw;  // everything else (sim_internal.h)
};

// A fleet: many independent switches in one process, for tests and benchmarks of sampling
// at scale. Switch n (1 to iSwitches) is the template with "{n}" in its host name, user,
// password and enable password replaced by n, its own interfaces, counters and faults.
// Idle switches cost no thread: one thread of the process waits for every connection.
struct tFleetConfig {
  int iSwitches = 1;
  tConfig Template;               // without interfaces: iInterfacesPerSwitch of them, each switch's own
  int iInterfacesPerSwitch = 10;  // GigabitEthernet0/1 .. 0/K, counters growing at
                                  // iRateIn/iRateOut from a start of their own
  int64_t iRateIn = 125000;       // bytes per second
  int64_t iRateOut = 25000;
  // Where switch n listens: on sHost at iPort + n - 1 (telnet) and iSshPort + n - 1 (SSH);
  // with sFirstAddress (an IPv4 address) on that address + n - 1, every switch on iPort and
  // iSshPort. Port 0: a free port for each; -1: not that protocol (SSH needs
  // Template.sHostKeyFile).
  std::string sHost = "127.0.0.1";
  std::string sFirstAddress;
  int iPort = 0;
  int iSshPort = -1;
  // The switches with a fault, by number: they stall (at sStallAt), flood (at sFloodAt,
  // without end) or refuse connections. PickSwitches chooses a share of them.
  std::vector<int> Stall, Flood, Refuse;
  std::string sStallAt = "show";
  std::string sFloodAt = "show";
};

// `share` (0 to 1) of the switches 1..switches, spread evenly: 0.05 of 1000 are 20, 40, ...,
// 1000.
std::vector<int> PickSwitches(int switches, double share);
// The switches a text names: a share ("0.05" or "5%") or numbers from 1 to switches
// ("3,17,42"); "" none. False (and none) when the text is neither.
bool PickSwitches(const std::string& text, int switches, std::vector<int>& picked);

// Reads a fleet from a settings file with a [fleet] table (layout in sim_config.cpp or
// --help of larkspan-simdevice): the rest of the file is the template. Raises
// std::runtime_error naming the file and the problem.
tFleetConfig LoadFleetConfig(const std::string& fileName);

class Fleet {
 public:
  explicit Fleet(tFleetConfig config);
  ~Fleet();  // Stop()
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // Starts every switch. Raises std::runtime_error (naming the switch) when one cannot
  // listen; those started before are stopped again.
  void Start();
  void Stop();

  int Size() const { return static_cast<int>(servers.size()); }
  // Switch n, 1 to Size().
  Server& At(int n) { return *servers.at(static_cast<size_t>(n - 1)); }
  const Server& At(int n) const { return *servers.at(static_cast<size_t>(n - 1)); }
  // One line of JSON a switch: {"switch":n,"hostname":...,"telnet":"host:port" or "",
  // "ssh":"host:port" or "","fault":"stall"/"flood"/"refuse"/"","connections":...,
  // "logins":...,"sessions_open":...,"most_sessions_open":...,"commands":...}.
  std::string ActivityLines() const;

 private:
  tFleetConfig config;
  std::vector<std::unique_ptr<Server>> servers;
  std::vector<std::string> faults;  // the fault of each switch, "" for none
};

}  // namespace SimDevice
