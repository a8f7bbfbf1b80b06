// The simulated switch over SSH, on libssh's server side: the host key, the logins, and a
// session channel whose shell is bridged to the same session code as telnet's through a
// socket pair (Conversation::bOverSsh: no telnet bytes, no login prompts of its own).
//
// One thread per connection runs the key exchange, the logins and the channel's requests in
// libssh's event loop, then the bridge: what the channel brings goes into the socket pair,
// what the session writes into the pair goes out on the channel. The session runs on a
// thread of its own. Either side ending ends the other: the channel's close or the client
// leaving closes the pair, a session that ends (a fault, "exit") closes the channel.
#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "simdevice/sim_internal.h"
#include "simdevice/simdevice.h"

namespace SimDevice {

namespace {

struct tKeyFree {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using TKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, tKeyFree>;

// Makes an Ed25519 host key in `file` (mode 600) when there is none.
void EnsureHostKey(const std::string& file) {
  if (::access(file.c_str(), F_OK) == 0) return;
  ssh_key raw = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw) != SSH_OK)
    throw std::runtime_error("cannot make a host key");
  TKey key(raw);
  char* text = nullptr;
  if (ssh_pki_export_privkey_base64(key.get(), nullptr, nullptr, nullptr, &text) != SSH_OK)
    throw std::runtime_error("cannot write out a host key");
  const std::string pem = text;
  ssh_string_free_char(text);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(file + ": cannot create the host key: " + std::strerror(errno));
  const bool bWritten = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
  if (::close(fd) != 0 || !bWritten) throw std::runtime_error(file + ": cannot write the host key");
}

// True when `key` is one of the keys of an authorized_keys file: lines of "[options] type
// base64 [comment]", "#" for comments. A file that cannot be read holds none.
bool IsAuthorized(const std::string& file, ssh_key key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty() || w[0][0] == '#') continue;
    for (size_t i = 0; i + 1 < w.size(); ++i) {
      const enum ssh_keytypes_e type = ssh_key_type_from_name(w[i].c_str());
      if (type == SSH_KEYTYPE_UNKNOWN) continue;  // options before the key
      ssh_key raw = nullptr;
      if (ssh_pki_import_pubkey_base64(w[i + 1].c_str(), type, &raw) != SSH_OK) break;
      TKey listed(raw);
      if (ssh_key_cmp(listed.get(), key, SSH_KEY_CMP_PUBLIC) == 0) return true;
      break;
    }
  }
  return false;
}

}  // namespace

// The SSH side of the device: the listening key, and the conversation of one connection.
struct Switch::tSshServer {
  ssh_bind bind = nullptr;
  ~tSshServer() {
    if (bind) ssh_bind_free(bind);
  }

  // One connection, as libssh's callbacks see it (their userdata).
  struct tConnection {
    tConnection(Switch& d, int n, int socketFd) : device(d), number(n), fd(socketFd) {}
    Switch& device;
    int number;
    int fd;  // the connection's socket (libssh has its own descriptor of it)
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    ssh_channel_callbacks_struct channelCallbacks{};
    bool bBannerSent = false;
    bool bShell = false;
    bool bEnd = false;
    int pairFd = -1;            // the bridge's end of the socket pair, once the shell runs
    std::string sKeyboardUser;  // the user of a keyboard-interactive login under way

    void Log(const std::string& text) {
      std::lock_guard<std::mutex> lock(device.m);
      device.Log("connection " + std::to_string(number) + ": " + text);
    }
    bool UserAllowed(const char* user) const {
      return device.config.sUser.empty() || (user && device.config.sUser == user);
    }
    bool Offered(const char* method) const {
      return ("," + device.config.sSshMethods + ",").find(std::string(",") + method + ",") !=
             std::string::npos;
    }

