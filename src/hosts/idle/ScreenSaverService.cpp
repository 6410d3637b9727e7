/*
 * Serves Inhibit and UnInhibit on the session bus and keeps what callers hold in table_. The
 * constructor exports the objects and asks for the name; onRequested() learns whether it was
 * granted, and onNameLost() gives everything up when another service takes it. Calls come in
 * through onCall(). A caller with an inhibit is watched on the bus, so that its inhibits end when
 * it leaves without ending them. released_ runs when the last inhibit of all callers has gone.
 */
#include "hosts/idle/ScreenSaverService.h"

#include "platform/Log.h"

namespace quorvane::idle {
namespace {

constexpr const char* kName = "org.freedesktop.ScreenSaver";
// GDBus checks calls against this description before onCall() sees them, so the argument types
// there need no test, and what is not Inhibit is UnInhibit. A method added here needs its own
// branch in onCall().
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.ScreenSaver'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='UnInhibit'><arg type='u' direction='in'/></method>"
    "</interface></node>";
// RequestName's flags and answers.
constexpr std::uint32_t kAllowReplacement = 1;
constexpr std::uint32_t kDoNotQueue = 4;
constexpr std::uint32_t kPrimaryOwner = 1;
constexpr std::uint32_t kAlreadyOwner = 4;

}  // namespace

// The order matters: the objects are exported before the name is asked for, so whoever reaches the
// name finds them, and NameLost is subscribed to first, so a loss right after the grant is heard.
ScreenSaverService::ScreenSaverService(GDBusConnection* bus, std::function<void()> released,
                                       InhibitTable::Limits limits)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), released_(std::move(released)), table_(limits) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
  // Callers use either path: freedesktop's and KDE's older one.
  for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
    const guint id = g_dbus_connection_register_object(bus, path, node->interfaces[0], &vtable,
                                                       this, nullptr, nullptr);
    // 0 means the registration failed, and there is then nothing to unregister later.
    if (id != 0) objects_.push_back(id);
  }
  // Each registration holds its own reference to the interface description, so the node may go.
  g_dbus_node_info_unref(node);
  // Never take the name from the desktop's own service, never wait in line for it, and let one
  // that starts later take it. Asked for here rather than through g_bus_own_name, which warns
  // when it lets go of a name that was taken from it.
  lostSignal_ = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameLost", "/org/freedesktop/DBus",
      kName, G_DBUS_SIGNAL_FLAGS_NONE, onNameLost, this, nullptr);
  requesting_.reset(g_cancellable_new());
  g_dbus_connection_call(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kName, kAllowReplacement | kDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, requesting_.get(), onRequested, this);
}

ScreenSaverService::~ScreenSaverService() {
  // The request may still be under way, and its callback carries `this`.
  g_cancellable_cancel(requesting_.get());
  g_dbus_connection_signal_unsubscribe(bus_.get(), lostSignal_);
  if (serving_) {
    g_dbus_connection_call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", kName),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    // Written out now, not at the exit: a watcher that starts next asks for the name after it.
    g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
  }
  for (const guint id : objects_) g_dbus_connection_unregister_object(bus_.get(), id);
  for (const auto& [name, watch] : callerWatches_) g_bus_unwatch_name(watch);
}

// The text reads "application (reason)", as in "Player (film)". Inhibitors takes an empty result
// as no inhibit; one whose two texts are empty still gives " ()" and so counts.
std::string ScreenSaverService::inhibitor() const {
  const InhibitTable::Inhibit* any = table_.any();
  if (any == nullptr) return {};
  return any->application + " (" + any->reason + ")";
}

void ScreenSaverService::onRequested(GObject* bus, GAsyncResult* result, gpointer data) {
  GVariant* reply = nullptr;
  std::string error;
  // GLib runs this callback even after the destructor has cancelled the call, so `data` must not
  // be touched before this check has passed.
  if (!finishCall(bus, result, &reply, &error)) return;
  if (reply == nullptr) {
    NSLog("idle: cannot ask for %s: %s", kName, error.c_str());
    return;
  }
  std::uint32_t answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  auto* self = static_cast<ScreenSaverService*>(data);
  // After any other answer serving_ stays false: NameLost is then ignored and the destructor
  // releases no name.
  if (answer == kPrimaryOwner || answer == kAlreadyOwner) {
    self->serving_ = true;
    NSLog("idle: serving %s for inhibits", kName);
  } else {
    NSLog("idle: %s has another owner; its inhibits are theirs", kName);
  }
}

