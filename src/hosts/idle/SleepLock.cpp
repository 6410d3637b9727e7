/*
 * Runs the lock command on logind's PrepareForSleep and holds a file descriptor from logind that
 * delays the sleep while it is open. The descriptor is asked for asynchronously when logind
 * appears on the bus and again on the signal that the sleep is over. Two things lead to letGo(),
 * which closes it: the callback given to the lock command and a timer that limits the wait.
 * Without a system bus nothing is subscribed and the object stays idle.
 */
#include "hosts/idle/SleepLock.h"

#include <gio/gunixfdlist.h>

#include "platform/Log.h"

namespace quorvane::idle {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
// How long the sleep waits for a lock command that does not end (a locker that stays in the
// foreground): logind's own longest delay is 5 s by default.
constexpr guint kDelayLimitSeconds = 4;

}  // namespace

SleepLock::SleepLock(std::vector<std::string> lockCommand)
    : system_(systemBus()), lock_(std::move(lockCommand)) {
  if (!system_) {
    log::warning("idle: no system bus, so no lock before sleep");
    return;
  }
  subscription_ = g_dbus_connection_signal_subscribe(
      system_.get(), kLogind, kManager, "PrepareForSleep", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      onPrepareForSleep, this, nullptr);
  // The watch reports an owner that is already there too, so the first delay is taken through
  // onLogindAppeared and needs no call here.
  watch_ = g_bus_watch_name_on_connection(system_.get(), kLogind, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          onLogindAppeared, onLogindVanished, this, nullptr);
}

SleepLock::~SleepLock() {
  // onInhibit still runs after the cancel, but then leaves without touching this object.
  g_cancellable_cancel(taking_.get());
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(system_.get(), subscription_);
}

void SleepLock::onLogindAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  static_cast<SleepLock*>(data)->takeDelay();
}

void SleepLock::onLogindVanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<SleepLock*>(data);
  if (!self->told_) log::warning("idle: no logind on the system bus, so no lock before sleep");
  // Never cleared, so the line is logged once however often logind goes.
  self->told_ = true;
}

void SleepLock::takeDelay() {
  // Does nothing while a delay is held or asked for, so the appearing of logind and a resume can
  // both call it.
  if (delay_ || taking_) return;
  taking_.reset(g_cancellable_new());
  // The reply carries the descriptor beside the message, which takes the fd-list form of the call.
  // G_MAXINT means no timeout for GDBus.
  g_dbus_connection_call_with_unix_fd_list(
      system_.get(), kLogind, kPath, kManager, "Inhibit",
      g_variant_new("(ssss)", "sleep", "Quorvane", "Locking the screen before sleep", "delay"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, nullptr, taking_.get(),
      onInhibit, this);
}

void SleepLock::onInhibit(GObject* bus, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* reply =
      g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(bus), &fds, result, &error);
  if (reply == nullptr) {
    // Cancelled means that the destructor ran, so `data` may point to freed memory and is left
    // alone.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (!cancelled) {
      auto* self = static_cast<SleepLock*>(data);
      self->taking_.reset();
      log::warning("idle: logind gave no sleep delay (%s); the lock may come after the sleep",
                   error->message);
    }
    g_error_free(error);
    return;
  }
  auto* self = static_cast<SleepLock*>(data);
  self->taking_.reset();
  // "h" is an index into the fd list and not a descriptor: 0 means the list's first entry.
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  if (fds != nullptr) {
    // g_unix_fd_list_get() returns a duplicate, which delay_ keeps after the list and its own copy
    // are freed.
    self->delay_.reset(g_unix_fd_list_get(fds, index, nullptr));
    g_object_unref(fds);
  }
}

void SleepLock::onPrepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar*, GVariant* parameters, gpointer data) {
  auto* self = static_cast<SleepLock*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean sleeping = FALSE;
  g_variant_get(parameters, "(b)", &sleeping);
  if (!sleeping) {
    // Awake again: the next sleep waits for the lock too.
    self->takeDelay();
    return;
  }
  NSLog("idle: locking before sleep");
  self->lock_.run([self] { self->letGo(); });
  // Looked at after run(): if its callback has let go by then, delay_ is empty and no timer is
  // needed. The lock command itself runs with or without a delay.
  if (self->delay_ && !self->limit_) {
    self->limit_ = g_timeout_add_seconds(
        kDelayLimitSeconds,
        [](gpointer data) {
          auto* self = static_cast<SleepLock*>(data);
          // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; otherwise
          // the reset in letGo() would remove it as well.
          self->limit_.release();
          NSLog("idle: the lock command has not ended within %u s; the sleep goes on",
                kDelayLimitSeconds);
          self->letGo();
          return G_SOURCE_REMOVE;
        },
        self);
  }
}

void SleepLock::letGo() {
  limit_.reset();
  delay_.reset();
}

}  // namespace quorvane::idle
