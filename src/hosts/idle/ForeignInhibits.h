// The org.freedesktop.ScreenSaver inhibits sent to another owner of the name (KWin's screen
// locker on Plasma, xscreensaver-systemd): players and browsers send them there and nowhere else.
// A monitor connection to the session bus, as dbus-monitor opens, sees each Inhibit call, the
// cookie in the owner's reply, each UnInhibit, and the watches on the callers end theirs when
// they leave the bus. Inhibits sent before it started are not known.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "hosts/idle/Bus.h"

namespace quorvane::idle {

class ForeignInhibits {
 public:
  // `bus` is a connection to the session bus; `released` runs when the last inhibit ends.
  ForeignInhibits(GDBusConnection* bus, std::function<void()> released);
  ~ForeignInhibits();
  ForeignInhibits(const ForeignInhibits&) = delete;
  ForeignInhibits& operator=(const ForeignInhibits&) = delete;

  // One inhibit's application and reason and who has it, or empty when there is none.
  std::string inhibitor() const;
  std::size_t held() const { return inhibits_.size(); }
  // Whether the bus's calls to another owner are watched now.
  bool watching() const { return monitoring_; }

  // One message the monitor saw (from the main context).
  void take(GDBusMessage* message);
  struct Inbox;

 private:
  struct Inhibit {
    std::string sender;
    std::string application;
    std::string reason;
  };
  struct Pending {
    std::string application;
    std::string reason;
  };
  static void onOwner(GDBusConnection*, const gchar*, const gchar* owner, gpointer data);
  static void onNoOwner(GDBusConnection*, const gchar*, gpointer data);
  static void onCallerVanished(GDBusConnection*, const gchar* name, gpointer data);
  static void onConnected(GObject*, GAsyncResult* result, gpointer data);
  static void onMonitoring(GObject* source, GAsyncResult* result, gpointer data);
  void watchOwner(const std::string& owner);
  void cannotWatch(const std::string& why);
  void stopWatching();
  void called(GDBusMessage* message);
  void replied(GDBusMessage* message);
  void dropWhere(const std::function<bool(std::uint32_t, const Inhibit&)>& which);

  BusHandle bus_;
  std::function<void()> released_;
  guint ownerWatch_ = 0;
  std::string owner_;
  Handle<GCancellable, g_object_unref> cancel_;
  BusHandle monitor_;
  bool monitoring_ = false;
  guint filter_ = 0;
  std::shared_ptr<Inbox> inbox_;
  // Calls not yet answered, by caller and serial.
  std::map<std::pair<std::string, std::uint32_t>, Pending> pending_;
  std::map<std::uint32_t, Inhibit> inhibits_;
  std::map<std::string, guint> callerWatches_;
};

}  // namespace quorvane::idle