void ScreenSaverService::onNameLost(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar*, GVariant*, gpointer data) {
  auto* self = static_cast<ScreenSaverService*>(data);
  if (!self->serving_) return;
  // Cleared so that the destructor does not release a name that is no longer ours.
  self->serving_ = false;
  self->stepAside();
}

void ScreenSaverService::stepAside() {
  log::warning("idle: another service took %s; its inhibits are theirs now", kName);
  // Callers now reach the new owner, and would never end the inhibits they held here.
  const bool held = !table_.empty();
  table_.clear();
  for (const auto& [name, watch] : callerWatches_) g_bus_unwatch_name(watch);
  callerWatches_.clear();
  toldFull_.clear();
  // Run only if inhibits were dropped, and last, so that a callback asking inhibitor() finds the
  // table empty.
  if (held && released_) released_();
}

void ScreenSaverService::onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                const gchar* method, GVariant* parameters,
                                GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<ScreenSaverService*>(data);
  // A message without a sender is filed under the empty name, for which inhibit() sets no watch.
  const std::string caller = sender != nullptr ? sender : "";
  if (g_strcmp0(method, "Inhibit") == 0) {
    self->inhibit(caller, parameters, invocation);
    return;
  }
  std::uint32_t cookie = 0;
  g_variant_get(parameters, "(u)", &cookie);
  // Only the caller that holds an inhibit may end it.
  if (!self->table_.remove(caller, cookie)) {
    // Every path answers the invocation once; the return functions take it over, so it must not be
    // used after them.
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                               "no such inhibit of this caller");
    return;
  }
  self->forgetIfDone(caller);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void ScreenSaverService::inhibit(const std::string& caller, GVariant* parameters,
                                 GDBusMethodInvocation* invocation) {
  const gchar* application = nullptr;
  const gchar* reason = nullptr;
  // "&s" lends the strings out of `parameters`, so they are valid only as long as it is; the table
  // keeps std::string copies.
  g_variant_get(parameters, "(&s&s)", &application, &reason);
  const InhibitTable::Added added = table_.add(caller, application, reason);
  if (!added.cookie) {
    const InhibitTable::Limits& limits = table_.limits();
    if (added.refusal == InhibitTable::Refusal::TableFull) {
      // Said once: many callers at the edge would otherwise say it at every call.
      if (!toldTableFull_) {
        log::warning("idle: %zu inhibits are held, the most this service keeps; refusing more",
                     limits.total);
      }
      // insert() reports true only the first time, so a caller over its cap is logged once until
      // it leaves or the name is lost.
      toldTableFull_ = true;
    } else if (toldFull_.insert(caller).second) {
      log::warning("idle: %s holds %zu inhibits, the most one caller may; refusing more",
                   caller.c_str(), limits.perCaller);
    }
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.LimitsExceeded", "too many inhibits");
    return;
  }
  // One watch serves all inhibits of a caller; setting a second would overwrite the first one's
  // id, which could then not be unwatched. If the caller has already left, GLib reports it as
  // vanished and the inhibit just added is dropped.
  if (!caller.empty() && callerWatches_.count(caller) == 0) {
    callerWatches_[caller] =
        g_bus_watch_name_on_connection(bus_.get(), caller.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       nullptr, onCallerVanished, this, nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", *added.cookie));
}

void ScreenSaverService::onCallerVanished(GDBusConnection*, const gchar* name, gpointer data) {
  auto* self = static_cast<ScreenSaverService*>(data);
  // Copied because forgetIfDone() ends the watch that this name came with.
  const std::string caller = name;
  self->table_.removeCaller(caller);
  self->toldFull_.erase(caller);
  self->forgetIfDone(caller);
}

// Called after a removal. If A holds two inhibits and B one, A's first UnInhibit changes nothing
// here, its second ends A's watch, and only the end of B's empties the table and runs released_.
void ScreenSaverService::forgetIfDone(const std::string& caller) {
  if (!table_.holds(caller)) {
    const auto watch = callerWatches_.find(caller);
    if (watch != callerWatches_.end()) {
      g_bus_unwatch_name(watch->second);
      callerWatches_.erase(watch);
    }
  }
  if (table_.empty() && released_) released_();
}

}  // namespace quorvane::idle