    // A login request arrived: counted, the banner sent once, and the faults of the "auth"
    // step applied. True when the request is to go unanswered (the link closed or stalled).
    bool AuthRequest(const char* method, const char* user) {
      ++device.iSshAuthRequests;
      Log(std::string("ssh login as ") + (user ? user : "") + " by " + method);
      if (!bBannerSent && !device.config.sBanner.empty()) {
        ssh_string banner = ssh_string_from_char(WithCrLf(device.config.sBanner + "\n").c_str());
        ssh_send_issue_banner(session, banner);
        ssh_string_free(banner);
      }
      bBannerSent = true;
      const tFaults& f = device.config.Faults;
      if (f.sCloseAt == "auth") {
        ::shutdown(fd, SHUT_RDWR);
        bEnd = true;
        return true;
      }
      if (f.sStallAt == "auth") {
        device.WaitForHangup(fd);
        bEnd = true;
        return true;
      }
      return false;
    }
    int Let(bool bIn, const char* method) {
      Log(std::string("ssh login by ") + method + (bIn ? ": accepted" : ": refused"));
      if (!bIn) return SSH_AUTH_DENIED;
      ++device.iSshLogins;
      device.CountLogin();
      return SSH_AUTH_SUCCESS;
    }
  };

  static int AuthNone(ssh_session, const char* user, void* userdata) {
    auto& c = *static_cast<tConnection*>(userdata);
    if (c.AuthRequest("none", user)) return SSH_AUTH_DENIED;
    const tConfig& cfg = c.device.config;
    return cfg.sUser.empty() && cfg.sPassword.empty() ? c.Let(true, "none") : SSH_AUTH_DENIED;
  }

  static int AuthPassword(ssh_session, const char* user, const char* password, void* userdata) {
    auto& c = *static_cast<tConnection*>(userdata);
    if (c.AuthRequest("password", user)) return SSH_AUTH_DENIED;
    return c.Let(
        c.Offered("password") && c.UserAllowed(user) && password && c.device.config.sPassword == password,
        "password");
  }

  static int AuthPublicKey(ssh_session, const char* user, struct ssh_key_struct* key, char state,
                           void* userdata) {
    auto& c = *static_cast<tConnection*>(userdata);
    if (c.AuthRequest("publickey", user)) return SSH_AUTH_DENIED;
    const std::string& file = c.device.config.sAuthorizedKeysFile;
    const bool bKnown =
        c.Offered("publickey") && c.UserAllowed(user) && !file.empty() && IsAuthorized(file, key);
    // First the client asks whether a key would do; the signed request then logs in.
    if (state == SSH_PUBLICKEY_STATE_NONE) return bKnown ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED;
    return c.Let(bKnown && state == SSH_PUBLICKEY_STATE_VALID, "publickey");
  }

  // Keyboard-interactive has no callback of its own: it comes as a message. One question,
  // "Password: ", its answer hidden; the answer is the password.
  static int Message(ssh_session session, ssh_message msg, void* userdata) {
    auto& c = *static_cast<tConnection*>(userdata);
    if (ssh_message_type(msg) != SSH_REQUEST_AUTH || ssh_message_subtype(msg) != SSH_AUTH_METHOD_INTERACTIVE)
      return 1;  // libssh's default answer
    if (!ssh_message_auth_kbdint_is_response(msg)) {
      const char* user = ssh_message_auth_user(msg);
      if (c.AuthRequest("keyboard-interactive", user)) return 0;
      if (!c.Offered("keyboard-interactive")) {
        c.Let(false, "keyboard-interactive");
        ssh_message_reply_default(msg);
        return 0;
      }
      c.sKeyboardUser = user ? user : "";
      const char* prompts[] = {"Password: "};
      char echo[] = {0};
      ssh_message_auth_interactive_request(msg, "", "", 1, prompts, echo);
      return 0;
    }
    const char* answer =
        ssh_userauth_kbdint_getnanswers(session) == 1 ? ssh_userauth_kbdint_getanswer(session, 0) : nullptr;
    const bool bIn = c.UserAllowed(c.sKeyboardUser.c_str()) && answer && c.device.config.sPassword == answer;
    if (c.Let(bIn, "keyboard-interactive") == SSH_AUTH_SUCCESS)
      ssh_message_auth_reply_success(msg, 0);
    else
      ssh_message_reply_default(msg);
    return 0;
  }

