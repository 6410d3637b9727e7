#include "hosts/idle/ControlSocket.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hosts/common/ExitStatus.h"
#include "hosts/idle/RuntimeDirectory.h"
#include "platform/Log.h"

namespace quorvane::idle {
namespace {

constexpr std::size_t kMaxVerb = 64;
// A client has this long to send its verb; the watcher's loop never waits on it.
constexpr guint kClientLimitMs = 2000;
// Clients served at once; more are hung up on (sendControl sends at once, so few wait).
constexpr std::size_t kMaxClients = 8;
// How long `quorvane activate` waits for a watcher that does not answer.
constexpr int kAnswerLimitSeconds = 5;

bool fillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The terminating NUL must fit too, hence >=: with Linux's 108-byte sun_path the longest path is
  // 107 bytes.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A connected socket to the running instance, or -1 with errno. Its sends, receives and the
// connect itself (a full backlog) give up after `limit`.
int connectTo(const std::string& path, timeval limit) {
  sockaddr_un address;
  if (!fillAddress(path, address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// quorvane-idle.lock beside quorvane-idle.socket.
std::string lockPathFor(const std::string& socketPath) {
  return socketPath.substr(0, socketPath.rfind('.')) + ".lock";
}

gboolean onConnection(gint, GIOCondition, gpointer data) {
  static_cast<ControlServer*>(data)->serve();
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::optional<std::string> controlSocketPath(std::string* why) {
  const auto directory = userRuntimeDirectory(why);
  if (!directory) return std::nullopt;
  return *directory + "/quorvane-idle.socket";
}

ControlServer::ControlServer(std::function<bool(const std::string&)> command)
    : command_(std::move(command)) {}

ControlServer::~ControlServer() {
  while (!clients_.empty()) drop(clients_.back().get());
  watch_.reset();
  if (fd_ >= 0) {
    close(fd_);
    unlink(path_.c_str());
  }
  if (lock_ >= 0) close(lock_);
}

bool ControlServer::listen(std::string* why) {
  const auto path = controlSocketPath(why);
  if (!path) return false;
  sockaddr_un address;
  if (!fillAddress(*path, address)) {
    *why = "the runtime directory's name is too long for a socket";
    return false;
  }
  // The lock, not the socket, says who runs: two watchers started together both find no one
  // answering the socket. The file stays, as removing it would let a third lock another one.
  const std::string lockPath = lockPathFor(*path);
  lock_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_ < 0) {
    *why = "cannot open " + lockPath + ": " + std::strerror(errno);
    return false;
  }
  if (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    *why = errno == EWOULDBLOCK
               ? "another quorvane --idle already runs in this session (" + lockPath + ")"
               : "cannot lock " + lockPath + ": " + std::strerror(errno);
    close(lock_);
    lock_ = -1;
    return false;
  }
  // Under the lock, a socket left there is one of an instance that died.
  unlink(path->c_str());
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, 4) != 0) {
    *why = "cannot listen on " + *path + ": " + std::strerror(errno);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return false;
  }
  path_ = *path;
  if (g_getenv("XDG_RUNTIME_DIR") == nullptr)
    log::warning("XDG_RUNTIME_DIR is not set: the control socket is %s", path_.c_str());
  watch_ = g_unix_fd_add(fd_, G_IO_IN, onConnection, this);
  return true;
}

struct ControlServer::Client {
  ControlServer* server = nullptr;
  int fd = -1;
  SourceId readable;
  SourceId late;
  std::string got;
};

void ControlServer::serve() {
  for (;;) {
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (clients_.size() >= kMaxClients) {
      close(fd);
      continue;
    }
    auto client = std::make_unique<Client>();
    client->server = this;
    client->fd = fd;
    client->readable = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                     onClientReadable, client.get());
    client->late = g_timeout_add(kClientLimitMs, onClientLate, client.get());
    clients_.push_back(std::move(client));
  }
}

gboolean ControlServer::onClientReadable(gint fd, GIOCondition, gpointer data) {
  auto* client = static_cast<Client*>(data);
  char buffer[kMaxVerb];
  const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  if (got > 0) client->got.append(buffer, static_cast<std::size_t>(got));
  const bool whole = client->got.find('\n') != std::string::npos || client->got.size() >= kMaxVerb;
  // Nothing more will come after an end or an error: answer what came.
  if (!whole && got > 0) return G_SOURCE_CONTINUE;
  client->readable.release();
  client->server->answer(client);
  return G_SOURCE_REMOVE;
}

gboolean ControlServer::onClientLate(gpointer data) {
  auto* client = static_cast<Client*>(data);
  client->late.release();
  NSLog("idle: a control client sent no verb within %u ms", kClientLimitMs);
  client->server->drop(client);
  return G_SOURCE_REMOVE;
}

void ControlServer::answer(Client* client) {
  std::string verb = client->got.substr(0, std::min(client->got.find('\n'), kMaxVerb));
  while (!verb.empty() && verb.back() == '\r') verb.pop_back();
  const char* reply = !verb.empty() && command_(verb) ? "ok\n" : "unknown\n";
  // A few bytes into an empty socket buffer: this does not wait.
  (void)send(client->fd, reply, std::strlen(reply), MSG_NOSIGNAL | MSG_DONTWAIT);
  drop(client);
}

void ControlServer::drop(Client* client) {
  client->readable.reset();
  client->late.reset();
  close(client->fd);
  for (auto it = clients_.begin(); it != clients_.end(); ++it) {
    if (it->get() == client) {
      clients_.erase(it);
      return;
    }
  }
}

int sendControl(const std::string& verb) {
  std::string why;
  const auto path = controlSocketPath(&why);
  if (!path) {
    log::fault("cannot reach quorvane --idle: %s", why.c_str());
    return kExitFailure;
  }
  const int fd = connectTo(*path, timeval{kAnswerLimitSeconds, 0});
  if (fd < 0) {
    if (errno == EAGAIN) {
      log::fault("quorvane --idle did not answer within %d s", kAnswerLimitSeconds);
    } else {
      log::fault("no quorvane --idle runs in this session (%s)", std::strerror(errno));
    }
    return kExitFailure;
  }
  const std::string line = verb + "\n";
  char reply[16] = {};
  const bool sent =
      send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  const ssize_t got = sent ? recv(fd, reply, sizeof reply - 1, 0) : -1;
  const int error = errno;
  close(fd);
  if (got < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
    log::fault("quorvane --idle did not answer within %d s", kAnswerLimitSeconds);
    return kExitFailure;
  }
  if (got <= 0 || std::strncmp(reply, "ok", 2) != 0) {
    log::fault("quorvane --idle did not take \"%s\"", verb.c_str());
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace quorvane::idle
