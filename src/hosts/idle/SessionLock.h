// Whether the session is locked by a locker that covers the screen, as the session reports it:
// logind's LockedHint on the session's object (lockers that tell logind set it: GNOME's, KDE's)
// and GNOME's org.gnome.ScreenSaver Active (its shield is up). A saver under such a locker
// draws for nobody. Where neither is offered it says "unlocked" for good: a locker that tells
// no one (swaylock on its own) leaves the saver as it is.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "hosts/idle/Bus.h"

namespace quorvane::idle {

class SessionLock {
 public:
  // `changed` runs, from the default main context, each time locked() changes.
  explicit SessionLock(std::function<void(bool locked)> changed);
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  bool locked() const { return logindLocked_ || gnomeActive_; }
  // What reports the lock, for the log ("logind session /org/freedesktop/login1/session/_32,
  // org.gnome.ScreenSaver"), or empty when nothing does.
  std::string watched() const;

 private:
  void watchLogind();
  void update(bool logindLocked, bool gnomeActive);
  // Asks logind for LockedHint without waiting; the answer comes to onLockedHint.
  void rereadLockedHint();
  static void onLockedHint(GObject* bus, GAsyncResult* result, gpointer data);
  static void onSessionProperties(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar*, GVariant* parameters, gpointer data);
  static void onGnomeActiveChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar*, GVariant* parameters, gpointer data);
  static void onGnomeAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data);
  static void onGnomeVanished(GDBusConnection*, const gchar*, gpointer data);

  std::function<void(bool)> changed_;
  BusHandle system_;
  BusHandle session_;
  std::string sessionPath_;
  bool logindLocked_ = false;
  bool gnomeActive_ = false;
  bool gnomePresent_ = false;
  guint logindSignal_ = 0;
  guint gnomeSignal_ = 0;
  guint gnomeWatch_ = 0;
  Handle<GCancellable, g_object_unref> rereading_;
  bool rereadAgain_ = false;
  bool toldSlow_ = false;
};

}  // namespace quorvane::idle