  static ssh_channel OpenChannel(ssh_session session, void* userdata) {
    auto& c = *static_cast<tConnection*>(userdata);
    if (c.channel) return nullptr;  // one command line per connection
    c.channel = ssh_channel_new(session);
    if (!c.channel) return nullptr;
    c.channelCallbacks.userdata = &c;
    c.channelCallbacks.channel_pty_request_function = [](ssh_session, ssh_channel, const char*, int, int, int,
                                                         int, void*) { return 0; };
    c.channelCallbacks.channel_shell_request_function = [](ssh_session, ssh_channel, void* u) {
      static_cast<tConnection*>(u)->bShell = true;
      return 0;
    };
    c.channelCallbacks.channel_data_function = ChannelData;
    c.channelCallbacks.channel_eof_function = [](ssh_session, ssh_channel, void* u) {
      static_cast<tConnection*>(u)->bEnd = true;
    };
    c.channelCallbacks.channel_close_function = [](ssh_session, ssh_channel, void* u) {
      static_cast<tConnection*>(u)->bEnd = true;
    };
    ssh_callbacks_init(&c.channelCallbacks);
    ssh_set_channel_callbacks(c.channel, &c.channelCallbacks);
    return c.channel;
  }

  // What the client sends on the channel goes to the session (nothing is taken before the
  // shell runs: libssh keeps it).
  static int ChannelData(ssh_session, ssh_channel, void* data, uint32_t len, int, void* userdata) {
    auto& c = *static_cast<tConnection*>(userdata);
    if (c.pairFd < 0) return 0;
    const char* bytes = static_cast<const char*>(data);
    for (uint32_t sent = 0; sent < len;) {
      const ssize_t n = ::send(c.pairFd, bytes + sent, len - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        c.bEnd = true;
        return static_cast<int>(len);
      }
      sent += static_cast<uint32_t>(n);
    }
    return static_cast<int>(len);
  }

