// `quorvane activate` and `quorvane deactivate` reach the running `quorvane --idle` through a
// unix socket in the user's own 0700 directory (userRuntimeDirectory: $XDG_RUNTIME_DIR, else
// one under TMPDIR), so no one else can connect.
// An exclusive lock on quorvane-idle.lock beside it keeps a second `--idle` of the same user
// from starting.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosts/idle/SourceId.h"

namespace quorvane::idle {

// quorvane-idle.socket in the user's runtime directory, or none (with why) without a usable one.
std::optional<std::string> controlSocketPath(std::string* why);

class ControlServer {
 public:
  // `command` gets each verb ("activate", "deactivate") and says whether it knows it.
  explicit ControlServer(std::function<bool(const std::string&)> command);
  ~ControlServer();  // removes the socket
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Takes the instance lock, binds the socket and serves it in the default main context; false
  // with why (another instance holds the lock, or no runtime directory).
  bool listen(std::string* why);
  // Takes the clients waiting to connect; each is answered from the main context once its verb
  // has come, or hung up on when it comes too late.
  void serve();

 private:
  struct Client;
  static gboolean onClientReadable(gint fd, GIOCondition, gpointer data);
  static gboolean onClientLate(gpointer data);
  void answer(Client* client);
  void drop(Client* client);

  std::function<bool(const std::string&)> command_;
  std::string path_;
  int fd_ = -1;
  int lock_ = -1;
  SourceId watch_;
  std::vector<std::unique_ptr<Client>> clients_;
};

// Sends one verb to the running instance; the exit status of the command that sends it
// (kExitFailure with one line when none runs or it refuses the verb).
int sendControl(const std::string& verb);

}  // namespace quorvane::idle
