/*
 * Merges two reports of the session's lock, logind's on the system bus and GNOME's on the session
 * bus, into one state and tells a callback when it changes. The constructor subscribes to the
 * signals first and then reads the starting values with short blocking calls. After that the
 * signal handlers run from the main context, and each passes its own half to update() with the
 * other half as stored. A LockedHint announced without its value is fetched by an asynchronous
 * call, one at a time. The destructor cancels that call and ends the subscriptions, as they hold a
 * plain pointer to the object.
 */
#include "hosts/idle/SessionLock.h"

#include <unistd.h>

#include <cstring>

#include "platform/Log.h"

namespace quorvane::idle {
namespace {

// Bounds each blocking call, which holds its thread until the reply. They add up: sessionPath()
// makes up to four in a row, so a bus that answers nothing can cost about 4 s there.
constexpr int kCallTimeoutMs = 1000;
// How long a re-read of the lock hint may take before it is said in a line.
constexpr guint kRereadLimitSeconds = 5;
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kGnome = "org.gnome.ScreenSaver";
constexpr const char* kGnomePath = "/org/gnome/ScreenSaver";

// Any failure, whether an error, a timeout or a reply of another type than `reply`, comes back as
// null with its reason dropped. The flag keeps a mere question from starting the service. A
// non-null result belongs to the caller.
GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
               const char* method, GVariant* args, const GVariantType* reply) {
  return g_dbus_connection_call_sync(bus, name, path, interface, method, args, reply,
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
                                     nullptr);
}

// The object path in a one-path reply, or empty.
std::string takePath(GVariant* reply) {
  // Consumes the reply, so the result of call() can be passed straight in, null included.
  if (reply == nullptr) return {};
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  // "&o" lends a pointer into the reply, so the path is copied before the unref.
  std::string result = path;
  g_variant_unref(reply);
  return result;
}

// Returns the value unwrapped from its variant, or null when the call fails; the caller unrefs it.
GVariant* sessionProperty(GDBusConnection* bus, const std::string& path, const char* property) {
  GVariant* reply = call(bus, kLogind, path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kSessionInterface, property), G_VARIANT_TYPE("(v)"));
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  // "v" hands out a reference of its own, so the value outlives the reply freed next.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// This process's session: $XDG_SESSION_ID's, else the one this process is in, else logind's
// "auto" session (the user's graphical session, for a process started by the user's systemd
// manager, which is in no session). Signals come from the session's own path, not "auto"'s.
std::string sessionPath(GDBusConnection* bus) {
  auto byId = [&](const char* id) {
    return takePath(call(bus, kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         "GetSession", g_variant_new("(s)", id), G_VARIANT_TYPE("(o)")));
  };
  const char* id = g_getenv("XDG_SESSION_ID");
  // An empty variable counts as unset, and an id that logind does not know falls through to the
  // lookup by process.
  if (id != nullptr && id[0] != '\0') {
    const std::string path = byId(id);
    if (!path.empty()) return path;
  }
  std::string path = takePath(call(
      bus, kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSessionByPID",
      g_variant_new("(u)", static_cast<guint32>(getpid())), G_VARIANT_TYPE("(o)")));
  if (!path.empty()) return path;
  // Only the Id is read from "auto"; GetSession then turns it into the session's own path.
  GVariant* autoId = sessionProperty(bus, "/org/freedesktop/login1/session/auto", "Id");
  if (autoId == nullptr) return {};
  if (g_variant_is_of_type(autoId, G_VARIANT_TYPE_STRING))
    path = byId(g_variant_get_string(autoId, nullptr));
  g_variant_unref(autoId);
  return path;
}

// Null and values of another type read as false, so a hint that could not be read counts as
// unlocked. The value stays the caller's to unref.
bool boolean(GVariant* value) {
  return value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
         g_variant_get_boolean(value) != FALSE;
}

// Blocks for up to kCallTimeoutMs; a call that fails counts as not active.
bool gnomeGetActive(GDBusConnection* bus) {
  GVariant* reply =
      call(bus, kGnome, kGnomePath, kGnome, "GetActive", nullptr, G_VARIANT_TYPE("(b)"));
  if (reply == nullptr) return false;
  gboolean active = FALSE;
  g_variant_get(reply, "(b)", &active);
  g_variant_unref(reply);
  return active != FALSE;
}

}  // namespace

