#include "hosts/idle/IdleRun.h"

#include <glib-unix.h>
#include <signal.h>

#include "hosts/common/ExitStatus.h"
#include "hosts/idle/ControlSocket.h"
#include "hosts/idle/Inhibitors.h"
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

int runIdle(const WatcherConfig& config, SaverDisplay& display) {
  // A dead connection must not kill us in the middle of a write.
  signal(SIGPIPE, SIG_IGN);
  std::string why;
  std::unique_ptr<IdleSource> source = chooseIdleSource(&why);
  if (!source) {
    log::fault("%s", why.c_str());
    return kExitFailure;
  }
  NSLog("idle: watching through %s, %u s", source->name().c_str(), config.idleSeconds);

  Loop run;
  run.loop = g_main_loop_new(nullptr, FALSE);
  IdleWatcher* watcherRef = nullptr;
  Inhibitors inhibitors([&watcherRef] {
    if (watcherRef != nullptr) watcherRef->inhibitReleased();
  });
  IdleWatcher watcher(
      *source, display, [&inhibitors] { return inhibitors.inhibitedBy(); }, config);
  watcherRef = &watcher;
  run.watcher = &watcher;
  watcher.onLost([&run] { g_main_loop_quit(run.loop); });

  ControlServer control([&watcher](const std::string& verb) {
    if (verb == "activate") {
      watcher.activate();
    } else if (verb == "deactivate") {
      watcher.deactivate();
    } else {
      return false;
    }
    return true;
  });
  int status = kExitSuccess;
  if (!control.listen(&why) || !watcher.start(&why)) {
    log::fault("%s", why.c_str());
    status = kExitFailure;
  } else {
    const guint signals[] = {
        g_unix_signal_add(SIGTERM, onTerm, &run), g_unix_signal_add(SIGINT, onInt, &run),
        g_unix_signal_add(SIGHUP, onHup, &run), g_unix_signal_add(SIGUSR2, onShowNow, &run)};
    g_main_loop_run(run.loop);
    for (const guint id : signals) g_source_remove(id);
    if (watcher.lost()) {
      log::fault("%s", watcher.lost()->c_str());
      status = kExitFailure;
    }
  }
  watcher.deactivate();
  g_main_loop_unref(run.loop);
  if (run.stopSignal != 0) {
    // End by the signal itself, as the other saver hosts do.
    signal(run.stopSignal, SIG_DFL);
    raise(run.stopSignal);
  }
  return status;
}

}  // namespace quorvane::idle
