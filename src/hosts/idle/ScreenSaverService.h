// org.freedesktop.ScreenSaver on the session bus, for sessions where no one else answers it (a
// plain X11 window manager): browsers and video players call Inhibit(app, reason) while they
// play and UnInhibit(cookie) after. An inhibit ends with UnInhibit or when its caller leaves
// the bus, so a player that crashes does not keep the saver away for good. A desktop service
// started later may take the name: it then serves the inhibits, and this one lets go of its own.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hosts/idle/Bus.h"
#include "hosts/idle/InhibitTable.h"

namespace quorvane::idle {

class ScreenSaverService {
 public:
  // `released` runs when the last inhibit ends.
  ScreenSaverService(GDBusConnection* bus, std::function<void()> released,
                     InhibitTable::Limits limits = {});
  ~ScreenSaverService();
  ScreenSaverService(const ScreenSaverService&) = delete;
  ScreenSaverService& operator=(const ScreenSaverService&) = delete;

  // Whether it holds the name (someone else may have it, or take it first).
  bool serving() const { return serving_; }
  // One inhibit's application and reason, or empty when there is none.
  std::string inhibitor() const;
  std::size_t held() const { return table_.size(); }
  // Where the cookie counter stands (it wraps after 2^32 inhibits).
  void setNextCookie(std::uint32_t cookie) { table_.setNextCookie(cookie); }

 private:
  static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer data);
  static void onRequested(GObject* bus, GAsyncResult* result, gpointer data);
  static void onNameLost(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant*, gpointer data);
  static void onCallerVanished(GDBusConnection*, const gchar* name, gpointer data);
  void inhibit(const std::string& caller, GVariant* parameters, GDBusMethodInvocation* invocation);
  // After `caller`'s inhibits changed: its name watch, and the release when none is left.
  void forgetIfDone(const std::string& caller);
  void stepAside();

  BusHandle bus_;
  std::function<void()> released_;
  std::vector<guint> objects_;
  guint lostSignal_ = 0;
  Handle<GCancellable, g_object_unref> requesting_;
  bool serving_ = false;
  InhibitTable table_;
  std::unordered_map<std::string, guint> callerWatches_;
  std::unordered_set<std::string> toldFull_;  // callers told of their cap, once while on the bus
  bool toldTableFull_ = false;
};

}  // namespace quorvane::idle
