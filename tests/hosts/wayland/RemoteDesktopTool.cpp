// Input for Mutter through its org.gnome.Mutter.RemoteDesktop service on the session bus:
//   mutter_remote_desktop key KEYSYM | button CODE | motion DX DY
// a press and release of the X keysym or evdev button, or a relative pointer motion (which
// Mutter accelerates), in a remote-desktop session of its own; then exits.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Waits up to 10 seconds for the reply, so each event has been answered before the next is sent. A
// failed call prints the D-Bus error and ends the process with status 1, so callers need no null
// check. The reply belongs to the caller, who must unref it; a floating `args` is consumed by
// GDBus.
GVariant* call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
               GVariant* args) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.gnome.Mutter.RemoteDesktop", path, interface, method,
                                  args, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply == nullptr) {
    std::fprintf(stderr, "remote desktop: %s: %s\n", method, error->message);
    g_error_free(error);
    std::exit(1);
  }
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  // Stays empty with fewer than two arguments, so argv[2] exists once the check below has passed;
  // motion needs argv[3] as well.
  const std::string what = argc > 2 ? argv[1] : "";
  if (!(what == "key" || what == "button" || (what == "motion" && argc > 3))) {
    std::fprintf(stderr, "usage: mutter_remote_desktop key KEYSYM | button CODE | motion DX DY\n");
    return 2;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "remote desktop: no session bus: %s\n", error->message);
    return 1;
  }
  GVariant* created = call(bus, "/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                           "CreateSession", nullptr);
  const gchar* session = nullptr;
  // "&o" borrows the path from `created` instead of copying it, so `created` must live until Stop
  // has been called.
  g_variant_get(created, "(&o)", &session);
  const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";
  g_variant_unref(call(bus, session, kSession, "Start", nullptr));
  // Base 0 takes hexadecimal as well as decimal: 0x78 and 120 give the same code.
  const auto code = static_cast<guint32>(std::strtoul(argv[2], nullptr, 0));
  if (what == "key") {
    for (const bool pressed : {true, false}) {
      g_variant_unref(call(bus, session, kSession, "NotifyKeyboardKeysym",
                           g_variant_new("(ub)", code, static_cast<gboolean>(pressed))));
    }
  } else if (what == "button") {
    for (const bool pressed : {true, false}) {
      // The button goes as a signed "i" where the keysym above is an unsigned "u"; the signature
      // must match the method's.
      g_variant_unref(
          call(bus, session, kSession, "NotifyPointerButton",
               g_variant_new("(ib)", static_cast<gint32>(code), static_cast<gboolean>(pressed))));
    }
  } else {
    g_variant_unref(call(bus, session, kSession, "NotifyPointerMotionRelative",
                         g_variant_new("(dd)", std::atof(argv[2]), std::atof(argv[3]))));
  }
  g_variant_unref(call(bus, session, kSession, "Stop", nullptr));
  g_variant_unref(created);
  g_object_unref(bus);
  return 0;
}
