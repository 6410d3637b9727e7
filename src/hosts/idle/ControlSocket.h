// `quorvane activate` and `quorvane deactivate` reach the running `quorvane --idle` through a
// unix socket in $XDG_RUNTIME_DIR (the user's own 0700 directory, so no one else can connect).
// The socket also keeps a second `--idle` of the same user from starting.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quorvane::idle {

// $XDG_RUNTIME_DIR/quorvane-idle.socket, or none (with why) without a usable runtime directory.
std::optional<std::string> controlSocketPath(std::string* why);

class ControlServer {
 public:
  // `command` gets each verb ("activate", "deactivate") and says whether it knows it.
  explicit ControlServer(std::function<bool(const std::string&)> command);
  ~ControlServer();  // removes the socket
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Binds the socket and serves it in the default main context; false with why (another
  // instance answers there, or no runtime directory).
  bool listen(std::string* why);
  // Answers one waiting client (called from the main context when one connects).
  void serve();

 private:
  std::function<bool(const std::string&)> command_;
  std::string path_;
  int fd_ = -1;
  unsigned watch_ = 0;
};

// Sends one verb to the running instance; the exit status of the command that sends it
// (kExitFailure with one line when none runs or it refuses the verb).
int sendControl(const std::string& verb);

}  // namespace quorvane::idle
