#include "hosts/idle/SettingsWatch.h"

#include "hosts/common/IdleValues.h"
#include "platform/Log.h"
#include "platform/ScreenSaverDefaults.h"

namespace quorvane::idle {
namespace {

// A save is a new file renamed over the old, which the monitor may report as several events:
// one read once they have stopped.
constexpr guint kSettleMs = 100;

}  // namespace

SettingsWatch::SettingsWatch(SavedTimes current, bool followIdle, bool followLock, Changed changed)
    : current_(current),
      followIdle_(followIdle),
      followLock_(followLock),
      changed_(std::move(changed)) {
  const std::optional<std::string> path = ScreenSaverDefaults::settingsFilePath();
  if (!path || (!followIdle_ && !followLock_)) return;
  Handle<GFile, g_object_unref> file(g_file_new_for_path(path->c_str()));
  GError* error = nullptr;
  // Watching the file's name, not its inode: a file that does not exist yet is reported when
  // made, and one renamed over it as a change.
  monitor_.reset(g_file_monitor_file(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, &error));
  if (!monitor_) {
    NSLog("idle: not following %s: %s", path->c_str(), error != nullptr ? error->message : "?");
    if (error != nullptr) g_error_free(error);
    return;
  }
  g_signal_connect(monitor_.get(), "changed", G_CALLBACK(onFileEvent), this);
}

SettingsWatch::~SettingsWatch() {
  if (settle_ != 0) g_source_remove(settle_);
  if (monitor_) g_signal_handlers_disconnect_by_data(monitor_.get(), this);
}

void SettingsWatch::onFileEvent(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer self) {
  auto* watch = static_cast<SettingsWatch*>(self);
  if (watch->settle_ != 0) g_source_remove(watch->settle_);
  watch->settle_ = g_timeout_add(kSettleMs, onSettled, watch);
}

gboolean SettingsWatch::onSettled(gpointer self) {
  auto* watch = static_cast<SettingsWatch*>(self);
  watch->settle_ = 0;
  watch->reread();
  return G_SOURCE_REMOVE;
}

void SettingsWatch::reread() {
  SavedTimes saved = current_;
  if (followIdle_) saved.idleSeconds = savedIdleSeconds();
  if (followLock_) saved.lockAfterSeconds = savedLockAfter();
  if (saved == current_) return;
  current_ = saved;
  changed_(saved);
}

}  // namespace quorvane::idle
