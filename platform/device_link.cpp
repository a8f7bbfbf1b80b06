#include "platform/device_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/link_transport.h"

namespace Platform {

using SteadyClock = std::chrono::steady_clock;
using asio::ip::tcp;

LinkCancel::LinkCancel() : iFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (iFd < 0)
    throw std::system_error(errno, std::generic_category(), "Cannot make the stop of the device links");
}

LinkCancel::~LinkCancel() { ::close(iFd); }

void LinkCancel::Set() noexcept {
  // The flag first: a link that finds the eventfd readable finds the flag set too.
  bSet.store(true);
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(iFd, &one, sizeof one);
}

bool LinkCancel::WaitFor(int64_t waitMs) const noexcept {
  const auto until = SteadyClock::now() + std::chrono::milliseconds(std::max<int64_t>(0, waitMs));
  while (!IsSet()) {
    const int64_t left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
    if (left <= 0) break;
    pollfd pf{iFd, POLLIN, 0};
    ::poll(&pf, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));  // EINTR: look again
  }
  return IsSet();
}

int Deadline::MsLeft() const {
  const int64_t left =
      std::chrono::duration_cast<std::chrono::microseconds>(tEnd - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(std::min<int64_t>((left + 999) / 1000, INT_MAX)) : 0;
}

std::string HostPort(const std::string& host, int port) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

namespace {

constexpr int kTelnetPort = 23;
constexpr int kSshPort = 22;

// Where the host part of a device text begins: after "scheme://" (a letter, then letters,
// digits, "+", "-" or "."), else at 0.
size_t HostStart(const std::string& deviceText) {
  const size_t sep = deviceText.find("://");
  if (sep == std::string::npos || sep == 0 || !std::isalpha(static_cast<unsigned char>(deviceText[0])))
    return 0;
  for (size_t i = 1; i < sep; ++i) {
    const unsigned char c = static_cast<unsigned char>(deviceText[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return sep + 3;
}

}  // namespace

std::string DeviceLink::Where() const { return HostPort(Host(), Port()); }

std::string CancelledText(const std::string& what) { return what + " cancelled: a stop closed the link"; }

std::string DeviceNameOf(const std::string& deviceText) { return deviceText.substr(HostStart(deviceText)); }

std::string SshDeviceText(const tDeviceAddress& address) {
  const std::string host =
      address.sHost.find(':') != std::string::npos ? "[" + address.sHost + "]" : address.sHost;
  return "ssh://" + (address.iPort == kSshPort ? host : host + ":" + std::to_string(address.iPort));
}

tDeviceAddress ParseDeviceText(const std::string& text, tTransport defaultTransport) {
  tDeviceAddress a;
  a.Transport = defaultTransport;
  const size_t hostStart = HostStart(text);
  if (hostStart > 0) {
    std::string scheme = text.substr(0, hostStart - 3);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (scheme == "ssh") {
      a.Transport = tTransport::tpSsh;
    } else if (scheme == "telnet") {
      a.Transport = tTransport::tpTelnet;
    } else {
      a.sError = "the scheme '" + text.substr(0, hostStart) + "' is neither ssh:// nor telnet://";
      return a;
    }
  }
  a.iPort = a.Transport == tTransport::tpSsh ? kSshPort : kTelnetPort;
  const std::string deviceText = text.substr(hostStart);
  std::string portText;
  bool hasPort = false;
  if (!deviceText.empty() && deviceText[0] == '[') {
    size_t close = deviceText.find(']');
    if (close == std::string::npos) {
      a.sError = "missing ']' after the IPv6 address";
      return a;
    }
    a.sHost = deviceText.substr(1, close - 1);
    std::string rest = deviceText.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') {
        a.sError = "unexpected text after ']'";
        return a;
      }
      hasPort = true;
      portText = rest.substr(1);
    }
  } else {
    size_t colons = std::count(deviceText.begin(), deviceText.end(), ':');
    if (colons == 1) {
      size_t colon = deviceText.find(':');
      a.sHost = deviceText.substr(0, colon);
      hasPort = true;
      portText = deviceText.substr(colon + 1);
    } else {
      a.sHost = deviceText;  // a name, an IPv4 address or a bare IPv6 address
    }
  }
  if (a.sHost.empty()) {
    a.sError = "no host name or address";
    return a;
  }
  if (hasPort) {
    bool digits = !portText.empty() && portText.size() <= 5 &&
                  std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; });
    int port = digits ? std::stoi(portText) : 0;
    if (port < 1 || port > 65535) {
      a.sError = "the port '" + portText + "' is not a number from 1 to 65535";
      return a;
    }
    a.iPort = port;
  }
  a.bValid = true;
  return a;
}

