#include "hosts/idle/Bus.h"

namespace quorvane::idle {
namespace {

BusHandle connect(GBusType type, std::string* why) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(type, nullptr, &error);
  if (bus == nullptr) {
    if (why != nullptr) *why = error->message;
    g_error_free(error);
    return nullptr;
  }
  // A bus that goes away is reported by the name watches, not by ending the process.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return BusHandle(bus);
}

}  // namespace

BusHandle sessionBus(std::string* why) {
  // Without an address or the user's bus socket GLib would launch a bus of its own through X11
  // (dbus-launch): a bus with no one else on it is no session bus.
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  const std::string socket = runtime != nullptr ? std::string(runtime) + "/bus" : std::string();
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr &&
      (socket.empty() || !g_file_test(socket.c_str(), G_FILE_TEST_EXISTS))) {
    if (why != nullptr) *why = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
    return nullptr;
  }
  std::string reason;
  BusHandle bus = connect(G_BUS_TYPE_SESSION, &reason);
  if (!bus && why != nullptr) *why = "no session bus (" + reason + ")";
  return bus;
}

BusHandle systemBus() {
  return connect(G_BUS_TYPE_SYSTEM, nullptr);
}

bool hasOwner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

}  // namespace quorvane::idle
