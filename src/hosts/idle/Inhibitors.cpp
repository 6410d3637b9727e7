#include "hosts/idle/Inhibitors.h"

#include <cstring>

namespace quorvane::idle {
namespace {

constexpr int kCallTimeoutMs = 1000;
constexpr std::uint32_t kGnomeInhibitIdle = 8;

GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
               const char* method, GVariant* args, const GVariantType* reply) {
  return g_dbus_connection_call_sync(bus, name, path, interface, method, args, reply,
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
                                     nullptr);
}

bool gnomeInhibited(GDBusConnection* bus) {
  GVariant* reply =
      call(bus, "org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager",
           "IsInhibited", g_variant_new("(u)", kGnomeInhibitIdle), G_VARIANT_TYPE("(b)"));
  if (reply == nullptr) return false;
  gboolean inhibited = FALSE;
  g_variant_get(reply, "(b)", &inhibited);
  g_variant_unref(reply);
  return inhibited != FALSE;
}

bool logindInhibited(GDBusConnection* bus) {
  GVariant* reply = call(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.freedesktop.login1.Manager", "BlockInhibited"),
                         G_VARIANT_TYPE("(v)"));
  if (reply == nullptr) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  bool idle = false;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    // A colon-separated list: "sleep:idle:handle-lid-switch".
    gchar** whats = g_strsplit(g_variant_get_string(value, nullptr), ":", -1);
    for (gchar** what = whats; *what != nullptr; ++what)
      idle = idle || std::strcmp(*what, "idle") == 0;
    g_strfreev(whats);
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return idle;
}

}  // namespace

Inhibitors::Inhibitors(std::function<void()> released)
    : session_(sessionBus(nullptr)), system_(systemBus()) {
  if (session_) {
    service_ = std::make_unique<ScreenSaverService>(session_.get(), released);
    foreign_ = std::make_unique<ForeignInhibits>(session_.get(), std::move(released));
  }
  // Not in a Wayland session, where asking could start an Xwayland that no one needs.
  if (g_getenv("WAYLAND_DISPLAY") == nullptr) x11_ = X11SaverSuspend::open();
}

Inhibitors::~Inhibitors() = default;

void Inhibitors::saverActive(bool active) {
  if (service_) service_->setActive(active);
}

void Inhibitors::onUserActivity(std::function<void()> callback) {
  if (service_) service_->onUserActivity(std::move(callback));
}

std::string Inhibitors::inhibitedBy() {
  if (service_) {
    const std::string who = service_->inhibitor();
    if (!who.empty()) return "org.freedesktop.ScreenSaver inhibit by " + who;
  }
  if (foreign_) {
    const std::string who = foreign_->inhibitor();
    if (!who.empty()) return "org.freedesktop.ScreenSaver inhibit by " + who;
  }
  if (x11_) {
    std::string who = x11_->inhibitedBy();
    if (!who.empty()) return who;
  }
  if (session_ && hasOwner(session_.get(), "org.gnome.SessionManager") &&
      gnomeInhibited(session_.get())) {
    return "GNOME's session manager";
  }
  if (system_ && hasOwner(system_.get(), "org.freedesktop.login1") &&
      logindInhibited(system_.get())) {
    return "a logind idle lock";
  }
  return {};
}

}  // namespace quorvane::idle
