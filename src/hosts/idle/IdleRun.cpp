/*
 * Assembles the idle session and runs it in a GLib main loop until a stop signal comes or the idle
 * source is lost. The session's parts meet in the watcher: the inhibitors, the session lock and
 * the control socket call into it, and it asks the source and the inhibitors. That dependence
 * fixes the order in which begin() builds them and close() frees them. A change of the saved times
 * replaces the source and the watcher while the other parts stay.
 */
#include "hosts/idle/IdleRun.h"

#include <glib-unix.h>
#include <signal.h>

#include "hosts/common/ExitStatus.h"
#include "hosts/idle/ControlSocket.h"
#include "hosts/idle/Inhibitors.h"
#include "hosts/idle/SessionLock.h"
#include "hosts/idle/SettingsWatch.h"
#include "platform/Log.h"

namespace quorvane::idle {
namespace {

struct Loop {
  GMainLoop* loop = nullptr;
  IdleWatcher* watcher = nullptr;
  int stopSignal = 0;
};

gboolean onStop(gpointer data, int signo) {
  auto* run = static_cast<Loop*>(data);
  run->stopSignal = signo;
  g_main_loop_quit(run->loop);
  // Keeping the source leaves its id valid for the g_source_remove in runIdle.
  return G_SOURCE_CONTINUE;
}
gboolean onTerm(gpointer data) {
  return onStop(data, SIGTERM);
}
gboolean onInt(gpointer data) {
  return onStop(data, SIGINT);
}
gboolean onHup(gpointer data) {
  return onStop(data, SIGHUP);
}
gboolean onShowNow(gpointer data) {
  static_cast<Loop*>(data)->watcher->activate();
  return G_SOURCE_CONTINUE;
}

}  // namespace

IdleSession::IdleSession(const WatcherConfig& config, SaverDisplay& display)
    : config_(config), display_(display) {}

IdleSession::~IdleSession() {
  close();
}

// The settings go first so that no retime() can start. The control socket and the lock go before
// the watcher because their callbacks use it unchecked, and the inhibitors and the source after it
// because it refers to both. A second call finds everything null and does nothing.
void IdleSession::close() {
  settings_.reset();
  if (watcher_) watcher_->deactivate();
  control_.reset();
  lock_.reset();
  watcher_.reset();
  inhibitors_.reset();
  source_.reset();
}

void IdleSession::onLost(std::function<void()> callback) {
  lost_ = std::move(callback);
}

// On failure the parts built so far stay until close() or the destructor frees them.
bool IdleSession::begin(std::string* why) {
  // A dead connection must not kill us in the middle of a write.
  signal(SIGPIPE, SIG_IGN);
  source_ = chooseIdleSource(why);
  if (!source_) return false;
  NSLog("idle: watching through %s, %u s", source_->name().c_str(), config_.idleSeconds);
  inhibitors_ = std::make_unique<Inhibitors>([this] {
    // The check is needed: the inhibitors exist before the first watcher, and retime() has a
    // moment without one.
    if (watcher_) watcher_->inhibitReleased();
  });
  makeWatcher();
  lock_ = std::make_unique<SessionLock>([this](bool locked) { watcher_->sessionLocked(locked); });
  const std::string lockedBy = lock_->watched();
  if (!lockedBy.empty()) NSLog("idle: the session's lock from %s", lockedBy.c_str());
  watcher_->sessionLocked(lock_->locked());
  control_ = std::make_unique<ControlServer>([this](const std::string& verb) {
    if (verb == "activate") {
      watcher_->activate();
    } else if (verb == "deactivate") {
      watcher_->deactivate();
    } else {
      return false;
    }
    return true;
  });
  // The socket comes first, so when it cannot be served the watcher is never started.
  if (!control_->listen(why) || !watcher_->start(why)) return false;
  if (config_.followSavedIdle || config_.followSavedLock) {
    settings_ = std::make_unique<SettingsWatch>(
        SavedTimes{config_.idleSeconds, config_.lockAfterSeconds}, config_.followSavedIdle,
        config_.followSavedLock, [this](const SavedTimes& times) { retime(times); });
  }
  return true;
}

void IdleSession::makeWatcher() {
  watcher_ = std::make_unique<IdleWatcher>(
      *source_, display_, [this] { return inhibitors_->inhibitedBy(); }, config_);
  // lost_ is read when the loss happens, so a watcher made by retime() reports to the same
  // callback.
  watcher_->onLost([this] {
    if (lost_) lost_();
  });
}

void IdleSession::retime(const SavedTimes& times) {
  std::string why;
  // Chosen before anything is given up: on failure the old source, watcher and times all stay in
  // use.
  std::unique_ptr<IdleSource> source = chooseIdleSource(&why);
  if (!source) {
    log::warning("idle: keeping the idle time of %u s: %s", config_.idleSeconds, why.c_str());
    return;
  }
  watcher_->deactivate();
  // Before source_ is replaced, as the old watcher holds a reference to that source.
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
  // A new watcher knows nothing of a lock that began earlier, so it is told before it starts.
  watcher_->sessionLocked(lock_->locked());
  // The old pair is gone by now, so a failed start is treated as a lost source.
  if (!watcher_->start(&why)) watcher_->vanished(why);
}

int runIdle(const WatcherConfig& config, SaverDisplay& display) {
  Loop run;
  run.loop = g_main_loop_new(nullptr, FALSE);
  int status = kExitSuccess;
  {
    // The block ends the session, taking the saver down, before the loop is freed and the signal
    // raised.
    IdleSession session(config, display);
    session.onLost([&run] { g_main_loop_quit(run.loop); });
    std::string why;
    if (!session.begin(&why)) {
      log::fault("%s", why.c_str());
      status = kExitFailure;
    } else {
      run.watcher = &session.watcher();
      const guint signals[] = {
          g_unix_signal_add(SIGTERM, onTerm, &run), g_unix_signal_add(SIGINT, onInt, &run),
          g_unix_signal_add(SIGHUP, onHup, &run), g_unix_signal_add(SIGUSR2, onShowNow, &run)};
      g_main_loop_run(run.loop);
      for (const guint id : signals) g_source_remove(id);
      if (session.watcher().lost()) {
        log::fault("%s", session.watcher().lost()->c_str());
        status = kExitFailure;
      }
    }
  }
  g_main_loop_unref(run.loop);
  if (run.stopSignal != 0) {
    // End by the signal itself, as the other saver hosts do.
    signal(run.stopSignal, SIG_DFL);
    // With the default action restored, SIGTERM ends the process here and the parent sees that
    // signal, not `status`.
    raise(run.stopSignal);
  }
  return status;
}

}  // namespace quorvane::idle
