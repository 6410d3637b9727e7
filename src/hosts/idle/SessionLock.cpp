#include "hosts/idle/SessionLock.h"

#include <unistd.h>

#include <cstring>

#include "platform/Log.h"

namespace quorvane::idle {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kAutoSession = "/org/freedesktop/login1/session/auto";
constexpr const char* kGnome = "org.gnome.ScreenSaver";
constexpr const char* kGnomePath = "/org/gnome/ScreenSaver";

// The object path in a one-path reply, or empty.
std::string takePath(GVariant* reply) {
  if (reply == nullptr) return {};
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  return path;
}

bool boolean(GVariant* value) {
  return value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
         g_variant_get_boolean(value) != FALSE;
}

}  // namespace

SessionLock::SessionLock(std::function<void(bool)> changed)
    : changed_(std::move(changed)),
      system_(systemBus()),
      session_(sessionBus(nullptr)),
      finding_("logind"),
      reading_(
          "logind",
          [this] { return std::string("it stays ") + (logindLocked_ ? "locked" : "unlocked"); }),
      hinting_("logind"),
      gnomeReading_(kGnome, [this] {
        return std::string("it stays ") + (gnomeActive_ ? "active" : "inactive");
      }) {
  if (system_) {
    logindWatch_ =
        g_bus_watch_name_on_connection(system_.get(), kLogind, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       onLogindAppeared, nullptr, this, nullptr);
  }
  if (session_) {
    // GNOME's shell may come after us, or be restarted: follow the name.
    gnomeSignal_ = g_dbus_connection_signal_subscribe(
        session_.get(), kGnome, kGnome, "ActiveChanged", kGnomePath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, onGnomeActiveChanged, this, nullptr);
    gnomeWatch_ =
        g_bus_watch_name_on_connection(session_.get(), kGnome, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       onGnomeAppeared, onGnomeVanished, this, nullptr);
  }
}

SessionLock::~SessionLock() {
  if (gnomeWatch_ != 0) g_bus_unwatch_name(gnomeWatch_);
  if (logindWatch_ != 0) g_bus_unwatch_name(logindWatch_);
  if (gnomeSignal_ != 0) g_dbus_connection_signal_unsubscribe(session_.get(), gnomeSignal_);
  if (logindSignal_ != 0) g_dbus_connection_signal_unsubscribe(system_.get(), logindSignal_);
}

void SessionLock::onLogindAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* self = static_cast<SessionLock*>(data);
  if (self->sessionPath_.empty() && !self->finding_.asking()) self->findSession(0);
}

// This process's session: $XDG_SESSION_ID's (step 0), else the one this process is in (1),
// else logind's "auto" session (2, 3: the user's graphical session, for a process started by
// the user's systemd manager, which is in no session). Signals come from the session's own
// path, not "auto"'s.
void SessionLock::findSession(int step) {
  GDBusConnection* bus = system_.get();
  auto next = [this, step](GVariant* reply, const std::string&) {
    const std::string path = takePath(reply);
    if (!path.empty()) return watchSession(path);
    if (step < 2) findSession(step + 1);
  };
  const char* id = g_getenv("XDG_SESSION_ID");
  switch (step) {
    case 0:
      if (id == nullptr || id[0] == '\0') return findSession(1);
      finding_.ask(bus, kLogind, kManagerPath, kManagerInterface, "GetSession",
                   g_variant_new("(s)", id), G_VARIANT_TYPE("(o)"), next);
      return;
    case 1:
      finding_.ask(bus, kLogind, kManagerPath, kManagerInterface, "GetSessionByPID",
                   g_variant_new("(u)", static_cast<guint32>(getpid())), G_VARIANT_TYPE("(o)"),
                   next);
      return;
    default:
      finding_.get(
          bus, kLogind, kAutoSession, kSessionInterface, "Id",
          [this, bus](GVariant* value, const std::string&) {
            if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return;
            finding_.ask(bus, kLogind, kManagerPath, kManagerInterface, "GetSession",
                         g_variant_new("(s)", g_variant_get_string(value, nullptr)),
                         G_VARIANT_TYPE("(o)"), [this](GVariant* reply, const std::string&) {
                           const std::string path = takePath(reply);
                           if (!path.empty()) watchSession(path);
                         });
          },
          "the auto session's Id");
  }
}

