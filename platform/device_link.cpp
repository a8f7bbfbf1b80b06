#include "platform/device_link.h"

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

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
  AsioDeviceLink(const std::string& deviceText, int readTimeoutMs)
      : sDeviceText(deviceText), addr(ParseDeviceText(deviceText)), iReadTimeoutMs(std::max(1, readTimeoutMs)) {}
  ~AsioDeviceLink() override { CloseLink(); }

  const std::string& Host() const override { return addr.sHost; }
  int Port() const override { return addr.iPort; }
  int ReadTimeoutMs() const override { return iReadTimeoutMs; }
  bool IsConnected() const override { return bConnected; }

  void OpenLink(int timeoutMs) override {
    CloseLink();
    sBuffer.clear();
    if (!addr.bValid) throw ELinkError("Cannot open a link to '" + sDeviceText + "': " + addr.sError);
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    std::vector<tcp::endpoint> endpoints = Resolve(deadline, timeoutMs);

    std::error_code ec;
    bool done = false;
    asio::async_connect(socket, endpoints, [&](const std::error_code& e, const tcp::endpoint&) {
      ec = e;
      done = true;
    });
    bool timedOut = Await(done, deadline);
    if (ec) {
      std::error_code ignored;
      socket.close(ignored);
      if (timedOut && ec == asio::error::operation_aborted)
        throw ELinkTimeout("Connecting to " + Where() + " timed out after " + std::to_string(timeoutMs) + " ms");
      throw ELinkError("Cannot connect to " + Where() + ": " + ec.message());
    }
    socket.set_option(tcp::no_delay(true), ec);
    bConnected = true;
  }

  void SendLine(const std::string& text) override {
    if (!bConnected) throw ELinkClosed("Not connected to " + Where());
    std::string line = text + "\r\n";
    std::error_code ec;
    bool done = false;
    asio::async_write(socket, asio::buffer(line), [&](const std::error_code& e, size_t) {
      ec = e;
      done = true;
    });
    bool timedOut = Await(done, Clock::now() + std::chrono::milliseconds(iReadTimeoutMs));
    if (!ec) return;
    if (timedOut && ec == asio::error::operation_aborted)
      throw ELinkTimeout("Sending to " + Where() + " timed out after " + std::to_string(iReadTimeoutMs) + " ms");
    Broken(ec, "Sending to");
  }

  std::string WaitForText(const std::string& text, int waitMs) override {
    const int boundMs = Bound(waitMs);
    const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    size_t from = 0;
    for (;;) {
      if (sBuffer.find(text, from) != std::string::npos) return std::exchange(sBuffer, std::string());
      from = sBuffer.size() >= text.size() ? sBuffer.size() - text.size() + 1 : 0;
      ReadPiece(deadline, [&] {
        return "Wait for \"" + text + "\" from " + Where() + " timed out after " + std::to_string(boundMs) + " ms";
      });
    }
  }

  char ReadOneChar(int waitMs) override {
    const int boundMs = Bound(waitMs);
    const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    while (sBuffer.empty()) {
      ReadPiece(deadline, [&] {
        return "Wait for a character from " + Where() + " timed out after " + std::to_string(boundMs) + " ms";
      });
    }
    char c = sBuffer.front();
    sBuffer.erase(0, 1);
    return c;
  }

  std::string TakeReceived() noexcept override { return std::exchange(sBuffer, std::string()); }

  void CloseLink() noexcept override {
    std::error_code ignored;
    if (socket.is_open()) {
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
    }
    bConnected = false;
  }

 private:
  // host:port, with the address in brackets when it is an IPv6 address.
  std::string Where() const {
    std::string host = addr.sHost.find(':') != std::string::npos ? "[" + addr.sHost + "]" : addr.sHost;
    return host + ":" + std::to_string(addr.iPort);
  }

  int Bound(int waitMs) const { return std::clamp(waitMs, 0, iReadTimeoutMs); }

  std::vector<tcp::endpoint> Resolve(Clock::time_point deadline, int timeoutMs) {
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
    std::unique_lock<std::mutex> lock(state->m);
    if (!state->cv.wait_until(lock, deadline, [&] { return state->bDone; }))
      throw ELinkTimeout("Looking up " + Where() + " timed out after " + std::to_string(timeoutMs) + " ms");
    if (state->ec) throw ELinkError("Cannot resolve " + Where() + ": " + state->ec.message());
    if (state->endpoints.empty()) throw ELinkError("Cannot resolve " + Where() + ": no address");
    return state->endpoints;
  }

  // Runs the pending operation until its handler set `done` or the deadline passed; at the
  // deadline it cancels the operation and lets the cancelled handler run. True when it had
  // to cancel (the handler's error then tells whether the operation still completed).
  bool Await(bool& done, Clock::time_point deadline) {
    ctx.restart();
    while (!done && ctx.run_one_until(deadline) > 0) {
    }
    if (done) return false;
    std::error_code ignored;
    socket.cancel(ignored);
    ctx.restart();
    ctx.run();
    return true;
  }

  // Reads one piece of data into sBuffer before the deadline.
  template <typename TimeoutText>
  void ReadPiece(Clock::time_point deadline, TimeoutText timeoutText) {
    if (!bConnected) throw ELinkClosed("Not connected to " + Where());
    char piece[4096];
    std::error_code ec;
    size_t n = 0;
    if (Clock::now() >= deadline) {
      // Out of time: take only what is there already, without waiting.
      size_t ready = socket.available(ec);
      if (!ec && ready > 0) n = socket.read_some(asio::buffer(piece), ec);
      sBuffer.append(piece, n);
      if (ec) Broken(ec, "Reading from");
      if (n == 0) throw ELinkTimeout(timeoutText());
      return;
    }
    bool done = false;
    socket.async_read_some(asio::buffer(piece), [&](const std::error_code& e, size_t k) {
      ec = e;
      n = k;
      done = true;
    });
    bool timedOut = Await(done, deadline);
    sBuffer.append(piece, n);
    if (!ec) return;
    if (timedOut && ec == asio::error::operation_aborted) throw ELinkTimeout(timeoutText());
    Broken(ec, "Reading from");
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
  asio::io_context ctx;
  tcp::socket socket{ctx};
  bool bConnected = false;
  std::string sBuffer;  // received and not yet consumed
};

}  // namespace

std::unique_ptr<DeviceLink> NewDeviceLink(const std::string& deviceText, int readTimeoutMs) {
  return std::make_unique<AsioDeviceLink>(deviceText, readTimeoutMs);
}

}  // namespace Platform