namespace {

// Resolves a host name on a thread of its own, so that a slow name server cannot hold the
// caller past its deadline (getaddrinfo cannot be cancelled; a late answer is dropped).
struct tResolveState {
  std::mutex m;
  std::condition_variable cv;
  bool bDone = false;
  std::error_code ec;
  std::vector<tcp::endpoint> endpoints;
};

// The telnet link's transport: a TCP socket driven by Asio, each operation run in the
// link's own io_context until it completes, its deadline passes or the stop is set.
class TcpTransport final : public LinkTransport {
 public:
  TcpTransport(const std::string& where, LinkCancel* stop) : sWhere(where), cancel(stop) {
    // The transport's own descriptor of the stop, so that its waits can watch it in their
    // io_context (the descriptor closes its copy with the transport).
    if (cancel) {
      int fd = ::fcntl(cancel->Fd(), F_DUPFD_CLOEXEC, 0);
      if (fd >= 0) cancelWatch.emplace(ctx, fd);
    }
  }
  ~TcpTransport() override { Close(); }

  void Open(const tDeviceAddress& addr, SteadyTime deadline, int timeoutMs) override {
    const std::string what = "Connecting to " + sWhere;
    std::vector<tcp::endpoint> endpoints = Resolve(addr, deadline, timeoutMs);
    std::error_code ec;
    bool done = false;
    asio::async_connect(socket, endpoints, [&](const std::error_code& e, const tcp::endpoint&) {
      ec = e;
      done = true;
    });
    const tEnd end = Await(done, deadline);
    if (end == tEnd::kCancelled) throw ELinkCancelled(CancelledText(what));
    if (ec) {
      Close();
      if (end == tEnd::kTimedOut && ec == asio::error::operation_aborted)
        throw ELinkTimeout(what + " timed out after " + std::to_string(timeoutMs) + " ms");
      throw ELinkError("Cannot connect to " + sWhere + ": " + ec.message());
    }
    socket.set_option(tcp::no_delay(true), ec);
  }

  bool Write(std::string_view bytes, SteadyTime deadline) override {
    std::error_code ec;
    bool done = false;
    asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                      [&](const std::error_code& e, size_t) {
                        ec = e;
                        done = true;
                      });
    const tEnd end = Await(done, deadline);
    if (end == tEnd::kCancelled) throw ELinkCancelled(CancelledText("Sending to " + sWhere));
    if (!ec) return true;
    if (end == tEnd::kTimedOut && ec == asio::error::operation_aborted) return false;
    Broken(ec, "Sending to");
  }

  size_t ReadSome(char* buffer, size_t size, SteadyTime deadline) override {
    std::error_code ec;
    size_t n = 0;
    if (SteadyClock::now() >= deadline) {
      size_t ready = socket.available(ec);
      if (!ec && ready > 0) n = socket.read_some(asio::buffer(buffer, size), ec);
      if (ec) Broken(ec, "Reading from");
      return n;
    }
    bool done = false;
    socket.async_read_some(asio::buffer(buffer, size), [&](const std::error_code& e, size_t k) {
      ec = e;
      n = k;
      done = true;
    });
    const tEnd end = Await(done, deadline);
    if (end == tEnd::kCancelled) throw ELinkCancelled(CancelledText("Reading from " + sWhere));
    if (!ec || (end == tEnd::kTimedOut && ec == asio::error::operation_aborted)) return n;
    Broken(ec, "Reading from");
  }

  void Close() noexcept override {
    std::error_code ignored;
    if (socket.is_open()) {
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
    }
  }

