#include "platform/device_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace Platform {

using SteadyClock = std::chrono::steady_clock;
using asio::ip::tcp;

LinkCancel::LinkCancel() : iFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (iFd < 0) throw std::system_error(errno, std::generic_category(), "Cannot make the stop of the device links");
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
    const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
    if (left <= 0) break;
    pollfd pf{iFd, POLLIN, 0};
    ::poll(&pf, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));  // EINTR: look again
  }
  return IsSet();
}

int TDeadline::MsLeft() const {
  const int64_t left = std::chrono::duration_cast<std::chrono::microseconds>(tEnd - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(std::min<int64_t>((left + 999) / 1000, INT_MAX)) : 0;
}

std::string DeviceLink::Where() const {
  const std::string& host = Host();
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(Port());
}

tDeviceAddress ParseDeviceText(const std::string& deviceText) {
  tDeviceAddress a;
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

class AsioDeviceLink final : public DeviceLink {
 public:
  AsioDeviceLink(const std::string& deviceText, const tLinkBounds& bounds)
      : sDeviceText(deviceText),
        addr(ParseDeviceText(deviceText)),
        iReadTimeoutMs(std::max(1, bounds.iReadTimeoutMs)),
        iMaxReplyBytes(std::max<int64_t>(1, bounds.iMaxReplyBytes)),
        cancel(bounds.Cancel) {
    // The link's own descriptor of the stop, so that its waits can watch it in their
    // io_context (the descriptor closes its copy with the link).
    if (cancel) {
      int fd = ::fcntl(cancel->Fd(), F_DUPFD_CLOEXEC, 0);
      if (fd >= 0) cancelWatch.emplace(ctx, fd);
    }
  }
  ~AsioDeviceLink() override { CloseLink(); }

  const std::string& Host() const override { return addr.sHost; }
  int Port() const override { return addr.iPort; }
  int ReadTimeoutMs() const override { return iReadTimeoutMs; }
  int64_t MaxReplyBytes() const override { return iMaxReplyBytes; }
  void SetMaxReplyBytes(int64_t bytes) override { iMaxReplyBytes = std::max<int64_t>(1, bytes); }
  bool IsConnected() const override { return bConnected; }

  void OpenLink(int timeoutMs) override {
    CloseLink();
    Discard();
    iReplyBytes = 0;
    if (!addr.bValid) throw ELinkError("Cannot open a link to '" + sDeviceText + "': " + addr.sError);
    const std::string what = "Connecting to " + Where();
    if (Cancelled()) Stopped(what);
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    std::vector<tcp::endpoint> endpoints = Resolve(deadline, timeoutMs);

    std::error_code ec;
    bool done = false;
    asio::async_connect(socket, endpoints, [&](const std::error_code& e, const tcp::endpoint&) {
      ec = e;
      done = true;
    });
    const tEnd end = Await(done, deadline);
    if (end == tEnd::kCancelled) Stopped(what);
    if (ec) {
      std::error_code ignored;
      socket.close(ignored);
      if (end == tEnd::kTimedOut && ec == asio::error::operation_aborted)
        throw ELinkTimeout(what + " timed out after " + std::to_string(timeoutMs) + " ms");
      throw ELinkError("Cannot connect to " + Where() + ": " + ec.message());
    }
    socket.set_option(tcp::no_delay(true), ec);
    bConnected = true;
  }

  void SendLine(const std::string& text) override {
    const std::string what = "Sending to " + Where();
    if (Cancelled()) Stopped(what);
    if (!bConnected) throw ELinkClosed("Not connected to " + Where());
    iReplyBytes = 0;
    std::string line = text + "\r\n";
    std::error_code ec;
    bool done = false;
    asio::async_write(socket, asio::buffer(line), [&](const std::error_code& e, size_t) {
      ec = e;
      done = true;
    });
    const tEnd end = Await(done, SteadyClock::now() + std::chrono::milliseconds(iReadTimeoutMs));
    if (end == tEnd::kCancelled) Stopped(what);
    if (!ec) return;
    if (end == tEnd::kTimedOut && ec == asio::error::operation_aborted)
      throw ELinkTimeout(what + " timed out after " + std::to_string(iReadTimeoutMs) + " ms");
    Broken(ec, "Sending to");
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
    std::error_code ignored;
    if (socket.is_open()) {
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
    }
    bConnected = false;
  }

 private:
  // How a pending operation ended.
  enum class tEnd { kDone, kTimedOut, kCancelled };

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

  std::vector<tcp::endpoint> Resolve(SteadyClock::time_point deadline, int timeoutMs) {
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
      if (Cancelled()) Stopped("Looking up " + Where());
      if (SteadyClock::now() >= deadline)
        throw ELinkTimeout("Looking up " + Where() + " timed out after " + std::to_string(timeoutMs) + " ms");
    }
    if (state->ec) throw ELinkError("Cannot resolve " + Where() + ": " + state->ec.message());
    if (state->endpoints.empty()) throw ELinkError("Cannot resolve " + Where() + ": no address");
    return state->endpoints;
  }

  // Runs the pending socket operation until its handler set `done`, the deadline passed or
  // the stop was set; then cancels what is still pending and lets the cancelled handlers
  // run. A stop wins over an operation that completed at the same time.
  tEnd Await(bool& done, SteadyClock::time_point deadline) {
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

  // Reads one piece of data into the buffer. True when it came before the deadline (or
  // the read failed); false once the deadline has passed: then it took only a piece that
  // was there already, without waiting (perhaps nothing), and the caller gives up after one
  // more look, however much the device keeps sending.
  template <typename What>
  bool ReadPiece(SteadyClock::time_point deadline, const What& what) {
    if (!bConnected) throw ELinkClosed("Not connected to " + Where());
    if (iReadAt >= sBuffer.size()) Discard();
    char piece[16384];
    std::error_code ec;
    size_t n = 0;
    if (SteadyClock::now() >= deadline) {
      size_t ready = socket.available(ec);
      if (!ec && ready > 0) n = socket.read_some(asio::buffer(piece), ec);
      Append(piece, n, what);
      if (ec) Broken(ec, "Reading from");
      return false;
    }
    bool done = false;
    socket.async_read_some(asio::buffer(piece), [&](const std::error_code& e, size_t k) {
      ec = e;
      n = k;
      done = true;
    });
    const tEnd end = Await(done, deadline);
    if (end == tEnd::kCancelled) Stopped(what());
    Append(piece, n, what);
    if (!ec) return true;
    if (end == tEnd::kTimedOut && ec == asio::error::operation_aborted) return false;
    Broken(ec, "Reading from");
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
    throw ELinkCancelled(what + " cancelled: a stop closed the link");
  }

  [[noreturn]] void Broken(const std::error_code& ec, const char* doing) {
    CloseLink();
    if (ec == asio::error::eof) throw ELinkClosed("Connection closed by " + Where());
    if (ec == asio::error::not_connected || ec == asio::error::bad_descriptor)
      throw ELinkClosed("Not connected to " + Where());
    throw ELinkError(std::string(doing) + " " + Where() + " failed: " + ec.message());
  }

  std::string sDeviceText;
  tDeviceAddress addr;
  int iReadTimeoutMs;
  int64_t iMaxReplyBytes;
  LinkCancel* cancel;
  asio::io_context ctx;
  tcp::socket socket{ctx};
  std::optional<asio::posix::stream_descriptor> cancelWatch;
  bool bConnected = false;
  std::string sBuffer;         // received; consumed up to iReadAt
  size_t iReadAt = 0;
  int64_t iReplyBytes = 0;     // received since the last line was sent
};

}  // namespace

std::unique_ptr<DeviceLink> NewDeviceLink(const std::string& deviceText, const tLinkBounds& bounds) {
  return std::make_unique<AsioDeviceLink>(deviceText, bounds);
}

std::unique_ptr<DeviceLink> NewDeviceLink(const std::string& deviceText, int readTimeoutMs) {
  tLinkBounds bounds;
  bounds.iReadTimeoutMs = readTimeoutMs;
  return NewDeviceLink(deviceText, bounds);
}

tLinkBounds LinkBoundsOf(const TPlatform& p) {
  tLinkBounds bounds;
  bounds.iReadTimeoutMs = p.iReadTimeoutMs;
  bounds.iMaxReplyBytes = p.iMaxReplyBytes;
  bounds.Cancel = p.Cancel;
  return bounds;
}

}  // namespace Platform
