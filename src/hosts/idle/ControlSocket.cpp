#include "hosts/idle/ControlSocket.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hosts/common/ExitStatus.h"
#include "hosts/idle/RuntimeDirectory.h"
#include "platform/Log.h"

namespace quorvane::idle {
namespace {

constexpr std::size_t kMaxVerb = 64;

bool fillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A connected socket to the running instance, or -1 with errno.
int connectTo(const std::string& path) {
  sockaddr_un address;
  if (!fillAddress(path, address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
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
  if (watch_ != 0) g_source_remove(watch_);
  if (fd_ >= 0) {
    close(fd_);
    unlink(path_.c_str());
  }
}

bool ControlServer::listen(std::string* why) {
  const auto path = controlSocketPath(why);
  if (!path) return false;
  const int running = connectTo(*path);
  if (running >= 0) {
    close(running);
    *why = "another quorvane --idle already runs in this session (" + *path + ")";
    return false;
  }
  sockaddr_un address;
  if (!fillAddress(*path, address)) {
    *why = "the runtime directory's name is too long for a socket";
    return false;
  }
  // Nobody answers there: what is left is a socket of an instance that died.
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

void ControlServer::serve() {
  const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  // A verb is one short line, sent at once by sendControl; a client that sends nothing within
  // a moment gets no answer rather than holding the watcher.
  timeval limit = {0, 500000};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char buffer[kMaxVerb + 1] = {};
  const ssize_t got = recv(client, buffer, kMaxVerb, 0);
  std::string verb(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
  while (!verb.empty() && (verb.back() == '\n' || verb.back() == '\r')) verb.pop_back();
  const char* reply = !verb.empty() && command_(verb) ? "ok\n" : "unknown\n";
  (void)send(client, reply, std::strlen(reply), MSG_NOSIGNAL);
  close(client);
}

int sendControl(const std::string& verb) {
  std::string why;
  const auto path = controlSocketPath(&why);
  if (!path) {
    log::fault("cannot reach quorvane --idle: %s", why.c_str());
    return kExitFailure;
  }
  const int fd = connectTo(*path);
  if (fd < 0) {
    log::fault("no quorvane --idle runs in this session (%s)", std::strerror(errno));
    return kExitFailure;
  }
  const std::string line = verb + "\n";
  char reply[16] = {};
  const bool sent =
      send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  const ssize_t got = sent ? recv(fd, reply, sizeof reply - 1, 0) : -1;
  close(fd);
  if (got <= 0 || std::strncmp(reply, "ok", 2) != 0) {
    log::fault("quorvane --idle did not take \"%s\"", verb.c_str());
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace quorvane::idle