  // Hands the connected socket over in non-blocking mode; the transport is closed after.
  int Release() {
    std::error_code ec;
    socket.non_blocking(true, ec);
    return socket.release(ec);
  }

 private:
  // How a pending operation ended.
  enum class tEnd { kDone, kTimedOut, kCancelled };

  bool Cancelled() const { return cancel && cancel->IsSet(); }

  std::vector<tcp::endpoint> Resolve(const tDeviceAddress& addr, SteadyTime deadline, int timeoutMs) {
    std::error_code ec;
    asio::ip::address numeric = asio::ip::make_address(addr.sHost, ec);
    if (!ec) return {tcp::endpoint(numeric, static_cast<unsigned short>(addr.iPort))};

    auto state = std::make_shared<tResolveState>();
    std::thread([state, host = addr.sHost, port = std::to_string(addr.iPort)] {
      asio::io_context ctx;
      tcp::resolver resolver(ctx);
      std::error_code e;
      auto results = resolver.resolve(host, port, tcp::resolver::numeric_service, e);
      std::lock_guard<std::mutex> lock(state->m);
      state->ec = e;
      for (const auto& r : results) state->endpoints.push_back(r.endpoint());
      state->bDone = true;
      state->cv.notify_all();
    }).detach();
    // The name server's answer is awaited in slices, so that a stop is seen while it is slow.
    std::unique_lock<std::mutex> lock(state->m);
    for (;;) {
      const auto slice = std::min(deadline, SteadyClock::now() + std::chrono::milliseconds(50));
      if (state->cv.wait_until(lock, slice, [&] { return state->bDone; })) break;
      if (Cancelled()) throw ELinkCancelled(CancelledText("Looking up " + sWhere));
      if (SteadyClock::now() >= deadline)
        throw ELinkTimeout("Looking up " + sWhere + " timed out after " + std::to_string(timeoutMs) + " ms");
    }
    if (state->ec) throw ELinkError("Cannot resolve " + sWhere + ": " + state->ec.message());
    if (state->endpoints.empty()) throw ELinkError("Cannot resolve " + sWhere + ": no address");
    return state->endpoints;
  }

  // Runs the pending socket operation until its handler set `done`, the deadline passed or
  // the stop was set; then cancels what is still pending and lets the cancelled handlers
  // run. A stop wins over an operation that completed at the same time.
  tEnd Await(bool& done, SteadyTime deadline) {
    bool stopped = false;
    if (cancelWatch)
      cancelWatch->async_wait(asio::posix::descriptor_base::wait_read, [&](const std::error_code& e) {
        if (!e) stopped = true;
      });
    ctx.restart();
    while (!done && !stopped && ctx.run_one_until(deadline) > 0) {
    }
    const bool finished = done;
    std::error_code ignored;
    if (!finished) socket.cancel(ignored);
    if (cancelWatch) cancelWatch->cancel(ignored);
    ctx.restart();
    ctx.run();
    // The flag is set before the eventfd is written, so it also catches a stop whose
    // readiness an earlier wait's clean-up took.
    if (stopped || Cancelled()) return tEnd::kCancelled;
    return finished ? tEnd::kDone : tEnd::kTimedOut;
  }

  [[noreturn]] void Broken(const std::error_code& ec, const char* doing) {
    if (ec == asio::error::eof) throw ELinkClosed("Connection closed by " + sWhere);
    if (ec == asio::error::not_connected || ec == asio::error::bad_descriptor)
      throw ELinkClosed("Not connected to " + sWhere);
    throw ELinkError(std::string(doing) + " " + sWhere + " failed: " + ec.message());
  }

  std::string sWhere;
  LinkCancel* cancel;
  asio::io_context ctx;
  tcp::socket socket{ctx};
  std::optional<asio::posix::stream_descriptor> cancelWatch;
};

