// org.freedesktop.ScreenSaver on the session bus, for sessions where no one else answers it (a
// plain X11 window manager): browsers and video players call Inhibit(app, reason) while they
// play and UnInhibit(cookie) after. An inhibit ends with UnInhibit or when its caller leaves
// the bus, so a player that crashes does not keep the saver away for good.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <map>
#include <string>

#include "hosts/idle/Bus.h"

namespace quorvane::idle {

class ScreenSaverService {
 public:
  // `released` runs when the last inhibit ends.
  ScreenSaverService(GDBusConnection* bus, std::function<void()> released);
  ~ScreenSaverService();
  ScreenSaverService(const ScreenSaverService&) = delete;
  ScreenSaverService& operator=(const ScreenSaverService&) = delete;

  // Whether it holds the name (someone else may have it, or take it first).
  bool serving() const { return serving_; }
  // One inhibit's application and reason, or empty when there is none.
  std::string inhibitor() const;

 private:
  struct Inhibit {
    std::string sender;
    std::string application;
    std::string reason;
  };
  static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer data);
  static void onAcquired(GDBusConnection*, const gchar*, gpointer data);
  static void onLost(GDBusConnection*, const gchar*, gpointer data);
  static void onCallerVanished(GDBusConnection*, const gchar* name, gpointer data);
  void drop(const std::map<std::uint32_t, Inhibit>::iterator& it);

  BusHandle bus_;
  std::function<void()> released_;
  std::vector<guint> objects_;
  guint owner_ = 0;
  bool serving_ = false;
  std::uint32_t nextCookie_ = 1;
  std::map<std::uint32_t, Inhibit> inhibits_;
  std::map<std::string, guint> callerWatches_;
};

}  // namespace quorvane::idle
