/*
 * Starts the configured command as a child process and follows it through a GLib child watch, so
 * its end is noticed only while the main loop runs. run() keeps the pid, the watch and the
 * callback; onExit() clears the pid, runs the callback and logs a failure.
 */
#include "hosts/idle/LockCommand.h"

#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

#include "platform/Log.h"

extern char** environ;

namespace quorvane::idle {

void LockCommand::run(std::function<void()> ended) {
  if (running_ > 0 || argv_.empty()) {
    if (ended) ended();
    return;
  }
  std::vector<char*> argv;
  // These pointers lead into argv_'s own strings, which must stay unchanged until the spawn
  // returns.
  for (std::string& word : argv_) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The locker starts as from a shell: every signal at its default (this process ignores
  // SIGPIPE) and none blocked, as swayidle does it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // The error is the return value, not errno.
  const int error = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    log::fault("cannot run the lock command %s: %s", argv_[0].c_str(), std::strerror(error));
    if (ended) ended();
    return;
  }
  ended_ = std::move(ended);
  running_ = pid;
  watch_ = g_child_watch_add(pid, onExit, this);
}

void LockCommand::onExit(pid_t pid, int status, void* data) {
  auto* self = static_cast<LockCommand*>(data);
  // Cleared before the callback, so that `ended` may call run() again; it is moved to a local for
  // the same reason, as that run() assigns ended_.
  self->running_ = -1;
  self->watch_.release();
  g_spawn_close_pid(pid);
  if (auto ended = std::move(self->ended_)) ended();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  if (WIFEXITED(status)) {
    log::fault("the lock command %s failed (exit status %d)", self->argv_[0].c_str(),
               WEXITSTATUS(status));
  } else {
    log::fault("the lock command %s failed (signal %d)", self->argv_[0].c_str(),
               WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
}

}  // namespace quorvane::idle