// A link over a transport: the received text and its consumption, the deadline of every
// wait, the bound of the answer to one line, the stop, and the texts of the errors.
class TransportLink final : public DeviceLink {
 public:
  TransportLink(const std::string& deviceText, const tLinkBounds& bounds)
      : sDeviceText(deviceText),
        addr(ParseDeviceText(deviceText, bounds.DefaultTransport)),
        iReadTimeoutMs(std::max(1, bounds.iReadTimeoutMs)),
        iMaxReplyBytes(std::max<int64_t>(1, bounds.iMaxReplyBytes)),
        cancel(bounds.Cancel) {
    const std::string where = HostPort(addr.sHost, addr.iPort);
    if (addr.Transport == tTransport::tpSsh)
      transport = NewSshTransport(where, cancel, bounds.Ssh);
    else
      transport = NewTcpTransport(where, cancel);
  }
  ~TransportLink() override { CloseLink(); }

  const std::string& Host() const override { return addr.sHost; }
  int Port() const override { return addr.iPort; }
  int ReadTimeoutMs() const override { return iReadTimeoutMs; }
  int64_t MaxReplyBytes() const override { return iMaxReplyBytes; }
  void SetMaxReplyBytes(int64_t bytes) override { iMaxReplyBytes = std::max<int64_t>(1, bytes); }
  bool IsConnected() const override { return bConnected; }
  bool LogsInItself() const override { return transport->LogsInItself(); }

  void OpenLink(int timeoutMs) override {
    CloseLink();
    Discard();
    iReplyBytes = 0;
    if (!addr.bValid) throw ELinkError("Cannot open a link to '" + sDeviceText + "': " + addr.sError);
    if (Cancelled()) Stopped("Connecting to " + Where());
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    try {
      transport->Open(addr, deadline, timeoutMs);
    } catch (const ELinkError&) {
      transport->Close();
      throw;
    }
    bConnected = true;
  }

  bool Authenticate(const std::string& user, const std::string& password) override {
    if (!transport->LogsInItself()) return true;
    const auto what = [&] { return "Logging in to " + Where(); };
    if (Cancelled()) Stopped(what());
    if (!bConnected) throw ELinkClosed("Not connected to " + Where());
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(iReadTimeoutMs);
    const bool bIn =
        Guarded(what, [&] { return transport->Authenticate(user, password, deadline, iReadTimeoutMs); });
    if (!bIn) CloseLink();
    iReplyBytes = 0;
    return bIn;
  }

  void SendLine(const std::string& text) override {
    const auto what = [&] { return "Sending to " + Where(); };
    if (Cancelled()) Stopped(what());
    if (!bConnected) throw ELinkClosed("Not connected to " + Where());
    iReplyBytes = 0;
    const std::string line = text + "\r\n";
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(iReadTimeoutMs);
    if (!Guarded(what, [&] { return transport->Write(line, deadline); }))
      throw ELinkTimeout(what() + " timed out after " + std::to_string(iReadTimeoutMs) + " ms");
  }

  std::string WaitForText(const std::string& text, int waitMs) override {
    const int boundMs = Bound(waitMs);
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(boundMs);
    const auto what = [&] { return "Wait for \"" + text + "\" from " + Where(); };
    if (Cancelled()) Stopped(what());
    Compact();
    size_t from = 0;
    for (bool inTime = true;;) {
      if (sBuffer.find(text, from) != std::string::npos) return TakeReceived();
      if (!inTime) throw ELinkTimeout(what() + " timed out after " + std::to_string(boundMs) + " ms");
      // The next search starts where the awaited text could begin in what comes next.
      from = sBuffer.size() >= text.size() ? sBuffer.size() - text.size() + 1 : 0;
      inTime = ReadPiece(deadline, what);
    }
  }

  char ReadOneChar(int waitMs) override {
    const int boundMs = Bound(waitMs);
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(boundMs);
    const auto what = [&] { return "Wait for a character from " + Where(); };
    if (Cancelled()) Stopped(what());
    for (bool inTime = true; iReadAt >= sBuffer.size();) {
      if (!inTime) throw ELinkTimeout(what() + " timed out after " + std::to_string(boundMs) + " ms");
      inTime = ReadPiece(deadline, what);
    }
    return sBuffer[iReadAt++];
  }

  std::string TakeReceived() noexcept override {
    std::string taken = iReadAt == 0 ? std::exchange(sBuffer, std::string()) : sBuffer.substr(iReadAt);
    Discard();
    return taken;
  }

  void CloseLink() noexcept override {
    transport->Close();
    bConnected = false;
  }

