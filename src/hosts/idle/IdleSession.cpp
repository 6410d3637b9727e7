#include "hosts/idle/IdleSession.h"

#include <unistd.h>

#include <cstring>

#include "hosts/common/ExitStatus.h"
#include "hosts/idle/ControlSocket.h"
#include "hosts/idle/Inhibitors.h"
#include "hosts/idle/SessionLock.h"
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

IdleSession::IdleSession(const WatcherConfig& config) : config_(config) {}

IdleSession::~IdleSession() {
  end();
}

int IdleSession::begin(SaverDriver& driver) {
  context_ = std::make_unique<MainContextPoll>();
  x11::setConnectionLostHook(onXServerGone);
  std::string why;
  if (!start(driver, &why)) {
    log::fault("%s", why.c_str());
    return kExitFailure;
  }
  watcher_->onLost([this, &driver] {
    // The display going takes the source with it: one line, whichever of them saw it first.
    if (!driver.stopping()) log::fault("%s", watcher_->lost()->c_str());
    driver.fail(kExitFailure);
  });
  return 0;
}

bool IdleSession::claim(std::string* why) {
  control_ = std::make_unique<ControlServer>([this](const std::string& verb) {
    if (!watcher_) return false;
    if (verb == "activate") {
      watcher_->activate();
    } else if (verb == "deactivate") {
      watcher_->deactivate();
    } else {
      return false;
    }
    return true;
  });
  if (!control_->listen(why)) return false;
  if (const auto path = controlSocketPath(why); path && path->size() < sizeof socketToRemove) {
    std::memcpy(socketToRemove, path->c_str(), path->size() + 1);
  }
  return true;
}

bool IdleSession::start(SaverDisplay& display, std::string* why) {
  source_ = chooseIdleSource(why);
  if (!source_) return false;
  NSLog("idle: watching through %s, %u s", source_->name().c_str(), config_.idleSeconds);
  inhibitors_ = std::make_unique<Inhibitors>([this] {
    if (watcher_) watcher_->inhibitReleased();
  });
  watcher_ = std::make_unique<IdleWatcher>(
      *source_, display, [this] { return inhibitors_->inhibitedBy(); }, config_);
  lock_ = std::make_unique<SessionLock>([this](bool locked) { watcher_->sessionLocked(locked); });
  const std::string lockedBy = lock_->watched();
  if (!lockedBy.empty()) NSLog("idle: the session's lock from %s", lockedBy.c_str());
  watcher_->sessionLocked(lock_->locked());
  return watcher_->start(why);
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
  if (watcher_) watcher_->deactivate();
  socketToRemove[0] = '\0';
  x11::setConnectionLostHook(nullptr);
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
  return runSaver(options, makeBackend, &session);
}

}  // namespace quorvane::idle