  // What the session writes goes out on the channel; its end ends the connection.
  static int FromSession(socket_t fd, int, void* userdata) {
    auto& c = *static_cast<tConnection*>(userdata);
    char piece[16384];
    const ssize_t n = ::recv(fd, piece, sizeof piece, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    if (n <= 0 || ssh_channel_write(c.channel, piece, static_cast<uint32_t>(n)) < 0) c.bEnd = true;
    return 0;
  }

  static int Stopped(socket_t, int, void* userdata) {
    static_cast<tConnection*>(userdata)->bEnd = true;
    return 0;
  }
};

void Switch::tSshServerFree::operator()(tSshServer* server) const { delete server; }

void Switch::StartSsh(const std::string& host, int port) {
  if (iSshListenFd >= 0) throw std::runtime_error("the simulated device is already listening for SSH");
  if (config.sHostKeyFile.empty()) throw std::runtime_error("SSH needs a host key file");
  EnsureHostKey(config.sHostKeyFile);
  std::unique_ptr<tSshServer, tSshServerFree> server(new tSshServer);
  server->bind = ssh_bind_new();
  if (!server->bind) throw std::runtime_error("cannot start the SSH server");
  const int verbosity = SSH_LOG_NOLOG;
  ssh_bind_options_set(server->bind, SSH_BIND_OPTIONS_LOG_VERBOSITY, &verbosity);
  if (ssh_bind_options_set(server->bind, SSH_BIND_OPTIONS_HOSTKEY, config.sHostKeyFile.c_str()) != SSH_OK)
    throw std::runtime_error(config.sHostKeyFile + ": not a host key: " + ssh_get_error(server->bind));
  iSshListenFd = Listen(host, port, iSshPort, !config.Faults.bRefuse);
  sSshListenHost = host;
  ssh = std::move(server);
  OpenStopFd();
  if (!config.Faults.bRefuse) Listening(iSshListenFd, true);
}

void Switch::WaitForHangup(int fd) const {
  pollfd watched[2] = {{fd, POLLRDHUP, 0}, {iStopFd, POLLIN, 0}};
  while (!Stopping()) {
    if (::poll(watched, 2, -1) < 0 && errno != EINTR) return;
    if (watched[0].revents != 0) return;
  }
}

void Switch::ServeSsh(tRunning& entry, int number) {
  const tFaults& f = config.Faults;
  if (f.sCloseAt == "connect") return;
  if (f.sStallAt == "connect") {
    WaitForHangup(entry.fd);
    return;
  }
  tSshServer::tConnection c{*this, number, entry.fd};
  c.session = ssh_new();
  if (!c.session) return;
  const int sshFd = ::fcntl(entry.fd, F_DUPFD_CLOEXEC, 0);  // the session's own, closed with it
  ssh_event event = nullptr;
  ssh_server_callbacks_struct callbacks{};
  callbacks.userdata = &c;
  callbacks.auth_none_function = tSshServer::AuthNone;
  callbacks.auth_password_function = tSshServer::AuthPassword;
  callbacks.auth_pubkey_function = tSshServer::AuthPublicKey;
  callbacks.channel_open_request_session_function = tSshServer::OpenChannel;
  ssh_callbacks_init(&callbacks);
  if (sshFd >= 0 && ssh_bind_accept_fd(ssh->bind, c.session, sshFd) == SSH_OK) {
    ssh_set_auth_methods(c.session,
                         (c.Offered("password") ? SSH_AUTH_METHOD_PASSWORD : 0) |
                             (c.Offered("keyboard-interactive") ? SSH_AUTH_METHOD_INTERACTIVE : 0) |
                             (c.Offered("publickey") ? SSH_AUTH_METHOD_PUBLICKEY : 0));
    ssh_set_server_callbacks(c.session, &callbacks);
    ssh_set_message_callback(c.session, tSshServer::Message, &c);
    if (ssh_handle_key_exchange(c.session) == SSH_OK) event = ssh_event_new();
  }
  const auto running = [&] { return !c.bEnd && !Stopping() && ssh_is_connected(c.session); };
  if (event) {
    ssh_event_add_session(event, c.session);
    ssh_event_add_fd(event, iStopFd, POLLIN, tSshServer::Stopped, &c);
    // The logins, the channel, its terminal and its shell.
    while (!c.bShell && running())
      if (ssh_event_dopoll(event, -1) == SSH_ERROR) break;
    int pair[2] = {-1, -1};
    if (c.bShell && running() && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
      c.pairFd = pair[0];
      std::thread shell([this, fd = pair[1], number] {
        {
          Conversation session(*this, fd);
          session.bOverSsh = true;
          session.iNumber = number;
          session.Run();
        }
        ::shutdown(fd, SHUT_RDWR);
      });
      ssh_event_add_fd(event, pair[0], POLLIN, tSshServer::FromSession, &c);
      while (running() && !ssh_channel_is_closed(c.channel))
        if (ssh_event_dopoll(event, -1) == SSH_ERROR) break;
      ssh_event_remove_fd(event, pair[0]);
      ::shutdown(pair[0], SHUT_RDWR);
      shell.join();
      ::close(pair[0]);
      ::close(pair[1]);
    }
    ssh_event_remove_fd(event, iStopFd);
    ssh_event_remove_session(event, c.session);
    ssh_event_free(event);
  }
  if (c.channel && ssh_channel_is_open(c.channel)) {
    ssh_channel_send_eof(c.channel);
    ssh_channel_close(c.channel);
  }
  ssh_disconnect(c.session);
  ssh_free(c.session);
}

}  // namespace SimDevice
