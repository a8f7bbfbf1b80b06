// What the files of the simulated switch share inside (not for its users): one switch's
// state (Switch, behind Server), the conversation of one connection (Conversation, the
// Session the commands see), the end of a conversation, the text helpers, and the
// listening sockets of the telnet and the SSH servers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "simdevice/simdevice.h"

namespace SimDevice {

// Unwinds a session's thread when its conversation ends (closed by either side, a fault,
// or the device stopping).
struct tSessionEnd {};

// Each LF not preceded by CR becomes CR LF.
std::string WithCrLf(const std::string& text);

// True when `typed` is a non-empty start of `keyword`, case ignored (a command word, an
// interface type).
bool IsPrefixOf(const std::string& typed, const std::string& keyword);

// A listening TCP socket on host:port (port 0: a free one, written into boundPort); with
// `listen` false only bound, so that connections to it are refused. Raises
// std::runtime_error naming the address and the reason.
int Listen(const std::string& host, int port, int& boundPort, bool listen = true);

// "host:port", an IPv6 address in brackets.
std::string HostPort(const std::string& host, int port);

// One simulated switch: its settings, command table, counters, listening sockets and the
// threads of its connections. Server's functions are its own; the rest is for the files of
// the folder.
class Switch {
 public:
  Switch(Server& owner, tConfig config);
  ~Switch();  // Stop()

  void AddCommand(tCommand command);
  void Start(const std::string& host, int port);
  void StartSsh(const std::string& host, int port);  // sim_ssh.cpp
  void Stop();
  // Hands listenFd to the one thread of the process that waits for the connections of
  // every switch (sim_server.cpp); it calls Accept when one is waiting.
  void Listening(int listenFd, bool bSsh);
  void Accept(int listenFd, bool bSsh);

  std::string Address() const { return HostPort(sListenHost, iPort); }
  std::string SshHostPort() const { return HostPort(sSshListenHost, iSshPort); }
  std::vector<std::string> Received() const;
  bool HasReceived(std::string_view start) const;
  tActivity Activity() const;

  void SetCounters(const std::string& name, int64_t bytesIn, int64_t bytesOut);
  void CurrentCounters(const std::string& name, int64_t& bytesIn, int64_t& bytesOut);
  int FindInterface(const std::string& typed) const;
  std::string ShowInterface(int i);
  std::string PacketDebugLine(int k) const;

  // For the conversations.
  void AddStandardCommands();  // the command table a device starts with (sim_commands.cpp)
  const tCommand* MatchCommand(const std::vector<std::string>& words, bool privileged, size_t& used,
                               bool& ambiguous) const;
  bool Stopping() const { return bStopping.load(); }
  int StopFd() const { return iStopFd; }
  // Waits until the client of socket fd hangs up or the device stops (a stalled login).
  void WaitForHangup(int fd) const;
  void Record(const std::string& line, int number = 0, bool secret = false);
  void Log(const std::string& text);  // with m held
  void CountLogin();
  void CountCommand() { ++iCommands; }

  struct tCounterState {
    int64_t iIn = 0, iOut = 0;
    std::chrono::steady_clock::time_point since;
    int iShows = 0;
  };
  struct tRunning {
    int fd = -1;  // the connection's socket; -1 once the conversation has ended
    std::thread thread;
  };
  struct tSshServer;  // the SSH side (sim_ssh.cpp)
  struct tSshServerFree {
    void operator()(tSshServer* server) const;
  };

  Server& server;
  tConfig config;
  std::vector<tCommand> commands;
  std::vector<tCounterState> counters;
  std::string sListenHost;
  int iPort = 0;
  int iListenFd = -1;
  std::string sSshListenHost;
  int iSshPort = 0;
  int iSshListenFd = -1;
  std::unique_ptr<tSshServer, tSshServerFree> ssh;
  int iStopFd = -1;
  std::atomic<bool> bStopping{false};
  std::atomic<int> iConnections{0};
  std::atomic<int> iSessionsEnded{0};
  std::atomic<int> iSshAuthRequests{0};
  std::atomic<int> iSshLogins{0};
  std::atomic<int64_t> iLogins{0};
  std::atomic<int64_t> iCommands{0};
  int64_t iMostSessionsOpen = 0;  // guarded by m
  mutable std::mutex m;           // guards received, sessions, counters
  std::vector<std::string> received;
  std::function<void(const std::string&)> onLog;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();  // uptime
  std::list<tRunning> sessions;

 private:
  void OpenStopFd();
  bool ServeTelnet(tRunning& entry, int number);  // true: the session ended with a reset
  void ServeSsh(tRunning& entry, int number);     // sim_ssh.cpp
  void EndConnection(tRunning& entry, int number, bool reset = false);
  void CountersAt(size_t i, int64_t& in, int64_t& out);
};

// One connection's conversation: telnet bytes, the pager, the login, the faults of its
// steps, and the command line that dispatches into the command table.
class Conversation final : public Session {
 public:
  Conversation(Switch& device, int fd);

  // The whole conversation; returns when the link ends.
  void Run();

  Server& Device() override { return device.server; }
  void Send(std::string_view text) override;
  void SendOutput(const std::string& output) override;
  std::string ReadLine(bool echo) override;
  void InvalidInputAt(size_t column) override;
  void Step(const std::string& step) override;
  [[noreturn]] void Close() override;
  void SetTicker(int periodMs, std::function<void()> tick) override;
  std::string Prompt() const override;
  const std::string& CommandLine() const override { return sCommandLine; }

  // The state the standard commands (sim_commands.cpp) change.
  bool bPrivileged = false;
  int iTerminalLength = 24;
  int iTerminalWidth = 80;
  bool bMonitor = false;        // "terminal monitor" given (for debug output)
  bool bDebugIPPacket = false;  // "debug ip packet" is on
  int iDebugLines = 0;          // packet debug lines sent on this line
  int iNumber = 0;              // the connection's number (1 = the first), for the log
  bool bOverSsh = false;        // the shell of an SSH channel: the login was the channel's
  bool bReset = false;          // the link ends with a reset, not a close

 private:
  bool Login();
  void CommandLoop();
  // Runs the command of a line; the command that ran, or null (an error reply).
  const tCommand* Dispatch(const std::string& line);
  [[noreturn]] void StallForever();
  void Flood();  // returns only after a flood of tFaults::iFloodBytes
  [[noreturn]] void Reset();
  // The next command line, echoed (with the fault of its "<word>-echo" step halfway
  // through the echo, when one is set) and recorded.
  std::string ReadCommandLine();
  // The characters of the next line, its line end taken; echoed when `echo`.
  std::string ReadLineChars(bool echo);
  int ReadByte();
  // The next byte of what was received (telnet commands taken out); -1 when none is left.
  int NextInputByte();
  // Adds what the client has sent to the input without waiting; ends the conversation when
  // the client has closed the link.
  void TakeInput();
  // At the end of the conversation: records the complete lines that arrived but were never
  // read (what is still in the socket too).
  void RecordUnread() noexcept;
  char ReadKey();
  void SendRaw(std::string_view bytes);

  Switch& device;
  int fd;
  std::string sInput;  // bytes received, not yet taken
  bool bSkipLineFeed = false;
  int iTelnetState = 0;  // position inside a telnet command of the input
  std::string sCommandLine;
  bool bTrickling = false;  // the trickle fault has struck
  int iTickMs = 0;
  std::function<void()> onTick;
  std::chrono::steady_clock::time_point nextTick;
};

// The conversation behind a session: the switch makes every session as a Conversation.
inline Conversation& ConversationOf(Session& s) { return static_cast<Conversation&>(s); }

}  // namespace SimDevice
