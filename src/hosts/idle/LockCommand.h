// The desktop's locker, started once the saver has shown for --lock-after seconds. Quorvane
// authenticates no one: the command (loginctl lock-session by default, which GNOME, KDE and
// swayidle's lock handler answer) is the user's own configuration, run without a shell.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "hosts/idle/SourceId.h"

namespace quorvane::idle {

class LockCommand {
 public:
  explicit LockCommand(std::vector<std::string> argv) : argv_(std::move(argv)) {}
  LockCommand(const LockCommand&) = delete;
  LockCommand& operator=(const LockCommand&) = delete;

  // Starts it in the background; one line when it cannot start, or later when it fails. One
  // run at a time: a lock still running is not started again. `ended` runs once it has ended,
  // could not start, or was running already.
  void run(std::function<void()> ended = {});

 private:
  static void onExit(pid_t pid, int status, void* data);
  std::vector<std::string> argv_;
  std::function<void()> ended_;
  pid_t running_ = -1;
  SourceId watch_;  // on its end; the locker outlives us, only our interest goes
};

}  // namespace quorvane::idle
