// The simulated switch as a server: listening, a thread per connection, stopping, and the
// record of what it received.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "simdevice/sim_internal.h"
#include "simdevice/simdevice.h"

SimDevice::SimDevice(tSimConfig cfg) : config(std::move(cfg)) {
  counters.resize(config.Interfaces.size());
  const auto now = std::chrono::steady_clock::now();
  for (size_t i = 0; i < counters.size(); ++i) {
    counters[i].iIn = config.Interfaces[i].iBytesIn;
    counters[i].iOut = config.Interfaces[i].iBytesOut;
    counters[i].since = now;
  }
  AddStandardCommands();
}

SimDevice::~SimDevice() { Stop(); }

int SimInternal::Listen(const std::string& host, int port, int& boundPort) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string portText = std::to_string(port);
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), portText.c_str(), &hints, &found);
  if (rc != 0) throw std::runtime_error("cannot listen on " + host + ": " + gai_strerror(rc));
  std::string error = "no address";
  int listenFd = -1;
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
      boundPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                    : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
      listenFd = fd;
      break;
    }
    error = std::strerror(errno);
    ::close(fd);
  }
  ::freeaddrinfo(found);
  if (listenFd < 0) throw std::runtime_error("cannot listen on " + host + ":" + portText + ": " + error);
  return listenFd;
}

std::string SimInternal::HostPort(const std::string& host, int port) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

void SimDevice::OpenStopFd() {
  if (iStopFd < 0) iStopFd = ::eventfd(0, EFD_CLOEXEC);
  bStopping = false;
}

void SimDevice::Start(const std::string& host, int port) {
  if (iListenFd >= 0) throw std::runtime_error("the simulated device is already listening");
  iListenFd = SimInternal::Listen(host, port, iPort);
  sListenHost = host;
  OpenStopFd();
  acceptThread = std::thread([this] { AcceptLoop(iListenFd, false); });
}

void SimDevice::AcceptLoop(int listenFd, bool bSsh) {
  for (;;) {
    pollfd pf[2] = {{listenFd, POLLIN, 0}, {iStopFd, POLLIN, 0}};
    int r = ::poll(pf, 2, -1);
    if (Stopping()) return;
    if (r <= 0 || !(pf[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int number = ++iConnections;
    std::lock_guard<std::mutex> lock(m);
    // Threads whose conversation ended are joined here, so a long run keeps no dead ones.
    for (auto it = sessions.begin(); it != sessions.end();) {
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
    Log("connection " + std::to_string(number) + " opened" + (bSsh ? " (ssh)" : ""));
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
}

bool SimDevice::ServeTelnet(tRunning& entry, int number) {
  SimSession session(*this, entry.fd);
  session.iNumber = number;
  session.Run();
  return session.bReset;
}

void SimDevice::EndConnection(tRunning& entry, int number, bool reset) {
  std::lock_guard<std::mutex> done(m);
  // A shutdown would send a FIN first; a reset is the close alone (linger 0).
  if (!reset) ::shutdown(entry.fd, SHUT_RDWR);
  ::close(entry.fd);
  entry.fd = -1;
  ++iSessionsEnded;
  Log("connection " + std::to_string(number) + " closed");
}

void SimDevice::Stop() {
  if (iListenFd < 0 && iSshListenFd < 0) return;
  bStopping = true;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(iStopFd, &one, sizeof one);
  if (acceptThread.joinable()) acceptThread.join();
  if (sshAcceptThread.joinable()) sshAcceptThread.join();
  std::list<tRunning> all;
  {
    std::lock_guard<std::mutex> lock(m);
    for (auto& s : sessions)
      if (s.fd >= 0) ::shutdown(s.fd, SHUT_RDWR);
    all.splice(all.end(), sessions);
  }
  for (auto& s : all) s.thread.join();
  for (int* fd : {&iListenFd, &iSshListenFd, &iStopFd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

std::string SimDevice::Address() const { return SimInternal::HostPort(sListenHost, iPort); }

std::string SimDevice::SshHostPort() const { return SimInternal::HostPort(sSshListenHost, iSshPort); }

void SimDevice::Record(const std::string& line, int number, bool secret) {
  std::lock_guard<std::mutex> lock(m);
  received.push_back(line);
  Log("connection " + std::to_string(number) + ": " + (secret ? std::string("********") : line));
}

void SimDevice::Log(const std::string& text) {
  if (onLog) onLog(text);
}

std::vector<std::string> SimDevice::Received() const {
  std::lock_guard<std::mutex> lock(m);
  return received;
}

bool SimDevice::HasReceived(std::string_view start) const {
  std::lock_guard<std::mutex> lock(m);
  return std::any_of(received.begin(), received.end(),
                     [&](const std::string& line) { return std::string_view(line).starts_with(start); });
}