void SessionLock::watchSession(const std::string& path) {
  sessionPath_ = path;
  NSLog("idle: the session's lock from logind session %s", path.c_str());
  // Subscribed before the first read, so that a change in between is not missed.
  logindSignal_ = g_dbus_connection_signal_subscribe(
      system_.get(), kLogind, "org.freedesktop.DBus.Properties", "PropertiesChanged",
      sessionPath_.c_str(), kSessionInterface, G_DBUS_SIGNAL_FLAGS_NONE, onSessionProperties, this,
      nullptr);
  rereadLockedHint();
  sendIdleHint();
}

void SessionLock::setIdleHint(bool idle) {
  idleHint_ = idle;
  sendIdleHint();
}

void SessionLock::sendIdleHint() {
  if (sessionPath_.empty() || !idleHint_ || idleHint_ == idleHintSent_) return;
  idleHintSent_ = idleHint_;
  hinting_.ask(
      system_.get(), kLogind, sessionPath_.c_str(), kSessionInterface, "SetIdleHint",
      g_variant_new("(b)", *idleHint_ ? TRUE : FALSE), nullptr,
      [this](GVariant* reply, const std::string& error) {
        // Refused (another user's session, a logind without it): said once, not retried.
        if (reply == nullptr && !toldIdleHint_)
          log::warning("idle: logind refused the session's idle hint: %s", error.c_str());
        toldIdleHint_ = toldIdleHint_ || reply == nullptr;
      },
      "SetIdleHint");
}

void SessionLock::update(bool logindLocked, bool gnomeActive) {
  const bool was = locked();
  logindLocked_ = logindLocked;
  gnomeActive_ = gnomeActive;
  if (locked() != was && changed_) changed_(locked());
}

void SessionLock::onSessionProperties(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar*, GVariant* parameters, gpointer data) {
  auto* self = static_cast<SessionLock*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  GVariant* changed = g_variant_get_child_value(parameters, 1);
  GVariant* hint = g_variant_lookup_value(changed, "LockedHint", G_VARIANT_TYPE_BOOLEAN);
  g_variant_unref(changed);
  bool locked = self->logindLocked_;
  if (hint != nullptr) {
    locked = boolean(hint);
    g_variant_unref(hint);
  } else {
    // Said changed without its value: ask.
    const gchar** invalidated = nullptr;
    g_variant_get_child(parameters, 2, "^a&s", &invalidated);
    bool asked = false;
    for (const gchar** name = invalidated; name != nullptr && *name != nullptr; ++name)
      asked = asked || std::strcmp(*name, "LockedHint") == 0;
    g_free(invalidated);
    if (asked) self->rereadLockedHint();
    return;
  }
  self->update(locked, self->gnomeActive_);
}

void SessionLock::rereadLockedHint() {
  // Slow is not unlocked: what was last said stands until an answer comes.
  reading_.get(
      system_.get(), kLogind, sessionPath_.c_str(), kSessionInterface, "LockedHint",
      [this](GVariant* value, const std::string&) {
        if (value != nullptr) update(boolean(value), gnomeActive_);
      },
      "the session's LockedHint");
}

void SessionLock::onGnomeActiveChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar*, GVariant* parameters, gpointer data) {
  auto* self = static_cast<SessionLock*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean active = FALSE;
  g_variant_get(parameters, "(b)", &active);
  self->update(self->logindLocked_, active != FALSE);
}

void SessionLock::onGnomeAppeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
  auto* self = static_cast<SessionLock*>(data);
  if (self->gnomePresent_) return;
  self->gnomePresent_ = true;
  NSLog("idle: the session's lock from %s", kGnome);
  self->gnomeReading_.ask(bus, kGnome, kGnomePath, kGnome, "GetActive", nullptr,
                          G_VARIANT_TYPE("(b)"), [self](GVariant* reply, const std::string&) {
                            if (reply == nullptr || !self->gnomePresent_) return;
                            gboolean active = FALSE;
                            g_variant_get(reply, "(b)", &active);
                            self->update(self->logindLocked_, active != FALSE);
                          });
}

void SessionLock::onGnomeVanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<SessionLock*>(data);
  // A shell that went can hold nothing on screen.
  self->gnomePresent_ = false;
  self->update(self->logindLocked_, false);
}

}  // namespace quorvane::idle