 private:
  int Bound(int waitMs) const { return std::clamp(waitMs, 0, iReadTimeoutMs); }
  bool Cancelled() const { return cancel && cancel->IsSet(); }

  // Drops what is buffered (consumed or not).
  void Discard() noexcept {
    sBuffer.clear();
    iReadAt = 0;
  }
  // Drops the consumed front of the buffer, so that the unconsumed text starts at 0.
  void Compact() {
    if (iReadAt == 0) return;
    sBuffer.erase(0, iReadAt);
    iReadAt = 0;
  }

  // Runs an operation of the transport: a failure closes the link; a stop is told as the
  // cancelling of `what`.
  template <typename What, typename Op>
  auto Guarded(const What& what, const Op& op) -> decltype(op()) {
    try {
      return op();
    } catch (const ELinkCancelled&) {
      Stopped(what());
    } catch (const ELinkError&) {
      CloseLink();
      throw;
    }
  }

  // Reads one piece of data into the buffer. True when it came before the deadline; false
  // when the deadline passed without one, or had passed already: then it took only a piece
  // that was there already, without waiting (perhaps nothing), and the caller gives up
  // after one more look, however much the device keeps sending.
  template <typename What>
  bool ReadPiece(SteadyTime deadline, const What& what) {
    if (!bConnected) throw ELinkClosed("Not connected to " + Where());
    if (iReadAt >= sBuffer.size()) Discard();
    const bool bLate = SteadyClock::now() >= deadline;
    char piece[16384];
    const size_t n = Guarded(what, [&] { return transport->ReadSome(piece, sizeof piece, deadline); });
    Append(piece, n, what);
    return !bLate && n > 0;
  }

  // Adds a piece to the buffer and to the answer of the last line, which must stay within
  // its bound.
  template <typename What>
  void Append(const char* piece, size_t n, const What& what) {
    sBuffer.append(piece, n);
    iReplyBytes += static_cast<int64_t>(n);
    if (iReplyBytes > iMaxReplyBytes)
      throw ELinkOverflow(what() + " gave up: the device sent more than " + std::to_string(iMaxReplyBytes) +
                          " bytes in answer to one line, the most a reply may hold");
  }

  [[noreturn]] void Stopped(const std::string& what) {
    CloseLink();
    throw ELinkCancelled(CancelledText(what));
  }

  std::string sDeviceText;
  tDeviceAddress addr;
  int iReadTimeoutMs;
  int64_t iMaxReplyBytes;
  LinkCancel* cancel;
  std::unique_ptr<LinkTransport> transport;
  bool bConnected = false;
  std::string sBuffer;  // received; consumed up to iReadAt
  size_t iReadAt = 0;
  int64_t iReplyBytes = 0;  // received since the last line was sent
};

}  // namespace

std::unique_ptr<LinkTransport> NewTcpTransport(const std::string& where, LinkCancel* cancel) {
  return std::make_unique<TcpTransport>(where, cancel);
}

int ConnectTcp(const tDeviceAddress& addr, const std::string& where, SteadyTime deadline, int timeoutMs,
               LinkCancel* cancel) {
  TcpTransport tcp(where, cancel);
  tcp.Open(addr, deadline, timeoutMs);
  return tcp.Release();
}

std::unique_ptr<DeviceLink> NewDeviceLink(const std::string& deviceText, const tLinkBounds& bounds) {
  return std::make_unique<TransportLink>(deviceText, bounds);
}

std::unique_ptr<DeviceLink> NewDeviceLink(const std::string& deviceText, int readTimeoutMs) {
  tLinkBounds bounds;
  bounds.iReadTimeoutMs = readTimeoutMs;
  return NewDeviceLink(deviceText, bounds);
}

tLinkBounds LinkBoundsOf(const tPlatform& p) {
  tLinkBounds bounds;
  bounds.iReadTimeoutMs = p.iReadTimeoutMs;
  bounds.iMaxReplyBytes = p.iMaxReplyBytes;
  bounds.Cancel = p.Cancel;
  bounds.DefaultTransport = p.DefaultTransport;
  bounds.Ssh = p.Ssh;
  return bounds;
}

}  // namespace Platform
