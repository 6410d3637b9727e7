// `quorvane --idle`: the resident mode, from the choice of the idle source to the end. It
// blocks in one GLib main loop: the source, the inhibit service, the lock command's end, the
// control socket and the signals are all sources there, and nothing else wakes it while waiting.
#pragma once

#include <memory>
#include <string>

#include "hosts/idle/IdleWatcher.h"

namespace quorvane::idle {

class ControlServer;
class Inhibitors;
class SessionLock;
class SettingsWatch;
struct SavedTimes;

// The watcher with everything around it (the source the session offers, the inhibitors, the
// session's lock state, the control socket), its sources in the default main context; whoever runs that context runs it.
class IdleSession {
 public:
  IdleSession(const WatcherConfig& config, SaverDisplay& display);
  ~IdleSession();  // close()
  // Takes the saver down and lets go of the source, the bus names and the control socket.
  void close();
  IdleSession(const IdleSession&) = delete;
  IdleSession& operator=(const IdleSession&) = delete;

  // Chooses the source (one log line names it), serves the control socket and starts
  // watching: false, with why in one line, when the session has no idle source, another
  // instance runs or the source cannot start.
  bool begin(std::string* why);
  IdleWatcher& watcher() { return *watcher_; }
  bool running() const { return watcher_ != nullptr; }
  // Runs when the source vanished (watcher().lost() says why).
  void onLost(std::function<void()> callback);
  // New idle time and lock delay while running: a source takes its timeout once, so a new
  // source and a new watcher over it; the old ones stay when the new source cannot start.
  void retime(const SavedTimes& times);

 private:
  void makeWatcher();

  WatcherConfig config_;
  SaverDisplay& display_;
  std::unique_ptr<IdleSource> source_;
  std::unique_ptr<Inhibitors> inhibitors_;
  std::unique_ptr<IdleWatcher> watcher_;
  std::unique_ptr<SessionLock> lock_;
  std::unique_ptr<ControlServer> control_;
  std::unique_ptr<SettingsWatch> settings_;
  std::function<void()> lost_;
};

// Runs until SIGTERM, SIGINT or SIGHUP (the process then ends by that signal, the saver taken
// down first) or until the idle source vanishes (one line, kExitFailure). SIGUSR2 shows the
// saver now. Returns kExitFailure, after one line, when the session has no idle source or
// another instance runs.
int runIdle(const WatcherConfig& config, SaverDisplay& display);

}  // namespace quorvane::idle
