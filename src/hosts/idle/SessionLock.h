// Whether the session is locked by a locker that covers the screen, as the session reports it:
// logind's LockedHint on the session's object (lockers that tell logind set it: GNOME's, KDE's)
// and GNOME's org.gnome.ScreenSaver Active (its shield is up). A saver under such a locker
// draws for nobody. Where neither is offered it says "unlocked" for good: a locker that tells
// no one (swaylock on its own) leaves the saver as it is.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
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
  // Tells logind whether the user is idle (the session's IdleHint, for logind's IdleAction), as
  // soon as the session is known.
  void setIdleHint(bool idle);

 private:
  // Each found without waiting: the session's path from logind, then its LockedHint; GNOME's
  // Active once its name appears. One line names each source of the lock as it is found.
  void findSession(int step);
  void watchSession(const std::string& path);
  void sendIdleHint();
  void update(bool logindLocked, bool gnomeActive);
  void rereadLockedHint();
  static void onLogindAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data);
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
  guint logindWatch_ = 0;
  guint gnomeSignal_ = 0;
  guint gnomeWatch_ = 0;
  std::optional<bool> idleHint_;  // what logind should be told, once the session is known
  std::optional<bool> idleHintSent_;
  bool toldIdleHint_ = false;
  // Last: cancelled first, before what their answers would touch.
  BusCall finding_;
  BusCall reading_;
  BusCall hinting_;
  BusCall gnomeReading_;
};

}  // namespace quorvane::idle
