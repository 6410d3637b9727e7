// GNOME's idle monitor, org.gnome.Mutter.IdleMonitor on the session bus: an idle watch fires
// once per idle period (WatchFired), a user-active watch once at the next input and is then
// gone, so it is added again at every idle.
#include <gio/gio.h>

#include <optional>

#include "hosts/idle/Bus.h"
#include "hosts/idle/IdleSource.h"
#include "platform/Log.h"

namespace quorvane::idle {
namespace {

constexpr const char* kName = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kPath = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr const char* kInterface = "org.gnome.Mutter.IdleMonitor";
constexpr guint kGraceMs = 500;
// A user-active watch that takes longer is said once; the answer is still waited for, as a
// slow Mutter is not a Mutter that left.
constexpr guint kAnswerLimitSeconds = 5;

class MutterIdle final : public IdleSource {
 public:
  explicit MutterIdle(GDBusConnection* bus) : bus_(bus) {}
  ~MutterIdle() override {
    g_cancellable_cancel(asking_.get());
    if (slow_ != 0) g_source_remove(slow_);
    if (grace_ != 0) g_source_remove(grace_);
    if (nameWatch_ != 0) g_bus_unwatch_name(nameWatch_);
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  }

  std::string name() const override { return std::string(kName) + " (GNOME, D-Bus)"; }

  bool start(std::uint32_t timeoutMs, IdleEvents& events, std::string* why) override {
    events_ = &events;
    subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), kName, kInterface, "WatchFired",
                                                       kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       onWatchFired, this, nullptr);
    const auto id = call("AddIdleWatch", g_variant_new("(t)", std::uint64_t{timeoutMs}), why);
    if (!id) return false;
    idleWatch_ = *id;
    nameWatch_ = g_bus_watch_name_on_connection(bus_.get(), kName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                nullptr, onNameVanished, this, nullptr);
    return true;
  }

  // Shown on request, most often by a key: its release is not the user coming back, so input
  // counts from the end of a short grace on.
  void expectActivity() override {
    if (grace_ != 0) g_source_remove(grace_);
    grace_ = g_timeout_add(kGraceMs, onGraceOver, this);
  }

 private:
  std::optional<std::uint32_t> call(const char* method, GVariant* args, std::string* why) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_.get(), kName, kPath, kInterface, method,
                                                  args, G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) {
      *why = std::string(kName) + "." + method + ": " + error->message;
      g_error_free(error);
      return std::nullopt;
    }
    std::uint32_t id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    return id;
  }

  // Asked without waiting: the answer comes to onActiveWatch, and a late one says so.
  void addActiveWatch() {
    if (activeWatch_ != 0 || asking_) return;
    asking_.reset(g_cancellable_new());
    g_dbus_connection_call(bus_.get(), kName, kPath, kInterface, "AddUserActiveWatch", nullptr,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, asking_.get(),
                           onActiveWatch, this);
    slow_ = g_timeout_add(kAnswerLimitSeconds * 1000, onSlow, this);
  }

  static void onActiveWatch(GObject* bus, GAsyncResult* result, gpointer data) {
    GVariant* reply = nullptr;
    std::string error;
    if (!finishCall(bus, result, &reply, &error)) return;
    auto* self = static_cast<MutterIdle*>(data);
    self->asking_.reset();
    if (self->slow_ != 0) g_source_remove(self->slow_);
    self->slow_ = 0;
    if (reply == nullptr) {
      self->events_->vanished(std::string(kName) + ".AddUserActiveWatch: " + error);
      return;
    }
    g_variant_get(reply, "(u)", &self->activeWatch_);
    g_variant_unref(reply);
  }

  static gboolean onSlow(gpointer data) {
    auto* self = static_cast<MutterIdle*>(data);
    self->slow_ = 0;
    log::warning("idle: %s has not answered AddUserActiveWatch within %u s; still waiting", kName,
                 kAnswerLimitSeconds);
    return G_SOURCE_REMOVE;
  }

  static void onWatchFired(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
    auto* self = static_cast<MutterIdle*>(data);
    std::uint32_t id = 0;
    g_variant_get(parameters, "(u)", &id);
    if (id == self->idleWatch_) {
      self->addActiveWatch();
      self->events_->idle();
    } else if (id != 0 && id == self->activeWatch_) {
      self->activeWatch_ = 0;  // fires once
      self->events_->active();
    }
  }

  static gboolean onGraceOver(gpointer data) {
    auto* self = static_cast<MutterIdle*>(data);
    self->grace_ = 0;
    self->addActiveWatch();
    return G_SOURCE_REMOVE;
  }

  static void onNameVanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<MutterIdle*>(data)->events_->vanished(std::string(kName) + " left the session bus");
  }

  BusHandle bus_;
  IdleEvents* events_ = nullptr;
  guint subscription_ = 0;
  guint nameWatch_ = 0;
  guint grace_ = 0;
  guint slow_ = 0;
  Handle<GCancellable, g_object_unref> asking_;
  std::uint32_t idleWatch_ = 0;
  std::uint32_t activeWatch_ = 0;
};

}  // namespace

std::unique_ptr<IdleSource> openMutterIdle(std::string* why) {
  BusHandle bus = sessionBusWith(kName, why);
  if (!bus) return nullptr;
  return std::make_unique<MutterIdle>(bus.release());
}

}  // namespace quorvane::idle
