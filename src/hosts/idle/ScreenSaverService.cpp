/*
 * Exports Inhibit and UnInhibit on two object paths, asks for the bus name, and keeps the inhibits
 * in a map under the cookie each call was given. Callers are told apart by their bus name, and one
 * name watch per caller notices when it leaves. UnInhibit and a vanished caller both end in
 * drop(), which keeps the watches in step with the map and runs `released` once the map is empty.
 */
#include "hosts/idle/ScreenSaverService.h"

#include "platform/Log.h"

namespace quorvane::idle {
namespace {

constexpr const char* kName = "org.freedesktop.ScreenSaver";
// GDBus checks calls against this description before onCall() runs, so the handler sees only these
// two methods, with arguments of these types.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.ScreenSaver'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='UnInhibit'><arg type='u' direction='in'/></method>"
    "</interface></node>";

}  // namespace

ScreenSaverService::ScreenSaverService(GDBusConnection* bus, std::function<void()> released)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), released_(std::move(released)) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
  // Callers use either path: freedesktop's and KDE's older one.
  for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
    // Done before the name is requested, so that a caller who sees the name finds the objects
    // there. A path that cannot be registered gives 0 and is skipped; the other still works.
    const guint id = g_dbus_connection_register_object(bus, path, node->interfaces[0], &vtable,
                                                       this, nullptr, nullptr);
    if (id != 0) objects_.push_back(id);
  }
  g_dbus_node_info_unref(node);
  // Never take the name from the desktop's own service, and never wait in line for it.
  owner_ = g_bus_own_name_on_connection(bus, kName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, onAcquired,
                                        onLost, this, nullptr);
}

ScreenSaverService::~ScreenSaverService() {
  if (owner_ != 0) g_bus_unown_name(owner_);
  for (const guint id : objects_) g_dbus_connection_unregister_object(bus_.get(), id);
  for (const auto& [name, watch] : callerWatches_) g_bus_unwatch_name(watch);
}

// Names the inhibit with the lowest cookie: with 2 and 5 held, that of 2. Even when the
// application and reason are empty strings the result is " ()", so it is not taken for no inhibit.
std::string ScreenSaverService::inhibitor() const {
  if (inhibits_.empty()) return {};
  const Inhibit& first = inhibits_.begin()->second;
  return first.application + " (" + first.reason + ")";
}

void ScreenSaverService::onAcquired(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<ScreenSaverService*>(data)->serving_ = true;
  NSLog("idle: serving %s for inhibits", kName);
}

void ScreenSaverService::onLost(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<ScreenSaverService*>(data);
  // GDBus calls this both when the name could not be had and when it is lost later; serving_ is
  // still false only in the first case, or after an earlier loss.
  if (!self->serving_) NSLog("idle: %s has another owner; its inhibits are theirs", kName);
  self->serving_ = false;
}

void ScreenSaverService::onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                const gchar* method, GVariant* parameters,
                                GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<ScreenSaverService*>(data);
  const std::string caller = sender != nullptr ? sender : "";
  if (g_strcmp0(method, "Inhibit") == 0) {
    const gchar* application = nullptr;
    const gchar* reason = nullptr;
    // "&s" borrows the strings from the parameters; the Inhibit stored below holds copies.
    g_variant_get(parameters, "(&s&s)", &application, &reason);
    // Each call gets its own cookie, so a caller that inhibits twice must end both.
    const std::uint32_t cookie = self->nextCookie_++;
    self->inhibits_[cookie] = {caller, application, reason};
    // A second inhibit of the same caller shares the first one's watch.
    if (!caller.empty() && self->callerWatches_.count(caller) == 0) {
      self->callerWatches_[caller] = g_bus_watch_name_on_connection(
          self->bus_.get(), caller.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
          onCallerVanished, self, nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
    return;
  }
  std::uint32_t cookie = 0;
  g_variant_get(parameters, "(u)", &cookie);
  const auto it = self->inhibits_.find(cookie);
  // Only the caller that holds an inhibit may end it.
  if (it == self->inhibits_.end() || it->second.sender != caller) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                               "no such inhibit of this caller");
    return;
  }
  self->drop(it);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Also runs when the caller was already gone as the watch was set up, so a program that inhibits
// and quits at once leaves nothing behind.
void ScreenSaverService::onCallerVanished(GDBusConnection*, const gchar* name, gpointer data) {
  auto* self = static_cast<ScreenSaverService*>(data);
  const std::string caller = name;
  for (auto it = self->inhibits_.begin(); it != self->inhibits_.end();) {
    // Taken before drop() erases `it`; erasing from a map leaves the other iterators valid.
    const auto next = std::next(it);
    if (it->second.sender == caller) self->drop(it);
    it = next;
  }
}

void ScreenSaverService::drop(const std::map<std::uint32_t, Inhibit>::iterator& it) {
  // Copied because the erase destroys the string, which is still needed to find the watch.
  const std::string caller = it->second.sender;
  inhibits_.erase(it);
  bool callerHolds = false;
  for (const auto& [cookie, inhibit] : inhibits_)
    callerHolds = callerHolds || inhibit.sender == caller;
  if (!callerHolds) {
    const auto watch = callerWatches_.find(caller);
    if (watch != callerWatches_.end()) {
      g_bus_unwatch_name(watch->second);
      callerWatches_.erase(watch);
    }
  }
  // Last, so that a callback that asks inhibitor() again finds the map already empty.
  if (inhibits_.empty() && released_) released_();
}

}  // namespace quorvane::idle
