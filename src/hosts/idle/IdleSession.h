// `quorvane --idle`: the resident mode of the saver driver, from the choice of the idle source to
// the end. The source, the inhibit service, the lock command's end and the control socket are
// sources of the default GLib main context, whose fds and timeouts join the driver's one wait;
// the signals are the driver's. Each showing makes new views through the driver's backend, which
// stays connected between showings with no view and no clock.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "hosts/common/SaverDriver.h"
#include "hosts/idle/IdleWatcher.h"
#include "hosts/idle/MainContextPoll.h"

namespace quorvane::idle {

class ControlServer;
class Inhibitors;
class SessionLock;
class SettingsWatch;
struct SavedTimes;
class SleepLock;

// The watcher with everything around it (the source the session offers, the inhibitors, the
// session's lock state, the control socket).
class IdleSession final : public SaverDriver::Resident {
 public:
  // A lock or blank delay of 0 is never, as the settings app saves it.
  explicit IdleSession(const WatcherConfig& config);
  ~IdleSession() override;  // end()
  IdleSession(const IdleSession&) = delete;
  IdleSession& operator=(const IdleSession&) = delete;

  // Takes the instance lock and serves the control socket, before the display or a bus is
  // touched: false with why when another instance runs or there is no runtime directory.
  bool claim(std::string* why);

  // SaverDriver::Resident. begin chooses the source (one log line names it; the bus's answer
  // is not waited for) and starts watching once it is chosen: the driver ends with kExitFailure,
  // after one line, when the session has no idle source or the source cannot start, or when the
  // source vanishes later. end takes the saver down and lets go of the source, the bus names
  // and the control socket.
  int begin(SaverDriver& driver) override;
  void prepare(std::vector<pollfd>& fds, int& timeoutMs) override;
  void dispatch(const std::vector<pollfd>& fds, std::size_t first) override;
  void end() override;
  // New idle time and lock delay while running: a source takes its timeout once, so a new
  // source (chosen as at the start) and a new watcher over it; the old ones stay until then,
  // and when there is no new source.
  void retime(const SavedTimes& times);

 private:
  // A request to show that comes while the source is being chosen, kept for the watcher.
  struct EarlyRequests final : SaverDisplay::Watcher {
    void inputSeen() override {}
    void showNow() override { showNow_ = true; }
    bool showNow_ = false;
  };

  bool start(std::unique_ptr<IdleSource> source, std::string* why);
  void makeWatcher();

  WatcherConfig config_;
  SaverDriver* driver_ = nullptr;
  EarlyRequests early_;
  std::unique_ptr<IdleSourceChoice> choice_;
  std::unique_ptr<MainContextPoll> context_;
  std::unique_ptr<IdleSource> source_;
  std::unique_ptr<Inhibitors> inhibitors_;
  std::unique_ptr<IdleWatcher> watcher_;
  std::unique_ptr<SessionLock> lock_;
  std::unique_ptr<SleepLock> sleepLock_;
  std::unique_ptr<ControlServer> control_;
  std::unique_ptr<SettingsWatch> settings_;
};

// Runs the idle mode with the saver drawn by `makeBackend`'s backend until SIGTERM, SIGINT or
// SIGHUP (the process then ends by that signal, the saver taken down first) or until the idle
// source vanishes: the exit status. SIGUSR2 shows the saver now.
int runIdleSaver(const Options& options, const WatcherConfig& config,
                 const std::function<std::unique_ptr<SaverBackend>(SaverDriver&)>& makeBackend);

}  // namespace quorvane::idle
