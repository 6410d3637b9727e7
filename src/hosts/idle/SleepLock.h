// --lock-before-sleep: the lock command runs when logind announces a suspend or hibernation
// (PrepareForSleep(true)), and the sleep waits for it through a delay inhibitor taken at start
// and again after each resume, let go once the command has run or after a few seconds, as
// xss-lock and swayidle's before-sleep do.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hosts/idle/Bus.h"
#include "hosts/idle/LockCommand.h"
#include "hosts/idle/SourceId.h"
#include "platform/FileDescriptor.h"

namespace quorvane::idle {

class SleepLock {
 public:
  explicit SleepLock(std::vector<std::string> lockCommand);
  ~SleepLock();
  SleepLock(const SleepLock&) = delete;
  SleepLock& operator=(const SleepLock&) = delete;

 private:
  void takeDelay();
  void letGo();
  static void onPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar*, GVariant* parameters, gpointer data);
  static void onInhibit(GObject* bus, GAsyncResult* result, gpointer data);
  static void onLogindAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data);
  static void onLogindVanished(GDBusConnection*, const gchar*, gpointer data);

  BusHandle system_;
  LockCommand lock_;
  FileDescriptor delay_;  // the inhibitor's: the sleep waits while it is open
  guint subscription_ = 0;
  guint watch_ = 0;
  bool told_ = false;
  SourceId limit_;
  Handle<GCancellable, g_object_unref> taking_;
};

}  // namespace quorvane::idle
