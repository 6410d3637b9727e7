// Follows the settings file while `quorvane --idle` runs: quorvane-settings saves the idle time
// and the lock delay as they change, and a running watcher takes them without a restart. Only
// the values the command line left to the file are followed.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/Handle.h"

namespace quorvane::idle {

struct SavedTimes {
  std::uint32_t idleSeconds = 0;
  std::optional<std::uint32_t> lockAfterSeconds;  // none: no locking
  bool operator==(const SavedTimes&) const = default;
};

class SettingsWatch {
 public:
  using Changed = std::function<void(const SavedTimes&)>;
  // `current` is what the watcher runs with; `changed` runs, in the default main context, each
  // time the file's values differ from the last ones reported (or from `current`).
  SettingsWatch(SavedTimes current, bool followIdle, bool followLock, Changed changed);
  ~SettingsWatch();
  SettingsWatch(const SettingsWatch&) = delete;
  SettingsWatch& operator=(const SettingsWatch&) = delete;

 private:
  static void onFileEvent(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer self);
  static gboolean onSettled(gpointer self);
  void reread();

  SavedTimes current_;
  bool followIdle_;
  bool followLock_;
  Changed changed_;
  Handle<GFileMonitor, g_object_unref> monitor_;
  guint settle_ = 0;
};

}  // namespace quorvane::idle
