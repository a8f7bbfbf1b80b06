// The simulated switch as a server: listening, the one thread that accepts connections for
// every switch of the process, a thread per connection, stopping, and the record of what
// it received and of its sessions.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <stdexcept>

#include "simdevice/sim_internal.h"
#include "simdevice/simdevice.h"

namespace SimDevice {

// Waits for connections on the listening sockets of every switch of the process and hands
// each to its switch, so that a thousand idle switches cost no thread. Its thread starts
// with the first socket and ends with the process.
class Acceptor {
 public:
  // Made at the first call and destroyed at the end of the process, which joins the thread.
  static Acceptor& Shared() {
    static Acceptor acceptor;
    return acceptor;
  }

  void Add(int listenFd, Switch* sw, bool bSsh) {
    std::lock_guard<std::mutex> lock(m);
    // Tested and started under m, so two switches that start at once cannot make two threads.
    if (!thread.joinable()) thread = std::thread([this] { Loop(); });
    listening[listenFd] = {sw, bSsh};
    ++iGeneration;
    // The thread may be asleep in a poll over the old set; the wake makes it return and build the
    // new one.
    Wake();
  }

  // After it returns, no connection of listenFd is handed over any more, and the thread no
  // longer polls it: a socket being polled stays open (and listening) after its close
  // until the poll returns.
  void Remove(int listenFd) {
    std::unique_lock<std::mutex> lock(m);
    listening.erase(listenFd);
    const uint64_t without = ++iGeneration;
    Wake();
    // The thread must have left Accept for this socket and have taken up a set of generation
    // `without` or later. Both need the thread's progress, so Remove must not be called from
    // Accept, nor with a mutex held that Accept takes.
    handed.wait(lock, [&] { return iBusyFd != listenFd && iPolled >= without; });
  }

 private:
  struct tListener {
    Switch* sw = nullptr;
    bool bSsh = false;
  };

  // Non-blocking, so that reading the count can never hold up the loop.
  Acceptor() : iWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Acceptor() {
    {
      std::lock_guard<std::mutex> lock(m);
      bEnd = true;
      Wake();
    }
    if (thread.joinable()) thread.join();
    ::close(iWakeFd);
  }

  void Wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(iWakeFd, &one, sizeof one);
  }

  void Loop() {
    std::vector<pollfd> watched;
    // A value iGeneration does not have at the start, so the first pass builds the set.
    uint64_t built = ~uint64_t{0};
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(m);
        if (bEnd) return;
        if (built != iGeneration) {
          // The wake descriptor is always entry 0, which is why the listeners are walked from 1.
          watched.assign(1, {iWakeFd, POLLIN, 0});
          for (const auto& [fd, l] : listening) watched.push_back({fd, POLLIN, 0});
          built = iGeneration;
        }
        // Published before the poll: from here on the old set is no longer used, which is what
        // Remove waits to hear.
        iPolled = built;
      }
      handed.notify_all();
      if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) continue;
      if (watched[0].revents & POLLIN) {
        // Reading sets the event count back to 0, however many wakes came together; left unread,
        // it would make every later poll return at once.
        uint64_t count = 0;
        [[maybe_unused]] ssize_t r = ::read(iWakeFd, &count, sizeof count);
      }
      for (size_t i = 1; i < watched.size(); ++i) {
        if (!(watched[i].revents & POLLIN)) continue;
        const int fd = watched[i].fd;
        tListener l;
        {
          std::lock_guard<std::mutex> lock(m);
          auto it = listening.find(fd);
          if (it == listening.end()) continue;  // removed meanwhile
          l = it->second;
          // Set under the same lock as the lookup: a Remove either comes first and the socket is
          // not found, or comes later and waits until iBusyFd is cleared.
          iBusyFd = fd;
        }
        // m is free during the call, since Accept takes the switch's own mutex and may wait for
        // it.
        l.sw->Accept(fd, l.bSsh);
        {
          std::lock_guard<std::mutex> lock(m);
          iBusyFd = -1;
        }
        handed.notify_all();
      }
    }
  }

  std::mutex m;  // guards listening, iGeneration, iBusyFd, bEnd
  std::condition_variable handed;
  std::map<int, tListener> listening;
  uint64_t iGeneration = 0;  // changes with listening
  uint64_t iPolled = 0;      // the generation the thread polls
  int iBusyFd = -1;          // the socket whose connection is being handed over
  bool bEnd = false;
  int iWakeFd;
  std::thread thread;
};

Switch::Switch(Server& owner, tConfig cfg) : server(owner), config(std::move(cfg)) {
  counters.resize(config.Interfaces.size());
  // One moment for all interfaces, so their counters start growing together.
  const auto now = std::chrono::steady_clock::now();
  for (size_t i = 0; i < counters.size(); ++i) {
    counters[i].iIn = config.Interfaces[i].iBytesIn;
    counters[i].iOut = config.Interfaces[i].iBytesOut;
    counters[i].since = now;
  }
  AddStandardCommands();
}