SessionLock::SessionLock(std::function<void(bool)> changed)
    : changed_(std::move(changed)), system_(systemBus()), session_(sessionBus(nullptr)) {
  watchLogind();
  if (session_) {
    // GNOME's shell may come after us, or be restarted: follow the name.
    gnomeSignal_ = g_dbus_connection_signal_subscribe(
        session_.get(), kGnome, kGnome, "ActiveChanged", kGnomePath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, onGnomeActiveChanged, this, nullptr);
    // The watch's callbacks come from the main context, so none of them runs before the
    // constructor is done.
    gnomeWatch_ =
        g_bus_watch_name_on_connection(session_.get(), kGnome, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       onGnomeAppeared, onGnomeVanished, this, nullptr);
    // The first answer now, not at the watch's first callback: the watcher asks at once.
    if (hasOwner(session_.get(), kGnome)) {
      // Set directly and not through update(), so `changed` does not run during construction; the
      // caller reads locked() for the starting state. The flag also makes the watch's first
      // onGnomeAppeared return without asking again.
      gnomePresent_ = true;
      gnomeActive_ = gnomeGetActive(session_.get());
    }
  }
}

SessionLock::~SessionLock() {
  // A cancelled call still gets its callback later, when this object is gone; onLockedHint returns
  // on it before using its data pointer. With no call under way the pointer is null, which GLib
  // accepts.
  g_cancellable_cancel(rereading_.get());
  if (gnomeWatch_ != 0) g_bus_unwatch_name(gnomeWatch_);
  if (gnomeSignal_ != 0) g_dbus_connection_signal_unsubscribe(session_.get(), gnomeSignal_);
  if (logindSignal_ != 0) g_dbus_connection_signal_unsubscribe(system_.get(), logindSignal_);
}

// Leaves sessionPath_ empty when there is no logind or no session to follow. watched() then leaves
// logind out, logindLocked_ stays false, and rereadLockedHint() has no signal to call it.
void SessionLock::watchLogind() {
  if (!system_ || !hasOwner(system_.get(), kLogind)) return;
  sessionPath_ = sessionPath(system_.get());
  if (sessionPath_.empty()) return;
  // Subscribed before the first read, so that a change in between is not missed.
  logindSignal_ = g_dbus_connection_signal_subscribe(
      system_.get(), kLogind, "org.freedesktop.DBus.Properties", "PropertiesChanged",
      sessionPath_.c_str(), kSessionInterface, G_DBUS_SIGNAL_FLAGS_NONE, onSessionProperties, this,
      nullptr);
  GVariant* hint = sessionProperty(system_.get(), sessionPath_, "LockedHint");
  logindLocked_ = boolean(hint);
  if (hint != nullptr) g_variant_unref(hint);
}

std::string SessionLock::watched() const {
  std::string what;
  if (!sessionPath_.empty()) what = "logind session " + sessionPath_;
  if (gnomePresent_) what += (what.empty() ? "" : ", ") + std::string(kGnome);
  return what;
}

// The one place where a change is reported. locked() is the OR of both halves, so only a change of
// the whole counts: GNOME's shield going up reports true, a LockedHint that follows reports
// nothing, the shield going down with the hint still set reports nothing, and the hint clearing
// reports false. Both halves are stored before the callback, so it sees the new state in locked().
void SessionLock::update(bool logindLocked, bool gnomeActive) {
  const bool was = locked();
  logindLocked_ = logindLocked;
  gnomeActive_ = gnomeActive;
  if (locked() != was && changed_) changed_(locked());
}

