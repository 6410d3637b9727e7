#include "hosts/idle/IdleSession.h"

#include <unistd.h>

#include <cstring>
#include <utility>

#include "hosts/common/ExitStatus.h"
#include "hosts/common/Options.h"
#include "hosts/idle/ControlSocket.h"
#include "hosts/idle/Inhibitors.h"
#include "hosts/idle/OtherSaver.h"
#include "hosts/idle/SessionLock.h"
#include "hosts/idle/SettingsWatch.h"
#include "hosts/idle/SleepLock.h"
#include "hosts/x11/XErrors.h"
#include "platform/Log.h"

namespace quorvane::idle {
namespace {

// Xlib ends the process once an X connection (the saver's or the idle source's) is lost: the one
// line first, and the control socket must not outlive us.
char socketToRemove[256];
void onXServerGone() {
  log::fault("the X server is gone");
  if (socketToRemove[0] != '\0') unlink(socketToRemove);
}

}  // namespace

IdleSession::IdleSession(const WatcherConfig& config) : config_(config) {
  // 0 is never, as the settings app saves it, however the delay was given.
  if (config_.lockAfterSeconds == 0u) config_.lockAfterSeconds.reset();
  if (config_.blankAfterSeconds == 0u) config_.blankAfterSeconds.reset();
}

IdleSession::~IdleSession() {
  end();
}

int IdleSession::begin(SaverDriver& driver) {
  driver_ = &driver;
  context_ = std::make_unique<MainContextPoll>();
  x11::setConnectionLostHook(onXServerGone);
  // Until the source is chosen there is no watcher: a request to show waits for it.
  driver.setWatcher(&early_);
  choice_ = chooseIdleSource([this](std::unique_ptr<IdleSource> source, const std::string& none) {
    std::string why = "no idle source: " + none;
    if (!source || !start(std::move(source), &why)) {
      log::fault("%s", why.c_str());
      driver_->fail(kExitFailure);
    }
  });
  return 0;
}

bool IdleSession::claim(std::string* why) {
  control_ = std::make_unique<ControlServer>([this](const std::string& verb) {
    if (verb != "activate" && verb != "deactivate") return false;
    if (!watcher_) {
      early_.showNow_ = verb == "activate";
    } else if (verb == "activate") {
      watcher_->activate();
    } else {
      watcher_->deactivate();
    }
    return true;
  });
  if (!control_->listen(why)) return false;
  if (const auto path = controlSocketPath(why); path && path->size() < sizeof socketToRemove) {
    std::memcpy(socketToRemove, path->c_str(), path->size() + 1);
  }
  return true;
}

bool IdleSession::start(std::unique_ptr<IdleSource> source, std::string* why) {
  source_ = std::move(source);
  NSLog("idle: watching through %s, %u s", source_->name().c_str(), config_.idleSeconds);
  inhibitors_ = std::make_unique<Inhibitors>([this] {
    if (watcher_) watcher_->inhibitReleased();
  });
  makeWatcher();
  inhibitors_->onUserActivity([this] {
    watcher_->deactivate();
    source_->userActivity();
  });
  lock_ = std::make_unique<SessionLock>([this](bool locked) { watcher_->sessionLocked(locked); });
  if (config_.lockBeforeSleep) sleepLock_ = std::make_unique<SleepLock>(config_.lockCommand);
  if (!watcher_->start(why)) return false;
  if (config_.followSavedIdle || config_.followSavedLock) {
    settings_ = std::make_unique<SettingsWatch>(
        SavedTimes{config_.idleSeconds, config_.lockAfterSeconds}, config_.followSavedIdle,
        config_.followSavedLock, [this](const SavedTimes& times) { retime(times); });
  }
  if (std::exchange(early_.showNow_, false)) watcher_->activate();
  return true;
}

void IdleSession::makeWatcher() {
  watcher_ = std::make_unique<IdleWatcher>(
      *source_, *driver_, [this] { return inhibitors_->inhibitedBy(); }, config_);
  watcher_->onIdleHint([this](bool idle) {
    if (lock_) lock_->setIdleHint(idle);
  });
  watcher_->onLost([this] {
    // The display going takes the source with it: one line, whichever of them saw it first.
    if (!driver_->stopping()) log::fault("%s", watcher_->lost()->c_str());
    driver_->fail(kExitFailure);
  });
  watcher_->onShowing([this](bool shown) { inhibitors_->saverActive(shown); });
}

void IdleSession::retime(const SavedTimes& times) {
  // A change that comes while the last one's source is being chosen replaces it.
  choice_ =
      chooseIdleSource([this, times](std::unique_ptr<IdleSource> source, const std::string& none) {
        if (!source) {
          log::warning("idle: keeping the idle time of %u s: no idle source: %s",
                       config_.idleSeconds, none.c_str());
          return;
        }
        watcher_->deactivate();
        watcher_.reset();
        source_ = std::move(source);
        config_.idleSeconds = times.idleSeconds;
        config_.lockAfterSeconds = times.lockAfterSeconds;
        if (times.lockAfterSeconds) {
          NSLog("idle: the saved settings changed: %u s, locking %u s later", times.idleSeconds,
                *times.lockAfterSeconds);
        } else {
          NSLog("idle: the saved settings changed: %u s, no locking", times.idleSeconds);
        }
        makeWatcher();
        watcher_->sessionLocked(lock_->locked());
        std::string why;
        if (!watcher_->start(&why)) watcher_->vanished(why);
      });
}

void IdleSession::prepare(std::vector<pollfd>& fds, int& timeoutMs) {
  if (context_) context_->prepare(fds, timeoutMs);
}

void IdleSession::dispatch(const std::vector<pollfd>& fds, std::size_t first) {
  if (context_) context_->dispatch(fds, first);
}

void IdleSession::end() {
  // Before the driver goes and before a stopping signal ends the process: the views down, the
  // control socket removed, the bus names given back.
  settings_.reset();
  choice_.reset();
  if (watcher_) watcher_->deactivate();
  socketToRemove[0] = '\0';
  x11::setConnectionLostHook(nullptr);
  sleepLock_.reset();
  lock_.reset();
  watcher_.reset();
  inhibitors_.reset();
  source_.reset();
  // The instance lock last: a watcher started now finds the bus names given back.
  control_.reset();
  context_.reset();
}

int runIdleSaver(const Options& options, const WatcherConfig& config,
                 const std::function<std::unique_ptr<SaverBackend>(SaverDriver&)>& makeBackend) {
  IdleSession session(config);
  // First the instance lock: a second watcher touches neither the display nor a bus.
  std::string why;
  if (!session.claim(&why)) {
    log::fault("%s", why.c_str());
    return kExitFailure;
  }
  if (!options.besideOtherSaver) {
    const std::string other = otherScreenSaver();
    if (!other.empty()) {
      log::fault(
          "%s serves this session; --idle does not compete with it (choose Quorvane among its "
          "display modes, or pass --beside-other-saver)",
          other.c_str());
      return kExitFailure;
    }
  }
  return runSaver(options, makeBackend, &session);
}

}  // namespace quorvane::idle