Switch::~Switch() { Stop(); }

int Listen(const std::string& host, int port, int& boundPort, bool listen) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // With an empty host, AI_PASSIVE gives the address that stands for all local interfaces.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string portText = std::to_string(port);
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), portText.c_str(), &hints, &found);
  if (rc != 0) throw std::runtime_error("cannot listen on " + host + ": " + gai_strerror(rc));
  std::string error = "no address";
  int listenFd = -1;
  // A name can stand for several addresses, IPv6 and IPv4; the first that can be bound is used,
  // and an error tells of the last one tried.
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      error = std::strerror(errno);
      continue;
    }
    // Allows the port to be taken again while old connections on it are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && (!listen || ::listen(fd, SOMAXCONN) == 0)) {
      // Asked of the socket because for port 0 only the system knows which port it chose.
      sockaddr_storage bound{};
      socklen_t len = sizeof bound;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
      boundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                    : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
      listenFd = fd;
      break;
    }
    // Kept before the close, which may change errno.
    error = std::strerror(errno);
    ::close(fd);
  }
  ::freeaddrinfo(found);
  if (listenFd < 0) throw std::runtime_error("cannot listen on " + host + ":" + portText + ": " + error);
  return listenFd;
}

std::string HostPort(const std::string& host, int port) {
  // A colon in the host means IPv6, whose brackets keep the port apart: "::1" and 22 give
  // "[::1]:22".
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

void Switch::OpenStopFd() {
  // One descriptor serves telnet and SSH, so it is opened by whichever starts first. Clearing
  // bStopping lets a stopped switch start again.
  if (iStopFd < 0) iStopFd = ::eventfd(0, EFD_CLOEXEC);
  bStopping = false;
}

void Switch::Start(const std::string& host, int port) {
  if (iListenFd >= 0) throw std::runtime_error("the simulated device is already listening");
  iListenFd = Listen(host, port, iPort, !config.Faults.bRefuse);
  sListenHost = host;
  OpenStopFd();
  // Last, because a connection can arrive at once and its thread needs the host and the stop
  // descriptor in place. A refusing switch only holds the port bound.
  if (!config.Faults.bRefuse) Listening(iListenFd, false);
}

void Switch::Listening(int listenFd, bool bSsh) { Acceptor::Shared().Add(listenFd, this, bSsh); }

// Runs on the thread shared by all switches, so it only starts the conversation's own thread and
// does not talk to the client.
void Switch::Accept(int listenFd, bool bSsh) {
  int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // Sends small pieces, such as single echoed characters, without waiting to gather more.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Held to the end: the new thread needs m to mark its entry ended, so it cannot do so before
  // entry.thread has been assigned.
  std::lock_guard<std::mutex> lock(m);
  // Threads whose conversation ended are joined here, so a long run keeps no dead ones.
  for (auto it = sessions.begin(); it != sessions.end();) {
    if (it->fd < 0) {
      // Joining with m held does not deadlock: fd turns -1 inside EndConnection's lock, so once it
      // is seen here the thread needs m no more.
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
  const int number = ++iConnections;
  // Open sessions are those begun less those ended: 5 begun and 2 ended make 3, and the highest
  // such figure is kept.
  iMostSessionsOpen = std::max<int64_t>(iMostSessionsOpen, iConnections.load() - iSessionsEnded.load());
  Log("connection " + std::to_string(number) + " opened" + (bSsh ? " (ssh)" : ""));
  // The thread keeps a reference to this entry, which a std::list leaves valid while others are
  // added or erased.
  auto& entry = sessions.emplace_back();
  entry.fd = fd;
  entry.thread = std::thread([this, &entry, number, bSsh] {
    bool reset = false;
    if (bSsh)
      ServeSsh(entry, number);
    else
      reset = ServeTelnet(entry, number);
    EndConnection(entry, number, reset);
  });
}

bool Switch::ServeTelnet(tRunning& entry, int number) {
  Conversation session(*this, entry.fd);
  session.iNumber = number;
  session.Run();
  return session.bReset;
}

void Switch::EndConnection(tRunning& entry, int number, bool reset) {
  // Close and fd = -1 are one step under m; otherwise Stop could shut down a number the system had
  // already given to another socket.
  std::lock_guard<std::mutex> done(m);
  // A shutdown would send a FIN first; a reset is the close alone (linger 0).
  if (!reset) ::shutdown(entry.fd, SHUT_RDWR);
  ::close(entry.fd);
  entry.fd = -1;
  ++iSessionsEnded;
  Log("connection " + std::to_string(number) + " closed");
}

// Does nothing when no socket is open, so a second call or the destructor after it is harmless.
// The order matters: set the flag, wake the waiting, take in no more connections, end the open
// ones, join, then close.
void Switch::Stop() {
  if (iListenFd < 0 && iSshListenFd < 0) return;
  bStopping = true;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(iStopFd, &one, sizeof one);
  // Done without m, as Remove may wait for an Accept that needs it. Start never handed a refusing
  // switch's telnet socket to the Acceptor, so there is nothing to remove.
  for (int fd : {iListenFd, iSshListenFd})
    if (fd >= 0 && !config.Faults.bRefuse) Acceptor::Shared().Remove(fd);
  std::list<tRunning> all;
  {
    std::lock_guard<std::mutex> lock(m);
    for (auto& s : sessions)
      if (s.fd >= 0) ::shutdown(s.fd, SHUT_RDWR);
    // Moved out so that the joins below run without m, which every thread needs in EndConnection.
    // Splicing moves the nodes themselves, so the threads' references to their entries stay valid.
    all.splice(all.end(), sessions);
  }
  for (auto& s : all) s.thread.join();
  // Closed only after the joins, since conversations may still use the stop descriptor; -1 makes a
  // new Start possible.
  for (int* fd : {&iListenFd, &iSshListenFd, &iStopFd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void Switch::CountLogin() { ++iLogins; }

tActivity Switch::Activity() const {
  // Accept and EndConnection change the connection counts under m, so the number of open sessions
  // belongs to one moment.
  std::lock_guard<std::mutex> lock(m);
  tActivity a;
  a.iConnections = iConnections.load();
  a.iLogins = iLogins.load();
  a.iSessionsOpen = iConnections.load() - iSessionsEnded.load();
  a.iMostSessionsOpen = iMostSessionsOpen;
  a.iCommands = iCommands.load();
  return a;
}

void Switch::Record(const std::string& line, int number, bool secret) {
  std::lock_guard<std::mutex> lock(m);
  received.push_back(line);
  // `secret` hides the line from the log only; `received` keeps it as typed.
  Log("connection " + std::to_string(number) + ": " + (secret ? std::string("********") : line));
}

void Switch::Log(const std::string& text) {
  // Runs with m held, so the callback must not call Received, Activity or anything else that locks
  // m, or it would wait for itself.
  if (onLog) onLog(text);
}

std::vector<std::string> Switch::Received() const {
  std::lock_guard<std::mutex> lock(m);
  return received;
}

bool Switch::HasReceived(std::string_view start) const {
  std::lock_guard<std::mutex> lock(m);
  // Compares the start of each line with case, and an empty `start` matches as soon as one line
  // was received.
  return std::any_of(received.begin(), received.end(),
                     [&](const std::string& line) { return std::string_view(line).starts_with(start); });
}

Server::Server(tConfig config) : sw(std::make_unique<Switch>(*this, std::move(config))) {}
Server::~Server() = default;
void Server::AddCommand(tCommand command) { sw->AddCommand(std::move(command)); }
void Server::Start(const std::string& host, int port) { sw->Start(host, port); }
void Server::StartSsh(const std::string& host, int port) { sw->StartSsh(host, port); }
void Server::Stop() { sw->Stop(); }
int Server::Port() const { return sw->iPort; }
std::string Server::Address() const { return sw->Address(); }
int Server::SshPort() const { return sw->iSshPort; }
std::string Server::SshHostPort() const { return sw->SshHostPort(); }
int Server::SshAuthRequests() const { return sw->iSshAuthRequests.load(); }
int Server::SshLogins() const { return sw->iSshLogins.load(); }
std::vector<std::string> Server::Received() const { return sw->Received(); }
bool Server::HasReceived(std::string_view start) const { return sw->HasReceived(start); }
// Set without a lock, so it belongs before Start, when no connection thread can be logging.
void Server::SetLog(std::function<void(const std::string&)> log) { sw->onLog = std::move(log); }
int Server::Connections() const { return sw->iConnections.load(); }
int Server::SessionsEnded() const { return sw->iSessionsEnded.load(); }
tActivity Server::Activity() const { return sw->Activity(); }
void Server::SetCounters(const std::string& name, int64_t bytesIn, int64_t bytesOut) {
  sw->SetCounters(name, bytesIn, bytesOut);
}
void Server::CurrentCounters(const std::string& name, int64_t& bytesIn, int64_t& bytesOut) {
  sw->CurrentCounters(name, bytesIn, bytesOut);
}
const tConfig& Server::Config() const { return sw->config; }
int Server::FindInterface(const std::string& typed) const { return sw->FindInterface(typed); }
std::string Server::ShowInterface(int i) { return sw->ShowInterface(i); }
std::string Server::PacketDebugLine(int k) const { return sw->PacketDebugLine(k); }

}  // namespace SimDevice