void SessionLock::onSessionProperties(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar*, GVariant* parameters, gpointer data) {
  auto* self = static_cast<SessionLock*>(data);
  // g_variant_get_child_value() and the format strings below need this exact shape; a signal of
  // another one is ignored.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  GVariant* changed = g_variant_get_child_value(parameters, 1);
  // The lookup gives null both when the key is missing and when its value is no boolean.
  GVariant* hint = g_variant_lookup_value(changed, "LockedHint", G_VARIANT_TYPE_BOOLEAN);
  g_variant_unref(changed);
  bool locked = self->logindLocked_;
  if (hint != nullptr) {
    locked = boolean(hint);
    g_variant_unref(hint);
  } else {
    // Said changed without its value: ask.
    const gchar** invalidated = nullptr;
    // "^a&s" allocates the array alone and borrows the strings from `parameters`, hence g_free and
    // not g_strfreev.
    g_variant_get_child(parameters, 2, "^a&s", &invalidated);
    bool asked = false;
    for (const gchar** name = invalidated; name != nullptr && *name != nullptr; ++name)
      asked = asked || std::strcmp(*name, "LockedHint") == 0;
    g_free(invalidated);
    if (asked) self->rereadLockedHint();
    // The stored state stands meanwhile; onLockedHint calls update() once the answer is in.
    return;
  }
  self->update(locked, self->gnomeActive_);
}

void SessionLock::rereadLockedHint() {
  // One question at a time: a storm of signals while logind is slow asks once more after.
  if (rereading_) {
    rereadAgain_ = true;
    return;
  }
  // The cancellable doubles as the mark of a call under way: it is set here and cleared in
  // onLockedHint.
  rereading_.reset(g_cancellable_new());
  g_dbus_connection_call(system_.get(), kLogind, sessionPath_.c_str(),
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kSessionInterface, "LockedHint"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         kRereadLimitSeconds * 1000, rereading_.get(), onLockedHint, this);
}

void SessionLock::onLockedHint(GObject* bus, GAsyncResult* result, gpointer data) {
  GVariant* reply = nullptr;
  std::string error;
  // The destructor's cancel can bring this callback after the object is gone, so `data` is used
  // only past this check.
  if (!finishCall(bus, result, &reply, &error)) return;
  auto* self = static_cast<SessionLock*>(data);
  // Cleared first, or the rereadLockedHint() at the end would take this finished call for one
  // still running.
  self->rereading_.reset();
  if (reply == nullptr) {
    // Slow is not unlocked: what was last said stands until an answer comes.
    if (!self->toldSlow_) {
      log::warning("idle: logind did not say the session's LockedHint within %u s; it stays %s",
                   kRereadLimitSeconds, self->logindLocked_ ? "locked" : "unlocked");
    }
    // Failures in a row give one warning; the next answer clears the flag, so a later failure is
    // told again.
    self->toldSlow_ = true;
  } else {
    self->toldSlow_ = false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    const bool locked = boolean(value);
    g_variant_unref(value);
    self->update(locked, self->gnomeActive_);
  }
  // The answer just handled may have been read before the latest signal, so one more question is
  // needed. Three signals during one call still lead to a single further call, as they all set the
  // same flag.
  if (self->rereadAgain_) {
    self->rereadAgain_ = false;
    self->rereadLockedHint();
  }
}

void SessionLock::onGnomeActiveChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar*, GVariant* parameters, gpointer data) {
  auto* self = static_cast<SessionLock*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean active = FALSE;
  g_variant_get(parameters, "(b)", &active);
  self->update(self->logindLocked_, active != FALSE);
}

// Runs when the shell takes the name after the start or again after a restart. Its state is asked
// for, since ActiveChanged tells only of changes; that call blocks the main context for up to
// kCallTimeoutMs.
void SessionLock::onGnomeAppeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
  auto* self = static_cast<SessionLock*>(data);
  if (self->gnomePresent_) return;  // read when we started
  self->gnomePresent_ = true;
  self->update(self->logindLocked_, gnomeGetActive(bus));
}

// The watch also calls this at the start when nobody owns the name; both flags are false then, so
// update() reports nothing.
void SessionLock::onGnomeVanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<SessionLock*>(data);
  // A shell that went can hold nothing on screen.
  self->gnomePresent_ = false;
  // Without this, a shell that died with its shield up would leave the session locked here until
  // it came back. Logind's half is kept, so a set LockedHint still counts.
  self->update(self->logindLocked_, false);
}

}  // namespace quorvane::idle
